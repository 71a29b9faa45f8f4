/*
 * Turns a recording into a timeline of speaker activity: audio becomes log-mel frames, overlapping
 * windows of them go through a model, and the windows' outputs are stitched into one matrix.
 * Because the model may order speakers differently in each window, the columns are matched on the
 * overlap before they are merged. `OfflineSortformerModels` holds the model with its reusable
 * input arrays, and `OfflineSortformerDiarizer` keeps one such object behind `lock_`. Processing
 * holds that lock from start to finish, since the input arrays and the first analyser are shared
 * state. A model must be loaded first, or processing throws.
 */
#include "murmeltide/diarization/sortformer/OfflineSortformerDiarizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <limits>
#include <numeric>
#include <thread>

#include "CentredMel.hpp"
#include "common/InParts.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/SystemInfo.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace murmeltide {

namespace {

using E = SortformerError;
using Clock = std::chrono::steady_clock;

const AppLogger& modelsLogger() {
    static const AppLogger instance("OfflineSortformerModels");
    return instance;
}

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Mel frames framed at a time by each thread of a long recording's framing (a megabyte).
constexpr std::int64_t kMelBlockFrames = 2048;

// Below this many mel frames a pass runs on one thread: threads would cost more than they save.
std::int64_t partsFor(std::int64_t frames) {
    // At 16 kHz with a hop of 160 samples there are 100 frames a second, so the limit is 200
    // seconds of audio.
    return frames < 20000 ? 1 : std::min<std::int64_t>(4, SystemInfo::usableProcessors());
}

}  // namespace

// Allocates the padded-window and length inputs once; `predict` overwrites them on later calls
// instead of allocating again.
OfflineSortformerModels::OfflineSortformerModels(OfflineSortformerConfig c, MLModelPtr model,
                                                 double duration)
    : mainModel(std::move(model)),
      compilationDuration(duration),
      config(c),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()) {
    melArray = memoryOptimizer->createAlignedArray({1, c.melFeatures, c.windowMelFrames()},
                                                   MLMultiArrayDataType::float32);
    melLengthArray = memoryOptimizer->createAlignedArray({1}, MLMultiArrayDataType::int32);
}

// The reported duration covers reading the model only, as the clock starts after the path is
// resolved. The file extension decides between the compiled and the package loader.
OfflineSortformerModels OfflineSortformerModels::load(const std::filesystem::path& folder,
                                                      const OfflineSortformerConfig& config,
                                                      MLComputeUnits computeUnits) {
    const std::filesystem::path modelPath = ModelHub::compiledOrPackage(
        folder / ModelNames::Sortformer::offlineBundle(config.precision));
    const auto start = Clock::now();
    MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    MLModelPtr model = modelPath.extension() == ".mlmodelc"
                           ? MLModel::load(modelPath, configuration)
                           : MLModel::loadPackage(modelPath, configuration);
    const double duration = secondsSince(start);
    modelsLogger().info("Loaded offline Sortformer model in " + formatFixed(duration, 2) +
                        "s (computeUnits=" + std::to_string(int(configuration.computeUnits)) + ")");
    return OfflineSortformerModels(config, std::move(model), duration);
}

// Here the duration includes any download, because the clock starts before the hub is asked. An
// entry that exists but holds a null model is treated like a missing one.
OfflineSortformerModels OfflineSortformerModels::downloadAndLoad(
    const OfflineSortformerConfig& config,
    const std::optional<std::filesystem::path>& cacheDirectory, MLComputeUnits computeUnits,
    const ModelHub::ProgressHandler& progressHandler) {
    const auto start = Clock::now();
    const std::filesystem::path target =
        cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const std::string path = ModelNames::Sortformer::offlineBundle(config.precision);
    modelsLogger().info("Downloading offline Sortformer model: " + path + "...");
    SystemInfo::logOnce(modelsLogger());
    auto models =
        ModelHub::loadModels(Repo::sortformer, {path}, target, computeUnits, path, progressHandler);
    const auto found = models.find(path);
    if (found == models.end() || !found->second)
        throw E::modelLoadFailed("Failed to load offline Sortformer model from HuggingFace");
    const double duration = secondsSince(start);
    modelsLogger().info("Offline Sortformer model loaded from HuggingFace in " +
                        formatFixed(duration, 2) + "s");
    return OfflineSortformerModels(config, found->second, duration);
}

