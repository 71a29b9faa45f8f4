/*
 * Lays an icon glyph out, paints it to an image at the window's pixel ratio and shows that image
 * through a scene graph node. The constructor settles the part's size through sizeFor(), and
 * updatePaintNode() lays the glyph out again at that settled size when no image is cached for it.
 * Sizes and images sit in static hashes that the parts share, keyed by boxKey().
 */
#include "design/GlyphPart.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QTextLayout>

#include <climits>
#include <cmath>
#include <memory>

namespace tessarine::design {

namespace {

// The glyph laid out as a Text lays out one line of plain text, centred in its box.
struct Laid {
    std::unique_ptr<QTextLayout> layout;
    QSizeF size;
    qreal top = 0;  // where the line starts in the box
};

Laid layOut(const QString& glyph, const QFont& font, qreal width, qreal height) {
    Laid laid{std::make_unique<QTextLayout>(glyph, font), {}};
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::NoWrap);
    laid.layout->setTextOption(option);
    laid.layout->beginLayout();
    QTextLine line = laid.layout->createLine();
    // A line far wider than a glyph, 8388607, lets the natural width be measured without a limit;
    // the real width is set below.
    line.setLineWidth(INT_MAX / 256);
    const qreal natural = line.naturalTextWidth();
    // A natural width of 14.3 stays 14.3 for naturalWidth and becomes 15 for wholePixelWidth.
    const qreal w = width >= 0 ? width : width == GlyphPart::wholePixelWidth ? std::ceil(natural) : natural;
    line.setLineWidth(w);
    const qreal h = height >= 0 ? height : line.height();
    laid.top = (h - line.height()) / 2;
    line.setPosition(QPointF(0, laid.top));
    laid.layout->endLayout();
    laid.size = QSizeF(w, h);
    return laid;
}

QString boxKey(const QString& glyph, const QFont& font, qreal width, qreal height) {
    // The separator keeps neighbouring fields apart: width 1 with height 12 must not read as 11
    // with 2.
    return glyph + u'\x1f' + font.key() + u'\x1f' + QString::number(width) + u'\x1f' + QString::number(height);
}

}  // namespace

QSizeF GlyphPart::sizeFor(const QString& glyph, const QFont& font, qreal width, qreal height) {
    static QHash<QString, QSizeF> sizes;
    const QString key = boxKey(glyph, font, width, height);
    auto found = sizes.constFind(key);
    if (found != sizes.constEnd())
        return *found;
    return *sizes.insert(key, layOut(glyph, font, width, height).size);
}

GlyphPart::GlyphPart(QQuickItem* parent, const QString& glyph, const QFont& font,
                     const QColor& color, qreal width, qreal height)
    : QQuickItem(parent), glyph_(glyph), font_(font), color_(color) {
    setFlag(ItemHasContents);
    const QSizeF size = sizeFor(glyph, font, width, height);
    setImplicitSize(size.width(), size.height());
    setSize(size);
}

QSGNode* GlyphPart::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        // One image per glyph, font, colour, width and pixel ratio, drawn as a Text draws it.
        static QHash<QString, QImage> images;
        const qreal ratio = window()->effectiveDevicePixelRatio();
        const QString key = boxKey(glyph_, font_, width(), height()) + u'\x1f' + QString::number(color_.rgba()) +
                            u'\x1f' + QString::number(ratio);
        auto found = images.find(key);
        if (found == images.end()) {
            const Laid laid = layOut(glyph_, font_, width(), height());
            // Rounded up so that no edge is cut: 15 by 20 at ratio 1.5 makes 23 by 30 device
            // pixels.
            QImage image(QSize(int(std::ceil(laid.size.width() * ratio)), int(std::ceil(laid.size.height() * ratio))),
                         QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setPen(color_);
            laid.layout->draw(&painter, QPointF(0, 0));
            painter.end();
            found = images.insert(key, image);
        }
        node = window()->createImageNode();
        QSGTexture* texture = window()->createTextureFromImage(*found);
        node->setTexture(texture);
        // The texture belongs to this node and is deleted with it; only the image is shared.
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Nearest);
        node->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
        // At the image's own size, whole device pixels: the glyph is never scaled.
        node->setRect(QRectF(QPointF(0, 0), QSizeF(texture->textureSize()) / ratio));
    }
    return node;
}

}  // namespace tessarine::design
