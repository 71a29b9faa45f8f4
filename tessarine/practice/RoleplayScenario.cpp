/*
 * Converts scenarios and their source contexts between JSON rows and C++ values, and works out
 * scores and an icon from them. Reading is graded: ids and dates are required, most other columns
 * fall back to a default, and a source context that fails to decode is dropped. The score methods
 * look at the sessions list, which fromJson leaves empty, so they find nothing until sessions are
 * attached. Sessions without an analysis are skipped by all of them.
 */
#include "practice/RoleplayScenario.h"

#include <QJsonArray>

#include <algorithm>

#include "backend/RowDecoding.h"
#include "foundation/Json.h"
#include "practice/RoleplayTemplate.h"

namespace tessarine {

namespace {

using namespace rowdecoding;

// The list is taken by value, so sorting leaves the scenario's own order alone. The sort is
// stable: of two sessions with the same createdAt, the one later in the list counts as the newer.
QList<RoleplaySession> oldestFirst(QList<RoleplaySession> sessions) {
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const RoleplaySession& a, const RoleplaySession& b) {
                         return a.createdAt < b.createdAt;
                     });
    return sessions;
}

}  // namespace

QString toString(ScenarioStatus status) {
    switch (status) {
        case ScenarioStatus::Suggested:
            return QStringLiteral("suggested");
        case ScenarioStatus::Active:
            return QStringLiteral("active");
        case ScenarioStatus::Completed:
            return QStringLiteral("completed");
        case ScenarioStatus::Dismissed:
            return QStringLiteral("dismissed");
    }
    // Reached only by a value outside the four enumerators, such as a cast integer. The switch has
    // no default, which lets a compiler warn when a new enumerator is not handled.
    return QStringLiteral("suggested");
}

// Comparing against toString keeps both directions on one spelling. The match is exact, so
// "Active" gives no value, and a new enumerator must be added to this list or its text will not be
// read back.
std::optional<ScenarioStatus> scenarioStatusFromString(QStringView raw) {
    for (ScenarioStatus s : {ScenarioStatus::Suggested, ScenarioStatus::Active,
                             ScenarioStatus::Completed, ScenarioStatus::Dismissed})
        if (raw == toString(s))
            return s;
    return std::nullopt;
}

ScenarioSourceContext ScenarioSourceContext::fromJson(const QJsonValue& value) {
    const QtJsonView o(value);
    decoding::requireObject(o, "source_context");
    ScenarioSourceContext c;
    c.meetingId = strictUuid(o, "meeting_id");
    c.meetingTitle = strictText(o, "meeting_title");
    c.jobId = strictUuid(o, "job_id");
    c.jobTitle = strictText(o, "job_title");
    c.company = strictText(o, "company");
    c.questionId = strictText(o, "question_id");
    c.triggerExcerpts = strictTextList(o, "trigger_excerpts");
    c.attendees = strictTextList(o, "attendees");
    c.situationSummary = strictText(o, "situation_summary");
    return c;
}

QJsonObject ScenarioSourceContext::toJson() const {
    QJsonObject o;
    if (meetingId)
        o.insert(QStringLiteral("meeting_id"), json::uuidString(*meetingId));
    if (meetingTitle)
        o.insert(QStringLiteral("meeting_title"), *meetingTitle);
    if (jobId)
        o.insert(QStringLiteral("job_id"), json::uuidString(*jobId));
    if (jobTitle)
        o.insert(QStringLiteral("job_title"), *jobTitle);
    if (company)
        o.insert(QStringLiteral("company"), *company);
    if (questionId)
        o.insert(QStringLiteral("question_id"), *questionId);
    if (triggerExcerpts)
        o.insert(QStringLiteral("trigger_excerpts"), QJsonArray::fromStringList(*triggerExcerpts));
    if (attendees)
        o.insert(QStringLiteral("attendees"), QJsonArray::fromStringList(*attendees));
    if (situationSummary)
        o.insert(QStringLiteral("situation_summary"), *situationSummary);
    return o;
}

