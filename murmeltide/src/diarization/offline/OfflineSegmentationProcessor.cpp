#include "murmeltide/diarization/OfflineSegmentationProcessor.hpp"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <optional>
#include <semaphore>
#include <thread>
#include <utility>

#include "IntraOpTeam.hpp"
#include "OfflineArrays.hpp"
#include "murmeltide/diarization/PowersetDecoding.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/ZeroCopyFeatureProvider.hpp"

namespace murmeltide {

namespace {

using Clock = std::chrono::steady_clock;
using E = OfflineDiarizationError;

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw CancellationError();
}

// Fills a batch's input rows with consecutive windows, a step apart. Every sample is read from
// the source once: the run's first window whole, every later one only its `step` new samples.
// A window's overlap with the one before it is copied from rows that already hold it, across
// batches too.
struct WindowReader {
    const AudioSampleSource& source;
    std::int64_t total;
    std::int64_t window;
    std::int64_t step;
    const float* previousRow = nullptr;  // the window before the next batch's first
    std::int64_t previousStart = -1;
    MLMultiArrayPtr previousInput;  // keeps previousRow alive

    std::int64_t keep() const { return std::max<std::int64_t>(window - step, 0); }

    // Samples [from, from + count) of the recording into `to`, zeros past its end.
    void read(float* to, std::int64_t from, std::int64_t count) const {
        const std::int64_t n = std::max<std::int64_t>(std::min(total - from, count), 0);
        if (n > 0)
            source.copySamples(to, from, n);
        std::fill(to + n, to + count, 0.0f);
    }

    // On the calling thread: the first row whole (its overlap from the window before, when
    // there is one, before anything else is written: the pool may hand out the previous batch's
    // array again, whose last row that window is) and every later row's new samples, in source
    // order. `inOrder`: each later row takes its overlap from the row before as it goes, while
    // that row is still in this core's cache; else the overlaps are left to copyOverlaps and
    // the call returns whether any are.
    bool readNew(float* rows, std::int64_t stride, std::int64_t first, std::int64_t count,
                 bool inOrder) {
        const std::int64_t k = keep();
        if (k > 0 && previousRow && first == previousStart + step) {
            std::memmove(rows, previousRow + step, std::size_t(k) * sizeof(float));
            read(rows + k, first + k, window - k);
        } else {
            read(rows, first, window);
        }
        for (std::int64_t i = 1; i < count; ++i) {
            float* row = rows + i * stride;
            const std::int64_t s = first + i * step;
            if (k > 0) {
                if (inOrder)
                    std::memcpy(row, row - stride + step, std::size_t(k) * sizeof(float));
                read(row + k, s + k, window - k);
            } else {
                read(row, s, window);
            }
        }
        previousRow = rows + (count - 1) * stride;
        previousStart = first + (count - 1) * step;
        return !inOrder && k > 0 && count > 1;
    }

