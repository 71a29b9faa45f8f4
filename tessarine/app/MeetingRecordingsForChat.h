#pragma once

#include <QPointer>

#include "chat/ChatMeetingRecordings.h"

namespace tessarine {

class MeetingStore;

// The chat's narrow view of the meeting archive: the recording of a cited meeting when it is on
// this computer, and a signal whenever the archive's list changes.
class MeetingRecordingsForChat : public ChatMeetingRecordings {
    Q_OBJECT

public:
    explicit MeetingRecordingsForChat(MeetingStore& store, QObject* parent = nullptr);

    std::optional<QString> recordingPath(const QUuid& meetingId) const override;

private:
    QPointer<MeetingStore> store_;
};

}  // namespace tessarine
