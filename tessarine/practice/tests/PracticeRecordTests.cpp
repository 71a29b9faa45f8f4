/*
 * Checks how practice sessions, scenarios, analyses, templates and write payloads are read from
 * JSON, derive values and are written back. Most cases start from a minimal row or a small
 * analysis document, and with() swaps one key at a time, so a failure points at a single field.
 * One distinction recurs: some bad input makes fromJson() throw DecodingError, while other bad
 * input is quietly replaced by a default or dropped. The fixtures return fresh objects or hold
 * text that no test modifies.
 */
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "foundation/Error.h"
#include "foundation/Paths.h"
#include "practice/RoleplayAnalysis.h"
#include "practice/RoleplayPayloads.h"
#include "practice/RoleplayScenario.h"
#include "practice/RoleplaySession.h"
#include "practice/RoleplayTemplate.h"

using namespace tessarine;

namespace {

// Malformed text or a top-level array gives an empty object and no error, so a typo in a fixture
// shows up later, as a failed decode or expectation.
QJsonObject parse(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

// Both fractional scores sit exactly on a half to pin the rounding rule, one of them negative. The
// lists "strengths", "recommendations" and "missedPoints" are left out on purpose, to show that
// they may be absent.
const char* kAnalysis = R"({"overallScore": 72.5, "overallAssessment": "Solid",
    "promptAlignment": {"score": 60, "summary": "ok"},
    "confidenceAnalysis": {"score": -2.5, "summary": "calm",
                           "moments": [{"timestamp": 12, "text": "clear", "type": "strong"}]}})";

// Holds five keys and nothing else, so every other session field read from it shows its default.
QJsonObject sessionRow() {
    return QJsonObject{{"id", "3fa85f64-5717-4562-b3fc-2c963f66afa6"},
                       {"user_id", "00000000-0000-0000-0000-0000000000aa"},
                       {"prompt", "Be an interviewer"},
                       {"created_at", "2026-01-02T03:04:05Z"},
                       {"updated_at", "2026-01-02T03:04:05Z"}};
}

QJsonObject scenarioRow() {
    return QJsonObject{{"id", "3fa85f64-5717-4562-b3fc-2c963f66afa7"},
                       {"user_id", "00000000-0000-0000-0000-0000000000aa"},
                       {"created_at", "2026-01-02T03:04:05Z"},
                       {"updated_at", "2026-01-02T03:04:05Z"}};
}

// Takes the row by value, so the caller's object stays unchanged and can be reused in a loop. An
// existing key is overwritten; QJsonValue::Null leaves the key present with a null, which is not
// the same as an absent key.
QJsonObject with(QJsonObject row, const QString& key, const QJsonValue& value) {
    row.insert(key, value);
    return row;
}

const char* kSegment =
    R"({"id":"5A0B6E2E-0B38-4C25-9C3B-3D2B36B1E0A1","speaker":"Me","text":"Hi","startTime":1,"endTime":2})";

// The creation time goes through fromJson() like a real row, while the score is set directly on
// the decoded analysis. Sessions made here differ in those two values alone.
RoleplaySession analysedAt(const QString& created, qint64 score) {
    RoleplaySession s = RoleplaySession::fromJson(with(sessionRow(), "created_at", created));
    RoleplayAnalysis a = RoleplayAnalysis::fromJson(parse(kAnalysis));
    a.overallScore = score;
    s.analysis = a;
    return s;
}

}  // namespace

