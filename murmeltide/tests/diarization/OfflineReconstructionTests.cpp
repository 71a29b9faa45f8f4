#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "murmeltide/diarization/offline/OfflineReconstruction.hpp"

namespace murmeltide {
namespace {

// One chunk of `frames` frames of fd seconds, every local speaker's weight from `weights`.
SegmentationOutput oneChunk(std::vector<std::vector<float>> weights, double fd,
                            std::int64_t speakers = 3) {
    SegmentationOutput s;
    s.numChunks = 1;
    s.numFrames = static_cast<std::int64_t>(weights.size());
    s.numSpeakers = speakers;
    s.frameDuration = fd;
    s.chunkOffsets = {0.0};
    s.speakerWeights = {std::move(weights)};
    return s;
}

OfflineDiarizerConfig lenient() {
    auto c = OfflineDiarizerConfig::defaultConfig();
    c.embedding.minSegmentDurationSeconds = 0;
    c.postProcessing.minGapDurationSeconds = 0;
    return c;
}

TEST(OfflineReconstruction, OneSpeakerOneSegment) {
    const OfflineReconstruction r(lenient());
    const auto segments =
        r.buildSegments(oneChunk(std::vector<std::vector<float>>(10, {1, 0, 0}), 0.125),
                        {{0, -2, -2}}, {{1.0, 2.0}});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerId, "S1");
    EXPECT_FLOAT_EQ(segments[0].startTimeSeconds, 0.0f);
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds, 1.25f);
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 1.0f);
    EXPECT_EQ(segments[0].embedding, (std::vector<float>{1.0f, 2.0f}));
    // No centroids: cluster 0 still counts, the embedding is empty.
    const auto bare = r.buildSegments(
        oneChunk(std::vector<std::vector<float>>(10, {1, 0, 0}), 0.125), {{0, -2, -2}}, {});
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_TRUE(bare[0].embedding.empty());
}

TEST(OfflineReconstruction, DegenerateInputGivesNoSegmentsNeverACrash) {
    const OfflineReconstruction r(lenient());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto base = oneChunk(std::vector<std::vector<float>>(8, {1, 1, 0}), 0.5);
    struct Row {
        const char* what;
        std::function<void(SegmentationOutput&)> change;
    };
    const std::vector<Row> rows = {
        {"no chunks", [](auto& s) { s.numChunks = 0; }},
        {"frame duration 0", [](auto& s) { s.frameDuration = 0; }},
        {"frame duration NaN", [&](auto& s) { s.frameDuration = nan; }},
        {"huge offset", [](auto& s) { s.chunkOffsets = {1e300}; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto s = base;
        row.change(s);
        EXPECT_TRUE(r.buildSegments(s, {{0, 1, -2}}, {{1.0}, {2.0}}).empty());
    }
    // A NaN offset drops its chunk; missing or short rows and labels out of range are
    // unassigned.
    auto s = base;
    s.chunkOffsets = {nan};
    EXPECT_TRUE(r.buildSegments(s, {{0}}, {{1.0}}).empty());
    EXPECT_NO_THROW(r.buildSegments(base, {}, {{1.0}}));
    EXPECT_NO_THROW(r.buildSegments(base, {{7, -9}}, {{1.0}, {1.0, 2.0}}));
}

TEST(OfflineReconstruction, CountsSelectionAndTieBreak) {
    auto c = lenient();
    c.postProcessing.exclusiveSegments = false;
    const OfflineReconstruction r(c);
    // Two local speakers active, only cluster 3 voted: clusters 3 and 0 are selected.
    const auto segments =
        r.buildSegments(oneChunk(std::vector<std::vector<float>>(4, {1, 1, 0}), 0.5), {{3, -2, -2}},
                        {{1}, {1}, {1}, {1}});
    ASSERT_EQ(segments.size(), 2u);
    std::set<std::string> ids = {segments[0].speakerId, segments[1].speakerId};
    EXPECT_EQ(ids, (std::set<std::string>{"S1", "S4"}));
}

// Overlapping chunks: a frame's clusters are ranked by their summed scores, not their averages,
// and two local speakers of one chunk on one cluster vote once, with the larger weight.
TEST(OfflineReconstruction, OverlappingChunksRankBySummedScores) {
    const OfflineReconstruction r(lenient());
    SegmentationOutput s;
    s.numChunks = 2;
    s.numFrames = 10;
    s.numSpeakers = 3;
    s.frameDuration = 0.125;
    s.chunkOffsets = {0.0, 0.0};
    // Cluster 1: 1.0 from chunk 0 (its two speakers on it) and 0.5 from chunk 1, sum 1.5 over
    // two votes; cluster 2: 1.0 from chunk 1, one vote. One speaker a frame ((1.2 + 1.5) / 2).
    s.speakerWeights = {std::vector<std::vector<float>>(10, {1.0f, 0.2f, 0}),
                        std::vector<std::vector<float>>(10, {0.5f, 1.0f, 0})};
    const auto segments = r.buildSegments(s, {{1, 1, -2}, {1, 2, -2}}, {{1}, {2}, {3}});
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerId, "S2");
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds, 1.25f);
    EXPECT_FLOAT_EQ(segments[0].qualityScore, 0.75f);
}

