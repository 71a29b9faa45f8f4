#include "app/MissionControlObserver.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPointer>

namespace tessarine {

namespace {

const QString shellPath = QStringLiteral("/org/gnome/Shell");
const QString shellInterface = QStringLiteral("org.gnome.Shell");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString overviewProperty = QStringLiteral("OverviewActive");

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
    // The first tick makes the first check; no bus traffic before it.
    startPolling(options_.idleIntervalMs);
}

void MissionControlObserver::startPolling(int intervalMs) {
    timer_.start(intervalMs);
}

void MissionControlObserver::connectToShell() {
    bus_ = connectionFor(options_.busAddress);
    if (!bus_->isConnected())
        return;
    // Qt follows the owner of the shell's name, so signals of a restarted shell arrive too.
    subscribed_ = bus_->connect(options_.service, shellPath, propertiesInterface,
                                QStringLiteral("PropertiesChanged"), this,
                                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // A shell that starts (or restarts) later is asked at once.
    shellWatcher_ = std::make_unique<QDBusServiceWatcher>(options_.service, *bus_,
                                                          QDBusServiceWatcher::WatchForOwnerChange);
    connect(shellWatcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                if (owner.isEmpty())
                    apply(false);
                else
                    poll();
            });
}

void MissionControlObserver::poll() {
    if (pending_)
        return;
    if (!bus_)
        connectToShell();
    if (!bus_->isConnected()) {
        // Nothing can tell of an overview: nothing to ask again.
        timer_.stop();
        return apply(false);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(options_.service, shellPath,
                                                       propertiesInterface, QStringLiteral("Get"));
    call << shellInterface << overviewProperty;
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
                schedule();
            });
}

void MissionControlObserver::onPropertiesChanged(const QString& interface,
                                                 const QVariantMap& changed,
                                                 const QStringList& invalidated) {
    if (interface != shellInterface)
        return;
    const auto value = changed.constFind(overviewProperty);
    if (value != changed.cend())
        apply(value->metaType() == QMetaType::fromType<bool>() && value->toBool());
    else if (invalidated.contains(overviewProperty))
        poll();
}

void MissionControlObserver::apply(bool active) {
    if (active == isActive_)
        return;
    isActive_ = active;
    schedule();
    emit isActiveChanged();
}

void MissionControlObserver::schedule() {
    if (isActive_)
        startPolling(options_.activeIntervalMs);
    else if (!subscribed_)
        startPolling(options_.idleIntervalMs);
    else
        timer_.stop();
}

}  // namespace tessarine

#include "moc_MissionControlObserver.cpp"
