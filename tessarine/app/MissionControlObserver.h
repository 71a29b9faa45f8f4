#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace tessarine {

// Whether the desktop's window overview is on screen, so the main window can show a large badge
// that makes it easy to find among the others. GNOME Shell publishes the state as its
// "OverviewActive" property on the session bus; on every other desktop (or without a bus) the
// overview counts as not shown. Asked once a second while nothing is shown (an idle window must
// cost next to nothing), ten times a second while it is, so that the badge goes with it.
class MissionControlObserver : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the application")
    Q_PROPERTY(bool isActive READ isActive NOTIFY isActiveChanged)

public:
    struct Options {
        QString busAddress;  // empty: the session bus
        QString service = QStringLiteral("org.gnome.Shell");
        int idleIntervalMs = 1000;
        int activeIntervalMs = 100;
    };

    MissionControlObserver() : MissionControlObserver(Options{}) {}
    explicit MissionControlObserver(Options options, QObject* parent = nullptr);

    bool isActive() const { return isActive_; }
    int currentIntervalMs() const { return timer_.interval(); }

    void startPolling(int intervalMs);
    // One check; the answer arrives asynchronously.
    void poll();

signals:
    void isActiveChanged();

private:
    void apply(bool active);

    Options options_;
    // Connected at the first check, not with the window's first frame waiting.
    std::optional<QDBusConnection> bus_;
    QTimer timer_;
    bool isActive_ = false;
    bool pending_ = false;  // a check is on its way; the next tick does not ask again
};

}  // namespace tessarine
