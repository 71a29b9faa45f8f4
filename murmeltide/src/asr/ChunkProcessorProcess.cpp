// Long recordings: chunks planned over the sample source, decoded on a pool of recognisers that
// share one loaded model set (or, for the dual-decode configuration, one after another on three
// competing plans), merged in chunk order and turned into one result.
#include <algorithm>
#include <cmath>
#include <thread>

#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/ChunkProcessor.hpp"
#include "murmeltide/common/TaskGroup.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/IdleCores.hpp"

namespace murmeltide {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrame = ASRConstants::samplesPerEncoderFrame;
constexpr int kWindow = ASRConstants::maxModelSamples;

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

std::vector<float> readSamples(const AudioSampleSource& source, std::int64_t from,
                               std::int64_t count) {
    std::vector<float> samples(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), 0.0f);
    if (count > 0) {
        source.copySamples(samples.data(), from, count);
    }
    return samples;
}

// One window through a worker, from a fresh decoder state: no state passes between chunks.
struct ChunkWindow {
    int decoderLayers = 2;
    std::vector<float> samples;  // context or warm-up prefix included
    int leadingContextSamples = 0;
    std::int64_t windowStartSample = 0;
    bool isLastChunk = false;
    std::optional<int> minimumEmitFrame;
    std::optional<int> startFrameOverride;
};

std::vector<DecodedToken> decodeWindow(AsrManager& worker, ChunkWindow w, int windowSamples,
                                       std::optional<Language> language, std::stop_token stop) {
    TdtDecoderState state = TdtDecoderState::make(w.decoderLayers);
    if (w.samples.empty()) {
        return {};
    }
    const auto count = static_cast<int>(w.samples.size());
    // Every frame that holds audio counts, the context's own included: the window's frames are
    // counted from its first sample.
    const int validFrames = static_cast<int>(std::ceil(static_cast<double>(count) / kFrame));
    if (w.samples.size() < static_cast<std::size_t>(windowSamples)) {
        w.samples.resize(static_cast<std::size_t>(windowSamples), 0.0f);
    }
    // Frame t of the window lies at the window's first sample plus t frames, so the global
    // offset is that of the first sample read, left context included. Decoding starts there
    // too, on the context: the decoder starts from a fresh state, and a fresh state that first
    // looks at a frame in the middle of a word takes the speech after it for the run-up to an
    // utterance and emits nothing until the next pause, on real speech for many seconds. What
    // it hears of the context the overlap's merge takes out again.
    const auto frameOffset =
        static_cast<int>((w.windowStartSample - w.leadingContextSamples) / kFrame);
    auto [hypothesis, encoderFrames] =
        worker.executeInference(w.samples, state,
                                {.actualSampleCount = count,
                                 .actualAudioFrames = validFrames,
                                 .contextFrameAdjustment = 0,
                                 .isLastChunk = w.isLastChunk,
                                 .globalFrameOffset = frameOffset,
                                 .language = language,
                                 .emitFromGlobalFrame = w.minimumEmitFrame,
                                 .startFrameOverride = w.startFrameOverride,
                                 .stop = std::move(stop)});
    if (hypothesis.ySequence.empty() || encoderFrames == 0) {
        return {};
    }
    const std::size_t n = hypothesis.ySequence.size();
    if (hypothesis.timestamps.size() != n || hypothesis.tokenConfidences.size() != n) {
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    }
    if (hypothesis.tokenDurations.size() != n) {
        hypothesis.tokenDurations.assign(n, 0);
    }
    return ChunkProcessor::zipTokenArrays(hypothesis.ySequence, hypothesis.timestamps,
                                          hypothesis.tokenConfidences, hypothesis.tokenDurations);
}

// A second look opens just before the speech resumes; its later tries one and two frames
// earlier.
constexpr int kTriesPerStretch = 3;
constexpr std::int64_t kShortestLook = 8000;  // 0.5 s
constexpr int kOnsetReachFrames = 12;         // a first word within a second of the onset

int decoderLayersFor(const std::optional<AsrModels>& models) {
    return models && models->version == AsrModelVersion::tdtCtc110m ? 1 : 2;
}

}  // namespace

