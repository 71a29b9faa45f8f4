#include "murmeltide/diarization/sortformer/SortformerStateUpdater.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

namespace murmeltide {

namespace {

using E = SortformerError;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kLn2 = 0.6931472f;

// NaN ranks with -inf, so the orderings below stay strict.
float rankOf(float score) {
    return std::isnan(score) ? -kInf : score;
}

// A key that orders ranks from the highest down, the two zeros alike. Beside an index in its low
// half it makes one integer that sorts as (higher score first, then earlier index): the orderings
// below compare plain integers instead of looking scores up (and dividing indices) per comparison.
std::uint64_t descendingKey(float score, std::int64_t index) {
    float rank = rankOf(score);
    if (rank == 0.0f)
        rank = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &rank, sizeof bits);
    const std::uint32_t ascending = (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
    return (std::uint64_t(~ascending) << 32) | std::uint64_t(std::uint32_t(index));
}

const std::uint64_t kMinusInfKey = descendingKey(-kInf, 0) >> 32;

// Puts the `kept` smallest keys first, in order (the keys are distinct).
void sortSmallest(std::vector<std::uint64_t>& keys, std::size_t kept) {
    if (kept < keys.size())
        std::nth_element(keys.begin(), keys.begin() + std::ptrdiff_t(kept), keys.end());
    std::sort(keys.begin(), keys.begin() + std::ptrdiff_t(kept));
}

std::string shortOf(const char* what, std::int64_t needed, std::size_t have) {
    return std::string(what) + std::to_string(needed) + " > " + std::to_string(have);
}

// Row k of `rows` (`width` values each) becomes row sources[k] of it, the silence profile
// (kSilence, -1; zeros past its end) or zeros (any other negative value), for k < sources.size(),
// all as if read before any was written. Several rows may take the same source. A row is written
// once nobody else still has to read it; what is left then are cycles, each turned with one
// saved row.
void gatherRowsInPlace(std::vector<float>& rows, const std::vector<std::int64_t>& sources,
                       std::int64_t width, const std::vector<float>& silence) {
    const std::size_t K = sources.size(), D = std::size_t(width);
    thread_local std::vector<std::int32_t> readers;
    thread_local std::vector<std::size_t> ready;
    thread_local std::vector<char> done;
    thread_local std::vector<float> saved;
    readers.assign(K, 0);
    done.assign(K, 0);
    for (std::size_t k = 0; k < K; ++k) {
        const std::int64_t s = sources[k];
        if (s == std::int64_t(k))
            done[k] = 1;
        else if (s >= 0 && std::size_t(s) < K)
            readers[std::size_t(s)] += 1;
    }
    const auto write = [&](std::size_t k, const float* from) {
        float* row = rows.data() + k * D;
        const std::int64_t s = sources[k];
        if (s >= 0) {
            std::copy_n(from ? from : rows.data() + std::size_t(s) * D, D, row);
            return;
        }
        const std::size_t n = s == -1 ? std::min(D, silence.size()) : 0;
        std::copy_n(silence.begin(), n, row);
        std::fill(row + n, row + D, 0.0f);
    };
    // Writes `k`, then every row this frees in turn.
    const auto chain = [&](std::size_t k) {
        ready.assign(1, k);
        while (!ready.empty()) {
            const std::size_t j = ready.back();
            ready.pop_back();
            write(j, nullptr);
            done[j] = 1;
            const std::int64_t s = sources[j];
            if (s >= 0 && std::size_t(s) < K && --readers[std::size_t(s)] == 0 &&
                !done[std::size_t(s)])
                ready.push_back(std::size_t(s));
        }
    };
    for (std::size_t k = 0; k < K; ++k)
        if (!done[k] && readers[k] == 0)
            chain(k);
    saved.resize(D);
    for (std::size_t k = 0; k < K; ++k) {
        if (done[k])
            continue;
        // A cycle: k's row is saved, then each row takes its source's until the source is k.
        std::copy_n(rows.data() + k * D, D, saved.data());
        std::size_t j = k;
        while (true) {
            const auto s = std::size_t(sources[j]);
            done[j] = 1;
            if (s == k) {
                write(j, saved.data());
                break;
            }
            write(j, nullptr);
            j = s;
        }
    }
}

}  // namespace

SortformerStateUpdater::SortformerStateUpdater(SortformerConfig config)
    : logger_("SortformerStateUpdater"), config_(std::move(config)) {}

std::vector<float> SortformerStateUpdater::sigmoid(std::span<const float> x) {
    std::vector<float> out(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = 1.0f / (1.0f + std::exp(-x[i]));
    return out;
}

StreamingUpdateResult SortformerStateUpdater::streamingUpdate(SortformerStreamingState& state,
                                                              std::span<const float> embeddings,
                                                              std::span<const float> p,
                                                              std::int64_t left,
                                                              std::int64_t right) const {
    const std::int64_t S = config_.numSpeakers, D = config_.preEncoderDims;
    const std::int64_t c = state.spkcacheLength, f = state.fifoLength;
    if (f > 0) {
        const std::int64_t needed = S * (c + f);
        if (std::int64_t(p.size()) < needed)
            throw E::insufficientPredsLength(
                shortOf("Not enough predictions for FIFO in streaming update: ", needed, p.size()));
        state.fifoPreds = std::vector<float>(p.begin() + S * c, p.begin() + needed);
    }
    const std::int64_t core = std::int64_t(embeddings.size()) / D - left - right;
    const std::int64_t coreEnd = (left + core) * D;
    if (core < 0 || std::int64_t(embeddings.size()) < coreEnd || left < 0)
        throw E::insufficientChunkLength(shortOf(
            "Not enough chunk embeddings for streaming update: ", coreEnd, embeddings.size()));
    const std::int64_t start = S * (c + f + left), end = S * (c + f + left + core),
                       lookEnd = S * (c + f + left + core + right);
    if (std::int64_t(p.size()) < lookEnd) {
        if (std::int64_t(p.size()) < end)
            throw E::insufficientPredsLength(
                shortOf("Not enough predictions for chunk in streaming update: ", end, p.size()));
        throw E::insufficientPredsLength(shortOf(
            "Not enough predictions for tentative predictions in streaming update: ", lookEnd,
            p.size()));
    }
    StreamingUpdateResult result;
    result.numSpeakers = S;
    result.confirmed.assign(p.begin() + start, p.begin() + end);
    result.tentative.assign(p.begin() + end, p.begin() + lookEnd);

    state.fifo.insert(state.fifo.end(), embeddings.begin() + left * D,
                      embeddings.begin() + coreEnd);
    state.fifoLength += core;
    if (state.fifoPreds)
        state.fifoPreds->insert(state.fifoPreds->end(), result.confirmed.begin(),
                                result.confirmed.end());
    else
        state.fifoPreds = result.confirmed;

    if (state.fifoLength > config_.fifoLen) {
        if (!state.fifoPreds) {
            logger_.error(
                "FIFO predictions are nil immediately after updating them during streaming update. "
                "THIS SHOULD NEVER HAPPEN!");
            return result;
        }
        const std::int64_t pop =
            std::min(state.fifoLength,
                     std::max(config_.spkcacheUpdatePeriod, state.fifoLength - config_.fifoLen));
        // The popped rows move straight from the FIFO's front to the cache's end, without a copy
        // of their own in between.
        const std::int64_t takenPredCount =
            std::min<std::int64_t>(pop * S, std::int64_t(state.fifoPreds->size()));
        const std::span<const float> takenEmbeddings(state.fifo.data(), std::size_t(pop * D));
        const std::span<const float> takenPreds(state.fifoPreds->data(),
                                                std::size_t(takenPredCount));
        updateSilenceProfile(state, takenEmbeddings, takenPreds, pop);
        state.spkcache.insert(state.spkcache.end(), takenEmbeddings.begin(), takenEmbeddings.end());
        state.spkcacheLength += pop;
        const bool compressing = state.spkcacheLength > config_.spkcacheLen;
        if (state.spkcachePreds) {
            state.spkcachePreds->insert(state.spkcachePreds->end(), takenPreds.begin(),
                                        takenPreds.end());
        } else if (compressing) {
            std::vector<float> preds;
            if (c > 0)
                preds.assign(p.begin(), p.begin() + S * c);
            preds.insert(preds.end(), takenPreds.begin(), takenPreds.end());
            state.spkcachePreds = std::move(preds);
        }
        state.fifo.erase(state.fifo.begin(), state.fifo.begin() + pop * D);
        state.fifoPreds->erase(state.fifoPreds->begin(), state.fifoPreds->begin() + takenPredCount);
        state.fifoLength -= pop;
        if (compressing)
            compressSpeakerCache(state);
    }
    return result;
}

void SortformerStateUpdater::updateSilenceProfile(SortformerStreamingState& state,
                                                  std::span<const float> embeddings,
                                                  std::span<const float> predictions,
                                                  std::int64_t frameCount) const {
    const std::int64_t S = config_.numSpeakers, D = config_.preEncoderDims;
    for (std::int64_t i = 0; i < frameCount; ++i) {
        float sum = 0;
        for (std::int64_t s = 0; s < S; ++s) {
            const std::int64_t at = i * S + s;
            if (at < std::int64_t(predictions.size()))
                sum += predictions[std::size_t(at)];
        }
        if (!(sum < config_.silenceThreshold))
            continue;
        const float n = float(state.silenceFrameCount);
        const std::int64_t width =
            std::min<std::int64_t>(D, std::int64_t(state.meanSilenceEmbedding.size()));
        for (std::int64_t j = 0; j < width; ++j) {
            const std::int64_t at = i * D + j;
            if (at >= std::int64_t(embeddings.size()))
                break;
            float& mean = state.meanSilenceEmbedding[std::size_t(j)];
            mean = (mean * n + embeddings[std::size_t(at)]) / (n + 1.0f);
        }
        state.silenceFrameCount += 1;
    }
}

namespace {

// The two logarithms of a prediction that its score is made of.
void logTerms(float v, float t, float& a, float& b) {
    a = std::log(std::min(std::max(v, t), std::numeric_limits<float>::max()));
    b = std::log1p(-std::min(std::max(v, 0.0f), 1.0f - t));
}

// The scores from the two logarithms of each prediction.
std::vector<float> scoresOf(const float* a, const float* b, std::int64_t frameCount,
                            std::int64_t S) {
    std::vector<float> scores(std::size_t(frameCount * S));
    for (std::int64_t fr = 0; fr < frameCount; ++fr) {
        float sumB = 0;
        for (std::int64_t s = 0; s < S; ++s)
            sumB += b[std::size_t(fr * S + s)];
        for (std::int64_t s = 0; s < S; ++s) {
            const std::size_t i = std::size_t(fr * S + s);
            scores[i] = a[i] - b[i] + kLn2 + sumB;
        }
    }
    return scores;
}

// The logarithms of the rows a compression kept, by their predictions: the next compression
// finds most of its rows among them, and the logarithms are most of what scoring costs.
struct KeptLogs {
    std::vector<float> preds, a, b;
    float threshold = 0;
};

}  // namespace

std::vector<float> SortformerStateUpdater::computeLogPredScores(std::span<const float> predictions,
                                                                std::int64_t frameCount) const {
    const std::int64_t S = config_.numSpeakers;
    const float t = config_.predScoreThreshold;
    std::vector<float> a(std::size_t(frameCount * S)), b(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        logTerms(predictions[i], t, a[i], b[i]);
    return scoresOf(a.data(), b.data(), frameCount, S);
}

void SortformerStateUpdater::maskWeakScores(std::span<const float> predictions,
                                            std::vector<float>& scores, std::int64_t frameCount,
                                            std::int64_t minPositives) const {
    const std::int64_t S = config_.numSpeakers;
    std::vector<std::int64_t> positives(std::size_t(S), 0);
    for (std::int64_t fr = 0; fr < frameCount; ++fr)
        for (std::int64_t s = 0; s < S; ++s) {
            const std::size_t i = std::size_t(fr * S + s);
            if (predictions[i] > 0.5f && scores[i] > 0)
                positives[std::size_t(s)] += 1;
        }
    for (std::int64_t fr = 0; fr < frameCount; ++fr)
        for (std::int64_t s = 0; s < S; ++s) {
            const std::size_t i = std::size_t(fr * S + s);
            if (!(predictions[i] > 0.5f))
                scores[i] = -kInf;
            else if (scores[i] <= 0 && positives[std::size_t(s)] >= minPositives)
                scores[i] = -kInf;
        }
}

void SortformerStateUpdater::boostTopFrames(std::vector<float>& scores, std::int64_t numSpeakers,
                                            std::int64_t count, std::int64_t frameCount,
                                            float amount) {
    if (count <= 0)
        return;
    thread_local std::vector<std::uint64_t> keys;
    for (std::int64_t s = 0; s < numSpeakers; ++s) {
        keys.clear();
        for (std::int64_t fr = 0; fr < frameCount; ++fr)
            if (const float score = scores[std::size_t(fr * numSpeakers + s)];
                rankOf(score) != -kInf)
                keys.push_back(descendingKey(score, fr));
        // Higher score first; on equal scores the earlier frame.
        const auto keep = std::min<std::size_t>(keys.size(), std::size_t(count));
        sortSmallest(keys, keep);
        for (std::size_t k = 0; k < keep; ++k)
            scores[std::size_t(std::int64_t(keys[k] & 0xffffffffu) * numSpeakers + s)] += amount;
    }
}

SortformerStateUpdater::Selection SortformerStateUpdater::selectCacheFrames(
    const std::vector<float>& scores, std::int64_t nFrames, std::int64_t keep) const {
    Selection out;
    if (keep < 1)
        return out;
    const std::int64_t S = config_.numSpeakers;
    const std::int64_t nReal = nFrames - config_.spkcacheSilFramesPerSpk;
    // Speaker-major flat indices q = s x nFrames + f; higher score first, on equal scores the
    // lower index.
    thread_local std::vector<std::uint64_t> keys;
    keys.resize(std::size_t(S * nFrames));
    for (std::int64_t sp = 0; sp < S; ++sp)
        for (std::int64_t f = 0; f < nFrames; ++f)
            keys[std::size_t(sp * nFrames + f)] =
                descendingKey(scores[std::size_t(f * S + sp)], sp * nFrames + f);
    const auto kept = std::min<std::size_t>(std::size_t(keep), keys.size());
    sortSmallest(keys, kept);
    out.indices.assign(std::size_t(keep), SortformerConfig::maxIndex);
    for (std::size_t j = 0; j < kept; ++j)
        if ((keys[j] >> 32) != kMinusInfKey)
            out.indices[j] = std::int64_t(keys[j] & 0xffffffffu);
    std::sort(out.indices.begin(), out.indices.end());
    out.disabled.assign(out.indices.size(), false);
    for (std::size_t j = 0; j < out.indices.size(); ++j) {
        std::int64_t& index = out.indices[j];
        if (index == SortformerConfig::maxIndex) {
            out.disabled[j] = true;
        } else {
            index %= nFrames;
            out.disabled[j] = index >= nReal;
        }
        if (out.disabled[j])
            index = 0;
    }
    return out;
}

void SortformerStateUpdater::compressSpeakerCache(SortformerStreamingState& state) const {
    if (!state.spkcachePreds)
        return;
    const std::int64_t S = config_.numSpeakers, D = config_.preEncoderDims;
    const std::int64_t N = state.spkcacheLength, K = config_.spkcacheLen,
                       sil = config_.spkcacheSilFramesPerSpk;
    const float share = float(K / S - sil);
    const auto strongCount = std::int64_t(config_.strongBoostRate * share);
    const auto weakCount = std::int64_t(config_.weakBoostRate * share);
    const auto minPositives = std::int64_t(config_.minPosScoresRate * share);
    const std::vector<float>& preds = *state.spkcachePreds;

    // Rows whose predictions are bit for bit those of the last compression's kept rows take
    // their logarithms from it (the same operations on the same values give the same bits).
    thread_local KeptLogs logs;
    thread_local std::vector<float> a, b;
    const float t = config_.predScoreThreshold;
    a.resize(std::size_t(N * S));
    b.resize(a.size());
    std::size_t known = 0;
    if (!logs.preds.empty() && logs.threshold == t && logs.preds.size() <= preds.size() &&
        std::memcmp(logs.preds.data(), preds.data(), logs.preds.size() * sizeof(float)) == 0) {
        known = logs.preds.size();
        std::copy_n(logs.a.begin(), known, a.begin());
        std::copy_n(logs.b.begin(), known, b.begin());
    }
    for (std::size_t i = known; i < a.size(); ++i)
        logTerms(preds[i], t, a[i], b[i]);
    std::vector<float> scores = scoresOf(a.data(), b.data(), N, S);
    maskWeakScores(preds, scores, N, minPositives);
    for (std::int64_t fr = K; fr < N; ++fr)
        for (std::int64_t s = 0; s < S; ++s)
            scores[std::size_t(fr * S + s)] += config_.scoresBoostLatest;
    if (N > 0 && S > 0) {
        if (strongCount > 0)
            boostTopFrames(scores, S, std::min(N, strongCount), N, 2.0f * kLn2);
        if (weakCount > 0)
            boostTopFrames(scores, S, std::min(N, weakCount), N, kLn2);
    }
    scores.resize(std::size_t((N + sil) * S), kInf);
    const Selection selection = selectCacheFrames(scores, N + sil, K);

    // The kept rows are gathered in place: the cache the model has just read is still in the
    // processor's cache, where a second buffer (hundreds of kilobytes, last touched several
    // chunks ago) would have to be fetched and would push the model's working set out.
    std::vector<float> cachePreds(std::size_t(K * S), 0.0f);
    thread_local std::vector<std::int64_t> sources;
    constexpr std::int64_t kSilence = -1, kZeros = -2;
    const std::size_t rows = std::min(selection.indices.size(), std::size_t(K));
    sources.assign(std::size_t(K), kZeros);
    for (std::size_t k = 0; k < rows; ++k) {
        if (selection.disabled[k]) {
            sources[k] = kSilence;
        } else if (const std::int64_t i = selection.indices[k]; i < N) {
            sources[k] = i;
            std::copy_n(preds.begin() + i * S, S, cachePreds.begin() + std::ptrdiff_t(k) * S);
        }
    }
    if (state.spkcache.size() < std::size_t(K * D))
        state.spkcache.resize(std::size_t(K * D));
    gatherRowsInPlace(state.spkcache, sources, D, state.meanSilenceEmbedding);
    state.spkcache.resize(std::size_t(K * D));
    // The kept rows' logarithms, for the next compression.
    logs.threshold = t;
    logs.preds = cachePreds;
    logs.a.resize(cachePreds.size());
    logs.b.resize(cachePreds.size());
    for (std::size_t k = 0; k < std::size_t(K); ++k) {
        const std::int64_t i = sources[k];
        for (std::int64_t s = 0; s < S; ++s) {
            const std::size_t at = k * std::size_t(S) + std::size_t(s);
            if (i >= 0) {
                logs.a[at] = a[std::size_t(i * S + s)];
                logs.b[at] = b[std::size_t(i * S + s)];
            } else {
                logTerms(0.0f, t, logs.a[at], logs.b[at]);
            }
        }
    }
    state.spkcacheLength = K;
    state.spkcachePreds = std::move(cachePreds);
}

}  // namespace murmeltide
