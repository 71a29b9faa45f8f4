/*
 * Builds the JSON bodies for inserting, importing and updating meeting rows, and decodes the
 * partial rows read back while following an analysis. In the bodies the choice between leaving a
 * key out and writing null matters: the put helpers leave it out, while job_id and meeting_type
 * are written as null when they have no value. The row decoders mostly turn a missing field into
 * nothing, so a partly filled row is still usable. The functions share no state.
 */
#include "meetings/MeetingPayloads.h"

#include <QJsonArray>

#include "foundation/Json.h"
#include "foundation/Log.h"

namespace tessarine {

namespace {

QString wholeSeconds(const QDateTime& date) {
    return json::formatIso8601(date, false);
}

// The column form of the segments: {"segments": [...]}; no list gives no key.
void putSegments(QJsonObject& body, const Meeting& meeting) {
    // A list that exists but is empty still writes the key, as {"segments": []}.
    if (!meeting.timestampedTranscript)
        return;
    QJsonArray segments;
    for (const TranscriptSegment& segment : *meeting.timestampedTranscript)
        segments.append(segment.toJson());
    body.insert(QStringLiteral("timestamped_transcript"),
                QJsonObject{{QStringLiteral("segments"), segments}});
}

// No value means no key, never null, so a body built through this can set a text but not clear
// one.
void putText(QJsonObject& body, const char* key, const std::optional<QString>& value) {
    if (value)
        body.insert(QLatin1String(key), *value);
}

void putList(QJsonObject& body, const char* key, const std::optional<QStringList>& value) {
    if (value)
        body.insert(QLatin1String(key), QJsonArray::fromStringList(*value));
}

std::optional<QString> lenientText(const QJsonObject& object, QStringView key) {
    return json::string(object, key);
}

// An object without either count still gives a summary, with both counts unset; only a missing
// object gives none.
std::optional<AnalysisSummary> lenientSummary(const QJsonObject& object) {
    const auto summary = json::object(object, u"analysis_summary");
    if (!summary)
        return std::nullopt;
    return AnalysisSummary::fromJson(*summary);
}

}  // namespace

namespace MeetingPayloads {

// Statuses, analysis results, job id and meeting type are not part of the body, even when the
// meeting holds them.
QJsonObject insertPayload(const Meeting& meeting) {
    QJsonObject body{
        {QStringLiteral("id"), json::uuidString(meeting.id)},
        {QStringLiteral("user_id"), json::uuidString(meeting.userId)},
        {QStringLiteral("title"), meeting.title},
        {QStringLiteral("transcript"), meeting.transcript},
        {QStringLiteral("summary"), meeting.summary},
        {QStringLiteral("duration"), meeting.duration},
        {QStringLiteral("notes"), meeting.notes},
        {QStringLiteral("source"), meeting.source},
        {QStringLiteral("created_at"), wholeSeconds(meeting.createdAt)},
    };
    putSegments(body, meeting);
    putText(body, "audio_file_name", meeting.audioFileName);
    putText(body, "mic_audio_file_name", meeting.micAudioFileName);
    putList(body, "attendees", meeting.attendees);
    putList(body, "manual_person_emails", meeting.manualPersonEmails);
    if (meeting.scheduledStart)
        body.insert(QStringLiteral("scheduled_start"), wholeSeconds(*meeting.scheduledStart));
    if (meeting.scheduledEnd)
        body.insert(QStringLiteral("scheduled_end"), wholeSeconds(*meeting.scheduledEnd));
    putText(body, "calendar_event_id", meeting.calendarEventId);
    return body;
}

// The owner is the userId argument, not meeting.userId, and source is a constant that ignores
// meeting.source. Unlike insertPayload it carries updated_at, and it leaves out the audio file
// names and the schedule.
QJsonObject importPayload(const Meeting& meeting, const QUuid& userId) {
    QJsonObject body{
        {QStringLiteral("id"), json::uuidString(meeting.id)},
        {QStringLiteral("user_id"), json::uuidString(userId)},
        {QStringLiteral("title"), meeting.title},
        {QStringLiteral("transcript"), meeting.transcript},
        {QStringLiteral("summary"), meeting.summary},
        {QStringLiteral("duration"), meeting.duration},
        {QStringLiteral("notes"), meeting.notes},
        {QStringLiteral("source"), QStringLiteral("granola")},
        {QStringLiteral("created_at"), wholeSeconds(meeting.createdAt)},
        {QStringLiteral("updated_at"), wholeSeconds(meeting.updatedAt)},
    };
    putSegments(body, meeting);
    putList(body, "attendees", meeting.attendees);
    return body;
}

// Carries no id, so the caller has to address the row. Title, transcript, summary and notes are
// sent whatever their value, so the meeting passed in should be current; MeetingEdit::payload
// sends only the fields that were edited.
QJsonObject updatePayload(const Meeting& meeting) {
    QJsonObject body{
        {QStringLiteral("title"), meeting.title},
        {QStringLiteral("transcript"), meeting.transcript},
        {QStringLiteral("summary"), meeting.summary},
        {QStringLiteral("notes"), meeting.notes},
        {QStringLiteral("job_id"),
         meeting.jobId ? QJsonValue(json::uuidString(*meeting.jobId)) : QJsonValue()},
    };
    putSegments(body, meeting);
    putText(body, "audio_file_name", meeting.audioFileName);
    // A recording made after the meeting was saved (its tracks mixed once the disk had room)
    // comes with its microphone-only file, which the row must name like the mix.
    putText(body, "mic_audio_file_name", meeting.micAudioFileName);
    // Without a list the key is left out, unlike job_id above, which is sent as null.
    // MeetingEdit::payload is the body that writes null for this list.
    putList(body, "manual_person_emails", meeting.manualPersonEmails);
    return body;
}

// The type is written in either case, as null when there is none, while the flag has three states:
// true, false, or not mentioned. No type with false gives {"meeting_type": null,
// "meeting_type_set_by_user": false}.
QJsonObject typePayload(const std::optional<QString>& type, std::optional<bool> setByUser) {
    QJsonObject body{{QStringLiteral("meeting_type"), type ? QJsonValue(*type) : QJsonValue()}};
    if (setByUser)
        body.insert(QStringLiteral("meeting_type_set_by_user"), *setByUser);
    return body;
}

// The word comes from toString, so it is one that Meeting::fromJson can read back.
QJsonObject insightsStatusPayload(InsightsStatus status) {
    return {{QStringLiteral("insights_status"), toString(status)}};
}

QJsonObject voiceAnalysisStatusPayload(InsightsStatus status) {
    return {{QStringLiteral("voice_analysis_status"), toString(status)}};
}

}  // namespace MeetingPayloads

DocumentRow DocumentRow::fromJson(const QJsonObject& object) {
    DocumentRow row;
    row.meetingAnalysis =
        MeetingAnalysis::decodeIfPresent(object, "meeting_analysis", std::nullopt);
    row.analysisStatus = lenientText(object, u"analysis_status");
    row.analysisVersion = lenientText(object, u"analysis_version");
    row.analysisSummary = lenientSummary(object);
    row.updatedAt = json::date(object, u"updated_at");
    // Records whether the key was there at all, since meetingType alone cannot tell: a null
    // meeting_type gives true with no type, a row without the column gives false.
    row.hasClassification = object.contains(u"meeting_type");
    row.meetingType = lenientText(object, u"meeting_type");
    row.meetingRole = lenientText(object, u"meeting_role");
    return row;
}

ChapterStatusRow ChapterStatusRow::fromJson(const QJsonObject& object) {
    ChapterStatusRow row;
    row.analysisStatus = lenientText(object, u"analysis_status");
    row.analysisVersion = lenientText(object, u"analysis_version");
    row.analysisSummary = lenientSummary(object);
    const auto updated = json::date(object, u"updated_at");
    // The one field here whose absence fails the row; the others are simply left without a value.
    if (!updated)
        throw DecodingError(QStringLiteral("updated_at: missing or not a date"));
    row.updatedAt = *updated;
    return row;
}

VoiceStatusRow VoiceStatusRow::fromJson(const QJsonObject& object) {
    VoiceStatusRow row;
    // An absent key reads as undefined, and like null it is passed over without a report. Only a
    // value that is present but does not decode is reported.
    if (const QJsonValue voice = object.value(u"voice"); !voice.isUndefined() && !voice.isNull()) {
        try {
            row.voice = MeetingAnalysis::VoiceAnalysis::fromJson(voice);
        } catch (const DecodingError& e) {
            // The failure stops here, so ran_at and updated_at below are still read and the caller
            // gets a row with its voice part not filled in.
            MeetingAnalysis::reportDecodeFailure(e, QStringLiteral("voice_poll"), std::nullopt);
        }
    }
    row.ranAt = json::string(object, u"ran_at");
    row.updatedAt = json::date(object, u"updated_at");
    return row;
}

}  // namespace tessarine
