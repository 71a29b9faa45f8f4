#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "murmeltide/diarization/lseend/LSEENDFeatureProvider.hpp"

namespace murmeltide {
namespace {

// The sizes of a 16 kHz model: 10-frame chunks of 10 mel frames of 160 samples, context 7,
// a 400-sample window (FFT 512), conv delay 2.
LSEENDMetadata metadata() {
    LSEENDMetadata m;
    m.chunkSize = 10;
    m.frameDurationSeconds = 0.1f;
    m.maxSpeakers = 4;
    m.sampleRate = 16000;
    m.maxNspks = 6;
    m.hopLength = 160;
    m.winLength = 400;
    m.nMels = 23;
    m.contextSize = 7;
    m.subsampling = 10;
    m.convDelay = 2;
    m.nUnits = 16;
    m.nHeads = 4;
    m.encNLayers = 2;
    m.decNLayers = 1;
    m.convKernelSize = 3;
    return m;
}

std::vector<float> noise(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

TEST(LSEENDFeatures, ChunkArithmeticWarmUpAndNormalisation) {
    const auto m = metadata();
    LSEENDFeatureProvider provider(m);
    const auto audio = noise(16096, 1);
    // 256 zeros lead the audio queue: 16,095 samples are one short of the first 100 mel frames.
    provider.addAudio(std::span<const float>(audio.data(), 16095), std::nullopt, true);
    EXPECT_EQ(provider.nextInput(), nullptr);
    provider.addAudio(std::span<const float>(audio.data() + 16095, 1), std::nullopt, true);
    // 7 zero frames of left context and 98 real ones make the 105-frame window.
    LSEENDInput* input = provider.nextInput();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->melFeatures->count(), 105 * 23);
    EXPECT_EQ(input->warmupFrames, 2);
    EXPECT_EQ(input->decoderMask->toFloatVector(),
              (std::vector<float>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    const auto features = input->melFeatures->toFloatVector();
    for (std::size_t b = 0; b < 23; ++b) {
        EXPECT_EQ(features[b], 0.0f) << "left context";
        EXPECT_NEAR(features[7 * 23 + b], 0.0f, 1e-6) << "the first frame is its own mean";
    }
    EXPECT_TRUE(std::isfinite(features[8 * 23]));
    EXPECT_EQ(provider.nextInput(), nullptr);

    // The second chunk: no warm-up, all valid.
    const auto more = noise(16000, 2);
    provider.addAudio(more, std::nullopt, true);
    input = provider.nextInput();
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->warmupFrames, 0);
    EXPECT_EQ(input->decoderMask->toFloatVector(), std::vector<float>(10, 1.0f));

    // An empty piece with a source rate adds nothing and does not fail.
    provider.addAudio(std::span<const float>(), 48000.0, true);
    EXPECT_EQ(provider.nextInput(), nullptr);
}

// A minute of audio handed over at once is framed in segments side by side; every model input
// must be the one small pieces (framed one pass at a time) give, seams and running mean included.
TEST(LSEENDFeatures, ALongRecordingAtOnceGivesTheInputsOfSmallPieces) {
    const auto m = metadata();
    auto audio = noise(16000 * 65, 5);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] *= 0.2f + 0.8f * float(i % 48000) / 48000.0f;
    const auto inputsOf = [&](std::size_t piece) {
        LSEENDFeatureProvider provider(m);
        for (std::size_t at = 0; at < audio.size(); at += piece)
            provider.addAudio(
                std::span<const float>(audio).subspan(at, std::min(piece, audio.size() - at)),
                std::nullopt, true);
        provider.flush(true);
        std::vector<std::vector<float>> features;
        while (auto* input = provider.nextInput())
            features.push_back(input->melFeatures->toFloatVector());
        return features;
    };
    const auto whole = inputsOf(audio.size());
    ASSERT_GT(whole.size(), 60u);
    const auto pieces = inputsOf(4001);
    ASSERT_EQ(whole.size(), pieces.size());
    for (std::size_t k = 0; k < whole.size(); ++k)
        ASSERT_TRUE(whole[k] == pieces[k]) << "input " << k;
}

TEST(LSEENDFeatures, FlushOfAnEmptyStreamAndSnapshots) {
    const auto m = metadata();
    LSEENDFeatureProvider provider(m);
    provider.flush(true);
    int inputs = 0;
    while (provider.nextInput())
        ++inputs;
    EXPECT_GE(inputs, 1);
    EXPECT_EQ(provider.nextInput(), nullptr);

    // A snapshot, more audio, a restore and the same audio again: the same inputs.
    provider.reset();
    provider.addAudio(noise(20000, 3), std::nullopt, true);
    const auto saved = provider.snapshot();
    const auto next = noise(40000, 4);
    const auto run = [&] {
        std::vector<std::vector<float>> features;
        provider.addAudio(next, std::nullopt, true);
        while (auto* input = provider.nextInput())
            features.push_back(input->melFeatures->toFloatVector());
        return features;
    };
    const auto first = run();
    ASSERT_FALSE(first.empty());
    provider.restore(saved, false);
    EXPECT_EQ(run(), first);
}

// 48 kHz audio in pieces of every size, the rate changing halfway, comes out at 16 kHz as the
// whole converted at once: no clicks or lost samples where the pieces meet.
TEST(LSEENDFeatures, ResampledPiecesGiveTheSamplesOfTheWhole) {
    const auto m = metadata();
    std::vector<float> at48(48000 * 3), at8(8000 * 2);
    for (std::size_t i = 0; i < at48.size(); ++i)
        at48[i] = 0.4f * float(std::sin(2 * M_PI * 440.0 * double(i) / 48000.0));
    for (std::size_t i = 0; i < at8.size(); ++i)
        at8[i] = 0.4f * float(std::sin(2 * M_PI * 300.0 * double(i) / 8000.0));
    LSEENDFeatureProvider whole(m);
    const auto expected48 = whole.converter().resample(at48, 48000.0);
    const auto expected8 = whole.converter().resample(at8, 8000.0);

    const auto queued = [&](LSEENDFeatureProvider& provider) {
        provider.flush(false);
        const auto q = provider.snapshot().audioQueue;
        return std::vector<float>(q.buffer.begin() + q.head + q.leftContextFloats, q.buffer.end());
    };
    const auto expectPrefix = [&](const std::vector<float>& got, const std::string& how) {
        ASSERT_GE(got.size(), expected48.size() + expected8.size()) << how;
        double worst = 0;
        for (std::size_t i = 0; i < expected48.size(); ++i)
            worst = std::max(worst, double(std::abs(got[i] - expected48[i])));
        for (std::size_t i = 0; i < expected8.size(); ++i)
            worst = std::max(worst, double(std::abs(got[expected48.size() + i] - expected8[i])));
        EXPECT_LT(worst, 1e-4) << how;
    };

    whole.addAudio(at48, 48000.0, false);
    whole.addAudio(at8, 8000.0, false);
    expectPrefix(queued(whole), "whole");

    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> size(1, 4000);
    LSEENDFeatureProvider pieces(m);
    for (const auto* audio : {&at48, &at8}) {
        const double rate = audio == &at48 ? 48000.0 : 8000.0;
        for (std::size_t at = 0; at < audio->size();) {
            const std::size_t n = std::min(size(rng), audio->size() - at);
            pieces.addAudio(std::span<const float>(audio->data() + at, n), rate, false);
            at += n;
        }
    }
    expectPrefix(queued(pieces), "in pieces");
}

}  // namespace
}  // namespace murmeltide