std::optional<ChunkProcessor::WorkerPool> ChunkProcessor::makeWorkerPool(AsrManager& manager,
                                                                         int size) {
    if (size < 1) {
        return std::nullopt;
    }
    WorkerPool pool;
    pool.workers.push_back(&manager);
    if (size == 1) {
        return pool;
    }
    const auto models = manager.asrModels();
    if (!models) {
        return std::nullopt;
    }
    for (int i = 1; i < size; ++i) {
        pool.owned.push_back(std::make_unique<AsrManager>(manager.config()));
        pool.owned.back()->loadModels(*models);
        pool.workers.push_back(pool.owned.back().get());
    }
    AppLogger("ChunkProcessor")
        .debug("ChunkProcessor using worker pool of size " + std::to_string(pool.workers.size()));
    return pool;
}

ASRResult ChunkProcessor::process(AsrManager& manager, Clock::time_point startTime,
                                  const ProgressHandler& progressHandler,
                                  std::optional<Language> language, std::stop_token stop) const {
    const ASRConfig& config = manager.config();
    auto pool = makeWorkerPool(manager, std::max(1, config.parallelChunkConcurrency));
    if (!pool) {
        pool.emplace();
        pool->workers = {&manager};
    }
    const std::vector<AsrManager*>& workers = pool->workers;
    const auto models = manager.asrModels();
    const std::optional<AsrModelVersion> version =
        models ? std::optional(models->version) : std::nullopt;
    const int decoderLayers = decoderLayersFor(models);

    if (version == AsrModelVersion::v3 && config.dualDecodeArbitration && !config.melChunkContext) {
        return transcribeWithArbitration(manager, workers, decoderLayers, kWindow, startTime,
                                         progressHandler, language, std::move(stop));
    }

    if (config.windowsAtPauses) {
        return transcribeAtPauses(manager, workers, decoderLayers, startTime, progressHandler,
                                  language, std::move(stop));
    }

    const WindowSizes sizes = computeWindowSizes(config.melChunkContext, version);
    const bool quiet = !config.melChunkContext && version == AsrModelVersion::v3;
    const SpeechLevels levels = measureSpeechLevels();
    const std::vector<ChunkStartDecision> plan =
        quiet ? planQuietStarts(sizes.chunkSamples, sizes.strideSamples, sizes.prefixSamples > 0)
              : planOnsetStarts(sizes.chunkSamples, sizes.strideSamples, levels);

    // Side by side the workers would otherwise each claim every core for their own operations.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    MLModel::limitIntraOpThreads(
        static_cast<int>(std::max<unsigned>(1, cores / static_cast<unsigned>(workers.size()))));
    // The cores the windows were given, which a window computing on one of them lends while
    // others stand idle: fewer windows than workers, or the last windows left running.
    const IdleCores::Lending lending(static_cast<int>(workers.size()) * MLModel::intraOpThreads());

    struct TaskResult {
        std::size_t index;
        std::vector<DecodedToken> tokens;
        std::size_t workerIndex;
    };
    std::vector<std::optional<std::vector<DecodedToken>>> results;
    std::vector<WindowSpan> spans;  // each chunk's audio, for the merge of its seams
    std::vector<std::size_t> freeWorkers;
    for (std::size_t i = 0; i < workers.size(); ++i) {
        freeWorkers.push_back(i);
    }
    std::size_t inFlight = 0;
    std::size_t chunkIndex = 0;
    ChunkStartDecision decision = plan.front();
    std::int64_t nextStart = decision.start;
    const std::int64_t T = totalSamples;

    {
        TaskGroup<TaskResult> group(static_cast<int>(workers.size()), stop);
        const auto collect = [&] {
            if (inFlight < 1) {
                return;
            }
            TaskResult done = group.next();
            results[done.index] = std::move(done.tokens);
            freeWorkers.push_back(done.workerIndex);
            --inFlight;
        };

        while (nextStart < T) {
            checkStop(stop);
            const std::int64_t prefix = chunkIndex > 0 && decision.useWarmupPrefix
                                            ? std::min<std::int64_t>(nextStart, sizes.prefixSamples)
                                            : 0;
            const std::int64_t length = std::max<std::int64_t>(sizes.chunkSamples - prefix, kFrame);
            const std::int64_t nominalEnd = nextStart + length;
            const std::int64_t end = std::min(nominalEnd, T);
            const std::int64_t leadingContext =
                prefix > 0 ? prefix : (chunkIndex > 0 ? sizes.contextSamples : 0);
            const std::int64_t readStart = nextStart - leadingContext;
            // Read before waiting for a worker, so reading overlaps the running decodes.
            ChunkWindow window;
            window.decoderLayers = decoderLayers;
            window.samples = readSamples(*sampleSource, readStart, end - readStart);
            window.leadingContextSamples = prefix > 0 ? 0 : static_cast<int>(leadingContext);
            window.windowStartSample = prefix > 0 ? readStart : nextStart;
            window.isLastChunk = nominalEnd >= T;
            if (prefix > 0) {
                window.minimumEmitFrame = static_cast<int>(nextStart / kFrame);
                window.startFrameOverride = 0;
            }

            if (freeWorkers.empty()) {
                collect();
            }
            if (freeWorkers.empty()) {
                freeWorkers.push_back(0);
            }
            const std::size_t workerIndex = freeWorkers.front();
            freeWorkers.erase(freeWorkers.begin());
            AsrManager* worker = workers[workerIndex];
            results.emplace_back();
            spans.push_back({readStart, end});
            group.add([worker, window = std::move(window), language, index = chunkIndex,
                       workerIndex](std::stop_token childStop) mutable {
                const IdleCores::Holding core;
                return TaskResult{
                    index, decodeWindow(*worker, std::move(window), kWindow, language, childStop),
                    workerIndex};
            });
            ++inFlight;
            ++chunkIndex;
            if (nominalEnd >= T) {
                break;
            }
            if (progressHandler) {
                progressHandler(std::min(
                    1.0, std::max(0.0, static_cast<double>(end) / static_cast<double>(T))));
            }
            decision = chunkIndex < plan.size()
                           ? plan[chunkIndex]
                           : ChunkStartDecision{nextStart + sizes.strideSamples, false};
            nextStart = decision.start;
            if (freeWorkers.empty() && inFlight > 0) {
                collect();
            }
        }
        while (inFlight > 0) {
            checkStop(stop);
            collect();
        }
    }

    std::vector<std::vector<DecodedToken>> chunks;
    std::vector<WindowSpan> heard;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i]) {
            chunks.push_back(std::move(*results[i]));
            heard.push_back(spans[i]);
        }
    }
    const IdleCores::Holding core;  // the second looks compute here, the windows all done
    return buildResult(
        manager,
        recoverUnheardSpeech(*workers.front(), decoderLayers, levels,
                             mergeChunkResults(std::move(chunks), manager.vocabulary(), heard),
                             language, stop),
        startTime);
}

