/*
 * Decodes small JSON documents into VoiceAnalysisResponse and checks where decoding is lenient and
 * where it refuses. Absent or null members can fall back to defaults, but one value of the wrong
 * type, even inside a list, leaves no result for the whole document. What decodes must also
 * survive toJson and a second fromJson unchanged.
 */
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "voice/VoiceAnalysis.h"

namespace tessarine {
namespace {

// Malformed text becomes an empty object, which decodes successfully, so a typo in a sample below
// would trip its EXPECT_FALSE.
QJsonObject parse(const char* text) { return QJsonDocument::fromJson(QByteArray(text)).object(); }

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
    // An unknown assessment word falls back to Mixed instead of failing the document.
    EXPECT_EQ(doc->dimensions[0].assessment, DynamicInsightAssessment::Mixed);
    EXPECT_FALSE(doc->dimensions[0].score);
    EXPECT_EQ(doc->dimensions[1].assessment, DynamicInsightAssessment::NeedsWork);
    EXPECT_EQ(doc->moments.size(), 2);
    EXPECT_TRUE(doc->moments[1].transcriptExcerpt.isEmpty());
    const QJsonObject written = doc->toJson();
    // A missing score is left out, not written as null.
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
    for (const char* text : bad) EXPECT_FALSE(VoiceAnalysisResponse::fromJson(parse(text))) << text;
}

}  // namespace
}  // namespace tessarine
