#pragma once

#include <QPointer>

#include "mainwindow/MeetingsArchive.h"

namespace tessarine {

class MeetingStore;

// The pages' view of the meeting archive: the list with its changes, the marks of its rows, the
// deletion and the creation of a pasted meeting.
class MeetingStoreForPages : public MeetingsArchive {
    Q_OBJECT

public:
    explicit MeetingStoreForPages(MeetingStore& store, QObject* parent = nullptr);

    const QList<Meeting>& meetings() const override;
    bool isLoading() const override;
    bool isListedWithoutBulk(const QUuid& meetingId) const override;
    bool isAwaitingUpload(const QUuid& meetingId) const override;
    QCoro::Task<> deleteMeeting(Meeting meeting) override;
    QCoro::Task<std::optional<Meeting>> createMeeting(NewMeeting input) override;
    bool lastCreateWasQueued() const override;
    std::optional<QString> errorMessage() const override;

private:
    QPointer<MeetingStore> store_;
};

}  // namespace tessarine
