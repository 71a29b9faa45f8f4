#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "TestSupport.h"
#include "platform/CrashReporter.h"
#include "shared/Meeting.h"
#include "shared/MeetingInsights.h"

using namespace tessarine;

namespace {

QJsonObject golden(const char* name) {
    QFile f(QStringLiteral(INSIGHTS_GOLDEN_DIR "/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return QJsonDocument::fromJson(f.readAll()).object();
}

QJsonObject parseObject(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

bool decodes(const QJsonObject& o) {
    try {
        MeetingInsightsResponse::fromJson(o);
        return true;
    } catch (const DecodingError&) {
        return false;
    }
}

// A document holding one section (or list) given as JSON text.
QJsonObject with(const char* key, const char* value) {
    return parseObject(QByteArray("{\"") + key + "\":" + value + "}");
}

const char* filler =
    R"({"totalCount":0,"countPerMinute":0,"instances":[],"assessment":"low","comparisonNote":""})";
const char* agenda = R"({"hadAgenda":true,"assessment":"strong","suggestion":"s"})";
const char* closing =
    R"({"hadSummary":true,"hadActionItems":true,"hadNextSteps":true,"actionItems":[],"assessment":"strong","suggestion":"s"})";
const char* rec =
    R"({"id":"r","type":"tip","priority":1,"title":"t","body":"b","style":"neutral"})";
const char* block =
    R"({"id":"b","title":"T","assessment":"solid","summary":"s","evidence":[],"nextStep":"n"})";

std::string replaced(const std::string& base, const char* from, const char* to) {
    std::string s = base;
    s.replace(s.find(from), std::strlen(from), to);
    return s;
}

}  // namespace

TEST(MeetingInsights, GoldenDocumentDecodesAndEncodesBack) {
    const MeetingInsightsResponse d =
        MeetingInsightsResponse::fromJson(golden("insights-full.json"));
    EXPECT_EQ(d.toJson(), golden("insights-full.encoded.json"));
    EXPECT_EQ(MeetingInsightsResponse::fromJson(d.toJson()), d);

    EXPECT_EQ(d.fillerWords->countPerMinute, 3.0);
    EXPECT_EQ(label(d.fillerWords->assessment), u"Moderate");
    EXPECT_EQ(d.agendaSetting->agendaMoment->clarity, AgendaClarity::None);
    EXPECT_FALSE(d.meetingClose->closeMoment);
    EXPECT_EQ(label(d.meetingClose->assessment), u"Abrupt");
    EXPECT_EQ(d.recommendations[0].type, RecommendationType::GoalCheck);
    EXPECT_FALSE(d.recommendations[0].actionType);
    EXPECT_EQ(d.recommendations[2].actionType, RecommendationActionType::None);
    EXPECT_EQ(d.recommendations[1].priority, -3);
    EXPECT_EQ(d.dynamicBlocks[0].assessment,
              DynamicInsightAssessment::Mixed);  // "Strong" is no raw value
    EXPECT_EQ(label(d.dynamicBlocks[1].assessment), u"N/A");
    EXPECT_EQ(d.dynamicBlocks[1].score, 7);
    EXPECT_EQ(d.dynamicBlocks[0].evidence[0].id(), u"-1-Go on-Invited more");
    EXPECT_EQ((DynamicInsightEvidence{65.9, "Q", "T"}.id()), u"65-Q-T");
    EXPECT_EQ((DynamicInsightEvidence{0.4, "Q", "T"}.id()), u"0-Q-T");
}

TEST(MeetingInsights, EmptyAndNullMembers) {
    const MeetingInsightsResponse empty = MeetingInsightsResponse::fromJson({});
    EXPECT_TRUE(empty.resolvedBlocks().isEmpty());
    EXPECT_FALSE(empty.blocks);
    EXPECT_EQ(empty.toJson(), parseObject(R"({"recommendations":[],"dynamicBlocks":[]})"));

    const auto nulls = MeetingInsightsResponse::fromJson(parseObject(
        R"({"recommendations":null,"dynamicBlocks":null,"blocks":null,"fillerWords":null,"meetingType":null})"));
    EXPECT_EQ(nulls, empty);
    const auto emptyBlocks = MeetingInsightsResponse::fromJson(parseObject(R"({"blocks":[]})"));
    EXPECT_TRUE(emptyBlocks.resolvedBlocks().isEmpty());
    EXPECT_EQ(emptyBlocks.toJson().value(u"blocks"), QJsonArray());
}

TEST(MeetingInsights, OneBadValueFailsTheWholeDocument) {
    struct Case {
        const char* why;
        std::string key, value;
        bool decodes;
    };
    const std::vector<Case> cases{
        {"sound section", "fillerWords", filler, true},
        {"fraction in a count", "fillerWords",
         replaced(filler, "\"totalCount\":0", "\"totalCount\":2.5"), false},
        {"count as a string", "fillerWords",
         replaced(filler, "\"totalCount\":0", "\"totalCount\":\"4\""), false},
        {"count written 3.0", "fillerWords",
         replaced(filler, "\"totalCount\":0", "\"totalCount\":3.0"), true},
        {"label for assessment", "fillerWords", replaced(filler, "\"low\"", "\"Moderate\""), false},
        {"unknown assessment", "fillerWords", replaced(filler, "\"low\"", "\"medium\""), false},
        {"occurrence without text", "fillerWords",
         replaced(
             filler, "[]",
             R"([{"id":"a","word":"um","timestamp":1,"surroundingText":"x"},{"id":"b","word":"um","timestamp":2}])"),
         false},
        {"agenda flag as number", "agendaSetting", replaced(agenda, "true", "1"), false},
        {"agenda flag as text", "agendaSetting", replaced(agenda, "true", "\"true\""), false},
        {"moment with unknown clarity", "agendaSetting",
         replaced(agenda, "\"suggestion\"",
                  R"("agendaMoment":{"timestamp":1,"text":"x","clarity":"explicit"},"suggestion")"),
         false},
        {"no moment, flag false", "agendaSetting", replaced(agenda, "true", "false"), true},
        {"close without action items", "meetingClose", replaced(closing, "\"actionItems\":[],", ""),
         false},
        {"action item without time", "meetingClose",
         replaced(closing, "[]", R"([{"id":"a","text":"t"}])"), false},
        {"close assessment label", "meetingClose", replaced(closing, "\"strong\"", "\"Strong\""),
         false},
        {"one malformed recommendation", "recommendations",
         "[" + std::string(rec) + "," + replaced(rec, "\"priority\":1", "\"priority\":1.5") + "]",
         false},
        {"goal check in snake case", "recommendations",
         "[" + replaced(rec, "\"tip\"", "\"goal_check\"") + "]", false},
        {"action type capitalised", "recommendations",
         "[" + replaced(rec, "\"style\"", "\"actionType\":\"Play\",\"style\"") + "]", false},
        {"timestamp as text", "recommendations",
         "[" + replaced(rec, "\"style\"", "\"timestamp\":\"1:05\",\"style\"") + "]", false},
        {"icon of the wrong type", "recommendations",
         "[" + replaced(rec, "\"style\"", "\"icon\":3,\"style\"") + "]", false},
        {"assessment as a number", "dynamicBlocks", "[" + replaced(block, "\"solid\"", "3") + "]",
         false},
        {"camelCase assessment is mixed", "dynamicBlocks",
         "[" + replaced(block, "\"solid\"", "\"needsWork\"") + "]", true},
        {"no evidence key", "dynamicBlocks", "[" + replaced(block, "\"evidence\":[],", "") + "]",
         false},
        {"score with a fraction", "dynamicBlocks",
         "[" + replaced(block, "\"nextStep\"", "\"score\":2.5,\"nextStep\"") + "]", false},
        {"order as a string", "blocks",
         R"([{"id":"a","type":"fillerWords","label":"L","order":"1"}])", false},
        {"descriptor without label", "blocks", R"([{"id":"a","type":"fillerWords","order":1}])",
         false},
        {"meeting type of the wrong type", "meetingType", "3", false},
        {"recommendations not a list", "recommendations", "{}", false},
        {"section not an object", "meetingClose", "[]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodes(with(c.key.c_str(), c.value.c_str())), c.decodes) << c.why;
}

TEST(MeetingInsights, StoredBlocksSortStablyAndStayAsTheyAre) {
    const auto d = MeetingInsightsResponse::fromJson(parseObject(R"({
        "fillerWords":)" + QByteArray(filler) + R"(, "recommendations":[)" +
                                                                 QByteArray(rec) + R"(],
        "blocks":[{"id":"x","type":"fillerWords","label":"Two","order":2},
                  {"id":"y","type":"nonsense","label":"One a","order":1},
                  {"id":"z","type":"dynamicAnalysis","label":"One b","order":1},
                  {"id":"w","type":"meetingClose","label":"Minus","order":-1}]})"));
    QStringList order;
    for (const auto& b : d.resolvedBlocks())
        order << b.id;
    EXPECT_EQ(order, (QStringList{"w", "y", "z", "x"}));
}

TEST(MeetingInsights, DerivedBlocksFollowTheContent) {
    const auto d = MeetingInsightsResponse::fromJson(parseObject(QByteArray::fromStdString(
        std::string(R"({"recommendations":[)") + rec + "," + rec + R"(],"dynamicBlocks":[)" +
        replaced(block, "\"T\"", "\"A\"") + "," +
        replaced(replaced(block, "\"T\"", "\"B\""), "\"b\"", "\"b2\"") + R"(],"agendaSetting":)" +
        agenda + R"(,"meetingClose":)" + closing + "}")));
    const QList<InsightBlockDescriptor> expected{
        {"recommendations", "recommendations", "Recommendations", 0},
        {"b", "dynamicAnalysis", "A", 1},
        {"b2", "dynamicAnalysis", "B", 2},
        {"agendaSetting", "agendaSetting", "Agenda Setting", 3},
        {"meetingClose", "meetingClose", "Meeting Close", 4}};
    EXPECT_EQ(d.resolvedBlocks(), expected);
    EXPECT_EQ(
        MeetingInsightsResponse::fromJson(with("meetingClose", closing)).resolvedBlocks(),
        (QList<InsightBlockDescriptor>{{"meetingClose", "meetingClose", "Meeting Close", 0}}));
}

TEST(MeetingInsights, AMeetingReadsWithoutAnUnreadableDocumentAndSaysNothing) {
    tessarine::testing::TempDataRoot root;
    CrashReporter::start({});
    Meeting m;
    m.id = QUuid::createUuid();
    m.insights = with("recommendations", "[1]");
    EXPECT_FALSE(MeetingInsights::of(m));
    EXPECT_EQ(m.insights, with("recommendations", "[1]"));  // the record keeps it
    CrashReporter::close();
    EXPECT_TRUE(tessarine::testing::crashReports().empty());
    m.insights = with("fillerWords", filler);
    EXPECT_TRUE(MeetingInsights::of(m)->fillerWords);
}
