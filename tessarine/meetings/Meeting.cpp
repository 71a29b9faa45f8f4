/*
 * Turns JSON records into Meeting values and back, and works out speaker names and talk times from
 * the transcript segments. Meeting::fromJson reads the identifying and user-facing fields through
 * Reader, which throws a DecodingError naming the key, so one bad strict field fails the whole
 * record. Most analysis, speaker and source-audio fields are read leniently instead: a bad value
 * there becomes nothing and the rest of the meeting still loads. Meeting::toJson writes the same
 * keys back and leaves out optionals that hold nothing. The MeetingDateStyle given to either
 * direction decides the form of dates, so text written in one style should be read in that same
 * style.
 */
#include "meetings/Meeting.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

#include "foundation/Json.h"
#include "foundation/Log.h"

namespace tessarine {

// These words are what insightsStatusFromString accepts, so a new status needs a line in both. The
// switch has no default, which lets compilers warn about an unhandled enumerator; the last return
// only serves a value outside the enum.
QString toString(InsightsStatus status) {
    switch (status) {
        case InsightsStatus::Pending: return QStringLiteral("pending");
        case InsightsStatus::Analyzing: return QStringLiteral("analyzing");
        case InsightsStatus::Ready: return QStringLiteral("ready");
        case InsightsStatus::Failed: return QStringLiteral("failed");
    }
    return QStringLiteral("pending");
}

// The match is exact and case-sensitive: "Ready" gives nothing. The fallback is left to the
// caller, and both status readers below choose Pending.
std::optional<InsightsStatus> insightsStatusFromString(QStringView raw) {
    if (raw == u"pending") return InsightsStatus::Pending;
    if (raw == u"analyzing") return InsightsStatus::Analyzing;
    if (raw == u"ready") return InsightsStatus::Ready;
    if (raw == u"failed") return InsightsStatus::Failed;
    return std::nullopt;
}

// The exact integer read comes first, so a large count does not pass through a double and lose
// digits. Only a number that is not an exact integer takes the truncating path.
std::optional<qint64> AnalysisSummary::decodeCount(const QJsonObject& object, QStringView key) {
    if (const auto exact = json::integer(object, key)) return exact;
    if (const auto n = json::number(object, key)) return json::truncatedInteger(*n);
    return std::nullopt;
}

// The two counts are positional, could_improve before went_well, so their order must follow the
// member order of the struct. Swapping either side would exchange the counts without a compile
// error.
AnalysisSummary AnalysisSummary::fromJson(const QJsonObject& object) {
    return {decodeCount(object, u"could_improve"), decodeCount(object, u"went_well")};
}

// An unknown count leaves its key out while a count of 0 is written, so the two stay distinct when
// read back.
QJsonObject AnalysisSummary::toJson() const {
    QJsonObject o;
    if (couldImprove) o.insert(QStringLiteral("could_improve"), *couldImprove);
    if (wentWell) o.insert(QStringLiteral("went_well"), *wentWell);
    return o;
}

namespace {

// Reads the keys of one record, naming the key in every failure.
class Reader {
public:
    Reader(const QJsonObject& o, MeetingDateStyle dates) : o_(o), dates_(dates) {}

    // Absent and null count alike here; requirePresent tells them apart for its messages.
    bool isMissing(QStringView key) const { return json::presence(o_, key) != json::Presence::Present; }

    // Being noreturn lets the readers below end in a call to fail without a return value. A
    // missing title, for example, reads: key "title": not found.
    [[noreturn]] void fail(QStringView key, const char* what) const {
        throw DecodingError(QStringLiteral("key \"%1\": %2").arg(key.toString(), QLatin1String(what)));
    }

    // Presence is checked before the type, so an absent key, a null and a wrong type each get
    // their own message.
    QString requiredString(QStringView key) const {
        requirePresent(key);
        if (auto s = json::string(o_, key)) return *s;
        fail(key, "expected a text");
    }
    double requiredNumber(QStringView key) const {
        requirePresent(key);
        if (auto n = json::number(o_, key)) return *n;
        fail(key, "expected a number");
    }
    QUuid requiredUuid(QStringView key) const {
        requirePresent(key);
        return uuid(key);
    }
    QDateTime requiredDate(QStringView key) const {
        requirePresent(key);
        return date(key);
    }

