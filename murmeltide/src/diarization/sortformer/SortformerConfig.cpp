/*
 * Builds streaming configurations and the state that goes with them, and turns a whole recording
 * into mel features cut into overlapping chunks. SortformerConfig::make limits the lengths that
 * the presets pass in. A feature loader frames short recordings in one pass and long ones in
 * parallel segments or, in its overlapped form, on a worker thread that publishes how many frames
 * are final. nextChunkView then walks the one feature array and waits only when the worker has not
 * yet reached the frames it needs.
 */
#include "murmeltide/diarization/sortformer/SortformerConfig.hpp"

#include "CentredMel.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "common/InParts.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"

namespace murmeltide {

namespace {

// The notInitialized and invalidAudioData texts are fixed and drop m, so for them the detail
// survives only in the message_ that SortformerError keeps.
std::string describe(SortformerError::Kind kind, const std::string& m) {
    using K = SortformerError::Kind;
    switch (kind) {
        case K::modelLoadFailed:
            return "Failed to load Sortformer model: " + m;
        case K::preprocessorFailed:
            return "Preprocessor failed: " + m;
        case K::inferenceFailed:
            return "Inference failed: " + m;
        case K::invalidState:
            return "Invalid state: " + m;
        case K::configurationError:
            return "Configuration error: " + m;
        case K::insufficientChunkLength:
            return "Insufficient chunk length: " + m;
        case K::insufficientPredsLength:
            return "Insufficient preds length: " + m;
        case K::notInitialized:
            return "Sortformer diarizer not initialized. Call initialize() first.";
        case K::invalidAudioData:
            return "Invalid audio data provided.";
    }
    return m;
}

using V = SortformerConfig::Variant;
using P = SortformerConfig::ModelPrecision;

SortformerConfig preset(V variant, std::int64_t chunkLen, std::int64_t right, std::int64_t fifoLen,
                        std::int64_t updatePeriod) {
    return SortformerConfig::make(variant, P::fp16, chunkLen, 1, right, fifoLen, 188, updatePeriod);
}

}  // namespace

SortformerError::SortformerError(Kind kind, std::string message)
    : MurmeltideError(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

// Moves lengths that miss their limits to the nearest allowed value instead of rejecting them, and
// throws configurationError only when computing a limit overflows.
SortformerConfig SortformerConfig::make(
    std::optional<Variant> modelVariant, ModelPrecision precision, std::int64_t chunkLen,
    std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
    std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod,
    std::int64_t spkcacheSilFramesPerSpk, float silenceThreshold, float predScoreThreshold,
    float scoresBoostLatest, float strongBoostRate, float weakBoostRate, float minPosScoresRate,
    bool debugMode) {
    SortformerConfig c;
    c.modelVariant = modelVariant;
    c.precision = precision;
    c.chunkLen = std::max<std::int64_t>(chunkLen, 1);
    c.chunkLeftContext = chunkLeftContext;
    c.chunkRightContext = chunkRightContext;
    c.fifoLen = fifoLen;
    std::int64_t cacheFloor = 0, periodCeiling = 0;
    // The cache floor is (spkcacheSilFramesPerSpk + 1) * numSpeakers rows. The builtins return
    // true on overflow, so each step is checked before its value is used; plain signed overflow
    // would be undefined.
    if (__builtin_add_overflow(spkcacheSilFramesPerSpk, 1, &cacheFloor) ||
        __builtin_mul_overflow(cacheFloor, numSpeakers, &cacheFloor))
        throw SortformerError::configurationError(
            "spkcacheSilFramesPerSpk " + std::to_string(spkcacheSilFramesPerSpk) + " is too large");
    if (__builtin_add_overflow(fifoLen, c.chunkLen, &periodCeiling))
        throw SortformerError::configurationError("fifoLen " + std::to_string(fifoLen) +
                                                  " and chunkLen " + std::to_string(c.chunkLen) +
                                                  " are too large");
    c.spkcacheLen = std::max(spkcacheLen, cacheFloor);
    // The order matters: the period is capped at fifoLen + chunkLen and then raised to chunkLen,
    // so chunkLen wins if the limits conflict. For chunkLen 6 and fifoLen 40 the range is 6 to 46:
    // 31 stays, 100 becomes 46 and 2 becomes 6.
    c.spkcacheUpdatePeriod = std::max(std::min(spkcacheUpdatePeriod, periodCeiling), c.chunkLen);
    c.spkcacheSilFramesPerSpk = spkcacheSilFramesPerSpk;
    c.silenceThreshold = silenceThreshold;
    c.predScoreThreshold = predScoreThreshold;
    c.scoresBoostLatest = scoresBoostLatest;
    c.strongBoostRate = strongBoostRate;
    c.weakBoostRate = weakBoostRate;
    c.minPosScoresRate = minPosScoresRate;
    c.debugMode = debugMode;
    return c;
}

const SortformerConfig& SortformerConfig::defaultConfig() {
    return fastV2_1();
}
// Each preset is built on first use, which the language makes thread-safe for local statics, and
// lives until the program ends, so callers may keep the reference.
const SortformerConfig& SortformerConfig::fastV2() {
    static const SortformerConfig c = preset(V::fastV2, 6, 7, 40, 31);
    return c;
}
const SortformerConfig& SortformerConfig::fastV2_1() {
    static const SortformerConfig c = preset(V::fastV2_1, 6, 7, 40, 31);
    return c;
}
const SortformerConfig& SortformerConfig::balancedV2() {
    static const SortformerConfig c = preset(V::balancedV2, 6, 7, 188, 144);
    return c;
}
const SortformerConfig& SortformerConfig::balancedV2_1() {
    static const SortformerConfig c = preset(V::balancedV2_1, 6, 7, 188, 144);
    return c;
}
const SortformerConfig& SortformerConfig::highContextV2() {
    static const SortformerConfig c = preset(V::highContextV2, 340, 40, 40, 340);
    return c;
}
const SortformerConfig& SortformerConfig::highContextV2_1() {
    static const SortformerConfig c = preset(V::highContextV2_1, 340, 40, 40, 340);
    return c;
}
const SortformerConfig& SortformerConfig::efficientV2_1() {
    static const SortformerConfig c = preset(V::efficientV2_1, 25, 7, 40, 31);
    return c;
}

std::int64_t SortformerConfig::chunkMelFrames() const {
    return ModelNames::Sortformer::detail::inputWindow(chunkLen, chunkLeftContext,
                                                       chunkRightContext, subsamplingFactor);
}

bool SortformerConfig::isCompatible(const SortformerConfig& other) const {
    return ModelNames::Sortformer::isCompatible(*this, other);
}

// The buffers are flat rows of preEncoderDims floats. The reserve covers a full cache plus one
// update period and a full FIFO plus one chunk, so growth within that needs no reallocation. The
// fast presets get 188 + 31 = 219 cache rows and 40 + 6 = 46 FIFO rows.
SortformerStreamingState::SortformerStreamingState(const SortformerConfig& config)
    : meanSilenceEmbedding(std::size_t(SortformerConfig::preEncoderDims), 0.0f) {
    spkcache.reserve(
        std::size_t((config.spkcacheLen + config.spkcacheUpdatePeriod) * config.preEncoderDims));
    fifo.reserve(std::size_t((config.fifoLen + config.chunkLen) * config.preEncoderDims));
}

// Leaves meanSilenceEmbedding empty, whereas the constructor fills it with preEncoderDims zeros.
// The diarizer constructs a new state for a fresh stream and uses clear only in cleanup.
void SortformerStreamingState::clear() {
    spkcache.clear();
    fifo.clear();
    meanSilenceEmbedding.clear();
    spkcachePreds.reset();
    fifoPreds.reset();
    spkcacheLength = fifoLength = silenceFrameCount = 0;
}

// Frames first ..< first + count of the centred features into `out` (frame-major).
void centredMelFramesInto(AudioMelSpectrogram& mel, std::span<const float> audio,
                          std::int64_t first, std::int64_t count, float* out) {
    // A later block must have first * hop greater than pad, because the sample just before its
    // slice is read too. With a hop of, say, 160 and an FFT of 512, frame 128 starts reading at
    // 128 * 160 - 256 = 20224.
    const std::int64_t bins = mel.nMels(), hop = mel.hopLength(), pad = mel.nFFT() / 2;
    // Only the samples these frames read: the front end checks every sample it is handed, and a
    // long recording framed a block at a time would otherwise check the rest of the recording
    // once per block.
    const std::int64_t from = first == 0 ? 0 : first * hop - pad;
    // The block at frame 0 starts at sample 0 instead of pad samples earlier, so it reads pad
    // fewer. The clamp below shortens the slice when the last windows run past the end of the
    // recording.
    const std::int64_t reach = (count - 1) * hop + mel.nFFT() - (first == 0 ? pad : 0);
    const auto slice = audio.subspan(
        std::size_t(from),
        std::size_t(std::clamp<std::int64_t>(reach, 0, std::int64_t(audio.size()) - from)));
    // Later blocks already carry their leading samples; centre padding there would put padding
    // where real audio belongs.
    const auto result =
        first == 0
            ? mel.computeFlatTransposed(slice, 0.0f, AudioMelSpectrogram::PaddingMode::center,
                                        int(count))
            : mel.computeFlatTransposed(slice, audio[std::size_t(from - 1)],
                                        AudioMelSpectrogram::PaddingMode::prePadded, int(count));
    std::memcpy(out, result.mel.data(), std::size_t(count * bins) * sizeof(float));
}

namespace {

// SortformerDiarizer's constructor passes the same settings to its own front end. The two must
// stay equal, or streamed audio and whole recordings would give the model different features. Each
// call makes a new instance, so parallel segments share none.
std::unique_ptr<AudioMelSpectrogram> sortformerMel(const SortformerConfig& config) {
    return std::make_unique<AudioMelSpectrogram>(
        int(config.sampleRate), int(config.melFeatures), 512, int(config.melStride),
        int(config.melWindow), 0.97f, 1, 5.9604645e-8f, AudioMelSpectrogram::LogFloorMode::additive,
        false);
}

// Below this many frames a recording is framed in one pass: threads would cost more than they save.
constexpr std::int64_t kFramesPerSegment = 6000;

// The centred features of a long recording, framed in a few consecutive segments at once. Each
// segment after the first reads its frames from a slice that starts half an FFT before its first
// frame's centre, with the sample before the slice for the pre-emphasis: the same samples and
// the same single-precision operations as one centred pass, so the values are the same.

std::vector<float> segmentedFeatures(const SortformerConfig& config, std::span<const float> audio,
                                     std::int64_t frames, std::int64_t segments) {
    const std::int64_t bins = config.melFeatures;
    std::vector<float> features(std::size_t(frames * bins));
    // Multiplying before dividing makes each segment end exactly where the next starts: 15001
    // frames in 2 segments split at 0, 7500 and 15001. The segments write to disjoint ranges of
    // features and so need no lock.
    const auto frame = [&](std::int64_t segment) { return frames * segment / segments; };
    inParts(segments, [&](std::int64_t segment) {
        const std::int64_t first = frame(segment), count = frame(segment + 1) - first;
        auto mel = sortformerMel(config);
        centredMelFramesInto(*mel, audio, first, count, features.data() + first * bins);
    });
    return features;
}

// Frames an overlapped loader computes at a time, and at first (the first chunk waits for one
// block only; the first chunk of the default preset needs 104 frames).
constexpr std::int64_t kOverlapBlockFrames = 1000;
constexpr std::int64_t kFirstOverlapBlockFrames = 128;

// A result of 0 or 1 means a single pass to both callers. hardware_concurrency may return 0, which
// counts as one thread. On 8 threads, 15000 frames give min(4, 2) = 2 segments and 11999 give 1.
std::int64_t segmentCount(std::int64_t frames) {
    return std::min<std::int64_t>(std::max(1u, std::min(4u, std::thread::hardware_concurrency())),
                                  frames / kFramesPerSegment);
}

}  // namespace

// The features of an overlapped loader, made in order by its thread: `ready` frames are final.
struct SortformerFeatureLoader::Background {
    // Guards ready and failure. The floats are written without it: raising ready under the lock
    // publishes the rows below that count, and rows beyond it may still be changing.
    std::mutex lock;
    std::condition_variable_any changed;
    std::int64_t ready = 0;
    std::exception_ptr failure;
    std::jthread worker;  // last: joined before the rest goes

    // Waits until `frames` frames are final; rethrows the thread's failure.
    void await(std::int64_t frames) {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return ready >= frames || failure; });
        // Frames finished before a failure are still served; the exception surfaces only when a
        // chunk needs frames that will not come.
        if (failure && ready < frames)
            std::rethrow_exception(failure);
    }
};

