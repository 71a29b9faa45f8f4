/*
 * Exercises how a chunk's speaker probabilities and embeddings pass through the streaming state:
 * core frames enter the FIFO, FIFO overflow moves to the speaker cache, and a cache that has
 * outgrown its size is compressed back to it. The early tests use hand-built states whose results
 * can be counted by hand. The later ones hold the boosts, the selection and the compression
 * against plain reference versions, on seeded random input. The arrays are flat and frame-major,
 * with S probabilities or D embedding values per frame, so speaker s of frame f is at f * S + s.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <random>

#include "murmeltide/diarization/sortformer/SortformerStateUpdater.hpp"

namespace murmeltide {
namespace {

using Kind = SortformerError::Kind;
// The literal numbers in the tests rest on these sizes, 4 probabilities and 512 embedding values
// per frame: 6 confirmed frames are 24 values, and the 3584 in an error text is 7 x 512.
constexpr std::int64_t S = SortformerConfig::numSpeakers;
constexpr std::int64_t D = SortformerConfig::preEncoderDims;
constexpr float inf = std::numeric_limits<float>::infinity();

// Consecutive values make a compared slice show where it was cut: iota(28, 24) is 24 ... 51.
std::vector<float> iota(std::size_t n, float from = 0) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// A state of `cache` and `fifo` frames: embedding frame i starts with i, the rest zeros.
SortformerStreamingState stateWith(std::int64_t cache, std::int64_t fifo) {
    // spkcachePreds is not filled here, so a test that compresses has to set it, with S values per
    // cache frame. Lengths and vector sizes are separate fields and must be kept in step.
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    state.spkcache.assign(std::size_t(cache * D), 0.0f);
    // The first value serves as the frame's label: after a compression, spkcache[row * D] tells
    // which frame ended up in that row.
    for (std::int64_t i = 0; i < cache; ++i)
        state.spkcache[std::size_t(i * D)] = float(i);
    state.spkcacheLength = cache;
    state.fifo.assign(std::size_t(fifo * D), 0.0f);
    state.fifoLength = fifo;
    if (fifo > 0)
        state.fifoPreds = std::vector<float>(std::size_t(fifo * S), 0.5f);
    return state;
}

// The 13 frames have no left context and a look-ahead of 7, which leaves a core of 13 - 0 - 7 = 6
// frames. The core's 24 values are confirmed and stored with the FIFO. The next 7 x 4 = 28 values,
// starting at 24, are tentative and do not enter the state.
TEST(SortformerStateUpdater, FirstChunkSplitsCoreAndLookAhead) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(updater.config());
    const auto preds = iota(13 * S + 8);  // values past the look-ahead are ignored
    const auto result =
        updater.streamingUpdate(state, std::vector<float>(13 * D, 1.0f), preds, 0, 7);
    EXPECT_EQ(result.confirmed, iota(24));
    EXPECT_EQ(result.tentative, iota(28, 24));
    EXPECT_EQ(result.numSpeakers, 4);
    EXPECT_EQ(state.fifoLength, 6);
    EXPECT_EQ(state.fifo.size(), std::size_t(6 * D));
    ASSERT_TRUE(state.fifoPreds);
    EXPECT_EQ(*state.fifoPreds, iota(24));
    EXPECT_FALSE(state.spkcachePreds);
}

// The error texts give the values needed against the values passed. With 2 cache and 3 FIFO
// frames, the FIFO needs (2 + 3) x 4 = 20 predictions; the chunk adds left context and core, the
// tentative part the look-ahead. The case with 6 prediction frames is short for the tentative part
// as well, so its expected text also fixes the order: FIFO, then chunk, then tentative.
TEST(SortformerStateUpdater, TooFewValuesAreRefused) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    // Lengths are in frames and get multiplied by D or S at the call. In the last case, 7
    // embedding frames cannot cover a left context of 1 and a look-ahead of 7, so no core is left,
    // however many predictions there are.
    struct Case {
        std::int64_t cache, fifo, embeddingFrames, predFrames;
        Kind kind;
        std::string text;
    };
    // Chunks of left context 1, core 6 and look-ahead 7 (14 frames).
    const Case cases[] = {
        {0, 0, 14, 13, Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for tentative predictions in streaming "
         "update: 56 > 52"},
        {0, 0, 14, 6, Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for chunk in streaming update: 28 > "
         "24"},
        {2, 3, 14, 4, Kind::insufficientPredsLength,
         "Insufficient preds length: Not enough predictions for FIFO in streaming update: 20 > 16"},
        {0, 0, 7, 20, Kind::insufficientChunkLength,
         "Insufficient chunk length: Not enough chunk embeddings for streaming update: 0 > 3584"},
    };
    for (const Case& c : cases) {
        auto state = stateWith(c.cache, c.fifo);
        try {
            updater.streamingUpdate(state, std::vector<float>(std::size_t(c.embeddingFrames * D)),
                                    std::vector<float>(std::size_t(c.predFrames * S)), 1, 7);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(std::string(e.what()), c.text);
        }
        // A refused chunk must leave the FIFO untouched. Appending the core before the last check
        // would leave its frames behind after the throw.
        EXPECT_EQ(state.fifoLength, c.fifo);
        EXPECT_EQ(state.fifo.size(), std::size_t(c.fifo * D));
    }
}

// The 36 stored frames and a core of 6 make 42. A period of 31 moves 31 of them to the cache. A
// period of 1 still moves 2, the excess over the 40 that may stay; moving just the period would
// leave the FIFO over its limit.
TEST(SortformerStateUpdater, FifoOverflowMovesAtLeastThePeriod) {
    for (const auto& [period, moved] : {std::pair<std::int64_t, std::int64_t>{31, 31}, {1, 2}}) {
        auto config = SortformerConfig::defaultConfig();
        config.spkcacheUpdatePeriod = period;  // not normalised again
        const SortformerStateUpdater updater(config);
        auto state = stateWith(5, 36);
        // The model's fresh FIFO predictions replace the stored ones; the oldest frames move.
        std::vector<float> preds(std::size_t((5 + 36 + 13) * S), 0.7f);
        // The predictions cover cache, FIFO and chunk in that order, 5 + 36 + 13 = 54 frames,
        // while the embeddings cover the 13 chunk frames alone.
        updater.streamingUpdate(state, std::vector<float>(13 * D), preds, 0, 7);
        EXPECT_EQ(state.fifoLength, 42 - moved);
        EXPECT_EQ(state.fifo.size(), std::size_t((42 - moved) * D));
        EXPECT_EQ(state.fifoPreds->size(), std::size_t((42 - moved) * S));
        // The 5 earlier frames stay, which gives 36 or 7 in all, both well below the 188 the cache
        // may hold.
        EXPECT_EQ(state.spkcacheLength, 5 + moved);
        EXPECT_EQ(state.spkcache.size(), std::size_t((5 + moved) * D));
        EXPECT_FALSE(state.spkcachePreds) << "built only when the cache first outgrows its size";
        EXPECT_EQ(state.silenceFrameCount, 0) << "0.7 x 4 is speech";
    }
}

// The mean takes in the first and third frame: (2 + 4) / 2 = 3. If the middle frame, exactly at
// the threshold, were counted too, the count would be 3 and the mean 14 / 3. The third frame has
// an embedding but no probabilities left, and is treated as silent rather than read past the end.
TEST(SortformerStateUpdater, SilentFramesFoldIntoTheMeanStrictlyBelowTheThreshold) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(updater.config());
    std::vector<float> embeddings(3 * D);
    std::fill(embeddings.begin(), embeddings.begin() + D, 2.0f);
    std::fill(embeddings.begin() + D, embeddings.begin() + 2 * D, 8.0f);
    std::fill(embeddings.begin() + 2 * D, embeddings.end(), 4.0f);
    // Sums 0.19, exactly 0.2 and 0.0 (the last frame's probabilities missing).
    const std::vector<float> preds = {0.1f, 0.09f, 0.0f, 0.0f, 0.05f, 0.05f, 0.05f, 0.05f};
    updater.updateSilenceProfile(state, embeddings, preds, 3);
    EXPECT_EQ(state.silenceFrameCount, 2);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[0], 3.0f);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[D - 1], 3.0f);
}

// A score is ln(p) - ln(1 - p), plus the sum of ln(1 - p) over the speakers, plus ln 2, where a
// logarithm's argument is held at 0.25 or more. For p = 1 that is 0 - ln 0.25 + ln 0.25 + ln 2 =
// ln 2; for the others it is ln 0.125, about -2.08. Without that floor, probabilities of 0 and 1
// would give infinities.
TEST(SortformerStateUpdater, ScoresAndBoosts) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    // One sure, exclusive speaker: ln 2 for it; ln(0.25) - 0 + ln 2 + ln(0.25) for the others.
    const auto scores = updater.computeLogPredScores(std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}, 1);
    EXPECT_NEAR(scores[0], std::log(2.0f), 1e-6);
    EXPECT_NEAR(scores[1], std::log(0.125f), 1e-6);
    EXPECT_FLOAT_EQ(SortformerStateUpdater::sigmoid(std::vector<float>{0.0f})[0], 0.5f);

    // Equal scores: the earlier frame wins the one boost; -inf frames are never boosted, and
    // with fewer finite frames than the count all of them are.
    std::vector<float> s = {1.0f, -inf, 1.0f, -inf, 0.5f, 2.0f};  // 3 frames x 2 speakers
    // The arguments after the scores are speakers, count, frames and amount. Speaker 0 has 1, 1
    // and 0.5, so frame 0 alone rises to 11. Speaker 1 has a single finite score, 2, which rises
    // to 12.
    SortformerStateUpdater::boostTopFrames(s, 2, 1, 3, 10.0f);
    EXPECT_EQ(s, (std::vector<float>{11.0f, -inf, 1.0f, -inf, 0.5f, 12.0f}));
    // Works on the scores the first call left. A count of 5 is more than the 3 frames: speaker 0
    // gains 1 in each of them, and speaker 1 goes from 12 to 13 in its one finite frame.
    SortformerStateUpdater::boostTopFrames(s, 2, 5, 3, 1.0f);
    EXPECT_EQ(s, (std::vector<float>{12.0f, -inf, 2.0f, -inf, 1.5f, 13.0f}));

    // The weak mask: speaker 0 has enough positives, so its non-positive speech frame goes;
    // speaker 1 has none, so only its non-speech frames go.
    std::vector<float> preds = {0.9f, 0.6f, 0.0f, 0.0f, 0.9f, 0.2f,
                                0.0f, 0.0f, 0.8f, 0.6f, 0.0f, 0.0f};
    std::vector<float> masked = {1.0f, -0.5f, 0.0f,  0.0f,  2.0f, 1.0f,
                                 0.0f, 0.0f,  -0.1f, -0.2f, 0.0f, 0.0f};
    // With a minimum of 2 positives, speaker 0 qualifies through its scores 1 and 2 and loses the
    // -0.1. Speaker 1's score of 1 belongs to a probability of 0.2, which is not speech, so it is
    // masked. Its -0.5 and -0.2 stay, since masking them too would leave that speaker without a
    // single frame.
    updater.maskWeakScores(preds, masked, 3, 2);
    EXPECT_EQ(masked, (std::vector<float>{1.0f, -0.5f, -inf, -inf, 2.0f, -inf, -inf, -inf, -inf,
                                          -0.2f, -inf, -inf}));
}

// The orderings as plain sorts with a comparison on the scores themselves (higher first, equal
// scores by index, NaN as -inf): the boosts and the selection must pick exactly these frames,
// ties, zeros of both signs and infinities included.
float rankForTest(float x) {
    // NaN compares false with everything, so sorting on it would give no consistent order. As -inf
    // it ranks last and is passed over.
    return std::isnan(x) ? -inf : x;
}

// Reference for boostTopFrames with S speakers. A speaker's order is complete before its scores
// change, so a boost cannot alter which frame comes next.
void plainBoost(std::vector<float>& scores, std::int64_t count, std::int64_t frames, float amount) {
    for (std::int64_t s = 0; s < S; ++s) {
        std::vector<std::int64_t> order;
        // Leaving out -inf and NaN here lets the comparison below use the raw values; a NaN among
        // them would break the strict ordering std::sort requires.
        for (std::int64_t f = 0; f < frames; ++f)
            if (rankForTest(scores[std::size_t(f * S + s)]) != -inf)
                order.push_back(f);
        std::sort(order.begin(), order.end(), [&](std::int64_t x, std::int64_t y) {
            const float a = scores[std::size_t(x * S + s)], b = scores[std::size_t(y * S + s)];
            // 0.0 and -0.0 are equal here, so they too are ordered by frame.
            return a != b ? a > b : x < y;
        });
        for (std::size_t k = 0; k < std::min<std::size_t>(order.size(), std::size_t(count)); ++k)
            scores[std::size_t(order[k] * S + s)] += amount;
    }
}

// Reference for selectCacheFrames. A candidate q runs through the frames speaker by speaker: q /
// frames is the speaker, q % frames the frame. With 10 frames, q = 23 is frame 3 of speaker 2,
// read from scores[3 * 4 + 2]. A frame is a separate candidate for each speaker and can therefore
// be picked more than once.
std::vector<std::int64_t> plainSelection(const std::vector<float>& scores, std::int64_t frames,
                                         std::int64_t keep) {
    std::vector<std::int64_t> order(std::size_t(S * frames));
    std::iota(order.begin(), order.end(), 0);
    const auto score = [&](std::int64_t q) {
        return rankForTest(scores[std::size_t((q % frames) * S + q / frames)]);
    };
    std::sort(order.begin(), order.end(), [&](std::int64_t x, std::int64_t y) {
        return score(x) != score(y) ? score(x) > score(y) : x < y;
    });
    // A row keeps maxIndex when there are fewer candidates than rows or when its candidate scores
    // -inf.
    std::vector<std::int64_t> picked(std::size_t(keep), SortformerConfig::maxIndex);
    for (std::size_t j = 0; j < std::min(picked.size(), order.size()); ++j)
        if (score(order[j]) != -inf)
            picked[j] = order[j];
    // Back in numeric order, the rows are grouped by speaker with time rising inside a group, and
    // the maxIndex rows come last.
    std::sort(picked.begin(), picked.end());
    return picked;
}

TEST(SortformerStateUpdater, BoostsAndSelectionPickWhatPlainSortsPick) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    const std::int64_t sil = SortformerConfig::defaultConfig().spkcacheSilFramesPerSpk;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Few distinct values, so that ties are common.
    const std::vector<float> values = {-inf,  inf,  nan,  0.0f,  -0.0f, 1.0f,
                                       -1.0f, 0.5f, 2.5f, -3.0f, 1e-30f};
    // The standard fixes the output of mt19937 for a given seed, so a failing round can be
    // repeated. Taking % of it keeps that, whereas the library distributions may differ between
    // implementations.
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        const std::int64_t frames = 1 + std::int64_t(random() % 240),
                           keep = 1 + std::int64_t(random() % 200);
        std::vector<float> scores(std::size_t(frames * S));
        for (float& x : scores)
            x = values[random() % values.size()];
        const std::int64_t count = std::int64_t(random() % 80);
        std::vector<float> ours = scores, plain = scores;
        SortformerStateUpdater::boostTopFrames(ours, S, count, frames, 0.5f);
        plainBoost(plain, count, frames, 0.5f);
        // Compared as bits, because NaN is unequal to itself and 0.0 equals -0.0: == would fail on
        // the first and overlook the second.
        ASSERT_EQ(std::memcmp(ours.data(), plain.data(), ours.size() * sizeof(float)), 0)
            << "round " << round;

        // Starts from the unboosted scores, so the selection check does not depend on the boosts
        // being right.
        const auto selection = updater.selectCacheFrames(scores, frames, keep);
        const auto picked = plainSelection(scores, frames, keep);
        ASSERT_EQ(selection.indices.size(), picked.size());
        for (std::size_t j = 0; j < picked.size(); ++j) {
            // The last `sil` frames stand for silence: with 50 frames and sil = 3, frames 47 to 49
            // give disabled rows. With no more than `sil` frames, every row is disabled. A
            // disabled row reports index 0, which is also a valid frame, so the flag has to be
            // read before the index.
            const bool disabled =
                picked[j] == SortformerConfig::maxIndex || picked[j] % frames >= frames - sil;
            ASSERT_EQ(selection.disabled[j], disabled) << "round " << round << " row " << j;
            ASSERT_EQ(selection.indices[j], disabled ? 0 : picked[j] % frames)
                << "round " << round << " row " << j;
        }
    }
}

// 217 cache frames compressed to 188 with the default values: 176 rows by score, 3 silence rows
// per speaker. Frame i's embedding starts with i; the silence embedding is all -1.
TEST(SortformerStateUpdater, CompressionKeepsTheBestFramesAndSilenceRows) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    // The two runs lie on either side of the 176 rows given out by score: 217 speaking frames are
    // too many, 100 too few.
    for (const std::int64_t speaking : {217, 100}) {
        auto state = stateWith(217, 0);
        std::fill(state.meanSilenceEmbedding.begin(), state.meanSilenceEmbedding.end(), -1.0f);
        // Speaker 0 is the one voice. At 0.01 the others are not speech, so their scores become
        // -inf and they get no rows beyond the silence ones.
        std::vector<float> preds(217 * S, 0.01f);
        for (std::int64_t f = 0; f < speaking; ++f)
            preds[std::size_t(f * S)] = 0.9f;
        state.spkcachePreds = preds;
        updater.compressSpeakerCache(state);
        ASSERT_EQ(state.spkcacheLength, 188);
        ASSERT_EQ(state.spkcache.size(), std::size_t(188 * D));
        ASSERT_EQ(state.spkcachePreds->size(), std::size_t(188 * S));
        std::vector<float> kept;
        std::int64_t silenceRows = 0;
        for (std::int64_t row = 0; row < 188; ++row) {
            // Frame labels start at 0, so -1 can only be the silence embedding.
            const float first = state.spkcache[std::size_t(row * D)];
            if (first == -1.0f) {
                ++silenceRows;
                EXPECT_EQ((*state.spkcachePreds)[std::size_t(row * S)], 0.0f);
            } else {
                EXPECT_EQ(silenceRows, 0) << "speaker 0's frames come first, in time order";
                kept.push_back(first);
                EXPECT_EQ((*state.spkcachePreds)[std::size_t(row * S)], 0.9f);
            }
        }
        if (speaking == 217) {
            // Boosted: the 29 latest frames and, on ties, the earliest; frames 147 ... 187 go.
            std::vector<float> expected = iota(147);
            // Frames 0 ... 146 and 188 ... 216 make 147 + 29 = 176 rows, which the 12 silence rows
            // bring to 188.
            const auto latest = iota(29, 188);
            expected.insert(expected.end(), latest.begin(), latest.end());
            EXPECT_EQ(kept, expected);
            EXPECT_EQ(silenceRows, 12);
        } else {
            // Fewer finite scores than rows: the remainder are trailing silence rows.
            EXPECT_EQ(kept, iota(100));
            // The 12 regular silence rows plus 188 - 12 - 100 = 76 rows for which no finite score
            // was left.
            EXPECT_EQ(silenceRows, 88);
        }
    }
}

// What a compression keeps, from the open steps and a fresh buffer: row k is frame indices[k]
// of the cache, or the silence embedding where disabled.
SortformerStreamingState plainCompression(const SortformerStateUpdater& updater,
                                          SortformerStreamingState state) {
    // The state came in by value, so the caller's cache is still intact for the in-place version
    // to work on.
    const SortformerConfig& c = updater.config();
    const std::int64_t N = state.spkcacheLength, K = c.spkcacheLen, sil = c.spkcacheSilFramesPerSpk;
    // The division is on integers: 188 / 4 = 47 rows per speaker, less 3 for silence, is 44. The
    // rates below scale this share, and the casts cut the result to whole frames.
    const float share = float(K / S - sil);
    const auto& preds = *state.spkcachePreds;
    auto scores = updater.computeLogPredScores(preds, N);
    updater.maskWeakScores(preds, scores, N, std::int64_t(c.minPosScoresRate * share));
    // Frames from K on are the newest. Their lift comes after the masking, and a masked score
    // stays -inf whatever is added to it.
    for (std::int64_t f = K; f < N; ++f)
        for (std::int64_t s = 0; s < S; ++s)
            scores[std::size_t(f * S + s)] += c.scoresBoostLatest;
    // The strong boost adds 2 ln 2, then the weak one ranks the raised scores again and adds ln 2,
    // so a speaker's best frames can gain 3 ln 2 in total. Swapping the two could change which
    // frames win. std::min keeps the count within the N frames.
    SortformerStateUpdater::boostTopFrames(
        scores, S, std::min(N, std::int64_t(c.strongBoostRate * share)), N, 2.0f * 0.6931472f);
    SortformerStateUpdater::boostTopFrames(
        scores, S, std::min(N, std::int64_t(c.weakBoostRate * share)), N, 0.6931472f);
    // Appends `sil` frames that score +inf for every speaker and so outrank the finite scores.
    // With N = 217 the selection sees 220 frames, and 217 to 219 come back disabled, which
    // reserves 3 x 4 = 12 rows for silence.
    scores.resize(std::size_t((N + sil) * S), inf);
    const auto selection = updater.selectCacheFrames(scores, N + sil, K);
    // `kept` starts at zero and is not written for disabled rows, so silence rows show no speaker
    // as active.
    std::vector<float> cache(std::size_t(K * D), 0.0f), kept(std::size_t(K * S), 0.0f);
    for (std::size_t k = 0; k < selection.indices.size(); ++k) {
        const auto i = selection.indices[k];
        if (selection.disabled[k]) {
            std::copy_n(state.meanSilenceEmbedding.begin(), D,
                        cache.begin() + std::ptrdiff_t(k) * D);
        } else {
            std::copy_n(state.spkcache.begin() + i * D, D, cache.begin() + std::ptrdiff_t(k) * D);
            std::copy_n(preds.begin() + i * S, S, kept.begin() + std::ptrdiff_t(k) * S);
        }
    }
    // `preds` refers into spkcachePreds, so the old vectors may be replaced only now that the last
    // row is copied.
    state.spkcache = std::move(cache);
    state.spkcachePreds = std::move(kept);
    state.spkcacheLength = K;
    return state;
}

// Compression after compression of a stream where speakers overlap (a frame two speakers hold is
// kept twice) keeps what a fresh gather keeps, row for row and bit for bit: the rows move within
// the cache itself, and the kept rows' logarithms are reused by the next compression.
TEST(SortformerStateUpdater, CompressionInPlaceKeepsWhatAFreshGatherKeeps) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const float overlap : {0.0f, 0.4f, 0.9f}) {
        auto state = stateWith(0, 0);
        // Silence values are made negative to tell those rows from real frames, whose first value
        // is their number from 0 up.
        for (float& x : state.meanSilenceEmbedding)
            x = -unit(random);
        std::vector<float> preds;
        std::int64_t frame = 0, duplicated = 0;
        // Six rounds bring 186 frames, still within the limit. The 7th makes 217 and compresses
        // for the first time; later rounds start from 188 + 31 = 219. Each overlap value thus runs
        // 34 compressions in a row, each working on the result of the one before.
        for (int round = 0; round < 40; ++round) {
            for (std::int64_t f = 0; f < 31; ++f, ++frame) {
                state.spkcache.push_back(float(frame));
                for (std::int64_t j = 1; j < D; ++j)
                    state.spkcache.push_back(unit(random));
                const auto talker = std::int64_t(random() % S);
                // An active speaker gets 0.5 or more, the others stay below about 0.3. `overlap`
                // is the chance that a speaker other than the talker is active too.
                for (std::int64_t s = 0; s < S; ++s) {
                    const bool on = s == talker || unit(random) < overlap;
                    preds.push_back(on ? 0.5f + 0.5f * unit(random) : 0.3f * unit(random));
                }
                if (unit(random) < 0.02f)
                    preds.back() = nan;
            }
            state.spkcacheLength += 31;
            state.spkcachePreds = preds;
            if (state.spkcacheLength <= 188)
                continue;
            // Has to come before the in-place call, which overwrites the rows this one reads.
            const auto expected = plainCompression(updater, state);
            updater.compressSpeakerCache(state);
            ASSERT_EQ(state.spkcacheLength, expected.spkcacheLength);
            ASSERT_EQ(std::memcmp(state.spkcache.data(), expected.spkcache.data(),
                                  expected.spkcache.size() * 4),
                      0)
                << "overlap " << overlap << " round " << round;
            ASSERT_EQ(state.spkcache.size(), expected.spkcache.size());
            // Kept predictions can include NaN, which an == comparison would reject even when both
            // sides agree.
            ASSERT_EQ(std::memcmp(state.spkcachePreds->data(), expected.spkcachePreds->data(),
                                  expected.spkcachePreds->size() * 4),
                      0)
                << "overlap " << overlap << " round " << round;
            std::vector<float> firsts;
            for (std::int64_t k = 0; k < 188; ++k)
                firsts.push_back(state.spkcache[std::size_t(k * D)]);
            std::sort(firsts.begin(), firsts.end());
            // Adds 1 for a round with at least one repeated frame. The silence rows all share one
            // negative first value, and x >= 0 keeps them from counting as repeats.
            duplicated += std::adjacent_find(firsts.begin(), firsts.end(), [](float x, float y) {
                              return x == y && x >= 0;
                          }) != firsts.end();
            // The local copy has to follow the compressed cache. Otherwise the next 31 frames'
            // predictions would be appended behind rows that no longer exist.
            preds = *state.spkcachePreds;
        }
        if (overlap > 0.5f)
            EXPECT_GT(duplicated, 0) << "some frames are kept for two speakers";
    }
}

// The default preset from a fresh state: the FIFO first overflows on the 7th chunk and moves 31
// frames; the cache first outgrows 188 frames on the 7th move and is compressed back.
TEST(SortformerStateUpdater, StreamingFromAFreshState) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(updater.config());
    int chunk = 0, moves = 0;
    std::int64_t previousCache = 0;
    while (moves < 7) {
        ++chunk;
        // The first chunk has nothing before it; later ones carry one frame of left context. That
        // makes 13 embedding frames, then 14, with a core of 6 either way.
        const std::int64_t left = chunk == 1 ? 0 : 1;
        const std::int64_t frames = state.spkcacheLength + state.fifoLength + left + 6 + 7;
        std::vector<float> preds(std::size_t(frames * S), 0.0f);
        // One sure speaker per frame, in turn, so no frame is silent and all four speakers compete
        // for cache rows.
        for (std::int64_t f = 0; f < frames; ++f)
            preds[std::size_t(f * S + f % S)] = 0.9f;
        updater.streamingUpdate(state, std::vector<float>(std::size_t((left + 13) * D), 0.5f),
                                preds, left, 7);
        // A move is noticed by the changed cache length. This works up to the 7th, which goes from
        // 186 to 188; an 8th would end at 188 again and go unseen, so the loop could not simply be
        // run for longer.
        if (state.spkcacheLength != previousCache) {
            ++moves;
            if (moves == 1)
                EXPECT_EQ(chunk, 7);
            EXPECT_EQ(state.spkcachePreds.has_value(), moves == 7) << moves;
        }
        previousCache = state.spkcacheLength;
        ASSERT_LE(state.spkcacheLength, 188);
    }
    EXPECT_EQ(state.spkcacheLength, 188);
    EXPECT_EQ(state.spkcachePreds->size(), std::size_t(188 * S));
    // The 7 moves took 7 x 31 = 217 frames. The 38 chunks needed for that brought 38 x 6 = 228,
    // and the difference is still in the FIFO.
    EXPECT_EQ(state.fifoLength, 11);
}

}  // namespace
}  // namespace murmeltide
