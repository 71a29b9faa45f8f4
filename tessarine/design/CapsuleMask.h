#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>

namespace tessarine::design {

// The hit area of a pill: the capsule inside its target's frame, so clicks in the frame's
// corners miss. Used as an item's containmentMask.
class CapsuleMask : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* target READ target WRITE setTarget NOTIFY targetChanged)
public:
    using QObject::QObject;

    QQuickItem* target() const { return target_; }
    void setTarget(QQuickItem* target) {
        if (target_ == target)
            return;
        target_ = target;
        emit targetChanged();
    }

    // `point` is in the target's coordinates.
    Q_INVOKABLE bool contains(const QPointF& point) const {
        if (!target_)
            return false;
        return capsuleContains(target_->width(), target_->height(), point);
    }

    static bool capsuleContains(qreal width, qreal height, const QPointF& p);

signals:
    void targetChanged();

private:
    QPointer<QQuickItem> target_;
};

}  // namespace tessarine::design