namespace {

// An int32 output is refused along with an absent or non-array one; what passes is handed back as
// a flat float vector.
std::vector<float> speakerPredictions(const MLFeatureProvider& result) {
    const auto value = result.featureValue("speaker_preds");
    if (!value || value->type() != MLFeatureType::multiArray || !value->multiArrayValue() ||
        value->multiArrayValue()->dataType() == MLMultiArrayDataType::int32)
        throw SortformerError::inferenceFailed("Missing speaker_preds");
    return value->multiArrayValue()->toFloatVector();
}

}  // namespace

// Runs one window of frame-major mel and returns the flat predictions. The frame count is cut to
// what `mel` really holds and to the window size: a claim of 1200 frames over 128,000 floats of
// 128 bins gives n = 1000. Although const, it writes to the shared input arrays, so calls on one
// object must not overlap.
std::vector<float> OfflineSortformerModels::predict(std::span<const float> mel,
                                                    std::int64_t melFrameCount) const {
    const std::int64_t W = config.windowMelFrames(), B = config.melFeatures;
    const std::int64_t n = std::clamp<std::int64_t>(
        std::min<std::int64_t>(melFrameCount, std::int64_t(mel.size()) / B), 0, W);
    // Only a full window can be passed as a view; a shorter one needs zero padding up to W, which
    // the caller's buffer does not provide.
    if (n == W) {
        // A full window is handed to the model where it lies, as a bin-major view over the
        // frame-major frames (bin stride 1, frame stride 128): no transposed copy per window.
        melLengthArray->data<std::int32_t>()[0] = std::int32_t(n);
        // Bin b of frame t is found at t * B + b: with B = 128, bin 3 of frame 2 is float 259. The
        // caller's buffer must stay alive until the prediction returns.
        const auto view = MLMultiArray::wrap(const_cast<float*>(mel.data()), {1, B, W},
                                             MLMultiArrayDataType::float32, {B * W, 1, B});
        return speakerPredictions(*mainModel->prediction(MLDictionaryFeatureProvider(
            {{"mel", MLFeatureValue::multiArray(view)},
             {"mel_length", MLFeatureValue::multiArray(melLengthArray)}})));
    }
    float* out = melArray->data<float>();
    const auto& strides = melArray->strides();
    // The stride is taken from the array because an aligned allocation may leave a gap between bin
    // rows, so W is not assumed.
    const std::int64_t binStride = strides.size() >= 2 ? strides[strides.size() - 2] : W;
    // Turned bin-major a tile at a time: column by column, every read of a 3,072-frame window
    // would land a row of 128 floats further on and miss the cache.
    constexpr std::int64_t tile = 16;
    for (std::int64_t t0 = 0; t0 < n; t0 += tile) {
        const std::int64_t t1 = std::min(n, t0 + tile);
        for (std::int64_t b0 = 0; b0 < B; b0 += tile) {
            const std::int64_t b1 = std::min(B, b0 + tile);
            for (std::int64_t b = b0; b < b1; ++b) {
                float* row = out + b * binStride;
                for (std::int64_t t = t0; t < t1; ++t)
                    row[t] = mel[std::size_t(t * B + b)];
            }
        }
    }
    // The array is reused, so without this the frames after n would still hold an earlier window's
    // values.
    for (std::int64_t b = 0; b < B; ++b)
        std::fill(out + b * binStride + n, out + b * binStride + W, 0.0f);
    melLengthArray->data<std::int32_t>()[0] = std::int32_t(n);
    const MLDictionaryFeatureProvider input(
        {{"mel", MLFeatureValue::multiArray(melArray)},
         {"mel_length", MLFeatureValue::multiArray(melLengthArray)}});
    return speakerPredictions(*mainModel->prediction(input));
}

