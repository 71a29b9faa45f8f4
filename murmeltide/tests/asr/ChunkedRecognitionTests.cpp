// Long recordings end to end on the generated model set: in memory, from WAV files and through
// the disk-backed source, on a worker pool of real threads.
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "PrivateTempDir.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/ChunkProcessor.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/common/TaskGroup.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/hub/ModelHub.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
namespace fixture = murmeltide::testing;

namespace {

// "hello world again" every 20 frames (1.6 s), ending in silence so that the last window's
// flush finds nothing further. A phrase shorter than the merge's match tolerance (1 s) would
// let neighbouring chunks match one phrase too early or late.
const std::vector<int> kPhrase = {1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0};

std::vector<int> phraseFrames(int frames) {
    std::vector<int> out;
    for (int f = 0; f < frames; ++f) {
        out.push_back(kPhrase[static_cast<std::size_t>(f) % kPhrase.size()]);
    }
    return out;
}

// The text a single pass over the frames gives.
std::string phraseText(int frames) {
    const char* words[] = {"", " hello", "", " world", "", " again"};
    std::string text;
    for (int f = 0; f < frames; ++f) {
        text += words[kPhrase[static_cast<std::size_t>(f) % kPhrase.size()]];
    }
    return text.empty() ? text : text.substr(1);
}

class ChunkedTest : public fixture::OfflineModelsTest {
protected:
    // The set written in the cache layout and loaded through AsrModels.
    AsrModels models(const fixture::TdtFixtureOptions& o = {}) {
        const fs::path folder = fixture::writeTdtModelSet(root, o);
        return AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
    }

    static void writeWav(const fs::path& file, const std::vector<float>& samples) {
        fs::create_directories(file.parent_path());
        const auto bytes = AudioWAV::data(samples, 16000, false);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    static void expectPhraseTimings(const ASRResult& result, int frames) {
        ASSERT_TRUE(result.tokenTimings);
        std::vector<double> expected;
        for (int f = 0; f < frames; ++f) {
            if (kPhrase[static_cast<std::size_t>(f) % kPhrase.size()] != 0) {
                expected.push_back(std::max(0, f - 1) * 0.08);  // one frame of emission delay
            }
        }
        ASSERT_EQ(result.tokenTimings->size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ASSERT_NEAR((*result.tokenTimings)[i].startTime, expected[i], 1e-9) << i;
        }
    }
};

std::vector<double> drain(ProgressStream& stream) {
    std::vector<double> values;
    try {
        while (auto v = stream.next()) {
            values.push_back(*v);
        }
    } catch (...) {
        values.push_back(-1);  // ended with an error
    }
    return values;
}

}  // namespace

TEST_F(ChunkedTest, TwoChunksInMemoryWithProgress) {
    // 300000 samples with the default settings: chunk 0 is [0, 238080), chunk 1 reads
    // [204800, 300000) with one frame of context before its start 206080.
    // The grid's windows, as they were before windows were cut at pauses.
    AsrManager manager(ASRConfig{.windowsAtPauses = false});
    manager.loadModels(models());
    auto state = TdtDecoderState::make(2);
    auto stream = manager.transcriptionProgressStream();
    const int frames = 230;  // 294400 samples of phrase, then silence
    auto audio = fixture::tdtAudioForFrameTokens(phraseFrames(frames));
    audio.resize(300000, 0.0f);
    const ASRResult result = manager.transcribe(audio, state);
    EXPECT_EQ(result.text, phraseText(frames));
    expectPhraseTimings(result, frames);
    EXPECT_FLOAT_EQ(result.confidence, 0.75f);
    EXPECT_DOUBLE_EQ(result.duration, 300000.0 / 16000.0);
    EXPECT_FALSE(result.performanceMetrics);
    const auto values = drain(*stream);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], 0.0);
    EXPECT_DOUBLE_EQ(values[1], 238080.0 / 300000.0);  // 0.7936, after chunk 0 only
    EXPECT_EQ(values[2], 1.0);
}

