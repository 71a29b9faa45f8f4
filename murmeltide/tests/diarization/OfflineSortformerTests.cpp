#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/diarization/sortformer/OfflineSortformerDiarizer.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {
namespace {

namespace fs = std::filesystem;
using Kind = SortformerError::Kind;

// Samples giving `melFrames` centred mel frames.
std::vector<float> forMelFrames(std::int64_t melFrames) {
    return std::vector<float>(std::size_t(std::max<std::int64_t>(1, (melFrames - 1) * 160 - 112)),
                              0.0f);
}

class OfflineSortformerTest : public testing::OfflineModelsTest {
protected:
    std::unique_ptr<OfflineSortformerDiarizer> make(OfflineSortformerConfig config = {},
                                                    std::int64_t outputFrames = 384) {
        auto d = std::make_unique<OfflineSortformerDiarizer>(config);
        d->loadModels(OfflineSortformerModels::load(
            testing::writeOfflineSortformerSet(root / ("Offline" + std::to_string(outputFrames)),
                                               outputFrames),
            config, MLComputeUnits::cpuOnly));
        return d;
    }
};

TEST_F(OfflineSortformerTest, WindowsCoverTheRecording) {
    struct Case {
        std::int64_t melFrames, overlap, windows, frames;
    };
    const Case cases[] = {{1, 100, 1, 1},      {3072, 100, 2, 384}, {3073, 100, 2, 385},
                          {3072, 0, 1, 384},   {6144, 0, 2, 768},   {3072, 500, 2, 384},
                          {3080, 500, 3, 385}, {6144, -1, 2, 768},  {7000, 100, 3, 875}};
    for (const Case& c : cases) {
        testing::LogCapture log;
        OfflineSortformerConfig config;
        config.overlapOutputFrames = c.overlap;
        auto d = make(config);
        const auto timeline = d->process(forMelFrames(c.melFrames), 16000.0);
        EXPECT_EQ(timeline->numFinalizedFrames(), c.frames) << c.melFrames << "/" << c.overlap;
        EXPECT_TRUE(log.contains("OfflineSortformerDiarizer",
                                 "Offline diarization: " + std::to_string(c.windows) +
                                     " window(s), " + std::to_string(c.frames) + " frames"))
            << c.melFrames << "/" << c.overlap;
    }
}

TEST_F(OfflineSortformerTest, PermutedColumnsAreRealignedAcrossWindows) {
    auto d = make();
    std::vector<float> audio(16000 * 45, 0.0f);
    testing::soundVoice(audio, 2, 0.0, 20.0);
    testing::soundVoice(audio, 0, 22.0, 40.0);
    const auto timeline = d->process(audio, std::nullopt);
    const auto speakers = timeline->speakers();
    // The second window numbers voice 0 first, yet it stays in the first window's column 1.
    ASSERT_EQ(speakers.size(), 2u);
    const auto& first = speakers.at(0)->finalizedSegments();
    const auto& second = speakers.at(1)->finalizedSegments();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NEAR(first[0].endTime(), 20.0, 0.2);
    EXPECT_NEAR(second[0].startTime(), 22.0, 0.2);
    EXPECT_NEAR(second[0].endTime(), 40.0, 0.2);
}

// Voices 1 and 3 speak in the first window and again in the second, but not in the 8 s where the
// windows overlap (22.72-30.72 s), which holds only voice 0. The first window numbers them
// 0 = voice 1, 1 = voice 3, 2 = voice 0, the second 0 = voice 0, 1 = voice 3, 2 = voice 1. The
// overlap is all the alignment has to go on: it places voice 0, and for the two columns it says
// nothing about the earliest permutation of the tie stands, so each voice's second stretch lands
// in the other's column. Nothing else (no spectrum) moves them.
TEST_F(OfflineSortformerTest, VoicesMissingFromTheOverlapFollowTheOverlapAlone) {
    auto d = make();
    std::vector<float> audio(16000 * 55, 0.0f);
    const std::pair<double, double> turns[4][2] = {{{23.0, 30.0}, {23.0, 30.0}},
                                                   {{1.0, 8.0}, {42.0, 50.0}},
                                                   {{0, 0}, {0, 0}},
                                                   {{10.0, 20.0}, {33.0, 40.0}}};
    for (int voice : {0, 1, 3})
        for (const auto& [from, to] : turns[voice])
            testing::soundVoice(audio, voice, from, to);
    const auto timeline = d->process(audio, std::nullopt);
    const auto columnAt = [&](double seconds) {
        for (const auto& [column, speaker] : timeline->speakers())
            for (const auto& segment : speaker->finalizedSegments())
                if (segment.startTime() <= seconds && seconds < segment.endTime())
                    return column;
        return std::int64_t{-1};
    };
    EXPECT_EQ(timeline->speakers().size(), 3u);
    EXPECT_NE(columnAt(4.0), -1);
    EXPECT_EQ(columnAt(25.0), columnAt(28.0)) << "voice 0, placed by the overlap";
    EXPECT_EQ(columnAt(4.0), columnAt(36.0)) << "voice 3's second stretch in voice 1's column";
    EXPECT_EQ(columnAt(15.0), columnAt(46.0)) << "voice 1's second stretch in voice 3's column";
    EXPECT_NE(columnAt(4.0), columnAt(15.0));
}

// A full window reaches the model as a bin-major view over the frame-major frames; the model must
// see the same values as in a bin-major copy of them, as a shorter, padded window gets.
TEST_F(OfflineSortformerTest, AFullWindowIsTheSameInputAsItsBinMajorCopy) {
    const auto models = OfflineSortformerModels::load(
        testing::writeOfflineSortformerSet(root / "View"), {}, MLComputeUnits::cpuOnly);
    const std::int64_t W = OfflineSortformerConfig::windowMelFrames(),
                       B = OfflineSortformerConfig::melFeatures;
    std::vector<float> audio(std::size_t(16000 * 33), 0.0f);
    testing::soundVoice(audio, 1, 2.0, 9.0);
    testing::soundVoice(audio, 3, 6.0, 20.0);
    testing::soundVoice(audio, 0, 24.0, 31.0);
    AudioMelSpectrogram melSpectrogram(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                                       AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto mel =
        melSpectrogram.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    ASSERT_GE(mel.melLength, W + 10);
    const std::span<const float> window =
        std::span(mel.mel).subspan(10 * std::size_t(B), std::size_t(W * B));

    const auto copy = MLMultiArray::make({1, B, W}, MLMultiArrayDataType::float32);
    const auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    for (std::int64_t t = 0; t < W; ++t)
        for (std::int64_t b = 0; b < B; ++b)
            copy->data<float>()[copy->offsetOfLinearIndex(b * W + t)] =
                window[std::size_t(t * B + b)];
    length->data<std::int32_t>()[0] = std::int32_t(W);
    const auto expected = models.mainModel
                              ->prediction(MLDictionaryFeatureProvider(
                                  {{"mel", MLFeatureValue::multiArray(copy)},
                                   {"mel_length", MLFeatureValue::multiArray(length)}}))
                              ->featureValue("speaker_preds")
                              ->multiArrayValue()
                              ->toFloatVector();
    const auto viewed = models.predict(window, W);
    EXPECT_EQ(viewed, expected);
    EXPECT_GT(std::count_if(viewed.begin(), viewed.end(), [](float p) { return p > 0.5f; }), 100);
}

// A long recording's features are framed in stretches on several threads; the windows must get
// the values one centred pass gives, at every seam. Without overlap the run is the windows'
// predictions one after another, so a model whose predictions sum the window's features shows
// any value that differs.
TEST_F(OfflineSortformerTest, ALongRecordingsWindowsSeeTheFeaturesOfOneCentredPass) {
    const fs::path set = root / "Sums" / "sortformer";
    testing::writeCompiledModel(
        set / ModelNames::Sortformer::offlineBundle(OfflineSortformerConfig{}.precision), R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Tensor:
    return (mel[0].t().reshape(384, 8, 4, 32).sum(3).sum(1) * 0.0001).unsqueeze(0)
)",
        R"({"inputs": [
  {"name": "mel", "dataType": "Float32", "shape": [1, 128, 3072]},
  {"name": "mel_length", "dataType": "Int32", "shape": [1]}],
 "outputs": [{"name": "speaker_preds", "dataType": "Float32", "shape": [1, -1, 4]}]})");
    std::vector<float> audio(std::size_t(16000 * 207.3));
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        audio[i] = 0.2f * std::sin(0.013f * float(i % 7000)) +
                   float(seed >> 8) / float(1u << 24) * 0.05f - 0.025f;
    }
    OfflineSortformerConfig config;
    config.overlapOutputFrames = 0;
    OfflineSortformerDiarizer d(config);
    d.initialize(set, MLComputeUnits::cpuOnly);
    const auto run = d.process(audio, std::nullopt)->finalizedPredictions();

    const auto models = OfflineSortformerModels::load(set, config, MLComputeUnits::cpuOnly);
    AudioMelSpectrogram melSpectrogram(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                                       AudioMelSpectrogram::LogFloorMode::additive, false);
    const auto mel =
        melSpectrogram.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t W = OfflineSortformerConfig::windowMelFrames(),
                       B = OfflineSortformerConfig::melFeatures, M = mel.melLength;
    ASSERT_GT(M, 20000);
    std::vector<float> expected;
    for (std::int64_t s = 0; s < M; s += W) {
        const std::int64_t n = std::min(M - s, W);
        const auto preds =
            models.predict(std::span(mel.mel).subspan(std::size_t(s * B), std::size_t(n * B)), n);
        expected.insert(expected.end(), preds.begin(), preds.begin() + (n + 7) / 8 * 4);
    }
    ASSERT_EQ(run.size(), expected.size());
    EXPECT_EQ(std::memcmp(run.data(), expected.data(), run.size() * sizeof(float)), 0);
}

