#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>

namespace tessarine::design {

// Whether a modal popup (a sheet, an alert) is open in the window this item is in, read from the
// window's overlay, where every open popup lives. The window disables what lies under one while
// it is open: Qt Quick hands a press that the popup took on to the pointer handlers of every item
// beneath it all the same, so a tap on a sheet would also tap the sidebar row under it.
class ModalPopupWatch : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ active NOTIFY activeChanged)
public:
    explicit ModalPopupWatch(QQuickItem* parent = nullptr);

    bool active() const { return active_; }

signals:
    void activeChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private slots:
    void recount();

private:
    void findOverlay();
    void watchPopups();

    QPointer<QQuickItem> content_;
    QPointer<QQuickItem> overlay_;
    QMetaObject::Connection contentChildren_;
    QMetaObject::Connection overlayChildren_;
    QList<QMetaObject::Connection> popupConnections_;
    QList<QPointer<QObject>> popups_;
    bool active_ = false;
};

}  // namespace tessarine::design
