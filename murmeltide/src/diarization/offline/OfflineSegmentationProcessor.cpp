#include "murmeltide/diarization/offline/OfflineSegmentationProcessor.hpp"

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
#include "murmeltide/common/SystemInfo.hpp"
#include "murmeltide/diarization/offline/PowersetDecoding.hpp"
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

// Windows [from, to) of a batch, counted into `counters`.
void decodeWindows(Batch& batch, std::size_t from, std::size_t to, PowersetDiagnostics& counters) {
    const auto F = static_cast<std::size_t>(batch.scores.frames);
    const auto C = static_cast<std::size_t>(batch.scores.classes);
    for (std::size_t j = from; j < to; ++j) {
        float* logProbs = batch.logProbs[j].data();
        float* weights = batch.weights[j].data();
        const float* x = batch.scores.values + j * F * C;
        counters.decodeFrames(x, F, C, logProbs, weights);
    }
}

// The first prediction's set-up cost is paid on a window of silence; a model that fails here
// fails again on the first batch, where it is reported.
void warmUp(const MLModel& model, ANEMemoryOptimizer& memory, std::int64_t window,
            const AppLogger& logger) {
    try {
        auto warm = memory.getPooledBuffer("offline_segmentation_warmup_" + std::to_string(window),
                                           {1, 1, window}, MLMultiArrayDataType::float32);
        warm->fill(0);
        offline::touch(*warm);
        model.prediction(
            ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue::multiArray(warm)}}));
    } catch (const std::exception& e) {
        logger.debug(std::string("Segmentation warmup skipped due to error: ") + e.what());
    }
}

// One pass of the processor over a recording: its batches of windows, their predictions, the
// decoding beside them and the windows handed on in order.
class SegmentationRun {
public:
    SegmentationRun(const AudioSampleSource& source, const MLModel& model,
                    const OfflineDiarizerConfig& config,
                    const OfflineSegmentationProcessor::ChunkCallback& onChunk,
                    std::stop_token stop, const AppLogger& logger, ANEMemoryOptimizer& memory,
                    const std::vector<std::vector<int>>& powerset)
        : model_(model),
          config_(config),
          onChunk_(onChunk),
          stop_(std::move(stop)),
          logger_(logger),
          memory_(memory),
          powerset_(powerset),
          total_(source.sampleCount()),
          window_(config.windowSamples()),
          step_(config.stepSamples()),
          sampleRate_(static_cast<double>(config.segmentation.sampleRate)),
          windowsInRun_((total_ - 1) / step_ + 1),
          diagnostics_(powerset, config.segmentation.speechOnsetThreshold),
          reader_{source, total_, window_, step_, nullptr, -1, nullptr},
          wantChunks_(static_cast<bool>(onChunk)) {
        out_.numSpeakers = 3;
    }

    SegmentationOutput run() {
        try {
            predictAll();
        } catch (...) {
            // The windows decoded before the failure still reach the callback, as they would
            // have before the next prediction; the failure is what the run ends with, so one
            // from handing them on is dropped.
            try {
                if (!decoder_.wait() && pending_) {
                    if (!pending_->decoded)
                        decode(*pending_);
                    deliver(*pending_);
                }
            } catch (...) {
            }
            throw;
        }
        out_.numChunks = chunkIndex_;
        diagnostics_.logRun(out_.numChunks, out_.numFrames, out_.frameDuration, logger_);
        logTimings();
        return std::move(out_);
    }

private:
    void predictAll() {
        bool firstBatch = true;
        for (;;) {
            checkStop(stop_);
            const std::vector<std::int64_t> starts = nextStarts();
            if (starts.empty()) {
                if (firstBatch)
                    throw E::processingFailed("Segmentation produced no analysis windows");
                break;
            }
            firstBatch = false;
            const auto B = static_cast<std::int64_t>(starts.size());
            const MLMultiArrayPtr input = fillBatch(starts);
            if (pending_)
                decoder_.run([this] { decode(*pending_); });
            Scores scores = predict(input);
            finishPending();
            if (std::min(scores.windows, B) < B && B > 1) {
                predictOneAtATime(*input, starts);
            } else {
                const auto decoded = static_cast<std::size_t>(std::min(scores.windows, B));
                Batch next{
                    std::move(scores), out_.frameDuration, offsetsOf(starts, 0, decoded), {}, {}};
                allocate(next);
                pending_ = std::move(next);
                if (!besidePrediction_) {
                    decodeInParts(*pending_);
                    finishPending();
                }
            }
            checkStop(stop_);
        }
        if (pending_) {
            decodeInParts(*pending_);
            finishPending();
        }
    }