// Defaulted here because unique_ptr needs the complete Background to destroy it. A move keeps the
// worker's pointers valid: Background stays where it is on the heap, and a moved vector hands over
// its buffer.
SortformerFeatureLoader::SortformerFeatureLoader(SortformerFeatureLoader&&) noexcept = default;
SortformerFeatureLoader& SortformerFeatureLoader::operator=(SortformerFeatureLoader&&) noexcept =
    default;
SortformerFeatureLoader::~SortformerFeatureLoader() = default;

// The worker keeps a view of audio, not a copy, so the samples must outlive the loader. Short or
// empty input is handed to the synchronous constructor and starts no thread.
SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config,
                                                 std::span<const float> audio, Overlapped)
    : lc(config.chunkLeftContext * config.subsamplingFactor),
      rc(config.chunkRightContext * config.subsamplingFactor),
      chunkLen(config.coreChunkMelFrames()) {
    const std::int64_t frames = sortformerMel(config)->frameCount(
        std::int64_t(audio.size()), AudioMelSpectrogram::PaddingMode::center);
    if (audio.empty() || segmentCount(frames) <= 1) {
        *this = SortformerFeatureLoader(config, audio);
        return;
    }
    featLength = featSeqLength = frames;
    // The array gets its full size before the thread starts and must not be resized afterwards,
    // because the worker writes through a raw pointer into it.
    featSeq.resize(std::size_t(frames * melFeatures));
    numChunks = chunkLen > 0 ? std::max<std::int64_t>((featLength - rc) / chunkLen, 0) : 0;
    background_ = std::make_unique<Background>();
    Background* shared = background_.get();
    float* out = featSeq.data();
    shared->worker = std::jthread([shared, out, config, audio, frames](std::stop_token stop) {
        try {
            auto mel = sortformerMel(config);
            // The first chunk waits for the first block alone, so the blocks start at what it
            // needs and grow to the full size: a full first block would hold the model back for
            // the milliseconds its frames take.
            std::int64_t block = kFirstOverlapBlockFrames;
            for (std::int64_t first = 0; first < frames && !stop.stop_requested(); first += block) {
                // Each block is as long as all those before it, within 128 to 1000 frames, so
                // blocks start at 0, 128, 256, 512, 1024, 2024 and so on.
                block = std::min(kOverlapBlockFrames, std::max(first, kFirstOverlapBlockFrames));
                const std::int64_t count = std::min(block, frames - first);
                centredMelFramesInto(*mel, audio, first, count, out + first * config.melFeatures);
                {
                    const std::lock_guard guard(shared->lock);
                    shared->ready = first + count;
                }
                shared->changed.notify_all();
            }
        } catch (...) {
            {
                const std::lock_guard guard(shared->lock);
                // An exception that left the thread function would end the program, so it is
                // stored for await to rethrow in the consumer's thread.
                shared->failure = std::current_exception();
            }
            shared->changed.notify_all();
        }
    });
}

