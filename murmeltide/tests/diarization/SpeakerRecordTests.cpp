/*
 * Checks the records of a diarization run: speakers with their raw embeddings, the integer-keyed
 * sendable copy, stage timings, configuration defaults, segments, errors and chunk embeddings.
 * Most speakers are built on axis vectors, which have unit length and are orthogonal when their
 * axes differ, so expected values can be worked out by hand. Speakers are changed through their
 * own methods, or by writing rawEmbeddings directly where a test wants an exact list without the
 * methods' side effects. The JSON tests send a record through text and back, then spoil a fresh
 * copy and expect an exception.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "SpeakerVectors.hpp"
#include "murmeltide/diarization/DiarizationResult.hpp"
#include "murmeltide/diarization/DiarizerError.hpp"
#include "murmeltide/diarization/speakers/Speaker.hpp"

namespace murmeltide {
namespace {

using namespace std::chrono_literals;
using testing::axis;

// The axis wraps at 256, so any i stays within the vector; an empty id means a generated one, such
// as "SEG-100" for i = 100.
RawEmbedding rawAt(std::size_t i, SpeakerTime when, const std::string& id = "") {
    return RawEmbedding(id.empty() ? "SEG-" + std::to_string(i) : id, axis(i % 256), when);
}

TEST(L2Normalized, EmptyZeroAndThreeFour) {
    EXPECT_TRUE(l2Normalized({}).empty());
    // A zero vector has no direction to keep, so it comes back unchanged instead of being divided
    // by its zero length.
    EXPECT_EQ(l2Normalized({0, 0, 0}), (std::vector<float>{0, 0, 0}));
    // The length is sqrt(9 + 16) = 5, which gives 3/5 and 4/5.
    const auto v = l2Normalized({3, 4});
    EXPECT_FLOAT_EQ(v[0], 0.6f);
    EXPECT_FLOAT_EQ(v[1], 0.8f);
}

TEST(Speaker, ConstructionDefaultsAndIdentity) {
    Speaker s(std::nullopt, std::nullopt, {3, 4}, 2.5f);
    // With neither id nor name given, an id of 36 characters is generated, the length of a UUID in
    // text form, and the name takes the same value.
    EXPECT_EQ(s.id.size(), 36u);
    EXPECT_EQ(s.id, s.name);
    EXPECT_EQ(s.updateCount, 1);
    EXPECT_EQ(s.createdAt, s.updatedAt);
    EXPECT_FLOAT_EQ(s.currentEmbedding[1], 0.8f);

    // Name, embedding and duration differ on purpose: the shared id alone makes the two equal, and
    // equal speakers must hash alike to work as keys of unordered containers.
    Speaker a("7", "A", axis(0), 1), b("7", "B", axis(1), 9);
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
}

TEST(Speaker, UpdateMainEmbeddingIgnoresZeroAndBlendsOtherwise) {
    Speaker s("1", std::nullopt, axis(0), 1.0f);
    const Speaker before = s;
    // An all-zero vector is refused as a whole. If the duration, time or count still moved, the
    // record would claim speech that never reached its embedding.
    s.updateMainEmbedding(std::vector<float>(256, 0.0f), 5.0f, 0.9f, "Z");
    EXPECT_EQ(s.duration, 1.0f);
    EXPECT_EQ(s.updatedAt, before.updatedAt);
    EXPECT_EQ(s.updateCount, 1);
    EXPECT_TRUE(s.rawEmbeddings.empty());

    // No raw embeddings yet: the new vector replaces the main one, whatever its length.
    s.updateMainEmbedding({0, 3, 4}, 2.0f, 0.9f, "A");
    // {0, 3, 4} is normalised on the way in to {0, 0.6, 0.8}, and the duration grows from 1 to 1 +
    // 2 = 3.
    EXPECT_EQ(s.currentEmbedding.size(), 3u);
    EXPECT_FLOAT_EQ(s.currentEmbedding[1], 0.6f);
    EXPECT_FLOAT_EQ(s.duration, 3.0f);
    EXPECT_EQ(s.updateCount, 2);
    ASSERT_EQ(s.rawEmbeddings.size(), 1u);

    // Another length than the first raw embedding: stored, left out of the mean, not blended.
    s.updateMainEmbedding(axis(1, 4), 1.0f, 0.9f, "B");
    // Duration and count still advance for the vector of four values, to 3 + 1 = 4 and 3, while
    // the main embedding keeps its three.
    EXPECT_EQ(s.rawEmbeddings.size(), 2u);
    EXPECT_EQ(s.currentEmbedding.size(), 3u);
    EXPECT_FLOAT_EQ(s.duration, 4.0f);
    EXPECT_EQ(s.updateCount, 3);
}

TEST(Speaker, RawEmbeddingsAreCappedOnePerAddition) {
    Speaker s("1", std::nullopt, axis(0), 1);
    const SpeakerTime t0 = SpeakerClock::now();
    // SEG-0 to SEG-50 make one more than the cap of 50. All share one timestamp, so SEG-0 leaves
    // because of its place at the front, not its age.
    for (std::size_t i = 0; i < 51; ++i)
        s.addRawEmbedding(rawAt(i, t0));
    ASSERT_EQ(s.rawEmbeddings.size(), 50u);
    EXPECT_EQ(s.rawEmbeddings.front().segmentId, "SEG-1");

    // A decoded record holding more than 50 loses exactly one per addition.
    s.rawEmbeddings.clear();
    for (std::size_t i = 0; i < 80; ++i)
        s.rawEmbeddings.push_back(rawAt(i, t0));
    // 80 + 1 - 1 = 80: the list is not cut back to 50 in one go.
    s.addRawEmbedding(rawAt(100, t0));
    EXPECT_EQ(s.rawEmbeddings.size(), 80u);
    // A refused zero vector must not cost the list an entry; evicting without adding would leave
    // 79.
    s.addRawEmbedding(RawEmbedding("zero", std::vector<float>(256, 0.0f), t0));
    EXPECT_EQ(s.rawEmbeddings.size(), 80u);
}

TEST(Speaker, RemoveRawEmbedding) {
    Speaker s("1", std::nullopt, axis(0), 1);
    s.addRawEmbedding(rawAt(3, SpeakerClock::now(), "only"));
    // Taken after the addition, so that the comparison below shows the effect of the removals
    // alone.
    const auto main = s.currentEmbedding;
    const auto updated = s.updatedAt;
    // An unknown id yields an empty result and must not touch updatedAt.
    EXPECT_FALSE(s.removeRawEmbedding("missing"));
    EXPECT_EQ(s.updatedAt, updated);
    const auto removed = s.removeRawEmbedding("only");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->segmentId, "only");
    EXPECT_EQ(s.currentEmbedding, main);  // the last one gone: the main embedding stays
}

TEST(Speaker, MergeKeepsNewestOnlyAboveTheCap) {
    const SpeakerTime t0 = SpeakerClock::now();
    struct Row {
        std::size_t mine, theirs, kept;
        bool sorted;
    };
    // 30 + 25 = 55 exceeds the cap, so the list is sorted newest first and cut to 50; 20 + 20 = 40
    // fits, so it stays as concatenated.
    for (const Row row : {Row{30, 25, 50, true}, Row{20, 20, 40, false}}) {
        Speaker a("1", std::nullopt, axis(0), 1.5f), b("2", std::nullopt, axis(1), 2.0f);
        // Speaker a takes the even seconds and b the odd ones, so the two histories interleave. In
        // the first row the five oldest lie at 0 to 4 s, which makes 5 s the oldest time kept.
        for (std::size_t i = 0; i < row.mine; ++i)
            a.rawEmbeddings.push_back(rawAt(i, t0 + std::chrono::seconds(2 * i)));
        for (std::size_t i = 0; i < row.theirs; ++i)
            b.rawEmbeddings.push_back(rawAt(100 + i, t0 + std::chrono::seconds(2 * i + 1)));
        a.mergeWith(b, "Merged");
        ASSERT_EQ(a.rawEmbeddings.size(), row.kept);
        EXPECT_EQ(a.name, "Merged");
        EXPECT_FLOAT_EQ(a.duration, 3.5f);
        EXPECT_EQ(a.updateCount, 2);
        EXPECT_EQ(a.id, "1");
        // In the second row each history runs oldest first, so this is false, and index 20 holds
        // the first entry that came from b.
        const bool newestFirst = std::is_sorted(
            a.rawEmbeddings.begin(), a.rawEmbeddings.end(),
            [](const RawEmbedding& x, const RawEmbedding& y) { return x.timestamp > y.timestamp; });
        EXPECT_EQ(newestFirst, row.sorted);
        if (row.sorted)  // the oldest five (1 to 5 s of speaker 1's own history) are gone
            EXPECT_EQ(a.rawEmbeddings.back().timestamp, t0 + 5s);
        else
            EXPECT_EQ(a.rawEmbeddings[20].segmentId, "SEG-100");
    }
}

TEST(Speaker, SendableIdsAndDisplayName) {
    // An empty numeric means that the text is not a signed 64-bit decimal number and the sendable
    // id falls back to a hash.
    struct Row {
        const char* id;
        std::optional<std::int64_t> numeric;
    };
    // One leading sign and leading zeros are accepted, a leading space or a second sign is not.
    // The last three rows sit at the 64-bit limits: one above the maximum falls back to the hash
    // and does not wrap.
    const Row rows[] = {{"7", 7},
                        {"+7", 7},
                        {"-3", -3},
                        {"007", 7},
                        {" 7", {}},
                        {"abc", {}},
                        {"speaker-a", {}},
                        {"", {}},
                        {"+", {}},
                        {"+-3", {}},
                        {"9223372036854775807", INT64_MAX},
                        {"9223372036854775808", {}},
                        {"-9223372036854775808", INT64_MIN}};
    for (const Row& row : rows) {
        Speaker s(row.id, "n", axis(0), 1);
        const SendableSpeaker sendable = s.toSendable();
        if (row.numeric)
            EXPECT_EQ(sendable.id, *row.numeric) << row.id;
        else
            EXPECT_GE(sendable.id, 0) << row.id;  // a hash, never negative
    }
    const SendableSpeaker unnamed(12, "", 1, {}, SpeakerTime{}, SpeakerTime{});
    EXPECT_EQ(unnamed.displayName(), "Speaker #12");
    const SendableSpeaker other(12, "Ann", 1, {}, SpeakerTime{}, SpeakerTime{});
    // Unlike Speaker, a shared id is not enough for equality here. The hashes still agree, which
    // is allowed: unequal values may share a hash, equal ones may not differ in it.
    EXPECT_NE(unnamed, other);
    EXPECT_EQ(std::hash<SendableSpeaker>{}(unnamed), std::hash<SendableSpeaker>{}(other));
}

TEST(SpeakerJson, RoundTripsExactlyAndRefusesBadRecords) {
    Speaker s("3", "Ann", axis(2), 4.25f);
    s.rawEmbeddings.push_back(rawAt(2, SpeakerClock::now()));
    s.isPermanent = true;
    // ordered_json keeps insertion order, so the key sequence can be compared; plain json would
    // sort the keys by name.
    const nlohmann::ordered_json j = s;
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items())
        keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "currentEmbedding", "duration",
                                              "createdAt", "updatedAt", "updateCount",
                                              "rawEmbeddings", "isPermanent"}));
    // Going through text shows that times and floats survive without rounding, hence the exact
    // comparisons.
    const Speaker back = nlohmann::json::parse(j.dump()).get<Speaker>();
    EXPECT_EQ(back.createdAt, s.createdAt);
    EXPECT_EQ(back.rawEmbeddings[0].timestamp, s.rawEmbeddings[0].timestamp);
    EXPECT_EQ(back.rawEmbeddings[0].segmentId, s.rawEmbeddings[0].segmentId);
    EXPECT_EQ(back.currentEmbedding, s.currentEmbedding);
    EXPECT_TRUE(back.isPermanent);

    // Decoding takes values as they stand: 80 raw embeddings and an unnormalised vector stay.
    nlohmann::json many = nlohmann::json::parse(j.dump());
    many["currentEmbedding"] = {3, 4};
    for (int i = 0; i < 79; ++i)
        many["rawEmbeddings"].push_back(many["rawEmbeddings"][0]);
    const Speaker loaded = many.get<Speaker>();
    EXPECT_EQ(loaded.rawEmbeddings.size(), 80u);
    EXPECT_EQ(loaded.currentEmbedding, (std::vector<float>{3, 4}));

    // Each entry breaks one rule: a key is missing or a value has the wrong type. Left to itself
    // the library would read true as 1.0 and 1.5 as 1, so the decoder has to check the number
    // types.
    const std::vector<std::function<void(nlohmann::json&)>> breaks = {
        [](auto& x) { x.erase("isPermanent"); },
        [](auto& x) { x["duration"] = "long"; },
        [](auto& x) { x["duration"] = true; },
        [](auto& x) { x["updateCount"] = 1.5; },
        [](auto& x) { x["isPermanent"] = 1; },
        [](auto& x) { x["currentEmbedding"][0] = nullptr; },
        [](auto& x) { x["createdAt"] = "yesterday"; },
        [](auto& x) { x["rawEmbeddings"][0].erase("timestamp"); },
    };
    for (std::size_t i = 0; i < breaks.size(); ++i) {
        // A fresh copy for each case, so that an exception can only come from the one change made
        // to it.
        nlohmann::json bad = nlohmann::json::parse(j.dump());
        breaks[i](bad);
        EXPECT_THROW(bad.get<Speaker>(), nlohmann::json::exception) << "case " << i;
    }
}

TEST(DiarizationResults, TimingsTotalsPercentagesAndBottleneck) {
    // The six stages add to 21; 12 is the sum of the third to fifth, 3 + 4 + 5.
    const auto t = PipelineTimings::fromStages(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(t.totalInferenceSeconds, 12);
    EXPECT_EQ(t.totalProcessingSeconds, 21);
    EXPECT_EQ(t.stagePercentages().at("Post Processing"), 6.0 / 21 * 100);
    EXPECT_EQ(t.stagePercentages().size(), 6u);
    EXPECT_EQ(t.bottleneckStage(), "Post Processing");

    // With a total of zero there is nothing to divide by, so the percentages are empty, yet a
    // bottleneck is still named.
    const auto zero = PipelineTimings::fromStages(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(zero.stagePercentages().empty());
    EXPECT_EQ(zero.bottleneckStage(), "Model Compilation");
    // The third and fifth stages tie at 5 s; a change in how ties are settled would show here.
    EXPECT_EQ(PipelineTimings::fromStages(1, 1, 5, 2, 5, 1).bottleneckStage(), "Segmentation");

    nlohmann::json stored = nlohmann::ordered_json(t);
    // The stages still add to 21, so reading back 99 shows that decoding keeps the stored total
    // and does not recompute it.
    stored["totalProcessingSeconds"] = 99;
    EXPECT_EQ(stored.get<PipelineTimings>().totalProcessingSeconds, 99);
    stored.erase("audioLoadingSeconds");
    EXPECT_THROW(stored.get<PipelineTimings>(), nlohmann::json::exception);
}

TEST(DiarizationResults, DefaultsSegmentsErrorsAndChunkEmbeddingJson) {
    const DiarizerConfig c = DiarizerConfig::defaultConfig();
    // The f suffix matters: 0.7 as a double is not the same number as 0.7f, and EXPECT_EQ compares
    // exactly.
    EXPECT_EQ(c.clusteringThreshold, 0.7f);
    EXPECT_EQ(c.minSpeechDuration, 1.0f);
    EXPECT_EQ(c.minEmbeddingUpdateDuration, 2.0f);
    EXPECT_EQ(c.minSilenceGap, 0.5f);
    EXPECT_EQ(c.numClusters, -1);
    EXPECT_EQ(c.minActiveFramesCount, 10.0f);
    EXPECT_FALSE(c.debugMode);
    EXPECT_EQ(c.chunkDuration, 10.0f);
    EXPECT_EQ(c.chunkOverlap, 0.0f);

    // An end before the start is not clamped or swapped: 2.0 - 3.5 = -1.5.
    const auto seg = TimedSpeakerSegment::make("1", {}, 3.5f, 2.0f, 1);
    EXPECT_EQ(seg.durationSeconds(), -1.5f);
    // The id belongs to the segment and not to the speaker, so two segments of speaker "1" must
    // differ in it.
    EXPECT_NE(seg.id, TimedSpeakerSegment::make("1", {}, 0, 1, 1).id);
    EXPECT_STREQ(DiarizerError::processingFailed("x").what(), "Processing failed: x");

    const ChunkEmbedding e{"S1", 2, 1, 0.5, 10.5, {1.5f, 2}, {0.25}};
    nlohmann::json j = nlohmann::ordered_json(e);
    EXPECT_EQ(j.get<ChunkEmbedding>().rho128, e.rho128);
    j.erase("rho128");
    EXPECT_THROW(j.get<ChunkEmbedding>(), nlohmann::json::exception);
}

}  // namespace
}  // namespace murmeltide
