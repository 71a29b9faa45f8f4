/*
 * Checks how Sortformer sizes are normalised or refused, the values of the presets, the streaming
 * state's buffers, the error texts, and how audio is cut into feature chunks.
 * SortformerConfig::make bounds the raw sizes, and the resulting config then sets the reserved
 * space of the state and the core and context lengths of the loader. The loader is exhausted by
 * repeated nextChunk calls, each moving startFeat on by one core. Its features are compared bit
 * for bit with a single mel pass, and its threaded form with the plain one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/diarization/sortformer/SortformerConfig.hpp"

namespace murmeltide {
namespace {

using Kind = SortformerError::Kind;
using V = SortformerConfig::Variant;
using P = SortformerConfig::ModelPrecision;

TEST(SortformerConfig, MakeNormalisesChunkCacheAndPeriod) {
    struct Case {
        std::int64_t chunkLen, fifoLen, spkcacheLen, period, silPerSpk;
        std::int64_t wantChunk, wantCache, wantPeriod;
    };
    // The order of the bounds matters: the chunk is raised to 1 first, then the period is cut to
    // fifo + chunk, and last it is raised to the chunk. For the fifth row that is min(500, 40 + 6)
    // = 46, and for the last one min(31, -10 + 6) = -4, raised to 6.
    const Case cases[] = {
        {0, 40, 188, 31, 3, 1, 188, 31},   // chunk at least 1
        {-5, 40, 188, 0, 3, 1, 188, 1},    // the period rises to the normalised chunk
        {6, 40, 10, 31, 3, 6, 16, 31},     // cache at least 4 x (3 + 1)
        {6, 40, 10, 31, 0, 6, 10, 31},     // 4 x 1 is below 10
        {6, 40, 188, 500, 3, 6, 188, 46},  // period at most fifo + chunk
        {6, 40, 188, 2, 3, 6, 188, 6},     // ... and at least chunk
        {6, -10, 188, 31, 3, 6, 188, 6},   // a ceiling below the chunk: the chunk wins
    };
    for (const Case& c : cases) {
        const auto config = SortformerConfig::make(std::nullopt, P::palettized, c.chunkLen, 1, 7,
                                                   c.fifoLen, c.spkcacheLen, c.period, c.silPerSpk);
        EXPECT_EQ(config.chunkLen, c.wantChunk) << c.chunkLen;
        EXPECT_EQ(config.spkcacheLen, c.wantCache) << c.spkcacheLen << "/" << c.silPerSpk;
        EXPECT_EQ(config.spkcacheUpdatePeriod, c.wantPeriod) << c.period;
        EXPECT_EQ(config.precision, P::palettized);
        // Without a variant the config stays unnamed, even if its sizes match a preset.
        EXPECT_FALSE(config.modelVariant);
    }
    // Setting a field afterwards is not normalised again.
    auto config = SortformerConfig::defaultConfig();
    // This is a copy, so the change does not reach the default config that other tests read.
    config.chunkLen = 0;
    EXPECT_EQ(config.chunkLen, 0);
}

TEST(SortformerConfig, SizesWhoseBoundsOverflowAreRefused) {
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    // Each case overflows at another step: silence frames + 1, then 4 x (big / 4 + 1), which is
    // one past the largest value, then fifo + chunk. The plus sign turns each lambda into a
    // function pointer, giving the list a single element type.
    for (const auto& make :
         {+[] { return SortformerConfig::make({}, P::fp16, 6, 1, 7, 40, 188, 31, big); },
          +[] { return SortformerConfig::make({}, P::fp16, 6, 1, 7, 40, 188, 31, big / 4); },
          +[] { return SortformerConfig::make({}, P::fp16, 6, 1, 7, big - 2, 188, 31); }}) {
        try {
            make();
            ADD_FAILURE() << "accepted";
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.kind(), Kind::configurationError);
            EXPECT_TRUE(std::string(e.what()).starts_with("Configuration error: ")) << e.what();
        }
    }
}

TEST(SortformerConfig, Presets) {
    struct Row {
        const SortformerConfig& config;
        V variant;
        std::int64_t chunk, right, fifo, period, chunkMelFrames;
    };
    // Mel frames per chunk are (left + chunk + right) x 8: (1 + 6 + 7) x 8 = 112, (1 + 340 + 40) x
    // 8 = 3048 and (1 + 25 + 7) x 8 = 264.
    const Row rows[] = {
        {SortformerConfig::fastV2(), V::fastV2, 6, 7, 40, 31, 112},
        {SortformerConfig::fastV2_1(), V::fastV2_1, 6, 7, 40, 31, 112},
        {SortformerConfig::balancedV2(), V::balancedV2, 6, 7, 188, 144, 112},
        {SortformerConfig::balancedV2_1(), V::balancedV2_1, 6, 7, 188, 144, 112},
        {SortformerConfig::highContextV2(), V::highContextV2, 340, 40, 40, 340, 3048},
        {SortformerConfig::highContextV2_1(), V::highContextV2_1, 340, 40, 40, 340, 3048},
        {SortformerConfig::efficientV2_1(), V::efficientV2_1, 25, 7, 40, 31, 264},
    };
    for (const Row& r : rows) {
        const auto& c = r.config;
        EXPECT_EQ(c.modelVariant, r.variant);
        EXPECT_EQ(c.precision, P::fp16);
        EXPECT_EQ(c.chunkLen, r.chunk);
        EXPECT_EQ(c.chunkLeftContext, 1);
        EXPECT_EQ(c.chunkRightContext, r.right);
        EXPECT_EQ(c.fifoLen, r.fifo);
        EXPECT_EQ(c.spkcacheLen, 188);
        EXPECT_EQ(c.spkcacheUpdatePeriod, r.period);
        EXPECT_EQ(c.spkcacheSilFramesPerSpk, 3);
        EXPECT_EQ(c.chunkMelFrames(), r.chunkMelFrames);
        EXPECT_EQ(c.coreChunkMelFrames(), r.chunk * 8);
        EXPECT_FLOAT_EQ(c.frameDurationSeconds(), 0.08f);
        EXPECT_FLOAT_EQ(c.silenceThreshold, 0.2f);
        EXPECT_FLOAT_EQ(c.predScoreThreshold, 0.25f);
        EXPECT_FLOAT_EQ(c.scoresBoostLatest, 0.05f);
        EXPECT_FLOAT_EQ(c.strongBoostRate, 0.75f);
        EXPECT_FLOAT_EQ(c.weakBoostRate, 1.5f);
        EXPECT_FLOAT_EQ(c.minPosScoresRate, 0.5f);
        EXPECT_FALSE(c.debugMode);
    }
    EXPECT_EQ(SortformerConfig::defaultConfig(), SortformerConfig::fastV2_1());
    EXPECT_EQ(ModelNames::Sortformer::bundle(SortformerConfig::defaultConfig()),
              ModelNames::Sortformer::bundle(V::fastV2_1));
    // Two configs of different variants are compatible when their sizes agree. The next two checks
    // differ in one size each: a queue of 188 against 40, and a window of 264 mel frames against
    // 112.
    EXPECT_TRUE(SortformerConfig::defaultConfig().isCompatible(SortformerConfig::fastV2()));
    EXPECT_FALSE(SortformerConfig::defaultConfig().isCompatible(SortformerConfig::balancedV2()))
        << "fifoLen";
    EXPECT_FALSE(SortformerConfig::defaultConfig().isCompatible(SortformerConfig::efficientV2_1()))
        << "window";
}

TEST(SortformerConfig, StreamingStateStartsEmptyAndClears) {
    const auto& config = SortformerConfig::defaultConfig();
    SortformerStreamingState state(config);
    EXPECT_TRUE(state.spkcache.empty());
    // Room for the full cache plus one update period, and for the queue plus one chunk, at 512
    // values per frame. Appending that much needs no new allocation.
    EXPECT_GE(state.spkcache.capacity(), std::size_t((188 + 31) * 512));
    EXPECT_GE(state.fifo.capacity(), std::size_t((40 + 6) * 512));
    EXPECT_FALSE(state.spkcachePreds);
    EXPECT_FALSE(state.fifoPreds);
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0f));
    state.fifo.assign(512, 1.0f);
    state.fifoLength = 1;
    state.fifoPreds = std::vector<float>(4, 0.5f);
    state.silenceFrameCount = 3;
    state.clear();
    EXPECT_TRUE(state.fifo.empty());
    // clear() empties this vector, whereas a new state holds 512 zeros, so a cleared state is not
    // identical to a new one.
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_EQ(state.silenceFrameCount, 0);
    EXPECT_FALSE(state.fifoPreds);
}

TEST(SortformerFeatureLoader, CutsCoresWithContextAndFullLookAhead) {
    std::vector<float> audio(160000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.3f * std::sin(0.05f * float(i));
    SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
    // One frame per 160 samples plus one from centring: 160000 / 160 + 1 = 1001.
    EXPECT_EQ(loader.featLength, 1001);
    EXPECT_EQ(loader.featSeqLength, 1001);
    EXPECT_EQ(loader.featSeq.size(), 1001u * 128u);
    // A chunk needs its core of 6 x 8 = 48 frames and a look-ahead of 7 x 8 = 56 behind it, so
    // (1001 - 56) / 48 = 19 chunks fit and the remainder is dropped.
    EXPECT_EQ(loader.numChunks, (1001 - 56) / 48);
    const auto first = loader.nextChunk();
    ASSERT_TRUE(first);
    // Nothing lies before the first core, so its left context is empty and the chunk is 48 + 56 =
    // 104 frames long. Later ones add 8 frames on the left, which makes 112.
    EXPECT_EQ(first->leftOffset, 0);
    EXPECT_EQ(first->length, 104);
    EXPECT_EQ(first->rightOffset, 56);
    EXPECT_EQ(first->features.size(), 104u * 128u);
    const auto second = loader.nextChunk();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->leftOffset, 8);
    EXPECT_EQ(second->length, 112);
    // The second chunk starts one left context before the second core.
    EXPECT_EQ(second->features[0], loader.featSeq[40 * 128]);
    int count = 2;
    while (loader.nextChunk())
        ++count;
    EXPECT_EQ(count, loader.numChunks);
    EXPECT_EQ(loader.startFeat, 19 * 48);
    EXPECT_FALSE(loader.nextChunk()) << "exhausted";

    // Less than a core and its look-ahead: nothing at all.
    SortformerFeatureLoader shortLoader(SortformerConfig::defaultConfig(),
                                        std::vector<float>(160 * 100, 0.1f));
    // 16000 samples give 101 frames, and 101 - 56 = 45 is less than a core of 48.
    EXPECT_EQ(shortLoader.featLength, 101);
    EXPECT_EQ(shortLoader.numChunks, 0);
    EXPECT_FALSE(shortLoader.nextChunk());
    SortformerFeatureLoader empty(SortformerConfig::defaultConfig(), {});
    EXPECT_EQ(empty.numChunks, 0);
    EXPECT_FALSE(empty.nextChunk());
}

// A long recording is framed in segments side by side; every value must be the one a single
// centred pass gives, at the segment seams (pre-emphasis across them) and at the zero-padded end.
TEST(SortformerFeatureLoader, ALongRecordingHasTheFeaturesOfOneCentredPass) {
    std::vector<float> audio(std::size_t(16000 * 245.3));
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same noise in
    // every run. It stays within 0.025 of zero and keeps stretches of the sine from being equal,
    // so frames taken from the wrong place show up.
    std::uint32_t seed = 11;
    for (std::size_t i = 0; i < audio.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        audio[i] = 0.2f * std::sin(0.031f * float(i % 9000)) +
                   float(seed >> 8) / float(1u << 24) * 0.05f - 0.025f;
    }
    const SortformerFeatureLoader loader(SortformerConfig::defaultConfig(), audio);
    // These settings have to agree with the ones the loader uses, or the bitwise comparison below
    // fails everywhere.
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                            AudioMelSpectrogram::LogFloorMode::additive, false);
    auto once = mel.computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    EXPECT_EQ(loader.featLength, once.melLength);
    EXPECT_EQ(loader.featSeqLength, once.numFrames);
    // Keeps only the melLength valid frames of 128 values each, which is what featSeq holds.
    once.mel.resize(std::size_t(once.melLength * 128));
    ASSERT_EQ(loader.featSeq.size(), once.mel.size());
    // Mismatches are counted and checked once, so a broken seam gives one failure with a number
    // instead of one for each value.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < once.mel.size(); ++i)
        differing += std::memcmp(&loader.featSeq[i], &once.mel[i], sizeof(float)) != 0 ? 1 : 0;
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(loader.numChunks, (loader.featLength - 56) / 48);

    // Made on the loader's thread while chunks are taken: the same chunks, value for value.
    SortformerFeatureLoader plain(SortformerConfig::defaultConfig(), audio);
    SortformerFeatureLoader overlapped(SortformerConfig::defaultConfig(), audio,
                                       SortformerFeatureLoader::Overlapped{});
    // Both lengths must be right at once, while the thread may still be computing features.
    EXPECT_EQ(overlapped.featLength, plain.featLength);
    EXPECT_EQ(overlapped.numChunks, plain.numChunks);
    std::int64_t chunks = 0;
    while (auto expected = plain.nextChunk()) {
        const auto chunk = overlapped.nextChunk();
        // A chunk whose frames are not ready has to be waited for. An empty result means the end
        // of the recording and nothing else.
        ASSERT_TRUE(chunk) << "chunk " << chunks;
        EXPECT_EQ(chunk->length, expected->length);
        EXPECT_EQ(chunk->leftOffset, expected->leftOffset);
        ASSERT_EQ(chunk->features.size(), expected->features.size());
        ASSERT_EQ(std::memcmp(chunk->features.data(), expected->features.data(),
                              chunk->features.size() * sizeof(float)),
                  0)
            << "chunk " << chunks;
        ++chunks;
    }
    EXPECT_FALSE(overlapped.nextChunk());
    EXPECT_EQ(chunks, plain.numChunks);
    // Dropped before its thread is done: the thread stops.
    SortformerFeatureLoader abandoned(SortformerConfig::defaultConfig(), audio,
                                      SortformerFeatureLoader::Overlapped{});
    // One chunk is taken so that the loader is in use when it goes out of scope at the end of the
    // test. Its destructor must return without the remaining chunks being taken.
    EXPECT_TRUE(abandoned.nextChunk());
}

TEST(SortformerError, Descriptions) {
    EXPECT_STREQ(SortformerError::notInitialized().what(),
                 "Sortformer diarizer not initialized. Call initialize() first.");
    EXPECT_STREQ(SortformerError::invalidAudioData().what(), "Invalid audio data provided.");
    EXPECT_STREQ(SortformerError::insufficientPredsLength("x").what(),
                 "Insufficient preds length: x");
    EXPECT_STREQ(SortformerError::modelLoadFailed("m").what(),
                 "Failed to load Sortformer model: m");
    // message() holds the bare detail, while what() puts the description of the kind in front of
    // it.
    const auto e = SortformerError::insufficientChunkLength("7 < 8");
    EXPECT_EQ(e.kind(), Kind::insufficientChunkLength);
    EXPECT_EQ(e.message(), "7 < 8");
    EXPECT_STREQ(e.what(), "Insufficient chunk length: 7 < 8");
}

}  // namespace
}  // namespace murmeltide
