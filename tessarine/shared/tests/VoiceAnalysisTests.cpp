/*
 * Checks what the voice analysis types accept from JSON, refuse and write back, and how a moment's
 * times become a clip range. Two ways of reading are covered. Through
 * VoiceAnalysisResponse::fromJson a moment may lack members, and a refusal comes back as an empty
 * optional for the whole document. VoiceMoment::fromJson called directly demands its members and
 * throws DecodingError.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/VoiceAnalysis.h"

namespace tessarine {
namespace {

// Malformed text gives an empty object, which the response decoder accepts, so a typo in a case
// that must be refused fails its test instead of passing unnoticed.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

TEST(VoiceAnalysis, DecodesLenientMembersAndRoundTrips) {
    const auto empty = VoiceAnalysisResponse::fromJson({});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, VoiceAnalysisResponse{});

    const auto doc = VoiceAnalysisResponse::fromJson(parse(R"({
        "overallScore": 72, "overallAssessment": "Steady", "momentsSummary": null,
        "strengths": ["pace"], "areasForImprovement": null,
        "dimensions": [{"name": "Pace", "assessment": "surprising", "summary": "ok", "score": null},
                       {"name": "Tone", "assessment": "needs_work", "summary": "flat", "score": 2}],
        "moments": [{"id": "m1", "startTime": 61, "score": 80}, {}]})"));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->overallScore, 72);
    // An unknown assessment word falls back to Mixed, while a missing assessment refuses the
    // document (see the next test).
    EXPECT_EQ(doc->dimensions[0].assessment, DynamicInsightAssessment::Mixed);
    EXPECT_FALSE(doc->dimensions[0].score);
    EXPECT_EQ(doc->dimensions[1].assessment, DynamicInsightAssessment::NeedsWork);
    // The empty object still counts as a moment, with its members at their defaults.
    EXPECT_EQ(doc->moments.size(), 2);
    EXPECT_TRUE(doc->moments[1].transcriptExcerpt.isEmpty());
    const QJsonObject written = doc->toJson();
    // The null score was read as no score, and is written as no key rather than as null.
    EXPECT_FALSE(written[u"dimensions"].toArray()[0].toObject().contains(u"score"));
    EXPECT_EQ(VoiceAnalysisResponse::fromJson(written), doc);
}

TEST(VoiceAnalysis, WrongTypesFailTheWholeDocument) {
    const char* bad[] = {
        R"({"overallScore": 72.5})",
        R"({"overallScore": "72"})",
        R"({"overallScore": 1e300})",
        R"({"strengths": [1]})",
        R"({"dimensions": [{"name": "Pace", "summary": "no assessment"}]})",
        R"({"dimensions": [{"assessment": "strong", "summary": "no name"}]})",
        R"({"moments": [{"startTime": "soon"}]})",
        R"({"moments": [{"score": 7.5}]})",
        R"({"moments": {"id": "not a list"}})",
        R"({"moments": [3]})",
    };
    for (const char* text : bad)
        EXPECT_FALSE(VoiceAnalysisResponse::fromJson(parse(text))) << text;
}

TEST(VoiceMoment, ClipRangeStartsAtZeroLastsAtMostThirtySecondsAndIsNeverInverted) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double start, end, clipStart, clipEnd;
    };
    // The end is capped at start + 30 (12.5 to 95 gives 42.5) and raised to the start if earlier
    // (40 to 35 gives 40). A NaN start becomes 0 and a NaN end becomes the start.
    const Case cases[] = {
        {12.5, 20.0, 12.5, 20.0}, {12.5, 95.0, 12.5, 42.5}, {-3.0, 10.0, 0, 10.0},
        {40.0, 35.0, 40.0, 40.0}, {nan, 10.0, 0, 10.0},     {5.0, nan, 5.0, 5.0},
        {-inf, inf, 0, 30.0},     {inf, inf, inf, inf},     {7.0, 7.0, 7.0, 7.0},
    };
    for (const Case& c : cases) {
        VoiceMoment m;
        m.startTime = c.start;
        m.endTime = c.end;
        const auto [start, end] = m.clipRange();
        // NaN equals nothing, itself included, so one leaking out of clipRange fails here.
        EXPECT_EQ(start, c.clipStart) << c.start << " " << c.end;
        EXPECT_EQ(end, c.clipEnd) << c.start << " " << c.end;
    }
}

TEST(VoiceMoment, EverySixFieldsIsRequiredWithItsTypeAndAllAreWritten) {
    const QJsonObject whole =
        parse(R"({"id": "m1", "startTime": 12.5, "endTime": 20, "title": "Opening",
        "rationale": "You set the agenda.", "transcriptExcerpt": "Let's start with the roadmap."})");
    const VoiceMoment moment = VoiceMoment::fromJson(whole);
    EXPECT_EQ(moment.id, "m1");
    EXPECT_EQ(moment.endTime, 20.0);
    EXPECT_EQ(moment.toJson(), whole);
    for (const QString& key : whole.keys()) {
        QJsonObject missing = whole;
        missing.remove(key);
        EXPECT_THROW(VoiceMoment::fromJson(missing), DecodingError) << key.toStdString();
        // Null is tested apart from a missing key, since a check for the key's presence alone
        // would let it through.
        QJsonObject null = whole;
        null.insert(key, QJsonValue::Null);
        EXPECT_THROW(VoiceMoment::fromJson(null), DecodingError) << key.toStdString();
    }
    QJsonObject textTime = whole;
    textTime.insert(u"startTime"_qs, u"12"_qs);
    EXPECT_THROW(VoiceMoment::fromJson(textTime), DecodingError);
    QJsonObject numberTitle = whole;
    numberTitle.insert(u"title"_qs, 3);
    EXPECT_THROW(VoiceMoment::fromJson(numberTitle), DecodingError);
    EXPECT_THROW(VoiceMoment::fromJson(QJsonValue(u"m1"_qs)), DecodingError);
}

}  // namespace
}  // namespace tessarine
