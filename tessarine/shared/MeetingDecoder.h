#pragma once

// The reading rules of the meeting and segment records, written once over the JSON view of
// foundation/JsonView.h so that both parsers use them: Qt's (backend rows and other in-memory
// objects) and simdjson's, which reads the local archive's files, where whole archives are decoded
// on every request.

#include <QDateTime>
#include <QJsonArray>

#include <string>
#include <vector>

#include "foundation/JsonView.h"
#include "foundation/Log.h"
#include "shared/Meeting.h"

namespace tessarine::decoding {

// The few speaker labels of one transcript, built once each and shared by its segments.
class LabelCache {
public:
    template <typename V>
    QString text(const V& v) {
        for (const auto& [utf8, label] : labels_) {
            if (v.equals(utf8))
                return label;
        }
        QString label = v.string();
        if (labels_.size() < 16)
            labels_.emplace_back(label.toStdString(), label);
        return label;
    }

private:
    std::vector<std::pair<std::string, QString>> labels_;
};

// A segment's word times, leniently: they only refine where a tap plays from, so a list that is
// not one, or holds an entry that is not a word with its two times, gives none rather than
// costing the segment.
template <typename V>
std::optional<QList<TranscriptSegment::Word>> decodeWords(const V& v) {
    if (!v.isArray())
        return std::nullopt;
    QList<TranscriptSegment::Word> words;
    bool whole = true;
    v.forEachElement([&](const V& item) {
        if (!whole)
            return;
        const V text = item.member("word");  // absent when the item is no object
        const auto start = optionalNumber(item.member("startTime"));
        const auto end = optionalNumber(item.member("endTime"));
        if (!text.isString() || !start || !end) {
            whole = false;
            return;
        }
        words.append({text.string(), *start, *end});
    });
    if (!whole)
        return std::nullopt;
    return words;
}

template <typename V>
TranscriptSegment decodeSegment(const V& o, const MeetingDecodeOptions& options = {},
                                LabelCache* labels = nullptr) {
    if (!o.isObject())
        throw DecodingError(QStringLiteral("a transcript segment is not an object"));
    // One key set for the whole object: the presence of "startTime" decides, whatever its value.
    const bool camel = o.contains("startTime");
    const char* startKey = camel ? "startTime" : "start_time";
    const char* endKey = camel ? "endTime" : "end_time";

    TranscriptSegment s;
    if (options.segmentIds) {
        const V id = o.member("id");
        const auto uuid = id.isString() ? id.uuid() : std::nullopt;
        s.id = uuid ? *uuid : QUuid::createUuid();
    }

    const V speaker = o.member("speaker");
    if (!speaker.isString())
        fail("speaker", "missing or not a text");
    if (speaker.equals("Me")) {
        s.speaker = TranscriptSegment::Speaker::Me;
    } else if (speaker.equals("Them")) {
        s.speaker = TranscriptSegment::Speaker::Them;
    } else {
        fail("speaker", "neither Me nor Them");
    }

    const V text = o.member("text");
    if (!text.isString())
        fail("text", "missing or not a text");
    if (!options.segmentText || text.accepts(options.segmentText))
        s.text = text.string();

    const auto start = optionalNumber(o.member(startKey));
    if (!start)
        fail(startKey, "missing or not a number");
    s.startTime = *start;
    s.endTime = optionalNumber(o.member(endKey)).value_or(0.0);
    s.confidence = optionalNumber(o.member("confidence"));
    if (camel) {
        const V label = o.member("speakerLabel");
        if (label.isString())
            s.speakerLabel = labels ? labels->text(label) : label.string();
        if (options.segmentWords)
            s.words = decodeWords(o.member("words"));
    }
    return s;
}

template <typename V>
std::optional<QList<TranscriptSegment>> segmentList(const V& v,
                                                    const MeetingDecodeOptions& options) {
    if (!v.isArray())
        return std::nullopt;
    QList<TranscriptSegment> out;
    out.reserve(v.elementCount());
    try {
        LabelCache labels;
        v.forEachElement([&](const V& item) { out.append(decodeSegment(item, options, &labels)); });
    } catch (const DecodingError&) {
        // One bad segment drops the whole list; the plain transcript text is unaffected.
        return std::nullopt;
    }
    return out;
}

// The members of object `v` that `paths` name: "a" keeps member a whole, "a.b" keeps only the
// member b of a (when a is an object). Member by member, in order, each occurrence of a repeated
// key replacing the one before: the last occurrence decides, as it does in the whole object
// (toJsonObject) of either parser. (The fast view's member() lookup finds the first instead.)
template <typename V>
QJsonObject pickMembers(const V& v, const QStringList& paths) {
    QJsonObject kept;
    v.forEachMember([&](const QString& name, const V& value) {
        QStringList inner;
        for (const QString& path : paths) {
            if (path == name) {
                kept.insert(name, value.toJsonValue());
                return;
            }
            if (path.size() > name.size() + 1 && path.startsWith(name) &&
                path.at(name.size()) == u'.') {
                inner.append(path.mid(name.size() + 1));
            }
        }
        if (inner.isEmpty())
            return;
        if (value.isObject()) {
            kept.insert(name, pickMembers(value, inner));
        } else if (value.isArray()) {
            // A list of objects: each keeps the members named for it; anything else in it goes.
            QJsonArray picked;
            value.forEachElement([&](const V& element) {
                if (element.isObject())
                    picked.append(pickMembers(element, inner));
            });
            kept.insert(name, picked);
        } else {
            kept.remove(
                name);  // nothing to pick from this occurrence, which is the one that counts
        }
    });
    return kept;
}

// The record's keys, naming the key in every failure.
template <typename V>
class MeetingReader {
public:
    MeetingReader(const V& o, MeetingDateStyle dates) : o_(o), dates_(dates) {}

