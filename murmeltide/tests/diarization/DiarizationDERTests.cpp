#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "murmeltide/diarization/DiarizerError.hpp"
#include "murmeltide/diarization/chunk/DiarizationDER.hpp"

namespace murmeltide {
namespace {

using Segments = std::vector<DERSpeakerSegment>;
constexpr double nanSeconds = std::numeric_limits<double>::quiet_NaN();
constexpr double infSeconds = std::numeric_limits<double>::infinity();

TEST(DiarizationDER, RelabelledIdenticalHypothesisScoresZero) {
    const Segments ref = {{"alice", 0, 2}, {"bob", 2, 5}, {"alice", 4, 6}};
    const Segments hyp = {{"S1", 0, 2}, {"S2", 2, 5}, {"S1", 4, 6}};
    const DERResult r = DiarizationDER::compute(ref, hyp, 0.01, 0);
    EXPECT_EQ(r.der, 0);
    EXPECT_EQ(r.confusion, 0);
    EXPECT_NEAR(r.totalRefSpeech, 7, 1e-9);  // the overlap counts for both speakers
    EXPECT_EQ(r.mapping, (std::map<std::string, std::string>{{"S1", "alice"}, {"S2", "bob"}}));
}

TEST(DiarizationDER, EmptySidesAndFrameRounding) {
    const DERResult none = DiarizationDER::compute({}, {}, 0.01);
    EXPECT_EQ(none.der, 0);
    EXPECT_EQ(none.totalRefSpeech, 0);
    EXPECT_TRUE(none.mapping.empty());

    const DERResult onlyHyp = DiarizationDER::compute({}, {{"S1", 1, 3}}, 0.5);
    EXPECT_EQ(onlyHyp.miss, 0);
    EXPECT_EQ(onlyHyp.totalRefSpeech, 0);
    EXPECT_EQ(onlyHyp.falseAlarm, 2);
    EXPECT_EQ(onlyHyp.der, 0);

    // 0 to 1.25 s at 0.5 s frames covers frames 0 and 1 only (2.5 rounds down to 2).
    const DERResult r = DiarizationDER::compute({{"a", 0, 1.25}}, {}, 0.5);
    EXPECT_EQ(r.totalRefSpeech, 1.0);
    EXPECT_EQ(r.miss, 1.0);
    EXPECT_EQ(r.der, 1.0);

    // A segment that ends before it starts marks nothing but still widens the grid.
    const DERResult backwards = DiarizationDER::compute({{"a", 5, 1}, {"a", 0, 1}}, {}, 0.5);
    EXPECT_EQ(backwards.totalRefSpeech, 1.0);
}

TEST(DiarizationDER, CollarLeavesFramesAroundBoundariesUnscored) {
    const auto mask = DiarizationDER::scoringMask({{"a", 2.0, 3.0}}, 20, 0.25, 1.0);
    for (int f = 0; f < 20; ++f) {
        const bool nearStart = f >= 6 && f < 10;  // floor(1.5 / 0.25) to ceil(2.5 / 0.25)
        const bool nearEnd = f >= 10 && f < 14;
        EXPECT_EQ(mask[f], !(nearStart || nearEnd)) << f;
    }
    // A hypothesis a little late is forgiven inside the collar, not outside it.
    const Segments ref = {{"a", 0, 10}};
    EXPECT_EQ(DiarizationDER::compute(ref, {{"x", 0.2, 10}}, 0.01, 0.5).der, 0);
    EXPECT_GT(DiarizationDER::compute(ref, {{"x", 0.2, 10}}, 0.01, 0).der, 0);
}

TEST(DiarizationDER, MappingIsOneToOneByLargestOverlap) {
    // Two hypothesis speakers over one reference speaker: the larger overlap is mapped, the
    // other counts as confusion under reference speech and false alarm elsewhere.
    const Segments ref = {{"a", 0, 10}};
    const DERResult two = DiarizationDER::compute(ref, {{"x", 0, 7}, {"y", 7, 12}}, 1);
    EXPECT_EQ(two.mapping, (std::map<std::string, std::string>{{"x", "a"}}));
    EXPECT_EQ(two.confusion, 3);
    EXPECT_EQ(two.falseAlarm, 2);
    EXPECT_DOUBLE_EQ(two.der, 0.5);

    // A surplus hypothesis speaker with no overlap at all stays unmapped.
    const DERResult surplus = DiarizationDER::compute({{"a", 0, 4}, {"b", 4, 8}},
                                                      {{"x", 0, 4}, {"y", 4, 8}, {"z", 9, 10}}, 1);
    EXPECT_EQ(surplus.mapping.size(), 2u);
    EXPECT_FALSE(surplus.mapping.contains("z"));
}

TEST(DiarizationDER, AssignmentSolvesAndBreaksTiesToTheLowestColumn) {
    // The classic 3 x 3 case: the optimum 5 is rows -> (1, 0, 2).
    EXPECT_EQ(DiarizationDER::optimalAssignment({4, 1, 3, 2, 0, 5, 3, 2, 2}, 3),
              (std::vector<std::int64_t>{1, 0, 2}));
    // All costs equal: each row takes the lowest column still free.
    EXPECT_EQ(DiarizationDER::optimalAssignment(std::vector<std::int64_t>(9, 7), 3),
              (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_TRUE(DiarizationDER::optimalAssignment({}, 0).empty());
}

TEST(DiarizationDER, RefusesStepsCollarsAndTimesItCannotScore) {
    const Segments ok = {{"a", 0, 1}};
    struct Row {
        Segments ref;
        double step, collar;
    };
    const Row rows[] = {
        {ok, 0, 0},
        {ok, -0.01, 0},
        {ok, nanSeconds, 0},
        {ok, 0.01, -1},
        {ok, 0.01, nanSeconds},
        {{{"a", nanSeconds, 1}}, 0.01, 0},
        {{{"a", 0, infSeconds}}, 0.01, 0},
        {{{"a", 0, 1e12}}, 0.01, 0},
    };
    for (const Row& row : rows) {
        try {
            DiarizationDER::compute(row.ref, {}, row.step, row.collar);
            ADD_FAILURE() << "accepted step " << row.step << " collar " << row.collar;
        } catch (const DiarizerError& e) {
            EXPECT_EQ(e.kind(), DiarizerError::Kind::processingFailed);
        }
    }
}

}  // namespace
}  // namespace murmeltide
