#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractNativeEventFilter>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace tessarine {

// An invisible item that tells whether the window it sits in can be seen: shown, exposed, not
// minimised and not fully covered by other windows. A window about to close counts as unseen at
// once. The host gives the first value; the reader writes `onScreen` only on a real change, with
// a "[LiveBrief] " line. Qt keeps a covered X11 window exposed, so on X11 the reader asks the
// server for the window's visibility events itself; a compositing window manager reports every
// window as uncovered, and then only minimising and closing count.
class WindowOnScreenReader : public QQuickItem, public QAbstractNativeEventFilter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)

public:
    explicit WindowOnScreenReader(QQuickItem* parent = nullptr);
    ~WindowOnScreenReader() override;

    bool onScreen() const { return onScreen_; }
    void setOnScreen(bool value);

    // Watches `window` instead of the one held; none reports unseen. The same window again
    // changes nothing.
    void attach(QQuickWindow* window);
    // The watched window's state now, or the value given.
    void report(std::optional<bool> value = std::nullopt);

signals:
    void onScreenChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    void detach();
    // Adds the visibility events to what the X server sends for the window, once it has one.
    void watchCovering();

    bool onScreen_ = true;
    QPointer<QQuickWindow> window_;
    quintptr watchedWindowId_ = 0;
    bool covered_ = false;
    QList<QMetaObject::Connection> observers_;
};

}  // namespace tessarine
