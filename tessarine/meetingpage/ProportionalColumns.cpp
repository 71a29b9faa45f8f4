#include "meetingpage/ProportionalColumns.h"

#include <cmath>

namespace tessarine {

ProportionalColumns::ProportionalColumns(QQuickItem* parent) : QQuickItem(parent) {
    connect(this, &ProportionalColumns::layoutInputsChanged, this, &ProportionalColumns::relayout);
}

QList<qreal> ProportionalColumns::columnWidths(qsizetype n, const QList<qreal>& fractions,
                                               qreal width, qreal spacing) {
    QList<qreal> widths;
    if (n <= 0)
        return widths;
    // A negative, NaN or infinite weight would give negative or undefined widths: it counts as 0.
    const auto weight = [&](qsizetype i) -> qreal {
        if (i >= fractions.size())
            return 1;
        const qreal f = fractions[i];
        return std::isfinite(f) && f > 0 ? f : 0;
    };
    qreal total = 0;
    for (qsizetype i = 0; i < n; ++i)
        total += weight(i);
    if (std::isnan(total) || total < 0.001)
        total = 0.001;
    const qsizetype gaps = n >= 2 ? n - 1 : 0;
    qreal available = width - qreal(gaps) * spacing;
    if (std::isnan(available) || available < 0)
        available = 0;
    widths.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        widths.append(weight(i) * available / total);
    return widths;
}

void ProportionalColumns::setFractions(const QList<qreal>& value) {
    if (fractions_ == value)
        return;
    fractions_ = value;
    Q_EMIT layoutInputsChanged();
}

void ProportionalColumns::setSpacing(qreal value) {
    if (spacing_ == value)
        return;
    spacing_ = value;
    Q_EMIT layoutInputsChanged();
}

void ProportionalColumns::setStacked(bool value) {
    if (stacked_ == value)
        return;
    stacked_ = value;
    Q_EMIT layoutInputsChanged();
}

void ProportionalColumns::setStackSpacing(qreal value) {
    if (stackSpacing_ == value)
        return;
    stackSpacing_ = value;
    Q_EMIT layoutInputsChanged();
}

QList<QQuickItem*> ProportionalColumns::laidOutChildren() const {
    QList<QQuickItem*> out;
    // A repeater stands among the children it makes but takes no column of its own.
    for (QQuickItem* child : childItems())
        if (child->isVisible() && !child->inherits("QQuickRepeater"))
            out.append(child);
    return out;
}

void ProportionalColumns::watch(QQuickItem* child) {
    // A child whose own size wishes change (text rewrapping at its new width) asks for a pass.
    connect(child, &QQuickItem::implicitWidthChanged, this, &ProportionalColumns::relayout);
    connect(child, &QQuickItem::implicitHeightChanged, this, &ProportionalColumns::relayout);
    connect(child, &QQuickItem::visibleChanged, this, &ProportionalColumns::relayout);
}

void ProportionalColumns::itemChange(ItemChange change, const ItemChangeData& data) {
    if (change == ItemChildAddedChange) {
        watch(data.item);
        relayout();
    } else if (change == ItemChildRemovedChange) {
        disconnect(data.item, nullptr, this, nullptr);
        relayout();
    }
    QQuickItem::itemChange(change, data);
}

void ProportionalColumns::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.width() != oldGeometry.width())
        relayout();
}

void ProportionalColumns::relayout() {
    if (placing_)
        return;
    // Until the layout is complete, its children (and their texts) have not been laid out yet:
    // given their widths now, while the bindings of the new items take their values, the texts
    // are laid out once, at them, instead of at none and again at the first polish.
    if (!isComponentComplete())
        giveWidths();
    polish();
}

void ProportionalColumns::giveWidths() {
    const qreal w = width();
    if (std::isnan(w) || w <= 0)
        return;
    const QList<QQuickItem*> children = laidOutChildren();
    placing_ = true;
    if (stacked_) {
        for (QQuickItem* c : children)
            c->setWidth(w);
    } else {
        const QList<qreal> widths = columnWidths(children.size(), fractions_, w, spacing_);
        for (qsizetype i = 0; i < children.size(); ++i)
            children[i]->setWidth(widths[i]);
    }
    placing_ = false;
}

void ProportionalColumns::updatePolish() {
    const QList<QQuickItem*> children = laidOutChildren();
    const qsizetype n = children.size();
    placing_ = true;

    // The ideal width: every child at its own ideal width, side by side, whatever `stacked`.
    qreal idealWidth = 0;
    for (QQuickItem* c : children)
        idealWidth += c->implicitWidth();
    idealWidth += qreal(std::max<qsizetype>(n - 1, 0)) * spacing_;

    const qreal w = width();
    qreal height = 0;
    if (std::isnan(w) || w <= 0) {
        // Nothing to lay out in no width; children are left where they are.
    } else if (stacked_) {
        qreal y = 0;
        for (QQuickItem* c : children) {
            c->setWidth(w);
            const qreal h = c->implicitHeight();
            c->setPosition({0, y});
            c->setHeight(h);
            y += h + stackSpacing_;
            height += h;
        }
        height += qreal(std::max<qsizetype>(n - 1, 0)) * stackSpacing_;
    } else {
        const QList<qreal> widths = columnWidths(n, fractions_, w, spacing_);
        qreal x = 0;
        for (qsizetype i = 0; i < n; ++i) {
            QQuickItem* c = children[i];
            c->setWidth(widths[i]);
            const qreal h = c->implicitHeight();
            c->setPosition({x, 0});
            c->setHeight(h);
            x += widths[i] + spacing_;
            height = std::max(height, h);
        }
    }
    setImplicitSize(idealWidth, height);
    placing_ = false;
}

}  // namespace tessarine

#include "moc_ProportionalColumns.cpp"
