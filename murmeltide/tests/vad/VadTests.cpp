// The voice-activity detector on the generated model (its probability is the chunk's root mean
// square, so a chunk of constant level a scores a), loaded from the cache layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/vad/VadManager.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
namespace fixture = murmeltide::testing;
using Kind = VadStreamEvent::Kind;

namespace {

// One chunk of 4096 samples per level (the last one `lastLength` long when given).
std::vector<float> chunks(const std::vector<float>& levels, std::size_t lastLength = 4096) {
    std::vector<float> out;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        out.insert(out.end(), i + 1 == levels.size() ? lastLength : 4096, levels[i]);
    }
    return out;
}

class VadTest : public fixture::OfflineModelsTest {
protected:
    std::unique_ptr<VadManager> detector(const fixture::VadFixtureOptions& o = {},
                                         VadConfig config = VadConfig::defaultConfig()) {
        fixture::writeVadModel(root / "Models", o);
        auto manager = std::make_unique<VadManager>(config);
        manager->loadModels(VadModels::downloadAndLoad(root / "Models", config.computeUnits));
        return manager;
    }
};

std::vector<std::pair<double, double>> times(const std::vector<VadSegment>& segments) {
    std::vector<std::pair<double, double>> out;
    for (const auto& s : segments) {
        out.emplace_back(s.startTime, s.endTime);
    }
    return out;
}

}  // namespace

TEST_F(VadTest, LoadsFromTheCacheAndScoresChunks) {
    fixture::LogCapture capture;
    auto vad = detector();
    EXPECT_TRUE(vad->isAvailable());
    // The load from the cache, its time, then the detector given the loaded model.
    const std::vector<std::string> lines = capture.messages("VadManager");
    const auto loadedAt = std::find(lines.begin(), lines.end(), "VAD model loaded successfully");
    ASSERT_NE(loadedAt, lines.end());
    ASSERT_GE(lines.end() - loadedAt, 3);
    EXPECT_TRUE(
        std::regex_match(loadedAt[1], std::regex(R"(VAD system initialized in \d+\.\d\ds)")))
        << loadedAt[1];
    EXPECT_EQ(loadedAt[2], "VAD initialized with provided model");
    EXPECT_EQ(vad->currentConfig().defaultThreshold, 0.85f);
    EXPECT_TRUE(vad->processSamples({}).empty());

    // 4097 samples: the second chunk is one sample s, seen as 4096 copies of s.
    auto samples = chunks({0.5f, 0.25f}, 1);
    const auto results = vad->processSamples(samples);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].probability, 0.5f);
    EXPECT_FALSE(results[0].isVoiceActive);
    EXPECT_EQ(results[1].probability, 0.25f);
    EXPECT_EQ(results[1].outputState.context, std::vector<float>(64, 0.25f));
    // The state is carried: the fixture adds 1 to the hidden state per chunk and the mean of the
    // context it was given to the cell state.
    EXPECT_EQ(results[1].outputState.hiddenState, std::vector<float>(128, 2.0f));
    EXPECT_EQ(results[1].outputState.cellState, std::vector<float>(128, 0.5f));
    EXPECT_EQ(vad->process(samples).size(), 2u);

    // A short chunk is extended with its last sample; a long one is cut to 4096.
    std::vector<float> shortChunk(1000, 0.0f);
    shortChunk.back() = 0.5f;
    EXPECT_NEAR(vad->processChunk(shortChunk).probability, std::sqrt(3097 * 0.25 / 4096), 1e-6);
    EXPECT_EQ(vad->processChunk({}).probability, 0.0f);
    std::vector<float> longChunk(5000, 0.5f);
    for (int i = 4032; i < 4096; ++i) {
        longChunk[static_cast<std::size_t>(i)] = static_cast<float>(i);
    }
    std::fill(longChunk.begin(), longChunk.begin() + 4032, 0.0f);
    const auto cut = vad->processChunk(longChunk, VadState::initial());
    EXPECT_EQ(cut.outputState.context.front(), 4032.0f);
    EXPECT_EQ(cut.outputState.context.back(), 4095.0f);
}

