// The live sliding-window recogniser and its multi-source session on the generated model set,
// fed real PCM buffers; vocabulary boosting on the generated CTC set, and streaming engines
// through a test fake of their interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <thread>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/SlidingWindowAsrManager.hpp"
#include "murmeltide/asr/SlidingWindowAsrSession.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
namespace fixture = murmeltide::testing;
using Update = SlidingWindowTranscriptionUpdate;

namespace {

// Windows on the encoder-frame grid (chunk 138 frames, contexts 24), so that every window's
// frames line up with the fixture audio's frames.
SlidingWindowAsrConfig aligned(double confirmationThreshold = 0.75, double minContext = 0) {
    return {11.04, 1.0, 1.92, 1.92, minContext, confirmationThreshold, std::nullopt};
}
constexpr int kChunkFrames = 138;

AudioPCMBuffer buffer(const std::vector<float>& samples, double rate = 16000,
                      std::uint32_t channels = 1) {
    const auto frames = static_cast<std::uint32_t>(samples.size());
    AudioPCMBuffer b(AudioFormat::standard(rate, channels), frames);
    b.setFrameLength(frames);
    for (std::uint32_t c = 0; c < channels; ++c) {
        std::copy(samples.begin(), samples.end(), b.floatChannelData(c));
    }
    return b;
}

// Frames of silence with "hello" (tokens 1 and 2) at the given frames.
std::vector<float> hellosAt(int frames, const std::vector<int>& starts) {
    std::vector<int> levels(static_cast<std::size_t>(frames), 0);
    for (int s : starts) {
        levels[static_cast<std::size_t>(s)] = 1;
        levels[static_cast<std::size_t>(s + 1)] = 2;
    }
    return fixture::tdtAudioForFrameTokens(levels);
}

std::vector<float> slice(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    return {samples.begin() + static_cast<std::ptrdiff_t>(from),
            samples.begin() + static_cast<std::ptrdiff_t>(std::min(to, samples.size()))};
}

std::vector<Update> drain(SlidingWindowAsrManager::UpdateStream& stream) {
    std::vector<Update> out;
    while (auto u = stream.tryNext()) {
        out.push_back(*u);
    }
    return out;
}

class LiveTest : public fixture::OfflineModelsTest {
protected:
    AsrModels models(const fixture::TdtFixtureOptions& o = {},
                     AsrModelVersion version = AsrModelVersion::v3) {
        return AsrModels::load(fixture::writeTdtModelSet(root, o), std::nullopt, version);
    }
    std::unique_ptr<SlidingWindowAsrManager> started(const SlidingWindowAsrConfig& config,
                                                     const AsrModels& set) {
        auto live = std::make_unique<SlidingWindowAsrManager>(config);
        live->loadModels(set);
        live->startStreaming(AudioSource::microphone);
        return live;
    }
};

}  // namespace

// ---- settings
// ----------------------------------------------------------------------------------------