TEST(RoleplayAnalysisDocument, ScoresRoundAndRequiredMembersFail) {
    const RoleplayAnalysis a = RoleplayAnalysis::fromJson(parse(kAnalysis));
    // Halves round away from zero: 72.5 gives 73 and -2.5 gives -3. The negative case tells this
    // apart from adding 0.5 and rounding down, which would give -2.
    EXPECT_EQ(a.overallScore, 73);
    EXPECT_EQ(a.confidenceAnalysis.score, -3);
    EXPECT_TRUE(a.strengths.isEmpty() && a.recommendations.isEmpty() &&
                a.promptAlignment.missedPoints.isEmpty());
    // A whole timestamp keeps one decimal, so 12 is written "12.0", while 3.25 keeps both of its
    // digits.
    EXPECT_EQ(a.confidenceAnalysis.moments[0].identity(), "12.0-strong");
    EXPECT_EQ((ConfidenceMoment{3.25, "", "weak"}.identity()), "3.25-weak");
    EXPECT_EQ(RoleplayAnalysis::fromJson(a.toJson()), a);

    QJsonObject doc = parse(kAnalysis);
    // Each pair breaks one member of an otherwise valid document. A numeric string is not
    // converted to a score, and a list of the wrong type fails, although a null list is read as
    // empty just below.
    const std::vector<std::pair<QString, QJsonValue>> broken{
        {"overallScore", "72"},
        {"promptAlignment", QJsonValue::Null},
        {"overallAssessment", QJsonValue::Null},
        {"strengths", "one"},
        {"recommendations", QJsonArray{QJsonObject{{"title", "t"}}}},
    };
    for (const auto& [key, value] : broken)
        EXPECT_THROW(RoleplayAnalysis::fromJson(with(doc, key, value)), DecodingError)
            << key.toStdString();
    EXPECT_TRUE(
        RoleplayAnalysis::fromJson(with(doc, "strengths", QJsonValue::Null)).strengths.isEmpty());
    // toObject() returns a copy, so the changed part has to be put back through with(). The moment
    // lacks "type", and that one incomplete element fails the whole analysis.
    QJsonObject confidence = doc["confidenceAnalysis"].toObject();
    confidence["moments"] = QJsonArray{QJsonObject{{"timestamp", 1}, {"text", "x"}}};
    EXPECT_THROW(RoleplayAnalysis::fromJson(with(doc, "confidenceAnalysis", confidence)),
                 DecodingError);
}

TEST(RoleplaySessionRecord, MinimalRowAndSwallowedNestedDocuments) {
    const RoleplaySession s = RoleplaySession::fromJson(sessionRow());
    EXPECT_TRUE(s.title.isEmpty() && s.transcript.isEmpty());
    EXPECT_FALSE(s.timestampedTranscript || s.templateId || s.scenarioId || s.sessionNumber ||
                 s.audioFileName || s.analysis);
    EXPECT_EQ(s.duration, 0);
    EXPECT_EQ(s.sessionKind, "live");
    EXPECT_EQ(s.analysisStatus, InsightsStatus::Pending);
    EXPECT_EQ(s.displayTitle(), "Untitled Practice");

    // A transcript is accepted in two shapes, an object with a "segments" array or the bare array,
    // and both must decode to the same value.
    const QJsonValue segment = parse(kSegment);
    const auto wrapped = RoleplaySession::fromJson(with(
        sessionRow(), "timestamped_transcript", QJsonObject{{"segments", QJsonArray{segment}}}));
    const auto bare = RoleplaySession::fromJson(
        with(sessionRow(), "timestamped_transcript", QJsonArray{segment}));
    // Needed before the comparison: two empty optionals are equal, so without it the next check
    // would pass even if neither shape had been read.
    ASSERT_TRUE(wrapped.timestampedTranscript);
    EXPECT_EQ(wrapped.timestampedTranscript, bare.timestampedTranscript);
    // An unreadable transcript leaves the field empty and keeps the row, here for an object
    // without segments, a number, and a segment whose text is not a string.
    for (const QJsonValue& odd :
         {QJsonValue(QJsonObject{}), QJsonValue(3),
          QJsonValue(QJsonObject{{"segments", QJsonArray{QJsonObject{{"text", 1}}}}})}) {
        EXPECT_FALSE(RoleplaySession::fromJson(with(sessionRow(), "timestamped_transcript", odd))
                         .timestampedTranscript);
    }
    // The same leniency holds for a nested analysis: a broken one is dropped while the session
    // itself still loads.
    EXPECT_FALSE(RoleplaySession::fromJson(with(sessionRow(), "analysis", QJsonObject{})).analysis);
    EXPECT_FALSE(RoleplaySession::fromJson(with(sessionRow(), "analysis", "text")).analysis);
    EXPECT_TRUE(
        RoleplaySession::fromJson(with(sessionRow(), "analysis", parse(kAnalysis))).analysis);
    // An unknown status word falls back to Pending, which is also the default; the "ready" check
    // after it proves that the key is read at all.
    EXPECT_EQ(
        RoleplaySession::fromJson(with(sessionRow(), "analysis_status", "done")).analysisStatus,
        InsightsStatus::Pending);
    EXPECT_EQ(
        RoleplaySession::fromJson(with(sessionRow(), "analysis_status", "ready")).analysisStatus,
        InsightsStatus::Ready);
    // Just an empty title gets the placeholder; a single space counts as a title, since nothing is
    // trimmed.
    EXPECT_EQ(RoleplaySession::fromJson(with(sessionRow(), "title", " ")).displayTitle(), " ");
}

