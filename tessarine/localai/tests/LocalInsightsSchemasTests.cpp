/*
 * Compares the encoded insights schemas with stored golden texts, character for character, then
 * checks single shapes inside them by substring and by member lookup. The first test notices any
 * change to a text; the second tells which shape was lost. Both go through encodeJSON, so key
 * order and spacing count as much as content.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "foundation/JSONValue.h"
#include "localai/LocalInsightsSchemas.h"

#include "InsightsGolden.h"

using namespace tessarine;
using namespace tessarine::LocalInsightsSpec;
using namespace tessarine::LocalInsightsSpec::golden_texts;

TEST(InsightsSchemas, TextsAreTheGoldenOnes) {
    struct Case {
        const char* file;
        QString text;
    };
    const Case cases[] = {
        {"classification-schema.json", encodeJSON(classificationSchema())},
        {"agenda-setting-schema.json", encodeJSON(agendaSettingSchema())},
        {"meeting-close-schema.json", encodeJSON(meetingCloseSchema())},
        {"recommendations-schema.json", encodeJSON(recommendationsSchema())},
        {"analysis-schema-interviewee.json",
         encodeJSON(analysisSchema(specsOf("interview", "interviewee"), false, false))},
        {"analysis-schema-sales-seller.json",
         encodeJSON(analysisSchema(specsOf("sales_call", "seller"), true, true))},
        {"analysis-schema-nothing-requested-close.json",
         encodeJSON(analysisSchema({}, false, true))},
    };
    // EXPECT rather than ASSERT keeps the loop going, so one run names every golden file that
    // differs.
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, golden(c.file)) << c.file;
        // Valid JSON that a reader takes as an object.
        QJsonParseError error{};
        EXPECT_TRUE(QJsonDocument::fromJson(c.text.toUtf8(), &error).isObject()) << c.file;
        EXPECT_EQ(error.error, QJsonParseError::NoError) << c.file;
    }
}

TEST(InsightsSchemas, ShapesThePromptsRelyOn) {
    const QString classification = encodeJSON(classificationSchema());
    // The prefix fixes key order too: meeting_type has to be the first property.
    EXPECT_TRUE(classification.startsWith(
        uR"({"type":"object","properties":{"meeting_type":{"type":"string","enum":["interview","one_on_one",)"_qs));
    EXPECT_TRUE(classification.contains(uR"("onboarder","researcher",null])"_qs));
    EXPECT_FALSE(classification.contains(u'\n'));

    const QString three = encodeJSON(dynamicBlocksSchema(specsOf("interview", "interviewee")));
    // The upper bound follows the specs: the interviewee's three give maxItems 3, and the enum
    // holds their ids in list order.
    EXPECT_TRUE(three.contains(uR"("minItems":0,"maxItems":3,)"_qs));
    EXPECT_TRUE(three.contains(
        uR"("enum":["starAnswerQuality","roleFitStorytelling","candidateQuestionStrategy"])"_qs));
    EXPECT_TRUE(three.contains(uR"("minimum":1,"maximum":5,)"_qs));
    EXPECT_TRUE(three.contains(uR"("maxItems":2,)"_qs));

    const QString none = encodeJSON(dynamicBlocksSchema({}));
    // With no specs the bound is 1, not 0, beside an empty enum, so it is not simply the count.
    EXPECT_TRUE(none.contains(uR"("maxItems":1,)"_qs));
    EXPECT_TRUE(none.contains(uR"("enum":[])"_qs));

    const JSONValue plain = analysisSchema(specsOf("general", "default"), false, false);
    // Keys are gathered in member order, so the comparisons below also require "required" to list
    // the properties in the order they are declared.
    QStringList keys;
    for (const JSONValue::Member& m : plain.member(u"properties")->members())
        keys.append(m.first);
    EXPECT_EQ(keys, (QStringList{u"dynamic_blocks"_qs, u"recommendations"_qs}));
    EXPECT_EQ(*plain.member(u"required"), jsonStringArray(keys));

    const JSONValue both = analysisSchema({}, true, true);
    EXPECT_EQ(*both.member(u"required"),
              jsonStringArray({u"agenda_setting"_qs, u"meeting_close"_qs, u"dynamic_blocks"_qs,
                               u"recommendations"_qs}));
    // The nested schema must equal the standalone one, so the two cannot drift apart.
    EXPECT_EQ(*both.member(u"properties")->member(u"agenda_setting"), agendaSettingSchema());
}
