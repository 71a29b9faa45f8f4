/*
 * Builds the JSON bodies that are written for sessions and scenarios. The two toJson methods make
 * whole records: they start with the columns that are always present, then add each optional one
 * that holds a value. The free functions make partial updates that carry the changed columns and
 * an updated_at taken from the time the caller passes in.
 */
#include "practice/RoleplayPayloads.h"

#include <QJsonArray>

#include "foundation/Json.h"

namespace tessarine::RoleplayPayloads {

namespace {

QString stamp(const QDateTime& now) {
    return json::formatIso8601(now);
}

}  // namespace

QJsonObject SessionInsert::toJson() const {
    QJsonObject o{{"user_id", json::uuidString(userId)},
                  {"prompt", prompt},
                  {"title", title},
                  {"transcript", transcript},
                  {"duration", duration}};
    // A list that is present but empty still writes {"segments": []}; only an unset optional
    // leaves the column out.
    if (timestampedTranscript) {
        QJsonArray segments;
        for (const TranscriptSegment& s : *timestampedTranscript)
            segments.append(s.toJson());
        o.insert(QStringLiteral("timestamped_transcript"), QJsonObject{{"segments", segments}});
    }
    if (templateId)
        o.insert(QStringLiteral("template_id"), *templateId);
    if (scenarioId)
        o.insert(QStringLiteral("scenario_id"), json::uuidString(*scenarioId));
    if (sessionNumber)
        o.insert(QStringLiteral("session_number"), *sessionNumber);
    if (audioFileName)
        o.insert(QStringLiteral("audio_file_name"), *audioFileName);
    return o;
}

QJsonObject ScenarioInsert::toJson() const {
    // evaluation_criteria is not optional, so a scenario without criteria sends [] for it rather
    // than dropping the key.
    QJsonObject o{{"user_id", json::uuidString(userId)},
                  {"title", title},
                  {"description", description},
                  {"category", category},
                  {"character_role", characterRole},
                  {"prompt_template", promptTemplate},
                  {"evaluation_criteria", QJsonArray::fromStringList(evaluationCriteria)},
                  {"status", toString(status)},
                  {"priority", priority}};
    if (sourceContext)
        o.insert(QStringLiteral("source_context"), sourceContext->toJson());
    if (templateId)
        o.insert(QStringLiteral("template_id"), *templateId);
    return o;
}

QJsonObject sessionStatus(InsightsStatus status, const QDateTime& now) {
    return {{"analysis_status", toString(status)}, {"updated_at", stamp(now)}};
}

QJsonObject scenarioStatus(ScenarioStatus status, const QDateTime& now) {
    return {{"status", toString(status)}, {"updated_at", stamp(now)}};
}

// The result and its "ready" status travel in one body, so a caller cannot write the one and
// forget the other.
QJsonObject analysis(const RoleplayAnalysis& a, const QDateTime& now) {
    return {{"analysis", a.toJson()},
            {"analysis_status", QStringLiteral("ready")},
            {"updated_at", stamp(now)}};
}

}  // namespace tessarine::RoleplayPayloads