ASRResult ChunkProcessor::transcribeAtPauses(AsrManager& manager,
                                             const std::vector<AsrManager*>& workers,
                                             int decoderLayers, Clock::time_point startTime,
                                             const ProgressHandler& progressHandler,
                                             std::optional<Language> language,
                                             std::stop_token stop) const {
    const SpeechLevels levels = measureSpeechLevels();
    const std::vector<WindowSpan> plan =
        planPauseWindows(manager.config().longestWindowSamples, levels);

    // Each window's words depend on its audio alone, whichever worker decodes it and however
    // many run side by side.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const auto sideBySide =
        static_cast<unsigned>(std::max<std::size_t>(1, std::min(workers.size(), plan.size())));
    MLModel::limitIntraOpThreads(static_cast<int>(std::max(1u, cores / sideBySide)));
    const IdleCores::Lending lending(static_cast<int>(sideBySide) * MLModel::intraOpThreads());

    std::vector<std::vector<DecodedToken>> results(plan.size());
    {
        struct Done {
            std::size_t index;
            std::vector<DecodedToken> tokens;
            std::size_t worker;
        };
        TaskGroup<Done> group(static_cast<int>(sideBySide), stop);
        std::vector<std::size_t> free;
        for (std::size_t i = 0; i < sideBySide; ++i) {
            free.push_back(i);
        }
        std::size_t inFlight = 0;
        std::size_t handed = 0;
        const auto collect = [&] {
            Done done = group.next();
            results[done.index] = std::move(done.tokens);
            free.push_back(done.worker);
            --inFlight;
        };
        for (std::size_t k = 0; k < plan.size(); ++k) {
            checkStop(stop);
            const WindowSpan span = plan[k];
            ChunkWindow w;
            w.decoderLayers = decoderLayers;
            w.samples = readSamples(*sampleSource, span.start, span.end - span.start);
            w.windowStartSample = span.start;
            // A window cut in a pause holds its last utterance to the end.
            w.isLastChunk = k + 1 == plan.size() || plan[k + 1].start >= span.end;
            const int padded = std::max<int>(
                kWindow, static_cast<int>((span.end - span.start + kFrame - 1) / kFrame * kFrame));
            if (free.empty()) {
                collect();
            }
            const std::size_t index = free.front();
            free.erase(free.begin());
            AsrManager* worker = workers[index];
            group.add([worker, w = std::move(w), padded, language, k,
                       index](std::stop_token childStop) mutable {
                const IdleCores::Holding core;
                return Done{k, decodeWindow(*worker, std::move(w), padded, language, childStop),
                            index};
            });
            ++inFlight;
            handed = k + 1;
            if (progressHandler && handed < plan.size()) {
                progressHandler(std::min(
                    1.0, static_cast<double>(span.end) / static_cast<double>(totalSamples)));
            }
        }
        while (inFlight > 0) {
            checkStop(stop);
            collect();
        }
    }

    // Windows cut in a pause follow one another; a run of overlapping ones is merged at its
    // seams, as the grid's windows are.
    std::vector<DecodedToken> tokens;
    for (std::size_t k = 0; k < plan.size();) {
        std::size_t last = k;
        while (last + 1 < plan.size() && plan[last + 1].start < plan[last].end) {
            ++last;
        }
        std::vector<std::vector<DecodedToken>> run;
        std::vector<WindowSpan> spans;
        for (std::size_t i = k; i <= last; ++i) {
            run.push_back(std::move(results[i]));
            spans.push_back(plan[i]);
        }
        for (DecodedToken& t : mergeChunkResults(std::move(run), manager.vocabulary(), spans)) {
            tokens.push_back(t);
        }
        k = last + 1;
    }
    const IdleCores::Holding core;
    return buildResult(manager,
                       recoverUnheardSpeech(*workers.front(), decoderLayers, levels,
                                            std::move(tokens), language, stop),
                       startTime);
}