    // Then the overlaps of rows [from, to) (all after the first): window i's first keep
    // samples, which lie in the first row and in the new samples of the rows between. Those are
    // all written by readNew and none is written here, so ranges of rows copy side by side.
    void copyOverlaps(float* rows, std::int64_t stride, std::int64_t from, std::int64_t to) const {
        const std::int64_t k = keep();
        for (std::int64_t i = from; i < to; ++i) {
            float* out = rows + i * stride;
            // Positions are samples counted from the batch's first window start: the first row
            // holds [0, window), row j > 0 its new ones [window + (j - 1) step, window + j step).
            std::int64_t at = i * step;
            std::int64_t left = k;
            while (left > 0) {
                const float* held;
                std::int64_t run;
                if (at < window) {
                    held = rows + at;
                    run = window - at;
                } else {
                    const std::int64_t past = at - window;
                    const std::int64_t j = past / step + 1;
                    const std::int64_t offset = past - (j - 1) * step;
                    held = rows + j * stride + k + offset;
                    run = step - offset;
                }
                run = std::min(run, left);
                std::memcpy(out, held, std::size_t(run) * sizeof(float));
                out += run;
                at += run;
                left -= run;
            }
        }
    }
};

// The scores of one prediction as floats in window-frame-class order: read where the model put
// them when they are dense floats, else converted.
struct Scores {
    MLMultiArrayPtr array;  // keeps `values` alive when they are the model's own
    std::vector<float> converted;
    const float* values = nullptr;
    std::int64_t windows = 0;
    std::int64_t frames = 0;
    std::int64_t classes = 0;
};

Scores readScores(const MLFeatureProvider& output) {
    MLMultiArrayPtr array = output.multiArray("segments");
    if (!array)
        array = output.multiArray("log_probs");
    const auto names = output.featureNames();
    if (!array) {
        // The first array among the output names, in their listed order.
        for (const auto& name : names) {
            if ((array = output.multiArray(name)))
                break;
        }
    }
    if (!array) {
        std::string list = "[";
        bool first = true;
        for (const auto& name : names) {
            list += (first ? "\"" : ", \"") + name + "\"";
            first = false;
        }
        throw E::processingFailed(
            "Segmentation model missing expected multiarray output. "
            "Available: " +
            list + "]");
    }
    const auto& shape = array->shape();
    Scores scores;
    if (shape.size() == 2) {
        scores.windows = 1;
        scores.frames = shape[0];
        scores.classes = shape[1];
    } else if (shape.size() == 3) {
        scores.windows = shape[0];
        scores.frames = shape[1];
        scores.classes = shape[2];
    } else {
        throw E::processingFailed("Unexpected segmentation output shape " +
                                  shapeDescription(shape));
    }
    if (scores.classes < 1)
        throw E::processingFailed("Segmentation model returned no classes");
    // By shape and data type, whatever the model's layout: never a read past its elements.
    if (array->dataType() == MLMultiArrayDataType::float32 && array->isContiguous()) {
        scores.values = array->data<float>();
        scores.array = array;
    } else {
        scores.converted = array->toFloatVector();
        scores.values = scores.converted.data();
    }
    return scores;
}

// The cores this process may run on.
int availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return int(std::max(1u, std::thread::hardware_concurrency()));
    return std::max(1, CPU_COUNT(&set));
}

// One thread for a whole run that does one job at a time beside the caller: a thread made and
// ended for every batch costs more than the decoding it takes over (each ending hands its
// stack back to the system, and the next one faults it in again).
class BesideWorker {
public:
    ~BesideWorker() {
        if (thread_.joinable()) {
            wait();
            quit_ = true;
            start_.release();
        }
    }
    // Runs `job` on the worker; the previous job must have been waited for.
    void run(std::function<void()> job) {
        job_ = std::move(job);
        if (!thread_.joinable()) {
            thread_ = std::jthread([this] {
                for (;;) {
                    start_.acquire();
                    if (quit_)
                        return;
                    try {
                        job_();
                    } catch (...) {
                        failure_ = std::current_exception();
                    }
                    finished_.release();
                }
            });
        }
        running_ = true;
        start_.release();
    }
    // Waits for the job given last, if one is running; its error, once, if it failed.
    std::exception_ptr wait() {
        if (running_) {
            finished_.acquire();
            running_ = false;
        }
        return std::exchange(failure_, nullptr);
    }

private:
    std::function<void()> job_;
    std::exception_ptr failure_;
    std::binary_semaphore start_{0};
    std::binary_semaphore finished_{0};
    bool running_ = false;
    bool quit_ = false;
    std::jthread thread_;
};

}  // namespace

OfflineSegmentationProcessor::OfflineSegmentationProcessor()
    : logger_("OfflineSegmentation"),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      powerset_(offlinePowersetTable()) {}

