/*
 * Exercises the offline embedding stage against small generated models whose outputs are simple
 * counts and sums, so each expected value can be worked out by hand. The tests follow the data
 * through the extractor: input shapes are resolved from the model descriptions, audio spans or
 * segmentation chunks become audio and weight arrays, and the resulting vectors come back with
 * speaker and time. Chunks arrive over a channel that a helper fills and closes before extraction
 * starts, which keeps the streaming tests on one thread. The last test pins down how that channel
 * delivers values, errors and its end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/offline/OfflineEmbeddingExtractor.hpp"

namespace murmeltide {
namespace {

namespace fs = std::filesystem;
using testing::OfflineDiarizerFixtureOptions;
using Kind = OfflineDiarizationError::Kind;
using Shape = std::vector<std::int64_t>;

// Fixture that builds extractors over a model set written below the test's own root folder. Tests
// vary the model descriptions through the options and the behaviour through the config.
class OfflineEmbedding : public testing::OfflineModelsTest {
protected:
    // Writes a set on each call, loads its three models and hands them over together with the
    // config. The config is taken by value because it is moved into the extractor, so a test can
    // go on changing its own copy and build a second extractor from it.
    OfflineEmbeddingExtractor extractor(const OfflineDiarizerFixtureOptions& options = {},
                                        OfflineDiarizerConfig config = {}) {
        const auto folder = testing::writeOfflineDiarizerSet(root, options);
        return OfflineEmbeddingExtractor(
            MLModel::load(folder / "FBank.mlmodelc"), MLModel::load(folder / "Embedding.mlmodelc"),
            PLDATransform(MLModel::load(folder / "PldaRho.mlmodelc"), {}), std::move(config));
    }
};

// Shapes are settled when the extractor is built, so every row needs its own model set and its own
// extractor. The getters then show what was made of the declared constraints.
TEST_F(OfflineEmbedding, ResolvesFixedEnumeratedAndRangedShapes) {
    struct Row {
        // JSON fragments put into the generated model descriptions as they stand, so each must
        // hold complete key and value pairs.
        std::string audio, weights;
        std::int64_t batchSize;
        std::int64_t samples;
        Shape audioShape;
        std::int64_t frames;
        // The flexible last dimension of the weights becomes 589 whatever the first one holds:
        // [589, -1] gives {589, 589}, while [-1, -1] gives {1, 589}.
        Shape weightShape;
        // The configured batch size held within 1 to 32: 100 comes back as 32, 0 as 1, and 8 or 5
        // unchanged.
        std::int64_t batchLimit;
    };
    const std::vector<Row> rows = {
        {R"("shape": [1, 1, 160000])",
         R"("shape": [1, 589])",
         32,
         160000,
         {1, 1, 160000},
         589,
         {1, 589},
         32},
        // Longer than the window: the count is lowered, the declared shape kept.
        {R"("shape": [1, 240000])",
         R"("shape": [1, 589])",
         8,
         160000,
         {1, 240000},
         589,
         {1, 589},
         8},
        // Enumerated: the first enumerated shape is the template.
        {R"("shape": [1, 1, 80000], "enumeratedShapes": [[1, 1, 80000], [1, 1, 160000]])",
         R"("shape": [589, -1])",
         100,
         80000,
         {1, 1, 80000},
         589,
         {589, 589},
         32},
        // Ranged, no shape: the window as the count, the lower bounds (or the desired entry).
        {R"("shape": [], "shapeRange": [[1, 4], [0, 1], [16000, 160000]])",
         R"("shape": [], "shapeRange": [[1, 1], [0, -1]])",
         0,
         160000,
         {1, 1, 16000},
         589,
         {1, 589},
         1},
        // Flexible everywhere: the defaults.
        {R"("shape": [-1, -1, -1])",
         R"("shape": [-1, -1])",
         5,
         160000,
         {1, 1, 160000},
         589,
         {1, 589},
         5},
    };
    for (const auto& row : rows) {
        OfflineDiarizerFixtureOptions options;
        options.fbankAudioConstraint = row.audio;
        options.weightsConstraint = row.weights;
        OfflineDiarizerConfig config;
        config.embedding.batchSize = row.batchSize;
        const auto e = extractor(options, config);
        SCOPED_TRACE(row.audio + " / " + row.weights);
        EXPECT_EQ(e.audioSampleCount(), row.samples);
        EXPECT_EQ(e.fbankInputShape(), row.audioShape);
        EXPECT_EQ(e.weightFrameCount(), row.frames);
        EXPECT_EQ(e.weightInputShape(), row.weightShape);
        EXPECT_EQ(e.modelBatchLimit(), row.batchLimit);
    }
}

// Each row pairs one model that has a single wrong feature name with a valid partner, so the
// message can be traced to exactly that feature. The check has to happen in the constructor, since
// no method is called afterwards.
TEST_F(OfflineEmbedding, RefusesModelsLackingAFeature) {
    const auto folder = testing::writeOfflineDiarizerSet(root);
    const auto fbank = MLModel::load(folder / "FBank.mlmodelc");
    const auto embedding = MLModel::load(folder / "Embedding.mlmodelc");
    const PLDATransform plda(MLModel::load(folder / "PldaRho.mlmodelc"), {});
    // TorchScript sources that return their first argument. They differ in the number of
    // parameters, so the code can match the number of inputs the description declares.
    const std::string one = "def forward(self, a: Tensor) -> Tensor:\n    return a\n";
    const std::string two = "def forward(self, a: Tensor, b: Tensor) -> Tensor:\n    return a\n";
    // Writes and loads a model with the given feature names. An empty second name means a model
    // with one input, which changes both the JSON list and the chosen source. Callers pass a
    // different folder name each time, so no probe overwrites another.
    const auto probe = [&](const std::string& name, const std::string& in1, const std::string& in2,
                           const std::string& out) {
        const std::string inputs =
            R"({"name": ")" + in1 + R"(", "dataType": "Float32", "shape": [1, 589]})" +
            (in2.empty()
                 ? ""
                 : R"(, {"name": ")" + in2 + R"(", "dataType": "Float32", "shape": [1, 589]})");
        testing::writeCompiledModel(root / name, in2.empty() ? one : two,
                                    R"({"inputs": [)" + inputs + R"(], "outputs": [{"name": ")" +
                                        out + R"(", "dataType": "Float32"}]})");
        return MLModel::load(root / name);
    };
    struct Row {
        MLModelPtr fbank, embedding;
        std::string message;
    };
    const std::vector<Row> rows = {
        {probe("a.mlmodelc", "waveform", "", "fbank_features"), embedding,
         "FBANK model is missing `audio` multiarray input; required for offline pipeline"},
        {probe("b.mlmodelc", "audio", "", "features"), embedding,
         "FBANK model missing `fbank_features` multiarray output"},
        {fbank, probe("c.mlmodelc", "features", "weights", "embedding"),
         "Embedding model missing `fbank_features` multiarray input"},
        {fbank, probe("d.mlmodelc", "fbank_features", "mask", "embedding"),
         "Embedding model missing `weights` multiarray input"},
        {fbank, probe("e.mlmodelc", "fbank_features", "weights", "speaker"),
         "Embedding model missing `embedding` multiarray output"},
    };
    for (const auto& row : rows) {
        try {
            // The temporary is built for its exception alone. If construction succeeds, the next
            // line records the failure; an exception of another type leaves the handler untouched
            // and fails the test.
            OfflineEmbeddingExtractor(row.fbank, row.embedding, plda, {});
            ADD_FAILURE() << "created despite: " << row.message;
        } catch (const OfflineDiarizationError& e) {
            EXPECT_EQ(e.kind(), Kind::modelNotLoaded);
            EXPECT_EQ(e.message(), row.message);
        }
    }
}

// The probe models: FBank hands the audio on, Embedding answers [non-zero features, sum of the
// weights, sum of the features, 0 ...].
TEST_F(OfflineEmbedding, EmbedsASpanClippedToTheAudioAndOneWindow) {
    // The default set takes a window of 160000 samples, 10 s at 16 kHz, and 589 weight frames. One
    // second is therefore 58.9 frames, the factor behind the expected weights below.
    const auto e = extractor();
    // Every sample is 0.5 and so not zero, which makes the probe's count of non-zero features
    // equal the number of samples copied in; padding adds nothing to it.
    const ArrayAudioSampleSource source(std::vector<float>(16000 * 20, 0.5f));
    const ArrayAudioSampleSource shortSource(std::vector<float>(16000 * 7, 0.5f));
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const AudioSampleSource* source;
        double start, end;
        float samples, weights;
    };
    // Samples and frames both follow from the clipped length. For 5.0 to 10.0 on the 7 s source, 2
    // s remain: 2 x 16000 = 32000 samples and 2 x 58.9 = 117.8, rounded to 118 frames. For -3.0 to
    // 0.5 the start moves to 0, leaving 8000 samples and 29.45, rounded to 29.
    const std::vector<Row> rows = {
        {&source, 2.0, 7.0, 80000, 295},        // 294.5 frames round away from zero
        {&source, 1.0, 13.0, 160000, 589},      // only the first window from the start
        {&shortSource, 5.0, 10.0, 32000, 118},  // clipped to the end of the audio
        {&shortSource, -inf, inf, 112000, 412}, {&source, -3.0, 0.5, 8000, 29},
    };
    for (const auto& row : rows) {
        const auto embedding = e.embedSpan(*row.source, row.start, row.end);
        ASSERT_EQ(embedding.size(), 256u);
        EXPECT_EQ(embedding[0], row.samples) << row.start << " " << row.end;
        EXPECT_EQ(embedding[1], row.weights) << row.start << " " << row.end;
        EXPECT_FLOAT_EQ(embedding[2], row.samples * 0.5f);
    }
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Spans with nothing left after clipping: equal or reversed ends, a start at the very end of
    // the 20 s source, NaN on either side, the same infinity twice, and finite values far too
    // large for a sample index. Each must be reported as an error instead of giving a vector for
    // silence.
    const std::vector<std::pair<double, double>> empty = {{3.0, 3.0},   {8.0, 2.0},    {20.0, 25.0},
                                                          {nan, 5.0},   {1.0, nan},    {inf, inf},
                                                          {-inf, -inf}, {1e300, 2e300}};
    for (const auto& [start, end] : empty) {
        try {
            e.embedSpan(source, start, end);
            ADD_FAILURE() << start << " " << end;
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), Kind::processingFailed);
            // The message is compared for the one pair that starts at 3.0; the other pairs are
            // checked by kind alone.
            if (start == 3.0)
                EXPECT_EQ(error.message(), "embedSpan: empty span [3.0s, 3.0s)");
        }
    }
}

TEST_F(OfflineEmbedding, RunsFbankAsOneBatchInOrderAndWarmsUp) {
    const auto e = extractor();
    // An empty batch gives an empty result instead of an error.
    EXPECT_TRUE(e.runFbankBatch({}).empty());
    std::vector<MLMultiArrayPtr> inputs;
    // Input i holds ten samples of value i, of which the first 10 - i are valid. The differing
    // values show whether results keep the input order, and the differing counts show where each
    // copy stopped.
    for (int i = 1; i <= 3; ++i)
        inputs.push_back(e.makeAudioInput(std::vector<float>(10, float(i)), 10 - i));
    const auto features = e.runFbankBatch(inputs);
    ASSERT_EQ(features.size(), 3u);
    for (int i = 1; i <= 3; ++i) {
        const auto values = features[std::size_t(i - 1)]->toFloatVector();
        ASSERT_EQ(values.size(), 160000u);
        // Index 9 - i is the last valid sample. For i = 3, seven samples are valid, so index 6
        // holds 3 and index 7 holds 0.
        EXPECT_EQ(values[std::size_t(9 - i)], float(i));
        EXPECT_EQ(values[std::size_t(10 - i)], 0.0f);  // beyond the valid count stays 0
    }
    // 600 weights are more than the model's 589 frames. The surplus is cut off, so the sum the
    // probe reports below is 589 and not 600.
    const auto weights = e.makeWeightsInput(std::vector<float>(600, 1.0f));
    EXPECT_EQ(weights->shape(), (Shape{1, 589}));
    const auto embedding = e.runEmbedding(features[0], weights);
    EXPECT_EQ(embedding[1], 589.0f);
    EXPECT_NO_THROW(e.warmUp());
}

// Activity rows of one window: speaker s active (1.0) on frames [from, to).
std::vector<std::vector<float>> activity(std::int64_t frames,
                                         const std::vector<std::pair<int, int>>& spans) {
    // Rows are indexed by frame first and speaker second. An empty span such as {0, 0} still adds
    // a column, which gives a silent speaker. Spans must end at or before the frame count, because
    // the row index is not checked.
    std::vector<std::vector<float>> rows(std::size_t(frames),
                                         std::vector<float>(spans.size(), 0.0f));
    for (std::size_t s = 0; s < spans.size(); ++s)
        for (int f = spans[s].first; f < spans[s].second; ++f)
            rows[std::size_t(f)][s] = 1.0f;
    return rows;
}

// A speaker's mask is first taken without overlapped frames. If too few frames remain, the full
// activity is used and marked as a fallback; a speaker with no activity gets no mask at all.
TEST_F(OfflineEmbedding, MasksLeaveOverlapOutDropThinSpeakersAndFallBack) {
    struct Row {
        const char* what;
        double minSegmentSeconds;
        bool excludeOverlap;
        // Per speaker: kept?, fallback?, active frames, first and last frame.
        std::vector<std::tuple<bool, bool, float, int, int>> want;
    };
    // Speaker 0 on 0-299, speaker 1 on 250-588 (overlap 250-299), speaker 2 silent.
    const auto weights = activity(589, {{0, 300}, {250, 589}, {0, 0}});
    // The overlap covers 50 frames, so speaker 0 drops from 300 to 250 and speaker 1 from 339 to
    // 289. At 1 s the minimum is about 59 frames and both clean masks pass. At 5 s it is 295, so
    // speaker 1's 289 fall short as well and its full 339 are used. Both ends of a mask are
    // inclusive.
    const std::vector<Row> rows = {
        {"clean masks",
         1.0,
         true,
         {{true, false, 250, 0, 249}, {true, false, 289, 300, 588}, {false, false, 0, 0, 0}}},
        {"overlap kept",
         1.0,
         false,
         {{true, false, 300, 0, 299}, {true, false, 339, 250, 588}, {false, false, 0, 0, 0}}},
        // 5 s needs 295 frames: speaker 0's clean 250 are too few, its full 300 stand in.
        {"fallback",
         5.0,
         true,
         {{true, true, 300, 0, 299}, {true, true, 339, 250, 588}, {false, false, 0, 0, 0}}},
    };
    for (const Row& row : rows) {
        OfflineDiarizerConfig config;
        config.embedding.minSegmentDurationSeconds = row.minSegmentSeconds;
        config.embedding.excludeOverlap = row.excludeOverlap;
        const auto e = extractor({}, config);
        auto masks = e.prepareChunkMasks({0, 0.0, 10.0 / 589, weights});
        ASSERT_TRUE(masks) << row.what;
        for (std::size_t s = 0; s < row.want.size(); ++s) {
            const auto [kept, fallback, active, first, last] = row.want[s];
            const auto out = e.evaluateSpeakerMask(*masks, std::int64_t(s));
            ASSERT_EQ(out.mask.has_value(), kept) << row.what << " speaker " << s;
            EXPECT_EQ(out.usedFallback, fallback) << row.what << " speaker " << s;
            // A silent speaker has no mask, so the fields below must not be read for it.
            if (!kept)
                continue;
            EXPECT_EQ(out.mask->activeFrames, active) << row.what << " speaker " << s;
            EXPECT_EQ(out.mask->startFrame, first) << row.what << " speaker " << s;
            EXPECT_EQ(out.mask->endFrame, last) << row.what << " speaker " << s;
            EXPECT_EQ(out.mask->modelWeights, out.mask->frameWeights);  // already 589 long
        }
    }
    // Neither a chunk without frames nor one with two frames but no speaker columns yields masks;
    // callers have to test the result before using it.
    EXPECT_FALSE(extractor().prepareChunkMasks({0, 0.0, 0.1, {}}));
    EXPECT_FALSE(extractor().prepareChunkMasks({0, 0.0, 0.1, {{}, {}}}));
}

TEST_F(OfflineEmbedding, MaskEdgesCoverageOverlapThresholdAndReuse) {
    const auto e = extractor();
    // Ten frames: exactly 0.2 x 10 clean frames are enough; a frame where the other speaker
    // sits exactly at 0.001 is not overlapped.
    std::vector<std::vector<float>> rows(10, std::vector<float>{0.0f, 0.0f});
    // Speaker 0 has two full frames. Speaker 1 adds 0.001 on each of them and 1.0 on frame 5, so
    // activity is summed by weight and not counted by frame.
    rows[0] = {1.0f, 0.001f};
    rows[1] = {1.0f, 0.001f};
    rows[5] = {0.0f, 1.0f};
    auto masks = e.prepareChunkMasks({0, 0.0, 1.0, rows});
    ASSERT_TRUE(masks);
    EXPECT_FALSE(masks->overlapFrames[0]);
    const auto kept = e.evaluateSpeakerMask(*masks, 0);
    ASSERT_TRUE(kept.mask);
    EXPECT_EQ(kept.mask->modelWeights.size(), 589u);      // resampled up to the model's frames
    EXPECT_FALSE(e.evaluateSpeakerMask(*masks, 1).mask);  // 1.002 < 2

    CachedSpeakerEmbedding same{kept.mask->frameWeights, {1.0f}};
    EXPECT_TRUE(OfflineEmbeddingExtractor::reusesCachedEmbedding(*kept.mask, same, 0.99f));
    // Seven entries against a chunk of ten frames: masks of different length miss a threshold of
    // 0.5 but meet one of 0.0, so a zero threshold accepts even a mask that cannot be compared
    // frame by frame.
    CachedSpeakerEmbedding other{std::vector<float>(7, 1.0f), {1.0f}};
    EXPECT_FALSE(OfflineEmbeddingExtractor::reusesCachedEmbedding(*kept.mask, other, 0.5f));
    EXPECT_TRUE(OfflineEmbeddingExtractor::reusesCachedEmbedding(*kept.mask, other, 0.0f));
}

// Queues all chunks and closes the channel before anyone reads, so the extraction finds a finished
// stream and needs no producer thread. Closing without an error matters: a reader would otherwise
// have no end to reach after the last chunk.
std::shared_ptr<Channel<SegmentationChunk>> chunksOf(std::vector<SegmentationChunk> chunks) {
    auto channel = std::make_shared<Channel<SegmentationChunk>>();
    for (auto& c : chunks)
        channel->send(std::move(c));
    channel->close();
    return channel;
}

TEST_F(OfflineEmbedding, ExtractsInOrderAcrossBatchesWithTimesAndSkips) {
    // Installed ahead of the extraction, as the counts checked below are visible only in its log
    // lines.
    testing::LogCapture log;
    OfflineDiarizerConfig config;
    config.embedding.batchSize = 2;  // FBANK and PLDA every two
    const auto e = extractor({}, config);
    const ArrayAudioSampleSource source(std::vector<float>(16000 * 30, 0.25f));
    const double fd = 10.0 / 589;
    std::vector<SegmentationChunk> chunks;
    // Five windows start 2 s apart, each with two speakers who meet at frame 300 without
    // overlapping, so both masks stay whole.
    for (int i = 0; i < 5; ++i)
        chunks.push_back({i, 2.0 * i, fd, {}, activity(589, {{0, 300}, {300, 589}})});
    chunks.push_back({5, 2.0, 0.0, {}, {}});  // no frames: skipped
    chunks.push_back(
        {6, std::nan(""), 0.0, {}, activity(589, {{0, 589}})});  // placed at 6 x 10 s: past the end
    chunks.push_back({7, 1.0, -1.0, {}, activity(589, {{100, 589}})});  // 10 / 589 s per frame
    SegmentationChunkStream stream(chunksOf(std::move(chunks)));
    const auto results = e.extractEmbeddings(source, stream);
    // Two speakers in each of the five regular windows plus the single speaker of chunk 7. Chunks
    // 5 and 6 add nothing, and they do not end the extraction either.
    ASSERT_EQ(results.size(), 11u);
    for (int i = 0; i < 5; ++i) {
        const TimedEmbedding& a = results[std::size_t(2 * i)];
        const TimedEmbedding& b = results[std::size_t(2 * i + 1)];
        EXPECT_EQ(a.chunkIndex, i);
        EXPECT_EQ(a.speakerIndex, 0);
        EXPECT_EQ(b.speakerIndex, 1);
        EXPECT_DOUBLE_EQ(a.startTime, 2.0 * i);
        // The end is the edge after the last active frame: frame 299 ends at 300 x fd. For i = 1
        // that is about 5.09 + 2.0 = 7.09 s, which is also where speaker 1 starts.
        EXPECT_DOUBLE_EQ(a.endTime, 300 * fd + 2.0 * i);
        EXPECT_DOUBLE_EQ(b.startTime, 300 * fd + 2.0 * i);
        EXPECT_EQ(a.embedding256[1], 300.0f);  // the probe's sum of the weights
        EXPECT_EQ(a.rho128.size(), 128u);
    }
    EXPECT_EQ(results[10].chunkIndex, 7);
    EXPECT_DOUBLE_EQ(results[10].startTime, 100 * fd + 1.0);
    // The mean is (5 x 300 + 5 x 289 + 489) / 11 = 3434 / 11 = 312.18, with 489 frames coming from
    // chunk 7.
    EXPECT_TRUE(log.contains(
        "OfflineEmbedding",
        "Embedding masks generated: 11 (meanActiveFrames=312.18, fallbackMasks=0, emptyMasks=0)"));
    bool timings = false;
    // Only the two ends of the line are compared, as the durations between them vary from run to
    // run. Six windows carry masks, giving 3 FBANK batches of two; 11 embeddings give 6 PLDA
    // batches, the last one holding a single entry.
    for (const auto& line : log.messages("OfflineEmbedding"))
        timings = timings || (line.starts_with("Embedding timings: ") &&
                              line.ends_with("batches(fbank=3, plda=6)"));
    EXPECT_TRUE(timings);

    // Mask similarity: the same masks in later windows of one batch reuse the embeddings.
    config.embedding.batchSize = 32;
    config.embedding.skipStrategy =
        OfflineDiarizerConfig::EmbeddingSkipStrategy::maskSimilarity(0.99f);
    const auto reusing = extractor({}, config);
    std::vector<SegmentationChunk> again;
    for (int i = 0; i < 3; ++i)
        again.push_back({i, 2.0 * i, fd, {}, activity(589, {{0, 300}, {300, 589}})});
    SegmentationChunkStream second(chunksOf(std::move(again)));
    const auto reused = reusing.extractEmbeddings(source, second);
    // Reuse saves model runs, not results: all six entries are still returned. The first window's
    // two masks are embedded and the four in the later windows are taken over, hence skipped=4/6.
    ASSERT_EQ(reused.size(), 6u);
    EXPECT_DOUBLE_EQ(reused[4].startTime, 4.0);  // its own span all the same
    bool skipped = false;
    for (const auto& line : log.messages("OfflineEmbedding"))
        skipped = skipped || line.ends_with(", skipped=4/6");
    EXPECT_TRUE(skipped);
}

TEST_F(OfflineEmbedding, EmptyAndFailedStreams) {
    testing::LogCapture log;
    const auto e = extractor();
    const ArrayAudioSampleSource source(std::vector<float>(160000, 0.1f));
    SegmentationChunkStream empty(chunksOf({}));
    EXPECT_TRUE(e.extractEmbeddings(source, empty).empty());
    EXPECT_TRUE(
        log.contains("OfflineEmbedding", "Embedding extractor produced no valid speaker masks"));
    // With no masks the extraction returns before its summary, so the timings line must be absent.
    for (const auto& line : log.messages("OfflineEmbedding"))
        EXPECT_FALSE(line.starts_with("Embedding timings: "));

    auto failing = std::make_shared<Channel<SegmentationChunk>>();
    // A usable chunk goes ahead of the error, so the extraction has already received work when the
    // stream fails. It must pass the error on and not return that chunk's embedding as if the
    // stream were complete.
    failing->send({0, 0.0, 10.0 / 589, {}, activity(589, {{0, 589}})});
    failing->close(
        std::make_exception_ptr(OfflineDiarizationError::processingFailed("segmentation broke")));
    SegmentationChunkStream broken(failing);
    try {
        e.extractEmbeddings(source, broken);
        ADD_FAILURE() << "a failed segmentation went unnoticed";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.message(), "segmentation broke");
    }

    // The in-memory form runs the same extraction over a finished segmentation.
    SegmentationOutput segmentation;
    segmentation.numChunks = 1;
    segmentation.frameDuration = 10.0 / 589;
    // The outer list holds one entry per chunk. The second speaker is silent, so a single
    // embedding is expected, and its endFrame is the inclusive last frame of 589.
    segmentation.speakerWeights = {activity(589, {{0, 589}, {0, 0}})};
    const auto one = e.extractEmbeddings(std::vector<float>(160000, 0.1f), segmentation);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].endFrame, 588);
}

// Values queued before the close are still delivered in order, then the error is thrown once, and
// after that the reader reports a plain end.
TEST(ChunkChannel, EndsWithTheFirstErrorOnceTheValuesAreDrained) {
    auto channel = std::make_shared<Channel<int>>();
    channel->send(1);
    channel->send(2);
    channel->close(std::make_exception_ptr(std::runtime_error("segmentation failed")));
    // Closing again is allowed but changes nothing: neither a second error nor a close without one
    // replaces the first.
    channel->close(std::make_exception_ptr(std::runtime_error("second")));
    channel->close();
    // A closed channel refuses the value and says so through the return value; the 3 is not seen
    // by the reader below.
    EXPECT_FALSE(channel->send(3));
    ChannelReader<int> reader(channel);
    EXPECT_EQ(reader.next(), 1);
    EXPECT_EQ(reader.next(), 2);
    try {
        reader.next();
        ADD_FAILURE() << "no ending error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "segmentation failed");
    }
    // The error has been used up by the previous call, so a reader that carries on gets an empty
    // optional instead of the same exception again.
    EXPECT_EQ(reader.next(), std::nullopt);
}

}  // namespace
}  // namespace murmeltide