std::vector<DecodedToken> ChunkProcessor::recoverUnheardSpeech(AsrManager& worker,
                                                               int decoderLayers,
                                                               const SpeechLevels& levels,
                                                               std::vector<DecodedToken> tokens,
                                                               std::optional<Language> language,
                                                               const std::stop_token& stop) const {
    const std::int64_t T = totalSamples;
    // Each onset is looked at once. A look whose first word comes well after the onset stayed
    // deaf to the start of the stretch: the next start is tried, and the look that reaches
    // nearest the onset is kept. A look that hears a sentence and stalls again leaves the
    // stretch's later onsets for the next round; the rounds end when no onset is left unlooked.
    std::vector<std::int64_t> looked;
    const auto byTime = [](const DecodedToken& a, const DecodedToken& b) {
        return a.timestamp < b.timestamp;
    };
    for (bool progressed = true; progressed;) {
        progressed = false;
        for (const UnheardSpeech& stretch : findUnheardSpeech(tokens, levels)) {
            if (std::find(looked.begin(), looked.end(), stretch.onset) != looked.end()) {
                continue;
            }
            looked.push_back(stretch.onset);
            const std::int64_t firstStart =
                std::max<std::int64_t>(0, (stretch.onset - onsetLeadSamples) / kFrame * kFrame);
            const auto firstFrame = static_cast<int>(stretch.onset / kFrame);
            const auto endFrame = static_cast<int>(stretch.end / kFrame);
            std::vector<DecodedToken> best;
            for (int attempt = 0; attempt < kTriesPerStretch; ++attempt) {
                checkStop(stop);
                const std::int64_t start = firstStart - attempt * kFrame;
                const std::int64_t end = std::min({stretch.end, start + kWindow - kFrame, T});
                if (start < 0 || end - start < kShortestLook) {
                    break;
                }
                ChunkWindow w;
                w.decoderLayers = decoderLayers;
                w.samples = readSamples(*sampleSource, start, end - start);
                w.windowStartSample = start;
                w.isLastChunk = end >= T;
                std::vector<DecodedToken> heard;
                for (const DecodedToken& t :
                     decodeWindow(worker, std::move(w), kWindow, language, stop)) {
                    if (t.timestamp >= firstFrame && t.timestamp < endFrame) {
                        heard.push_back(t);
                    }
                }
                if (!heard.empty() &&
                    (best.empty() || heard.front().timestamp < best.front().timestamp)) {
                    best = std::move(heard);
                }
                if (!best.empty() && best.front().timestamp <= firstFrame + kOnsetReachFrames) {
                    break;
                }
            }
            if (!best.empty()) {
                const auto at =
                    std::lower_bound(tokens.begin(), tokens.end(), best.front(), byTime);
                tokens.insert(at, best.begin(), best.end());
                progressed = true;
                break;  // the stretches after this one are found again on the new tokens
            }
        }
    }
    return tokens;
}

