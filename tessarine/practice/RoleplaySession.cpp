/*
 * Converts a practice call between its JSON row and the RoleplaySession struct, and answers small
 * questions about it for the screens. Reading is strict about identity, prompt and dates but
 * lenient about the timed transcript and the analysis, so a damaged one of these does not cost the
 * user the whole call. Writing produces a form that the reader accepts again.
 */
#include "practice/RoleplaySession.h"

#include <QDir>
#include <QJsonArray>

#include "backend/RowDecoding.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/Text.h"
#include "shared/MeetingValues.h"

namespace tessarine {

namespace {

using namespace rowdecoding;

// All or nothing: one unreadable segment makes the whole list absent. An empty array is still a
// present, empty list.
std::optional<QList<TranscriptSegment>> segmentsOf(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    QList<TranscriptSegment> out;
    try {
        for (const QJsonValue& item : value.toArray())
            out.append(TranscriptSegment::fromJson(item));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
    return out;
}

// The object form first, then a bare array; neither failure fails the row.
std::optional<QList<TranscriptSegment>> timedTranscript(const QJsonValue& value) {
    // Both {"segments": [...]} and a plain [...] are read. An object whose segments cannot be read
    // also fails the array test below, so it ends up absent.
    if (value.isObject()) {
        if (auto wrapped = segmentsOf(value.toObject().value(QStringLiteral("segments"))))
            return wrapped;
    }
    return segmentsOf(value);
}

}  // namespace

RoleplaySession RoleplaySession::fromJson(const QJsonValue& value) {
    const QtJsonView row(value);
    decoding::requireObject(row, "roleplay session");
    RoleplaySession s;
    s.id = requiredUuid(row, "id");
    s.userId = requiredUuid(row, "user_id");
    s.prompt = decoding::requiredText(row, "prompt");
    // A missing title or transcript becomes empty text, so later code tests for emptiness and not
    // for absence.
    s.title = strictText(row, "title").value_or(QString());
    s.transcript = strictText(row, "transcript").value_or(QString());
    s.timestampedTranscript = timedTranscript(row.member("timestamped_transcript").toJsonValue());
    s.duration = strictNumber(row, "duration").value_or(0);
    s.templateId = strictText(row, "template_id");
    s.scenarioId = strictUuid(row, "scenario_id");
    s.sessionNumber = strictInteger(row, "session_number");
    s.audioFileName = strictText(row, "audio_file_name");
    s.sessionKind = strictText(row, "session_kind").value_or(QStringLiteral("live"));
    // Only the analysis is guarded here. A row may therefore keep the status "ready" with no
    // analysis, which SessionAnalysisView::stateView shows as "none".
    try {
        const QtJsonView analysis = row.member("analysis");
        if (!decoding::isMissing(analysis))
            s.analysis = RoleplayAnalysis::fromJson(analysis.toJsonValue());
    } catch (const DecodingError&) {
        s.analysis.reset();
    }
    // The status is read outside the guard above: an unknown word becomes Pending, but a value
    // that is not text still fails the row.
    const auto status = strictText(row, "analysis_status");
    s.analysisStatus = status ? insightsStatusFromString(*status).value_or(InsightsStatus::Pending)
                              : InsightsStatus::Pending;
    s.createdAt = requiredDate(row, "created_at");
    s.updatedAt = requiredDate(row, "updated_at");
    return s;
}

QJsonObject RoleplaySession::toJson() const {
    QJsonObject o{{"id", json::uuidString(id)},
                  {"prompt", prompt},
                  {"title", title},
                  {"transcript", transcript},
                  {"duration", duration},
                  {"user_id", json::uuidString(userId)},
                  {"session_kind", sessionKind},
                  {"analysis_status", toString(analysisStatus)},
                  {"created_at", json::formatIso8601(createdAt)},
                  {"updated_at", json::formatIso8601(updatedAt)}};
    if (analysis)
        o.insert(QStringLiteral("analysis"), analysis->toJson());
    if (templateId)
        o.insert(QStringLiteral("template_id"), *templateId);
    if (scenarioId)
        o.insert(QStringLiteral("scenario_id"), json::uuidString(*scenarioId));
    if (sessionNumber)
        o.insert(QStringLiteral("session_number"), *sessionNumber);
    // A present but empty list is written as [], so it reads back as present and not as absent.
    if (timestampedTranscript) {
        QJsonArray segments;
        for (const TranscriptSegment& segment : *timestampedTranscript)
            segments.append(segment.toJson());
        o.insert(QStringLiteral("timestamped_transcript"), segments);
    }
    if (audioFileName)
        o.insert(QStringLiteral("audio_file_name"), *audioFileName);
    return o;
}

QString RoleplaySession::displayTitle() const {
    return title.isEmpty() ? QStringLiteral("Untitled Practice") : title;
}

QString RoleplaySession::formattedDuration() const {
    return minutesSeconds(duration);
}

// Agrees with RoleplayService::transcriptText: when this is false that text is empty, and
// analyzeSession would throw missingTranscript.
bool RoleplaySession::hasTranscript() const {
    return !transcript.isEmpty() || (timestampedTranscript && !timestampedTranscript->isEmpty());
}

// Gives a plain local path, not a file URL, and does not check that the file exists;
// RoleplaySessionModel::recordingUrl does both.
std::optional<QString> RoleplaySession::audioFileURL() const {
    if (!audioFileName || !isBareFileName(*audioFileName))
        return std::nullopt;
    return QDir(Paths::recordings()).filePath(*audioFileName);
}

}  // namespace tessarine
