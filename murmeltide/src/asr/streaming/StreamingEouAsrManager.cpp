/*
 * Recognises speech from a growing audio buffer and reports when an utterance seems to have ended.
 * Audio is converted and queued, cut into windows, turned into mel features, encoded with the
 * previous window's caches and decoded to tokens; each window then updates the transcript, the
 * timestamps and the end-of-utterance debounce. turn_ is held across whole operations, so windows,
 * loading and resets follow one another, while mutex_ guards the shared fields for short spells.
 * Where both are needed turn_ comes first, and mutex_ is released before models or callbacks run.
 * Models must be loaded before the first window is processed.
 */
#include "murmeltide/asr/streaming/StreamingEouAsrManager.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "EouModelSet.hpp"
#include "StreamingTensors.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/EncoderCacheManager.hpp"
#include "murmeltide/asr/streaming/StreamingAsrUtils.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

namespace names = EouModelSet;
namespace size = streamingChunkSize;

namespace streamingChunkSize {

namespace {
// The sizes of one variant depend on each other. chunkMs is chunkSamples at 16 kHz, so 10080
// samples make 630 ms, and encoderFrames is the number of output frames credited to one shift,
// which the token timestamps rely on.
struct Row {
    std::string_view name;
    std::int64_t chunkSamples, chunkMs, shiftSamples, melFrames, encoderFrames, preCacheFrames;
    Repo repo;
};
// The order must match the enumerators of StreamingChunkSize, because row() uses the enum's
// integer value as the index without a bounds check. Where shiftSamples is below chunkSamples,
// neighbouring windows overlap: 2560 against 1280 shares half a window, while 20480 against 20480
// shares nothing.
constexpr Row kRows[] = {
    {"160ms", 2560, 160, 1280, 17, 2, 16, Repo::parakeetEou160},
    {"320ms", 10080, 630, 5120, 64, 4, 9, Repo::parakeetEou320},
    {"1280ms", 20480, 1280, 20480, 129, 16, 16, Repo::parakeetEou1280},
};
const Row& row(StreamingChunkSize s) {
    return kRows[static_cast<int>(s)];
}
}  // namespace

std::string_view variantName(StreamingChunkSize s) noexcept {
    return row(s).name;
}
std::int64_t chunkSamples(StreamingChunkSize s) noexcept {
    return row(s).chunkSamples;
}
std::int64_t chunkMs(StreamingChunkSize s) noexcept {
    return row(s).chunkMs;
}
std::int64_t shiftSamples(StreamingChunkSize s) noexcept {
    return row(s).shiftSamples;
}
std::int64_t melFrames(StreamingChunkSize s) noexcept {
    return row(s).melFrames;
}
std::int64_t encoderFrames(StreamingChunkSize s) noexcept {
    return row(s).encoderFrames;
}
std::int64_t preCacheFrames(StreamingChunkSize s) noexcept {
    return row(s).preCacheFrames;
}
// Derived from the shift rather than the window length, since overlapping audio must not be
// counted twice. For the first row 1280 * 1000 / (2 * 16000) gives 40 ms; the other two rows give
// 80 ms.
std::int64_t frameDurationMs(StreamingChunkSize s) noexcept {
    const double ms = static_cast<double>(row(s).shiftSamples) * 1000.0 /
                      static_cast<double>(row(s).encoderFrames * 16000);
    return static_cast<std::int64_t>(std::lround(ms));
}
Repo repo(StreamingChunkSize s) noexcept {
    return row(s).repo;
}

}  // namespace streamingChunkSize

namespace {

constexpr std::int64_t kSampleRate = 16000;
constexpr char kFusedVariable[] = "MURMELTIDE_EOU_FUSED";

}  // namespace

