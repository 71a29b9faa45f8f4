#pragma once

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QQuickPaintedItem>

class QPainter;

namespace tessarine::design {

// The application's icon: the coach's whistle (the mark the chat's spinner rocks) in the paper
// colour on a rounded forest tile, as packaging/icons/tessarine.svg draws it for the desktop.
// One drawing serves the tray's images and every screen that shows the icon, so they cannot
// drift apart.
class AppIcon : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit AppIcon(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

    // The icon filling `square` (its width and height are taken to be one size).
    static void draw(QPainter& painter, const QRectF& square);
    // The icon as an image of size × size pixels on a transparent ground.
    static QImage image(int size);
};

}  // namespace tessarine::design