    // The next batch's window starts, a step apart, at most batchLimit_ of them.
    std::vector<std::int64_t> nextStarts() {
        std::vector<std::int64_t> starts;
        while (nextStart_ < total_ && static_cast<std::int64_t>(starts.size()) < batchLimit_) {
            starts.push_back(nextStart_);
            nextStart_ += step_;
        }
        return starts;
    }

    // The batch's input: one row of samples per window start.
    MLMultiArrayPtr fillBatch(const std::vector<std::int64_t>& starts) {
        const auto B = static_cast<std::int64_t>(starts.size());
        auto input = memory_.getPooledBuffer(
            "offline_segmentation_audio_" + std::to_string(B) + "_" + std::to_string(window_),
            {B, 1, window_}, MLMultiArrayDataType::float32);
        const auto prepared = Clock::now();
        const std::int64_t rowStride = input->strides()[0];
        float* rows = input->data<float>();
        // The overlaps are copied side by side only by the model's own team. With one intra-op
        // thread the rows are filled in order: split with the decoder's thread, each copy would
        // read rows the other core wrote, and it measured no faster.
        if (reader_.readNew(rows, rowStride, starts.front(), B, team_ <= 1)) {
            inParts([&](int part, int parts) {
                const std::int64_t later = B - 1;
                reader_.copyOverlaps(rows, rowStride, 1 + later * part / parts,
                                     1 + later * (part + 1) / parts);
            });
        }
        reader_.previousInput = input;
        prepareTotal_ += Clock::now() - prepared;
        windowCount_ += B;
        return input;
    }