TEST_F(VadTest, ThresholdAndMissingModel) {
    VadConfig config;
    config.defaultThreshold = 0.75f;
    auto vad = detector({}, config);
    EXPECT_TRUE(vad->processChunk(std::vector<float>(4096, 0.75f)).isVoiceActive);  // equal counts
    VadManager empty(VadConfig::defaultConfig());
    EXPECT_FALSE(empty.isAvailable());
    try {
        empty.processChunk(std::vector<float>(4096));
        FAIL();
    } catch (const VadError& e) {
        EXPECT_EQ(e.kind(), VadError::Kind::notInitialized);
        EXPECT_STREQ(e.what(), "VAD system not initialized");
    }
    try {
        empty.loadModels({});
        FAIL();
    } catch (const VadError& e) {
        EXPECT_EQ(e.kind(), VadError::Kind::modelLoadingFailed);
        EXPECT_STREQ(e.what(), "Failed to load VAD model");
    }
    // Offline, with nothing in the cache, loading fails with the hub's error.
    EXPECT_THROW(VadModels::downloadAndLoad(root / "elsewhere" / "Models"), DownloadError);
    // The set also loads from its repository folder as it lies in the cache.
    empty.loadModels(VadModels::load(root / "Models" / "silero-vad"));
    EXPECT_TRUE(empty.isAvailable());
}

TEST_F(VadTest, OutputNames) {
    // A probability output whose name only contains "vad_output" in other letter case serves.
    fixture::VadFixtureOptions renamed;
    renamed.probabilityName = "Final_VAD_OUTPUT_0";
    EXPECT_EQ(detector(renamed)->processChunk(std::vector<float>(4096, 0.5f)).probability, 0.5f);

    // An output found under neither rule fails the chunk, naming the output.
    struct Case {
        fixture::VadFixtureOptions options;
        std::string logged;
        std::string message;
    } cases[] = {
        {{.probabilityName = "score"}, "No vad output found", "No VAD output"},
        {{.hiddenName = "h_next"},
         "No new hidden state output found",
         "No new hidden state output"},
        {{.cellName = "c_next"}, "No new cell state output found", "No new cell state output"},
    };
    for (const auto& c : cases) {
        fs::remove_all(root);
        auto vad = detector(c.options);
        fixture::LogCapture capture;
        try {
            vad->processChunk(std::vector<float>(4096, 0.5f));
            ADD_FAILURE() << c.message;
        } catch (const VadError& e) {
            EXPECT_EQ(e.kind(), VadError::Kind::modelProcessingFailed);
            EXPECT_EQ(e.message(), "Model processing failed: " + c.message);
        }
        EXPECT_TRUE(capture.contains("VadManager", c.logged)) << c.logged;
    }
}

