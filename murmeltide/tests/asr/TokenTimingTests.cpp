/*
 * Checks the parts of AsrManager that turn decoder output into token timings, a confidence value,
 * merged token lists and padded audio, against worked numbers. The tests share a fixture whose
 * manager is built anew for each test. The timings also depend on an environment variable, which
 * is process-wide state that the fixture clears around each test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "murmeltide/asr/AsrManager.hpp"

using namespace murmeltide;

namespace {

class TimingTest : public ::testing::Test {
protected:
    // A value inherited from the shell would shift the expected default times; clearing again in
    // TearDown keeps the loop's last setting from later tests.
    void SetUp() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }
    void TearDown() override { unsetenv("TDT_EMISSION_DELAY_FRAMES"); }
    AsrManager manager;
};

void expectTimes(const std::vector<TokenTiming>& t, std::vector<std::pair<double, double>> times) {
    // A size mismatch leaves this helper before times[i] could be read out of range, but the
    // calling test carries on.
    ASSERT_EQ(t.size(), times.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        EXPECT_NEAR(t[i].startTime, times[i].first, 1e-9) << i;
        EXPECT_NEAR(t[i].endTime, times[i].second, 1e-9) << i;
    }
}

}  // namespace

TEST_F(TimingTest, StartsEndsAndDelay) {
    // A frame lasts 0.08 s and the default delay is one frame: frame 3 starts at 2 * 0.08 = 0.16
    // and ends where the next token starts.
    expectTimes(manager.buildTokenTimings({1, 2}, {3, 5}, {1, 1}, {}),
                {{0.16, 0.32}, {0.32, 0.40}});
    // Frame 0 less the delay is clamped to 0.
    expectTimes(manager.buildTokenTimings({1}, {0}, {1}, {}), {{0.0, 0.08}});
    // Tokens on the same frame still last one frame each.
    expectTimes(manager.buildTokenTimings({1, 2}, {4, 4}, {1, 1}, {}),
                {{0.24, 0.32}, {0.24, 0.32}});
    // Given durations set the end: 0.72 + 2 * 0.08 = 0.88, while a duration of 0 counts as one
    // frame.
    expectTimes(manager.buildTokenTimings({1, 2}, {10, 12}, {1, 1}, {2, 0}),
                {{0.72, 0.88}, {0.88, 0.96}});
    // Unsorted frames come out in frame order; fewer durations than ids give fewer timings.
    auto sorted = manager.buildTokenTimings({7, 2}, {7, 2}, {1, 1}, {});
    EXPECT_EQ(sorted[0].tokenId, 2);
    EXPECT_EQ(manager.buildTokenTimings({1, 2}, {1, 2}, {1, 1}, {1}).size(), 1u);
    EXPECT_TRUE(manager.buildTokenTimings({1, 2}, {1}, {1, 1}, {}).empty());
    EXPECT_EQ(manager.buildTokenTimings({42}, {1}, {1}, {})[0].token, "token_42");

    struct Case {
        const char* value;
        double start;
    } cases[] = {{"0", 0.40}, {"2x", 0.32}, {" 2", 0.32}, {"-1", 0.48}, {"+2", 0.24}, {"", 0.32}};
    // The variable takes effect at each call, on the same manager. Frame 5 with "+2" starts at 3 *
    // 0.08 = 0.24 and "-1" moves it later; text that is not wholly an integer falls back to one
    // frame.
    for (const auto& c : cases) {
        setenv("TDT_EMISSION_DELAY_FRAMES", c.value, 1);
        EXPECT_NEAR(manager.buildTokenTimings({1}, {5}, {1}, {})[0].startTime, c.start, 1e-9)
            << c.value;
    }
}

TEST_F(TimingTest, Confidence) {
    EXPECT_FLOAT_EQ(manager.calculateConfidence(3, false, {0.9f, 0.8f, 1.0f}), 0.9f);
    // The mean, 0.015, is raised to the floor of 0.1.
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {0.01f, 0.02f}), 0.1f);
    // One value for a count of two gives the fixed 0.5, not the mean.
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {0.9f}), 0.5f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(0, true, {}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(1, false, {std::nanf("")}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(1, false, {3.0f}), 1.0f);
}

TEST_F(TimingTest, MergeOverlappingTokens) {
    // A single matching token is normally kept, yet 7883 is dropped on its own. In the fourth case
    // the match 11, 12 also takes the unmatched 99 before it, hence three removed.
    struct Case {
        std::vector<int> previous, current;
        std::vector<int> merged;
        int removed;
    } cases[] = {
        {{5, 6, 7, 8}, {7, 8, 9}, {9}, 2},
        {{1, 2, 3}, {3, 4}, {3, 4}, 0},
        {{1, 2, 7883}, {7883, 4}, {4}, 1},
        {{1, 2, 10, 11, 12, 13}, {99, 11, 12, 40}, {40}, 3},
        {{1, 2}, {2}, {2}, 0},
        {{}, {1, 2}, {1, 2}, 0},
    };
    for (const auto& c : cases) {
        auto [merged, removed] = manager.mergeOverlappingTokens(c.previous, c.current, 12);
        EXPECT_EQ(merged, c.merged);
        EXPECT_EQ(removed, c.removed);
    }
}

TEST_F(TimingTest, PadToEncoderFrames) {
    EXPECT_EQ(manager.padToEncoderFrames(std::vector<float>(1000), true).second, 1280);
    EXPECT_EQ(manager.padToEncoderFrames(std::vector<float>(1000), true).first.size(), 1280u);
    EXPECT_EQ(manager.padToEncoderFrames(std::vector<float>(1000), false).second, 1000);
    // The next multiple of 1280 would be 240640; the length stays unchanged instead.
    EXPECT_EQ(manager.padToEncoderFrames(std::vector<float>(239400), true).second, 239400);
    EXPECT_EQ(manager.padToEncoderFrames(std::vector<float>(12800), true).second, 12800);
}
