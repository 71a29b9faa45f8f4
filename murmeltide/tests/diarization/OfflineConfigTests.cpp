/*
 * Checks the offline diarizer's configuration: which values validate() accepts, which error comes
 * first, and how window and step sizes are derived from seconds and ratios. A table of small
 * changes to the default configuration drives the validation test, each one applied to a fresh
 * copy. Further tests cover the helpers that return changed configurations, the flat form that is
 * spread over the nested groups, and the wording of the errors. The last test covers FrameMatrix,
 * which keeps rows of equal width and pads shorter ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"

namespace murmeltide {
namespace {

using Kind = OfflineDiarizationError::Kind;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(OfflineDiarizerConfig, DefaultsValidateAndGiveTheWindowAndStep) {
    const auto config = OfflineDiarizerConfig::defaultConfig();
    EXPECT_NO_THROW(config.validate());
    // At 16000 samples a second these are a 10 s window and a 2 s step, a step ratio of 0.2.
    EXPECT_EQ(config.windowSamples(), 160000);
    EXPECT_EQ(config.stepSamples(), 32000);
}

// Each row changes the default configuration and names the first failing check: its case and
// its description, or nothing for a configuration that validates.
TEST(OfflineDiarizerConfig, ValidationChecksInOrderWithTheirTexts) {
    struct Row {
        const char* what;
        std::function<void(OfflineDiarizerConfig&)> change;
        // An empty kind means the changed configuration must validate, and the description is then
        // not looked at.
        std::optional<Kind> kind;
        const char* description;
    };
    // Rows come in pairs around a limit where the limit itself counts: sqrt(2), a step ratio of 1,
    // a batch of 32 and an offset equal to the onset pass, while the next value beyond fails. NaN
    // has rows of its own because it compares false with everything, so a check written as a plain
    // "less than" would let it through. The window limit applies to samples, not seconds: 1e-5 s
    // at 16000 Hz is 0.16 of a sample and is refused.
    const std::vector<Row> rows = {
        {"threshold at sqrt 2", [](auto& c) { c.clustering.threshold = 1.4142135623730951; },
         std::nullopt, ""},
        {"threshold 0", [](auto& c) { c.clustering.threshold = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 0.0"},
        {"threshold 1.5", [](auto& c) { c.clustering.threshold = 1.5; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 1.5"},
        {"threshold NaN", [](auto& c) { c.clustering.threshold = nan; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got nan"},
        {"Fb 0", [](auto& c) { c.clustering.warmStartFb = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.07, Fb=0.0)"},
        {"window -1", [](auto& c) { c.segmentation.windowDurationSeconds = -1; },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got -1.0"},
        {"rate 0", [](auto& c) { c.segmentation.sampleRate = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {"step ratio 1", [](auto& c) { c.segmentation.stepRatio = 1.0; }, std::nullopt, ""},
        {"step ratio 1.5", [](auto& c) { c.segmentation.stepRatio = 1.5; },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 1.5"},
        {"window 1e300 s", [](auto& c) { c.segmentation.windowDurationSeconds = 1e300; },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation window must hold between 1 and 2147483647 "
         "samples, got 1.6e+304"},
        {"window infinite", [](auto& c) { c.segmentation.windowDurationSeconds = inf; },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation window must hold between 1 and 2147483647 "
         "samples, got inf"},
        {"rate x window past 64 bits",
         [](auto& c) {
             // The product is formed in floating point, so it does not wrap. The largest 64-bit
             // rate rounds to 2^63, and four seconds of it make 2^65, the 36893488147419103232 in
             // the message.
             c.segmentation.sampleRate = std::numeric_limits<std::int64_t>::max();
             c.segmentation.windowDurationSeconds = 4;
         },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation window must hold between 1 and 2147483647 "
         "samples, got 36893488147419103232.0"},
        {"window under one sample", [](auto& c) { c.segmentation.windowDurationSeconds = 1e-5; },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation window must hold between 1 and 2147483647 "
         "samples, got 0.16"},
        {"batch 32", [](auto& c) { c.embedding.batchSize = 32; }, std::nullopt, ""},
        {"batch 0", [](auto& c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {"batch 33", [](auto& c) { c.embedding.batchSize = 33; }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"threshold and batch both bad",
         [](auto& c) {
             // The batch size of 33 would fail on its own with invalidBatchSize. The threshold is
             // checked earlier, so its error is the one reported, even though the batch size is
             // set first here.
             c.embedding.batchSize = 33;
             c.clustering.threshold = 2;
         },
         Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, sqrt(2)], got 2.0"},
        {"iterations 0", [](auto& c) { c.vbx.maxIterations = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {"tolerance NaN", [](auto& c) { c.vbx.convergenceTolerance = nan; },
         Kind::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {"min segment -1", [](auto& c) { c.embedding.minSegmentDurationSeconds = -1; },
         Kind::invalidConfiguration,
         "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {"min gap NaN", [](auto& c) { c.postProcessing.minGapDurationSeconds = nan; },
         Kind::invalidConfiguration, "Invalid configuration: minGapDuration must be >= 0"},
        {"re-embed min -0.5", [](auto& c) { c.zeroVoteReembed.minDurationSeconds = -0.5; },
         Kind::invalidConfiguration,
         "Invalid configuration: zeroVoteReembed.minDurationSeconds must be >= 0, got -0.5"},
        {"min on -1", [](auto& c) { c.segmentation.minDurationOn = -1; },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {"min off -inf", [](auto& c) { c.segmentation.minDurationOff = -inf; },
         Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {"onset 1.5", [](auto& c) { c.segmentation.speechOnsetThreshold = 1.5f; },
         Kind::invalidConfiguration,
         "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
        {"offset equal to onset", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.5f; },
         std::nullopt, ""},
        {"offset 0.6 over onset 0.5", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.6f; },
         Kind::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, "
         "speechOnsetThreshold], got 0.6"},
        {"min speakers over max",
         [](auto& c) {
             // A minimum above the maximum is no validation error. Resolving the speaker count
             // deals with it later, by lowering the minimum to the maximum.
             c.clustering.minSpeakers = 5;
             c.clustering.maxSpeakers = 2;
         },
         std::nullopt, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new default for every row keeps one row's change from leaking into the next, where it
        // could fail an earlier check and hide the one under test.
        auto config = OfflineDiarizerConfig::defaultConfig();
        row.change(config);
        // Taken after the change, so the comparison at the end shows that a failing validate() has
        // not altered the window. No row sets the window to NaN, so comparing with == works, also
        // for infinity.
        const auto before = config.segmentation.windowDurationSeconds;
        if (!row.kind) {
            EXPECT_NO_THROW(config.validate());
            // Accepted rows have no error to inspect, and the checks below read row.kind, which is
            // empty here.
            continue;
        }
        try {
            config.validate();
            // Reached when validate() returns without throwing. The failure is not fatal, so the
            // remaining rows still run.
            ADD_FAILURE() << "validated";
        } catch (const OfflineDiarizationError& e) {
            // The kind and the whole text are both compared, because several checks share
            // invalidConfiguration and only the text tells them apart.
            EXPECT_EQ(e.kind(), *row.kind);
            EXPECT_EQ(std::string(e.what()), row.description);
        }
        EXPECT_EQ(config.segmentation.windowDurationSeconds, before);
    }
}

TEST(OfflineDiarizerConfig, DerivedCountsStayDefinedForAnyProduct) {
    auto config = OfflineDiarizerConfig::defaultConfig();
    config.segmentation.stepRatio = 1.0;
    // A ratio of 1 gives windows that touch without overlapping, so the step is as long as the
    // window.
    EXPECT_EQ(config.stepSamples(), config.windowSamples());
    config.segmentation.stepRatio = 0.000001;  // 0.16 truncated, then raised to 1
    EXPECT_EQ(config.stepSamples(), 1);
    // Converting a double that does not fit the integer type is undefined in C++. The count is 0
    // instead for such a window, and for NaN below.
    config.segmentation.windowDurationSeconds = 1e300;
    EXPECT_EQ(config.windowSamples(), 0);
    // The step stays at 1 even for a window of 0, so a loop that advances by it still moves
    // forward.
    EXPECT_EQ(config.stepSamples(), 1);
    config.segmentation.windowDurationSeconds = nan;
    EXPECT_EQ(config.windowSamples(), 0);
}

TEST(OfflineDiarizerConfig, SpeakerCountHelpersClearTheOtherForm) {
    // Each helper returns a changed copy and leaves its source alone, so the three configurations
    // build on one another: a range, then an exact count, then a range again.
    const auto ranged = OfflineDiarizerConfig::defaultConfig().withSpeakerRange(2, 4);
    const auto exact = ranged.withNumSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    // An exact count and a range are two forms of the same request. Setting the count empties both
    // bounds, so no stale range of 2 to 4 stays behind to compete with the 3.
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);
    // Giving one bound is enough to drop the exact count, and the other bound stays empty instead
    // of taking an old value.
    const auto minimumOnly = exact.withSpeakerRange(2, std::nullopt);
    EXPECT_EQ(minimumOnly.clustering.minSpeakers, 2);
    EXPECT_FALSE(minimumOnly.clustering.maxSpeakers);
    EXPECT_FALSE(minimumOnly.clustering.numSpeakers);
}

TEST(OfflineDiarizerConfig, FlatFormReachesTheGroups) {
    // Four fields are set, each landing in a different nested group. The rest keep their defaults,
    // which the zeroVoteReembed checks below rely on.
    OfflineDiarizerConfig::Flat flat;
    flat.clusteringThreshold = 0.7;
    flat.embeddingBatchSize = 8;
    flat.stepRatio = 0.5;
    flat.embeddingsExportPath = "/tmp/e.json";
    auto config = OfflineDiarizerConfig::fromFlat(flat);
    EXPECT_EQ(config.clustering.threshold, 0.7);
    EXPECT_EQ(config.embedding.batchSize, 8);
    EXPECT_EQ(config.segmentation.stepRatio, 0.5);
    EXPECT_EQ(config.export_.embeddingsPath, "/tmp/e.json");
    EXPECT_FALSE(config.zeroVoteReembed.enabled);
    EXPECT_EQ(config.zeroVoteReembed.minDurationSeconds, 0.4);
    // The accessor returns a reference, so assigning through it changes the nested field itself.
    config.minGapDuration() = 0.3;
    EXPECT_EQ(config.postProcessing.minGapDurationSeconds, 0.3);
}

TEST(OfflineDiarizationError, DescriptionsAreTheCaseTexts) {
    // what() returns a C string, so EXPECT_STREQ is needed to compare the characters and not the
    // pointers.
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
    EXPECT_STREQ(OfflineDiarizationError::processingFailed("x").what(), "Processing failed: x");
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("FBank").what(),
                 "Model not loaded: FBank");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("y").what(), "Failed to export data: y");
    // message() holds the bare detail, while what() puts the text of the case in front of it.
    EXPECT_EQ(OfflineDiarizationError::processingFailed("x").message(), "x");
}

}  // namespace
// A window's rows in one block: ragged rows are padded with zeros (no activity), and the rows
// come back as they went in, row by row and whole.
TEST(FrameMatrix, RowsInOneBlockPaddedWithZeros) {
    // The longest row sets the width, so four rows of up to three values take up 4 * 3 = 12 cells,
    // six of them padding.
    const FrameMatrix m(std::vector<std::vector<float>>{{1, 2, 3}, {4}, {}, {5, 6}});
    EXPECT_EQ(m.size(), 4u);
    EXPECT_EQ(m.width(), 3u);
    EXPECT_EQ(m.rows(),
              (std::vector<std::vector<float>>{{1, 2, 3}, {4, 0, 0}, {0, 0, 0}, {5, 6, 0}}));
    float total = 0;
    std::size_t frames = 0;
    for (const auto row : m) {
        ASSERT_EQ(row.size(), 3u);
        for (float v : row)
            total += v;
        ++frames;
    }
    EXPECT_EQ(frames, 4u);
    // The given values add up to 1 + 2 + 3 + 4 + 5 + 6 = 21, so any padding other than zeros would
    // show in the sum.
    EXPECT_EQ(total, 21.0f);
    // The second value of the last row. It would be found elsewhere if the short rows before it
    // were packed without padding.
    EXPECT_EQ(m[3][1], 6.0f);
    FrameMatrix copy = m;
    // Writes to a cell that is padding in the original, which must still read 0 there afterwards.
    copy[1][2] = 7;
    EXPECT_EQ(m[1][2], 0.0f) << "copies own their values";
    // A matrix made from no rows at all has no longest row to take a width from, and must come out
    // empty.
    EXPECT_TRUE(FrameMatrix(std::vector<std::vector<float>>{}).empty());
    // The other constructor takes rows, columns and a fill value, here two rows of three ones.
    EXPECT_EQ(FrameMatrix(2, 3, 1.0f).rows(), (std::vector<std::vector<float>>(2, {1, 1, 1})));
}

}  // namespace murmeltide