// The analyser's settings are fixed here, while other code steps through its output by
// `config_.melFeatures`; that value therefore has to match the 128 bins, just as
// `config_.sampleRate` has to match 16000.
OfflineSortformerDiarizer::OfflineSortformerDiarizer(
    OfflineSortformerConfig config, std::optional<DiarizerTimelineConfig> timelineConfig)
    : config_(config),
      timelineConfig_(timelineConfig.value_or(DiarizerTimelineConfig::make(
          config.numSpeakers, OfflineSortformerConfig::frameDurationSeconds()))),
      logger_("OfflineSortformerDiarizer"),
      melSpectrogram_(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                      AudioMelSpectrogram::LogFloorMode::additive, false) {}

// Waits for a running `process` call to finish, since both take `lock_`.
bool OfflineSortformerDiarizer::isAvailable() const {
    std::lock_guard guard(lock_);
    return models_.has_value();
}

void OfflineSortformerDiarizer::loadModels(OfflineSortformerModels models) {
    std::lock_guard guard(lock_);
    models_ = std::move(models);
}

// The model is read before `loadModels` takes the lock, so processing can go on with the old one
// meanwhile. If reading throws, the old model stays in place.
void OfflineSortformerDiarizer::initialize(const std::filesystem::path& folder,
                                           MLComputeUnits computeUnits) {
    loadModels(OfflineSortformerModels::load(folder, config_, computeUnits));
}