RoleplayScenario RoleplayScenario::fromJson(const QJsonValue& value) {
    const QtJsonView row(value);
    decoding::requireObject(row, "roleplay scenario");
    RoleplayScenario s;
    s.id = requiredUuid(row, "id");
    s.userId = requiredUuid(row, "user_id");
    s.createdAt = requiredDate(row, "created_at");
    s.updatedAt = requiredDate(row, "updated_at");
    s.title = strictText(row, "title").value_or(QString());
    s.description = strictText(row, "description").value_or(QString());
    // The fallback is the struct's own default, "Custom" here and "A coach" for the role below, so
    // those texts are kept in one place.
    s.category = strictText(row, "category").value_or(s.category);
    s.characterRole = strictText(row, "character_role").value_or(s.characterRole);
    s.promptTemplate = strictText(row, "prompt_template").value_or(QString());
    s.evaluationCriteria =
        decoding::textList(row.member("evaluation_criteria")).value_or(QStringList());
    const QtJsonView context = row.member("source_context");
    if (!decoding::isMissing(context)) {
        // Decoding the context can throw over a single field, for example a meeting_id that is no
        // UUID. Catching it here costs the scenario its whole context, including fields that were
        // readable, but keeps the rest of the row.
        try {
            s.sourceContext = ScenarioSourceContext::fromJson(context.toJsonValue());
        } catch (const DecodingError&) {
            s.sourceContext.reset();
        }
    }
    const auto status = strictText(row, "status");
    // A missing status and an unknown text such as "archived" both read as Suggested, which isOpen
    // counts as open.
    s.status = status ? scenarioStatusFromString(*status).value_or(ScenarioStatus::Suggested)
                      : ScenarioStatus::Suggested;
    s.priority = strictInteger(row, "priority").value_or(5);
    s.templateId = strictText(row, "template_id");
    return s;
}

QJsonObject RoleplayScenario::toJson() const {
    QJsonObject o{{"id", json::uuidString(id)},
                  {"title", title},
                  {"description", description},
                  {"category", category},
                  {"status", toString(status)},
                  {"priority", priority},
                  {"user_id", json::uuidString(userId)},
                  {"character_role", characterRole},
                  {"prompt_template", promptTemplate},
                  {"evaluation_criteria", QJsonArray::fromStringList(evaluationCriteria)},
                  {"created_at", json::formatIso8601(createdAt)},
                  {"updated_at", json::formatIso8601(updatedAt)}};
    if (sourceContext)
        o.insert(QStringLiteral("source_context"), sourceContext->toJson());
    if (templateId)
        o.insert(QStringLiteral("template_id"), *templateId);
    return o;
}

// The first analysed session sets the starting value, whatever its score. Scores of 60, none, 85
// and 70 give 85; with no analysis at all the result is empty, which differs from a best of 0.
std::optional<qint64> RoleplayScenario::bestScore() const {
    std::optional<qint64> best;
    for (const RoleplaySession& s : sessions)
        if (s.analysis && (!best || s.analysis->overallScore > *best))
            best = s.analysis->overallScore;
    return best;
}

// Walks back from the newest session to the first one with an analysis: 60, 75 and then an
// unanalysed session give 75.
std::optional<qint64> RoleplayScenario::latestScore() const {
    const QList<RoleplaySession> sorted = oldestFirst(sessions);
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it)
        if (it->analysis)
            return it->analysis->overallScore;
    return std::nullopt;
}

// isImproving relies on this order, taking the last entry as the newest.
QList<QPair<QDateTime, qint64>> RoleplayScenario::scoreHistory() const {
    QList<QPair<QDateTime, qint64>> history;
    for (const RoleplaySession& s : oldestFirst(sessions))
        if (s.analysis)
            history.append({s.createdAt, s.analysis->overallScore});
    return history;
}

bool RoleplayScenario::isImproving() const {
    const auto history = scoreHistory();
    // The size test must come first, as it keeps the index size - 2 in range. Only the last two
    // scores count: 70, 80 is improving, 80, 80 is not, and 60, 90, 85 is not although 85 is above
    // the first.
    return history.size() >= 2 && history.back().second > history[history.size() - 2].second;
}

// The template's icon wins over the category. A template id that is no longer found falls through
// to the category, which is compared in lower case, so "Interview" and "interview" match alike.
QString RoleplayScenario::icon() const {
    if (templateId) {
        if (const auto t = RoleplayTemplate::templateWithId(*templateId))
            return t->icon;
    }
    const QString lowered = category.toLower();
    if (lowered == u"interview")
        return QStringLiteral("person.text.rectangle");
    if (lowered == u"management")
        return QStringLiteral("person.2");
    if (lowered == u"communication")
        return QStringLiteral("bubble.left.and.bubble.right");
    // Any other category ends here, the default "Custom" included.
    return QStringLiteral("dumbbell");
}

}  // namespace tessarine
