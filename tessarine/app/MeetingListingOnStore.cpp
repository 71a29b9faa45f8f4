/*
 * Hands out the store's current meeting list on request and relays its change signal; after the
 * store is destroyed, the list is empty.
 */
#include "app/MeetingListingOnStore.h"

#include "meetings/MeetingStore.h"

namespace tessarine {

MeetingListingOnStore::MeetingListingOnStore(MeetingStore& store, QObject* parent)
    : MeetingListing(parent), store_(&store) {
    connect(&store, &MeetingStore::meetingsChanged, this, &MeetingListing::meetingsChanged);
}

QList<Meeting> MeetingListingOnStore::meetings() const {
    return store_ ? store_->meetings() : QList<Meeting>();
}

}  // namespace tessarine

#include "moc_MeetingListingOnStore.cpp"
