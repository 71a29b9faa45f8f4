/*
 * Checks the free functions that compare, validate, average and edit embeddings, and that decide
 * whether speech belongs to a known speaker. They are called on plain values and answer bad input
 * with infinity, false, an empty optional or a failure alternative; several also log the reason,
 * which LogCapture lets a test check beside the result. Axis vectors keep the expected distances
 * at whole numbers. The later tests combine the earlier pieces: a speaker update appends to the
 * raw list, applies its cap and blends the main embedding.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "LogCapture.hpp"
#include "SpeakerVectors.hpp"
#include "murmeltide/diarization/speakers/SpeakerUtilities.hpp"

namespace murmeltide {
namespace {

using testing::LogCapture;
namespace SU = SpeakerUtilities;
using testing::axis;
using testing::inf;
using testing::nan;

TEST(SpeakerUtilities, CosineDistanceCasesAndMessages) {
    // Set up before the first call, so that every message falls within its lifetime.
    LogCapture log;
    std::vector<float> minus = axis(0);
    minus[0] = -1;
    // A null message means that the log is not looked at for that row, not that it must be silent.
    struct Row {
        std::vector<float> a, b;
        float distance;
        const char* message;
    };
    // The distance is 1 minus the cosine similarity: 1 - 1 = 0 for the same direction, 1 + 1 = 2
    // for the opposite one, 1 for orthogonal axes. Scale drops out, as {1, 0} and {2, 0} show.
    const Row rows[] = {
        {axis(0), axis(0), 0.0f, nullptr},
        {axis(0), minus, 2.0f, nullptr},
        {axis(0), axis(1), 1.0f, nullptr},
        {{1, 0}, {2, 0}, 0.0f, nullptr},  // the general path
        {axis(0), axis(0, 255), inf, "Invalid embeddings: a.count=256, b.count=255"},
        {{}, {}, inf, "Invalid embeddings: a.count=0, b.count=0"},
        {axis(0), std::vector<float>(256, 0.0f), inf, "Zero magnitude embedding detected"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(SU::cosineDistance(row.a, row.b), row.distance);
        if (row.message)
            EXPECT_TRUE(log.contains("SpeakerUtilities", row.message)) << row.message;
    }
    // A NaN sum of squares is not positive; an infinite one gives a NaN similarity.
    EXPECT_EQ(SU::cosineDistance({1, nan}, {1, 0}), inf);
    // The infinite sum of squares passes the zero check, but the dot product holds inf * 0, which
    // is NaN. isnan is needed because NaN never equals itself.
    EXPECT_TRUE(std::isnan(SU::cosineDistance({1, inf}, {1, 0})));
}

TEST(SpeakerUtilities, ValidateEmbeddingChecksInOrder) {
    LogCapture log;
    EXPECT_FALSE(SU::validateEmbedding({}, 0.1f));
    // The magnitude is sqrt(0.005), about 0.071, just under the minimum of 0.1.
    EXPECT_FALSE(SU::validateEmbedding({0.05f, 0.05f}, 0.1f));
    // An infinite magnitude is above the minimum, so it takes the later finiteness check to refuse
    // this one.
    EXPECT_FALSE(SU::validateEmbedding({1, inf}, 0.1f));
    EXPECT_FALSE(SU::validateEmbedding({1, nan}, 0.1f));
    EXPECT_TRUE(SU::validateEmbedding(axis(3), 0.1f));
    EXPECT_TRUE(log.contains("SpeakerUtilities", "Empty embedding"));
    EXPECT_TRUE(log.contains("SpeakerUtilities", "Embedding contains NaN or Inf"));
    // A NaN magnitude already fails the minimum check, so its message is the low magnitude one.
    // Swapping the two checks would lose it.
    EXPECT_TRUE(log.contains("SpeakerUtilities", "Low magnitude embedding: nan"));
}

TEST(SpeakerUtilities, AssignmentDecisionTable) {
    const auto def = AssignmentConfig::defaultConfig();
    struct Row {
        float distance, duration;
        AssignmentConfig config;
        bool assign, update;
        const char* reason;
    };
    // A very close match is assigned even at 0.5 s, but does not update the speaker. With enough
    // speech, 0.2 assigns and updates, 0.5 only assigns and 0.65 does neither; the strict
    // configuration already refuses 0.6. NaN fails each comparison and so ends at the last reason,
    // although 5 s is long enough.
    const Row rows[] = {
        {0.1f, 0.5f, def, true, false, "Very high confidence match"},
        {0.2f, 5.0f, def, true, true, "Sufficient confidence and duration"},
        {0.5f, 5.0f, def, true, false, "Sufficient confidence and duration"},
        {0.3f, 0.5f, def, false, false, "Duration too short"},
        {0.65f, 5.0f, def, false, false, "Distance too far"},
        {0.6f, 5.0f, AssignmentConfig::strict(), false, false, "Distance too far"},
        {nan, 5.0f, def, false, false, "Duration too short"},
    };
    for (const Row& row : rows) {
        const auto d = SU::assignmentDecision(row.distance, row.duration, row.config);
        EXPECT_EQ(d.shouldAssign, row.assign) << row.distance;
        EXPECT_EQ(d.shouldUpdate, row.update) << row.distance;
        EXPECT_EQ(d.reason, row.reason) << row.distance;
    }
    // Confidence is the complement of the distance: 1 - 0.1 = 0.9.
    EXPECT_FLOAT_EQ(SU::assignmentDecision(0.1f, 0.5f, def).confidence, 0.9f);
}

TEST(SpeakerUtilities, CreationAndClosest) {
    LogCapture log;
    const auto def = AssignmentConfig::defaultConfig();
    // Just under the 4 s minimum, so that the reason also shows both numbers printed to one
    // decimal.
    const auto shortOne = SU::validateSpeakerCreation("9", std::nullopt, axis(0), 3.9f, def);
    ASSERT_TRUE(std::holds_alternative<SpeakerCreationFailure>(shortOne));
    EXPECT_EQ(std::get<SpeakerCreationFailure>(shortOne).reason, "Duration 3.9 < minimum 4.0");
    // Five seconds pass the duration check, which leaves the zero vector as the only ground for
    // refusal.
    const auto zero =
        SU::validateSpeakerCreation("9", std::nullopt, std::vector<float>(256), 5, def);
    EXPECT_EQ(std::get<SpeakerCreationFailure>(zero).reason,
              "Invalid embedding: failed quality checks");
    // The vector of length 3 comes back with unit length, and the missing name is made from the
    // id.
    const auto ok = SU::validateSpeakerCreation("9", std::nullopt, axis(0, 256, 3), 5, def);
    EXPECT_EQ(std::get<SpeakerCreationParams>(ok).name, "Speaker 9");
    EXPECT_EQ(std::get<SpeakerCreationParams>(ok).embedding, axis(0));

    EXPECT_FALSE(SU::createSpeaker("9", std::nullopt, axis(0), 1, def));
    EXPECT_TRUE(
        log.contains("SpeakerUtilities", "Failed to create speaker: Duration 1.0 < minimum 4.0"));
    const auto made = SU::createSpeaker("9", "Nine", axis(0, 256, 2), 5, def);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->currentEmbedding, axis(0));
    // The creating embedding becomes the main one only; it is not entered as a raw embedding.
    EXPECT_TRUE(made->rawEmbeddings.empty());

    const std::vector<Speaker> twins = {Speaker("a", {}, axis(0), 1), Speaker("b", {}, axis(0), 1)};
    // Both twins lie at distance 0 and the first must win, so a later speaker replaces the best
    // one only when strictly closer.
    EXPECT_EQ(SU::findClosestSpeaker(axis(0), twins).first->id, "a");
    const auto none = SU::findClosestSpeaker(axis(0), {});
    EXPECT_FALSE(none.first);
    // Infinity lets a caller compare with a threshold without treating an empty list apart.
    EXPECT_EQ(none.second, inf);
}

TEST(SpeakerUtilities, RawEmbeddingLists) {
    const SpeakerTime t0 = SpeakerClock::now();
    std::vector<RawEmbedding> three;
    for (std::size_t i = 0; i < 3; ++i)
        three.emplace_back("S" + std::to_string(i), axis(i), t0 + std::chrono::seconds(i));
    // The new entry carries the same time as S0, the oldest, yet S0 goes and N stays: the cap
    // works on position, not on time.
    const auto capped = SU::appendRawEmbedding(three, "N", axis(9), t0, 3);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->first.size(), 3u);
    EXPECT_EQ(capped->first.front().segmentId, "S1");
    // The flag is true after adding to a full list and, further down, false after the first entry
    // of an empty one.
    EXPECT_TRUE(capped->second);
    const auto first = SU::appendRawEmbedding({}, "N", axis(9), t0, 3);
    EXPECT_EQ(first->first.size(), 1u);
    EXPECT_FALSE(first->second);
    EXPECT_FALSE(SU::appendRawEmbedding({}, "N", std::vector<float>(256), t0, 3));

    // The result is a new list; three keeps S1, which the slice for the merge below relies on.
    const auto dropped = SU::dropRawEmbedding(three, "S1");
    EXPECT_EQ(dropped.rawEmbeddings.size(), 2u);
    EXPECT_EQ(dropped.removed->segmentId, "S1");
    EXPECT_TRUE(dropped.hasRemaining);
    EXPECT_FALSE(SU::dropRawEmbedding(three, "none").removed);

    // Two and two: the three newest, newest first, or all four as concatenated.
    const std::vector<RawEmbedding> a(three.begin(), three.begin() + 2);
    // B0 is the newest at +10 s and B1 the oldest at -10 s, with S0 and S1 at 0 and 1 s between
    // them. A cap of three therefore gives B0, S1, S0 and drops B1.
    const std::vector<RawEmbedding> b = {
        RawEmbedding("B0", axis(5), t0 + std::chrono::seconds(10)),
        RawEmbedding("B1", axis(6), t0 - std::chrono::seconds(10))};
    const auto three3 = SU::mergeRawEmbeddings(a, b, 3, 1.5f, 2.0f);
    ASSERT_EQ(three3.rawEmbeddings.size(), 3u);
    EXPECT_EQ(three3.rawEmbeddings[0].segmentId, "B0");
    EXPECT_EQ(three3.rawEmbeddings[1].segmentId, "S1");
    EXPECT_EQ(three3.rawEmbeddings[2].segmentId, "S0");
    EXPECT_FLOAT_EQ(three3.duration, 3.5f);
    const auto all = SU::mergeRawEmbeddings(a, b, 4, 1, 1);
    EXPECT_EQ(all.rawEmbeddings[3].segmentId, "B1");
}

TEST(SpeakerUtilities, SpeakerUpdateBlendAndAverage) {
    LogCapture log;
    const SpeakerTime t0 = SpeakerClock::now();
    // 0.5 s of speech is below the 1 s minimum, so there is no update, and being too short is not
    // worth a log line.
    EXPECT_FALSE(SU::computeSpeakerUpdate(axis(0), {}, axis(1), "X", 1, 0.5f, 0.9f, 1.0f));
    EXPECT_TRUE(log.lines().empty());

    std::vector<RawEmbedding> fifty;
    for (std::size_t i = 0; i < 50; ++i)
        fifty.emplace_back("S" + std::to_string(i), axis(i), t0);
    // The list is full, so NEW pushes out S0. The vector of length 4 is normalised before
    // blending: 0.9 / hypot(0.9, 0.1) is about 0.994, while blending it unscaled would give about
    // 0.914.
    const auto update =
        SU::computeSpeakerUpdate(axis(0), fifty, axis(1, 256, 4), "NEW", 1.0f, 2.0f, 0.9f, 1.0f);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->updatedRawEmbeddings.size(), 50u);
    EXPECT_EQ(update->updatedRawEmbeddings.back().segmentId, "NEW");
    EXPECT_TRUE(update->shouldRecalculate);
    EXPECT_FLOAT_EQ(update->updatedDuration, 3.0f);
    const auto& main = *update->updatedMainEmbedding;
    EXPECT_NEAR(main[0], 0.9f / std::hypot(0.9f, 0.1f), 1e-6);

    EXPECT_FALSE(SU::blendEmbeddings({}, axis(0), 0.5f));
    EXPECT_FALSE(SU::blendEmbeddings(axis(0), axis(0, 255), 0.5f));
    EXPECT_TRUE(log.contains("SpeakerUtilities", "Invalid embeddings for update"));

    // The first vector sets the length, so {0, 1, 0} is skipped. The mean of the other two is
    // {0.5, 0.5}, scaled to unit length.
    const auto mean = SU::averageEmbedding({{1, 0}, {0, 1, 0}, {0, 1}});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[0], 0.70710677f, 1e-6);
    EXPECT_NEAR((*mean)[1], 0.70710677f, 1e-6);
    EXPECT_FALSE(SU::averageEmbedding({}));
    // An empty first vector leaves no length to match, so the usable second one does not help.
    EXPECT_FALSE(SU::averageEmbedding({{}, {1}}));
}

}  // namespace
}  // namespace murmeltide