TEST(RoleplaySessionRecord, WrongTypesFailTheRow) {
    // Unlike the nested documents, these plain columns fail the whole row. The status 1 throws
    // because it is not a string, whereas the unknown string "done" was accepted above. The date
    // has the right form but names a thirteenth month.
    const std::vector<std::pair<QString, QJsonValue>> broken{
        {"analysis_status", 1},       {"title", 5},         {"duration", "12"},
        {"session_number", 1.5},      {"scenario_id", "x"}, {"prompt", QJsonValue::Null},
        {"created_at", "2026-13-01"},
    };
    for (const auto& [key, value] : broken)
        EXPECT_THROW(RoleplaySession::fromJson(with(sessionRow(), key, value)), DecodingError)
            << key.toStdString();
    EXPECT_EQ(RoleplaySession::fromJson(with(sessionRow(), "duration", 125)).duration, 125);
}

TEST(RoleplaySessionRecord, DerivedValues) {
    RoleplaySession s = RoleplaySession::fromJson(sessionRow());
    // Seconds are cut off, not rounded: 125.7 becomes 125, which is 2 * 60 + 5, hence "2:05", and
    // 59.9 stays "0:59". Minutes do not roll over into hours, so 3600 gives "60:00", and a
    // negative duration is shown as zero.
    const std::vector<std::pair<double, const char*>> durations{{125.7, "2:05"}, {0, "0:00"},
                                                                {59.9, "0:59"},  {3599, "59:59"},
                                                                {3600, "60:00"}, {-65, "0:00"}};
    for (const auto& [seconds, text] : durations) {
        s.duration = seconds;
        EXPECT_EQ(s.formattedDuration(), text);
    }
    // A list that is present but empty does not count as a transcript; one segment is enough to
    // change that.
    s.timestampedTranscript = QList<TranscriptSegment>{};
    EXPECT_FALSE(s.hasTranscript());
    s.timestampedTranscript->append(TranscriptSegment::fromJson(parse(kSegment)));
    EXPECT_TRUE(s.hasTranscript());

    tessarine::testing::TempDataRoot root;
    s.audioFileName = "a.m4a";
    EXPECT_EQ(s.audioFileURL(), QDir(Paths::recordings()).filePath("a.m4a"));
    // A name gives a path only if it is a plain file name: a parent step, an absolute path, a
    // subfolder, the current folder and an empty name all yield no value.
    for (const char* hostile : {"../x", "/abs", "a/b", ".", ""}) {
        s.audioFileName = QString::fromUtf8(hostile);
        EXPECT_FALSE(s.audioFileURL()) << hostile;
    }
    // The zero character is built from a QChar because a C string literal starting with one would
    // be read as empty and would repeat the case above.
    s.audioFileName = QString(QChar(0)) + "x";
    EXPECT_FALSE(s.audioFileURL());
    s.audioFileName.reset();
    EXPECT_FALSE(s.audioFileURL());
}

TEST(RoleplaySessionRecord, EncodingLeavesAbsentKeysOut) {
    RoleplaySession s = RoleplaySession::fromJson(sessionRow());
    QJsonObject o = s.toJson();
    for (const char* key : {"analysis", "template_id", "scenario_id", "session_number",
                            "timestamped_transcript", "audio_file_name"})
        EXPECT_FALSE(o.contains(key)) << key;
    s.timestampedTranscript =
        QList<TranscriptSegment>{TranscriptSegment::fromJson(parse(kSegment))};
    // A session writes its transcript as the bare array, while SessionInsert wraps it in
    // "segments"; reading accepts both, so the round trip below holds.
    EXPECT_TRUE(s.toJson()["timestamped_transcript"].isArray());
    EXPECT_EQ(RoleplaySession::fromJson(s.toJson()), s);
    // updatedAt takes part in equality, so one second's difference makes two otherwise identical
    // sessions unequal.
    RoleplaySession later = s;
    later.updatedAt = later.updatedAt.addSecs(1);
    EXPECT_NE(later, s);
}