SortformerFeatureLoader::SortformerFeatureLoader(const SortformerConfig& config,
                                                 std::span<const float> audio)
    : lc(config.chunkLeftContext * config.subsamplingFactor),
      rc(config.chunkRightContext * config.subsamplingFactor),
      chunkLen(config.coreChunkMelFrames()) {
    auto mel = sortformerMel(config);
    const std::int64_t frames =
        mel->frameCount(std::int64_t(audio.size()), AudioMelSpectrogram::PaddingMode::center);
    const std::int64_t segments = segmentCount(frames);
    if (!audio.empty() && segments > 1) {
        featLength = featSeqLength = frames;
        featSeq = segmentedFeatures(config, audio, frames, segments);
    } else {
        auto features =
            mel->computeFlatTransposed(audio, 0.0f, AudioMelSpectrogram::PaddingMode::center);
        featLength = features.melLength;
        featSeqLength = features.numFrames;
        features.mel.resize(std::size_t(featLength * melFeatures));
        featSeq = std::move(features.mel);
    }
    // The default preset has 48 core frames and 56 of right context, so 1000 frames give (1000 -
    // 56) / 48 = 19 chunks.
    numChunks = chunkLen > 0 ? std::max<std::int64_t>((featLength - rc) / chunkLen, 0) : 0;
}

