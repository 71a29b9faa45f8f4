#pragma once

#include <QColor>
#include <QFont>
#include <QQuickItem>
#include <QString>

namespace tessarine::design {

// One icon glyph of a C++ item's content (a chevron, a bubble, a page), drawn from an image of
// it made once per glyph, font, colour, box and pixel ratio and shared by every part that shows
// it, placed as a Qt Quick Text of the glyph centred both ways would place it. The part is
// `width` wide, or the glyph's own width (`naturalWidth`), or the whole pixels that covers
// (`wholePixelWidth`); `height` tall, or the glyph's line high when below zero.
//
// A page's rows show the same few glyphs many times over, and a Text laid each one out anew,
// with an item and a glyph node of its own, on every first frame.
class GlyphPart : public QQuickItem {
public:
    static constexpr qreal naturalWidth = -1;
    static constexpr qreal wholePixelWidth = -2;

    GlyphPart(QQuickItem* parent, const QString& glyph, const QFont& font, const QColor& color,
              qreal width = naturalWidth, qreal height = -1);

    // The size the part takes for `glyph` in `font` in that box.
    static QSizeF sizeFor(const QString& glyph, const QFont& font, qreal width = naturalWidth,
                          qreal height = -1);

    QString glyph() const { return glyph_; }

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    QString glyph_;
    QFont font_;
    QColor color_;
};

}  // namespace tessarine::design
