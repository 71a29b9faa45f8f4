#pragma once

#include <QPointer>

#include "people/PersonMeetings.h"

namespace tessarine {

class MeetingStore;

// The person page's narrow view of the meeting archive: its meetings, and a signal whenever
// their list changes.
class MeetingsForPersonPage : public PersonMeetings {
    Q_OBJECT

public:
    explicit MeetingsForPersonPage(MeetingStore& store, QObject* parent = nullptr);

    QList<Meeting> meetings() const override;

private:
    QPointer<MeetingStore> store_;
};

}  // namespace tessarine
