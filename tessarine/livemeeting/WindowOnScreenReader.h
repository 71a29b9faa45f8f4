#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

namespace tessarine {

// An invisible item that tells whether the window it sits in can be seen: shown, exposed (the
// window system stops exposing a window that is fully covered) and not minimised. A window
// about to close counts as unseen at once. The host gives the first value; the reader writes
// `onScreen` only on a real change, with a "[LiveBrief] " line.
class WindowOnScreenReader : public QQuickItem {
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

private:
    void detach();

    bool onScreen_ = true;
    QPointer<QQuickWindow> window_;
    QList<QMetaObject::Connection> observers_;
};

}  // namespace tessarine