    V at(const char* key) const { return o_.member(key); }

    QString requiredText(const char* key) const { return requiredString(key).string(); }
    V requiredString(const char* key) const {
        const V v = present(key);
        if (!v.isString())
            fail(key, "expected a text");
        return v;
    }
    double requiredNumber(const char* key) const {
        const V v = present(key);
        if (!v.isNumber())
            fail(key, "expected a number");
        return v.number();
    }
    QUuid requiredUuid(const char* key) const { return uuid(key, present(key)); }
    QDateTime requiredDate(const char* key) const { return date(key, present(key)); }

    // Strict optionals: absent or null give nothing, a wrong type fails the record.
    std::optional<QString> strictText(const char* key) const {
        const V v = at(key);
        if (isMissing(v))
            return std::nullopt;
        if (!v.isString())
            fail(key, "expected a text");
        return v.string();
    }
    std::optional<QStringList> strictTextList(const char* key) const {
        const V v = at(key);
        if (isMissing(v))
            return std::nullopt;
        auto list = textList(v);
        if (!list)
            fail(key, "expected a list of texts");
        return list;
    }
    std::optional<QUuid> strictUuid(const char* key) const {
        const V v = at(key);
        if (isMissing(v))
            return std::nullopt;
        return uuid(key, v);
    }
    std::optional<QDateTime> strictDate(const char* key) const {
        const V v = at(key);
        if (isMissing(v))
            return std::nullopt;
        return date(key, v);
    }
    InsightsStatus strictStatus(const char* key) const {
        const V v = at(key);
        if (isMissing(v))
            return InsightsStatus::Pending;
        if (!v.isString())
            fail(key, "expected a text");
        return insightsStatusFromString(v.string()).value_or(InsightsStatus::Pending);
    }

    // Lenient: any failure gives the fallback.
    InsightsStatus lenientStatus(const char* key) const {
        const auto text = optionalText(at(key));
        return text ? insightsStatusFromString(*text).value_or(InsightsStatus::Pending)
                    : InsightsStatus::Pending;
    }
    std::optional<QJsonObject> document(const char* key,
                                        const MeetingDecodeOptions& options) const {
        const V v = at(key);
        if (!v.isObject())
            return std::nullopt;
        if (!options.documentMembers)
            return v.toJsonObject();
        return pickMembers(v, *options.documentMembers);
    }

private:
    V present(const char* key) const {
        const V v = at(key);
        if (v.isAbsent())
            fail(key, "not found");
        if (v.isNull())
            fail(key, "value is null");
        return v;
    }
    static QUuid uuid(const char* key, const V& v) {
        if (!v.isString())
            fail(key, "expected a UUID text");
        const auto parsed = v.uuid();
        if (!parsed)
            fail(key, "not a UUID");
        return *parsed;
    }
    QDateTime date(const char* key, const V& v) const {
        if (!v.isString())
            fail(key, "expected a date text");
        const QString text = v.string();
        std::optional<QDateTime> parsed;
        if (dates_ == MeetingDateStyle::OwnFiles) {
            bool wellFormed = false;
            parsed = json::parseInternetDateTime(text, &wellFormed);
            if (!wellFormed)
                fail(key, "not an ISO 8601 date-time with whole seconds");
        } else {
            parsed = json::parseIso8601(text);
        }
        if (!parsed)
            fail(key, "not an ISO 8601 date-time");
        return *parsed;
    }

