#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QImage>
#include <QQuickItem>

namespace tessarine::design {

// The blurred shadow of a rounded rectangle as large as the item, with corners of `radius`
// (capped at half the shorter side), spread over `blur` points round it: a Gaussian of standard
// deviation blur / 2, reaching 1.5 × blur past the shape. Placed where the shadow falls (the
// caster's geometry moved by the offset) and declared before the caster, so it lies under it:
// `SoftShadow { x: card.x; y: card.y + 10; width: card.width; height: card.height; radius: 16;
// blur: 15; color: "#12000000" }`.
//
// The software renderer has no blur of its own, so the blurred image is made here, once for
// each size and look (nothing changes while nothing moves). A small shape gets an image of its
// own size; a large one (a card taller than the window) gets a nine-part image of its corners
// and edges whose straight parts are stretched, so its cost does not grow with the card. With
// `hollow` the part well inside the shape, hidden under an opaque caster, is not drawn.
class SoftShadow : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY shadowChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY shadowChanged)
    Q_PROPERTY(qreal blur READ blur WRITE setBlur NOTIFY shadowChanged)
    Q_PROPERTY(bool hollow READ hollow WRITE setHollow NOTIFY shadowChanged)

public:
    explicit SoftShadow(QQuickItem* parent = nullptr);

    QColor color() const { return color_; }
    void setColor(const QColor& value);
    qreal radius() const { return radius_; }
    void setRadius(qreal value);
    qreal blur() const { return blur_; }
    void setBlur(qreal value);
    bool hollow() const { return hollow_; }
    void setHollow(bool value);

    // How far past the shape the shadow reaches, in pixels of a given scale: 1.5 × blur.
    static int reach(qreal blur, qreal scale);
    // The shadow of a `size` rounded rectangle (pixels, corners of `radius` pixels) blurred with
    // a standard deviation of `blur` / 2 pixels, in `color`, on an image `reach` larger on every
    // side. Premultiplied; clear where nothing falls.
    static QImage render(QSize size, qreal radius, qreal blur, const QColor& color);

Q_SIGNALS:
    void shadowChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void changed();

    QColor color_ = QColor(0, 0, 0, 18);
    qreal radius_ = 0;
    qreal blur_ = 8;
    bool hollow_ = false;
    bool dirty_ = true;
};

}  // namespace tessarine::design
