#include "design/ModalPopupWatch.h"

#include <QMetaMethod>
#include <QQuickWindow>

namespace tessarine::design {

ModalPopupWatch::ModalPopupWatch(QQuickItem* parent) : QQuickItem(parent) {}

void ModalPopupWatch::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change != ItemSceneChange)
        return;
    disconnect(contentChildren_);
    content_ = value.window ? value.window->contentItem() : nullptr;
    // The overlay is made the first time a popup needs it, as a child of the window's content;
    // it is told of while its base is still being built, so it is looked for once it is whole.
    if (content_)
        contentChildren_ = connect(content_, &QQuickItem::childrenChanged, this,
                                   &ModalPopupWatch::findOverlay, Qt::QueuedConnection);
    findOverlay();
}

void ModalPopupWatch::findOverlay() {
    QQuickItem* overlay = nullptr;
    for (QQuickItem* child : content_ ? content_->childItems() : QList<QQuickItem*>())
        if (child->inherits("QQuickOverlay"))
            overlay = child;
    if (overlay == overlay_)
        return;
    disconnect(overlayChildren_);
    overlay_ = overlay;
    if (overlay_)
        overlayChildren_ =
            connect(overlay_, &QQuickItem::childrenChanged, this, &ModalPopupWatch::watchPopups);
    watchPopups();
}

// An open popup's item is a child of the overlay and a QObject child of its popup.
void ModalPopupWatch::watchPopups() {
    for (const QMetaObject::Connection& c : std::as_const(popupConnections_))
        disconnect(c);
    popupConnections_.clear();
    popups_.clear();
    const QMetaMethod recheck = metaObject()->method(metaObject()->indexOfMethod("recount()"));
    for (QQuickItem* child : overlay_ ? overlay_->childItems() : QList<QQuickItem*>()) {
        QObject* popup = child->parent();
        if (!popup || !popup->inherits("QQuickPopup"))
            continue;
        popups_.append(popup);
        const QMetaObject* meta = popup->metaObject();
        for (const char* signal : {"modalChanged()", "visibleChanged()"}) {
            const int index = meta->indexOfSignal(signal);
            if (index >= 0)
                popupConnections_.append(connect(popup, meta->method(index), this, recheck));
        }
    }
    recount();
}

void ModalPopupWatch::recount() {
    bool active = false;
    for (const QPointer<QObject>& popup : std::as_const(popups_))
        active = active || (popup && popup->property("modal").toBool() &&
                            popup->property("visible").toBool());
    if (active == active_)
        return;
    active_ = active;
    emit activeChanged();
}

}  // namespace tessarine::design

#include "moc_ModalPopupWatch.cpp"
