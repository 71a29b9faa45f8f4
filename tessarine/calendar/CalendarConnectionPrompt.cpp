#include "calendar/CalendarConnectionPrompt.h"

#include "foundation/NotificationHub.h"
#include "platform/Analytics.h"

namespace tessarine {

CalendarConnectionPrompt::CalendarConnectionPrompt(QObject* parent) : QObject(parent) {
    NotificationHub::instance().observe(Notifications::calendarConnectionChanged, this,
                                        [this](const QVariantMap&) { connectionChanged(); });
}

void CalendarConnectionPrompt::setStore(CalendarSelectionStore* store) {
    if (store_ == store)
        return;
    QObject::disconnect(storeConnection_);
    store_ = store;
    if (store_) {
        storeConnection_ = connect(store_, &CalendarSelectionStore::connectErrorChanged, this,
                                   &CalendarConnectionPrompt::storeErrorChanged);
    }
    emit storeChanged();
    emit connectErrorChanged();
}

void CalendarConnectionPrompt::componentComplete() {
    if (!store_)
        setStore(&CalendarSelectionStore::shared());
}

void CalendarConnectionPrompt::setConnecting(bool value) {
    if (isConnecting_ == value)
        return;
    isConnecting_ = value;
    emit isConnectingChanged();
}

void CalendarConnectionPrompt::appeared() {
    Analytics::capture(Analytics::Event::calendarCtaShown,
                       QVariantMap{{QStringLiteral("source"), source_}});
}

void CalendarConnectionPrompt::tap() {
    Analytics::capture(Analytics::Event::calendarCtaTapped,
                       QVariantMap{{QStringLiteral("source"), source_}});
    setConnecting(true);
    if (!store_)
        setStore(&CalendarSelectionStore::shared());
    store_->startDedicatedConnect();
}

void CalendarConnectionPrompt::storeErrorChanged() {
    emit connectErrorChanged();
    // A failure stops the spinner; the error being cleared (a new attempt) does not.
    if (store_ && store_->connectError())
        setConnecting(false);
}

void CalendarConnectionPrompt::connectionChanged() {
    if (!isConnecting_)
        return;
    setConnecting(false);
    if (!store_ || !store_->connectError())
        emit calendarConnected();
}

}  // namespace tessarine

#include "moc_CalendarConnectionPrompt.cpp"