// Loads no models and makes no caches, so processing a window before loadModels throws.
StreamingEouAsrManager::StreamingEouAsrManager(StreamingEouAsrConfig config)
    : logger_("StreamingEOU"),
      chunkSize_(config.chunkSize),
      debugFeatures_(config.debugFeatures),
      melProcessor_(16000, 128, 512, 160, 400, 0.97f, 1, 5.9604645e-8f,
                    AudioMelSpectrogram::LogFloorMode::additive, false),
      eouDebounceMs_(config.eouDebounceMs),
      configuration_(config.configuration) {
    logger_.info("Initialized with chunk size: " + std::to_string(size::chunkMs(chunkSize_)) +
                 "ms, EOU debounce: " + std::to_string(eouDebounceMs_) + "ms");
}

// ---- state ----------------------------------------------------------------------------------

bool StreamingEouAsrManager::eouDetected() const {
    std::lock_guard lock(mutex_);
    return eouDetected_;
}
// Once the flag is set, later windows confirm no further end of utterance. Setting it to false
// allows the next confirmation and its callback; reset does so too.
void StreamingEouAsrManager::setEouDetected(bool detected) {
    std::lock_guard lock(mutex_);
    eouDetected_ = detected;
}
std::int64_t StreamingEouAsrManager::eouDebounceMs() const {
    std::lock_guard lock(mutex_);
    return eouDebounceMs_;
}
// Read afresh by each window, so a change also applies to a debounce already running. A value of 0
// confirms on the first window that qualifies.
void StreamingEouAsrManager::setEouDebounceMs(std::int64_t milliseconds) {
    std::lock_guard lock(mutex_);
    eouDebounceMs_ = milliseconds;
}
MLModelConfiguration StreamingEouAsrManager::configuration() const {
    std::lock_guard lock(mutex_);
    return configuration_;
}
void StreamingEouAsrManager::setConfiguration(const MLModelConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    configuration_ = configuration;
}
std::int64_t StreamingEouAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}
// Counts shifts, not window lengths: three windows of the 160ms variant add 3 * 1280 = 3840
// samples. A zero-padded last window adds a full shift as well.
std::int64_t StreamingEouAsrManager::totalSamplesProcessed() const {
    std::lock_guard lock(mutex_);
    return totalSamplesProcessed_;
}
// Includes the overlap kept for the next window. Once processBufferedAudio has run a window of the
// 160ms variant, at least 2560 - 1280 = 1280 samples remain.
std::size_t StreamingEouAsrManager::pendingSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}
StreamingEouAsrManager::Caches StreamingEouAsrManager::caches() const {
    std::lock_guard lock(mutex_);
    return caches_;
}
std::optional<std::int32_t> StreamingEouAsrManager::decoderLastToken() const {
    std::lock_guard lock(mutex_);
    if (!rnntDecoder_) {
        return std::nullopt;
    }
    return rnntDecoder_->lastToken();
}
bool StreamingEouAsrManager::usesFusedDecoder() const {
    std::lock_guard lock(mutex_);
    return rnntDecoder_ && rnntDecoder_->usesFusedModel();
}

// A window picks up the callback when it records its outcome, so one set while the models are
// running can already be called for that window.
void StreamingEouAsrManager::setEouCallback(StreamingTextCallback callback) {
    std::lock_guard lock(mutex_);
    eouCallback_ = std::move(callback);
}
void StreamingEouAsrManager::setPartialCallback(StreamingTextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}
std::vector<std::int64_t> StreamingEouAsrManager::tokenTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimestampsMs_;
}
std::vector<std::string> StreamingEouAsrManager::rawTokenStrings() const {
    std::lock_guard lock(mutex_);
    return accumulatedRawTokenStrings_;
}
std::vector<std::int64_t> StreamingEouAsrManager::eouTimestampsMs() const {
    std::lock_guard lock(mutex_);
    return accumulatedEouTimestampsMs_;
}

std::string StreamingEouAsrManager::displayName() const {
    return "Parakeet EOU 120M (" + std::to_string(size::chunkMs(chunkSize_)) + "ms)";
}

