/*
 * Forwards the pages' reads, deletions and creations to the meeting store and relays its list and
 * loading signals. The store is watched through a QPointer, so once it is gone reads give empty or
 * false and the tasks finish without doing anything.
 */
#include "app/MeetingStoreForPages.h"

#include "meetings/MeetingStore.h"

namespace tessarine {

MeetingStoreForPages::MeetingStoreForPages(MeetingStore& store, QObject* parent)
    : MeetingsArchive(parent), store_(&store) {
    connect(&store, &MeetingStore::meetingsChanged, this, &MeetingList::meetingsChanged);
    connect(&store, &MeetingStore::isLoadingChanged, this, &MeetingList::isLoadingChanged);
}

const QList<Meeting>& MeetingStoreForPages::meetings() const {
    // The method returns a reference, so the empty case needs a list that outlives the call.
    static const QList<Meeting> none;
    return store_ ? store_->meetings() : none;
}

bool MeetingStoreForPages::isLoading() const {
    return store_ && store_->isLoading();
}

bool MeetingStoreForPages::isListedWithoutBulk(const QUuid& meetingId) const {
    return store_ && store_->isListedWithoutBulk(meetingId);
}

bool MeetingStoreForPages::isAwaitingUpload(const QUuid& meetingId) const {
    return store_ && store_->isAwaitingUpload(meetingId);
}

QCoro::Task<> MeetingStoreForPages::deleteMeeting(Meeting meeting) {
    // The coroutine keeps its own guarded pointer in its frame, so it does not depend on this
    // view's member after a suspension.
    QPointer<MeetingStore> store = store_;
    if (store)
        co_await store->deleteMeeting(std::move(meeting));
}

QCoro::Task<std::optional<Meeting>> MeetingStoreForPages::createMeeting(NewMeeting input) {
    QPointer<MeetingStore> store = store_;
    // Without a store no meeting is created, and the caller gets an empty optional.
    if (!store)
        co_return std::nullopt;
    co_return co_await store->createMeeting(std::move(input));
}

bool MeetingStoreForPages::lastCreateWasQueued() const {
    return store_ && store_->lastCreateWasQueued();
}

std::optional<QString> MeetingStoreForPages::errorMessage() const {
    return store_ ? store_->errorMessage() : std::nullopt;
}

}  // namespace tessarine

#include "moc_MeetingStoreForPages.cpp"