    // Strict optionals: absent or null give nothing, a wrong type fails the record.
    std::optional<QString> optionalString(QStringView key) const {
        if (isMissing(key)) return std::nullopt;
        if (auto s = json::string(o_, key)) return s;
        fail(key, "expected a text");
    }
    std::optional<QStringList> optionalStringList(QStringView key) const {
        if (isMissing(key)) return std::nullopt;
        // One element that is not a text fails the whole record here, since stringList then gives
        // nothing.
        const auto list = stringList(o_.value(key));
        if (!list) fail(key, "expected a list of texts");
        return list;
    }
    std::optional<QUuid> optionalUuid(QStringView key) const {
        if (isMissing(key)) return std::nullopt;
        return uuid(key);
    }
    std::optional<QDateTime> optionalDate(QStringView key) const {
        if (isMissing(key)) return std::nullopt;
        return date(key);
    }
    // Three outcomes: absent or null gives Pending, a value that is not a text throws, and an
    // unknown word gives Pending, so a status word added elsewhere does not make the record
    // unreadable.
    InsightsStatus strictStatus(QStringView key) const {
        if (isMissing(key)) return InsightsStatus::Pending;
        const auto text = json::string(o_, key);
        if (!text) fail(key, "expected a text");
        return insightsStatusFromString(*text).value_or(InsightsStatus::Pending);
    }

    // Lenient: any failure gives the fallback.
    InsightsStatus lenientStatus(QStringView key) const {
        // No presence check and no throw: a value of the wrong type ends as Pending too, where
        // strictStatus would fail the record.
        const auto text = json::string(o_, key);
        return text ? insightsStatusFromString(*text).value_or(InsightsStatus::Pending)
                    : InsightsStatus::Pending;
    }

