#pragma once

#include <QDBusConnection>
#include <QObject>

#include <atomic>
#include <optional>

namespace tessarine {

// When the computer last woke from sleep, as the login manager (systemd-logind) announces it
// with PrepareForSleep(false). Linux keeps no wake time of its own to ask for, so only wakes
// seen while we listen are known. The notices are taken only from the login manager's own
// bus name.
class SystemWakeWatcher : public QObject {
    Q_OBJECT
public:
    // Listens on `bus` (main thread); without the bus or the login manager nothing is known.
    explicit SystemWakeWatcher(QDBusConnection bus, QObject* parent = nullptr);
    // The application's, on the system bus; made on first use, on the main thread.
    static SystemWakeWatcher& shared();

    // Whole seconds since the last wake seen; none before the first. Any thread.
    std::optional<qint64> secondsSinceWake() const;

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    // Steady-clock nanoseconds of the last wake; 0 for none.
    std::atomic<qint64> wokeAt_{0};
};

}  // namespace tessarine
