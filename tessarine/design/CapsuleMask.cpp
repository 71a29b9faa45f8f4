/*
 * Decides whether a point lies in a capsule by its distance from the capsule's middle line.
 */
#include "design/CapsuleMask.h"

namespace tessarine::design {

bool CapsuleMask::capsuleContains(qreal width, qreal height, const QPointF& p) {
    if (p.x() < 0 || p.y() < 0 || p.x() > width || p.y() > height)
        return false;
    // At 100 by 40, r is 20: the point (2, 2) is clamped to (20, 20) and misses, as 648 exceeds
    // 400.
    const qreal r = qMin(width, height) / 2;
    const qreal cx = qBound(r, p.x(), width - r);
    const qreal cy = qBound(r, p.y(), height - r);
    const qreal dx = p.x() - cx, dy = p.y() - cy;
    return dx * dx + dy * dy <= r * r;
}

}  // namespace tessarine::design

#include "moc_CapsuleMask.cpp"