// The caller must hold mutex_; this method reads the token list and the tokenizer without locking.
// The whole list is decoded each time, so the result is the full transcript since the last finish
// or reset, not just the newest words.
std::string StreamingEouAsrManager::transcriptLocked() const {
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingEouAsrManager::currentTranscript() const {
    std::lock_guard lock(mutex_);
    return transcriptLocked();
}

// ---- models ---------------------------------------------------------------------------------

StreamingEouModels StreamingEouModels::load(const fs::path& folder,
                                            const MLModelConfiguration& configuration) {
    const AppLogger logger("StreamingEOU");
    logger.info("Loading TorchScript models from " + folder.string() + "...");
    StreamingEouModels models;
    // The separate decoder and joint are loaded even when the fused model will be used, because
    // loadModels insists on having them.
    models.streamingEncoder =
        MLModel::load(folder / ModelNames::ParakeetEOU::encoderFile, configuration);
    models.decoder = MLModel::load(folder / ModelNames::ParakeetEOU::decoderFile, configuration);
    models.joint = MLModel::load(folder / ModelNames::ParakeetEOU::jointFile, configuration);
    models.tokenizer =
        std::make_shared<const Tokenizer>(folder / std::string(ModelNames::ParakeetEOU::vocab));

    const char* fusedSetting = std::getenv(kFusedVariable);
    // Only the exact value 1 turns the fused model on; other values, such as true, count as unset.
    // A missing fused file is no error: the pointer stays null and RnntDecoder falls back to the
    // two separate models.
    if (fusedSetting != nullptr && std::string_view(fusedSetting) == "1") {
        const fs::path fusedPath = folder / ModelNames::ParakeetEOU::fusedDecoderJointFile;
        if (fs::exists(fusedPath)) {
            models.fusedDecoderJoint = MLModel::load(fusedPath, configuration);
            logger.info(
                "MURMELTIDE_EOU_FUSED=1: using fused decoder+joint_decision (1 dispatch per RNNT "
                "step)");
        } else {
            logger.warning("MURMELTIDE_EOU_FUSED=1 set but " +
                           std::string(ModelNames::ParakeetEOU::fusedDecoderJointFile) +
                           " not found in " + folder.string() +
                           "; using reference decoder+joint path");
        }
    }
    return models;
}

StreamingEouModels StreamingEouModels::downloadAndLoad(StreamingChunkSize chunkSize,
                                                       const std::optional<fs::path>& root,
                                                       const MLModelConfiguration& configuration,
                                                       const ProgressHandler& progressHandler) {
    const Repo repo = size::repo(chunkSize);
    const fs::path base =
        root ? *root
             : MLModelConfigurationUtils::defaultModelsDirectory() / "parakeet-eou-streaming";
    const fs::path modelFolder = base / repo::folderName(repo);
    // An empty list of missing files means the folder is complete and no download is needed. The
    // download is given base, while loading reads the variant's folder below it, so the hub has to
    // place the files under that folder name.
    if (ModelHub::missingModels(modelFolder, ModelNames::ParakeetEOU::requiredModels()).empty()) {
        AppLogger("StreamingEOU")
            .info("Using cached Parakeet EOU models at " + modelFolder.string());
    } else {
        AppLogger("StreamingEOU")
            .info("Downloading Parakeet EOU models to " + base.string() + "...");
        ModelHub::download(repo, base, std::nullopt, {}, progressHandler);
    }
    return load(modelFolder, configuration);
}

void StreamingEouAsrManager::loadModels(const StreamingEouModels& models) {
    // Checked before any lock or change, so an incomplete set leaves the loaded models in place.
    // The fused model is optional and is not tested.
    if (!models.streamingEncoder || !models.decoder || !models.joint || !models.tokenizer) {
        throw ASRError::modelLoadFailed();
    }
    std::lock_guard turn(turn_);
    // Built before mutex_ is taken: its constructor may throw, and the models and decoder already
    // stored then remain. Holding turn_ means no window is using them while they are swapped.
    auto rnnt =
        std::make_shared<RnntDecoder>(models.decoder, models.joint, models.fusedDecoderJoint);
    {
        std::lock_guard lock(mutex_);
        models_ = {models.streamingEncoder, models.decoder, models.joint};
        tokenizer_ = models.tokenizer;
        rnntDecoder_ = std::move(rnnt);
    }
    // Caches left by an earlier model must not feed the new one. This call takes mutex_ itself,
    // which is why the block above releases it first.
    resetCachesLocked();
    {
        std::lock_guard lock(mutex_);
        // Audio queued before loading is discarded, so recognition starts with what is appended
        // afterwards.
        audioBuffer_.clear();
    }
    logger_.info("Models loaded successfully.");
}

void StreamingEouAsrManager::resetCaches() {
    std::lock_guard turn(turn_);
    resetCachesLocked();
}

// The caller holds turn_, not mutex_, which is locked below. This differs from transcriptLocked,
// whose caller must already hold mutex_.
void StreamingEouAsrManager::resetCachesLocked() {
    // Made first, stored together: a cache that cannot be made changes none of them.
    Caches fresh;
    fresh.preCache = EncoderCacheManager::makeZeroArray({1, 128, size::preCacheFrames(chunkSize_)},
                                                        MLMultiArrayDataType::float32);
    // The shapes are given in the order channel, time, length. They have to agree with the
    // encoder's cache inputs, as does the pre-cache above, whose last dimension depends on the
    // chunk variant.
    const auto initial =
        EncoderCacheManager::makeInitialCaches({{17, 1, 70, 512}, {17, 1, 512, 8}, {1}});
    fresh.cacheLastChannel = initial.channel;
    fresh.cacheLastTime = initial.time;
    fresh.cacheLastChannelLen = initial.length;
    std::lock_guard lock(mutex_);
    caches_ = std::move(fresh);
}

// ---- audio ----------------------------------------------------------------------------------

void StreamingEouAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
    // Converted before locking, so mutex_ is held only for the insert. As turn_ is not taken,
    // audio can be queued while a window is being recognised.
    const std::vector<float> converted = audioConverter_.resampleBuffer(buffer);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), converted.begin(), converted.end());
}