TEST(RoleplayTemplates, TextsLookupAndStarters) {
    const auto& all = RoleplayTemplate::all();
    // Must be an ASSERT, because the loop and the checks below index the list up to 5.
    ASSERT_EQ(all.size(), 6);
    // The UTF-8 lengths pin the prompt texts, so an edit that changes a length needs a new number
    // here. The first prompt has 614 bytes but 610 UTF-16 units: its two em dashes take three
    // bytes and one unit each, a difference of 2 * 2.
    const std::vector<qsizetype> bytes{614, 805, 770, 741, 654, 820};
    for (size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(all[i].promptTemplate.toUtf8().size(), bytes[i]) << all[i].id.toStdString();
        EXPECT_EQ(all[i].evaluationCriteria.size(), 5);
        EXPECT_FALSE(all[i].promptTemplate.endsWith(u'\n'));
    }
    EXPECT_EQ(all[0].promptTemplate.size(), 610);
    EXPECT_EQ(RoleplayTemplate::templateWithId("elevator-pitch"), all[4]);
    for (const char* miss : {"ELEVATOR-PITCH", " elevator-pitch", ""})
        EXPECT_FALSE(RoleplayTemplate::templateWithId(miss));
    const auto& starters = RoleplayTemplate::starters();
    EXPECT_EQ(starters, (QList<RoleplayTemplate>{all[0], all[1], all[4]}));
    EXPECT_EQ(templateCategoryFromString(u"Interview"),
              RoleplayTemplate::TemplateCategory::Interview);
    EXPECT_FALSE(templateCategoryFromString(u"interview"));
    EXPECT_EQ(all[2].category, RoleplayTemplate::TemplateCategory::Interview);
}

TEST(RoleplayScenarioRecord, LenientRowReading) {
    const RoleplayScenario s = RoleplayScenario::fromJson(scenarioRow());
    EXPECT_EQ(s.category, "Custom");
    EXPECT_EQ(s.characterRole, "A coach");
    EXPECT_EQ(s.status, ScenarioStatus::Suggested);
    EXPECT_EQ(s.priority, 5);
    EXPECT_FALSE(s.sourceContext || s.templateId);
    EXPECT_TRUE(s.evaluationCriteria.isEmpty() && s.sessions.isEmpty());

    // An unknown status word is read as Suggested, but a status that is not a string throws, the
    // same split as for sessions.
    EXPECT_EQ(RoleplayScenario::fromJson(with(scenarioRow(), "status", "archived")).status,
              ScenarioStatus::Suggested);
    EXPECT_THROW(RoleplayScenario::fromJson(with(scenarioRow(), "status", 2)), DecodingError);
    EXPECT_THROW(RoleplayScenario::fromJson(with(scenarioRow(), "priority", "1")), DecodingError);
    // More lenient than an analysis, where a list of the wrong type throws: here it becomes an
    // empty list.
    EXPECT_TRUE(RoleplayScenario::fromJson(with(scenarioRow(), "evaluation_criteria", "one"))
                    .evaluationCriteria.isEmpty());
    // One malformed id discards the whole source context, whereas the empty object below is kept
    // as a context with default members.
    EXPECT_FALSE(RoleplayScenario::fromJson(
                     with(scenarioRow(), "source_context", QJsonObject{{"meeting_id", "nope"}}))
                     .sourceContext);
    const auto empty =
        RoleplayScenario::fromJson(with(scenarioRow(), "source_context", QJsonObject{}))
            .sourceContext;
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, ScenarioSourceContext{});
    // The default of 5 stands in for null or a missing key; an explicit 0 is a real priority and
    // is kept.
    EXPECT_EQ(
        RoleplayScenario::fromJson(with(scenarioRow(), "priority", QJsonValue::Null)).priority, 5);
    EXPECT_EQ(RoleplayScenario::fromJson(with(scenarioRow(), "priority", 0)).priority, 0);

    const QJsonObject encoded = s.toJson();
    EXPECT_FALSE(encoded.contains("source_context") || encoded.contains("template_id"));
    EXPECT_EQ(encoded["evaluation_criteria"].toArray().size(), 0);
}

