#pragma once

// Between the requests and the note mapping: a fetched note read straight from its reply's text.

#include <QByteArray>
#include <QJsonObject>
#include <QUuid>

#include <optional>

#include "shared/Meeting.h"

namespace tessarine::GranolaImporter::detail {

// The meeting made from a note reply's text, with the rules of makeMeeting, without building
// Qt's JSON objects first (a note of a long meeting is most of an import's work). None when the
// note has no "transcript" member: the caller then fetches the transcript apart. Throws as
// getJSON does for a body that is not JSON (DecodingError) or not an object (GranolaError).
std::optional<Meeting> meetingFromNoteText(const QUuid& meetingID, const QByteArray& text,
                                           const QJsonObject& listItem);

}  // namespace tessarine::GranolaImporter::detail