TEST_F(VadTest, FilesAndBuffers) {
    auto vad = detector();
    const auto samples = chunks({0.5f, 0.25f});
    const auto bytes = AudioWAV::data(samples, 16000, false);
    fs::create_directories(root);
    std::ofstream(root / "a.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const auto fromFile = vad->process(root / "a.wav");
    ASSERT_EQ(fromFile.size(), 2u);
    EXPECT_NEAR(fromFile[1].probability, 0.25f, 1e-3);

    AudioPCMBuffer buffer(AudioFormat::standard(16000), 8192);
    buffer.setFrameLength(8192);
    std::copy(samples.begin(), samples.end(), buffer.floatChannelData(0));
    EXPECT_EQ(vad->process(buffer)[0].probability, 0.5f);
    EXPECT_THROW(vad->process(root / "missing.wav"), std::exception);
}

// ---- streaming
// --------------------------------------------------------------------------------------

TEST_F(VadTest, StreamingStartsAndEnds) {
    auto vad = detector();
    const auto& defaults = VadSegmentationConfig::defaultConfig();
    auto step = [&](float level, const VadStreamState& s, const VadSegmentationConfig& c,
                    std::size_t length = 4096) {
        return vad->processStreamingChunk(std::vector<float>(length, level), s, c, false, 1);
    };
    // Speech at the very first chunk starts at 0; as the second chunk, 4096 - 1600.
    auto first = step(0.9f, VadStreamState::initial(), defaults);
    ASSERT_TRUE(first.event);
    EXPECT_EQ(first.event->kind, Kind::speechStart);
    EXPECT_EQ(first.event->sampleIndex, 0);
    auto second = step(0.9f, step(0.1f, VadStreamState::initial(), defaults).state, defaults);
    EXPECT_EQ(second.event->sampleIndex, 2496);

    // The application's settings (0.7 s of silence = 11200 samples): the end comes with the
    // fourth silent chunk, at the first silent chunk's start plus the padding. A chunk between
    // the thresholds neither cancels the pending end nor is silent itself; a loud one cancels.
    const VadSegmentationConfig app(0.15, 0.7, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true);
    struct Case {
        std::vector<float> afterSpeech;
        std::optional<std::size_t> endsAt;  // index into afterSpeech
    } cases[] = {{{0.1f, 0.1f, 0.1f, 0.1f}, 3},
                 {{0.1f, 0.1f, 0.75f, 0.1f}, 3},
                 {{0.1f, 0.1f, 0.9f, 0.1f, 0.1f}, std::nullopt}};
    for (const auto& c : cases) {
        VadStreamState s = step(0.9f, VadStreamState::initial(), app).state;  // P = 4096
        std::optional<std::size_t> endedAt;
        for (std::size_t i = 0; i < c.afterSpeech.size(); ++i) {
            auto r = step(c.afterSpeech[i], s, app);
            s = r.state;
            if (r.event && r.event->kind == Kind::speechEnd) {
                endedAt = i;
                EXPECT_EQ(r.event->sampleIndex, 4096 + 1600);
            }
        }
        EXPECT_EQ(endedAt, c.endsAt) << ::testing::PrintToString(c.afterSpeech);
    }
}

TEST_F(VadTest, StreamingThresholdsAndTimes) {
    auto vad = detector();
    auto run = [&](const std::vector<float>& levels, const VadSegmentationConfig& c,
                   std::size_t length = 4096, bool seconds = false) {
        VadStreamState s = VadStreamState::initial();
        std::vector<VadStreamEvent> events;
        for (float level : levels) {
            auto r =
                vad->processStreamingChunk(std::vector<float>(length, level), s, c, seconds, 1);
            s = r.state;
            if (r.event) {
                events.push_back(*r.event);
            }
        }
        return std::make_pair(events, s);
    };
    // A silence threshold of 0.5 and an offset of 0.25: speech at 0.75 and up, silence below
    // 0.5; both bounds are exact at these levels.
    VadSegmentationConfig exact;
    exact.negativeThreshold = 0.5f;
    exact.negativeThresholdOffset = 0.25f;
    exact.minSilenceDuration = 0;
    exact.speechPadding = 0;
    auto [events, state] = run({0.75f, 0.5f, 0.25f}, exact);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, Kind::speechStart);
    EXPECT_EQ(events[1].kind, Kind::speechEnd);
    EXPECT_EQ(events[1].sampleIndex, 8192);  // the start of the first silent chunk
    EXPECT_FALSE(state.triggered);

    VadSegmentationConfig strict;
    strict.negativeThreshold = 0.95f;  // the speech threshold becomes 1.0
    EXPECT_TRUE(run({0.99f}, strict).first.empty());
    EXPECT_EQ(run({1.0f}, strict).first.size(), 1u);

    // Short chunks advance the position by their own length; times are rounded half away from
    // zero to the resolution.
    auto [timed, after] = run({0.1f, 0.9f}, VadSegmentationConfig::defaultConfig(), 4000, true);
    ASSERT_EQ(timed.size(), 1u);
    EXPECT_EQ(timed[0].sampleIndex, 2400);
    EXPECT_EQ(timed[0].time, 0.2);
    EXPECT_EQ(after.processedSamples, 8000);
}

