/*
 * Converts meetings to and from JSON and answers questions about their transcript. Reading is
 * handed to the shared decoder through a view of the JSON object, with options that can leave out
 * the bulky parts; writing is done here, key by key. The talk-time methods work from the
 * timestamped segments alone and give zero or an empty list without them, while hasTranscript()
 * also accepts the plain text.
 */
#include "shared/Meeting.h"

#include <QJsonArray>

#include <algorithm>

#include "foundation/Json.h"
#include "shared/MeetingDecoder.h"

namespace tessarine {

QString toString(InsightsStatus status) {
    switch (status) {
        case InsightsStatus::Pending:
            return QStringLiteral("pending");
        case InsightsStatus::Analyzing:
            return QStringLiteral("analyzing");
        case InsightsStatus::Ready:
            return QStringLiteral("ready");
        case InsightsStatus::Failed:
            return QStringLiteral("failed");
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
    // when a new status lacks a case.
    return QStringLiteral("pending");
}

// The match is exact and case-sensitive, so "Ready" gives nullopt. These words must stay the same
// as those in toString for a status to survive a round trip.
std::optional<InsightsStatus> insightsStatusFromString(QStringView raw) {
    if (raw == u"pending")
        return InsightsStatus::Pending;
    if (raw == u"analyzing")
        return InsightsStatus::Analyzing;
    if (raw == u"ready")
        return InsightsStatus::Ready;
    if (raw == u"failed")
        return InsightsStatus::Failed;
    return std::nullopt;
}

std::optional<qint64> AnalysisSummary::decodeCount(const QJsonObject& object, QStringView key) {
    return decoding::count(decoding::QtJsonView(object.value(key)));
}

AnalysisSummary AnalysisSummary::fromJson(const QJsonObject& object) {
    // The counts fill the summary by position, so could_improve has to stay first.
    return {decodeCount(object, u"could_improve"), decodeCount(object, u"went_well")};
}

QJsonObject AnalysisSummary::toJson() const {
    QJsonObject o;
    // Tests presence, not value: a count of 0 is written, and only an absent one loses its key.
    if (couldImprove)
        o.insert(QStringLiteral("could_improve"), *couldImprove);
    if (wentWell)
        o.insert(QStringLiteral("went_well"), *wentWell);
    return o;
}

namespace {

QString writeDate(const QDateTime& date, MeetingDateStyle dates) {
    return json::formatIso8601(date, dates == MeetingDateStyle::Backend);
}

QJsonArray toArray(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

}  // namespace

MeetingDecodeOptions MeetingDecodeOptions::withoutBulk() {
    MeetingDecodeOptions options;
    options.plainTranscript = false;
    options.segmentIds = false;
    options.segmentWords = false;
    // Answers false whatever string it is given, so no segment's text is asked for.
    options.segmentText = [](std::string_view) { return false; };
    options.documentMembers = QStringList();
    return options;
}

Meeting Meeting::fromJson(const QJsonObject& object, MeetingDateStyle dates,
                          const MeetingDecodeOptions& options) {
    return decoding::decodeMeeting(decoding::QtJsonView(object), dates, options);
}

QJsonObject Meeting::toJson(MeetingDateStyle dates) const {
    // These keys are written for every meeting, even when the text is empty. The optional ones
    // below are left out when absent, never written as null.
    QJsonObject o{
        {QStringLiteral("id"), json::uuidString(id)},
        {QStringLiteral("user_id"), json::uuidString(userId)},
        {QStringLiteral("title"), title},
        {QStringLiteral("transcript"), transcript},
        {QStringLiteral("summary"), summary},
        {QStringLiteral("duration"), duration},
        {QStringLiteral("insights_status"), toString(insightsStatus)},
        {QStringLiteral("voice_analysis_status"), toString(voiceAnalysisStatus)},
        {QStringLiteral("analysis_status"), toString(analysisStatus)},
        {QStringLiteral("notes"), notes},
        {QStringLiteral("source"), source},
        {QStringLiteral("created_at"), writeDate(createdAt, dates)},
        {QStringLiteral("updated_at"), writeDate(updatedAt, dates)},
    };
    // Serves the optionals whose value QJsonValue can be built from directly. Ids, dates, lists
    // and nested objects need converting first and so have their own branches.
    const auto put = [&o](const char* key, const auto& value) {
        if (value)
            o.insert(QLatin1String(key), QJsonValue(*value));
    };
    // A list that is present but empty is still written, as [], which keeps it distinct from an
    // absent one.
    if (timestampedTranscript) {
        QJsonArray segments;
        for (const TranscriptSegment& s : *timestampedTranscript)
            segments.append(s.toJson());
        o.insert(QStringLiteral("timestamped_transcript"), segments);
    }
    put("audio_file_name", audioFileName);
    put("mic_audio_file_name", micAudioFileName);
    put("insights", insights);
    put("voice_analysis", voiceAnalysis);
    if (meetingAnalysis)
        o.insert(QStringLiteral("meeting_analysis"), meetingAnalysis->toJson());
    put("analysis_version", analysisVersion);
    if (analysisSummary)
        o.insert(QStringLiteral("analysis_summary"), analysisSummary->toJson());
    put("meeting_type", meetingType);
    put("meeting_role", meetingRole);
    if (attendees)
        o.insert(QStringLiteral("attendees"), toArray(*attendees));
    if (manualPersonEmails)
        o.insert(QStringLiteral("manual_person_emails"), toArray(*manualPersonEmails));
    if (jobId)
        o.insert(QStringLiteral("job_id"), json::uuidString(*jobId));
    if (scheduledStart)
        o.insert(QStringLiteral("scheduled_start"), writeDate(*scheduledStart, dates));
    if (scheduledEnd)
        o.insert(QStringLiteral("scheduled_end"), writeDate(*scheduledEnd, dates));
    put("calendar_event_id", calendarEventId);
    if (speakerNames) {
        QJsonObject names;
        for (auto it = speakerNames->begin(); it != speakerNames->end(); ++it)
            names.insert(it.key(), *it);
        o.insert(QStringLiteral("speaker_names"), names);
    }
    put("processing_note", processingNote);
    if (sourceAudioFileNames)
        o.insert(QStringLiteral("source_audio_file_names"), toArray(*sourceAudioFileNames));
    put("source_audio_system_offset_seconds", sourceAudioSystemOffsetSeconds);
    put("source_audio_mic_bleed_gated", sourceAudioMicBleedGated);
    return o;
}

bool Meeting::hasTranscript() const {
    // Only the length counts: a plain transcript of a single space passes, while a timestamped one
    // without segments does not.
    return !transcript.isEmpty() || (timestampedTranscript && !timestampedTranscript->isEmpty());
}

QString Meeting::speakerDisplayName(const TranscriptSegment& segment) const {
    // The segment works out the name itself; the meeting supplies the word "You" and its own
    // speaker names.
    return segment.displayName(QStringLiteral("You"), speakerNames);
}

double Meeting::myTalkSeconds() const {
    double total = 0;
    if (!timestampedTranscript)
        return total;
    for (const TranscriptSegment& s : *timestampedTranscript) {
        // A segment that ends before it starts adds 0 instead of reducing the total: 0 to 4, 10 to
        // 9 and 12 to 15 give 4 + 0 + 3 = 7. Overlapping segments each count in full.
        if (s.speaker == TranscriptSegment::Speaker::Me)
            total += std::max(0.0, s.endTime - s.startTime);
    }
    return total;
}

// Totals come in the order in which the speakers first appear, not by length. Segments A from 0 to
// 5, unlabelled from 5 to 7 and A from 7 to 10 give A 8 and "Them" 2.
QList<QPair<QString, double>> Meeting::otherSpeakerTalkTimes() const {
    QList<QPair<QString, double>> totals;
    if (!timestampedTranscript)
        return totals;
    for (const TranscriptSegment& s : *timestampedTranscript) {
        if (s.speaker != TranscriptSegment::Speaker::Them)
            continue;
        // Only an absent label falls back to "Them"; an empty label forms a group of its own.
        const QString key = s.speakerLabel.value_or(QStringLiteral("Them"));
        const double seconds = std::max(0.0, s.endTime - s.startTime);
        auto it = std::find_if(totals.begin(), totals.end(),
                               [&](const auto& e) { return e.first == key; });
        if (it == totals.end()) {
            // A speaker is listed from the first segment on, even if that segment lasts 0 seconds.
            totals.append({key, seconds});
        } else {
            it->second += seconds;
        }
    }
    return totals;
}

}  // namespace tessarine
