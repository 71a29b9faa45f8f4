/*
 * Computes the wrapped rows in one function without side effects, place(), and applies them to the
 * child items in Qt Quick's polish step. Changes to spacing, children or width only request a
 * polish, so several of them before the next frame cost one layout. updatePolish() then reads the
 * implicit sizes, calls place() and writes back positions, sizes and its own implicit size.
 */
#include "design/FlowLayout.h"

#include <cmath>
#include <limits>

namespace tessarine::design {

// With three children of 40 by 20, spacing 10, line spacing 5 and a width of 100, the first two
// end at 90. The third would reach 140, so it wraps to y = 25, and the size is 90 by 45.
FlowLayout::Placement FlowLayout::place(const QList<QSizeF>& sizes, qreal spacing,
                                        qreal lineSpacing, qreal maxWidth) {
    Placement out;
    out.origins.resize(sizes.size());
    qreal y = 0;       // where the next row is placed
    qreal height = 0;  // what the rows need: line spacing only after rows of some height
    qreal widest = 0;
    qsizetype rowStart = 0;
    qreal rowWidth = 0;
    qreal rowHeight = 0;
    // Places the finished row's children, centred in its height.
    const auto closeRow = [&](qsizetype end) {
        // The vertical positions have to wait until the row is complete, because its height is
        // that of its tallest child.
        for (qsizetype i = rowStart; i < end; ++i)
            out.origins[i].setY(y + (rowHeight - sizes[i].height()) / 2);
        y += rowHeight + lineSpacing;
        height += (height > 0 ? lineSpacing : 0) + rowHeight;
        widest = std::max(widest, rowWidth);
    };
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const qreal w = sizes[i].width();
        qreal x = 0;
        // The first child of a row is never tested against the width, so a child that is too wide
        // still gets placed and leaves no empty row before it.
        if (i > rowStart) {
            if (rowWidth + spacing + w > maxWidth) {
                closeRow(i);
                rowStart = i;
                rowWidth = 0;
                rowHeight = 0;
            } else {
                x = rowWidth + spacing;
            }
        }
        out.origins[i].setX(x);
        rowWidth = x + w;
        rowHeight = std::max(rowHeight, sizes[i].height());
    }
    // The loop closes a row only when the next one starts, so the last is closed here. With no
    // children nothing is closed and the size stays zero.
    if (rowStart < sizes.size())
        closeRow(sizes.size());
    out.size = QSizeF(std::isfinite(maxWidth) ? std::min(widest, maxWidth) : widest, height);
    return out;
}

FlowLayout::FlowLayout(QQuickItem* parent) : QQuickItem(parent) {}

void FlowLayout::setSpacing(qreal value) {
    if (qFuzzyCompare(spacing_, value))
        return;
    spacing_ = value;
    emit spacingChanged();
    polish();
}

void FlowLayout::setLineSpacing(qreal value) {
    if (qFuzzyCompare(lineSpacing_, value))
        return;
    lineSpacing_ = value;
    emit lineSpacingChanged();
    polish();
}

QList<QQuickItem*> FlowLayout::laidOutChildren() const {
    QList<QQuickItem*> out;
    for (QQuickItem* child : childItems()) {
        // A Repeater sits among the items it makes but is no item of the flow itself.
        if (child->isVisible() && !child->inherits("QQuickRepeater"))
            out.append(child);
    }
    return out;
}

void FlowLayout::watch(QQuickItem* child) {
    // Only implicit sizes are watched, so the setSize() calls in updatePolish() do not trigger
    // another layout through these connections.
    connect(child, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
    connect(child, &QQuickItem::visibleChanged, this, &QQuickItem::polish);
}

void FlowLayout::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemChildAddedChange) {
        watch(data.item);
        polish();
    } else if (change == ItemChildRemovedChange) {
        // Undoes watch(), so a child that has moved elsewhere no longer causes layouts here.
        disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void FlowLayout::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (!placing_ && newGeometry.width() != oldGeometry.width())
        polish();
}

void FlowLayout::componentComplete() {
    QQuickItem::componentComplete();
    polish();
}

void FlowLayout::updatePolish() {
    const QList<QQuickItem*> children = laidOutChildren();
    QList<QSizeF> sizes;
    sizes.reserve(children.size());
    for (QQuickItem* child : children)
        sizes.append(QSizeF(child->implicitWidth(), child->implicitHeight()));
    // A width the layout was given is the proposal; without one it asks for a single row.
    const qreal proposal = widthValid() ? width() : std::numeric_limits<qreal>::infinity();
    const Placement placement = place(sizes, spacing_, lineSpacing_, proposal);
    // Without a width of its own the item follows its implicit width, so setImplicitSize() can
    // lead back into geometryChange(). The flag keeps that from requesting another polish.
    placing_ = true;
    for (qsizetype i = 0; i < children.size(); ++i) {
        children[i]->setPosition(placement.origins[i]);
        children[i]->setSize(sizes[i]);
    }
    setImplicitSize(placement.size.width(), placement.size.height());
    placing_ = false;
}

}  // namespace tessarine::design

#include "moc_FlowLayout.cpp"