ASRResult ChunkProcessor::buildResult(AsrManager& manager, const std::vector<DecodedToken>& tokens,
                                      Clock::time_point startTime) const {
    std::vector<int> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const DecodedToken& t : tokens) {
        ids.push_back(t.token);
        timestamps.push_back(t.timestamp);
        confidences.push_back(t.confidence);
        durations.push_back(t.duration);
    }
    ASRResult result;
    result.processingTime = std::chrono::duration<double>(Clock::now() - startTime).count();
    result.text = manager.convertTokensToText(ids);
    result.tokenTimings = manager.buildTokenTimings(ids, timestamps, confidences, durations);
    const bool empty = result.text.find_first_not_of(" \t\n\r\v\f") == std::string::npos;
    result.confidence =
        manager.calculateConfidence(static_cast<int>(ids.size()), empty, confidences);
    result.duration =
        static_cast<double>(totalSamples) / static_cast<double>(manager.config().sampleRate);
    return result;
}

// ---- the dual-decode path
// ------------------------------------------------------------------------

ASRResult ChunkProcessor::transcribeWithArbitration(
    AsrManager& manager, const std::vector<AsrManager*>& workers, int decoderLayers,
    int windowSamples, Clock::time_point startTime, const ProgressHandler& progressHandler,
    std::optional<Language> language, std::stop_token stop) const {
    constexpr int chunkWindow = 239360;  // the chunk length without mel context
    constexpr std::int64_t warmupLimit = 8960;
    constexpr std::size_t maxProbes = 3;
    const AppLogger log("ChunkProcessor");
    const int overlap = alignedOverlapSamples(chunkWindow);
    int stride = chunkWindow - overlap;
    if (stride < kFrame + 1) {
        stride = kFrame;
    }
    stride = stride / kFrame * kFrame;
    const auto planA = planQuietStarts(chunkWindow, stride, false);
    const auto planB = planQuietStarts(chunkWindow, stride, true);
    const auto planC = planUniformStarts(stride);
    const std::size_t n = planA.size();
    AsrManager& recogniser = workers.empty() ? manager : *workers.front();
    const std::int64_t T = totalSamples;

    const auto spanOf = [&](std::int64_t start, std::int64_t warmup) {
        const std::int64_t length = std::max<std::int64_t>(chunkWindow - warmup, kFrame);
        return WindowSpan{start - warmup, std::min(start + length, T)};
    };
    const auto decode = [&](std::int64_t start, std::int64_t warmup) -> std::vector<DecodedToken> {
        const WindowSpan span = spanOf(start, warmup);
        if (start >= span.end) {
            return {};
        }
        ChunkWindow w;
        w.decoderLayers = decoderLayers;
        w.samples = readSamples(*sampleSource, span.start, span.end - span.start);
        w.windowStartSample = span.start;
        w.isLastChunk = span.end >= T;  // the nominal end reaches the recording's
        if (warmup > 0) {
            w.minimumEmitFrame = static_cast<int>(start / kFrame);
            w.startFrameOverride = 0;
        }
        return decodeWindow(recogniser, std::move(w), windowSamples, language, stop);
    };
    const auto report = [&](double fraction) {
        if (progressHandler) {
            progressHandler(std::min(fraction, 1.0));
        }
    };

    std::vector<std::vector<DecodedToken>> results;
    std::vector<WindowSpan> spans;
    results.reserve(n);
    results.push_back(decode(planA[0].start, 0));
    spans.push_back(spanOf(planA[0].start, 0));
    report(1.0 / static_cast<double>(n));

    const std::size_t probes = std::min(n - 1, maxProbes);
    std::vector<std::vector<DecodedToken>> probeA, probeB, probeC;
    for (std::size_t i = 1; i <= probes; ++i) {
        checkStop(stop);
        auto tokensA = decode(planA[i].start, 0);
        const std::int64_t warmup =
            planB[i].useWarmupPrefix ? std::min(planB[i].start, warmupLimit) : 0;
        auto tokensB = warmup == 0 && planB[i].start == planA[i].start
                           ? tokensA
                           : decode(planB[i].start, warmup);
        auto tokensC = planC[i].start == planA[i].start ? tokensA : decode(planC[i].start, 0);
        probeA.push_back(std::move(tokensA));
        probeB.push_back(std::move(tokensB));
        probeC.push_back(std::move(tokensC));
    }
    const ChunkPlan choice = arbitrateChunkPlans(probeA, probeB, probeC, log);
    auto& chosen = choice == ChunkPlan::A ? probeA : choice == ChunkPlan::B ? probeB : probeC;
    const auto& plan = choice == ChunkPlan::A ? planA : choice == ChunkPlan::B ? planB : planC;
    const bool useWarmup = choice == ChunkPlan::B;
    const auto warmupAt = [&](std::size_t i) {
        return useWarmup && plan[i].useWarmupPrefix ? std::min(plan[i].start, warmupLimit)
                                                    : std::int64_t(0);
    };
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        results.push_back(std::move(chosen[i]));
        spans.push_back(spanOf(plan[i + 1].start, warmupAt(i + 1)));
    }
    if (n > 1) {
        report(static_cast<double>(probes + 1) / static_cast<double>(n));
    }
    for (std::size_t i = probes + 1; i < plan.size(); ++i) {
        checkStop(stop);
        const std::int64_t warmup = warmupAt(i);
        results.push_back(decode(plan[i].start, warmup));
        spans.push_back(spanOf(plan[i].start, warmup));
        report(static_cast<double>(i + 1) / static_cast<double>(n));
    }
    // A quiet-point plan has one start per grid boundary, and its last start may lie up to 50
    // frames before the last boundary: the chunk from there can end before the recording does.
    // Further chunks on the grid hear the rest, as the worker pool's plan goes on past its end.
    std::int64_t lastStart = plan.back().start;
    std::int64_t lastEnd =
        lastStart + chunkWindow -
        (useWarmup && plan.back().useWarmupPrefix ? std::min(lastStart, warmupLimit) : 0);
    while (lastEnd < T) {
        checkStop(stop);
        lastStart += stride;
        lastEnd = lastStart + chunkWindow;
        results.push_back(decode(lastStart, 0));
        spans.push_back(spanOf(lastStart, 0));
    }
    return buildResult(
        manager,
        recoverUnheardSpeech(recogniser, decoderLayers, measureSpeechLevels(),
                             mergeChunkResults(std::move(results), manager.vocabulary(), spans),
                             language, stop),
        startTime);
}

}  // namespace murmeltide