    // Runs `input` (B windows); the scores, their shape checked.
    Scores predict(const MLMultiArrayPtr& input) {
        offline::touch(*input);
        checkStop(stop_);
        const auto began = Clock::now();
        const auto output = model_.prediction(
            ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue::multiArray(input)}}));
        predictTotal_ += Clock::now() - began;
        Scores scores = readScores(*output);
        out_.numFrames = scores.frames;
        out_.frameDuration =
            config_.segmentation.windowDurationSeconds / static_cast<double>(scores.frames);
        if (static_cast<std::int64_t>(powerset_.size()) < scores.classes) {
            logger_.error("Segmentation model returned " + std::to_string(scores.classes) +
                          " classes but only " + std::to_string(powerset_.size()) +
                          " powerset entries available");
        }
        return scores;
    }

    // A model that answers one window per prediction (an [F, C] output, or fewer windows than
    // it was given) is given the batch's windows again one at a time, and one at a time from
    // then on.
    void predictOneAtATime(const MLMultiArray& input, const std::vector<std::int64_t>& starts) {
        logger_.warning(
            "Segmentation model answered fewer windows than it was given; "
            "predicting one window at a time");
        batchLimit_ = 1;
        auto single =
            memory_.getPooledBuffer("offline_segmentation_audio_1_" + std::to_string(window_),
                                    {1, 1, window_}, MLMultiArrayDataType::float32);
        const std::int64_t rowStride = input.strides()[0];
        for (std::size_t i = 0; i < starts.size(); ++i) {
            std::memcpy(single->data<float>(), input.data<float>() + std::int64_t(i) * rowStride,
                        std::size_t(window_) * sizeof(float));
            Batch one{predict(single), out_.frameDuration, offsetsOf(starts, i, 1), {}, {}};
            if (one.scores.windows < 1)
                throw E::processingFailed("Segmentation model returned no window");
            allocate(one);
            decode(one);
            deliver(one);
        }
    }

    std::vector<double> offsetsOf(const std::vector<std::int64_t>& starts, std::size_t first,
                                  std::size_t count) const {
        std::vector<double> offsets(count);
        for (std::size_t j = 0; j < count; ++j)
            offsets[j] = static_cast<double>(starts[first + j]) / sampleRate_;
        return offsets;
    }

    // The windows' matrices are made by the calling thread many at a time (the next 512
    // windows, about 12 MB, once the first prediction has given their shape) and handed out
    // batch by batch; the decoder only writes them. Made a batch at a time, each batch's would
    // sit where the model's short-lived arrays of the last prediction were, and every
    // prediction would take fresh memory above them (a page fault a page); made on the
    // decoder's thread, they would come from a heap of its own that gives its memory back on
    // every free.
    void allocate(Batch& batch) {
        constexpr std::int64_t sparesAtOnce = 512;
        const auto F = static_cast<std::size_t>(batch.scores.frames);
        const auto C = static_cast<std::size_t>(batch.scores.classes);
        if (spareLogProbs_.empty()) {
            const std::int64_t windows = std::clamp<std::int64_t>(
                windowsInRun_ - windowsGiven_, std::int64_t(batch.offsets.size()), sparesAtOnce);
            spareLogProbs_.reserve(std::size_t(windows));
            spareWeights_.reserve(std::size_t(windows));
            for (std::int64_t j = 0; j < windows; ++j) {
                spareLogProbs_.emplace_back(F, C);
                spareWeights_.emplace_back(F, 3);
            }
            // Handed out from the back: the next window takes the last made.
            std::reverse(spareLogProbs_.begin(), spareLogProbs_.end());
            std::reverse(spareWeights_.begin(), spareWeights_.end());
        }
        windowsGiven_ += std::int64_t(batch.offsets.size());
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
            batch.logProbs.push_back(take(spareLogProbs_, F, C));
            batch.weights.push_back(take(spareWeights_, F, 3));
        }
    }

    void decode(Batch& batch) {
        decodeWindows(batch, 0, batch.offsets.size(), diagnostics_);
        batch.decoded = true;
    }

    // Work between two predictions split among the threads free for it: the model's own
    // intra-op team when it has helpers, else the decoder's thread beside the calling one when
    // a core is free (the decoder is idle then), else the calling thread alone.
    void inParts(const std::function<void(int part, int parts)>& work) {
        if (team_ > 1) {
            offline::runOnIntraOpTeam(team_, work);
            return;
        }
        if (!besidePrediction_) {
            work(0, 1);
            return;
        }
        decoder_.run([&] { work(1, 2); });
        std::exception_ptr failure;
        try {
            work(0, 2);
        } catch (...) {
            failure = std::current_exception();
        }
        if (auto helper = decoder_.wait(); helper && !failure)
            failure = helper;
        if (failure)
            std::rethrow_exception(failure);
    }

    // A batch decoded in turn, its windows split among those threads, each part counting into
    // counters of its own that are added to the run's in window order.
    void decodeInParts(Batch& batch) {
        const std::size_t n = batch.offsets.size();
        if (maxParts_ <= 1 || n < 2) {
            decode(batch);
            return;
        }
        std::vector<PowersetDiagnostics> counted;
        counted.reserve(std::size_t(maxParts_));
        for (int i = 0; i < maxParts_; ++i)
            counted.emplace_back(powerset_, config_.segmentation.speechOnsetThreshold);
        inParts([&](int part, int parts) {
            const auto p = std::size_t(part), ps = std::size_t(parts);
            decodeWindows(batch, n * p / ps, n * (p + 1) / ps, counted[p]);
        });
        for (const auto& c : counted)
            diagnostics_.merge(c);
        batch.decoded = true;
    }

    // Joins the decoder and hands the pending batch on.
    void finishPending() {
        if (const auto failure = decoder_.wait()) {
            pending_.reset();
            std::rethrow_exception(failure);
        }
        if (pending_) {
            Batch batch = std::move(*pending_);
            pending_.reset();
            deliver(batch);
        }
    }

    void deliver(Batch& batch) {
        for (std::size_t j = 0; j < batch.offsets.size(); ++j) {
            FrameMatrix& logProbs = batch.logProbs[j];
            FrameMatrix& weights = batch.weights[j];
            out_.chunkOffsets.push_back(batch.offsets[j]);
            if (wantChunks_) {
                // The window's rows go to the callback and come back: a copy would double the
                // allocations of a whole recording.
                SegmentationChunk chunk{chunkIndex_, batch.offsets[j], batch.frameDuration,
                                        std::move(logProbs), std::move(weights)};
                if (onChunk_(chunk))
                    wantChunks_ = false;
                logProbs = std::move(chunk.logProbs);
                weights = std::move(chunk.speakerWeights);
            }
            if (chunkIndex_ == 0)
                diagnostics_.logFirstWindow(weights, logger_);
            out_.logProbs.push_back(std::move(logProbs));
            out_.speakerWeights.push_back(std::move(weights));
            ++chunkIndex_;
        }
    }

    void logTimings() const {
        if (windowCount_ <= 0)
            return;
        using Ms = std::chrono::duration<double, std::milli>;
        const double p = Ms(prepareTotal_).count();
        const double q = Ms(predictTotal_).count();
        const double n = static_cast<double>(windowCount_);
        const std::string line = "Segmentation timings: windows=" + std::to_string(windowCount_) +
                                 " prepareTotal=" + offline::formatFixed(p, 2) +
                                 "ms (perWindow=" + offline::formatFixed(p / n, 4) +
                                 "ms) predictionTotal=" + offline::formatFixed(q, 2) +
                                 "ms (perWindow=" + offline::formatFixed(q / n, 4) + "ms)";
        logger_.debug(line);
        offline::writeProfilingLine(line, "OfflineSegmentation");
    }

    const MLModel& model_;
    const OfflineDiarizerConfig& config_;
    const OfflineSegmentationProcessor::ChunkCallback& onChunk_;
    const std::stop_token stop_;
    const AppLogger& logger_;
    ANEMemoryOptimizer& memory_;
    const std::vector<std::vector<int>>& powerset_;
    const std::int64_t total_;
    const std::int64_t window_;
    const std::int64_t step_;
    const double sampleRate_;
    const std::int64_t windowsInRun_;

    PowersetDiagnostics diagnostics_;
    Clock::duration prepareTotal_{}, predictTotal_{};
    std::int64_t windowCount_ = 0;
    WindowReader reader_;

    SegmentationOutput out_;
    bool wantChunks_;
    std::int64_t chunkIndex_ = 0;
    std::int64_t nextStart_ = 0;
    // Lowered to 1 once the model answers one window per prediction.
    std::int64_t batchLimit_ = OfflineSegmentationProcessor::maxWindowsPerPrediction;

    std::vector<FrameMatrix> spareLogProbs_, spareWeights_;
    std::int64_t windowsGiven_ = 0;

    // The batch decoding beside the current prediction; the decoder is the only one to touch
    // it and the diagnostics until it is joined. Only when the model leaves a core free: beside
    // a prediction that runs on every core the decoder slows it by more than it saves.
    const bool besidePrediction_ = MLModel::intraOpThreads() < SystemInfo::usableProcessors();
    const int team_ = MLModel::intraOpThreads();
    const int maxParts_ = team_ > 1 ? team_ : (besidePrediction_ ? 2 : 1);
    std::optional<Batch> pending_;
    // Last, so that it is joined before anything its job may touch goes.
    BesideWorker decoder_;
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
    warmUp(model, *memoryOptimizer_, W, logger_);
    return SegmentationRun(audioSource, model, config, onChunk, std::move(stop), logger_,
                           *memoryOptimizer_, powerset_)
        .run();
}

}  // namespace murmeltide