// Beyond 64 clusters a frame's room is counted from its votes rather than from one bit a
// cluster, and closed up afterwards: clusters nobody is assigned to change nothing. Overlapping
// chunks at uneven offsets give frames several votes of one cluster, of several, and none.
TEST(OfflineReconstruction, ManyClustersGiveTheSegmentsOfFew) {
    const OfflineReconstruction r(lenient());
    SegmentationOutput s;
    s.numChunks = 6;
    s.numFrames = 40;
    s.numSpeakers = 3;
    s.frameDuration = 0.05;
    s.chunkOffsets = {0.0, 0.5, 0.75, 1.5, 1.55, 2.9};
    std::vector<std::vector<std::int64_t>> assignments;
    for (int c = 0; c < 6; ++c) {
        FrameMatrix w(40, 3);
        for (std::size_t f = 0; f < 40; ++f) {
            w[f][(f / 7 + std::size_t(c)) % 3] = 0.25f + 0.125f * float((f + std::size_t(c)) % 5);
            if ((f + std::size_t(c)) % 9 == 0)
                w[f][(f / 7 + std::size_t(c) + 1) % 3] = 0.5f;
        }
        s.speakerWeights.push_back(std::move(w));
        assignments.push_back({c % 4, (c + 1) % 4, c == 2 ? c % 4 : (c + 2) % 4});
    }
    std::vector<std::vector<double>> few, many;
    for (int k = 0; k < 70; ++k)
        (k < 4 ? few : many).push_back({double(k), 1.0});
    many.insert(many.begin(), few.begin(), few.end());
    const auto a = r.buildSegments(s, assignments, few);
    const auto b = r.buildSegments(s, assignments, many);
    ASSERT_GT(a.size(), 3u);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].speakerId, b[i].speakerId) << i;
        EXPECT_EQ(a[i].startTimeSeconds, b[i].startTimeSeconds) << i;
        EXPECT_EQ(a[i].endTimeSeconds, b[i].endTimeSeconds) << i;
        EXPECT_EQ(a[i].qualityScore, b[i].qualityScore) << i;
    }
}

