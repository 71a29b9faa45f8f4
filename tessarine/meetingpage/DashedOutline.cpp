/*
 * Draws a dashed rounded outline as one scene graph node. The setters only store a value, ask for
 * a repaint and signal; the drawing happens later in updatePaintNode, which turns size, radius and
 * line width into a path through outlinePath. From there the window's graphics API decides: the
 * software renderer gets a PainterStrokeNode that strokes the path with a pen, any other API a
 * geometry node that dashTriangles fills. The node is kept from frame to frame and refilled, and
 * it is deleted when the colour is invalid or the size is empty.
 */
#include "DashedOutline.h"

#include <QPainter>
#include <QPen>
#include <QQuickWindow>
#include <QSGFlatColorMaterial>
#include <QSGGeometryNode>
#include <QSGRenderNode>
#include <QSGRendererInterface>

#include <algorithm>
#include <cmath>

namespace tessarine {

namespace {

// The stroke as the software renderer draws a shape's path: with the window's painter, under the
// node's transform, opacity and clip.
class PainterStrokeNode : public QSGRenderNode {
public:
    explicit PainterStrokeNode(QQuickWindow* window) : window_(window) {}

    void render(const RenderState* state) override {
        // The painter is fetched at each render and not kept, as it belongs to the renderer.
        // Without one, nothing is drawn.
        auto* painter = static_cast<QPainter*>(window_->rendererInterface()->getResource(
            window_, QSGRendererInterface::PainterResource));
        if (!painter)
            return;
        // QPainter reads a clip region through the transform in force when it is set, so setting
        // this one after setTransform would shift it by the item's position.
        const QRegion* clip = state->clipRegion();
        if (clip && !clip->isEmpty())
            painter->setClipRegion(*clip, Qt::ReplaceClip);  // before the transform
        painter->setTransform(matrix()->toTransform());
        painter->setOpacity(inheritedOpacity());
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(path);
    }
    // Nothing to report: the software renderer saves and restores its painter around render().
    StateFlags changedStates() const override { return {}; }
    // It draws inside its bounds only, so the renderer repaints no more than those.
    RenderingFlags flags() const override { return BoundedRectRendering; }
    // Has to cover the whole stroke, since flags() promises that no pixel outside it is touched.
    QRectF rect() const override { return bounds; }