TEST(SlidingWindowSettingsTest, PresetsWindowsAndErrors) {
    EXPECT_NO_THROW(SlidingWindowAsrConfig::defaultConfig().validate());
    EXPECT_NO_THROW(SlidingWindowAsrConfig::streaming().validate());
    EXPECT_EQ(SlidingWindowAsrConfig::streaming().windowSamples(), 240000);
    EXPECT_EQ(SlidingWindowAsrConfig::streaming().confirmationThreshold, 0.80);
    // The float nearest 0.8 reaches the 0.80 threshold once widened.
    EXPECT_GE(static_cast<double>(0.8f), SlidingWindowAsrConfig::streaming().confirmationThreshold);

    auto twelve = SlidingWindowAsrConfig::custom(12.0, 0.8);
    try {
        twelve.validate();
        FAIL();
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
        EXPECT_STREQ(
            e.what(),
            "Invalid configuration: leftContextSeconds + chunkSeconds + rightContextSeconds "
            "= 16.0s (256000 samples) exceeds the model's maximum input of 15.0s (240000 "
            "samples at 16 kHz)");
    }
    // Each part is truncated on its own: 32000.8 samples of left context count as 32000.
    SlidingWindowAsrConfig justFits = SlidingWindowAsrConfig::defaultConfig();
    justFits.leftContextSeconds = 2.00005;
    EXPECT_NO_THROW(justFits.validate());
    SlidingWindowAsrConfig endless = justFits;
    endless.chunkSeconds = std::numeric_limits<double>::infinity();
    EXPECT_THROW(endless.validate(), SlidingWindowAsrError);
    SlidingWindowAsrConfig nothing = justFits;
    nothing.chunkSeconds = 0;
    EXPECT_THROW(nothing.validate(), SlidingWindowAsrError);  // would never advance

    EXPECT_EQ(SlidingWindowAsrConfig::custom(1.5, 0.9).hypothesisChunkSeconds, 0.75);
    EXPECT_EQ(SlidingWindowAsrConfig::custom(11.0, 0.9).hypothesisChunkSeconds, 1.0);
    TdtConfig tdt;
    tdt.maxSymbolsPerStep = 3;
    const auto applied = SlidingWindowAsrConfig::streaming().applying(tdt);
    EXPECT_EQ(applied.tdtConfig->maxSymbolsPerStep, 3);
    EXPECT_EQ(applied.chunkSeconds, 11.0);
    EXPECT_TRUE(Update{}.tokens().empty());

    const std::runtime_error cause("boom");
    struct Case {
        SlidingWindowAsrError error;
        const char* text;
    } cases[] = {
        {SlidingWindowAsrError::streamAlreadyExists(AudioSource::system),
         "A stream already exists for source: system"},
        {SlidingWindowAsrError::audioBufferProcessingFailed(cause),
         "Audio buffer processing failed: boom"},
        {SlidingWindowAsrError::audioConversionFailed(cause), "Audio conversion failed: boom"},
        {SlidingWindowAsrError::modelProcessingFailed(cause), "Model processing failed: boom"},
        {SlidingWindowAsrError::modelsNotLoaded(), "ASR models have not been loaded"},
        {SlidingWindowAsrError::bufferOverflow(), "Audio buffer overflow occurred"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.error.what(), c.text);
    }
}

// ---- lifecycle
// --------------------------------------------------------------------------------------

TEST_F(LiveTest, StartChecksAndAnEmptyRun) {
    fixture::LogCapture capture;
    SlidingWindowAsrManager live(SlidingWindowAsrConfig::streaming());
    EXPECT_THROW(live.startStreaming(AudioSource::microphone), ASRError);  // no models
    SlidingWindowAsrManager tooLong(SlidingWindowAsrConfig::custom(12.0, 0.8));
    EXPECT_THROW(tooLong.startStreaming(AudioSource::system), SlidingWindowAsrError);
    EXPECT_EQ(live.finish(), "");  // nothing started, nothing heard
    EXPECT_TRUE(capture.contains("SlidingWindowASR", "Final transcription: 0 characters"));
    EXPECT_TRUE(capture.contains(
        "SlidingWindowASR",
        "Initialized SlidingWindowAsrManager with config: chunk=11.0s left=2.0s right=2.0s"));
}

TEST_F(LiveTest, BuffersBeforeTheStartAndAtOtherRates) {
    const AsrModels set = models();
    auto live = std::make_unique<SlidingWindowAsrManager>(aligned());
    live->loadModels(set);
    // Queued before the start, at 48 kHz in stereo: converted, then recognised in order.
    // "hello" lies in the first window, "world" only in the window flushed at the end.
    std::vector<int> levels(200, 0);
    levels[10] = 1;
    levels[11] = 2;
    levels[180] = 3;
    levels[181] = 4;
    const auto audio = fixture::tdtAudioForFrameTokens(levels);
    std::vector<float> resampled;
    for (float s : audio) {
        resampled.insert(resampled.end(), 3, s);
    }
    live->streamAudio(
        buffer(std::vector<float>(resampled.begin(), resampled.begin() + 300000), 48000, 2));
    live->streamAudio(
        buffer(std::vector<float>(resampled.begin() + 300000, resampled.end()), 48000, 2));
    live->streamAudio(buffer({}));  // a zero-frame buffer in the target format
    auto updates = live->transcriptionUpdates();
    live->startStreaming(AudioSource::system);
    EXPECT_EQ(live->source(), AudioSource::system);
    EXPECT_EQ(live->finish(), "hello world");
    const auto got = drain(updates);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].text, "hello");
    EXPECT_EQ(got[1].text, "world");
    // After finish nothing more is taken; a new start finds the input closed and just ends.
    live->streamAudio(buffer(audio));
    live->startStreaming(AudioSource::system);
    EXPECT_EQ(live->finish(), "hello world");
}