// ---- offline segmentation
// ----------------------------------------------------------------------------

TEST_F(VadTest, SegmentationWithTheDefaults) {
    auto vad = detector();
    const auto& d = VadSegmentationConfig::defaultConfig();
    struct Case {
        std::vector<float> levels;
        std::size_t lastLength;
        std::vector<std::pair<double, double>> segments;
    } cases[] = {
        {{0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, 4096, {{2496 / 16000.0, 9792 / 16000.0}}},
        {{0.9f, 0.9f, 0.1f}, 4096, {{0, 12288 / 16000.0}}},  // too little silence before the end
        {{0.1f, 0.1f, 0.9f}, 1000, {}},                      // 1000 samples of speech: too short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(times(vad->segmentSpeech(chunks(c.levels, c.lastLength), d)), c.segments);
    }

    // A minute of speech without a pause: cut at the chunk starting at 53 x 4096, which belongs
    // to no segment; the next opens one chunk later.
    const auto minute = vad->segmentSpeech(std::vector<float>(960000, 0.9f), d);
    ASSERT_GE(minute.size(), 2u);
    EXPECT_EQ(minute[0].startTime, 0);
    EXPECT_EQ(minute[0].endSample(16000), 218688);
    EXPECT_EQ(minute[1].startSample(16000), 219584);

    // The audio is cut where the segment's seconds put it: 16005 / 16000 s comes back as
    // sample 16004, while 12288 survives the round trip.
    const auto audio = vad->segmentSpeechAudio(std::vector<float>(16005, 0.9f), d);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].size(), 16004u);
    const auto whole = vad->segmentSpeechAudio(chunks({0.9f, 0.9f, 0.1f}), d);
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].size(), 12288u);
    EXPECT_TRUE(vad->segmentSpeech({}, d).empty());
}

TEST_F(VadTest, SegmentationSplitsAndPadding) {
    auto vad = detector();
    const auto segmentsOf = [&](const std::vector<float>& levels, const VadSegmentationConfig& c) {
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const auto& s : vad->segmentSpeech(chunks(levels), c)) {
            out.emplace_back(s.startSample(16000), s.endSample(16000));
        }
        return out;
    };
    // Wide padding shares a narrow gap: two segments 4096 apart meet in the middle.
    VadSegmentationConfig wide;
    wide.minSilenceDuration = 0;
    wide.speechPadding = 0.3;
    EXPECT_EQ(segmentsOf({0.9f, 0.9f, 0.1f, 0.9f, 0.9f}, wide),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 8192 + 2048},
                                                                  {12288 - 2048, 20480}}));

    // Long speech split at a silence inside it. Silences at 0.5 lie below the silence
    // threshold but above the split threshold, so none qualifies; without the longest-silence
    // rule the most recent candidate is used — and a one-chunk silence is a candidate only when
    // it is longer than minSilenceAtMaxSpeech.
    VadSegmentationConfig split;
    split.minSilenceDuration = 10;
    split.maxSpeechDuration = 2.0;  // 32000 - 4096 - 3200 samples of speech
    split.speechPadding = 0.1;
    split.useMaxPossibleSilenceAtMaxSpeech = false;
    const std::vector<float> levels = {0.9f, 0.5f, 0.5f, 0.9f, 0.5f, 0.9f, 0.9f, 0.9f};
    split.minSilenceAtMaxSpeech = 0.256;  // 4096: the one-chunk silence is not recorded
    EXPECT_EQ(segmentsOf(levels, split).front(),
              (std::pair<std::int64_t, std::int64_t>{0, 4096 + 1600}));
    split.minSilenceAtMaxSpeech = 0.2;
    EXPECT_EQ(segmentsOf(levels, split).front(),
              (std::pair<std::int64_t, std::int64_t>{0, 16384 + 1600}));

    // Among qualifying silences the longest wins, the earliest among equals: 8192, 12288 and
    // 12288 samples long.
    VadSegmentationConfig longest;
    longest.minSilenceDuration = 10;
    longest.maxSpeechDuration = 3.2;  // the split comes at the chunk starting at 45056
    const std::vector<float> dips = {0.9f, 0.1f, 0.1f, 0.9f, 0.1f, 0.1f, 0.1f, 0.9f,
                                     0.1f, 0.1f, 0.1f, 0.9f, 0.9f, 0.9f, 0.9f};
    EXPECT_EQ(segmentsOf(dips, longest).front().second, 16384 + 1600);

    // Without a maximum nothing is split.
    VadSegmentationConfig endless;
    endless.maxSpeechDuration = std::numeric_limits<double>::infinity();
    EXPECT_EQ(vad->segmentSpeech(std::vector<float>(960000, 0.9f), endless).size(), 1u);
}

