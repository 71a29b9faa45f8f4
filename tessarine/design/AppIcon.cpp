#include "design/AppIcon.h"

#include <QPainter>
#include <QPainterPath>

#include "design/Palette.h"

namespace tessarine::design {

namespace {

// The whistle on its 24-unit grid, the mouthpiece to the left and the round chamber to the
// right: the path of WhistleMark.qml, point for point.
QPainterPath whistle() {
    QPainterPath path;
    path.moveTo(2, 8);
    path.lineTo(12, 8);
    // The chamber: half of an ellipse round (12, 14.5) from the top of the mouthpiece to the
    // bottom, then a circle's arc round (14.5, 15) back up to the mouthpiece's lower edge.
    path.arcTo(QRectF(5, 8, 14, 13), 90, -180);
    path.arcTo(QRectF(8, 8.5, 13, 13), -112.62, -90);
    path.lineTo(2, 12.5);
    path.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(QPointF(13.5, 14.5), 2.2, 2.2);
    return path.subtracted(hole);
}

}  // namespace

AppIcon::AppIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void AppIcon::paint(QPainter* painter) {
    const qreal side = std::min(width(), height());
    draw(*painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}

void AppIcon::draw(QPainter& painter, const QRectF& square) {
    // The desktop icon's geometry on its 128 grid: a tile of 120 inset by 4 with corners of 26,
    // the whistle scaled by 5 and moved by (11.5, -8.5).
    const qreal unit = square.width() / 128;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(square.topLeft());
    painter.scale(unit, unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::forest());
    painter.drawRoundedRect(QRectF(4, 4, 120, 120), 26, 26);
    painter.translate(11.5, -8.5);
    painter.scale(5, 5);
    painter.setBrush(Palette::paperRaised());
    painter.drawPath(whistle());
    painter.restore();
}

QImage AppIcon::image(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    draw(painter, QRectF(0, 0, size, size));
    painter.end();
    return image;
}

}  // namespace tessarine::design

#include "moc_AppIcon.cpp"
