#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace tessarine {

// Whether the desktop's window overview is on screen, so the main window can show a large badge
// that makes it easy to find among the others. GNOME Shell publishes the state as its
// "OverviewActive" property on the session bus and announces each change with the bus's
// PropertiesChanged signal: the observer asks once, at its first check, and again whenever the
// shell (re)appears on the bus, and otherwise follows the signal, so an idle window asks nothing.
// While the overview is shown it also asks ten times a second, so that the badge cannot outstay
// it should a signal go missing; where the bus refuses the subscription it asks once a second
// while nothing is shown. On every other desktop (or without a bus) the overview counts as not
// shown.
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
    // Whether a timer asks the shell, and how often.
    bool isPolling() const { return timer_.isActive(); }
    int currentIntervalMs() const { return timer_.interval(); }

    void startPolling(int intervalMs);
    // One check; the answer arrives asynchronously. The first one connects to the bus.
    void poll();

signals:
    void isActiveChanged();

private slots:
    void onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    void connectToShell();
    void apply(bool active);
    // The timer for the current state: the fallback polls, or none.
    void schedule();

    Options options_;
    // Connected at the first check, not with the window's first frame waiting.
    std::optional<QDBusConnection> bus_;
    std::unique_ptr<QDBusServiceWatcher> shellWatcher_;
    bool subscribed_ = false;  // the shell's changes arrive as signals
    QTimer timer_;
    bool isActive_ = false;
    bool pending_ = false;  // a check is on its way; the next tick does not ask again
};

}  // namespace tessarine