TEST_F(ChunkedTest, TenChunksOnFourWorkersMergeInChunkOrder) {
    // The windows of chunks 0 and 1 begin with "hello", and the encoder dawdles on such windows,
    // so chunks 2 and 3 finish first.
    fixture::TdtFixtureOptions o;
    o.slowToken = 1;
    // The grid's windows, as they were before windows were cut at pauses.
    AsrManager manager(ASRConfig{.windowsAtPauses = false});
    manager.loadModels(models(o));
    auto state = TdtDecoderState::make(2);
    const int frames = 1520;  // ten chunks of the default plan
    const auto audio = fixture::tdtAudioForFrameTokens(phraseFrames(frames));
    auto stream = manager.transcriptionProgressStream();
    murmeltide::testing::LogCapture capture;
    const ASRResult result = manager.transcribe(audio, state, Language::english);
    EXPECT_EQ(result.text, phraseText(frames));
    expectPhraseTimings(result, frames);
    EXPECT_TRUE(capture.contains("ChunkProcessor", "ChunkProcessor using worker pool of size 4"));
    const auto values = drain(*stream);
    ASSERT_EQ(values.size(), 11u);  // 0, nine launches before the last, 1
    for (std::size_t k = 1; k < 10; ++k) {
        EXPECT_DOUBLE_EQ(values[k], static_cast<double>(238080 + (k - 1) * 206080) / audio.size());
    }
    EXPECT_EQ(values.back(), 1.0);
}

TEST_F(ChunkedTest, AFailingChunkFailsTheRun) {
    fixture::TdtFixtureOptions o;
    o.failingToken = 9;
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(models(o));
    auto state = TdtDecoderState::make(2);
    auto frames = phraseFrames(1520);
    frames[161 * 5 + 50] = 9;  // inside chunk 5 only
    auto stream = manager.transcriptionProgressStream();
    try {
        manager.transcribe(fixture::tdtAudioForFrameTokens(frames), state);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_STREQ(e.what(), "ASR processing failed: Duration bin index out of range: 7");
    }
    EXPECT_EQ(drain(*stream).back(), -1);  // the stream ends with the error, not at 1.0
}

TEST_F(ChunkedTest, FilesInMemoryAndThroughDisk) {
    const AsrModels set = models();
    const int frames = 230;
    auto audio = fixture::tdtAudioForFrameTokens(phraseFrames(frames));
    audio.resize(300000, 0.0f);
    writeWav(root / "long.wav", audio);

    const murmeltide::testing::PrivateTempDir temporary;
    for (bool streaming : {true, false}) {
        SCOPED_TRACE(streaming ? "disk-backed" : "in memory");
        AsrManager manager(ASRConfig{.parallelChunkConcurrency = 2,
                                     .streamingEnabled = streaming,
                                     .streamingThreshold = 240000});
        manager.loadModels(set);
        auto state = TdtDecoderState::make(2);
        auto stream = manager.transcriptionProgressStream();
        const ASRResult result = manager.transcribe(root / "long.wav", state);
        EXPECT_EQ(result.text, phraseText(frames));
        expectPhraseTimings(result, frames);
        EXPECT_EQ(drain(*stream).back(), 1.0);
    }
    EXPECT_EQ(temporary.count("murmeltide-streaming-"),
              0);  // the disk-backed source's file is gone again
}

