#pragma once

#include <QtQml/qqmlregistration.h>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "meetings/NewMeeting.h"
#include "shared/MeetingList.h"

namespace tessarine {

// What the meetings page and the import sheet do with the archive beyond reading the list: the
// marks of its rows, the deletion, and the creation of a meeting from a pasted transcript.
class MeetingsArchive : public MeetingList {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the pages")

public:
    using MeetingList::MeetingList;

    // Listed from the archive's short list, its texts not yet read.
    virtual bool isListedWithoutBulk(const QUuid& meetingId) const = 0;
    // Kept on this computer until its upload goes through.
    virtual bool isAwaitingUpload(const QUuid& meetingId) const = 0;
    virtual QCoro::Task<> deleteMeeting(Meeting meeting) = 0;
    // None when it could not be made; then whether it waits in the upload queue, and why.
    virtual QCoro::Task<std::optional<Meeting>> createMeeting(NewMeeting input) = 0;
    virtual bool lastCreateWasQueued() const = 0;
    virtual std::optional<QString> errorMessage() const = 0;
};

}  // namespace tessarine
