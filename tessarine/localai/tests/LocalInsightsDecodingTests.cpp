/*
 * Checks the path a language model's reply takes to become an insights document, one stage at a
 * time. Text repairs find the object, close one that was cut off, turn minute times into seconds
 * and drop trailing commas. parseAnalysis and parseClassification read the text into raw structs
 * with optional fields, and the make functions map those onto the document with defaults, limits
 * and sorting. The mapping tests often build their input with parseAnalysis, so a fault in the
 * reading stage can show up in them too.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cmath>
#include <optional>

#include "localai/LocalInsightsDecoding.h"

using namespace tessarine;
using namespace tessarine::LocalInsightsSpec;

namespace {

QString q(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// A null pointer in a table stands for "no result", which an optional keeps apart from a result
// that is an empty text.
std::optional<QString> maybe(const char* utf8) {
    if (!utf8)
        return std::nullopt;
    return q(utf8);
}

// A reply that does not read is recorded as a failure, and an empty analysis is returned so that
// the test can go on. A test that then dereferences a section relies on the reply having read.
RawAnalysis analysisOf(const char* reply) {
    const std::optional<RawAnalysis> analysis = parseAnalysis(q(reply));
    EXPECT_TRUE(analysis) << reply;
    return analysis.value_or(RawAnalysis{});
}

// The interview candidate's specs allow, among others, the ids starAnswerQuality,
// roleFitStorytelling and candidateQuestionStrategy, which the replies below use.
QList<DynamicBlockSpec> interviewee() {
    return dynamicBlockSpecs(MeetingType::interview, MeetingRole::interviewee);
}

// The dynamic blocks of a reply holding only them, for the interview candidate's specs.
QList<MeetingDynamicInsightBlock> blocksOf(const char* blocksJson) {
    // The blocks are wrapped into a whole reply, so they pass through the same repairs and reading
    // as a model's answer before they are mapped.
    return makeDynamicBlocks(
        analysisOf((std::string(R"({"dynamic_blocks":)") + blocksJson + "}").c_str())
            .dynamic_blocks,
        interviewee());
}

QStringList titlesOf(const QList<Recommendation>& recommendations) {
    QStringList out;
    for (const Recommendation& r : recommendations)
        out.append(r.title);
    return out;
}

}  // namespace

// --- repairs of the text
// --------------------------------------------------------------------------

TEST(InsightsReplyText, TheFirstCompleteObjectIsExtracted) {
    struct Case {
        const char* reply;
        const char* object;
    };
    // Braces count only outside strings, and an escaped quote does not end a string: in
    // {"a":"}{","b":"\"}"} the object ends at the very last brace. In {"a":{"b":1} the depth is
    // still one when the text ends, so there is no complete object to give.
    const Case cases[] = {
        {R"({"a":1})", R"({"a":1})"},
        {"  \n {\"a\":1}\n\n", R"({"a":1})"},
        {"```json\n{\"a\":1}\n```\nHope this helps!", R"({"a":1})"},
        {"```\n{\"a\":1}\n```", R"({"a":1})"},
        {"```json {\"a\":1}```", nullptr},  // a fence without a line feed leaves nothing
        {"Here is the analysis: {\"a\":{\"b\":2}} Let me know.", R"({"a":{"b":2}})"},
        {R"({"a":"}{","b":"\"}"})", R"({"a":"}{","b":"\"}"})"},
        {R"({"a":"\\"} trailing")",
         R"({"a":"\\"})"},  // an escaped backslash, then the closing quote
        {R"({"a":[1,{"b":"]"}]})", R"({"a":[1,{"b":"]"}]})"},
        {"Use {braces} like this: {\"a\":1}", "{braces}"},  // only the first "{" is tried
        {"no object at all", nullptr},
        {R"({"a":{"b":1})", nullptr},
        {"", nullptr},
        {"```json\n{\"a\":\"```\"}\n```", "{\"a\":\"```\"}"},
        // Without a closing fence, the last fence is the one inside the string.
        {"```json\n{\"a\":\"```\"}", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractJSONObject(q(c.reply)), maybe(c.object)) << c.reply;
}

// Closing cuts the text back to the last point where an element was complete and then appends the
// closers that are still owed. The result is not promised to be valid JSON.
TEST(InsightsReplyText, CutOffJSONIsClosedAtItsLastCompleteElement) {
    struct Case {
        const char* reply;
        const char* closed;
    };
    // For {"a":{"b":[{"c":"d"},{"e" the open brackets are two objects, a list and an object, so
    // }]}} is appended, innermost first. In {"a":[1,2 the last cut point is the comma after 1; the
    // comma and the 2 both go, as the 2 might have been the start of a longer number. In
    // {"a":1,"b":"xy the key "b" is the last complete string, so it stays without a value.
    const Case cases[] = {
        {R"({"a":1})", nullptr},  // nothing left open
        {R"({"a":1,)", R"({"a":1})"},
        {R"({"a":"b")", R"({"a":"b"})"},
        {R"({"a":[1,2)", R"({"a":[1]})"},  // the end of a number is no cut point
        {R"({"a":1,"b":"xy)", R"({"a":1,"b"})"},
        {R"({"a":{"b":[{"c":"d"},{"e")", R"({"a":{"b":[{"c":"d"},{"e"}]}})"},
        {R"({"a":"x\"y)", R"({"a"})"},
        {"```json\n{\"a\":[\"x\",", R"({"a":["x"]})"},
        {"```json {\"a\":1,",
         R"({"a":1})"},  // no line feed: nothing dropped, the object still found
        {"prose first {\"a\":true,", R"({"a":true})"},
        {R"({"a":]1,)", R"({"a":]1})"},  // a closer that does not match leaves the stack alone
        {"{", "{}"},
        {"no brace", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(closeTruncatedJSON(q(c.reply)), maybe(c.closed)) << c.reply;
}

// The times are rewritten in the text before any JSON reader sees it, which is why a bare 3:07,
// invalid as JSON, can still be read.
TEST(InsightsReplyText, MinuteTimesBecomeSeconds) {
    struct Case {
        const char* json;
        const char* normalized;
    };
    // "3:07" is 3 * 60 + 7 = 187 and "1:02:03" is 3600 + 120 + 3 = 3723; the quotes go with the
    // time, while blanks around the colon stay. Keys may have more letters before or after
    // "timestamp", as in "my_timestamps". The word as a value changes nothing, because no time
    // follows it. In "1:234" the match is 1:23, or 83, and the remaining 4 and quote are left
    // behind it.
    const Case cases[] = {
        {R"({"timestamp": "3:07"})", R"({"timestamp": 187})"},
        {R"({"timestamp":3:07})", R"({"timestamp":187})"},
        {R"({"close_timestamp": "1:02:03"})", R"({"close_timestamp": 3723})"},
        {R"({"timestamp" :	"01:02:03"})", R"({"timestamp" :	3723})"},
        {R"({"my_timestamps":"0:05","timestamp":"12:00"})",
         R"({"my_timestamps":5,"timestamp":720})"},
        {R"({"timestamp": "123:45"})", R"({"timestamp": "123:45"})"},  // three digits do not match
        {R"({"Timestamp": "1:23"})", R"({"Timestamp": "1:23"})"},      // case counts
        {R"({"time": "1:23"})", R"({"time": "1:23"})"},
        {R"({"timestamp": "1:2"})", R"({"timestamp": "1:2"})"},
        {R"({"timestamp": 42})", R"({"timestamp": 42})"},
        {R"({"text":"at 1:23","timestamp":"0:59"})", R"({"text":"at 1:23","timestamp":59})"},
        {R"({"timestamp": "1:234"})",
         R"({"timestamp": 834"})"},  // the expression stops after two digits
        {R"({"timestamp": "١:٢٣"})", R"({"timestamp": 83})"},  // digits of any script
        {R"({"time-stamp":"1:23","a":"timestamp"})", R"({"time-stamp":"1:23","a":"timestamp"})"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(normalizeTimestamps(q(c.json)), q(c.normalized)) << c.json;
}

// A comma goes when just white space stands between it and a closing bracket or brace, and that
// white space goes too.
TEST(InsightsReplyText, TrailingCommasGoWithTheirWhiteSpace) {
    struct Case {
        const char* json;
        const char* repaired;
    };
    // The text is gone through once: in "[1, ,]" the second comma is removed, which leaves the
    // first one in front of the bracket, and it is not looked at again. A comma with no closer
    // after it stays.
    const Case cases[] = {
        {R"({"a":1,})", R"({"a":1})"},      {"[1,2, \n\t]", "[1,2]"},
        {R"({"a":[1,],})", R"({"a":[1]})"}, {"[1, ,]", "[1, ]"},
        {R"({"a":", }"})", R"({"a":"}"})"},  // inside strings too
        {R"({"a":1})", R"({"a":1})"},       {",", ","},
    };
    for (const Case& c : cases)
        EXPECT_EQ(removeTrailingCommas(q(c.json)), q(c.repaired)) << c.json;
}

// --- parsing replies
// ------------------------------------------------------------------------------

TEST(InsightsReplyParsing, RepliesThatReadAndRepliesThatDoNot) {
    struct Case {
        const char* reply;
        bool reads;
    };
    // The two cut-off replies differ in where the cut falls. After "id":"x", the text closes to a
    // valid object. Within the title's value the closing leaves the bare key "title", which no
    // JSON reader accepts. An object without a single known key still reads, while a list at the
    // top level does not.
    const Case cases[] = {
        {"```json\n{\"recommendations\":[]}\n```\nThat is my analysis.", true},
        {"```json {\"recommendations\":[]}```", false},
        {"Sure! Here you go:\n{\"recommendations\":[]}\nAnything else?", true},
        {R"({"recommendations":[{"title":"a"},],})", true},
        {R"({"recommendations":[{"title":"a"}],"dynamic_blocks":[{"id":"x",)", true},
        {R"({"recommendations":[{"title":"a"}],"dynamic_blocks":[{"id":"x","title":"ab)", false},
        {R"({"unrelated":true})", true},
        {"[1,2,3]", false},
        {"no json here", false},
        {"{not json}", false},
        {R"({"a":1e309})", false},  // beyond the doubles: no JSON reader takes it
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseAnalysis(q(c.reply)).has_value(), c.reads) << c.reply;

    // The prose and the fence around the object are dropped. A null role is read as no role and
    // does not spoil the other fields.
    const std::optional<RawClassification> classification = parseClassification(
        q("The meeting is an "
          "interview.\n```json\n{\"meeting_type\":\"interview\",\"meeting_role\":null,"
          "\"confidence\":0.9,\"rationale\":\"r\"}\n```"));
    ASSERT_TRUE(classification);
    EXPECT_EQ(classification->meeting_type, u"interview"_qs);
    EXPECT_FALSE(classification->meeting_role);
    EXPECT_FALSE(parseClassification(q("It's an interview.")));
    // A number where a text is expected costs that field alone; the role beside it is still read.
    EXPECT_EQ(parseClassification(q(R"({"meeting_type":7,"meeting_role":"seller"})"))->meeting_role,
              u"seller"_qs);
}

// SmolLM3 3B, shown the schema, answered a real meeting's classification and analysis in the
// schema's own shape (these replies are its own, cut short): the values it gave are read.
TEST(InsightsReplyParsing, AnAnswerInTheSchemasOwnShapeIsRead) {
    // Two shapes are mixed here: the type is given directly under "properties", while the role is
    // an object whose "value" holds the answer. Both have to come out as plain texts.
    const std::optional<RawClassification> classification = parseClassification(q(
        "<think>\nOkay, let's see.\n</think>\n\n"
        R"({"type":"object","properties":{"meeting_type":"general","meeting_role":{"type":"string",)"
        R"("value":"participant"},"confidence":0.8,"rationale":"They troubleshoot a problem."}})"));
    ASSERT_TRUE(classification);
    EXPECT_EQ(classification->meeting_type, u"general"_qs);
    EXPECT_EQ(classification->meeting_role, u"participant"_qs);

    // The real blocks sit in the "items" of a schema array, inside "properties". The reader has to
    // unwrap both levels to reach them, and leave the members of the blocks themselves as they
    // are.
    const RawAnalysis analysis = analysisOf(
        "```json\n"
        R"({"type":"object","properties":{"dynamic_blocks":{"type":"array","description":"Role-)"
        R"(specific analysis blocks.","minItems":0,"maxItems":2,"items":[{"id":"clarityConcision",)"
        R"("title":"Clarity & Concision","assessment":"mixed","score":4,"summary":"Clear, long.",)"
        R"("evidence":[{"timestamp":1.5,"quote":"Had he married","takeaway":"Too long."}],)"
        R"("next_step":"Be brief."}]},"recommendations":{"type":"array","items":[{"type":)"
        R"("communication","priority":1,"title":"Lead with the answer","body":"b"}]}}})"
        "\n```");
    ASSERT_TRUE(analysis.dynamic_blocks);
    ASSERT_EQ(analysis.dynamic_blocks->size(), 1);
    const RawDynamicBlock& block = analysis.dynamic_blocks->first();
    EXPECT_EQ(block.id, u"clarityConcision"_qs);
    EXPECT_EQ(block.score, 4.0);
    ASSERT_TRUE(block.evidence);
    EXPECT_EQ(block.evidence->first().quote, u"Had he married"_qs);
    ASSERT_TRUE(analysis.recommendations);
    EXPECT_EQ(analysis.recommendations->first().type, u"communication"_qs)
        << "an answer's own \"type\" field stays";
    EXPECT_EQ(analysis.recommendations->first().title, u"Lead with the answer"_qs);

    // The schema given back with nothing chosen answers nothing: no classification (the meeting
    // goes on as a general one) and no analysis (it is asked once more). A field narrowed to one
    // choice is that choice.
    EXPECT_FALSE(parseAnalysis(
        q(R"({"type":"object","properties":{"dynamic_blocks":{"type":"array","description":"d",)"
          R"("minItems":0,"maxItems":2,"items":{"type":"object","required":["id"],"properties":)"
          R"({"id":{"type":"string","enum":["clarityConcision","questionQualityGeneral"]},)"
          R"("score":{"type":["number","null"],"minimum":1,"maximum":5}}}},"recommendations":)"
          R"({"type":"array","items":{"type":"object","properties":{"title":{"type":"string"}}}},)"
          R"("required":["dynamic_blocks","recommendations"]}})")));
    // Both enums offer two choices, so nothing was picked. The narrowed case below differs in
    // leaving one choice for the meeting type.
    const char* classificationSchema =
        R"({"type":"object","properties":{"meeting_type":{"type":"string","enum":["interview",)"
        R"("general"],"description":"d"},"meeting_role":{"type":"string","enum":["facilitator",)"
        R"("participant"]}}})";
    EXPECT_FALSE(parseClassification(q(classificationSchema)));
    const std::optional<RawClassification> narrowed = parseClassification(
        q(R"({"type":"object","properties":{"meeting_type":{"type":"string","enum":["general"],)"
          R"("description":"d"},"meeting_role":{"type":"string","enum":["facilitator","p"]}}})"));
    ASSERT_TRUE(narrowed);
    EXPECT_EQ(narrowed->meeting_type, u"general"_qs);
    EXPECT_FALSE(narrowed->meeting_role) << "a field left open is no answer";

    // An answer in the asked shape is read as it is: a field beside "value" that no schema word
    // names keeps the object whole.
    const RawAnalysis plain = analysisOf(
        R"({"recommendations":[{"type":"delivery","value":"x","title":"t","priority":2}]})");
    ASSERT_TRUE(plain.recommendations);
    EXPECT_EQ(plain.recommendations->first().type, u"delivery"_qs);
    EXPECT_EQ(plain.recommendations->first().title, u"t"_qs);
}

// Comma removal also changes text inside strings, so running it on a reply that already reads
// would damage the user's texts. The title shows which of the two readings was used.
TEST(InsightsReplyParsing, AValidReplyIsReadUnchangedAndCommasOnlyRepairedWhenNeeded) {
    // Valid JSON: the first reading takes it, so the ", }" inside the text stays.
    RawAnalysis valid = analysisOf(R"({"recommendations":[{"title":"a, }","body":"b"}]})");
    EXPECT_EQ(valid.recommendations->first().title, u"a, }"_qs);
    // Not valid: the second reading removes the trailing commas, inside strings too.
    RawAnalysis repaired = analysisOf(R"({"recommendations":[{"title":"a, }","body":"b",},]})");
    EXPECT_EQ(repaired.recommendations->first().title, u"a}"_qs);
    EXPECT_EQ(repaired.recommendations->first().body, u"b"_qs);
}

TEST(InsightsReplyParsing, TimesAndFieldsAreReadOneByOne) {
    // The bare 1:02:03 makes this text invalid until the times have been rewritten, so the whole
    // reply depends on that repair. "123:45" is not rewritten and stays a string, which does not
    // count as a time.
    const RawAnalysis a = analysisOf(R"({
        "agenda_setting": {"had_agenda": true, "timestamp": "3:07", "clarity": "clear"},
        "meeting_close": {"close_timestamp": 1:02:03, "had_summary": "yes", "action_items": [{"text": "t", "timestamp": "0:42"}]},
        "dynamic_blocks": [{"id": "starAnswerQuality", "evidence": [{"timestamp": "123:45", "quote": "q"}]}]
    })");
    // The expected seconds are 3 * 60 + 7 = 187, 3600 + 2 * 60 + 3 = 3723 and, for the action
    // item, 42.
    EXPECT_EQ(a.agenda_setting->timestamp, 187);
    EXPECT_EQ(a.agenda_setting->had_agenda, true);
    EXPECT_EQ(a.meeting_close->close_timestamp, 3723);
    EXPECT_FALSE(a.meeting_close->had_summary);  // a string is no truth value
    EXPECT_EQ(a.meeting_close->action_items->first().timestamp, 42);
    EXPECT_FALSE(a.dynamic_blocks->first().evidence->first().timestamp);  // still a string
    // A section the reply leaves out is absent, which is not the same as an empty list.
    EXPECT_FALSE(a.recommendations);

    const RawAnalysis wrong = analysisOf(
        R"({"agenda_setting":"we had one","recommendations":[{"title":"a"},"b"],"dynamic_blocks":[{"id":"x"}]})");
    // A section of the wrong kind is dropped by itself: the dynamic blocks of the same reply are
    // still read.
    EXPECT_FALSE(wrong.agenda_setting);
    EXPECT_FALSE(wrong.recommendations);  // one element that is no object drops the list
    EXPECT_EQ(wrong.dynamic_blocks->size(), 1);

    // An empty object is a reply that reads, with none of its sections present. It is not treated
    // as a failure.
    const RawAnalysis empty = analysisOf("{}");
    EXPECT_FALSE(empty.agenda_setting || empty.meeting_close || empty.dynamic_blocks ||
                 empty.recommendations);
}

TEST(InsightsReplyParsing, HostileReplies) {
    // A megabyte of recommendations cut off in the middle of one: the complete ones are kept.
    QString big = q(R"({"recommendations":[)");
    // The running number goes into the body, so that a lost or reordered item can be noticed
    // afterwards.
    const QString item =
        q(R"({"type":"tip","priority":1,"title":"Pause before you answer","body":"%1"},)");
    int items = 0;
    // Items are added until the text reaches one mebibyte; the count is kept because it follows
    // from the length of an item.
    while (big.size() < 1024 * 1024) {
        big += item.arg(items);
        ++items;
    }
    // Cut after a complete member: the last item keeps what it has.
    const std::optional<RawAnalysis> cut =
        parseAnalysis(big + q(R"({"type":"tip","title":"cut off",)"));
    ASSERT_TRUE(cut);
    // The complete items and the cut one, which ends after a full member and so closes to a valid
    // object.
    ASSERT_EQ(cut->recommendations->size(), items + 1);
    EXPECT_EQ(cut->recommendations->last().title, u"cut off"_qs);
    // The last complete item was given the number items - 1, so finding it at that index shows
    // that the ones before it are all there.
    EXPECT_EQ(cut->recommendations->at(items - 1).body, QString::number(items - 1));
    // Cut inside a value: its key is left without one, and nothing reads.
    EXPECT_FALSE(parseAnalysis(big + q(R"({"type":"tip","title":"cut off mid-wa)")));

    // A hundred thousand nested brackets, closed or not: the scanners keep their stack on the
    // heap, and the JSON reader refuses the depth.
    const QString open(100000, u'[');
    EXPECT_FALSE(parseAnalysis(u"{\"a\":"_qs + open));
    EXPECT_FALSE(parseAnalysis(u"{\"a\":"_qs + open + QString(100000, u']') + u'}'));
    EXPECT_FALSE(parseAnalysis(QString(100000, u'{') + QString(100000, u'}')));
    QString commas = u"{\"a\":"_qs;
    // Every "[1," ends in a comma that is a cut point at its own depth, so none of the levels is
    // cut away and all hundred thousand have to be closed again.
    for (int i = 0; i < 100000; ++i)
        commas += u"[1,"_qs;
    const std::optional<QString> closedDeep = closeTruncatedJSON(commas);
    ASSERT_TRUE(closedDeep);
    // The closers come in reverse order of opening: first the brackets, then the one brace from
    // the start.
    EXPECT_TRUE(closedDeep->endsWith(QString(100000, u']') + u'}'));
    // The closed text is well formed, but it is still nested too deeply for the reader, so closing
    // does not get round its limit.
    EXPECT_FALSE(parseAnalysis(commas));
    // Opening braces alone have no cut point after the first: it closes to an empty object.
    EXPECT_EQ(closeTruncatedJSON(QString(100000, u'{')), u"{}"_qs);
    // The same number of braces with their closers was refused above, because that text is
    // complete and goes to the reader at full depth. Here the closing repair cuts it down to {},
    // which reads as an empty analysis.
    EXPECT_TRUE(parseAnalysis(QString(100000, u'{')));

    // Invalid UTF-8 reaches us as replacement characters: inside strings they are text,
    // outside them the reply is no JSON.
    const QByteArray bytes(
        "{\"recommendations\":[{\"title\":\"a\xff\xc3\x28\xed\xa0\x80\xc0\xaf\"}]}");
    const std::optional<RawAnalysis> mojibake = parseAnalysis(QString::fromUtf8(bytes));
    ASSERT_TRUE(mojibake);
    EXPECT_TRUE(mojibake->recommendations->first().title->startsWith(u'a'));
    EXPECT_TRUE(mojibake->recommendations->first().title->contains(QChar::ReplacementCharacter));
    EXPECT_FALSE(parseAnalysis(QString::fromUtf8("{\"a\":\xff}")));
    // A lone surrogate, which no UTF-8 can carry, costs its character only.
    EXPECT_TRUE(
        parseAnalysis(u"{\"recommendations\":[{\"title\":\""_qs + QChar(0xd800) + u"\"}]}"_qs));

    // Numbers at the edges of the doubles and beyond 64 bits.
    const RawAnalysis edges = analysisOf(R"({
        "agenda_setting": {"had_agenda": true, "timestamp": 1e308},
        "dynamic_blocks": [{"id": "starAnswerQuality", "score": 1e308},
                           {"id": "roleFitStorytelling", "score": 123456789012345678901234567890},
                           {"id": "candidateQuestionStrategy", "score": -1e300}],
        "recommendations": [{"title": "huge", "priority": 1e19}, {"title": "tiny", "priority": -1e300},
                            {"title": "two", "priority": 2}, {"title": "late", "timestamp": 1e308}]})");
    // Times are passed on as doubles without a limit, so a huge one arrives unchanged.
    EXPECT_EQ(makeAgendaSetting(edges.agenda_setting)->agendaMoment->timestamp, 1e308);
    const QList<MeetingDynamicInsightBlock> scored =
        makeDynamicBlocks(edges.dynamic_blocks, interviewee());
    ASSERT_EQ(scored.size(), 3);
    // The scores have to be limited to 1 to 5 while they are still doubles: converting 1e308 or a
    // thirty-digit number to an integer type first would be undefined behaviour.
    EXPECT_EQ(scored[0].score, 5);
    EXPECT_EQ(scored[1].score, 5);
    EXPECT_EQ(scored[2].score, 1);
    // The entry without a priority comes after -1e300 and before 2, where a priority of 0 would
    // stand.
    const QList<Recommendation> ranked = makeRecommendations(edges.recommendations);
    // The raw order puts -1e300 first and 1e19 last; both map to priority 0.
    EXPECT_EQ(titlesOf(ranked), (QStringList{u"tiny"_qs, u"late"_qs, u"two"_qs, u"huge"_qs}));
    EXPECT_EQ(ranked[0].priority, 0);
    // 1e19 is larger than a 64-bit signed integer can hold. The document shows 0 for it, yet the
    // entry stays last, because sorting used the number from the reply. Sorting by the mapped
    // priority would have moved it to the front.
    EXPECT_EQ(ranked[3].priority, 0);
    EXPECT_EQ(ranked[1].timestamp, 1e308);
}

// --- mapping onto the document
// --------------------------------------------------------------------

TEST(InsightsReplyMapping, AgendaDefaults) {
    struct Case {
        const char* json;
        bool moment;
        AgendaClarity clarity;
        AgendaAssessment assessment;
    };
    // had_agenda alone decides whether there is an agenda moment: with false, the given text is
    // not used. Without an assessment the result is Present when there was an agenda and Missing
    // otherwise, while a given "weak" is kept even without one. The words are compared with their
    // case, so "Clear" is no known clarity and becomes None.
    const Case cases[] = {
        {R"({"had_agenda":true,"clarity":"clear","assessment":"strong"})", true,
         AgendaClarity::Clear, AgendaAssessment::Strong},
        {R"({"had_agenda":true,"clarity":"Clear"})", true, AgendaClarity::None,
         AgendaAssessment::Present},
        {R"({"had_agenda":false,"agenda_text":"We will cover X"})", false, AgendaClarity::None,
         AgendaAssessment::Missing},
        {R"({"agenda_text":"x","assessment":"weak"})", false, AgendaClarity::None,
         AgendaAssessment::Weak},
        {"{}", false, AgendaClarity::None, AgendaAssessment::Missing},
    };
    for (const Case& c : cases) {
        // This starts from parsed JSON and goes past the text repairs, so a failure here lies in
        // reading the section or in mapping it.
        const std::optional<AgendaSettingAnalysis> agenda =
            makeAgendaSetting(RawAgenda::fromJson(QJsonDocument::fromJson(c.json).object()));
        ASSERT_TRUE(agenda) << c.json;
        EXPECT_EQ(agenda->agendaMoment.has_value(), c.moment) << c.json;
        // The cases without a moment have no clarity to compare.
        if (agenda->agendaMoment)
            EXPECT_EQ(agenda->agendaMoment->clarity, c.clarity) << c.json;
        EXPECT_EQ(agenda->assessment, c.assessment) << c.json;
    }
    // The values follow the field order of RawAgenda: had_agenda, time, text, clarity, assessment,
    // suggestion.
    const std::optional<AgendaSettingAnalysis> full = makeAgendaSetting(RawAgenda{
        true, 12.5, u"Today: budget"_qs, u"implicit"_qs, std::nullopt, u"Say it sooner."_qs});
    EXPECT_EQ(full->agendaMoment,
              (AgendaMoment{12.5, u"Today: budget"_qs, AgendaClarity::Implicit}));
    EXPECT_EQ(full->suggestion, u"Say it sooner."_qs);
    // A section the reply left out stays out of the document, whereas the empty object in the
    // table above gives a section filled with defaults.
    EXPECT_FALSE(makeAgendaSetting(std::nullopt));
    EXPECT_FALSE(RawAgenda::fromJson(QJsonValue(u"text"_qs)));
}

TEST(InsightsReplyMapping, CloseDefaults) {
    // A close with none of its fields set is still a section: it has no moment, no action items,
    // and counts as Abrupt.
    const std::optional<MeetingCloseAnalysis> abrupt = makeMeetingClose(RawClose{});
    ASSERT_TRUE(abrupt);
    EXPECT_FALSE(abrupt->closeMoment);
    EXPECT_EQ(abrupt->assessment, CloseAssessment::Abrupt);
    EXPECT_TRUE(abrupt->actionItems.isEmpty());

    const RawAnalysis a =
        analysisOf(R"({"meeting_close":{"had_next_steps":true,"close_text":"Thanks all",
        "action_items":[{"text":"Send the deck","timestamp":61},{}],"assessment":"Strong"}})");
    const std::optional<MeetingCloseAnalysis> close = makeMeetingClose(a.meeting_close);
    // The reply gives no time for the close, so the moment is placed at 0 and keeps its text.
    EXPECT_EQ(close->closeMoment, (CloseMoment{0, u"Thanks all"_qs}));
    EXPECT_EQ(close->assessment, CloseAssessment::Adequate);  // "Strong" is not accepted
    ASSERT_EQ(close->actionItems.size(), 2);                  // none dropped
    EXPECT_EQ(close->actionItems[0].text, u"Send the deck"_qs);
    EXPECT_EQ(close->actionItems[0].timestamp, 61);
    // The second action item was an empty object. It is kept with an empty text, so the number of
    // items stays that of the reply.
    EXPECT_EQ(close->actionItems[1].text, QString());
    // The reply carries no ids for action items. They are made during the mapping as UUIDs, and
    // two items of one reply must not share one.
    EXPECT_NE(close->actionItems[0].id, close->actionItems[1].id);
    EXPECT_FALSE(QUuid::fromString(close->actionItems[0].id).isNull());

    // A time alone is enough for a close moment, which then has an empty text.
    RawClose timed;
    timed.close_timestamp = 30;
    EXPECT_EQ(makeMeetingClose(timed)->closeMoment, (CloseMoment{30, QString()}));
}

TEST(InsightsReplyMapping, DynamicBlockScoresAndChoices) {
    struct Case {
        const char* score;
        const char* assessment;
        std::optional<qint64> expected;
    };
    // Scores are rounded with halves going away from zero and then held within 1 to 5: 4.5 gives
    // 5, 2.5 gives 3, 3.49 gives 3, and 0.2 would round to 0 but is raised to 1. A number in
    // quotes is no score. A not-applicable block loses its score but is still returned at this
    // stage; makeInsightsResponse is where it is removed.
    const Case cases[] = {
        {"4.5", "\"strong\"", 5},
        {"0.2", "\"solid\"", 1},
        {"9", "\"mixed\"", 5},
        {"-3", "\"needs_work\"", 1},
        {"2.5", "\"mixed\"", 3},
        {"3.49", "\"mixed\"", 3},
        {"\"4\"", "\"strong\"", std::nullopt},
        {"null", "\"strong\"", std::nullopt},
        {"4", "\"not_applicable\"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string json = std::string(R"([{"id":"starAnswerQuality","score":)") + c.score +
                                 R"(,"assessment":)" + c.assessment + "}]";
        const QList<MeetingDynamicInsightBlock> blocks = blocksOf(json.c_str());
        ASSERT_EQ(blocks.size(), 1) << json;
        EXPECT_EQ(blocks[0].score, c.expected) << json;
    }

    // Of two blocks with the same id the first is kept, and those with an unknown id or none are
    // dropped, so five entries give two. They keep the reply's order: here the storytelling block
    // comes first, while the whole-document test below has it second.
    const QList<MeetingDynamicInsightBlock> chosen = blocksOf(R"([
        {"id":"roleFitStorytelling","title":"  Your stories  ","assessment":"Strong","summary":"s","next_step":"n"},
        {"id":"roleFitStorytelling","title":"second"},
        {"id":"unknownBlock","title":"dropped"},
        {"title":"no id"},
        {"id":"starAnswerQuality","title":"   ","evidence":[
            {"quote":"","takeaway":""},{"timestamp":-4,"quote":"q2"},{"quote":"q3","takeaway":"t3"}]}])");
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0].id, u"roleFitStorytelling"_qs);
    EXPECT_EQ(chosen[0].title, u"  Your stories  "_qs);  // blanks around words stay
    // "Strong" with a capital is not a known assessment, and an unknown one becomes Mixed.
    EXPECT_EQ(chosen[0].assessment, DynamicInsightAssessment::Mixed);
    EXPECT_EQ(chosen[0].summary, u"s"_qs);
    EXPECT_EQ(chosen[0].nextStep, u"n"_qs);
    EXPECT_EQ(chosen[1].id, u"starAnswerQuality"_qs);
    EXPECT_EQ(chosen[1].title, u"STAR Answer Quality"_qs);  // a title of blanks shows the label
    // Three evidence items go in and only the second comes out. The limit of two is applied before
    // an item is dropped, so q3 does not move up into the place of the first. The time of -4 is
    // raised to 0.
    EXPECT_EQ(chosen[1].evidence, (QList<DynamicInsightEvidence>{{0, u"q2"_qs, QString()}}));

    // An id is accepted only if a spec asks for it, so with no specs even a known id gives
    // nothing.
    EXPECT_TRUE(makeDynamicBlocks(
                    QList<RawDynamicBlock>{RawDynamicBlock{.id = u"starAnswerQuality"_qs}}, {})
                    .isEmpty());
    EXPECT_TRUE(makeDynamicBlocks(std::nullopt, interviewee()).isEmpty());
}

TEST(InsightsReplyMapping, Recommendations) {
    // The lowest number comes first, and an entry without a priority comes before 1. The value 1.2
    // sorts after 1, although both become 1 once rounded.
    const RawAnalysis a = analysisOf(R"({"recommendations":[
        {"title":"two","priority":2},{"title":"none"},{"title":"one a","priority":1},{"title":"one b","priority":1.2}]})");
    EXPECT_EQ(titlesOf(makeRecommendations(a.recommendations)),
              (QStringList{u"none"_qs, u"one a"_qs, u"one b"_qs, u"two"_qs}));
    EXPECT_TRUE(makeRecommendations(std::nullopt).isEmpty());

    // The values stand for type, priority, title, body, icon, style and time. Missing type and
    // priority become Tip and 0, and "Positive" with a capital falls back to Neutral.
    const Recommendation zero = makeRecommendation(RawRecommendation{
        std::nullopt, std::nullopt, u"t"_qs, u"b"_qs, u""_qs, u"Positive"_qs, 0.0});
    EXPECT_EQ(zero.type, RecommendationType::Tip);
    EXPECT_EQ(zero.priority, 0);
    EXPECT_FALSE(zero.icon);
    EXPECT_EQ(zero.style, RecommendationStyle::Neutral);
    // A time of 0 counts as no time, so there is no moment to play and the entry gets neither a
    // label nor an action.
    EXPECT_FALSE(zero.timestamp);
    EXPECT_FALSE(zero.actionLabel);
    EXPECT_EQ(zero.actionType, RecommendationActionType::None);
    EXPECT_FALSE(QUuid::fromString(zero.id).isNull());

    const Recommendation timed = makeRecommendation(RawRecommendation{
        u"goalCheck"_qs, 2.5, u"t"_qs, u"b"_qs, u"star.fill"_qs, u"growth"_qs, 42.5});
    EXPECT_EQ(timed.type, RecommendationType::GoalCheck);
    EXPECT_EQ(timed.priority, 3);  // halves away from zero
    EXPECT_EQ(timed.icon, u"star.fill"_qs);
    EXPECT_EQ(timed.style, RecommendationStyle::Growth);
    EXPECT_EQ(timed.timestamp, 42.5);
    // The "Listen" label and the Play action are not in the reply; they follow from the time being
    // above 0.
    EXPECT_EQ(timed.actionLabel, u"Listen"_qs);
    EXPECT_EQ(timed.actionType, RecommendationActionType::Play);

    // The type names are compared as they are spelled in the document, so "goal_check" is not
    // taken for "goalCheck" and falls back to Tip.
    EXPECT_EQ(makeRecommendation(RawRecommendation{.type = u"goal_check"_qs}).type,
              RecommendationType::Tip);
}

TEST(InsightsReplyMapping, TheWholeDocument) {
    // The reply goes over several limits on purpose: eight recommendations in falling order, three
    // evidence items and a block that is not applicable. It also answers for the agenda and the
    // close, whether or not the meeting asks for them.
    const RawAnalysis a = analysisOf(R"({
        "agenda_setting": {"had_agenda": true},
        "meeting_close": {"had_summary": true},
        "dynamic_blocks": [
            {"id": "candidateQuestionStrategy", "assessment": "not_applicable", "score": 3},
            {"id": "starAnswerQuality", "title": "STAR", "assessment": "solid", "score": 4,
             "evidence": [{"quote": "a"}, {"quote": "b"}, {"quote": "c"}]},
            {"id": "roleFitStorytelling", "assessment": "strong"}],
        "recommendations": [
            {"title": "r8", "priority": 8}, {"title": "r7", "priority": 7}, {"title": "r6", "priority": 6},
            {"title": "r5", "priority": 5}, {"title": "r4", "priority": 4}, {"title": "r3", "priority": 3},
            {"title": "r2", "priority": 2.4}, {"title": "r1", "priority": 1}]})");
    FillerWordsAnalysis fillers;
    // The note makes this value differ from an empty one, so the comparison below shows that it
    // was really carried over.
    fillers.comparisonNote = u"note"_qs;

    // An interview asks for neither the agenda nor the close: both stay out whatever the reply
    // holds.
    const MeetingInsightsResponse doc = makeInsightsResponse(
        a, fillers, MeetingType::interview, MeetingRole::interviewee, interviewee(), false, false);
    EXPECT_FALSE(doc.agendaSetting);
    EXPECT_FALSE(doc.meetingClose);
    EXPECT_EQ(doc.fillerWords, fillers);
    EXPECT_EQ(doc.meetingType, MeetingType::interview);
    EXPECT_EQ(doc.meetingRole, MeetingRole::interviewee);
    ASSERT_EQ(doc.dynamicBlocks.size(), 2);  // the not-applicable one removed
    EXPECT_EQ(doc.dynamicBlocks[0].id, u"starAnswerQuality"_qs);
    // The third evidence item is cut off.
    EXPECT_EQ(doc.dynamicBlocks[0].evidence.size(), 2);
    // Sorting has to come before the cut to six: r7 and r8 drop out. Cutting the reply's own order
    // first would have kept r8 to r3 and lost the two most important ones.
    EXPECT_EQ(titlesOf(doc.recommendations),
              (QStringList{u"r1"_qs, u"r2"_qs, u"r3"_qs, u"r4"_qs, u"r5"_qs, u"r6"_qs}));
    ASSERT_TRUE(doc.blocks);
    QStringList blockIds;
    for (const InsightBlockDescriptor& b : *doc.blocks)
        blockIds.append(b.id + u'=' + b.label);
    // The list opens with the recommendations, then come the dynamic blocks in their order, and
    // the filler words close it. The label is the reply's title where there is one, as in "STAR",
    // and the spec's own label otherwise.
    EXPECT_EQ(blockIds,
              (QStringList{u"recommendations=Recommendations"_qs, u"starAnswerQuality=STAR"_qs,
                           u"roleFitStorytelling=Role Fit Storytelling"_qs,
                           u"fillerWords=Filler Words"_qs}));

    // The meeting page reads the document back as it was written.
    const MeetingInsightsResponse back = MeetingInsightsResponse::fromJson(doc.toJson());
    // Equality covers the generated ids as well, so these have to be written out and read back,
    // not made anew.
    EXPECT_EQ(back, doc);

    // A sales call asks for both; no filler section hides its block.
    const MeetingInsightsResponse sales = makeInsightsResponse(
        a, std::nullopt, MeetingType::salesCall, MeetingRole::seller,
        dynamicBlockSpecs(MeetingType::salesCall, MeetingRole::seller), true, true);
    EXPECT_TRUE(sales.agendaSetting);
    EXPECT_TRUE(sales.meetingClose);
    EXPECT_TRUE(sales.dynamicBlocks.isEmpty());  // none of the reply's ids was requested
    QStringList salesBlocks;
    for (const InsightBlockDescriptor& b : *sales.blocks)
        salesBlocks.append(b.id);
    // Without filler words their entry is missing from the list, and the agenda and the close
    // follow the recommendations in that order.
    EXPECT_EQ(salesBlocks,
              (QStringList{u"recommendations"_qs, u"agendaSetting"_qs, u"meetingClose"_qs}));

    // An object with none of the keys: a document with nothing but the block list.
    const MeetingInsightsResponse bare =
        makeInsightsResponse(analysisOf("{}"), std::nullopt, MeetingType::general, std::nullopt,
                             dynamicBlockSpecs(MeetingType::general, std::nullopt), false, false);
    EXPECT_TRUE(bare.dynamicBlocks.isEmpty());
    EXPECT_TRUE(bare.recommendations.isEmpty());
    // The recommendations entry is listed even when there are no recommendations to show.
    EXPECT_EQ(bare.blocks->size(), 1);

    // With no analysis requested, no dynamic block survives.
    EXPECT_TRUE(makeInsightsResponse(a, std::nullopt, MeetingType::interview, std::nullopt, {},
                                     false, false)
                    .dynamicBlocks.isEmpty());
}
