/*
 * Gives the person page the store's whole list, with no filtering by person, and relays its change
 * signal; with the store gone, the list is empty.
 */
#include "app/MeetingsForPersonPage.h"

#include "meetings/MeetingStore.h"

namespace tessarine {

MeetingsForPersonPage::MeetingsForPersonPage(MeetingStore& store, QObject* parent)
    : PersonMeetings(parent), store_(&store) {
    connect(&store, &MeetingStore::meetingsChanged, this, &PersonMeetings::meetingsChanged);
}

QList<Meeting> MeetingsForPersonPage::meetings() const {
    return store_ ? store_->meetings() : QList<Meeting>();
}

}  // namespace tessarine

#include "moc_MeetingsForPersonPage.cpp"
