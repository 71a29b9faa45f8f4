/*
 * Drives the streaming Sortformer diarizer with fixture models and synthetic voices, and checks
 * exact frame counts, the timeline, the streaming state and log lines. Voice k is expected in
 * speaker column k, so a test knows in advance which index must appear. Samples are buffered,
 * turned into feature frames and run in chunks, whose predictions reach the timeline as finalized
 * or tentative. A model frame is 8 feature frames of 160 samples, or 0.08 s; a chunk has 6 such
 * frames, with 1 of left and 7 of right context. Models must be loaded before audio is accepted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/diarization/sortformer/SortformerDiarizer.hpp"
#include "murmeltide/diarization/sortformer/SortformerStateUpdater.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"

namespace murmeltide {
namespace {

namespace fs = std::filesystem;
using Kind = SortformerError::Kind;

// A constant function pointer, called as sound(samples, voice, from, to) with times in seconds.
// Default arguments do not travel through a function pointer, so all four must be given.
constexpr auto sound = testing::soundVoice;

// A faint noise floor at 16 kHz instead of pure zeros. The seed is fixed, so two calls for the
// same length give identical samples and exact comparisons stay repeatable.
std::vector<float> quiet(double seconds) {
    std::vector<float> samples(std::size_t(seconds * 16000));
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 1e-3f);
    for (float& s : samples)
        s = noise(random);
    return samples;
}

std::vector<float> voice(int k, double seconds) {
    auto samples = quiet(seconds);
    sound(samples, k, 0, seconds);
    return samples;
}

// Runs f and returns the kind of the SortformerError it throws. An exception of another type is
// not caught here and fails the calling test.
template <class F>
SortformerError::Kind kindOf(F&& f) {
    try {
        f();
    } catch (const SortformerError& e) {
        return e.kind();
    }
    // The failure is recorded before returning, so the kind below is only a filler: a caller
    // expecting invalidState still fails when nothing was thrown.
    ADD_FAILURE() << "no SortformerError";
    return Kind::invalidState;
}

class SortformerDiarizerTest : public testing::OfflineModelsTest {
protected:
    // Loads the set with the diarizer's own configuration, not with the geometry in the options,
    // so a test can write metadata that disagrees with it.
    std::unique_ptr<SortformerDiarizer> make(
        const testing::SortformerFixtureOptions& options = {}) {
        const fs::path set = testing::writeSortformerSet(root, options);
        auto diarizer = std::make_unique<SortformerDiarizer>();
        diarizer->loadModels(
            SortformerModels::load(set, diarizer->config(), MLComputeUnits::cpuOnly));
        return diarizer;
    }
};

TEST_F(SortformerDiarizerTest, StreamingBuffersChunksAndFrames) {
    SortformerDiarizer bare;
    EXPECT_FALSE(bare.isAvailable());
    EXPECT_EQ(kindOf([&] { bare.process(); }), Kind::notInitialized);
    EXPECT_EQ(kindOf([&] { bare.finalizeStream(); }), Kind::notInitialized);
    // Refused before the audio is taken in: nothing beyond the leading context is buffered.
    EXPECT_EQ(kindOf([&] { bare.process(voice(1, 2.0)); }), Kind::notInitialized);
    // The leading context is there before any audio arrives, so a count of 256 means that none of
    // the caller's samples are held.
    EXPECT_EQ(bare.bufferedSamples(), 256u);
    // The expected value is what 1 / 0.08 gives with 0.08 held as a float (about 0.0799999982),
    // hence slightly above 12.5. The next check rejects a rate rounded to exactly 12.5.
    EXPECT_NEAR(*bare.modelFrameHz(), 12.5000003, 1e-6);
    EXPECT_NE(*bare.modelFrameHz(), 12.5);

    auto d = make();
    const auto audio = voice(1, 4.0);
    // 16,880 samples cover 105 whole frames; the 256 samples before the next frame's centre
    // and the 80 after it wait for more audio.
    d->addAudio(std::span(audio).first(16880));
    // With the leading context 17,136 samples are held; 105 frames use up 105 * 160 = 16,800 of
    // them and leave 336.
    EXPECT_EQ(d->bufferedFeatureFrames(), 105);
    EXPECT_EQ(d->bufferedSamples(), 336u);
    auto update = d->process();
    ASSERT_TRUE(update);
    // The first chunk has no left context and needs (6 + 7) * 8 = 104 feature frames, so 105 are
    // enough. Its own 6 frames become final, its 7 look-ahead frames tentative.
    EXPECT_EQ(update->chunkResult.finalizedFrameCount, 6);
    EXPECT_EQ(update->chunkResult.tentativeFrameCount, 7);
    EXPECT_EQ(d->numFramesProcessed(), 6);
    // The chunk moves on by 6 * 8 = 48 feature frames, but the last 8 of them stay as left context
    // for the next one: 105 - 48 + 8 = 65.
    EXPECT_EQ(d->bufferedFeatureFrames(), 65);
    EXPECT_EQ(d->startFeat(), 8);
    // The look-ahead of the next chunk is 47 frames away: 7,424 more samples, not one fewer.
    d->addAudio(std::span(audio).subspan(16880, 7423));
    EXPECT_FALSE(d->process());
    d->addAudio(std::span(audio).subspan(16880 + 7423, 1));
    update = d->process();
    ASSERT_TRUE(update);
    EXPECT_EQ(d->numFramesProcessed(), 12);
    // Voice 1 lands in column 1 only.
    for (const auto& segment : update->finalizedSegments)
        EXPECT_EQ(segment.speakerIndex, 1);

    // Finalizing makes the held look-ahead final, once.
    ASSERT_TRUE(d->finalizeStream());
    // The 12 final frames plus the 7 held ones give 19. The second call finds nothing left to
    // finalize, so it returns empty and the count stays.
    EXPECT_EQ(d->numFramesProcessed(), 19);
    EXPECT_EQ(d->timeline().numTentativeFrames(), 0);
    EXPECT_FALSE(d->finalizeStream());
    EXPECT_EQ(d->numFramesProcessed(), 19);

    // A reset drops the speakers and counts but keeps the models; only cleanup makes the diarizer
    // unavailable again.
    d->reset();
    EXPECT_TRUE(d->isAvailable());
    EXPECT_TRUE(d->timeline().speakers().empty());
    EXPECT_EQ(d->numFramesProcessed(), 0);
    d->cleanup();
    EXPECT_FALSE(d->isAvailable());
}

TEST_F(SortformerDiarizerTest, ResampledIntakeMatchesNativeRate) {
    auto d = make();
    const std::vector<float> at48(48000, 0.0f);
    d->addAudio(at48, 48000.0);
    // A second is short of the first chunk's 16,624 samples: buffered, not framed.
    EXPECT_EQ(d->bufferedSamples(), 256u + 16000u);
    EXPECT_EQ(d->bufferedFeatureFrames(), 0);
    d->reset();
    d->addAudio(std::vector<float>(16000, 0.0f), 16000.0);
    EXPECT_EQ(d->bufferedSamples(), 256u + 16000u);
}

TEST_F(SortformerDiarizerTest, AFailureMidCallStillHandsTheChunksRunToTheTimeline) {
    testing::SortformerFixtureOptions options;
    // The FIFO gains 6 rows per chunk, so it holds 2 * 6 = 12 when the third chunk starts.
    options.failingFifoLength = 12;  // the third chunk fails, after two have run
    auto d = make(options);
    const auto audio = voice(0, 4.0);
    d->addAudio(audio);
    EXPECT_THROW(d->process(), std::exception);
    // Both counts must agree after the throw; otherwise the streaming state would be ahead of the
    // timeline.
    EXPECT_EQ(d->numFramesProcessed(), 12);
    EXPECT_EQ(d->timeline().numFinalizedFrames(), 12);

    // A stop request ends the next call before its first chunk.
    auto fresh = make();
    std::stop_source stop;
    // The token shares its state with the source, so a stop requested after this call still
    // reaches the diarizer.
    fresh->setStopToken(stop.get_token());
    fresh->addAudio(audio);
    stop.request_stop();
    EXPECT_THROW(fresh->process(), CancellationError);
    EXPECT_EQ(fresh->numFramesProcessed(), 0);
}

// One thread streams while two read: no deadlock, and every snapshot is whole.
TEST_F(SortformerDiarizerTest, ReadersSeeWholeSnapshotsWhileAStreamRuns) {
    auto d = make();
    auto audio = quiet(12.0);
    sound(audio, 0, 1.0, 5.0);
    sound(audio, 2, 6.0, 11.0);
    std::atomic<bool> done{false};
    // The readers only add to this counter, and the one expectation on it runs after both threads
    // are joined.
    std::atomic<int> broken{0};
    const auto read = [&] {
        while (!done) {
            const auto snapshot = d->timeline().snapshot();
            // Predictions hold four speaker columns per frame, so a size that is no multiple of 4
            // means a partly written row.
            broken += snapshot.finalizedPredictions.size() % 4 != 0 ||
                      snapshot.tentativePredictions.size() % 4 != 0;
            broken += d->numFramesProcessed() < 0;
            const auto state = d->state();
            // The length and the rows must come from the same moment: 512 values for each FIFO
            // row.
            broken += std::int64_t(state.fifo.size()) != state.fifoLength * 512;
            for (const auto& [index, speaker] : d->timeline().speakers())
                broken += index != speaker->index();
        }
    };
    std::thread a(read), b(read);
    // Pieces of 0.1 s are shorter than the 7,680 samples a chunk advances, so the readers meet
    // calls that only buffer as well as calls that run the model.
    for (std::size_t at = 0; at < audio.size(); at += 1600)
        d->process(std::span(audio).subspan(at, std::min<std::size_t>(1600, audio.size() - at)),
                   16000.0);
    d->finalizeStream();
    // Set after finalizing, so that the readers also overlap the last update of the timeline.
    done = true;
    a.join();
    b.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_EQ(d->timeline().speakers().size(), 2u);
}

TEST_F(SortformerDiarizerTest, MismatchedModelGeometryIsLoggedAndTheOwnConfigurationKept) {
    testing::LogCapture log;
    testing::SortformerFixtureOptions options;
    // The metadata claims a FIFO of 188 rows while the diarizer is configured for 40; the other
    // four values agree.
    options.metadata["fifo_len"] = "188";
    auto d = make(options);
    EXPECT_TRUE(log.contains(
        "SortformerDiarizerPipeline",
        "Sortformer config mismatch — diarizer config does not match the loaded model. This "
        "produces incorrect and much slower diarization (issue #726). "
        "diarizer(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=40, spkcacheLen=188) vs "
        "model(chunkLen=6, leftCtx=1, rightCtx=7, fifoLen=188, spkcacheLen=188). Construct "
        "SortformerDiarizer with the SortformerConfig matching the model variant."))
        << ::testing::PrintToString(log.messages("SortformerDiarizerPipeline"));
    // The set comes loaded: the line of a diarizer given its models.
    EXPECT_TRUE(log.contains("SortformerDiarizerPipeline",
                             "Sortformer initialized with pre-loaded models"));
    // The mismatch is only reported: the diarizer goes on to produce an update.
    EXPECT_TRUE(d->process(voice(2, 2.0)));
}

TEST_F(SortformerDiarizerTest, WholeRecordingRunsEveryChunkWithProgress) {
    auto d = make();
    auto audio = quiet(10.0);
    sound(audio, 0, 1.0, 4.0);
    sound(audio, 3, 5.0, 9.0);
    std::vector<std::array<std::int64_t, 3>> calls;
    auto& timeline = d->processComplete(audio, 16000.0, std::nullopt, false,
                                        [&](std::int64_t a, std::int64_t b, std::int64_t c) {
                                            calls.push_back({a, b, c});
                                        });
    // Chunk n needs 48n + 56 feature frames, and 10 s hold 1,000: 19 chunks need 968, a 20th would
    // need 1,016.
    ASSERT_EQ(calls.size(), 19u);
    EXPECT_EQ(calls[0], (std::array<std::int64_t, 3>{7680, 160000, 1}));
    EXPECT_EQ(calls[1], (std::array<std::int64_t, 3>{15360, 160000, 2}));
    // Progress counts samples passed by whole chunks, so without finalizing it ends at 145,920 of
    // 160,000; the look-ahead stays tentative.
    EXPECT_EQ(calls[18], (std::array<std::int64_t, 3>{19 * 7680, 160000, 19}));
    EXPECT_EQ(timeline.numTentativeFrames(), 7);
    const auto speakers = timeline.speakers();
    ASSERT_EQ(speakers.size(), 2u);
    const auto& first = speakers.at(0)->finalizedSegments();
    ASSERT_FALSE(first.empty());
    // The tolerance is about three model frames of 0.08 s.
    EXPECT_NEAR(first.front().startTime(), 1.0, 0.25);
    EXPECT_NEAR(first.back().endTime(), 4.0, 0.25);
    EXPECT_TRUE(speakers.contains(3));

    d->processComplete(audio, 16000.0, std::nullopt, true, {});
    EXPECT_EQ(d->timeline().numTentativeFrames(), 0);
    EXPECT_THROW(d->processComplete(root / "no-such.wav", std::nullopt, true, {}), std::exception);
}

// The diarizer leaves the model's cache array alone on the chunks that did not change the cache,
// copies only the new FIFO rows while the FIFO only grows, and makes the features beside the
// steps; a step-by-step run that copies everything on every chunk must end with the very same
// state and predictions. Four voices in turn over 130 s (long enough for the features to be made
// beside the steps) fill the cache and compress it many times, and the first compression scores
// the cache rows the model predicted from that array.
TEST_F(SortformerDiarizerTest, WholeRecordingMatchesAStepByStepRunThatCopiesEveryInput) {
    const fs::path set = testing::writeSortformerSet(root);
    auto audio = quiet(130.0);
    // Turns start every 5 s and last 4.2 s: k = 5 is voice 1 from 25.2 s to 29.4 s. The gaps give
    // the state silence to average.
    for (int k = 0; k < 26; ++k)
        sound(audio, k % 4, 5.0 * k + 0.2, 5.0 * k + 4.4);
    const SortformerConfig config = SortformerConfig::defaultConfig();

    SortformerDiarizer diarizer;
    diarizer.initialize(set, MLComputeUnits::cpuOnly);
    auto& timeline = diarizer.processComplete(audio, 16000.0, false, false, {});
    const SortformerStreamingState ours = diarizer.state();

    const auto models = SortformerModels::load(set, config, MLComputeUnits::cpuOnly);
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state(config);
    SortformerFeatureLoader loader(config, audio);
    std::vector<float> finals, pending;
    int compressions = 0;
    while (auto chunk = loader.nextChunk()) {
        auto output = models.runMainModel(chunk->features, chunk->length, state.spkcache,
                                          state.spkcacheLength, state.fifo, state.fifoLength);
        // The model returns 14 rows whatever the chunk's length; rows past the valid frames must
        // not enter the FIFO.
        output.chunkEmbeddings.resize(std::size_t(output.chunkLength * config.preEncoderDims));
        const std::int64_t before = state.spkcacheLength;
        // Context offsets are turned from feature frames into model frames, the left one rounded
        // to the nearest and the right one up: 8 gives 12 / 8 = 1, and 56 gives 63 / 8 = 7.
        auto result =
            updater.streamingUpdate(state, output.chunkEmbeddings, output.predictions,
                                    (chunk->leftOffset + 4) / 8, (chunk->rightOffset + 7) / 8);
        compressions += before > 0 && state.spkcacheLength <= before ? 1 : 0;
        finals.insert(finals.end(), result.confirmed.begin(), result.confirmed.end());
        // Replaced, not appended: the next chunk predicts these look-ahead frames again, so only
        // the last chunk's are still pending.
        pending = std::move(result.tentative);
    }
    ASSERT_GT(compressions, 5);
    // Compared exactly, without a tolerance, so that a single stale or missing input row shows up.
    EXPECT_EQ(timeline.finalizedPredictions(), finals);
    EXPECT_EQ(timeline.tentativePredictions(), pending);
    EXPECT_EQ(ours.spkcacheLength, state.spkcacheLength);
    EXPECT_EQ(ours.spkcache, state.spkcache);
    EXPECT_EQ(ours.spkcachePreds, state.spkcachePreds);
    EXPECT_EQ(ours.fifo, state.fifo);
    EXPECT_EQ(ours.fifoPreds, state.fifoPreds);
    EXPECT_EQ(ours.meanSilenceEmbedding, state.meanSilenceEmbedding);
}

TEST_F(SortformerDiarizerTest, EnrolmentNamesTheVoicesColumn) {
    testing::LogCapture log;
    auto d = make();
    const auto before = d->state();
    // Half a second is below the 13 * 0.08 = 1.04 s of a first chunk. The refused clip must leave
    // neither state nor buffered samples behind.
    EXPECT_FALSE(d->enrollSpeaker(voice(1, 0.5), 16000.0, "Alice", false));
    EXPECT_EQ(d->state().fifoLength, before.fifoLength);
    EXPECT_EQ(d->bufferedSamples(), 256u);
    EXPECT_TRUE(log.contains(
        "SortformerDiarizerPipeline",
        "Failed to enroll speaker named 'Alice': not enough audio was provided. Please provide at "
        "least 1.04 seconds of speech."));
    EXPECT_FALSE(d->enrollSpeaker(std::vector<float>{}, std::nullopt, "Alice", false));

    const auto alice = d->enrollSpeaker(voice(2, 5.0), 16000.0, "Alice", false);
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->index(), 2);
    EXPECT_EQ(alice->name(), "Alice");
    EXPECT_EQ(d->timeline().speakers().size(), 1u);
    // Enrolment leaves no segments on the timeline, yet its embeddings stay in the FIFO or cache,
    // where later chunks can match the voice.
    EXPECT_FALSE(d->timeline().hasSegments());
    EXPECT_GT(d->state().fifoLength + d->state().spkcacheLength, 0);
    bool summary = false;
    for (const auto& m : log.messages("SortformerDiarizerPipeline"))
        summary |=
            m.starts_with("Enrolled speaker named 'Alice' with 80000 samples (5.0s), spkcache=");
    EXPECT_TRUE(summary);

    // The same voice under another name: refused unless overwriting.
    EXPECT_FALSE(d->enrollSpeaker(voice(2, 2.0), 16000.0, "Bob", false));
    EXPECT_TRUE(log.contains(
        "SortformerDiarizerPipeline",
        "Failed to enroll speaker named 'Bob': diarizer matched existing speaker 'Alice' at index "
        "2 and overwritingAssignedSpeakerName=false"));
    // Overwriting renames the speaker in column 2 and adds no second one, as the count after the
    // silent clip confirms.
    EXPECT_EQ(d->enrollSpeaker(voice(2, 2.0), 16000.0, "Bob", true)->name(), "Bob");

    // Silence: nothing named, nothing new kept.
    EXPECT_FALSE(d->enrollSpeaker(quiet(3.0), 16000.0, std::nullopt, false));
    EXPECT_EQ(d->timeline().speakers().size(), 1u);

    // A whole run right after enrolment keeps the named speaker; pending audio starts afresh.
    auto audio = quiet(6.0);
    sound(audio, 2, 1.0, 5.0);
    auto& timeline = d->processComplete(audio, 16000.0, std::nullopt, true, {});
    ASSERT_TRUE(timeline.speakers().contains(2));
    EXPECT_EQ(timeline.speakers().at(2)->name(), "Bob");
    EXPECT_FALSE(timeline.speakers().at(2)->finalizedSegments().empty());
    d->addAudio(quiet(0.5));
    d->processComplete(audio, 16000.0, std::nullopt, true, {});
    // Voice 2 is found again from the recording itself, but without a name: the run that began
    // with queued audio dropped the enrolment.
    EXPECT_FALSE(d->timeline().speakers().at(2)->name());
}

}  // namespace
}  // namespace murmeltide