TEST_F(ChunkedTest, SourceFailureAndCancellation) {
    AsrManager manager(ASRConfig::defaultConfig());
    manager.loadModels(models());
    // A source that fails on its fourth read, mid-run.
    class Flaky final : public AudioSampleSource {
    public:
        std::int64_t sampleCount() const override { return 1520 * 1280; }
        void copySamples(float*, std::int64_t, std::int64_t) const override {
            if (++reads_ == 4) {
                throw std::runtime_error("the recording's file went away");
            }
        }

    private:
        mutable std::atomic<int> reads_{0};
    };
    ChunkProcessor processor;
    processor.sampleSource = std::make_shared<Flaky>();
    processor.totalSamples = 1520 * 1280;
    EXPECT_THROW(processor.process(manager, std::chrono::steady_clock::now(), {}, std::nullopt),
                 std::runtime_error);

    std::stop_source cancel;
    processor.sampleSource = std::make_shared<ArrayAudioSampleSource>(
        fixture::tdtAudioForFrameTokens(phraseFrames(1520)));
    int launches = 0;
    EXPECT_THROW(processor.process(
                     manager, std::chrono::steady_clock::now(),
                     [&](double) {
                         if (++launches == 2) {
                             cancel.request_stop();
                         }
                     },
                     std::nullopt, cancel.get_token()),
                 CancellationError);
    EXPECT_EQ(launches, 2);
}

TEST_F(ChunkedTest, AStopRequestEndsAFileRecognition) {
    const AsrModels set = models();
    // Some forty chunks: a stop at the first progress report finds most of them still to come.
    writeWav(root / "long.wav", fixture::tdtAudioForFrameTokens(phraseFrames(8000)));

    const murmeltide::testing::PrivateTempDir temporary;
    for (bool streaming : {true, false}) {
        for (bool beforeTheRun : {true, false}) {
            SCOPED_TRACE(std::string(streaming ? "disk-backed" : "in memory") +
                         (beforeTheRun ? ", stop before the run" : ", stop during the run"));
            AsrManager manager(ASRConfig{.parallelChunkConcurrency = 2,
                                         .streamingEnabled = streaming,
                                         .streamingThreshold = 240000});
            manager.loadModels(set);
            auto state = TdtDecoderState::make(2);
            std::stop_source stop;
            std::jthread watcher;
            if (beforeTheRun) {
                stop.request_stop();
            } else {
                watcher = std::jthread([stream = manager.transcriptionProgressStream(), &stop] {
                    try {
                        if (stream->next()) {
                            stop.request_stop();
                        }
                    } catch (...) {
                        // The run failed before its first report; the check below says how.
                    }
                });
            }
            EXPECT_THROW(
                manager.transcribe(root / "long.wav", state, std::nullopt, stop.get_token()),
                CancellationError);
        }
    }
    EXPECT_EQ(temporary.count("murmeltide-streaming-"), 0);
}

TEST_F(ChunkedTest, PoolSizeAndSilence) {
    const AsrModels set = models();
    AsrManager single(ASRConfig{.parallelChunkConcurrency = 0});
    single.loadModels(set);
    EXPECT_EQ(single.config().parallelChunkConcurrency, 1);
    auto pool = ChunkProcessor::makeWorkerPool(single, 1);
    ASSERT_TRUE(pool);
    EXPECT_EQ(pool->workers, (std::vector<AsrManager*>{&single}));
    EXPECT_FALSE(ChunkProcessor::makeWorkerPool(single, 0));
    AsrManager empty;
    EXPECT_FALSE(ChunkProcessor::makeWorkerPool(empty, 4));  // no models to share

    // Silence throughout: no tokens, empty text and the empty-text confidence.
    auto state = TdtDecoderState::make(2);
    const ASRResult result = single.transcribe(std::vector<float>(500000), state);
    EXPECT_EQ(result.text, "");
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
    ASSERT_TRUE(result.tokenTimings);
    EXPECT_TRUE(result.tokenTimings->empty());
}

TEST_F(ChunkedTest, DualDecodeArbitrationPath) {
    // v3 models, arbitration on, mel context off: chunks decoded one after another on the
    // quiet-point plans; the probe decides, and the line says which plan won.
    AsrManager manager(ASRConfig{.melChunkContext = false, .dualDecodeArbitration = true});
    manager.loadModels(models());
    auto state = TdtDecoderState::make(2);
    const int frames = 230;
    auto audio = fixture::tdtAudioForFrameTokens(phraseFrames(frames));
    audio.resize(300000, 0.0f);
    auto stream = manager.transcriptionProgressStream();
    murmeltide::testing::LogCapture capture;
    const ASRResult result = manager.transcribe(audio, state);
    EXPECT_EQ(result.text, phraseText(frames));
    expectPhraseTimings(result, frames);
    bool probed = false;
    for (const auto& line : capture.messages("ChunkProcessor")) {
        probed = probed || line.starts_with("[dual-decode probe] A=(n=");
    }
    EXPECT_TRUE(probed);
    EXPECT_EQ(drain(*stream), (std::vector<double>{0.0, 0.5, 1.0, 1.0}));
}