// Recognition runs on the calling thread and covers as many full windows as the buffer now holds;
// a remainder shorter than a window waits for more audio or for finish.
std::string StreamingEouAsrManager::processAudio(const AudioPCMBuffer& buffer) {
    appendAudio(buffer);
    processBufferedAudio();
    return "";
}

// Only queues zeros; they are recognised when processBufferedAudio or finish runs next. The count
// is cut to whole samples, so 0.05 seconds adds 800.
void StreamingEouAsrManager::appendSilence(double seconds) {
    const double samples = seconds * kSampleRate;
    // Past 2^40 samples (some 2 years of audio) the count stands for no real silence.
    if (!std::isfinite(seconds) || seconds < 0 || samples >= 1099511627776.0) {
        throw std::invalid_argument("appendSilence needs a finite duration of 0 seconds or more");
    }
    const auto count = static_cast<std::size_t>(samples);
    std::lock_guard lock(mutex_);
    audioBuffer_.resize(audioBuffer_.size() + count, 0.0f);
}

void StreamingEouAsrManager::saveDebugFeatures(const fs::path& file) const {
    nlohmann::json document;
    std::size_t count = 0;
    {
        std::lock_guard lock(mutex_);
        // The features are copied into the document under the lock, so that the slow formatting
        // and file writing below hold up no window.
        document["mel_features"] = debugFeatureBuffer_;
        count = debugFeatureBuffer_.size();
    }
    document["count"] = count;
    writeWholeFile(file, document.dump(2));
    logger_.info("Dumped " + std::to_string(count) + " features to " + file.string());
}