SegmentationOutput OfflineSegmentationProcessor::process(const AudioSampleSource& audioSource,
                                                         const MLModel& model,
                                                         const OfflineDiarizerConfig& config,
                                                         const ChunkCallback& onChunk,
                                                         std::stop_token stop) {
    const std::int64_t total = audioSource.sampleCount();
    if (total <= 0)
        throw E::noSpeechDetected();
    const std::int64_t W = config.windowSamples();
    const std::int64_t S = config.stepSamples();
    if (W < 1 || W > OfflineDiarizerConfig::maxWindowSamples) {
        throw E::invalidConfiguration("segmentation window must hold between 1 and " +
                                      std::to_string(OfflineDiarizerConfig::maxWindowSamples) +
                                      " samples, got " + std::to_string(W));
    }
    logger_.debug("Offline segmentation: chunkSize=" + std::to_string(W) +
                  ", stepSize=" + std::to_string(S) + ", totalSamples=" + std::to_string(total));

    const double sampleRate = static_cast<double>(config.segmentation.sampleRate);
    const double windowSeconds = config.segmentation.windowDurationSeconds;
    PowersetDiagnostics diagnostics(powerset_, config.segmentation.speechOnsetThreshold);
    Clock::duration prepareTotal{}, predictTotal{};
    std::int64_t windowCount = 0;
    WindowReader reader{audioSource, total, W, S, nullptr, -1, nullptr};

    try {
        auto warm =
            memoryOptimizer_->getPooledBuffer("offline_segmentation_warmup_" + std::to_string(W),
                                              {1, 1, W}, MLMultiArrayDataType::float32);
        warm->fill(0);
        offline::touch(*warm);
        model.prediction(
            ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue::multiArray(warm)}}));
    } catch (const std::exception& e) {
        logger_.debug(std::string("Segmentation warmup skipped due to error: ") + e.what());
    }

    SegmentationOutput out;
    out.numSpeakers = 3;
    bool wantChunks = static_cast<bool>(onChunk);
    std::int64_t chunkIndex = 0;
    std::int64_t nextStart = 0;
    // A model that answers one window per prediction (an [F, C] output, or fewer windows than
    // it was given) is given one window at a time from then on.
    std::int64_t batchLimit = maxWindowsPerPrediction;

    // A predicted batch whose windows are decoded beside the next prediction and handed on once
    // that prediction is back: decoding an hour costs about a tenth of its predictions.
    struct Batch {
        Scores scores;
        double frameDuration = 0;
        std::vector<double> offsets;
        std::vector<FrameMatrix> logProbs;
        std::vector<FrameMatrix> weights;
        bool decoded = false;
    };
    // The windows' matrices are made by the calling thread many at a time (the next 512
    // windows, about 12 MB, once the first prediction has given their shape) and handed out
    // batch by batch; the decoder only writes them. Made a batch at a time, each batch's would
    // sit where the model's short-lived arrays of the last prediction were, and every prediction
    // would take fresh memory above them (a page fault a page); made on the decoder's thread,
    // they would come from a heap of its own that gives its memory back on every free.
    constexpr std::int64_t sparesAtOnce = 512;
    std::vector<FrameMatrix> spareLogProbs, spareWeights;
    std::int64_t windowsGiven = 0;
    const std::int64_t windowsInRun = (total - 1) / S + 1;
    const auto allocate = [&](Batch& batch) {
        const auto F = static_cast<std::size_t>(batch.scores.frames);
        const auto C = static_cast<std::size_t>(batch.scores.classes);
        if (spareLogProbs.empty()) {
            const std::int64_t windows = std::clamp<std::int64_t>(
                windowsInRun - windowsGiven, std::int64_t(batch.offsets.size()), sparesAtOnce);
            spareLogProbs.reserve(std::size_t(windows));
            spareWeights.reserve(std::size_t(windows));
            for (std::int64_t j = 0; j < windows; ++j) {
                spareLogProbs.emplace_back(F, C);
                spareWeights.emplace_back(F, 3);
            }
            // Handed out from the back: the next window takes the last made.
            std::reverse(spareLogProbs.begin(), spareLogProbs.end());
            std::reverse(spareWeights.begin(), spareWeights.end());
        }
        windowsGiven += std::int64_t(batch.offsets.size());
        const auto take = [](std::vector<FrameMatrix>& spares, std::size_t frames,
                             std::size_t width) {
            if (!spares.empty() && spares.back().size() == frames &&
                spares.back().width() == width) {
                FrameMatrix m = std::move(spares.back());
                spares.pop_back();
                return m;
            }
            return FrameMatrix(frames, width);
        };
        batch.logProbs.reserve(batch.offsets.size());
        batch.weights.reserve(batch.offsets.size());
        for (std::size_t j = 0; j < batch.offsets.size(); ++j) {
            batch.logProbs.push_back(take(spareLogProbs, F, C));
            batch.weights.push_back(take(spareWeights, F, 3));
        }
    };
    // Windows [from, to) of a batch, counted into `counters`.
    const auto decodeWindows = [](Batch& batch, std::size_t from, std::size_t to,
                                  PowersetDiagnostics& counters) {
        const auto F = static_cast<std::size_t>(batch.scores.frames);
        const auto C = static_cast<std::size_t>(batch.scores.classes);
        for (std::size_t j = from; j < to; ++j) {
            float* logProbs = batch.logProbs[j].data();
            float* weights = batch.weights[j].data();
            const float* x = batch.scores.values + j * F * C;
            counters.decodeFrames(x, F, C, logProbs, weights);
        }
    };
    const auto decode = [&](Batch& batch) {
        decodeWindows(batch, 0, batch.offsets.size(), diagnostics);
        batch.decoded = true;
    };
    const auto deliver = [&](Batch& batch) {
        for (std::size_t j = 0; j < batch.offsets.size(); ++j) {
            FrameMatrix& logProbs = batch.logProbs[j];
            FrameMatrix& weights = batch.weights[j];
            out.chunkOffsets.push_back(batch.offsets[j]);
            if (wantChunks) {
                // The window's rows go to the callback and come back: a copy would double the
                // allocations of a whole recording.
                SegmentationChunk chunk{chunkIndex, batch.offsets[j], batch.frameDuration,
                                        std::move(logProbs), std::move(weights)};
                if (onChunk(chunk))
                    wantChunks = false;
                logProbs = std::move(chunk.logProbs);
                weights = std::move(chunk.speakerWeights);
            }
            if (chunkIndex == 0)
                diagnostics.logFirstWindow(weights, logger_);
            out.logProbs.push_back(std::move(logProbs));
            out.speakerWeights.push_back(std::move(weights));
            ++chunkIndex;
        }
    };

    // The batch decoding beside the current prediction; the decoder is the only one to touch
    // it and the diagnostics until it is joined. Only when the model leaves a core free: beside
    // a prediction that runs on every core the decoder slows it by more than it saves.
    const bool besidePrediction = MLModel::intraOpThreads() < availableCores();
    std::optional<Batch> pending;
    BesideWorker decoder;

    // Work between two predictions split among the threads free for it: the model's own
    // intra-op team when it has helpers, else the decoder's thread beside the calling one when
    // a core is free (the decoder is idle then), else the calling thread alone.
    const int team = MLModel::intraOpThreads();
    const int maxParts = team > 1 ? team : (besidePrediction ? 2 : 1);
    const auto inParts = [&](const std::function<void(int part, int parts)>& work) {
        if (team > 1) {
            offline::runOnIntraOpTeam(team, work);
            return;
        }
        if (!besidePrediction) {
            work(0, 1);
            return;
        }
        decoder.run([&] { work(1, 2); });
        std::exception_ptr failure;
        try {
            work(0, 2);
        } catch (...) {
            failure = std::current_exception();
        }
        if (auto helper = decoder.wait(); helper && !failure)
            failure = helper;
        if (failure)
            std::rethrow_exception(failure);
    };
    // A batch decoded in turn, its windows split among those threads, each part counting into
    // counters of its own that are added to the run's in window order.
    const auto decodeInParts = [&](Batch& batch) {
        const std::size_t n = batch.offsets.size();
        if (maxParts <= 1 || n < 2) {
            decode(batch);
            return;
        }
        std::vector<PowersetDiagnostics> counted;
        counted.reserve(std::size_t(maxParts));
        for (int i = 0; i < maxParts; ++i)
            counted.emplace_back(powerset_, config.segmentation.speechOnsetThreshold);
        inParts([&](int part, int parts) {
            const auto p = std::size_t(part), ps = std::size_t(parts);
            decodeWindows(batch, n * p / ps, n * (p + 1) / ps, counted[p]);
        });
        for (const auto& c : counted)
            diagnostics.merge(c);
        batch.decoded = true;
    };
    const auto finishPending = [&] {
        if (const auto failure = decoder.wait()) {
            pending.reset();
            std::rethrow_exception(failure);
        }
        if (pending) {
            Batch batch = std::move(*pending);
            pending.reset();
            deliver(batch);
        }
    };

    // Runs `input` (B windows); the scores, their shape checked.
    const auto predict = [&](const MLMultiArrayPtr& input) -> Scores {
        offline::touch(*input);
        checkStop(stop);
        const auto began = Clock::now();
        const auto output = model.prediction(
            ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue::multiArray(input)}}));
        predictTotal += Clock::now() - began;
        Scores scores = readScores(*output);
        out.numFrames = scores.frames;
        out.frameDuration = windowSeconds / static_cast<double>(scores.frames);
        if (static_cast<std::int64_t>(powerset_.size()) < scores.classes) {
            logger_.error("Segmentation model returned " + std::to_string(scores.classes) +
                          " classes but only " + std::to_string(powerset_.size()) +
                          " powerset entries available");
        }
        return scores;
    };
    const auto offsetsOf = [&](const std::vector<std::int64_t>& starts, std::size_t first,
                               std::size_t count) {
        std::vector<double> offsets(count);
        for (std::size_t j = 0; j < count; ++j)
            offsets[j] = static_cast<double>(starts[first + j]) / sampleRate;
        return offsets;
    };

    try {
        bool firstBatch = true;
        for (;;) {
            checkStop(stop);
            std::vector<std::int64_t> starts;
            while (nextStart < total && static_cast<std::int64_t>(starts.size()) < batchLimit) {
                starts.push_back(nextStart);
                nextStart += S;
            }
            if (starts.empty()) {
                if (firstBatch)
                    throw E::processingFailed("Segmentation produced no analysis windows");
                break;
            }
            firstBatch = false;
            const auto B = static_cast<std::int64_t>(starts.size());
            auto input = memoryOptimizer_->getPooledBuffer(
                "offline_segmentation_audio_" + std::to_string(B) + "_" + std::to_string(W),
                {B, 1, W}, MLMultiArrayDataType::float32);
            const auto prepared = Clock::now();
            const std::int64_t rowStride = input->strides()[0];
            float* rows = input->data<float>();
            // The overlaps are copied side by side only by the model's own team. With one
            // intra-op thread the rows are filled in order: split with the decoder's thread, each
            // copy would read rows the other core wrote, and it measured no faster.
            if (reader.readNew(rows, rowStride, starts.front(), B, team <= 1)) {
                inParts([&](int part, int parts) {
                    const std::int64_t later = B - 1;
                    reader.copyOverlaps(rows, rowStride, 1 + later * part / parts,
                                        1 + later * (part + 1) / parts);
                });
            }
            reader.previousInput = input;
            prepareTotal += Clock::now() - prepared;
            windowCount += B;

            if (pending)
                decoder.run([&] { decode(*pending); });
            Scores scores = predict(input);
            finishPending();
            if (std::min(scores.windows, B) < B && B > 1) {
                logger_.warning(
                    "Segmentation model answered fewer windows than it was given; "
                    "predicting one window at a time");
                batchLimit = 1;
                auto single = memoryOptimizer_->getPooledBuffer(
                    "offline_segmentation_audio_1_" + std::to_string(W), {1, 1, W},
                    MLMultiArrayDataType::float32);
                for (std::int64_t i = 0; i < B; ++i) {
                    std::memcpy(single->data<float>(), input->data<float>() + i * rowStride,
                                std::size_t(W) * sizeof(float));
                    Batch one{predict(single),
                              out.frameDuration,
                              offsetsOf(starts, std::size_t(i), 1),
                              {},
                              {}};
                    if (one.scores.windows < 1)
                        throw E::processingFailed("Segmentation model returned no window");
                    allocate(one);
                    decode(one);
                    deliver(one);
                }
            } else {
                const auto decoded = static_cast<std::size_t>(std::min(scores.windows, B));
                Batch next{
                    std::move(scores), out.frameDuration, offsetsOf(starts, 0, decoded), {}, {}};
                allocate(next);
                pending = std::move(next);
                if (!besidePrediction) {
                    decodeInParts(*pending);
                    finishPending();
                }
            }
            checkStop(stop);
        }
        if (pending) {
            decodeInParts(*pending);
            finishPending();
        }
    } catch (...) {
        // The windows decoded before the failure still reach the callback, as they would have
        // before the next prediction; the failure is what the run ends with.
        try {
            if (!decoder.wait() && pending) {
                if (!pending->decoded)
                    decode(*pending);
                deliver(*pending);
            }
        } catch (...) {
        }
        throw;
    }
    out.numChunks = chunkIndex;

    diagnostics.logRun(out.numChunks, out.numFrames, out.frameDuration, logger_);
    if (windowCount > 0) {
        using Ms = std::chrono::duration<double, std::milli>;
        const double p = Ms(prepareTotal).count();
        const double q = Ms(predictTotal).count();
        const double n = static_cast<double>(windowCount);
        const std::string line = "Segmentation timings: windows=" + std::to_string(windowCount) +
                                 " prepareTotal=" + offline::formatFixed(p, 2) +
                                 "ms (perWindow=" + offline::formatFixed(p / n, 4) +
                                 "ms) predictionTotal=" + offline::formatFixed(q, 2) +
                                 "ms (perWindow=" + offline::formatFixed(q / n, 4) + "ms)";
        logger_.debug(line);
        offline::writeProfilingLine(line, "OfflineSegmentation");
    }
    return out;
}

}  // namespace murmeltide