TEST_F(ChunkedTest, DualDecodeHearsTheEndOfTheRecording) {
    // 400000 samples of the phrase: the quiet-point plans move the second start back into the
    // first quiet frames of their search, and the chunk from there ends a second before the
    // recording does. The phrase in that last second is heard all the same.
    AsrManager manager(ASRConfig{.melChunkContext = false, .dualDecodeArbitration = true});
    manager.loadModels(models());
    auto state = TdtDecoderState::make(2);
    const int frames = 312;
    auto audio = fixture::tdtAudioForFrameTokens(phraseFrames(frames));
    audio.resize(400000, 0.0f);
    ChunkProcessor plans;
    plans.sampleSource = std::make_shared<ArrayAudioSampleSource>(audio);
    plans.totalSamples = static_cast<std::int64_t>(audio.size());
    const auto quiet = plans.planQuietStarts(239360, 207360, false);
    ASSERT_EQ(quiet.size(), 2u);
    ASSERT_LT(quiet[1].start + 239360, plans.totalSamples);
    const ASRResult result = manager.transcribe(audio, state);
    EXPECT_EQ(result.text, phraseText(frames));
    expectPhraseTimings(result, frames);
}

// ---- the task group
// -------------------------------------------------------------------------------

TEST(TaskGroupTest, AtMostItsThreadsRunAndResultsComeAsTheyFinish) {
    std::atomic<int> running{0};
    std::atomic<int> peak{0};
    TaskGroup<int> group(4);
    for (int i = 0; i < 10; ++i) {
        group.add([&, i](std::stop_token) {
            const int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // The first task takes longest, so it finishes after later ones.
            std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 80 : 10));
            --running;
            return i;
        });
    }
    std::vector<int> order;
    for (int i = 0; i < 10; ++i) {
        order.push_back(group.next());
    }
    EXPECT_LE(peak.load(), 4);
    EXPECT_NE(order.front(), 0);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_THROW(group.next(), std::logic_error);
}

TEST(TaskGroupTest, ASpinningGroupHandsOverLikeASleepingOne) {
    using std::chrono::microseconds;
    for (const microseconds spin : {microseconds{0}, microseconds{2000}}) {
        SCOPED_TRACE(spin.count());
        TaskGroup<int> group(1, {}, spin);
        // A child while the thread still spins, then one after it has gone to sleep.
        for (int i = 0; i < 2; ++i) {
            if (i == 1) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            group.add([i](std::stop_token) { return i * 10; });
            EXPECT_EQ(group.next(), i * 10);
        }
        EXPECT_THROW(group.next(), std::logic_error);
        // Leaving the group while its thread spins or sleeps joins it.
    }
}

TEST(TaskGroupTest, FirstFailureOrAStopRequestStopsTheRest) {
    std::atomic<int> stopped{0};
    const auto waitForStop = [&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ++stopped;
        return 0;
    };
    {
        TaskGroup<int> group(3);
        group.add(waitForStop);
        group.add(waitForStop);
        group.add([](std::stop_token) -> int { throw std::runtime_error("chunk 3 failed"); });
        EXPECT_THROW(group.next(), std::runtime_error);
        // Leaving the group stops the two still running and waits for them.
    }
    EXPECT_EQ(stopped.load(), 2);

    std::stop_source parent;
    TaskGroup<int> group(2, parent.get_token());
    group.add(waitForStop);
    parent.request_stop();
    EXPECT_EQ(group.next(), 0);
    EXPECT_EQ(stopped.load(), 3);
}
