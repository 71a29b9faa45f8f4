#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include "shared/TranscriptSegment.h"

using tessarine::DecodingError;
using tessarine::TranscriptSegment;
using Speaker = tessarine::TranscriptSegment::Speaker;

namespace {

QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

}  // namespace

TEST(TranscriptSegment, ChoosesOneKeySetForTheWholeObject) {
    // Both start keys: camelCase wins and the snake_case value is ignored.
    auto s = TranscriptSegment::fromJson(
        parse(R"({"speaker":"Me","text":"a","startTime":1.5,"start_time":9,"end_time":4})"));
    EXPECT_EQ(s.startTime, 1.5);
    EXPECT_EQ(s.endTime, 0);  // "end_time" is not a camelCase key

    // snake_case never carries a label.
    s = TranscriptSegment::fromJson(
        parse(R"({"speaker":"Them","text":"b","start_time":2,"end_time":3,"speakerLabel":"S2"})"));
    EXPECT_EQ(s.startTime, 2);
    EXPECT_EQ(s.endTime, 3);
    EXPECT_FALSE(s.speakerLabel.has_value());

    // "startTime": null chooses camelCase and fails there; no fallback to "start_time".
    EXPECT_THROW(TranscriptSegment::fromJson(
                     parse(R"({"speaker":"Me","text":"c","startTime":null,"start_time":1})")),
                 DecodingError);
}

TEST(TranscriptSegment, RequiredAndDefaultedFields) {
    const char* failing[] = {
        R"({"speaker":"me","text":"x","startTime":0})",    // raw values are case-sensitive
        R"({"speaker":"Me","startTime":0})",               // no text
        R"({"speaker":"Me","text":3,"startTime":0})",      // text of the wrong type
        R"({"text":"x","startTime":0})",                   // no speaker
        R"({"speaker":"Me","text":"x","startTime":"1"})",  // start time as text
    };
    for (const char* json : failing) {
        EXPECT_THROW(TranscriptSegment::fromJson(parse(json)), DecodingError) << json;
    }
    EXPECT_THROW(TranscriptSegment::fromJson(QJsonValue(3)), DecodingError);

    const char* noId =
        R"({"speaker":"Them","text":"x","startTime":1,"confidence":null,"id":"nope"})";
    const auto a = TranscriptSegment::fromJson(parse(noId));
    const auto b = TranscriptSegment::fromJson(parse(noId));
    EXPECT_FALSE(a.id.isNull());
    EXPECT_NE(a, b);  // a fresh id at every decoding
    EXPECT_EQ(a.endTime, 0);
    EXPECT_FALSE(a.confidence.has_value());
    EXPECT_FALSE(a.toJson().contains(u"confidence"));
}

TEST(TranscriptSegment, EncodesCamelCaseAndRoundTrips) {
    const auto s = TranscriptSegment::make(Speaker::Them, QStringLiteral("hello"), 1.25, 2.5, 0.9,
                                           QStringLiteral("Speaker 2"));
    const QJsonObject o = s.toJson();
    EXPECT_EQ(o.value(u"id").toString(), s.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(o.value(u"speaker").toString(), u"Them");
    EXPECT_EQ(o.value(u"speakerLabel").toString(), u"Speaker 2");
    EXPECT_EQ(TranscriptSegment::fromJson(o), s);
}

TEST(TranscriptSegment, PlainTextJoinsRunsOfTheSameName) {
    using Segments = QList<TranscriptSegment>;
    const auto seg = [](Speaker who, const char* text, std::optional<QString> label = {}) {
        return TranscriptSegment::make(who, QString::fromUtf8(text), 0, 0, {}, label);
    };
    EXPECT_EQ(TranscriptSegment::plainText({}), QString());
    EXPECT_EQ(TranscriptSegment::plainText(
                  Segments{seg(Speaker::Me, "Hi"), seg(Speaker::Me, "there"),
                           seg(Speaker::Them, "Hello"), seg(Speaker::Me, "Bye")}),
              QStringLiteral("Me: Hi there\nThem: Hello\nMe: Bye"));
    const QMap<QString, QString> names{{QStringLiteral("Speaker 2"), QStringLiteral("Dana")}};
    const Segments labelled{seg(Speaker::Them, "x", QStringLiteral("Speaker 2"))};
    EXPECT_EQ(TranscriptSegment::plainText(labelled), QStringLiteral("Speaker 2: x"));
    EXPECT_EQ(TranscriptSegment::plainText(labelled, names), QStringLiteral("Dana: x"));
    EXPECT_EQ(TranscriptSegment::plainText(Segments{seg(Speaker::Them, "y")}, names),
              QStringLiteral("Them: y"));
    // Labels that map to the same name form one line; an empty text still joins its run.
    const QMap<QString, QString> same{{QStringLiteral("A"), QStringLiteral("Dana")},
                                      {QStringLiteral("B"), QStringLiteral("Dana")}};
    EXPECT_EQ(TranscriptSegment::plainText(Segments{seg(Speaker::Them, "1", QStringLiteral("A")),
                                                    seg(Speaker::Them, "2", QStringLiteral("B"))},
                                           same),
              QStringLiteral("Dana: 1 2"));
    EXPECT_EQ(TranscriptSegment::plainText(Segments{seg(Speaker::Me, "a"), seg(Speaker::Me, "")}),
              QStringLiteral("Me: a "));
}

// Word times go with the segment and come back as they were; a list that is not one of words
// with both times is dropped, never the segment, and a segment without them writes no key.
TEST(TranscriptSegment, WordTimesRoundTripAndAreReadLeniently) {
    auto s = TranscriptSegment::make(Speaker::Me, QStringLiteral("so far"), 5, 5.5);
    EXPECT_FALSE(s.toJson().contains(u"words"));
    s.words = QList<TranscriptSegment::Word>{{QStringLiteral("so"), 5, 5.2},
                                             {QStringLiteral("far"), 5.3, 5.5}};
    const QJsonObject o = s.toJson();
    EXPECT_EQ(o.value(u"words").toArray().at(1).toObject().value(u"startTime").toDouble(), 5.3);
    EXPECT_EQ(TranscriptSegment::fromJson(o), s);
    EXPECT_EQ(s.shiftedBy(2).words->at(1),
              (TranscriptSegment::Word{QStringLiteral("far"), 7.3, 7.5}));

    const char* dropped[] = {
        R"({"speaker":"Me","text":"a","startTime":1,"words":{"word":"a"}})",
        R"({"speaker":"Me","text":"a","startTime":1,"words":[{"word":"a","startTime":1}]})",
        R"({"speaker":"Me","text":"a b","startTime":1,"words":[{"word":"a","startTime":1,
            "endTime":2},3]})",
        R"({"speaker":"Me","text":"a","startTime":1,"words":[{"word":1,"startTime":1,
            "endTime":2}]})",
    };
    for (const char* json : dropped) {
        const auto read = TranscriptSegment::fromJson(parse(json));
        EXPECT_FALSE(read.words) << json;
        EXPECT_EQ(read.text.left(1), u"a") << json;
    }
    // snake_case records, the backend's older form, carry none.
    EXPECT_FALSE(TranscriptSegment::fromJson(
                     parse(R"({"speaker":"Me","text":"a","start_time":1,"words":[{"word":"a",
                           "startTime":1,"endTime":2}]})"))
                     .words);
}
