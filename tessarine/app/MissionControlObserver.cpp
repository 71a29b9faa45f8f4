#include "app/MissionControlObserver.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace tessarine {

namespace {
QDBusConnection connectionFor(const QString& address) {
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("tessarine-overview"));
}
}  // namespace

MissionControlObserver::MissionControlObserver(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    // A loose timer: the desktop may batch the ticks with other work.
    timer_.setTimerType(Qt::CoarseTimer);
    connect(&timer_, &QTimer::timeout, this, &MissionControlObserver::poll);
    startPolling(options_.idleIntervalMs);
}

void MissionControlObserver::startPolling(int intervalMs) {
    timer_.start(intervalMs);
}

void MissionControlObserver::poll() {
    if (pending_)
        return;
    if (!bus_)
        bus_ = connectionFor(options_.busAddress);
    if (!bus_->isConnected())
        return apply(false);
    QDBusMessage call = QDBusMessage::createMethodCall(
        options_.service, QStringLiteral("/org/gnome/Shell"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.gnome.Shell") << QStringLiteral("OverviewActive");
    // Never start a shell just to ask it.
    call.setAutoStartService(false);
    pending_ = true;
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call, 1000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                pending_ = false;
                const QDBusPendingReply<QDBusVariant> reply = *finished;
                // No shell, another desktop or an answer of another type: not shown.
                const QVariant value = reply.isError() ? QVariant() : reply.value().variant();
                apply(value.metaType() == QMetaType::fromType<bool>() && value.toBool());
            });
}

void MissionControlObserver::apply(bool active) {
    if (active == isActive_)
        return;
    isActive_ = active;
    startPolling(active ? options_.activeIntervalMs : options_.idleIntervalMs);
    emit isActiveChanged();
}

}  // namespace tessarine