    const V& o_;
    MeetingDateStyle dates_;
};

template <typename V>
Meeting decodeMeeting(const V& o, MeetingDateStyle dates,
                      const MeetingDecodeOptions& options = {}) {
    if (!o.isObject())
        throw DecodingError(QStringLiteral("the data is not a JSON object"));
    const MeetingReader<V> r(o, dates);
    Meeting m;
    m.id = r.requiredUuid("id");
    m.userId = r.requiredUuid("user_id");
    m.title = r.requiredText("title");
    {
        const V transcript = r.requiredString("transcript");
        m.transcript = options.plainTranscript ? transcript.string() : transcript.firstCharacter();
    }
    m.summary = r.strictText("summary").value_or(QString());
    {
        // The wrapped form {"segments": [...]} first, then a plain array.
        const V value = r.at("timestamped_transcript");
        if (value.isObject())
            m.timestampedTranscript = segmentList(value.member("segments"), options);
        if (!m.timestampedTranscript)
            m.timestampedTranscript = segmentList(value, options);
    }
    m.duration = r.requiredNumber("duration");
    m.audioFileName = r.strictText("audio_file_name");
    m.micAudioFileName = r.strictText("mic_audio_file_name");
    m.insights = r.document("insights", options);
    m.insightsStatus = r.strictStatus("insights_status");
    m.voiceAnalysis = r.document("voice_analysis", options);
    m.voiceAnalysisStatus = r.strictStatus("voice_analysis_status");
    if (options.documentMembers && !options.wholeChapterAnalysis &&
        r.at("meeting_analysis").isObject()) {
        m.meetingAnalysis = MeetingAnalysis::empty();
    } else {
        m.meetingAnalysis =
            MeetingAnalysis::decodeIfPresent(o, "meeting_analysis", json::uuidString(m.id));
    }
    m.analysisStatus = r.lenientStatus("analysis_status");
    m.analysisVersion = optionalText(r.at("analysis_version"));
    {
        const V summary = r.at("analysis_summary");
        if (summary.isObject()) {
            m.analysisSummary = AnalysisSummary{count(summary.member("could_improve")),
                                                count(summary.member("went_well"))};
        }
    }
    m.meetingType = r.strictText("meeting_type");
    m.meetingRole = r.strictText("meeting_role");
    m.notes = r.strictText("notes").value_or(QString());
    m.source = r.requiredText("source");
    m.attendees = r.strictTextList("attendees");
    m.manualPersonEmails = r.strictTextList("manual_person_emails");
    m.jobId = r.strictUuid("job_id");
    m.scheduledStart = r.strictDate("scheduled_start");
    m.scheduledEnd = r.strictDate("scheduled_end");
    m.calendarEventId = r.strictText("calendar_event_id");
    {
        const V names = r.at("speaker_names");
        if (names.isObject()) {
            QMap<QString, QString> map;
            bool ok = true;
            names.forEachMember([&](const QString& key, const V& value) {
                if (!value.isString()) {
                    ok = false;
                    return;
                }
                map.insert(key, value.string());
            });
            if (ok)
                m.speakerNames = std::move(map);
        }
    }
    m.processingNote = optionalText(r.at("processing_note"));
    m.sourceAudioFileNames = textList(r.at("source_audio_file_names"));
    m.sourceAudioSystemOffsetSeconds = optionalNumber(r.at("source_audio_system_offset_seconds"));
    {
        const V gated = r.at("source_audio_mic_bleed_gated");
        if (gated.isBool())
            m.sourceAudioMicBleedGated = gated.boolean();
    }
    m.createdAt = r.requiredDate("created_at");
    m.updatedAt = r.requiredDate("updated_at");
    return m;
}

}  // namespace tessarine::decoding