void OfflineSortformerDiarizer::initialize(MLComputeUnits computeUnits,
                                           const ModelHub::ProgressHandler& progressHandler) {
    loadModels(OfflineSortformerModels::downloadAndLoad(config_, std::nullopt, computeUnits,
                                                        progressHandler));
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::process(
    const std::filesystem::path& audioFile) {
    const AudioConverter converter(double(config_.sampleRate), false);
    const auto samples = converter.resampleAudioFile(audioFile);
    // The samples are already at the configured rate; passing no rate stops the overload from
    // resampling them again.
    return process(samples, std::nullopt);
}

// Uses the member analyser, so the caller must hold `lock_`. Short recordings take one pass,
// longer ones are split between threads.
AudioMelSpectrogram::FlatResult OfflineSortformerDiarizer::features(
    std::span<const float> samples) {
    const std::int64_t frames = melSpectrogram_.frameCount(
        std::int64_t(samples.size()), AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t parts = partsFor(frames);
    if (parts <= 1)
        return melSpectrogram_.computeFlatTransposed(samples, 0.0f,
                                                     AudioMelSpectrogram::PaddingMode::center);
    // An hour is minutes of framing on one core: the stretches are framed side by side, each by
    // an analyser of its own (made here, before the threads start).
    const std::int64_t B = config_.melFeatures;
    AudioMelSpectrogram::FlatResult result;
    result.mel.resize(std::size_t(frames * B));
    result.melLength = result.numFrames = int(frames);
    std::vector<std::unique_ptr<AudioMelSpectrogram>> analysers;
    for (std::int64_t part = 1; part < parts; ++part)
        analysers.push_back(std::make_unique<AudioMelSpectrogram>(
            melSpectrogram_.sampleRate(), melSpectrogram_.nMels(), melSpectrogram_.nFFT(),
            melSpectrogram_.hopLength(), melSpectrogram_.winLength(), melSpectrogram_.preemph(),
            melSpectrogram_.padTo(), melSpectrogram_.logFloor(), melSpectrogram_.logFloorMode(),
            melSpectrogram_.windowPeriodic()));
    // The parts meet without gap or overlap: 30,001 frames in 4 parts split at 7500, 15,000 and
    // 22,500. Each thread writes its own rows of `result.mel`, so no lock is needed.
    inParts(parts, [&](std::int64_t part) {
        const std::int64_t first = frames * part / parts, last = frames * (part + 1) / parts;
        AudioMelSpectrogram& analyser =
            part == 0 ? melSpectrogram_ : *analysers[std::size_t(part - 1)];
        // In blocks: each block's frames are copied while they are still in the processor's
        // cache, and the analyser's buffers stay small.
        for (std::int64_t at = first; at < last; at += kMelBlockFrames)
            centredMelFramesInto(analyser, samples, at, std::min(kMelBlockFrames, last - at),
                                 result.mel.data() + at * B);
    });
    return result;
}

std::unique_ptr<DiarizerTimeline> OfflineSortformerDiarizer::process(
    std::span<const float> input, std::optional<double> sampleRate) {
    std::lock_guard guard(lock_);
    if (!models_)
        throw E::notInitialized();
    // Audio already at the model's rate is read where it lies: an hour is 230 MB to copy.
    std::vector<float> converted;
    // A missing rate means the input is taken to be at the configured rate.
    const bool resampling =
        sampleRate && *sampleRate != double(config_.sampleRate) && !input.empty();
    if (resampling)
        converted = AudioConverter(double(config_.sampleRate), false)
                        .resample(std::vector<float>(input.begin(), input.end()), *sampleRate,
                                  double(config_.sampleRate));
    const std::span<const float> samples = resampling ? std::span<const float>(converted) : input;
    if (samples.empty())
        return std::make_unique<DiarizerTimeline>(timelineConfig_);
    const auto mel = features(samples);
    const std::int64_t M = mel.melLength;
    if (M < 1)
        return std::make_unique<DiarizerTimeline>(timelineConfig_);

    const std::int64_t W = config_.windowOutputFrames, f = config_.subsamplingFactor,
                       S = config_.numSpeakers, B = config_.melFeatures;
    const std::int64_t WM = W * f;
    // Capping the overlap at W - 1 makes the hop at least one output frame, without which the
    // window loop would never advance. With W = 10, overlap 4 and f = 8, a window is 80 mel frames
    // and the hop 48; a negative overlap counts as none.
    const std::int64_t ov = std::min(config_.overlapOutputFrames, W - 1);
    const std::int64_t ovPos = std::max<std::int64_t>(ov, 0);
    const std::int64_t H = (W - ovPos) * f;
    // Rounded up, so a partial last group still gets an output frame: 100 mel frames at f = 8 give
    // 13.
    const std::int64_t T = (M + f - 1) / f;
    std::vector<float> R(std::size_t(T * S), 0.0f);
    std::vector<bool> written(std::size_t(T), false);
    std::int64_t windows = 0;
    // With those numbers and M = 100, windows start at 0 and 48. The second has 52 mel frames,
    // hence v = 7, and fills output frames 6 to 12. The hop is a multiple of f, so s / f is exact.
    for (std::int64_t s = 0; s < M;) {
        const std::int64_t rem = M - s;
        const std::int64_t n = std::min(rem, WM);
        const auto preds =
            models_->predict(std::span(mel.mel).subspan(std::size_t(s * B), std::size_t(n * B)), n);
        const std::int64_t v = std::min((n + f - 1) / f, W);
        // A short output would be read past its end; the model broke its contract.
        if (std::int64_t(preds.size()) < v * S)
            throw E::inferenceFailed("speaker_preds holds " + std::to_string(preds.size()) +
                                     " values, " + std::to_string(v * S) + " needed for " +
                                     std::to_string(v) + " frames");
        const std::int64_t F = s / f;
        std::vector<std::int64_t> P(static_cast<std::size_t>(S));
        for (std::int64_t c = 0; c < S; ++c)
            P[std::size_t(c)] = c;
        // The first window has nothing to be matched with and keeps the identity order, which
        // thereby sets the speaker order for the whole recording.
        if (windows > 0 && ov > 0 && T - F >= 0) {
            const std::int64_t m = std::min({ovPos, v, T - F});
            if (m >= 1) {
                const auto stored = std::span(R).subspan(std::size_t(F * S), std::size_t(m * S));
                P = bestSpeakerPermutation(stored, std::span(preds).first(std::size_t(m * S)), m,
                                           S);
            }
        }
        for (std::int64_t k = 0; k < v; ++k) {
            const std::int64_t t = F + k;
            if (t >= T)
                break;
            for (std::int64_t c = 0; c < S; ++c) {
                float& slot = R[std::size_t(t * S + P[std::size_t(c)])];
                const float value = preds[std::size_t(k * S + c)];
                // A frame's first value is stored as it is, later ones are averaged in. Where
                // three windows meet, the newest weighs half: 0.2, 0.6 and 1.0 give 0.4, then 0.7.
                slot = written[std::size_t(t)] ? (slot + value) * 0.5f : value;
            }
            // Set only after all speakers of the frame are stored; any earlier, the remaining
            // columns would be averaged with their initial zeros.
            written[std::size_t(t)] = true;
        }
        windows += 1;
        // A window that came up short has reached the end of the recording. One that fits exactly
        // goes on to the next hop, and the loop condition decides.
        if (rem < WM)
            break;
        s += H;
    }
    logger_.info("Offline diarization: " + std::to_string(windows) + " window(s), " +
                 std::to_string(T) + " frames");
    return std::make_unique<DiarizerTimeline>(std::move(R), timelineConfig_, true);
}

// Returns, for each column of `C`, the column of `A` it matches best over the first m frames. It
// tries all S! pairings, 24 for four speakers, so the cost climbs steeply with S. Spans too short
// for m frames give the identity.
std::vector<std::int64_t> OfflineSortformerDiarizer::bestSpeakerPermutation(
    std::span<const float> A, std::span<const float> C, std::int64_t m, std::int64_t S) {
    if (S <= 0)
        return {};
    std::vector<std::int64_t> identity(static_cast<std::size_t>(S));
    for (std::int64_t j = 0; j < S; ++j)
        identity[std::size_t(j)] = j;
    if (m <= 0 || std::int64_t(A.size()) < m * S || std::int64_t(C.size()) < m * S)
        return identity;
    // Entry (j, k) sums, over the frames, the activity of column j in `A` times that of column k
    // in `C`; it is large when both are active together.
    std::vector<float> Q(std::size_t(S * S), 0.0f);
    for (std::int64_t i = 0; i < m; ++i)
        for (std::int64_t j = 0; j < S; ++j) {
            const float a = A[std::size_t(i * S + j)];
            if (a != 0.0f || std::isnan(a))
                for (std::int64_t k = 0; k < S; ++k)
                    Q[std::size_t(j * S + k)] += C[std::size_t(i * S + k)] * a;
        }
    std::vector<std::int64_t> p = identity, best = identity;
    float bestScore = std::numeric_limits<float>::lowest();
    std::function<void(std::int64_t)> search = [&](std::int64_t d) {
        if (d == S) {
            float score = 0;
            for (std::int64_t j = 0; j < S; ++j)
                score += Q[std::size_t(j * S + p[std::size_t(j)])];
            // The strict comparison keeps the first of equal scores. The identity is visited
            // first, so an overlap where nobody speaks leaves the order unchanged.
            if (score > bestScore) {
                bestScore = score;
                best = p;
            }
            return;
        }
        for (std::int64_t i = 0; i < S - d; ++i) {
            if (i > 0)
                std::swap(p[std::size_t(d)], p[std::size_t(d + i)]);
            search(d + 1);
            // Undoes the swap, so that the next choice at this depth starts from the same
            // arrangement.
            if (i > 0)
                std::swap(p[std::size_t(d)], p[std::size_t(d + i)]);
        }
    };
    search(0);
    // `best` maps stored columns to new ones, but the caller needs the reverse: best = {2, 0, 1}
    // becomes P = {1, 2, 0}.
    std::vector<std::int64_t> P(static_cast<std::size_t>(S));
    for (std::int64_t j = 0; j < S; ++j)
        P[std::size_t(best[std::size_t(j)])] = j;
    return P;
}

}  // namespace murmeltide