TEST_F(OfflineSortformerTest, FailuresAndEmptyInput) {
    OfflineSortformerDiarizer bare;
    EXPECT_FALSE(bare.isAvailable());
    try {
        bare.process(std::vector<float>(10), std::nullopt);
        FAIL();
    } catch (const SortformerError& e) {
        EXPECT_EQ(e.kind(), Kind::notInitialized);
    }
    auto d = make();
    EXPECT_EQ(d->process(std::vector<float>{}, 48000.0)->numFrames(), 0);
    EXPECT_THROW(d->process(root / "missing.wav"), std::exception);

    // A model returning fewer rows than the window's frames is refused, not read past.
    auto shortOutput = make({}, 100);
    try {
        shortOutput->process(forMelFrames(3072), std::nullopt);
        FAIL();
    } catch (const SortformerError& e) {
        EXPECT_EQ(e.kind(), Kind::inferenceFailed);
    }

    // Four columns per frame do not divide into three speakers.
    OfflineSortformerDiarizer three({}, DiarizerTimelineConfig::make(3, 0.08f));
    three.loadModels(
        OfflineSortformerModels::load(testing::writeOfflineSortformerSet(root / "Three"),
                                      three.config(), MLComputeUnits::cpuOnly));
    EXPECT_THROW(three.process(std::vector<float>(1), std::nullopt), DiarizerTimelineError);
}

