#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QQuickItem>
#include <QString>

#include <memory>

namespace tessarine::design {

// A part of a C++ item's content drawn from an image that every part of the same look shares,
// at the image's own size in whole device pixels.
class SharedImagePart : public QQuickItem {
protected:
    explicit SharedImagePart(QQuickItem* parent);
    // The look's image at `ratio`, drawn the first time it is asked for.
    virtual const QImage& image(qreal ratio) const = 0;
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
};

// One icon glyph of a C++ item's content (a chevron, a bubble, a page), placed and drawn as a Qt
// Quick Text of the glyph centred both ways would be, from an image of it that every part of the
// same look shares. A look is the glyph, its font and colour and its box: `width` wide, or the
// glyph's own width (`naturalWidth`), or the whole pixels that covers (`wholePixelWidth`);
// `height` tall, or the glyph's line high when below zero. Its size is laid out once, its image
// drawn once per pixel ratio.
//
// A page's rows show the same few glyphs many times over, and a Text laid each one out anew,
// with an item and a glyph node of its own, on every first frame.
class GlyphPart : public SharedImagePart {
public:
    static constexpr qreal naturalWidth = -1;
    static constexpr qreal wholePixelWidth = -2;

    struct Look {
        QString glyph;
        QFont font;
        QColor color;
        QSizeF size;
        mutable QHash<qreal, QImage> images;  // by device pixel ratio, made when first drawn
    };
    static std::shared_ptr<const Look> look(const QString& glyph, const QFont& font,
                                            const QColor& color, qreal width = naturalWidth,
                                            qreal height = -1);

    GlyphPart(QQuickItem* parent, std::shared_ptr<const Look> look);

    QString glyph() const { return look_->glyph; }

protected:
    const QImage& image(qreal ratio) const override;

private:
    std::shared_ptr<const Look> look_;
};

// A filled circle (a row's round mark) `diameter` wide, as a Qt Quick Rectangle of that size
// with half of it as its radius draws it; its children show over it.
class DiscPart : public SharedImagePart {
public:
    struct Look {
        QColor color;
        qreal diameter = 0;
        mutable QHash<qreal, QImage> images;
    };
    static std::shared_ptr<const Look> look(const QColor& color, qreal diameter);

    DiscPart(QQuickItem* parent, std::shared_ptr<const Look> look);

protected:
    const QImage& image(qreal ratio) const override;

private:
    std::shared_ptr<const Look> look_;
};

}  // namespace tessarine::design