TEST_F(LiveTest, ASecondStartWhileRunningIsRefused) {
    auto live = started(aligned(), models());
    try {
        live->startStreaming(AudioSource::microphone);
        FAIL();
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::streamAlreadyExists);
    }
    EXPECT_EQ(live->finish(), "");
}

TEST_F(LiveTest, UpdateStreamsCancelAndReplacement) {
    auto live = started(aligned(), models());
    // A consumer that stops reading does not silence the one that came after it.
    auto first =
        std::make_unique<SlidingWindowAsrManager::UpdateStream>(live->transcriptionUpdates());
    auto second = live->transcriptionUpdates();
    first.reset();
    live->streamAudio(buffer(hellosAt(200, {10})));
    live->finish();
    EXPECT_EQ(drain(second).size(), 2u);  // [0, 162) during input, [114, 200) at the end

    // finish does not end the update stream; cancel does.
    auto cancelled = started(aligned(), models());
    auto stream = cancelled->transcriptionUpdates();
    std::thread consumer([&] {
        while (stream.next()) {
        }
    });
    cancelled->cancel();
    consumer.join();                                    // ended by cancel
    cancelled->streamAudio(buffer(hellosAt(10, {1})));  // dropped: the input is closed
}

TEST_F(LiveTest, ResetDuringARun) {
    auto live = started(aligned(), models());
    live->streamAudio(buffer(hellosAt(kChunkFrames + 24 + 10, {10})));
    // Wait for the first window, then reset: texts and sample positions start from 0 again.
    while (live->processedChunks() < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    live->reset();
    EXPECT_EQ(live->volatileTranscript(), "");
    EXPECT_EQ(live->processedChunks(), 0);
    live->streamAudio(buffer(hellosAt(100, {50})));
    EXPECT_EQ(live->finish(), "hello");
}

// ---- windows
// ----------------------------------------------------------------------------------------

TEST_F(LiveTest, StreamingPresetWindows) {
    auto live = started(SlidingWindowAsrConfig::streaming(), models());
    auto updates = live->transcriptionUpdates();
    // "hello" on the second window's frame grid: that window starts at 144000 samples (112.5
    // frames), so its frame 50 begins at sample 208000.
    std::vector<float> audio(384000, 0.0f);
    const auto hello = fixture::tdtAudioForFrameTokens({1, 1, 2, 2});
    std::copy(hello.begin(), hello.end(), audio.begin() + 208000);
    live->streamAudio(buffer(std::vector<float>(audio.begin(), audio.begin() + 207999)));
    live->streamAudio(buffer({0.0f}));  // 208000 samples: the first window [0, 208000)
    while (live->processedChunks() < 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(drain(updates).size(), 1u);
    live->streamAudio(buffer(std::vector<float>(audio.begin() + 208000, audio.end())));
    while (live->processedChunks() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto second = drain(updates);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].text, "hello");
    // Frame 50 of the window is stream frame 112 + 50 (the offset truncated to whole frames),
    // less one frame of emission delay.
    ASSERT_EQ(second[0].tokenTimings.size(), 2u);
    EXPECT_NEAR(second[0].tokenTimings[0].startTime, (112 + 50 - 1) * 0.08, 1e-9);
    EXPECT_EQ(second[0].tokenIds, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(second[0].tokens(), (std::vector<std::string>{" he", "llo"}));
    live->finish();
}

TEST_F(LiveTest, FlushAtTheEndOfInput) {
    const AsrModels set = models();
    fixture::LogCapture capture;
    // 200000 samples, then the end: nothing during input; the flush decodes [0, 176000) and
    // then [144000, 200000) as the last window.
    auto live = started(SlidingWindowAsrConfig::streaming(), set);
    auto updates = live->transcriptionUpdates();
    live->streamAudio(buffer(std::vector<float>(200000, 0.0f)));
    EXPECT_EQ(live->finish(), "");
    EXPECT_EQ(drain(updates).size(), 2u);
    // An update without tokens: empty text, the empty-text confidence, not confirmed.
    auto again = started(SlidingWindowAsrConfig::streaming(), set);
    auto silent = again->transcriptionUpdates();
    again->streamAudio(buffer(std::vector<float>(208000, 0.0f)));
    again->finish();
    const auto windows = drain(silent);
    ASSERT_EQ(windows.size(), 2u);  // [0, 208000) during input, [144000, 208000) at the end
    EXPECT_EQ(windows[0].text, "");
    EXPECT_FLOAT_EQ(windows[0].confidence, 0.1f);
    EXPECT_FALSE(windows[0].isConfirmed);
    EXPECT_TRUE(windows[0].tokenTimings.empty());
}

TEST_F(LiveTest, NonFiniteSamples) {
    // A frame of NaN samples between two "hello"s, at 16 kHz and converted from 48 kHz stereo:
    // both are recognised around it, never a crash.
    const AsrModels set = models();
    auto audio = hellosAt(120, {10, 60});
    std::fill(audio.begin() + 40 * 1280, audio.begin() + 41 * 1280,
              std::numeric_limits<float>::quiet_NaN());
    std::vector<float> resampled;
    for (float s : audio) {
        resampled.insert(resampled.end(), 3, s);
    }
    auto live = started(aligned(), set);
    live->streamAudio(buffer(audio));
    EXPECT_EQ(live->finish(), "hello hello");
    auto converted = started(aligned(), set);
    converted->streamAudio(buffer(resampled, 48000, 2));
    EXPECT_EQ(converted->finish(), "hello hello");
}

TEST_F(LiveTest, ConfirmationAndTranscripts) {
    const AsrModels set = models();
    fixture::LogCapture capture;
    // One window per chunk: "hello", "world", silence, "again". Context 0 s, so confidence
    // alone decides (0.75 for every fixture token, 0.1 for an empty window).
    auto live = started(aligned(0.75, 0), set);
    std::vector<int> levels(static_cast<std::size_t>(4 * kChunkFrames + 48), 0);
    const auto word = [&](int window, int first, int second) {
        const auto at = static_cast<std::size_t>(window * kChunkFrames + 30);
        levels[at] = first;
        levels[at + 1] = second;
    };
    word(0, 1, 2);
    word(1, 3, 4);
    word(3, 5, 0);
    std::vector<std::pair<std::string, std::string>> seen;  // (confirmed, volatile) per window
    auto updates = live->transcriptionUpdates();
    const auto audio = fixture::tdtAudioForFrameTokens(levels);
    // Audio for one more window at a time, so each window's texts are read before the next.
    std::size_t fed = 0;
    for (int k = 0; k < 4; ++k) {
        const auto until = static_cast<std::size_t>(((k + 1) * kChunkFrames + 24) * 1280);
        live->streamAudio(buffer(slice(audio, fed, until)));
        fed = until;
        ASSERT_TRUE(updates.next());
        seen.emplace_back(live->confirmedTranscript(), live->volatileTranscript());
    }
    live->finish();
    ASSERT_GE(seen.size(), 4u);
    // A confirmed window's text becomes volatile and is confirmed by the next confirmed
    // window; the empty third window is not confirmed and overwrites the volatile text.
    EXPECT_EQ(seen[0], (std::pair<std::string, std::string>{"", "hello"}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::string>{"hello", "world"}));
    EXPECT_EQ(seen[2], (std::pair<std::string, std::string>{"hello", ""}));
    EXPECT_EQ(seen[3], (std::pair<std::string, std::string>{"hello", "again"}));
    bool lowConfidence = false;
    for (const auto& line : capture.messages("SlidingWindowASR")) {
        lowConfidence = lowConfidence || line.starts_with("VOLATILE (0.1): low confidence");
    }
    EXPECT_TRUE(lowConfidence);

    // With 10 s required, a window decoded while 9.5 s are in waits for more context.
    fixture::LogCapture early;
    SlidingWindowAsrConfig needsContext = aligned(0.75, 10.0);
    needsContext.chunkSeconds = 7.68;  // 96 frames: the first window needs 7.68 + 1.92 s
    auto waiting = started(needsContext, set);
    waiting->streamAudio(buffer(hellosAt(120, {10})));
    waiting->finish();
    bool insufficient = false;
    for (const auto& line : early.messages("SlidingWindowASR")) {
        insufficient =
            insufficient || line.starts_with("VOLATILE (0.75): insufficient context (9.6s)");
    }
    EXPECT_TRUE(insufficient);
}

TEST_F(LiveTest, FailedWindowsAndRecovery) {
    fixture::TdtFixtureOptions failing;
    failing.failingToken = 9;
    const AsrModels set = models(failing);
    // Every window holds the failing token: three windows fail, none succeeds.
    {
        fixture::LogCapture capture;
        auto live = started(aligned(), set);
        std::vector<int> levels(static_cast<std::size_t>(3 * kChunkFrames), 0);
        for (int w = 0; w < 3; ++w) {
            levels[static_cast<std::size_t>(w * kChunkFrames + 60)] = 9;
        }
        live->streamAudio(buffer(fixture::tdtAudioForFrameTokens(levels)));
        try {
            live->finish();
            FAIL();
        } catch (const SlidingWindowAsrError& e) {
            EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::modelProcessingFailed);
            EXPECT_STREQ(e.what(),
                         "Model processing failed: ASR processing failed: Duration bin "
                         "index out of range: 7");
        }
        EXPECT_EQ(live->failedWindowCount(), 3);
        const auto lines = capture.messages("SlidingWindowASR");
        const auto at =
            std::find(lines.begin(), lines.end(),
                      "Model processing error (window failure #1): Model processing "
                      "failed: ASR processing failed: Duration bin index out of range: 7");
        ASSERT_NE(at, lines.end());
        // The recovery's three lines follow, in order.
        ASSERT_GE(lines.end() - at, 4);
        EXPECT_TRUE(at[1].starts_with("Attempting error recovery for: Model processing failed"));
        EXPECT_EQ(at[2], "Recovering from model processing error - resetting decoder state");
        EXPECT_EQ(at[3], "Successfully reset decoder state during error recovery");
        EXPECT_TRUE(capture.contains(
            "SlidingWindowASR",
            "All 3 window(s) failed to process; throwing last error instead of returning an empty "
            "transcript"));
    }
    // One bad window among good ones: the text of the others, with a warning.
    fixture::LogCapture capture;
    auto live = started(aligned(), set);
    std::vector<int> levels(static_cast<std::size_t>(3 * kChunkFrames), 0);
    levels[30] = 1;
    levels[31] = 2;
    levels[static_cast<std::size_t>(kChunkFrames + 60)] = 9;
    live->streamAudio(buffer(fixture::tdtAudioForFrameTokens(levels)));
    EXPECT_EQ(live->finish(), "hello");
    EXPECT_TRUE(capture.contains("SlidingWindowASR",
                                 "1 window(s) failed during streaming; transcript may be missing "
                                 "segments"));
}

TEST_F(LiveTest, CancelAndCleanupDuringAWindow) {
    // The encoder dawdles on windows that begin with "hello", so the window is mid-decode
    // when the run is cancelled or cleaned up; a cancelled window is never counted.
    fixture::TdtFixtureOptions slow;
    slow.slowToken = 1;
    const AsrModels set = models(slow);
    for (bool clean : {false, true}) {
        auto live = started(aligned(), set);
        live->streamAudio(buffer(hellosAt(kChunkFrames + 24, {0, 40})));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        clean ? live->cleanup() : live->cancel();
        live.reset();  // waits for the task; nothing it used is gone
    }
    auto live = started(aligned(), set);
    live->streamAudio(buffer(hellosAt(kChunkFrames + 24, {0, 40})));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    live->cancel();
    EXPECT_EQ(live->failedWindowCount(), 0);
}

TEST_F(LiveTest, TheCarriedLastTokenIsFedAgainAtEveryWindow) {
    // The fixture decoder adds 1 to its hidden state per run, so the state counts decoder runs.
    // Each window decodes from frame 0 with the state the previous window left; that state
    // carries the last token but no cached projection, so the next window's first pass runs the
    // decoder on the last token once more.
    auto live = started(aligned(), models());
    std::vector<int> levels(static_cast<std::size_t>(kChunkFrames + 24 + kChunkFrames + 24), 0);
    levels[30] = 1;
    levels[31] = 2;  // window 0: priming, "he", "llo"
    levels[static_cast<std::size_t>(kChunkFrames + 60)] = 3;
    live->streamAudio(buffer(fixture::tdtAudioForFrameTokens(levels)));
    while (live->processedChunks() < 2) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto state = live->decoderState();
    ASSERT_TRUE(state);
    // 3 runs in window 0; window 1: "llo" again, then "wor": 5.
    EXPECT_EQ(state->hiddenState->numberAt(0), 5.0);
    EXPECT_EQ(state->lastToken, 3);
    live->finish();
}

TEST_F(LiveTest, OneDecoderLayerForTheSmallModel) {
    const AsrModels small =
        models(fixture::tdtFixtureFor("parakeet-tdt-ctc-110m"), AsrModelVersion::tdtCtc110m);
    auto live = started(aligned(), small);
    EXPECT_EQ(live->decoderState()->hiddenState->shape()[0], 1);
    live->streamAudio(buffer(hellosAt(100, {10})));
    EXPECT_EQ(live->finish(), "hello");
}

// ---- vocabulary boosting
// ------------------------------------------------------------------------------

namespace {

// The CTC set in the default cache folder, under a data folder of the test's own.
class BoostingTest : public LiveTest {
protected:
    void SetUp() override {
        LiveTest::SetUp();
        if (const char* old = std::getenv("XDG_DATA_HOME")) {
            previousData_ = old;
        }
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ctcFolder = fixture::writeCtcModelSet(MLModelConfigurationUtils::defaultModelsDirectory());
    }
    void TearDown() override {
        if (previousData_) {
            ::setenv("XDG_DATA_HOME", previousData_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        LiveTest::TearDown();
    }
    AsrModels cooperModels() {
        fixture::TdtFixtureOptions o;
        o.vocabulary = fixture::tdtVocabularyWithCooper();
        for (int id = 10; id < 26; ++id) {
            o.vocabulary[id] = "\u2581w" + std::to_string(id);
        }
        return models(o);
    }
    CustomVocabularyContext::WithModels boosting(const std::string& file) {
        const fs::path path = root / "terms.txt";
        std::ofstream(path) << file;
        return CustomVocabularyContext::loadWithCtcModels(path.string(), CtcModelVariant::ctc110m);
    }
    fs::path ctcFolder;

private:
    std::optional<std::string> previousData_;
};

// "cooper netes" (TDT tokens 6 and 7, two frames each) at the given frames, and other fixture
// tokens at others.
std::vector<float> cooperNetesAt(int frames, const std::vector<int>& starts,
                                 const std::vector<std::pair<int, int>>& tokens = {}) {
    std::vector<int> levels(static_cast<std::size_t>(frames), 0);
    for (auto [frame, token] : tokens) {
        levels[static_cast<std::size_t>(frame)] = token;
    }
    for (int s : starts) {
        for (int k = 0; k < 2; ++k) {
            levels[static_cast<std::size_t>(s + k)] = 6;
            levels[static_cast<std::size_t>(s + 2 + k)] = 7;
        }
    }
    return fixture::tdtAudioForFrameTokens(levels);
}

}  // namespace

TEST_F(BoostingTest, SetUpLogsAndCommitsAllOrNothing) {
    auto set = boosting("Kubernetes\n");
    ASSERT_EQ(set.vocabulary.terms.size(), 1u);
    EXPECT_EQ(set.vocabulary.terms[0].ctcTokenIds, (std::vector<std::int64_t>{1, 2}));
    SlidingWindowAsrManager live(aligned());
    // A term listed again, in any case, is no further term.
    struct Case {
        std::size_t terms, copies;
        const char* line;
    } cases[] = {{10, 1, "Vocabulary boosting configured with 10 terms (isLargeVocab: false)"},
                 {11, 1, "Vocabulary boosting configured with 11 terms (isLargeVocab: true)"},
                 {0, 1, "Vocabulary boosting configured with 0 terms (isLargeVocab: false)"},
                 {1, 11, "Vocabulary boosting configured with 1 terms (isLargeVocab: false)"}};
    for (const auto& c : cases) {
        fixture::LogCapture capture;
        CustomVocabularyContext v = set.vocabulary;
        v.terms.clear();
        for (std::size_t i = 0; i < c.terms * c.copies; ++i) {
            CustomVocabularyTerm t = set.vocabulary.terms[0];
            t.text = (i % 2 ? "KUBERNETES" : "Kubernetes") + std::to_string(i % c.terms);
            t.textLowercased = "kubernetes" + std::to_string(i % c.terms);
            v.terms.push_back(t);
        }
        live.configureVocabularyBoosting(v, set.models);
        EXPECT_TRUE(capture.contains("SlidingWindowASR", c.line));
    }

    // Without the tokenizer the set-up fails and keeps nothing: the final text comes from the
    // tokens, unboosted.
    fs::remove(ctcFolder / "tokenizer.json");
    auto fresh = started(aligned(), cooperModels());
    EXPECT_THROW(fresh->configureVocabularyBoosting(set.vocabulary, set.models),
                 CtcTokenizer::Error);
    fresh->streamAudio(buffer(cooperNetesAt(100, {10})));
    EXPECT_EQ(fresh->finish(), "cooper netes");
}

TEST_F(BoostingTest, TheTermIsBoostedInEveryWindow) {
    auto set = boosting("Kubernetes: k8s\n");
    const AsrModels tdt = cooperModels();
    // Alone, the recogniser hears "cooper netes" near the start and at 40 s (frame 500, the
    // fourth window). Eight words of their own in each window between (w10 to w25) and one
    // after keep every window confirmed by the next, and put the first "cooper netes" beyond
    // the tokens the recogniser compares to find a window's overlap.
    std::vector<std::pair<int, int>> between{{600, 1}, {601, 2}};
    std::string words;
    for (int k = 0; k < 16; ++k) {
        between.emplace_back((k < 8 ? 200 : 332) + k, 10 + k);
        words += " w" + std::to_string(10 + k);
    }
    const auto audio = cooperNetesAt(700, {10, 500}, between);
    auto plain = started(aligned(), tdt);
    plain->streamAudio(buffer(audio));
    EXPECT_EQ(plain->finish(), "cooper netes" + words + " cooper netes hello");
    fixture::LogCapture capture;
    auto live = started(aligned(), tdt);
    live->configureVocabularyBoosting(set.vocabulary, set.models);
    auto updates = live->transcriptionUpdates();
    live->streamAudio(buffer(audio));
    // With boosting the final text is the windows' texts, and the silent last window that the
    // end flushes is not confirmed: it replaces the volatile "hello".
    EXPECT_EQ(live->finish(), "Kubernetes" + words + " Kubernetes");
    int boosted = 0;
    for (const auto& u : drain(updates)) {
        boosted += u.isConfirmed && u.text.starts_with("Kubernetes");
    }
    EXPECT_EQ(boosted, 2);  // the first window's and the one at 40 s
    EXPECT_TRUE(capture.contains(
        "SlidingWindowASR", "Vocabulary rescoring applied 1 replacement(s) in streaming chunk"));
    EXPECT_TRUE(capture.contains("SlidingWindowASR", "  'cooper netes' \u2192 'Kubernetes'"));
}

// ---- the session
// --------------------------------------------------------------------------------------

namespace {

// An engine whose reset fails, which no real recogniser's does: the session must shrug it off.
struct FakeEngine final : StreamingAsrManager {
    std::atomic<int> resets{0};
    bool failReset = false;
    std::string displayName() const override { return "Fake"; }
    void appendAudio(const AudioPCMBuffer&) override {}
    void processBufferedAudio() override {}
    std::string finish() override { return ""; }
    void reset() override {
        ++resets;
        if (failReset) {
            throw std::runtime_error("engine gone");
        }
    }
    void cleanup() noexcept override {}
    void setPartialCallback(StreamingTextCallback) override {}
    std::string currentTranscript() const override { return ""; }
};

class SessionTest : public fixture::OfflineModelsTest {
protected:
    void SetUp() override {
        OfflineModelsTest::SetUp();
        const char* previous = std::getenv("XDG_DATA_HOME");
        savedDataHome = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_DATA_HOME", root.c_str(), 1);
        fixture::writeTdtModelSet(root / "Murmeltide" / "Models");
    }
    void TearDown() override {
        if (savedDataHome) {
            ::setenv("XDG_DATA_HOME", savedDataHome->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        OfflineModelsTest::TearDown();
    }
    std::optional<std::string> savedDataHome;
};

int count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace

TEST_F(SessionTest, SourcesShareOneModelLoad) {
    fixture::LogCapture capture;
    SlidingWindowAsrSession session;
    // Two sources at once, and the microphone asked for twice at the same time.
    std::shared_ptr<SlidingWindowAsrManager> mic1, mic2, system;
    std::thread a([&] { mic1 = session.createStream(AudioSource::microphone, aligned()); });
    std::thread b([&] { system = session.createStream(AudioSource::system, aligned()); });
    std::thread c([&] { mic2 = session.createStream(AudioSource::microphone, aligned()); });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(mic1, mic2);
    EXPECT_NE(mic1, system);
    const auto lines = capture.messages("SlidingWindowSession");
    EXPECT_EQ(count(lines, "Loading ASR models for session..."), 1);
    EXPECT_EQ(count(lines, "Creating new stream for source: microphone"), 1);
    EXPECT_EQ(session.activeStreams().size(), 2u);

    // Asked again with other settings: the same recogniser, with a warning.
    EXPECT_EQ(session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::streaming()),
              mic1);
    EXPECT_TRUE(capture.contains("SlidingWindowSession",
                                 "Stream already exists for source: microphone. Returning existing "
                                 "stream."));
    session.loadModels();
    EXPECT_TRUE(
        capture.contains("SlidingWindowSession", "Models already loaded, skipping initialization"));

    // Each recogniser runs on its own.
    mic1->streamAudio(buffer(hellosAt(100, {10})));
    EXPECT_EQ(mic1->finish(), "hello");
    session.removeStream(AudioSource::microphone);
    EXPECT_TRUE(capture.contains("SlidingWindowSession", "Removed stream for source: microphone"));
    EXPECT_FALSE(session.getStream(AudioSource::microphone));
    EXPECT_EQ(system->source(), AudioSource::system);
}

TEST_F(SessionTest, FailuresEnginesAndCleanup) {
    SlidingWindowAsrSession session;
    try {
        session.createStream(AudioSource::microphone, SlidingWindowAsrConfig::custom(12.0, 0.8));
        FAIL();
    } catch (const SlidingWindowAsrError& e) {
        EXPECT_EQ(e.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }
    EXPECT_FALSE(session.getStream(AudioSource::microphone));

    auto engine = std::make_shared<FakeEngine>();
    engine->failReset = true;
    std::atomic<int> made{0};
    const SlidingWindowAsrSession::EngineFactory make = [&] {
        ++made;
        return engine;
    };
    fixture::LogCapture capture;
    EXPECT_EQ(session.createEngine("Fake EOU 160 ms", make, AudioSource::system), engine);
    EXPECT_EQ(session.createEngine("Fake EOU 160 ms", make, AudioSource::system), engine);
    EXPECT_EQ(made.load(), 1);
    EXPECT_TRUE(capture.contains("SlidingWindowSession",
                                 "Creating Fake EOU 160 ms engine for source: system"));
    EXPECT_TRUE(capture.contains("SlidingWindowSession",
                                 "Engine already exists for source: system. Returning existing "
                                 "engine."));

    auto mic = session.createStream(AudioSource::microphone, aligned());
    auto updates = mic->transcriptionUpdates();
    session.cleanup();  // cancels the recogniser, resets the engine (its failure ignored)
    EXPECT_FALSE(updates.next());
    EXPECT_EQ(engine->resets.load(), 1);
    EXPECT_TRUE(session.activeStreams().empty());
    EXPECT_FALSE(session.getEngine(AudioSource::system));
    EXPECT_TRUE(
        capture.contains("SlidingWindowSession", "SlidingWindowAsrSession cleanup complete"));
}
