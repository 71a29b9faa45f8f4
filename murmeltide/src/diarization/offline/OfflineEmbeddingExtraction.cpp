// The batched embedding stage of a whole-recording run: one mask per local speaker of every
// window (overlap left out where enough clean speech remains), FBANK over batches of windows,
// one embedding per kept mask, PLDA rows in batches.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "OfflineArrays.hpp"
#include "murmeltide/diarization/offline/FrameWeightResampling.hpp"
#include "murmeltide/diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"

namespace murmeltide {
namespace {

using E = OfflineDiarizationError;
using Clock = std::chrono::steady_clock;
// A frame weight above this counts as speech, both when overlap is looked for and when a mask's
// first and last frame are found.
constexpr float activity = 0.001f;
// Share of a window's frames that a speaker's summed weights must reach; below it the speaker gets
// no embedding from that window.
constexpr float coverage = 0.2f;

// Weights are soft, so the sum serves as a fractional count of active frames: 0.5 + 0.5 + 1 counts
// as two frames.
float sum(const std::vector<float>& v) {
    float s = 0;
    for (float x : v)
        s += x;
    return s;
}

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// What is known of an embedding before its PLDA row exists. Records wait in the same order as the
// embeddings handed to the transform, so row k completes record k.
struct Pending {
    std::int64_t chunkIndex, speakerIndex, startFrame, endFrame;
    std::vector<float> frameWeights;
    double startTime, endTime;
    std::vector<float> embedding256;
};

}  // namespace

// Does the work shared by all speakers of one window: minimum length, overlap flags and a
// speaker-by-frame copy of the weights. The speaker count comes from the first frame; a window
// without frames or speakers gives nullopt, which the caller skips.
std::optional<OfflineChunkMasks> OfflineEmbeddingExtractor::prepareChunkMasks(
    const OfflineChunkBatchInfo& info) const {
    const auto F = static_cast<std::int64_t>(info.speakerWeights.size());
    if (F == 0)
        return std::nullopt;
    const auto S = static_cast<std::int64_t>(info.speakerWeights.front().size());
    if (S == 0)
        return std::nullopt;
    OfflineChunkMasks masks;
    masks.frameCount = F;
    masks.speakerCount = S;
    // The minimum duration becomes whole frames, rounded up and at least one: 1.0 s at 0.02 s a
    // frame gives 50, and 0.03 s gives 2. Without a positive frame duration the struct's initial
    // value stays.
    if (info.frameDuration > 0) {
        // A minimum beyond any window's frames is as good as infinite; the clamp keeps the
        // conversion defined.
        const double frames =
            std::ceil(config_.embedding.minSegmentDurationSeconds / info.frameDuration);
        masks.minActiveFrames = static_cast<float>(
            std::max<std::int64_t>(1, static_cast<std::int64_t>(std::min(frames, 1e18))));
    }
    // overlapFrames is filled only under this setting, and evaluateSpeakerMask reads it only under
    // the same one; the two conditions must stay alike.
    if (config_.embedding.excludeOverlap) {
        masks.overlapFrames.assign(std::size_t(F), false);
        for (std::int64_t f = 0; f < F; ++f) {
            int active = 0;
            for (const float w : info.speakerWeights[std::size_t(f)]) {
                // Two active speakers already make an overlap, so the count stops there: weights
                // 0.6, 0.3, 0.2 end the scan at the second.
                if (w > activity && ++active == 2)
                    break;
            }
            masks.overlapFrames[std::size_t(f)] = active >= 2;
        }
    }
    // The shape is part of the key, so windows of different shapes never ask for the same buffer.
    const auto rowMajor = memoryOptimizer_->getPooledBuffer(
        "offline_embedding_row_major_" + std::to_string(F) + "_" + std::to_string(S), {F, S},
        MLMultiArrayDataType::float32);
    masks.speakerMajor = memoryOptimizer_->getPooledBuffer(
        "offline_embedding_transposed_" + std::to_string(S) + "_" + std::to_string(F), {S, F},
        MLMultiArrayDataType::float32);
    float* rows = rowMajor->data<float>();
    // Zeroing comes first because a frame row shorter than the first one fills only part of its
    // slots; the rest must read as silence. Longer rows are cut to S by the copy below.
    std::fill(rows, rows + F * S, 0.0f);
    for (std::int64_t f = 0; f < F; ++f) {
        const auto& row = info.speakerWeights[std::size_t(f)];
        std::copy_n(row.begin(), std::min<std::size_t>(row.size(), std::size_t(S)), rows + f * S);
    }
    float* columns = masks.speakerMajor->data<float>();
    // Transposed so that each speaker's weights lie in one run of F floats, which
    // evaluateSpeakerMask copies in one go. With F = 3 and S = 2, frame 1 of speaker 1 moves from
    // index 3 to index 4.
    for (std::int64_t s = 0; s < S; ++s)
        for (std::int64_t f = 0; f < F; ++f)
            columns[s * F + f] = rows[f * S + s];
    // Scratch space reused for each speaker of the window. fullMask must have its F elements
    // before evaluateSpeakerMask runs, since that copies into it without resizing.
    masks.fullMask.assign(std::size_t(F), 0.0f);
    masks.cleanMask.assign(std::size_t(F), 0.0f);
    return masks;
}

// Decides whether speaker s gets an embedding from this window, and with which weights. An unset
// mask means no. preparedAt is set on every path because the caller subtracts from it; resampledAt
// is set only once resampling was reached, so a returned mask implies it.
OfflineMaskEvaluation OfflineEmbeddingExtractor::evaluateSpeakerMask(OfflineChunkMasks& masks,
                                                                     std::int64_t s) const {
    OfflineMaskEvaluation out;
    const std::int64_t F = masks.frameCount;
    const float* row = masks.speakerMajor->data<float>() + s * F;
    std::copy_n(row, F, masks.fullMask.begin());
    const float fullSum = sum(masks.fullMask);
    // Written as a negation so that a NaN sum is turned away along with zero.
    if (!(fullSum > 0)) {
        out.preparedAt = Clock::now();
        return out;
    }
    const bool exclude = config_.embedding.excludeOverlap;
    if (exclude) {
        masks.cleanMask = masks.fullMask;
        for (std::int64_t f = 0; f < F; ++f)
            if (masks.overlapFrames[std::size_t(f)])
                masks.cleanMask[std::size_t(f)] = 0;
    }
    const std::vector<float>& clean = exclude ? masks.cleanMask : masks.fullMask;
    const float cleanSum = exclude ? sum(clean) : fullSum;
    // The clean sum is tested here, before the fallback below can apply. With 100 frames, a
    // speaker with 15 clean frames is dropped even if the full mask holds 60.
    if (coverage * static_cast<float>(F) > cleanSum) {
        out.preparedAt = Clock::now();
        return out;
    }
    OfflineSpeakerMask mask;
    mask.speakerIndex = s;
    // Enough coverage but too little clean speech brings the overlapped frames back: of 100
    // frames, 30 clean ones pass the coverage test, yet with a minimum of 50 the full mask is
    // used. When overlap is not excluded both masks are the same, and only the fallback flag
    // differs.
    if (cleanSum >= masks.minActiveFrames) {
        mask.frameWeights = clean;
        mask.activeFrames = cleanSum;
    } else {
        mask.frameWeights = masks.fullMask;
        mask.activeFrames = fullSum;
        mask.usedFallback = out.usedFallback = true;
    }
    out.preparedAt = Clock::now();
    // The embedding model takes a fixed number of weights. frameWeights keeps the window's own
    // resolution, because the frame span, the cache comparison and the results rely on it.
    if (static_cast<std::int64_t>(mask.frameWeights.size()) == weightFrameCount_)
        mask.modelWeights = mask.frameWeights;
    else
        mask.modelWeights =
            resample(mask.frameWeights, makeLinearResamplingPlan(F, weightFrameCount_));
    out.resampledAt = Clock::now();
    if (!(sum(mask.modelWeights) > 0))
        return out;
    const auto& w = mask.frameWeights;
    const auto first = std::find_if(w.begin(), w.end(), [](float x) { return x > activity; });
    const auto last = std::find_if(w.rbegin(), w.rend(), [](float x) { return x > activity; });
    if (first == w.end())
        return out;  // only soft activity everywhere: no span to speak for
    // Both ends are inclusive frame indices. For weights 0, 0.5, 0.9, 0, 0 the forward search
    // stops at 1 and the backward one after 2 steps, giving 1 and 5 - 1 - 2 = 2.
    mask.startFrame = first - w.begin();
    mask.endFrame = static_cast<std::int64_t>(w.size()) - 1 - (last - w.rbegin());
    out.mask = std::move(mask);
    return out;
}

// Cosine similarity of the two masks against the threshold: (1, 0) and (1, 1) give about 0.71, so
// 0.7 reuses the embedding and 0.8 does not. Masks of different length count as similarity zero. A
// zero norm yields NaN, which compares false and leads to a fresh embedding.
bool OfflineEmbeddingExtractor::reusesCachedEmbedding(const OfflineSpeakerMask& mask,
                                                      const CachedSpeakerEmbedding& cached,
                                                      float threshold) {
    const auto& m = mask.frameWeights;
    const auto& c = cached.mask;
    if (m.size() != c.size())
        return threshold <= 0;
    float d = 0, nc = 0, nm = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        d += m[i] * c[i];
        nc += c[i] * c[i];
        nm += m[i] * m[i];
    }
    return d / (std::sqrt(nc) * std::sqrt(nm)) >= threshold;
}