    // All or nothing: ["a", 1] gives nothing rather than ["a"], while [] gives an empty list. An
    // absent key arrives as an undefined value, which is not an array, and so also gives nothing.
    static std::optional<QStringList> stringList(const QJsonValue& value) {
        if (!value.isArray()) return std::nullopt;
        QStringList out;
        for (const QJsonValue& item : value.toArray()) {
            if (!item.isString()) return std::nullopt;
            out.append(item.toString());
        }
        return out;
    }

private:
    // The cases need no break because fail never returns; Absent cannot run on into Null.
    void requirePresent(QStringView key) const {
        switch (json::presence(o_, key)) {
            case json::Presence::Absent: fail(key, "not found");
            case json::Presence::Null: fail(key, "value is null");
            case json::Presence::Present: return;
        }
    }
    QUuid uuid(QStringView key) const {
        const auto text = json::string(o_, key);
        if (!text) fail(key, "expected a UUID text");
        // Only the 8-4-4-4-12 form, in either letter case (no braces).
        static const QRegularExpression form(QStringLiteral(
            "^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
        // The pattern has to decide, because QUuid::fromString also takes braces and answers
        // malformed text with a null UUID instead of an error.
        if (!form.match(*text).hasMatch()) fail(key, "not a UUID");
        return QUuid::fromString(*text);
    }
    QDateTime date(QStringView key) const {
        const auto text = json::string(o_, key);
        if (!text) fail(key, "expected a date text");
        // Own files must carry whole seconds and a zone: a time of 10:00:05Z or 10:00:05+02:00
        // passes, 10:00:05.250Z and 10:00:05 do not. The other style goes straight to the parser.
        if (dates_ == MeetingDateStyle::OwnFiles) {
            static const QRegularExpression wholeSeconds(QStringLiteral(
                R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"));
            if (!wholeSeconds.match(*text).hasMatch()) fail(key, "not an ISO 8601 date-time with whole seconds");
        }
        // The pattern checks digits, not ranges, so a month of 13 gets this far and the parse
        // result still needs its own check.
        const auto parsed = json::parseIso8601(*text);
        if (!parsed) fail(key, "not an ISO 8601 date-time");
        return *parsed;
    }

    // Held by reference, so the object must outlive the Reader.
    const QJsonObject& o_;
    MeetingDateStyle dates_;
};

// An empty array gives an empty list, which is distinct from the nothing given for a value that is
// not an array.
std::optional<QList<TranscriptSegment>> segmentsOf(const QJsonValue& value) {
    if (!value.isArray()) return std::nullopt;
    QList<TranscriptSegment> out;
    try {
        for (const QJsonValue& item : value.toArray()) out.append(TranscriptSegment::fromJson(item));
    } catch (const DecodingError&) {
        // One bad segment drops the whole list; the plain transcript text is unaffected.
        return std::nullopt;
    }
    return out;
}

// Accepts both written forms: the object with "segments" that the MeetingPayloads bodies use, and
// the bare array from Meeting::toJson. An object whose segments fail to decode falls through to
// the last line, where it is not an array and gives nothing.
std::optional<QList<TranscriptSegment>> readTimestampedTranscript(const QJsonValue& value) {
    if (value.isObject()) {
        if (auto wrapped = segmentsOf(value.toObject().value(u"segments"))) return wrapped;
    }
    return segmentsOf(value);
}

// A single name that is not a text drops the whole map, so a partly read map never appears; {}
// gives an empty map.
std::optional<QMap<QString, QString>> readSpeakerNames(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    QMap<QString, QString> names;
    const QJsonObject o = value.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!it->isString()) return std::nullopt;
        names.insert(it.key(), it->toString());
    }
    return names;
}

// OwnFiles must pass false, the whole-second form, because Reader::date rejects fractions in that
// style.
QString writeDate(const QDateTime& date, MeetingDateStyle dates) {
    return json::formatIso8601(date, dates == MeetingDateStyle::Backend);
}

QJsonArray toArray(const QStringList& list) { return QJsonArray::fromStringList(list); }

}  // namespace

// The required readers fail on absent or null, the optional ones only on a wrong type. The first
// failure leaves by exception, so no half-filled meeting is returned.
Meeting Meeting::fromJson(const QJsonObject& o, MeetingDateStyle dates) {
    const Reader r(o, dates);
    Meeting m;
    m.id = r.requiredUuid(u"id");
    m.userId = r.requiredUuid(u"user_id");
    m.title = r.requiredString(u"title");
    m.transcript = r.requiredString(u"transcript");
    // Absent and null both become an empty text, so toJson later writes "" where the record had
    // null.
    m.summary = r.optionalString(u"summary").value_or(QString());
    m.timestampedTranscript = readTimestampedTranscript(o.value(u"timestamped_transcript"));
    m.duration = r.requiredNumber(u"duration");
    m.audioFileName = r.optionalString(u"audio_file_name");
    m.micAudioFileName = r.optionalString(u"mic_audio_file_name");
    m.insights = json::object(o, u"insights");
    m.insightsStatus = r.strictStatus(u"insights_status");
    m.voiceAnalysis = json::object(o, u"voice_analysis");
    m.voiceAnalysisStatus = r.strictStatus(u"voice_analysis_status");
    m.meetingAnalysis = json::object(o, u"meeting_analysis");
    // Nothing was read although the key holds a value, so the value is not an object. That is
    // logged and the meeting still loads; the id was read first, so the message can name it.
    if (!m.meetingAnalysis && !r.isMissing(u"meeting_analysis")) {
        logLine(u"MeetingAnalysis",
                QStringLiteral("Decode failed (document): meeting %1: the document is not an object")
                    .arg(json::uuidString(m.id)));
    }
    // Unlike the two statuses above, a wrong type here does not fail the record.
    m.analysisStatus = r.lenientStatus(u"analysis_status");
    m.analysisVersion = json::string(o, u"analysis_version");
    if (const auto summary = json::object(o, u"analysis_summary")) {
        m.analysisSummary = AnalysisSummary::fromJson(*summary);
    }
    m.meetingType = r.optionalString(u"meeting_type");
    m.meetingRole = r.optionalString(u"meeting_role");
    m.notes = r.optionalString(u"notes").value_or(QString());
    m.source = r.requiredString(u"source");
    m.attendees = r.optionalStringList(u"attendees");
    m.manualPersonEmails = r.optionalStringList(u"manual_person_emails");
    m.jobId = r.optionalUuid(u"job_id");
    m.scheduledStart = r.optionalDate(u"scheduled_start");
    m.scheduledEnd = r.optionalDate(u"scheduled_end");
    m.calendarEventId = r.optionalString(u"calendar_event_id");
    m.speakerNames = readSpeakerNames(o.value(u"speaker_names"));
    m.processingNote = json::string(o, u"processing_note");
    // Calls the list helper directly, so a bad element costs only this list, whereas in attendees
    // it would fail the record.
    m.sourceAudioFileNames = Reader::stringList(o.value(u"source_audio_file_names"));
    m.sourceAudioSystemOffsetSeconds = json::number(o, u"source_audio_system_offset_seconds");
    m.sourceAudioMicBleedGated = json::boolean(o, u"source_audio_mic_bleed_gated");
    m.createdAt = r.requiredDate(u"created_at");
    m.updatedAt = r.requiredDate(u"updated_at");
    return m;
}

// An optional without a value leaves its key out instead of writing null; fromJson reads the
// absence back as nothing.
QJsonObject Meeting::toJson(MeetingDateStyle dates) const {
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
    // Serves only values QJsonValue can be built from, such as texts, numbers, booleans and
    // objects. Ids, dates and lists need converting first and are therefore inserted separately.
    const auto put = [&o](const char* key, const auto& value) {
        if (value) o.insert(QLatin1String(key), QJsonValue(*value));
    };
    // Written as a bare array. An empty list is written as [], so it stays distinct from no list.
    if (timestampedTranscript) {
        QJsonArray segments;
        for (const TranscriptSegment& s : *timestampedTranscript) segments.append(s.toJson());
        o.insert(QStringLiteral("timestamped_transcript"), segments);
    }
    put("audio_file_name", audioFileName);
    put("mic_audio_file_name", micAudioFileName);
    put("insights", insights);
    put("voice_analysis", voiceAnalysis);
    put("meeting_analysis", meetingAnalysis);
    put("analysis_version", analysisVersion);
    if (analysisSummary) o.insert(QStringLiteral("analysis_summary"), analysisSummary->toJson());
    put("meeting_type", meetingType);
    put("meeting_role", meetingRole);
    if (attendees) o.insert(QStringLiteral("attendees"), toArray(*attendees));
    if (manualPersonEmails) o.insert(QStringLiteral("manual_person_emails"), toArray(*manualPersonEmails));
    if (jobId) o.insert(QStringLiteral("job_id"), json::uuidString(*jobId));
    if (scheduledStart) o.insert(QStringLiteral("scheduled_start"), writeDate(*scheduledStart, dates));
    if (scheduledEnd) o.insert(QStringLiteral("scheduled_end"), writeDate(*scheduledEnd, dates));
    put("calendar_event_id", calendarEventId);
    if (speakerNames) {
        QJsonObject names;
        for (auto it = speakerNames->begin(); it != speakerNames->end(); ++it) names.insert(it.key(), *it);
        o.insert(QStringLiteral("speaker_names"), names);
    }
    put("processing_note", processingNote);
    if (sourceAudioFileNames) o.insert(QStringLiteral("source_audio_file_names"), toArray(*sourceAudioFileNames));
    put("source_audio_system_offset_seconds", sourceAudioSystemOffsetSeconds);
    put("source_audio_mic_bleed_gated", sourceAudioMicBleedGated);
    return o;
}

// Either form is enough; a segment list that exists but is empty does not count.
bool Meeting::hasTranscript() const {
    return !transcript.isEmpty() || (timestampedTranscript && !timestampedTranscript->isEmpty());
}

// The user's own segments are "You" even when they carry a label. For others the label is looked
// up in speakerNames: with "Speaker 1" mapped to "Host" the result is "Host", and without an entry
// it is "Speaker 1" itself.
QString Meeting::speakerDisplayName(const TranscriptSegment& segment) const {
    if (segment.speaker == TranscriptSegment::Speaker::Me) return QStringLiteral("You");
    if (!segment.speakerLabel) return QStringLiteral("Them");
    if (speakerNames) {
        const auto it = speakerNames->constFind(*segment.speakerLabel);
        if (it != speakerNames->constEnd()) return *it;
    }
    return *segment.speakerLabel;
}

// Segments of 0 to 4 and 10 to 12 seconds give 6. One that ends before it starts adds 0 instead of
// lowering the total, and overlapping segments are each counted in full.
double Meeting::myTalkSeconds() const {
    double total = 0;
    if (!timestampedTranscript) return total;
    for (const TranscriptSegment& s : *timestampedTranscript) {
        if (s.speaker == TranscriptSegment::Speaker::Me) total += std::max(0.0, s.endTime - s.startTime);
    }
    return total;
}

// Speakers come in order of first appearance: A 0 to 5, B 5 to 8, A 8 to 10 gives A 7 and B 3. The
// keys are raw labels, not display names, so two labels renamed alike stay separate entries.
QList<QPair<QString, double>> Meeting::otherSpeakerTalkTimes() const {
    QList<QPair<QString, double>> totals;
    if (!timestampedTranscript) return totals;
    for (const TranscriptSegment& s : *timestampedTranscript) {
        if (s.speaker != TranscriptSegment::Speaker::Them) continue;
        // Segments without a label share one "Them" entry.
        const QString key = s.speakerLabel.value_or(QStringLiteral("Them"));
        const double seconds = std::max(0.0, s.endTime - s.startTime);
        auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& e) { return e.first == key; });
        if (it == totals.end()) {
            totals.append({key, seconds});
        } else {
            it->second += seconds;
        }
    }
    return totals;
}

}  // namespace tessarine
