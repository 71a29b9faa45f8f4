#include "platform/ShutdownInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "foundation/Log.h"

namespace tessarine {

namespace {
constexpr Logger shutdownInhibitorLog{u"ShutdownInhibitor"};
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");

QDBusConnection connectionFor(const QString& address) {
    if (address.isEmpty())
        return QDBusConnection::systemBus();
    return QDBusConnection::connectToBus(address, QStringLiteral("tessarine-shutdown"));
}
}  // namespace

ShutdownInhibitor::ShutdownInhibitor(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), bus_(connectionFor(options_.busAddress)) {
    if (!bus_.isConnected())
        return;
    listening_ =
        bus_.connect(options_.service, kPath, kInterface, QStringLiteral("PrepareForShutdown"),
                     this, SLOT(onPrepareForShutdown(bool)));
    takeInhibitor();
}

ShutdownInhibitor::~ShutdownInhibitor() = default;

void ShutdownInhibitor::takeInhibitor() {
    QDBusMessage call = QDBusMessage::createMethodCall(options_.service, kPath, kInterface,
                                                       QStringLiteral("Inhibit"));
    call << QStringLiteral("shutdown") << QStringLiteral("Tessarine") << options_.why
         << QStringLiteral("delay");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            shutdownInhibitorLog(QStringLiteral("no shutdown delay: ") + reply.error().message());
            return;
        }
        inhibitor_ = reply.value();
    });
}

void ShutdownInhibitor::onPrepareForShutdown(bool starting) {
    if (starting) {
        emit shutdownStarting();
    } else if (!holdsInhibitor()) {
        // A cancelled shutdown: be ready for the next one.
        takeInhibitor();
    }
}

void ShutdownInhibitor::release() {
    // Closing our copy of the descriptor is what lets logind go on.
    inhibitor_ = QDBusUnixFileDescriptor();
}

}  // namespace tessarine

#include "moc_ShutdownInhibitor.cpp"
