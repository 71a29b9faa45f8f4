/*
 * Searches the store's current meeting list for the recording on each request and relays the
 * list's change signal, so that a path can be looked up again; without a store there is no path.
 */
#include "app/MeetingRecordingsForChat.h"

#include "meetings/MeetingStore.h"
#include "shared/MeetingValues.h"

namespace tessarine {

MeetingRecordingsForChat::MeetingRecordingsForChat(MeetingStore& store, QObject* parent)
    : ChatMeetingRecordings(parent), store_(&store) {
    connect(&store, &MeetingStore::meetingsChanged, this,
            &ChatMeetingRecordings::recordingsChanged);
}

std::optional<QString> MeetingRecordingsForChat::recordingPath(const QUuid& meetingId) const {
    return store_ ? recordingOnDisk(store_->meetings(), meetingId) : std::nullopt;
}

}  // namespace tessarine

#include "moc_MeetingRecordingsForChat.cpp"