    // updatePaintNode refills these three on each update; render() only reads them.
    QPainterPath path;
    QPen pen;
    QRectF bounds;

private:
    // Not owned.
    QQuickWindow* window_;
};

// Under a graphics API: each dash a band along the flattened outline, its corners mitred so the
// band runs on unbroken round the curves, in one flat colour.
void dashTriangles(QSGGeometry& geometry, const QPainterPath& path, qreal width, qreal on,
                   qreal off) {
    // A period of 0 or less means one unbroken line.
    const qreal period = on + off;
    // The dashes as polylines.
    QList<QList<QPointF>> dashes;
    QList<QPointF> current;
    // Ends the dash being collected. One of a single point has no direction and is dropped, so the
    // offset step below can rely on at least two points.
    const auto close = [&] {
        if (current.size() > 1)
            dashes << current;
        current.clear();
    };
    for (const QPolygonF& polygon : path.toSubpathPolygons()) {
        qreal along = 0;  // distance from the start of the outline, for the dash phase
        for (qsizetype i = 1; i < polygon.size(); ++i) {
            const QPointF a = polygon[i - 1], b = polygon[i];
            const qreal length = std::hypot(b.x() - a.x(), b.y() - a.y());
            // Repeated points would divide by zero in the unit vector.
            if (length <= 0)
                continue;
            const QPointF unit = (b - a) / length;
            qreal s = 0;
            while (s < length) {
                // With 4 on and 3 off, a distance of 9 has phase 2: drawn, with 2 left to the
                // dash's end. A distance of 11 has phase 4: a gap, with 3 left.
                const qreal phase = period > 0 ? std::fmod(along + s, period) : 0;
                const bool drawn = period <= 0 || phase < on;
                const qreal toEdge = period <= 0 ? length : (drawn ? on - phase : period - phase);
                const qreal step = std::min(length - s, toEdge);
                if (drawn) {
                    // A dash carried over from the previous segment already ends at this corner,
                    // so only a new one needs a starting point.
                    if (current.isEmpty())
                        current << a + unit * s;
                    current << a + unit * (s + step);
                    if (step >= toEdge)
                        close();  // the dash ends here, not at the corner
                } else {
                    close();
                }
                // The least advance guarantees that the loop ends: rounding can leave a phase a
                // hair short of its edge, and a step that small might not change s at all.
                s += std::max(step, qreal(1e-3));
            }
            along += length;
        }
        // The last dash stops where the outline closes; it is not joined to the first.
        close();
    }
    const qreal half = width / 2;
    const auto normalOf = [&](QPointF from, QPointF to) {
        const QPointF d = to - from;
        const qreal l = std::hypot(d.x(), d.y());
        return l > 0 ? QPointF(-d.y() / l, d.x() / l) : QPointF();
    };
    QList<QPointF> vertices;
    for (const QList<QPointF>& dash : dashes) {
        QList<QPointF> offsets;
        for (qsizetype k = 0; k < dash.size(); ++k) {
            // The first point has no segment before it and the last none after, so each uses its
            // one neighbour for both normals.
            const QPointF before =
                k > 0 ? normalOf(dash[k - 1], dash[k]) : normalOf(dash[k], dash[k + 1]);
            const QPointF after = k + 1 < dash.size() ? normalOf(dash[k], dash[k + 1]) : before;
            QPointF n = before + after;
            const qreal l = std::hypot(n.x(), n.y());
            // When the line doubles back on itself the two normals cancel out, and the earlier one
            // stands in.
            n = l > 0 ? n / l : before;
            // A mitre: the offset grows as the corner sharpens, at most twice the half width.
            const qreal cosine = n.x() * after.x() + n.y() * after.y();
            offsets << n * (half / std::max(cosine, qreal(0.5)));
        }
        // Two triangles for each segment. Neighbouring segments share the offsets at their common
        // point, so the bands meet without a gap.
        for (qsizetype k = 1; k < dash.size(); ++k) {
            const QPointF a = dash[k - 1], b = dash[k], na = offsets[k - 1], nb = offsets[k];
            vertices << a + na << a - na << b + nb << b + nb << a - na << b - nb;
        }
    }
    geometry.allocate(int(vertices.size()));
    QSGGeometry::Point2D* out = geometry.vertexDataAsPoint2D();
    for (qsizetype i = 0; i < vertices.size(); ++i)
        out[i].set(float(vertices[i].x()), float(vertices[i].y()));
}

}  // namespace

DashedOutline::DashedOutline(QQuickItem* parent) : QQuickItem(parent) {
    setObjectName(QStringLiteral("dashedOutline"));
    // Without this flag the scene graph does not call updatePaintNode.
    setFlag(ItemHasContents);
    setVisible(false);
}

QPainterPath DashedOutline::outlinePath(double width, double height, double radius,
                                        double lineWidth) {
    const auto sane = [](double v) { return std::isfinite(v) ? std::max(v, 0.0) : 0.0; };
    // To two decimals as path text would carry them, so the curves are those a shape drew.
    const auto n = [](double v) { return QString::number(v, 'f', 2).toDouble(); };
    // For 100 × 40 with radius 8 and a line of 1.5, the inset is 0.75, the edges run from 0.75 to
    // 99.25 and 39.25, and r is 7.25. A box smaller than the line shrinks to a point with r = 0.
    const double inset = sane(lineWidth) / 2;
    const double x0 = inset, y0 = inset, x1 = std::max(inset, sane(width) - inset),
                 y1 = std::max(inset, sane(height) - inset);
    const double r = std::clamp(sane(radius) - inset, 0.0, std::min(x1 - x0, y1 - y0) / 2);
    // A quarter circle as one cubic curve: control points 0.5523 r from its ends.
    const double k = r * (1 - 0.5523);
    QPainterPath path;
    path.moveTo(n(x0 + r), n(y0));
    path.lineTo(n(x1 - r), n(y0));
    path.cubicTo(n(x1 - k), n(y0), n(x1), n(y0 + k), n(x1), n(y0 + r));
    path.lineTo(n(x1), n(y1 - r));
    path.cubicTo(n(x1), n(y1 - k), n(x1 - k), n(y1), n(x1 - r), n(y1));
    path.lineTo(n(x0 + r), n(y1));
    path.cubicTo(n(x0 + k), n(y1), n(x0), n(y1 - k), n(x0), n(y1 - r));
    path.lineTo(n(x0), n(y0 + r));
    path.cubicTo(n(x0), n(y0 + k), n(x0 + k), n(y0), n(x0 + r), n(y0));
    path.closeSubpath();
    return path;
}

void DashedOutline::setColor(const QVariant& value) {
    // The type counts too, so color() returns the very kind of value last set.
    if (value == color_ && value.metaType() == color_.metaType())
        return;
    color_ = value;
    // Stays invalid for undefined, null and text that names no colour, which hides the item below.
    QColor stroke;
    if (value.isValid() && !value.isNull()) {
        if (value.metaType() == QMetaType::fromType<QColor>())
            stroke = value.value<QColor>();
        else if (value.canConvert<QString>())
            stroke = QColor::fromString(value.toString());
    }
    stroke_ = stroke;
    setVisible(stroke_.isValid());
    update();
    emit colorChanged();
}

void DashedOutline::setRadius(qreal value) {
    if (value == radius_)
        return;
    radius_ = value;
    changed();
}

void DashedOutline::setCircle(bool value) {
    if (value == circle_)
        return;
    circle_ = value;
    changed();
}

void DashedOutline::setLineWidth(qreal value) {
    if (value == lineWidth_)
        return;
    lineWidth_ = value;
    changed();
}

void DashedOutline::setDash(const QList<qreal>& value) {
    if (value == dash_)
        return;
    dash_ = value;
    changed();
}

void DashedOutline::changed() {
    // The properties behind this share one signal, so a change to one also re-evaluates bindings
    // on the others.
    update();
    emit outlineChanged();
}

void DashedOutline::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone changes only the item's transform; the path depends on the size.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode* DashedOutline::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    // The old node is this function's to delete when it returns none.
    if (!stroke_.isValid() || width() <= 0 || height() <= 0) {
        delete old;
        return nullptr;
    }
    const QPainterPath path = outlinePath(
        width(), height(), circle_ ? std::min(width(), height()) / 2 : radius_, lineWidth_);
    // A list that is too short falls back to 4 on and 3 off; further entries are ignored.
    const qreal on = dash_.value(0, 4), off = dash_.value(1, 3);
    QQuickWindow* w = window();
    // Each branch casts the old node to the type it creates itself. That holds because the API
    // stays the same while a window's scene graph lives.
    if (w->rendererInterface()->graphicsApi() == QSGRendererInterface::Software) {
        auto* node = static_cast<PainterStrokeNode*>(old);
        if (!node)
            node = new PainterStrokeNode(w);
        // A shape path's pen: bevel joins (miter limit 2), flat caps, dashes counted in line
        // widths.
        QPen pen(stroke_);
        pen.setWidthF(lineWidth_);
        pen.setJoinStyle(Qt::BevelJoin);
        pen.setMiterLimit(2);
        pen.setCapStyle(Qt::FlatCap);
        pen.setStyle(Qt::CustomDashLine);
        // 4 and 3 points at a width of 1.5 become 2.67 and 2; a width of 0 would divide by zero.
        if (lineWidth_ > 0)
            pen.setDashPattern({on / lineWidth_, off / lineWidth_});
        node->pen = pen;
        node->path = path;
        // The stroke reaches half its width beyond the path; the rest leaves room for smoothed
        // edges.
        const qreal margin = std::max<qreal>(1, lineWidth_);
        node->bounds = path.boundingRect().adjusted(-margin, -margin, margin, margin);
        node->markDirty(QSGNode::DirtyMaterial);
        return node;
    }
    auto* node = static_cast<QSGGeometryNode*>(old);
    if (!node) {
        node = new QSGGeometryNode;
        // Starts with no vertices; dashTriangles allocates as many as the dashes need.
        auto* geometry = new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), 0);
        geometry->setDrawingMode(QSGGeometry::DrawTriangles);
        node->setGeometry(geometry);
        node->setFlag(QSGNode::OwnsGeometry);
        node->setMaterial(new QSGFlatColorMaterial);
        node->setFlag(QSGNode::OwnsMaterial);
    }
    dashTriangles(*node->geometry(), path, lineWidth_, on, off);
    static_cast<QSGFlatColorMaterial*>(node->material())->setColor(stroke_);
    node->markDirty(QSGNode::DirtyGeometry | QSGNode::DirtyMaterial);
    return node;
}

}  // namespace tessarine

#include "moc_DashedOutline.cpp"
