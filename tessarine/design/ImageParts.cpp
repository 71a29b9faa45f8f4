/*
 * Draws icon glyphs and filled circles into images, one for each look and device pixel ratio, and
 * shows those images as textures. A caller makes a look once and hands the same shared pointer to
 * each part that should use it; the part takes its size from the look. When the scene graph asks
 * for a node, updatePaintNode calls the virtual image(), which returns the cached image or draws
 * and keeps it in the look's mutable hash. Sharing goes by pointer, so two looks made from equal
 * values keep separate images.
 */
#include "design/ImageParts.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QTextLayout>

#include <climits>
#include <cmath>

namespace tessarine::design {

namespace {

// The glyph laid out as a Text lays out one line of plain text, centred in its box; the layout's
// size is the box's.
QSizeF layOut(QTextLayout& layout, qreal width, qreal height) {
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough not to limit the measurement; the line then gets the box's width below, which is
    // what it is centred in.
    line.setLineWidth(INT_MAX / 256);
    const qreal natural = line.naturalTextWidth();
    // A natural width of 12.3 stays 12.3 for naturalWidth and becomes 13 for wholePixelWidth.
    const qreal w = width >= 0                            ? width
                    : width == GlyphPart::wholePixelWidth ? std::ceil(natural)
                                                          : natural;
    line.setLineWidth(w);
    const qreal h = height >= 0 ? height : line.height();
    line.setPosition(QPointF(0, (h - line.height()) / 2));
    layout.endLayout();
    return QSizeF(w, h);
}

}  // namespace

std::shared_ptr<const GlyphPart::Look> GlyphPart::look(const QString& glyph, const QFont& font,
                                                       const QColor& color, qreal width,
                                                       qreal height) {
    auto made = std::make_shared<Look>();
    made->glyph = glyph;
    made->font = font;
    made->color = color;
    QTextLayout layout(glyph, font);
    // Resolves the negative widths and heights, so image() later lays out with the final size.
    made->size = layOut(layout, width, height);
    return made;
}

SharedImagePart::SharedImagePart(QQuickItem* parent) : QQuickItem(parent) {
    // Without this flag the scene graph would not call updatePaintNode.
    setFlag(ItemHasContents);
}

QSGNode* SharedImagePart::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    if (old)
        return old;
    const qreal ratio = window()->effectiveDevicePixelRatio();
    QSGImageNode* node = window()->createImageNode();
    QSGTexture* texture = window()->createTextureFromImage(image(ratio));
    node->setTexture(texture);
    node->setOwnsTexture(true);
    // One texel falls on one device pixel, as the rect below divides by the ratio: 30 pixels at
    // 1.5 span 20 units.
    node->setFiltering(QSGTexture::Nearest);
    node->setSourceRect(QRectF(QPointF(0, 0), texture->textureSize()));
    // Never scaled: whole device pixels.
    node->setRect(QRectF(QPointF(0, 0), QSizeF(texture->textureSize()) / ratio));
    return node;
}

GlyphPart::GlyphPart(QQuickItem* parent, std::shared_ptr<const Look> look)
    : SharedImagePart(parent), look_(std::move(look)) {
    setImplicitSize(look_->size.width(), look_->size.height());
    setSize(look_->size);
}

const QImage& GlyphPart::image(qreal ratio) const {
    auto image = look_->images.find(ratio);
    if (image != look_->images.end())
        return *image;
    // Rounded up so that no edge is cut: 12.3 wide at 1.5 is 18.45, so 19 pixels.
    QImage drawn(QSize(int(std::ceil(look_->size.width() * ratio)),
                       int(std::ceil(look_->size.height() * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Lets the painter work in item units, so the layout needs no scaling of its own.
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    QTextLayout layout(look_->glyph, look_->font);
    layOut(layout, look_->size.width(), look_->size.height());
    QPainter painter(&drawn);
    painter.setPen(look_->color);
    layout.draw(&painter, QPointF(0, 0));
    painter.end();
    // The reference points into the hash and holds until the hash next changes; updatePaintNode
    // uses it at once.
    return *look_->images.insert(ratio, drawn);
}

std::shared_ptr<const DiscPart::Look> DiscPart::look(const QColor& color, qreal diameter) {
    auto made = std::make_shared<Look>();
    made->color = color;
    made->diameter = diameter;
    return made;
}

DiscPart::DiscPart(QQuickItem* parent, std::shared_ptr<const Look> look)
    : SharedImagePart(parent), look_(std::move(look)) {
    setImplicitSize(look_->diameter, look_->diameter);
    setSize(QSizeF(look_->diameter, look_->diameter));
}

const QImage& DiscPart::image(qreal ratio) const {
    auto image = look_->images.find(ratio);
    if (image != look_->images.end())
        return *image;
    // As the software renderer draws a rounded rectangle's corners: the whole circle, smoothed,
    // written (not blended) into a clear image.
    const int side = qRound(look_->diameter * ratio);
    QImage drawn(QSize(side, side), QImage::Format_ARGB32_Premultiplied);
    drawn.setDevicePixelRatio(ratio);
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look_->color);
    const qreal radius = look_->diameter / 2;
    painter.drawRoundedRect(QRectF(0, 0, look_->diameter, look_->diameter), radius, radius);
    painter.end();
    return *look_->images.insert(ratio, drawn);
}

}  // namespace tessarine::design