// The view points into featSeq and is valid only while that array lives. Chunks advance by their
// core and overlap by their contexts: by default the first covers frames 0 to 104, and the second,
// with core 48 to 96, covers 40 to 152 with a leftOffset of 8.
std::optional<SortformerFeatureLoader::ChunkView> SortformerFeatureLoader::nextChunkView() {
    endFeat = std::min(featLength, startFeat + chunkLen);
    // The full right context must exist, so with rc above zero a last core cut short by the end of
    // the recording does not pass.
    if (startFeat >= endFeat || featLength < endFeat + rc)
        return std::nullopt;
    // Only the frames up to the end of the right context must be final; the worker may still be
    // writing later rows of the same array.
    if (background_)
        background_->await(endFeat + rc);
    ChunkView chunk;
    chunk.leftOffset = std::min(lc, startFeat);
    const std::int64_t first = startFeat - chunk.leftOffset;
    chunk.length = std::max<std::int64_t>(0, std::min(endFeat + rc - first, featSeqLength - first));
    chunk.rightOffset = rc;
    chunk.features = std::span<const float>(featSeq).subspan(
        std::size_t(first * melFeatures), std::size_t((endFeat + rc - first) * melFeatures));
    startFeat = endFeat;
    return chunk;
}

std::optional<SortformerFeatureLoader::Chunk> SortformerFeatureLoader::nextChunk() {
    const auto view = nextChunkView();
    if (!view)
        return std::nullopt;
    return Chunk{{view->features.begin(), view->features.end()},
                 view->length,
                 view->leftOffset,
                 view->rightOffset};
}

}  // namespace murmeltide
