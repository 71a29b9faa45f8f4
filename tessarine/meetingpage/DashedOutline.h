#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QQuickItem>
#include <QVariant>

namespace tessarine {

// A status outline over its item: a rounded rectangle of `radius` (with `circle`, a circle),
// stroked inside the edge (inset by half the line) in `color`, `lineWidth` wide, dashed `dash`
// points on and off with square ends. Without a colour (undefined or null) it is hidden and draws
// nothing: most statuses have no outline.
//
// One item that draws its own stroke: a diagram holds dozens of outlines, and a shape with its
// path, its path text and the loader that made it only where there was a colour cost several
// objects each. Under the software renderer it strokes with the window's painter, as a shape
// does (the same pen, path and painter state, so the same pixels); under a graphics API it
// lays the dashes out as triangles.
class DashedOutline : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY outlineChanged)
    Q_PROPERTY(bool circle READ circle WRITE setCircle NOTIFY outlineChanged)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY outlineChanged)
    Q_PROPERTY(QList<qreal> dash READ dash WRITE setDash NOTIFY outlineChanged)

public:
    explicit DashedOutline(QQuickItem* parent = nullptr);

    // The outline of a `width` × `height` box: its edge inset by half of `lineWidth`, its corners
    // quarter circles of `radius` less that inset (at most half the shorter side), each drawn as
    // one cubic curve; coordinates to two decimals. Negative or NaN sizes count as 0.
    static QPainterPath outlinePath(double width, double height, double radius, double lineWidth);

    QVariant color() const { return color_; }
    void setColor(const QVariant& value);
    qreal radius() const { return radius_; }
    void setRadius(qreal value);
    bool circle() const { return circle_; }
    void setCircle(bool value);
    qreal lineWidth() const { return lineWidth_; }
    void setLineWidth(qreal value);
    const QList<qreal>& dash() const { return dash_; }
    void setDash(const QList<qreal>& value);

    // The colour strokes are drawn in; invalid when there is no outline.
    QColor strokeColor() const { return stroke_; }

Q_SIGNALS:
    void colorChanged();
    void outlineChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void changed();

    QVariant color_;
    QColor stroke_;
    qreal radius_ = 8;
    bool circle_ = false;
    qreal lineWidth_ = 1.5;
    QList<qreal> dash_{4, 3};
};

}  // namespace tessarine