TEST(VadSettingsTest, RangesAndDerivedThresholds) {
    const auto& d = VadSegmentationConfig::defaultConfig();
    EXPECT_EQ(d.minSilenceDuration, 0.75);
    EXPECT_EQ(d.effectiveNegativeThreshold(0.85f), 0.85f - 0.15f);
    EXPECT_EQ(d.effectiveNegativeThreshold(0.1f), 0.01f);
    VadSegmentationConfig set;
    set.negativeThreshold = 0.4f;
    EXPECT_EQ(set.effectiveNegativeThreshold(0.85f), 0.4f);
    EXPECT_THROW(VadSegmentationConfig(-1, 0.7, 14, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true),
                 std::invalid_argument);
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.7, 0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true),
                 std::invalid_argument);
    EXPECT_THROW(
        VadSegmentationConfig(0.15, 0.7, 14, 0.1, std::nanf(""), std::nullopt, 0.15f, 0.098, true),
        std::invalid_argument);
    EXPECT_THROW(VadSegmentationConfig(0.15, 0.7, 14, 0.1, 0.3f, 1.5f, 0.15f, 0.098, true),
                 std::invalid_argument);
    EXPECT_NO_THROW(VadSegmentationConfig(0.15, 0.7, std::numeric_limits<double>::infinity(), 0.1,
                                          0.3f, std::nullopt, 0.15f, 0.098, true));
    EXPECT_EQ((VadSegment{0.5, 1.0}).sampleCount(16000), 8000);
}

TEST_F(VadTest, NonFiniteSamples) {
    // NaN or infinite samples in the second of eight chunks (speech, then silence): scored like
    // any other chunk, never a crash; the streaming step and the segmentation carry on past it.
    // A NaN score is neither speech nor silence, so it neither starts nor delays the end.
    auto vad = detector();
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(bad);
        auto samples = chunks({0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f});
        std::fill(samples.begin() + 4096, samples.begin() + 4200, bad);
        const auto results = vad->processSamples(samples);
        ASSERT_EQ(results.size(), 8u);
        EXPECT_EQ(results[1].isVoiceActive, !std::isnan(bad));
        EXPECT_EQ(results[2].probability, 0.1f);

        std::vector<std::pair<Kind, std::int64_t>> events;
        VadStreamState state = VadStreamState::initial();
        for (std::size_t i = 0; i < 8; ++i) {
            const auto from = samples.begin() + static_cast<std::ptrdiff_t>(i * 4096);
            auto r = vad->processStreamingChunk(std::vector<float>(from, from + 4096), state,
                                                VadSegmentationConfig::defaultConfig(), false, 1);
            if (r.event) {
                events.emplace_back(r.event->kind, r.event->sampleIndex);
            }
            state = r.state;
        }
        EXPECT_EQ(events, (std::vector<std::pair<Kind, std::int64_t>>{{Kind::speechStart, 0},
                                                                      {Kind::speechEnd, 9792}}));
        EXPECT_EQ(times(vad->segmentSpeech(samples, VadSegmentationConfig::defaultConfig())),
                  (std::vector<std::pair<double, double>>{{0.0, 0.612}}));
    }
}