void StreamingEouAsrManager::processBufferedAudio() {
    std::lock_guard turn(turn_);
    const auto chunk = static_cast<std::size_t>(size::chunkSamples(chunkSize_));
    const auto shift = static_cast<std::size_t>(size::shiftSamples(chunkSize_));
    // With the 160ms variant, 5120 queued samples give windows starting at 0, 1280 and 2560; the
    // 1280 left over are too few for another. The size is read again on each pass, so audio
    // appended during a window is picked up too.
    for (;;) {
        std::vector<float> window;
        {
            std::lock_guard lock(mutex_);
            if (audioBuffer_.size() < chunk) {
                return;
            }
            // A copy is needed because appendAudio may grow audioBuffer_ and move its storage
            // while the models run without mutex_.
            window.assign(audioBuffer_.begin(),
                          audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk));
        }
        processChunk(window);
        // Samples go only after a window succeeded; appends meanwhile went to the end.
        std::lock_guard lock(mutex_);
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() +
                               static_cast<std::ptrdiff_t>(std::min(shift, audioBuffer_.size())));
    }
}

// Runs one window from samples to callbacks. The caller must hold turn_: the scratch tensors and
// the decoder's state are used here without mutex_, and each window depends on the caches left by
// the one before.
void StreamingEouAsrManager::processChunk(std::span<const float> window) {
    // What the window uses, taken under the lock; the models and the decoder stay alive in
    // these references whatever happens meanwhile.
    Models models;
    std::shared_ptr<RnntDecoder> decoder;
    Caches caches;
    {
        std::lock_guard lock(mutex_);
        models = models_;
        decoder = rnntDecoder_;
        caches = caches_;
    }
    // Covers a window before loadModels as well as one after cleanup, which empties these members.
    if (!models.streamingEncoder || !decoder || !caches.preCache || !caches.cacheLastChannel ||
        !caches.cacheLastTime || !caches.cacheLastChannelLen) {
        throw ASRError::notInitialized();
    }

    // Each window's features stand alone: the pre-emphasis starts from 0.
    const auto mel = melProcessor_.computeFlat(window, 0.0f);
    const std::int64_t frames = mel.numFrames;
    if (debugFeatures_) {
        std::lock_guard lock(mutex_);
        debugFeatureBuffer_.insert(debugFeatureBuffer_.end(), mel.mel.begin(), mel.mel.end());
    }
    // The encoder's inputs are made once and refilled: the prediction reads them before this
    // window ends, and windows take turns.
    MLMultiArray& signal = streaming::reusable(signal_, {1, 128, frames});
    std::copy(mel.mel.begin(), mel.mel.end(), signal.data<float>());
    streaming::reusable(audioLength_, {1}, MLMultiArrayDataType::int32).data<std::int32_t>()[0] =
        static_cast<std::int32_t>(frames);
    const MLFeatureProviderPtr out =
        models.streamingEncoder->prediction(MLDictionaryFeatureProvider(
            {{names::Encoder::audioSignal, MLFeatureValue::multiArray(signal_)},
             {names::Encoder::audioLength, MLFeatureValue::multiArray(audioLength_)},
             {names::Encoder::preCache, MLFeatureValue::multiArray(caches.preCache)},
             {names::Encoder::cacheLastChannel,
              MLFeatureValue::multiArray(caches.cacheLastChannel)},
             {names::Encoder::cacheLastTime, MLFeatureValue::multiArray(caches.cacheLastTime)},
             {names::Encoder::cacheLastChannelLen,
              MLFeatureValue::multiArray(caches.cacheLastChannelLen)}}));
    {
        // Each cache the encoder returned replaces its own; a missing one stays as it was.
        std::lock_guard lock(mutex_);
        const auto replace = [&](MLMultiArrayPtr& cache, const char* name) {
            if (auto updated = out->multiArray(name)) {
                cache = std::move(updated);
            }
        };
        replace(caches_.preCache, names::Encoder::newPreCache);
        replace(caches_.cacheLastChannel, names::Encoder::newCacheLastChannel);
        replace(caches_.cacheLastTime, names::Encoder::newCacheLastTime);
        replace(caches_.cacheLastChannelLen, names::Encoder::newCacheLastChannelLen);
    }
    const MLMultiArrayPtr encoded = out->multiArray(names::Encoder::encoded);
    if (!encoded) {
        throw ASRError::processingFailed("Missing encoder output");
    }
    const std::int64_t encoderFrames = size::encoderFrames(chunkSize_);
    // Encoder frames beyond encoderFrames are ignored even if the model returned more, so that
    // each window covers one shift in the timestamps. The decoder's own state carries on from the
    // previous window.
    const RnntDecoder::DecodeResult result = decoder->decode(*encoded, 0, encoderFrames, false);

    // The window's outcome, and the callbacks it calls once the lock is released.
    StreamingTextCallback partial, eou;
    std::string partialText, eouText;
    {
        std::lock_guard lock(mutex_);
        const bool emitted = !result.tokenIds.empty();
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), result.tokenIds.begin(),
                                    result.tokenIds.end());
        if (tokenizer_ && emitted) {
            for (std::int64_t id : result.tokenIds) {
                accumulatedRawTokenStrings_.push_back(
                    tokenizer_->tokenString(id).value_or("<id:" + std::to_string(id) + ">"));
            }
        }
        const std::int64_t frameMs = size::frameDurationMs(chunkSize_);
        for (std::int64_t frame : result.tokenFrames) {
            // processedChunks_ still holds this window's zero-based index, as it is raised only at
            // the end. In the 160ms variant, frame 1 of window 3 gives (3 * 2 + 1) * 40 = 280 ms.
            accumulatedTokenTimestampsMs_.push_back((processedChunks_ * encoderFrames + frame) *
                                                    frameMs);
        }
        // Windows without new tokens trigger no partial callback. The text is taken here, under
        // the lock, so it matches the tokens just added.
        if (partialCallback_ && tokenizer_ && emitted) {
            partial = partialCallback_;
            partialText = transcriptLocked();
        }
        // Added before the end-of-utterance check, so the debounce start and the recorded
        // timestamp both refer to the end of this window's shift.
        totalSamplesProcessed_ += size::shiftSamples(chunkSize_);

        // The debounce survives only an unbroken run of windows that report end of utterance and
        // emit no token. A window with new tokens restarts it even if the decoder also reported
        // the end, since speech was still arriving.
        if (!result.eouDetected || emitted) {
            eouFirstDetectedAt_.reset();
        } else {
            if (!eouFirstDetectedAt_) {
                eouFirstDetectedAt_ = totalSamplesProcessed_;
                logger_.debug("EOU candidate at chunk " + std::to_string(processedChunks_) +
                              ", starting debounce timer");
            }
            // Measured in audio, not wall-clock time, so input faster than real time behaves the
            // same. The first candidate has 0 ms; with a shift of 1280 samples the next ones have
            // 80, 160 and 240 ms, so a 200 ms debounce is met on the fourth window.
            const std::int64_t elapsed =
                (totalSamplesProcessed_ - *eouFirstDetectedAt_) * 1000 / kSampleRate;
            // eouDetected_ makes this happen once: further silent windows pass by until the flag
            // is cleared.
            if (elapsed >= eouDebounceMs_ && !eouDetected_) {
                eouDetected_ = true;
                logger_.info("EOU confirmed at chunk " + std::to_string(processedChunks_) +
                             " after " + std::to_string(elapsed) + "ms silence");
                accumulatedEouTimestampsMs_.push_back(totalSamplesProcessed_ * 1000 / kSampleRate);
                if (eouCallback_ && tokenizer_) {
                    eou = eouCallback_;
                    eouText = transcriptLocked();
                }
            }
        }
        ++processedChunks_;
    }
    // mutex_ is free at this point, so a callback may use accessors such as currentTranscript.
    // turn_ is still held by the caller, so the next window waits until the callback returns. When
    // one window yields both, partial comes before eou.
    if (partial) {
        partial(partialText);
    }
    if (eou) {
        eou(eouText);
    }
}