TEST(OfflineReconstruction, GapMergeDurationFilterAndExclusiveCut) {
    // Cluster 0 at frames 0-3 and 5-7 (fd 0.25: a 0.25 s gap), cluster 1 at 6-11.
    std::vector<std::vector<float>> w(12, {0, 0, 0});
    for (int f : {0, 1, 2, 3, 5, 6, 7})
        w[f][0] = 1;
    for (int f = 6; f < 12; ++f)
        w[f][1] = 1;
    auto c = lenient();
    c.postProcessing.minGapDurationSeconds = 0.25;
    c.postProcessing.exclusiveSegments = false;
    auto segments =
        OfflineReconstruction(c).buildSegments(oneChunk(w, 0.25), {{0, 1, -2}}, {{1, 0}, {0, 1}});
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].speakerId, "S1");
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds, 2.0f);  // merged across the gap
    EXPECT_FLOAT_EQ(segments[1].startTimeSeconds, 1.5f);

    c.postProcessing.exclusiveSegments = true;
    segments =
        OfflineReconstruction(c).buildSegments(oneChunk(w, 0.25), {{0, 1, -2}}, {{1, 0}, {0, 1}});
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_FLOAT_EQ(segments[1].startTimeSeconds, 2.0f);
    EXPECT_FLOAT_EQ(segments[1].endTimeSeconds, 3.0f);
    EXPECT_NEAR(segments[1].qualityScore, 1.0f / 1.5f, 1e-6);  // 1 s of its 1.5 s kept

    c.embedding.minSegmentDurationSeconds = 1.0;
    c.postProcessing.minGapDurationSeconds = 0.0;
    c.postProcessing.exclusiveSegments = false;
    segments =
        OfflineReconstruction(c).buildSegments(oneChunk(w, 0.25), {{0, 1, -2}}, {{1, 0}, {0, 1}});
    ASSERT_EQ(segments.size(), 2u);  // S1's second run, 0.75 s, is dropped
    EXPECT_EQ(segments[0].speakerId, "S1");
    EXPECT_FLOAT_EQ(segments[0].endTimeSeconds, 1.0f);
    EXPECT_EQ(segments[1].speakerId, "S2");
}

TEST(OfflineReconstruction, ZeroVoteRunsAreReembedded) {
    auto c = lenient();
    c.zeroVoteReembed.enabled = true;
    c.zeroVoteReembed.minDurationSeconds = 0.5;
    // One active but unassigned local speaker for 8 frames of 0.25 s: count 1, no votes.
    const auto seg = oneChunk(std::vector<std::vector<float>>(8, {1, 0, 0}), 0.25);
    std::vector<std::pair<double, double>> spans;
    const auto segments = OfflineReconstruction(c).buildSegments(
        seg, {{-2, -2, -2}}, {{1, 0}, {0, 1}}, [&](double a, double b) {
            spans.emplace_back(a, b);
            return std::optional<std::vector<float>>(std::vector<float>{0.1f, 0.9f});
        });
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0], std::make_pair(0.0, 2.0));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].speakerId, "S2");

    // Failed re-embeddings (nothing, empty, NaN, wrong length) keep the tie-break cluster 0.
    for (const std::optional<std::vector<float>>& answer :
         std::vector<std::optional<std::vector<float>>>{std::nullopt, std::vector<float>{},
                                                        std::vector<float>{NAN, 1},
                                                        std::vector<float>{1}}) {
        const auto kept = OfflineReconstruction(c).buildSegments(
            seg, {{-2, -2, -2}}, {{1, 0}, {0, 1}}, [&](double, double) { return answer; });
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].speakerId, "S1");
    }
    // Too short a run is never re-embedded.
    c.zeroVoteReembed.minDurationSeconds = 3.0;
    bool called = false;
    OfflineReconstruction(c).buildSegments(seg, {{-2, -2, -2}}, {{1, 0}}, [&](double, double) {
        called = true;
        return std::optional<std::vector<float>>();
    });
    EXPECT_FALSE(called);
}

TEST(OfflineReconstruction, SpeakerDatabaseIsTheMeanVoice) {
    const OfflineReconstruction r(lenient());
    std::vector<TimedSpeakerSegment> segments(3);
    segments[0].speakerId = "S1";
    segments[0].embedding = {1, 3};
    segments[1].speakerId = "S1";
    segments[1].embedding = {3, 5};
    segments[2].speakerId = "S2";
    segments[2].embedding = {7};
    const auto db = r.buildSpeakerDatabase(segments);
    EXPECT_EQ(db.at("S1"), (std::vector<float>{2, 4}));
    EXPECT_EQ(db.at("S2"), (std::vector<float>{7}));
    segments[1].embedding = {1, 2, 3};  // a stray length is left out
    EXPECT_EQ(r.buildSpeakerDatabase(segments).at("S1"), (std::vector<float>{1, 3}));
}

}  // namespace
}  // namespace murmeltide
