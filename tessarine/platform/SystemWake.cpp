#include "platform/SystemWake.h"

#include <chrono>

namespace tessarine {

namespace {
qint64 steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

SystemWakeWatcher::SystemWakeWatcher(QDBusConnection bus, QObject* parent) : QObject(parent) {
    if (!bus.isConnected())
        return;
    bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                this, SLOT(prepareForSleep(bool)));
}

SystemWakeWatcher& SystemWakeWatcher::shared() {
    static SystemWakeWatcher* watcher = new SystemWakeWatcher(QDBusConnection::systemBus());
    return *watcher;
}

std::optional<qint64> SystemWakeWatcher::secondsSinceWake() const {
    const qint64 woke = wokeAt_.load();
    if (woke == 0)
        return std::nullopt;
    return (steadyNanoseconds() - woke) / 1'000'000'000;
}

void SystemWakeWatcher::prepareForSleep(bool sleeping) {
    if (!sleeping)
        wokeAt_.store(steadyNanoseconds());
}

}  // namespace tessarine

#include "moc_SystemWake.cpp"
