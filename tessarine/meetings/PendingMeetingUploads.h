#pragma once

// The queue of meetings whose first save to the backend failed: one file per meeting,
// PendingMeetingUploads/<UPPER-CASE UUID>.json under the data root, holding the meeting in its
// own JSON form (whole-second UTC dates). The store sends them again later.

#include <QList>
#include <QString>
#include <QUuid>

#include "shared/Meeting.h"

namespace tessarine::PendingMeetingUploads {

QString fileURL(const QUuid& meetingId);
// Replaces the meeting's file atomically; throws Error when it cannot be written.
void write(const Meeting& meeting);
// Every queued meeting that decodes, in listing order; a file that does not is reported and
// left where it is. A missing folder gives an empty list.
QList<Meeting> loadAll();
void remove(const QUuid& meetingId);
bool exists(const QUuid& meetingId);
// No meeting is queued (only the folder is listed; nothing is read).
bool isEmpty();

}  // namespace tessarine::PendingMeetingUploads