// A model whose answer holds no float "speaker_preds" is refused by name, not read as silence.
TEST_F(OfflineSortformerTest, AnAnswerWithoutFloatSpeakerPredsIsRefused) {
    struct Case {
        std::string name, type, value;
    };
    const Case cases[] = {{"other", "Float32", "torch.zeros([1, 384, 4])"},
                          {"speaker_preds", "Int32", "torch.zeros([1, 384, 4], dtype=3)"}};
    int serial = 0;
    for (const Case& c : cases) {
        const fs::path set = root / ("NoPreds" + std::to_string(++serial)) / "sortformer";
        testing::writeCompiledModel(
            set / ModelNames::Sortformer::offlineBundle(OfflineSortformerConfig{}.precision),
            "def forward(self, mel: Tensor, mel_length: Tensor) -> Tensor:\n    return " + c.value +
                "\n",
            R"({"inputs": [
  {"name": "mel", "dataType": "Float32", "shape": [1, 128, 3072]},
  {"name": "mel_length", "dataType": "Int32", "shape": [1]}],
 "outputs": [{"name": ")" +
                c.name + R"(", "dataType": ")" + c.type + R"(", "shape": [1, -1, 4]}]})");
        OfflineSortformerDiarizer d;
        d.loadModels(OfflineSortformerModels::load(set, d.config(), MLComputeUnits::cpuOnly));
        try {
            d.process(forMelFrames(100), std::nullopt);
            ADD_FAILURE() << c.name << " " << c.type << " accepted";
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.kind(), Kind::inferenceFailed) << c.name;
            EXPECT_STREQ(e.what(), "Inference failed: Missing speaker_preds") << c.name;
        }
    }
}

TEST(OfflineSortformerPermutation, ScoresPickTheMatchAndTiesKeepTheEarliest) {
    using P = std::vector<std::int64_t>;
    // Stored columns 0, 1, 2 reappear as new columns 2, 0, 1.
    const std::vector<float> stored = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::vector<float> current = {0, 0, 1, 1, 0, 0, 0, 1, 0};
    EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(stored, current, 3, 3),
              (P{1, 2, 0}));
    EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(std::vector<float>(9, 0.0f),
                                                                current, 3, 3),
              (P{0, 1, 2}));
    EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(stored, current, 4, 3),
              (P{0, 1, 2}));
    EXPECT_TRUE(OfflineSortformerDiarizer::bestSpeakerPermutation({}, {}, 1, 0).empty());
    // Stored column 0 matches new 1 and new 2 equally: 102 is visited before 201 and wins.
    const std::vector<float> tieStored = {1, 0, 0};
    const std::vector<float> tieCurrent = {0, 1, 1};
    EXPECT_EQ(OfflineSortformerDiarizer::bestSpeakerPermutation(tieStored, tieCurrent, 1, 3),
              (P{1, 0, 2}));
}

}  // namespace
}  // namespace murmeltide
