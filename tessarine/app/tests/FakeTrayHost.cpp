/*
 * Puts a tray watcher on the session bus that keeps the bus names of the items registering with
 * it, so that an item can later be found by its process id.
 */
#include "FakeTrayHost.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace tessarine::testing {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

FakeTrayHost::FakeTrayHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The object goes up before the name, so whoever sees the name appear finds it already
    // answering.
    if (!bus.registerObject(kWatcherPath, this,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties |
                                QDBusConnection::ExportAllSignals))
        return;
    // Stays false when another process, such as a real panel, owns the name.
    published_ = bus.registerService(kWatcherService);
}

FakeTrayHost::~FakeTrayHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterService(kWatcherService);
    bus.unregisterObject(kWatcherPath);
}

// QtDBus fills in the message itself; callers pass one string. "/StatusNotifierItem" sent by
// ":1.42" is kept as ":1.42".
void FakeTrayHost::RegisterStatusNotifierItem(const QString& serviceOrPath,
                                              const QDBusMessage& message) {
    // Some items pass their object path and mean the sender's own name.
    const QString service = serviceOrPath.startsWith(u'/') ? message.service() : serviceOrPath;
    // A repeated registration is listed once but announced again.
    if (!items_.contains(service))
        items_.append(service);
    emit StatusNotifierItemRegistered(service);
}

std::optional<QString> FakeTrayHost::itemOf(qint64 pid) const {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    for (const QString& item : items_) {
        // A name whose owner has left the bus gets an error reply and is passed over.
        const QDBusReply<uint> owner = bus->servicePid(item);
        if (owner.isValid() && qint64(owner.value()) == pid)
            return item;
    }
    return std::nullopt;
}

}  // namespace tessarine::testing