std::string StreamingEouAsrManager::finish() {
    std::lock_guard turn(turn_);
    std::vector<float> pending;
    {
        std::lock_guard lock(mutex_);
        // A copy is padded and processed, so if the window throws, the queued audio is still there
        // unchanged.
        pending = audioBuffer_;
    }
    const auto chunk = static_cast<std::size_t>(size::chunkSamples(chunkSize_));
    if (StreamingAsrUtils::flushRemaining(
            pending, chunk, [&](std::span<const float> window) { processChunk(window); })) {
        // One window of what was pending is all that finishing recognises.
        std::lock_guard lock(mutex_);
        audioBuffer_.clear();
    }
    std::lock_guard lock(mutex_);
    // Without a tokenizer the tokens cannot be turned into text, so this returns before the
    // accumulated results are cleared.
    if (!tokenizer_) {
        return "";
    }
    // The text must be built before the token list behind it is cleared. The chunk and sample
    // counters, the caches, the decoder state and eouDetected_ are left as they are; reset is what
    // starts them anew.
    std::string text = transcriptLocked();
    accumulatedTokenIds_.clear();
    accumulatedTokenTimestampsMs_.clear();
    accumulatedRawTokenStrings_.clear();
    accumulatedEouTimestampsMs_.clear();
    return text;
}

