/*
 * Runs the stages of offline diarization one at a time on tiny generated models: PLDA projection,
 * window segmentation, powerset decoding, weight resampling, and the loading of PLDA parameters
 * and models. The OfflineStages fixture writes a model set under its root folder, loads one model
 * from it, and the test hands that model to the stage under test. The generated models answer by
 * simple rules, such as twice the input or a class picked by the sample level, so expected values
 * can be worked out by hand. Tests that need no files on disk use plain TEST instead of the
 * fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/offline/FrameWeightResampling.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerModels.hpp"
#include "murmeltide/diarization/offline/OfflineSegmentationProcessor.hpp"
#include "murmeltide/diarization/offline/PLDATransform.hpp"
#include "murmeltide/diarization/offline/PowersetDecoding.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"

namespace murmeltide {
namespace {

namespace fs = std::filesystem;

// Copies the span into a vector because std::span has no operator==, and EXPECT_EQ needs one to
// compare a weight row with a literal.
std::vector<float> rowOf(std::span<const float> row) {
    return {row.begin(), row.end()};
}
using testing::OfflineDiarizerFixtureOptions;
using Kind = OfflineDiarizationError::Kind;

// Runs f and hands back the error it threw, so one call can be checked for both kind and message.
// An exception of another type is not caught here and fails the test by leaving it.
template <class F>
OfflineDiarizationError expectOfflineError(F&& f) {
    try {
        f();
    } catch (const OfflineDiarizationError& e) {
        return e;
    }
    // Fatal gtest assertions need a void function, so this records a failure and goes on. The
    // error returned below is a filler: a caller expecting noSpeechDetected still fails, because
    // the failure is already recorded.
    ADD_FAILURE() << "no OfflineDiarizationError";
    return OfflineDiarizationError::noSpeechDetected();
}

class OfflineStages : public testing::OfflineModelsTest {
protected:
    // Writes the whole set for these options and loads the one bundle asked for. Each call writes
    // below the same root, so tests that switch options within one body empty root before calling
    // again.
    MLModelPtr model(const OfflineDiarizerFixtureOptions& options, const char* name) {
        const auto folder = testing::writeOfflineDiarizerSet(root, options);
        return MLModel::load(folder / name);
    }
};

// A source that counts what it was asked to copy.
struct CountingSource : AudioSampleSource {
    explicit CountingSource(std::vector<float> s) : inner(std::move(s)) {}
    std::int64_t sampleCount() const override { return inner.sampleCount(); }
    void copySamples(float* d, std::int64_t offset, std::int64_t count) const override {
        reads.push_back(count);
        inner.copySamples(d, offset, count);
    }
    ArrayAudioSampleSource inner;
    // Mutable because copySamples is const in the interface. Entries stand in call order, so
    // reads[0] is the read for the first window.
    mutable std::vector<std::int64_t> reads;
};

// ---- PLDA -----------------------------------------------------------------------------------

TEST_F(OfflineStages, PldaProjectsInBatchesOfThirtyTwoInOrder) {
    PLDATransform plda(model({}, "PldaRho.mlmodelc"), {1.0, 2.0});
    // One more than a batch of 32, so embedding 32 travels alone in a second batch. Each embedding
    // carries its own index, which the model doubles: row 32 must start with 64.0, and a swapped
    // or repeated row would show at once.
    std::vector<std::vector<float>> embeddings(33, std::vector<float>(256));
    for (std::size_t i = 0; i < embeddings.size(); ++i)
        embeddings[i][0] = float(i);
    const auto rows = plda.transform(embeddings);
    ASSERT_EQ(rows.size(), 33u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_EQ(rows[i].size(), 128u);
        EXPECT_EQ(rows[i][0], 2.0 * double(i));
    }
    // The element type is spelled out because transform also takes a single embedding, and bare
    // braces would not say which overload is meant.
    EXPECT_TRUE(plda.transform(std::vector<std::vector<float>>{}).empty());
    // A batch's fresh array is not cleared: a short row given unchecked to transformBatch is
    // padded with zeros, not with what an earlier batch left in the memory it reuses.
    const std::vector<std::vector<float>> ones(32, std::vector<float>(256, 1.0f));
    // This full batch of ones leaves 2.0 across the output. If the next call saw old memory, its
    // padded places would read 2.0 instead of 0.0.
    EXPECT_EQ(plda.transformBatch(ones, 0, 32)[31][127], 2.0);
    const auto padded = plda.transformBatch({std::vector<float>(10, 1.0f)}, 0, 1);
    ASSERT_EQ(padded.size(), 1u);
    // Index 9 is the last value that was supplied and index 10 the first padded one, so the two
    // checks pin the edge of the padding.
    EXPECT_EQ(padded[0][9], 2.0);
    EXPECT_EQ(padded[0][10], 0.0);
    EXPECT_EQ(padded[0][127], 0.0);
    // The pool holds only the warm-up buffer: batches are fresh arrays.
    EXPECT_EQ(plda.memoryOptimizer()->pooledBufferCount(), 1u);
    // psi comes back as it was given, even at a length other than the 128 values of a projected
    // row.
    EXPECT_EQ(plda.psi(), (std::vector<double>{1.0, 2.0}));
}

TEST_F(OfflineStages, PldaRefusesBadEmbeddingsAndBadAnswers) {
    PLDATransform plda(model({}, "PldaRho.mlmodelc"), {});
    std::vector<std::vector<float>> embeddings(3, std::vector<float>(256));
    // Only the last of the three is short, so the check has to look past the first embedding, and
    // the message must name the length it found there.
    embeddings[2].resize(255);
    auto e = expectOfflineError([&] { plda.transform(embeddings); });
    EXPECT_EQ(e.kind(), Kind::invalidConfiguration);
    EXPECT_EQ(e.message(), "Expected 256-dim embeddings, got 255");
    // The overload for a single embedding has its own wording, with "embedding" in the singular.
    e = expectOfflineError([&] { plda.transform(std::vector<float>(10)); });
    EXPECT_EQ(e.message(), "Expected 256-dim embedding, got 10");
    // The overload that takes a stop token applies the same length check, even with a token that
    // can't be stopped.
    EXPECT_THROW(plda.transform(embeddings, std::stop_token{}), OfflineDiarizationError);

    struct Row {
        OfflineDiarizerFixtureOptions options;
        std::string message;
    };
    OfflineDiarizerFixtureOptions noRho, shortRho, halfRho;
    noRho.rhoName = "other";
    // With 64 values per embedding, two embeddings give 2 x 64 = 128 values where 2 x 128 = 256
    // are needed, which are the numbers in the message below.
    shortRho.rhoWidth = 64;
    halfRho.rhoDataType = "Float16";
    const std::vector<std::vector<float>> good(2, std::vector<float>(256, 0.5f));
    for (const auto& [options, message] :
         std::vector<Row>{{noRho, "PldaRho model did not produce rho output"},
                          {shortRho,
                           "PldaRho model returned 128 rho values for 2 embeddings "
                           "(expected 256)"}}) {
        // Clears the set written for the previous options, so the model loaded next comes from
        // this row's options alone.
        fs::remove_all(root);
        PLDATransform broken(model(options, "PldaRho.mlmodelc"), {});
        e = expectOfflineError([&] { broken.transform(good); });
        EXPECT_EQ(e.kind(), Kind::processingFailed);
        EXPECT_EQ(e.message(), message);
    }
    // A Float16 answer is converted, never read as floats.
    fs::remove_all(root);
    PLDATransform half(model(halfRho, "PldaRho.mlmodelc"), {});
    const auto rows = half.transform(good);
    ASSERT_EQ(rows.size(), 2u);
    // Doubling 0.5 gives 1.0, which Float16 holds exactly, so plain equality works. The last value
    // of the last row is checked because a wrong element size would shift it furthest.
    EXPECT_EQ(rows[1][127], 1.0);
}

TEST_F(OfflineStages, PldaStopsBetweenBatches) {
    PLDATransform plda(model({}, "PldaRho.mlmodelc"), {});
    std::stop_source stop;
    stop.request_stop();
    // The stop is requested before the call and two embeddings fill just one batch, so the token
    // has to be looked at even when there is no second batch. The embeddings have the right
    // length, which rules out the length error.
    EXPECT_THROW(plda.transform(std::vector<std::vector<float>>(2, std::vector<float>(256)),
                                stop.get_token()),
                 CancellationError);
}

TEST(PLDACosine, EqualLengthsOfOneTwentyEightOnly) {
    // Cosine similarity works on the two vectors alone, so no model is needed here.
    PLDATransform plda(nullptr, {});
    std::vector<double> a(128, 0.5), zero(128, 0.0);
    EXPECT_DOUBLE_EQ(plda.cosineSimilarity(a, a), 1.0);
    // A vector of another length gives 0.0 instead of an error.
    EXPECT_EQ(plda.cosineSimilarity(a, std::vector<double>(127, 1.0)), 0.0);
    // A zero vector has norm 0, and the quotient would be NaN. The result is defined as 0.0
    // instead.
    EXPECT_EQ(plda.cosineSimilarity(a, zero), 0.0);
}

// ---- segmentation -----------------------------------------------------------------------------

TEST_F(OfflineStages, SegmentationWindowsOffsetsAndOverlapReuse) {
    const auto segmentation = model({}, "Segmentation.mlmodelc");
    const auto config = OfflineDiarizerConfig::defaultConfig();
    struct Row {
        std::int64_t samples;
        std::vector<double> offsets;
    };
    // A window starts at every multiple of 32000 samples below the sample count. 1000 samples give
    // just the start 0, and 160000 give 160000 / 32000 = 5 starts, which at 16000 samples per
    // second lie 2 s apart. All but the first of those five run past the end.
    for (const auto& [samples, offsets] :
         std::vector<Row>{{1000, {0.0}}, {160000, {0.0, 2.0, 4.0, 6.0, 8.0}}}) {
        OfflineSegmentationProcessor processor;
        // Level 0.1: powerset class 1, speaker 0 alone.
        CountingSource source(std::vector<float>(std::size_t(samples), 0.1f));
        const auto out = processor.process(source, *segmentation, config);
        EXPECT_EQ(out.chunkOffsets, offsets);
        EXPECT_EQ(out.numChunks, std::int64_t(offsets.size()));
        EXPECT_EQ(out.numFrames, 589);
        EXPECT_EQ(out.numSpeakers, 3);
        EXPECT_DOUBLE_EQ(out.frameDuration, 10.0 / 589);
        EXPECT_EQ(rowOf(out.speakerWeights[0][0]), (std::vector<float>{1, 0, 0}));
        // The first window is read whole, every later one only its S new samples.
        ASSERT_FALSE(source.reads.empty());
        // A recording shorter than a window is read only as far as it goes: 1000 samples here, not
        // 160000.
        EXPECT_EQ(source.reads[0], std::min<std::int64_t>(samples, 160000));
        for (std::size_t i = 1; i < source.reads.size(); ++i)
            EXPECT_LE(source.reads[i], 32000);
    }
    // A source without samples has no window to run, and that is reported as missing speech, not
    // as a bad configuration.
    OfflineSegmentationProcessor processor;
    const auto e = expectOfflineError(
        [&] { processor.process(ArrayAudioSampleSource({}), *segmentation, config); });
    EXPECT_EQ(e.kind(), Kind::noSpeechDetected);
}

TEST_F(OfflineStages, SegmentationBatchesAcrossThirtyThreeWindows) {
    const auto segmentation = model({}, "Segmentation.mlmodelc");
    const auto config = OfflineDiarizerConfig::defaultConfig();
    // 33 windows: starts 0 ... 32 × 32000; the overlap carries across the batch boundary.
    std::vector<float> samples(33 * 32000, 0.0f);
    for (std::size_t i = 32 * 32000; i < samples.size(); ++i)
        samples[i] = 0.5f;  // class 5 in the last window's first frames
    CountingSource source(samples);
    OfflineSegmentationProcessor processor;
    std::vector<std::int64_t> indices;
    // Returning false from the callback asks for further chunks. The indices show that the chunk
    // after the batch boundary is number 32 and does not start again from 0.
    const auto out = processor.process(source, *segmentation, config, [&](const auto& chunk) {
        indices.push_back(chunk.chunkIndex);
        return false;
    });
    EXPECT_EQ(out.numChunks, 33);
    ASSERT_EQ(indices.size(), 33u);
    EXPECT_EQ(indices.back(), 32);
    // Level 0.5 selects class 5, which stands for speakers 0 and 2 together. The window holds
    // 32000 real samples and zeros after them, so its first frame lies in the loud part.
    EXPECT_EQ(rowOf(out.speakerWeights[32][0]), (std::vector<float>{1, 0, 1}));
    EXPECT_EQ(source.reads[0], 160000);
    for (std::size_t i = 1; i < source.reads.size(); ++i)
        EXPECT_LE(source.reads[i], 32000) << "read " << i;
    // Warm-up, 32 and 1.
    EXPECT_EQ(processor.memoryOptimizer().pooledBufferCount(), 3u);

    // A callback that asks for no more gets one chunk; the run still returns every window.
    int calls = 0;
    // The same processor is used for a second run, so nothing kept from the first may change the
    // number of windows.
    const auto again = processor.process(source, *segmentation, config, [&](const auto&) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(again.numChunks, 33);
}

// Every window of a long run holds exactly its samples (zeros past the end), whichever way the
// rows of a batch were assembled: a probe model scores class 0 of frame f with the window's
// sample f × 271 and every other class 0, so the first two log-probabilities differ by it.
TEST_F(OfflineStages, SegmentationWindowsHoldTheirSamplesAcrossBatches) {
    // The model takes the first 271 x 589 = 159619 samples of a 160000-sample window, folds them
    // into 589 rows of 271, and keeps the first sample of each row. That makes frame f report
    // sample f x 271.
    const fs::path folder = root / "probe";
    testing::writeCompiledModel(
        folder, R"(
def forward(self, audio: Tensor) -> Tensor:
    b = audio.size(0)
    picked = audio[:, 0, : 271 * 589].reshape(b, 589, 271)[:, :, 0]
    scores = torch.zeros([b, 589, 7], dtype=6)
    scores[:, :, 0] = picked
    return scores
)",
        R"({"inputs": [{"name": "audio", "dataType": "Float32", "shape": [-1, 1, -1]}],
 "outputs": [{"name": "segments", "dataType": "Float32", "shape": [-1, 589, 7]}]})");
    const auto probe = MLModel::load(folder);
    // At 0.2 and 0.3 neighbouring windows overlap and samples can be carried over. At 1.0 they lie
    // end to end, so there is nothing to reuse and each window is read in full.
    for (const double stepRatio : {0.2, 0.3, 1.0}) {
        auto config = OfflineDiarizerConfig::defaultConfig();
        config.stepRatio() = stepRatio;
        const std::int64_t W = config.windowSamples(), S = config.stepSamples();
        // 70 windows at the usual step (batches of 32, 32 and 6), the last ones past the end.
        std::vector<float> samples(std::size_t(69 * S + 1000));
        // Values run from 0.25 to just under 1.25, so a real sample can't be mistaken for the
        // zeros past the end. The pattern repeats every 4093 samples, which does not divide the
        // step, so a window shifted by one step shows other values.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = float(i % 4093) / 4093.0f + 0.25f;
        CountingSource source(samples);
        OfflineSegmentationProcessor processor;
        std::vector<std::int64_t> delivered;
        const auto out = processor.process(source, *probe, config, [&](const auto& chunk) {
            delivered.push_back(chunk.chunkIndex);
            return false;
        });
        ASSERT_EQ(out.numChunks, 70) << stepRatio;
        ASSERT_EQ(delivered.size(), 70u);
        for (std::size_t j = 0; j < 70; ++j) {
            ASSERT_EQ(delivered[j], std::int64_t(j));
            ASSERT_DOUBLE_EQ(out.chunkOffsets[j], double(std::int64_t(j) * S) / 16000.0);
            for (std::size_t f = 0; f < 589; ++f) {
                // The last window, 69, starts 1000 samples before the end: frames 0 to 3 read
                // offsets 0, 271, 542 and 813, and frame 4 at 1084 is already past it and must be
                // zero.
                const std::size_t at = j * std::size_t(S) + f * 271;
                const float expected = at < samples.size() ? samples[at] : 0.0f;
                // Log-softmax takes the same normaliser off every class of a frame, so it cancels
                // in the difference and leaves score 0 minus score 1, which is the sample minus 0.
                // The tolerance covers float rounding.
                const float seen = out.logProbs[j][f][0] - out.logProbs[j][f][1];
                ASSERT_NEAR(seen, expected, 1e-4)
                    << "step " << stepRatio << " window " << j << " frame " << f;
            }
        }
        const std::int64_t firstRead =
            S < W ? W : std::min<std::int64_t>(W, std::int64_t(samples.size()));
        EXPECT_EQ(source.reads[0], firstRead);
        for (std::size_t i = 1; i < source.reads.size(); ++i)
            EXPECT_LE(source.reads[i], S < W ? S : W) << "read " << i;
    }
}

// A prediction that fails ends the run with its error, and every window decoded before it has
// reached the callback: here the second batch fails, after the 32 windows of the first.
TEST_F(OfflineStages, SegmentationFailureKeepsTheEarlierWindowsDelivered) {
    const fs::path folder = root / "loud";
    testing::writeCompiledModel(
        folder, R"(
def forward(self, audio: Tensor) -> Tensor:
    assert bool(audio.max() < 5.0), "too loud"
    return torch.zeros([audio.size(0), 589, 7], dtype=6)
)",
        R"({"inputs": [{"name": "audio", "dataType": "Float32", "shape": [-1, 1, -1]}],
 "outputs": [{"name": "segments", "dataType": "Float32", "shape": [-1, 589, 7]}]})");
    const auto loud = MLModel::load(folder);
    std::vector<float> samples(40 * 32000, 0.1f);
    // Window 33 is the first to reach sample 37 x 32000, since window 32 ends exactly there.
    // Window 32 still shares the second batch, 32 to 39, with the loud ones and is lost along with
    // them.
    std::fill(samples.begin() + 37 * 32000, samples.end(), 9.0f);
    OfflineSegmentationProcessor processor;
    std::int64_t delivered = 0;
    // The runtime's own error type comes through and is not wrapped in an OfflineDiarizationError.
    EXPECT_THROW(processor.process(ArrayAudioSampleSource(samples), *loud,
                                   OfflineDiarizerConfig::defaultConfig(),
                                   [&](const auto& chunk) {
                                       EXPECT_EQ(chunk.chunkIndex, delivered);
                                       ++delivered;
                                       return false;
                                   }),
                 MLRuntimeError);
    // 33 here would mean that window 32 had been decoded out of a batch that failed.
    EXPECT_EQ(delivered, 32);
}

// An output of rank 2 has no batch axis, so a prediction can answer for a single window only.
// Handing it 32 windows at once would leave no way to tell which window the answer belongs to.
TEST_F(OfflineStages, SegmentationModelAnsweringOneWindowIsGivenOneAtATime) {
    OfflineDiarizerFixtureOptions rank2;
    rank2.segmentationRank = 2;
    const auto segmentation = model(rank2, "Segmentation.mlmodelc");
    std::vector<float> samples(33 * 32000, 0.0f);
    // Level 0.3 selects class 3, speaker 2 alone. Only the last window starts inside this stretch,
    // so its first frame shows whether window 32 got its own answer.
    for (std::size_t i = 32 * 32000; i < samples.size(); ++i)
        samples[i] = 0.3f;
    OfflineSegmentationProcessor processor;
    const auto out = processor.process(ArrayAudioSampleSource(samples), *segmentation,
                                       OfflineDiarizerConfig::defaultConfig());
    EXPECT_EQ(out.numChunks, 33);
    // 32 x 32000 / 16000 = 64 seconds.
    EXPECT_EQ(out.chunkOffsets[32], 64.0);
    EXPECT_EQ(rowOf(out.speakerWeights[32][0]), (std::vector<float>{0, 0, 1}));
}

TEST_F(OfflineStages, SegmentationOutputErrors) {
    OfflineDiarizerFixtureOptions rank4, named;
    rank4.segmentationRank = 4;
    named.segmentationOutputName = "scores_out";
    const ArrayAudioSampleSource source(std::vector<float>(1000, 0.1f));
    fs::remove_all(root);
    OfflineSegmentationProcessor processor;
    // A shape with an extra axis is refused even though that axis has length 1 and the value count
    // would fit.
    auto e = expectOfflineError([&] {
        processor.process(source, *model(rank4, "Segmentation.mlmodelc"),
                          OfflineDiarizerConfig::defaultConfig());
    });
    EXPECT_EQ(e.message(), "Unexpected segmentation output shape [1, 1, 589, 7]");
    // Another name is taken when it is the only array.
    fs::remove_all(root);
    const auto out = processor.process(source, *model(named, "Segmentation.mlmodelc"),
                                       OfflineDiarizerConfig::defaultConfig());
    EXPECT_EQ(out.numChunks, 1);
}

// ---- powerset decoding ------------------------------------------------------------------------

TEST(PowersetDecoding, FramesDecodeToTheirClassSpeakers) {
    // Rows in turn: class 0 wins and no speaker is active; class 5 gives speakers 0 and 2; classes
    // 2 and 4 tie and the lower index wins, giving speaker 1 alone; the ninth class wins and marks
    // all three speakers.
    struct Row {
        std::vector<float> scores;
        std::vector<float> weights;
        std::int64_t speech;
    };
    const std::vector<Row> rows = {
        {{5, 1, 1, 1, 1, 1, 1}, {0, 0, 0}, 0},
        {{0, 0, 0, 0, 0, 3, 0}, {1, 0, 1}, 1},
        {{0, 0, 2, 0, 2, 0, 0}, {0, 1, 0}, 1},
        {{0, 0, 0, 0, 0, 0, 0, 0, 4}, {1, 1, 1}, 1},
    };
    for (const auto& [scores, weights, speech] : rows) {
        // A fresh counter for each row, so speechFrames can only be 0 or 1.
        PowersetDiagnostics d(offlinePowersetTable(), 0.5f);
        std::vector<float> logRow(scores.size()), weightRow(3);
        d.decodeFrame(scores.data(), scores.size(), logRow.data(), weightRow.data());
        EXPECT_EQ(weightRow, weights);
        EXPECT_EQ(d.speechFrames, speech);
        double total = 0;
        // The output row holds log-probabilities, so their exponentials must add up to 1 at any
        // class count.
        for (float l : logRow)
            total += std::exp(l);
        EXPECT_NEAR(total, 1.0, 1e-5);
        // A frame of nine classes still counts as speech, but it adds nothing to classWins.
        if (scores.size() == 9) {
            std::int64_t wins = 0;
            for (auto w : d.classWins)
                wins += w;
            EXPECT_EQ(wins, 0);
        }
    }
    // A sum over nothing is 0 and its logarithm is minus infinity. The null pointer must not be
    // read when the count is 0.
    EXPECT_EQ(logSumExp(nullptr, 0), -INFINITY);
    const float zeros[2] = {0, 0};
    EXPECT_FLOAT_EQ(logSumExp(zeros, 2), std::log(2.0f));
    // p[0] = 0.5 reaches an onset of 0.5.
    PowersetDiagnostics d(offlinePowersetTable(), 0.5f);
    // Two equal scores give a softmax of exactly 0.5 each, right on the onset, so the comparison
    // has to include equality.
    const float even[2] = {0, 0};
    float logRow[2], weightRow[3];
    d.decodeFrame(even, 2, logRow, weightRow);
    EXPECT_EQ(d.maskSpeechFrames, 1);
}

// Frames decoded a block at a time come out bit for bit as decoded one by one, counters too:
// random scores with ties, a frame of equal minima and a class of -inf, at 7, 3, 8 and 9 classes
// (nine decode frame by frame), over a count of frames that leaves a partial block.
TEST(PowersetDecoding, BlocksOfFramesDecodeAsSingleFrames) {
    // The fixed seed gives the same scores in every run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> level(-8, 8);
    for (const std::size_t classes : {7u, 3u, 8u, 9u}) {
        const std::size_t frames = 589;
        std::vector<float> scores(frames * classes);
        for (float& v : scores)
            v = float(level(rng)) * 0.75f;  // coarse levels: many ties
        // Frame 5 holds the lowest finite float in every class. Exponentials of the raw scores
        // would all be 0, so its probabilities come out finite only if the maximum is taken off
        // first.
        std::fill_n(scores.begin() + 5 * std::ptrdiff_t(classes), classes, -3.4028235e38f);
        // In frame 17 a single class has probability 0 and a log-probability of minus infinity,
        // while the others must stay finite.
        scores[17 * classes + 1] = -std::numeric_limits<float>::infinity();
        PowersetDiagnostics one(offlinePowersetTable(), 0.5f), blocks(offlinePowersetTable(), 0.5f);
        std::vector<float> logOne(scores.size()), logBlocks(scores.size());
        std::vector<float> weightOne(frames * 3), weightBlocks(frames * 3);
        for (std::size_t f = 0; f < frames; ++f)
            one.decodeFrame(scores.data() + f * classes, classes, logOne.data() + f * classes,
                            weightOne.data() + f * 3);
        blocks.decodeFrames(scores.data(), frames, classes, logBlocks.data(), weightBlocks.data());
        // memcmp compares the bits, so 0.0 and -0.0 count as different and equal NaN patterns as
        // the same. Float equality would treat both the other way round.
        EXPECT_EQ(0, std::memcmp(logOne.data(), logBlocks.data(), logOne.size() * sizeof(float)))
            << classes;
        EXPECT_EQ(weightOne, weightBlocks) << classes;
        EXPECT_EQ(one.classWins, blocks.classWins);
        EXPECT_EQ(one.classProbabilitySums, blocks.classProbabilitySums);
        EXPECT_EQ(one.speechFrames, blocks.speechFrames);
        // The sums are compared with ==, not within a tolerance. Float addition depends on its
        // order, so the block path has to add up in a way that rounds as the single-frame path
        // does.
        EXPECT_EQ(one.winningProbabilitySum, blocks.winningProbabilitySum);
        EXPECT_EQ(one.winningMinimum, blocks.winningMinimum);
        EXPECT_EQ(one.winningMaximum, blocks.winningMaximum);
        EXPECT_EQ(one.emptyClassProbabilitySum, blocks.emptyClassProbabilitySum);
        EXPECT_EQ(one.thresholdCounts, blocks.thresholdCounts);
        EXPECT_EQ(one.maskSpeechFrames, blocks.maskSpeechFrames);
    }
}

// A run's frames decoded in parts, each part counting on its own, add up to the counters of the
// frames decoded in one go.
TEST(PowersetDecoding, CountersOfPartsAddUpToTheWholeRun) {
    // Silence, single speakers, a pair, a tie and a frame of nine classes are mixed, so the parts
    // on either side of a split differ in most counters.
    const std::vector<std::vector<float>> frames = {
        {5, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 3, 0},       {0, 0, 2, 0, 2, 0, 0},
        {0, 9, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 4}, {1, 1, 0, 0, 0, 0, 0.5f}};
    const auto decodeInto = [&](PowersetDiagnostics& d, std::size_t from, std::size_t to) {
        // Nine places fit the widest frame. The decoded rows are overwritten each time, because
        // only the counters in d matter here.
        std::vector<float> logRow(9), weightRow(3);
        for (std::size_t i = from; i < to; ++i)
            d.decodeFrame(frames[i].data(), frames[i].size(), logRow.data(), weightRow.data());
    };
    PowersetDiagnostics whole(offlinePowersetTable(), 0.5f);
    decodeInto(whole, 0, frames.size());
    // Split 0 merges a full part into an empty one, and a split at the end merges an empty part
    // into a full one. An untouched minimum or maximum must not win over a real value in either
    // case.
    for (const std::size_t split : {std::size_t(0), std::size_t(2), frames.size()}) {
        PowersetDiagnostics first(offlinePowersetTable(), 0.5f),
            second(offlinePowersetTable(), 0.5f);
        decodeInto(first, 0, split);
        decodeInto(second, split, frames.size());
        first.merge(second);
        EXPECT_EQ(first.classWins, whole.classWins) << split;
        // Adding two partial sums rounds differently from adding frame by frame, so the sums get a
        // tolerance while the plain counts must match exactly.
        for (std::size_t c = 0; c < whole.classProbabilitySums.size(); ++c)
            EXPECT_NEAR(first.classProbabilitySums[c], whole.classProbabilitySums[c], 1e-6)
                << split;
        EXPECT_EQ(first.speechFrames, whole.speechFrames);
        EXPECT_NEAR(first.winningProbabilitySum, whole.winningProbabilitySum, 1e-6);
        EXPECT_FLOAT_EQ(first.winningMinimum, whole.winningMinimum);
        EXPECT_FLOAT_EQ(first.winningMaximum, whole.winningMaximum);
        EXPECT_NEAR(first.emptyClassProbabilitySum, whole.emptyClassProbabilitySum, 1e-6);
        EXPECT_EQ(first.thresholdCounts, whole.thresholdCounts);
        EXPECT_EQ(first.maskSpeechFrames, whole.maskSpeechFrames);
    }
}

// ---- resampling ---------------------------------------------------------------------------------

TEST(FrameWeightResampling, PlansAlignElementCentres) {
    // Output i reads position (i + 0.5) x 2 / 4 - 0.5, which gives -0.25, 0.25, 0.75 and 1.25. The
    // outer two are clamped to the ends 0 and 1, and the inner two blend 0 and 10 into 2.5 and
    // 7.5.
    EXPECT_EQ(resample({0, 10}, makeLinearResamplingPlan(2, 4)),
              (std::vector<float>{0, 2.5, 7.5, 10}));
    // Halving reads positions 0.5 and 2.5, the midpoints of 1 and 3 and of 5 and 7.
    EXPECT_EQ(resample({1, 3, 5, 7}, makeLinearResamplingPlan(4, 2)), (std::vector<float>{2, 6}));
    // A single input has no neighbour to blend with, so it is repeated.
    EXPECT_EQ(resample({4}, makeLinearResamplingPlan(1, 3)), (std::vector<float>{4, 4, 4}));
    const std::vector<float> same = {1, 2, 3, 4, 5};
    EXPECT_EQ(resample(same, makeLinearResamplingPlan(5, 5)), same);
    std::vector<float> mask(589);
    for (std::size_t i = 0; i < mask.size(); ++i)
        mask[i] = float(i % 7) / 7.0f;
    const auto plan = makeLinearResamplingPlan(589, 1000);
    const auto up = resample(mask, plan);
    // The first and last positions fall outside the input by about 0.2 and are clamped, so both
    // ends are kept exactly.
    EXPECT_EQ(up.front(), mask.front());
    EXPECT_EQ(up.back(), mask.back());
    // Weights that add up to 1 keep a constant mask constant and each result between its two
    // neighbours.
    for (std::size_t i = 0; i < 1000; ++i)
        EXPECT_FLOAT_EQ(plan.lowerWeights[i] + plan.upperWeights[i], 1.0f);
    EXPECT_TRUE(resample({}, plan).empty());
    EXPECT_TRUE(resample({1, 2}, plan).empty());  // too short for the plan
}

// ---- PLDA parameters --------------------------------------------------------------------------

TEST_F(OfflineStages, PldaParametersFilePlacesAndPayloads) {
    const auto write = [&](const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    };
    // The value goes in as raw JSON, so callers bring their own quotes. That is what lets a case
    // below put a bare number where a string belongs.
    const auto doc = [](const std::string& value) {
        return R"({"tensors": {"psi": {"data_base64": )" + value + "}}}";
    };
    // 1.0 and 0.5, little-endian: 00 00 80 3F 00 00 00 3F.
    write(root / "speaker-diarization-offline/plda-parameters.json", doc("\"AACAPwAAAD8=\""));
    EXPECT_EQ(OfflineDiarizerModels::loadPldaPsi(root), (std::vector<double>{1.0, 0.5}));
    // The earlier file stays in place. Getting one value back instead of two shows that this
    // folder is searched before the -offline one.
    write(root / "speaker-diarization/plda-parameters.json", doc("\"AACAPw==\""));
    EXPECT_EQ(OfflineDiarizerModels::loadPldaPsi(root), (std::vector<double>{1.0}));
    // The file directly in root comes before both folders. Line breaks inside the payload are
    // skipped, and of its 10 bytes only 8 make whole 4-byte floats, so the last 2 are dropped.
    write(root / "plda-parameters.json", doc("\"AACA\\nPwAA\\r\\nAD8AAA==\""));  // 10 bytes
    EXPECT_EQ(OfflineDiarizerModels::loadPldaPsi(root), (std::vector<double>{1.0, 0.5}));

    struct Row {
        std::string text;
        std::string message;
    };
    const std::string decode = "Failed to decode PLDA psi parameters";
    const std::string empty = "PLDA psi tensor is empty";
    // Nesting this deep has to end in the ordinary decode error and must not use up the call
    // stack.
    std::string deep(100000, '[');
    const std::vector<Row> rows = {
        {"[1, 2]", decode},       {R"({"tensors": {"psi": [1]}})", decode},
        {doc("42"), decode},      {doc("\"\""), empty},
        {doc("\"AAAA\""), empty},  // 3 bytes
        {deep, decode},           {"{\"tensors\": ", decode},
    };
    // A document that can't be read, or a payload that isn't a string, is a decode error. A
    // payload that decodes but holds less than one whole float is reported as empty.
    for (const auto& [text, message] : rows) {
        auto e = expectOfflineError([&] { OfflineDiarizerModels::parsePldaPsi(text); });
        // Cut to 40 characters so that the deeply nested case does not flood the failure output.
        EXPECT_EQ(e.message(), message) << text.substr(0, 40);
    }
    // Leaves an existing but empty folder, so the error is about the file and names the folder
    // that was searched.
    fs::remove_all(root);
    fs::create_directories(root);
    auto e = expectOfflineError([&] { OfflineDiarizerModels::loadPldaPsi(root); });
    EXPECT_EQ(e.message(), "PLDA parameters file not found in " + root.string());
}

TEST_F(OfflineStages, LoaderReadsTheGeneratedSet) {
    const fs::path folder = testing::writeOfflineDiarizerSet(root);
    MLModelConfiguration configuration;
    // A setting other than CPU only, so the checks below can tell a model that follows the request
    // from one that overrides it.
    configuration.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    const auto set = OfflineDiarizerModels::load(folder, configuration);
    EXPECT_TRUE(set.segmentationModel && set.fbankModel && set.embeddingModel && set.pldaRhoModel);
    // One psi value for each of the 128 values of a projected row.
    ASSERT_EQ(set.pldaPsi.size(), 128u);
    EXPECT_EQ(set.pldaPsi[1], 1.5);
    // The filter bank model is loaded for the CPU whatever was asked for, while the embedding
    // model follows the request.
    EXPECT_EQ(set.fbankModel->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(set.embeddingModel->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_GE(set.compilationDuration, 0.0);
}

}  // namespace
}  // namespace murmeltide