TEST(RoleplayScenarioRecord, ScoresFollowCreationTime) {
    RoleplayScenario s = RoleplayScenario::fromJson(scenarioRow());
    // A session without an analysis contributes no score, so there is neither a best nor a latest
    // one.
    s.sessions = {RoleplaySession::fromJson(sessionRow())};
    EXPECT_FALSE(s.bestScore() || s.latestScore());
    EXPECT_FALSE(s.isImproving());
    // The last element of the list is the oldest session.
    s.sessions = {analysedAt("2026-01-02T10:00:00Z", 60), analysedAt("2026-01-02T11:00:00Z", 75),
                  analysedAt("2026-01-02T09:00:00Z", 90)};
    // By creation time the scores run 90, 60, 75. The latest is therefore 75 although it is second
    // in the list, and it counts as improving against the 60 before it even though the best is 90.
    EXPECT_EQ(s.latestScore(), 75);
    EXPECT_EQ(s.bestScore(), 90);
    EXPECT_TRUE(s.isImproving());
    // An equal score is no improvement, and after the resize a single session has nothing to be
    // compared with.
    s.sessions = {analysedAt("2026-01-02T10:00:00Z", 75), analysedAt("2026-01-02T11:00:00Z", 75)};
    EXPECT_FALSE(s.isImproving());
    s.sessions.resize(1);
    EXPECT_FALSE(s.isImproving());
}

TEST(RoleplayScenarioRecord, IconFromTemplateThenCategory) {
    RoleplayScenario s = RoleplayScenario::fromJson(scenarioRow());
    // The category is still "Custom" here, so this icon can come from the template alone. An
    // unknown template id then falls through to the category's symbol, and a category without one
    // ends at "dumbbell".
    s.templateId = "elevator-pitch";
    EXPECT_EQ(s.icon(), "arrow.up.right");
    s.templateId = "unknown";
    s.category = "Interview";
    EXPECT_EQ(s.icon(), "person.text.rectangle");
    s.category = "Custom";
    EXPECT_EQ(s.icon(), "dumbbell");
}

TEST(RoleplayWritePayloads, OptionalKeysAreLeftOutNeverNull) {
    RoleplayPayloads::SessionInsert insert;
    insert.prompt = "p";
    QJsonObject o = insert.toJson();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical and not in the
    // order of insertion.
    EXPECT_EQ(o.keys(), (QStringList{"duration", "prompt", "title", "transcript", "user_id"}));
    // Presence decides and not content: an empty transcript that has been set is still written, as
    // an object with an empty "segments" array.
    insert.timestampedTranscript = QList<TranscriptSegment>{};
    insert.scenarioId = QUuid::createUuid();
    insert.sessionNumber = 3;
    o = insert.toJson();
    EXPECT_EQ(o["timestamped_transcript"].toObject(), (QJsonObject{{"segments", QJsonArray{}}}));
    EXPECT_EQ(o["session_number"].toInteger(), 3);
    EXPECT_EQ(o["scenario_id"].toString(), o["scenario_id"].toString().toUpper());

    RoleplayPayloads::ScenarioInsert scenario;
    o = scenario.toJson();
    EXPECT_EQ(o["evaluation_criteria"].toArray().size(), 0);
    EXPECT_FALSE(o.contains("source_context") || o.contains("template_id"));
    scenario.sourceContext = ScenarioSourceContext{};
    scenario.sourceContext->questionId = "q1";
    EXPECT_EQ(scenario.toJson()["source_context"].toObject(), (QJsonObject{{"question_id", "q1"}}));

    // 23:30 in a zone east of UTC is the UTC date and hour, with "Z".
    const QDateTime local(QDate(2026, 1, 2), QTime(23, 30), QTimeZone(3600 * 5));
    // QTimeZone takes its offset in seconds, so 3600 * 5 is five hours and 23:30 becomes 18:30 UTC
    // on the same date.
    const QJsonObject status = RoleplayPayloads::sessionStatus(InsightsStatus::Failed, local);
    EXPECT_EQ(status,
              (QJsonObject{{"analysis_status", "failed"}, {"updated_at", "2026-01-02T18:30:00Z"}}));
    // The document and the status "ready" travel in one payload, so the caller has no separate
    // status to set.
    const QJsonObject analysis =
        RoleplayPayloads::analysis(RoleplayAnalysis::fromJson(parse(kAnalysis)), local);
    EXPECT_EQ(analysis.keys(), (QStringList{"analysis", "analysis_status", "updated_at"}));
    EXPECT_EQ(analysis["analysis_status"].toString(), "ready");
    EXPECT_EQ(RoleplayPayloads::scenarioStatus(ScenarioStatus::Active, local).size(), 2);
}