// Windows gather until an FBANK batch is full; each batch then yields embeddings, which gather
// separately until a PLDA batch is full. Results therefore follow window order, then speaker
// order, and both leftovers must be flushed after the last window.
std::vector<TimedEmbedding> OfflineEmbeddingExtractor::extractEmbeddings(
    const AudioSampleSource& source, SegmentationChunkStream& chunks, std::stop_token stop) const {
    const auto& seg = config_.segmentation;
    const auto& emb = config_.embedding;
    const std::int64_t pldaBatchSize =
        std::max<std::int64_t>(1, std::min(emb.batchSize, modelBatchLimit_));
    const std::int64_t fbankBatchSize = std::min<std::int64_t>(modelBatchLimit_, 32);
    const double windowValue = static_cast<double>(seg.sampleRate) * seg.windowDurationSeconds;
    // Rejects negative, NaN and oversized windows before the conversion to an integer and the
    // buffer allocation. 16000 Hz and 10 s give 160000 samples.
    if (!(windowValue >= 0) || windowValue > 2147483647.0)
        throw E::processingFailed("window of " + std::to_string(windowValue) +
                                  " samples cannot be held");
    const auto windowSamples = static_cast<std::int64_t>(windowValue);
    std::vector<float> buffer(std::size_t(windowSamples), 0.0f);
    const std::int64_t totalSamples = source.sampleCount();
    const auto strategy = emb.skipStrategy;
    const bool similarity =
        strategy.kind == OfflineDiarizerConfig::EmbeddingSkipStrategy::Kind::maskSimilarity;

    // Warm-up is optional: a failure is logged at debug level and extraction goes on.
    try {
        warmUp();
    } catch (const std::exception& e) {
        logger_.debug(std::string("Embedding warmup skipped due to error: ") + e.what());
    }

    std::vector<MLMultiArrayPtr> fbankInputs;
    std::vector<OfflineChunkBatchInfo> batchInfos;
    std::vector<std::vector<float>> pendingEmbeddings;
    std::vector<Pending> pendingRecords;
    std::vector<TimedEmbedding> results;
    // Keyed by local speaker index, with the mask and embedding of that speaker's last model run
    // in the current FBANK batch.
    std::map<std::int64_t, CachedSpeakerEmbedding> cache;
    fbankInputs.reserve(std::size_t(fbankBatchSize));
    batchInfos.reserve(std::size_t(fbankBatchSize));
    pendingEmbeddings.reserve(std::size_t(pldaBatchSize));
    pendingRecords.reserve(std::size_t(pldaBatchSize));
    std::int64_t fbankWindows = 0, fbankBatches = 0, pldaBatches = 0, pldaRows = 0,
                 maskEvaluations = 0, validMasks = 0, fallbackMasks = 0, emptyMasks = 0,
                 skipped = 0;
    double activeFrameSum = 0;
    Clock::duration fbankTotal{}, maskPrepTotal{}, resampleTotal{}, embeddingTotal{}, pldaTotal{};

    const auto runPlda = [&] {
        const auto t0 = Clock::now();
        auto rho = pldaTransform_.transform(pendingEmbeddings, stop);
        pldaTotal += Clock::now() - t0;
        pldaRows += static_cast<std::int64_t>(rho.size());
        ++pldaBatches;
        // The rows are matched to records by position alone, so a differing count would attach
        // vectors to the wrong speakers.
        if (rho.size() != pendingRecords.size())
            throw E::processingFailed("PldaRho batch size mismatch (expected " +
                                      std::to_string(pendingRecords.size()) + ", got " +
                                      std::to_string(rho.size()) + ")");
        for (std::size_t k = 0; k < rho.size(); ++k) {
            Pending& p = pendingRecords[k];
            results.push_back({p.chunkIndex, p.speakerIndex, p.startFrame, p.endFrame,
                               std::move(p.frameWeights), p.startTime, p.endTime,
                               std::move(p.embedding256), std::move(rho[k])});
        }
        // Both lists are cleared together to stay in step; the records' vectors have already been
        // moved into the results.
        pendingEmbeddings.clear();
        pendingRecords.clear();
    };

    const auto runFbank = [&] {
        const auto t0 = Clock::now();
        const auto outputs = runFbankBatch(fbankInputs);
        fbankTotal += Clock::now() - t0;
        ++fbankBatches;
        // outputs[i] is used with batchInfos[i] below, so the counts must agree before any window
        // is processed.
        if (outputs.size() != batchInfos.size())
            throw E::processingFailed("FBANK batch produced mismatched output count (" +
                                      std::to_string(outputs.size()) + " vs " +
                                      std::to_string(batchInfos.size()) + ")");
        for (std::size_t i = 0; i < batchInfos.size(); ++i) {
            const OfflineChunkBatchInfo& info = batchInfos[i];
            auto masks = prepareChunkMasks(info);
            if (!masks)
                continue;
            for (std::int64_t s = 0; s < masks->speakerCount; ++s) {
                ++maskEvaluations;
                const auto start = Clock::now();
                OfflineMaskEvaluation evaluation = evaluateSpeakerMask(*masks, s);
                maskPrepTotal += evaluation.preparedAt - start;
                if (evaluation.resampledAt)
                    resampleTotal += *evaluation.resampledAt - evaluation.preparedAt;
                // Counted before the mask is checked, so an evaluation that fell back and still
                // ended without a mask appears in both counters.
                if (evaluation.usedFallback)
                    ++fallbackMasks;
                if (!evaluation.mask) {
                    ++emptyMasks;
                    continue;
                }
                OfflineSpeakerMask& mask = *evaluation.mask;
                std::vector<float> embedding;
                const auto cached = similarity ? cache.find(s) : cache.end();
                if (cached != cache.end() &&
                    reusesCachedEmbedding(mask, cached->second, strategy.threshold)) {
                    embedding = cached->second.embedding;
                    ++skipped;
                } else {
                    embedding = runEmbedding(outputs[i], makeWeightsInput(mask.modelWeights));
                    embeddingTotal += Clock::now() - *evaluation.resampledAt;
                    // Stored only after a model run. A reused embedding leaves the entry alone, so
                    // later masks are compared with the mask the embedding was really made from,
                    // and small changes cannot add up unnoticed.
                    if (similarity)
                        cache[s] = {mask.frameWeights, embedding};
                }
                ++validMasks;
                activeFrameSum += mask.activeFrames;
                const double startTime =
                    double(mask.startFrame) * info.frameDuration + info.chunkOffsetSeconds;
                // endFrame is inclusive, hence the + 1: frames 10 to 19 at 0.02 s in a window
                // starting at 5 s span 5.2 to 5.4 s.
                const double endTime =
                    double(mask.endFrame + 1) * info.frameDuration + info.chunkOffsetSeconds;
                // The embedding is copied here and moved into the record next; the order matters,
                // as the move leaves it without its contents.
                pendingEmbeddings.push_back(embedding);
                pendingRecords.push_back({info.chunkIndex, s, mask.startFrame, mask.endFrame,
                                          std::move(mask.frameWeights), startTime, endTime,
                                          std::move(embedding)});
                // Equality is enough because embeddings arrive one at a time and runPlda empties
                // the list.
                if (static_cast<std::int64_t>(pendingEmbeddings.size()) == pldaBatchSize)
                    runPlda();
            }
        }
        // Reuse thus stays within one FBANK batch. Pending embeddings are not cleared here: they
        // may wait for later batches to fill the PLDA batch.
        cache.clear();
        fbankInputs.clear();
        batchInfos.clear();
    };

    while (auto chunk = chunks.next(stop)) {
        if (stop.stop_requested())
            throw CancellationError();
        const auto F = static_cast<std::int64_t>(chunk->speakerWeights.size());
        if (F == 0)
            continue;
        // Without a usable frame duration the window length is spread evenly over its frames: 10 s
        // over 500 frames gives 0.02 s.
        const double frameDuration = chunk->frameDuration > 0
                                         ? chunk->frameDuration
                                         : seg.windowDurationSeconds / static_cast<double>(F);
        // A non-finite offset is replaced as if windows lay end to end, so index 3 with 10 s
        // windows starts at 30 s.
        const double offset =
            std::isfinite(chunk->chunkOffsetSeconds)
                ? chunk->chunkOffsetSeconds
                : static_cast<double>(chunk->chunkIndex) * seg.windowDurationSeconds;
        const double startValue = std::round(offset * static_cast<double>(seg.sampleRate));
        // Clamping precedes the conversion, so offsets before or far past the recording stay in
        // range; a window starting at its end has no samples and is skipped below.
        const auto start = static_cast<std::int64_t>(
            std::clamp(startValue, 0.0, static_cast<double>(totalSamples)));
        const std::int64_t end = std::min(totalSamples, start + windowSamples);
        if (end <= start)
            continue;
        // The buffer is shared by all windows, so without this a short last window would carry its
        // predecessor's tail. With 500000 samples, a 160000-sample window starting at 480000
        // copies 20000 and leaves the rest zero.
        std::fill(buffer.begin(), buffer.end(), 0.0f);
        source.copySamples(buffer.data(), start, std::min(windowSamples, totalSamples - start));
        fbankInputs.push_back(makeAudioInput(buffer.data(), end - start));
        ++fbankWindows;
        batchInfos.push_back(
            {chunk->chunkIndex, offset, frameDuration, std::move(chunk->speakerWeights)});
        if (static_cast<std::int64_t>(fbankInputs.size()) == fbankBatchSize)
            runFbank();
    }
    // The check in the loop runs only when a window arrives; this one keeps a stop that came with
    // the end of the stream from starting the remaining batches.
    if (stop.stop_requested())
        throw CancellationError();
    if (!fbankInputs.empty())
        runFbank();
    // Must follow the last runFbank, which can itself add embeddings to this list.
    if (!pendingEmbeddings.empty())
        runPlda();

    if (validMasks < 1) {
        logger_.debug("Embedding extractor produced no valid speaker masks");
    } else {
        logger_.debug(
            "Embedding masks generated: " + std::to_string(results.size()) +
            " (meanActiveFrames=" + offline::formatFixed(activeFrameSum / double(validMasks), 2) +
            ", fallbackMasks=" + std::to_string(fallbackMasks) +
            ", emptyMasks=" + std::to_string(emptyMasks) + ")");
    }
    if (fbankWindows > 0 || maskEvaluations > 0 || pldaRows > 0) {
        // A count of zero prints 0 instead of dividing by it, as when windows were processed but
        // no mask was valid.
        const auto per = [](Clock::duration total, std::int64_t count) {
            return offline::formatFixed(count < 1 ? 0.0 : milliseconds(total) / double(count), 3);
        };
        std::string line =
            "Embedding timings: fbankTotal=" + offline::formatFixed(milliseconds(fbankTotal), 2) +
            "ms (perWindow=" + per(fbankTotal, fbankWindows) +
            "ms), maskPrepTotal=" + offline::formatFixed(milliseconds(maskPrepTotal), 2) +
            "ms (perEval=" + per(maskPrepTotal, maskEvaluations) +
            "ms), resampleTotal=" + offline::formatFixed(milliseconds(resampleTotal), 2) +
            "ms (perValid=" + per(resampleTotal, validMasks) +
            "ms), embeddingTotal=" + offline::formatFixed(milliseconds(embeddingTotal), 2) +
            "ms (perValid=" + per(embeddingTotal, validMasks) +
            "ms), pldaTotal=" + offline::formatFixed(milliseconds(pldaTotal), 2) +
            "ms (perValid=" + per(pldaTotal, validMasks) +
            "ms), batches(fbank=" + std::to_string(fbankBatches) +
            ", plda=" + std::to_string(pldaBatches) + ")";
        if (skipped > 0)
            line += ", skipped=" + std::to_string(skipped) + "/" + std::to_string(validMasks);
        logger_.debug(line);
        writeProfilingLine(line);
    }
    return results;
}

}  // namespace murmeltide