// The caller holds turn_, so no window can write results back between the steps below. Loaded
// models, the tokenizer and the callbacks are kept, which lets recognition start again without
// loading.
void StreamingEouAsrManager::resetLocked() {
    {
        std::lock_guard lock(mutex_);
        audioBuffer_.clear();
        accumulatedTokenIds_.clear();
        accumulatedTokenTimestampsMs_.clear();
        accumulatedRawTokenStrings_.clear();
        accumulatedEouTimestampsMs_.clear();
        debugFeatureBuffer_.clear();
        processedChunks_ = 0;
        totalSamplesProcessed_ = 0;
        eouDetected_ = false;
        eouFirstDetectedAt_.reset();
    }
    // Failures here are logged instead of thrown because cleanup, which is noexcept, takes this
    // path too, and an exception leaving it would end the program. The previous caches then stay
    // in use.
    try {
        resetCachesLocked();
    } catch (const std::exception& e) {
        logger_.debug(std::string("Cache reset failed, ignored: ") + e.what());
    }
    std::shared_ptr<RnntDecoder> decoder;
    {
        std::lock_guard lock(mutex_);
        decoder = rnntDecoder_;
    }
    if (decoder) {
        try {
            // Clears the recurrent state and the last token, so the next audio is not decoded as a
            // continuation of the old utterance.
            decoder->resetState();
        } catch (const std::exception& e) {
            logger_.debug(std::string("Decoder reset failed, ignored: ") + e.what());
        }
    }
}

void StreamingEouAsrManager::reset() {
    std::lock_guard turn(turn_);
    resetLocked();
}

// Waits for a running window to finish, since turn_ comes first. Afterwards processing a window
// throws until loadModels is called again.
void StreamingEouAsrManager::cleanup() noexcept {
    std::lock_guard turn(turn_);
    resetLocked();
    {
        std::lock_guard lock(mutex_);
        // Dropped together under one lock, so an accessor sees either the loaded set or none of
        // it. The memory itself is freed only when the last holder of each model lets go.
        models_ = {};
        rnntDecoder_.reset();
        tokenizer_.reset();
        caches_ = {};
    }
    logger_.info("StreamingEouAsrManager resources cleaned up");
}

}  // namespace murmeltide
