#include "foundation/NotificationHub.h"

namespace tessarine {

NotificationHub& NotificationHub::instance() {
    static NotificationHub* hub = new NotificationHub();  // lives as long as the process
    return *hub;
}

void NotificationHub::post(const QString& name, const QVariantMap& userInfo) {
    emit posted(name, userInfo);
}

}  // namespace tessarine

#include "moc_NotificationHub.cpp"
