/*
 * Turns streamed audio into text one fixed-size chunk at a time. Samples collect in audioBuffer_;
 * each full chunk becomes mel frames, passes through the encoder with the caches of earlier
 * chunks, and is decoded greedily, frame by frame, into tokens. turn_ is held for a whole load,
 * processing, finish or reset, while mutex_ guards the fields for short moments, so getters need
 * not wait for a model run; turn_ is taken first. Models must be loaded before processing or
 * finishing. Finishing hands out the text and clears it, but leaves the model state running on
 * until a reset.
 */
#include "murmeltide/asr/streaming/StreamingNemotronAsrManager.hpp"

#include <algorithm>
#include <limits>

#include "NemotronGeometry.hpp"
#include "NemotronModelSet.hpp"
#include "StreamingTensors.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/EncoderCacheManager.hpp"
#include "murmeltide/asr/streaming/StreamingAsrUtils.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

namespace names = NemotronModelSet;
namespace files = ModelNames::NemotronStreaming;

namespace {

// Upper bound on tokens from one encoder frame. Without it, a decoder that never predicts blank
// would keep the inner loop of processChunk on the same frame forever.
constexpr int kMaxSymbolsPerFrame = 10;
// Duration of one encoder output frame, used to turn frame numbers into token times.
constexpr double kFrameSeconds = 0.08;
constexpr char kRefusal[] =
    "Nemotron int8 streaming models cannot run here: this build's model runtime does not run "
    "int8 model sets on this computer.";

}  // namespace

// No model is loaded here, and config_ still has its default values; loadModels replaces it with
// the set's metadata. requested_ only records which chunk size was asked for. tokenInput_ is
// rewritten before each decoder step, while tokenLength_ stays 1, as the decoder is fed one token
// at a time.
StreamingNemotronAsrManager::StreamingNemotronAsrManager(StreamingNemotronAsrConfig config)
    : logger_("NemotronStreaming"),
      requested_(config.chunkSize),
      mlConfiguration_(config.configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine))),
      tokenInput_(streaming::int32Filled({1, 1}, 0)),
      tokenLength_(streaming::int32Filled({1}, 1)) {
    // Blank serves as the start symbol: the first decoder step after a reset is fed this id as its
    // previous token.
    state_.lastToken = static_cast<std::int32_t>(config_.blankIdx);
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
    std::lock_guard lock(mutex_);
    return config_;
}
MLModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}
std::int64_t StreamingNemotronAsrManager::processedChunks() const {
    std::lock_guard lock(mutex_);
    return processedChunks_;
}
std::int64_t StreamingNemotronAsrManager::absoluteFrameBase() const {
    std::lock_guard lock(mutex_);
    return absoluteFrameBase_;
}
// While a chunk is being recognised its samples are still counted, because runBufferedChunks
// removes them only afterwards.
std::size_t StreamingNemotronAsrManager::pendingSampleCount() const {
    std::lock_guard lock(mutex_);
    return audioBuffer_.size();
}
MLMultiArrayPtr StreamingNemotronAsrManager::cacheLen() const {
    std::lock_guard lock(mutex_);
    return state_.cacheLen;
}
bool StreamingNemotronAsrManager::usesFusedDecoder() const {
    std::lock_guard lock(mutex_);
    return models_.decoderJoint != nullptr;
}
// Covers the tokens found since the last finish or reset. Finishing moves these timings to
// lastFinishTokenTimings_ and empties the list.
std::vector<TokenTiming> StreamingNemotronAsrManager::tokenTimings() const {
    std::lock_guard lock(mutex_);
    return accumulatedTokenTimings_;
}
void StreamingNemotronAsrManager::setPartialCallback(StreamingTextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}
// Decodes the whole token list on each call, with mutex_ held. The result is empty before a
// tokenizer is loaded and again right after finishing, which clears the tokens.
std::string StreamingNemotronAsrManager::currentTranscript() const {
    std::lock_guard lock(mutex_);
    return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}
// Uses the chunk length of the loaded metadata, not the requested size, so the name can change
// when loadModels installs a set.
std::string StreamingNemotronAsrManager::displayName() const {
    std::lock_guard lock(mutex_);
    return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

// ---- models ---------------------------------------------------------------------------------

StreamingNemotronModels StreamingNemotronModels::load(
    const fs::path& folder, const std::optional<MLModelConfiguration>& configuration) {
    // Asked before any file is read: a runtime that cannot run the set changes nothing.
    if (!MLModel::canRunNeuralEngineModels()) {
        throw ASRError::unsupportedPlatform(kRefusal);
    }
    AppLogger("NemotronStreaming")
        .info("Loading Nemotron streaming models from " + folder.string() + "...");
    StreamingNemotronModels models;
    // The metadata comes first because the geometry check needs it, and a set with unusable shapes
    // is then rejected before the costly model loads.
    models.config = NemotronStreamingConfig::load(folder / files::metadata);
    streaming::validateNemotronGeometry(models.config);
    models.mlConfiguration = configuration.value_or(
        MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine));
    models.encoder = MLModel::load(folder / files::encoderInt8File, models.mlConfiguration);
    models.decoder = MLModel::load(folder / files::decoderFile, models.mlConfiguration);
    models.joint = MLModel::load(folder / files::jointFile, models.mlConfiguration);
    // The fused model is optional. When its file is present, processChunk runs it in place of the
    // separate decoder and joint, yet those two are still loaded and loadModels insists on them.
    if (fs::exists(folder / files::decoderJointFile)) {
        models.decoderJoint =
            MLModel::load(folder / files::decoderJointFile, models.mlConfiguration);
    }
    models.tokenizer = std::make_shared<const Tokenizer>(folder / files::tokenizer);
    return models;
}

StreamingNemotronModels StreamingNemotronModels::downloadAndLoad(
    std::optional<NemotronChunkSize> chunkSize, const std::optional<fs::path>& root,
    const std::optional<MLModelConfiguration>& configuration,
    const ProgressHandler& progressHandler) {
    // Without a chunk size the 2240 ms set is used.
    const Repo repo = chunkSize ? nemotronChunkSize::repo(*chunkSize) : Repo::nemotronStreaming2240;
    const fs::path base = root.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path modelFolder = base / repo::folderName(repo);
    const AppLogger logger("NemotronStreaming");
    // The encoder file alone decides whether the folder counts as cached; the other files are
    // first touched in load.
    if (fs::exists(modelFolder / files::encoderInt8File)) {
        logger.info("Using cached Nemotron models at " + modelFolder.string());
    } else {
        logger.info("Downloading Nemotron models to " + base.string() + "...");
        ModelHub::download(repo, base, std::nullopt, {}, progressHandler);
    }
    return load(modelFolder, configuration);
}

// Replaces the model set in two stages. What can fail, such as building the prediction options and
// the mel extractor, is done in locals first, so an exception there leaves the previous set in
// place. The swap then happens under one hold of mutex_, so a getter sees either the old set or
// the new one. Buffered audio, collected tokens and the frame count are not cleared here; use
// reset for that.
void StreamingNemotronAsrManager::loadModels(const StreamingNemotronModels& set) {
    if (!set.encoder || !set.decoder || !set.joint || !set.tokenizer) {
        throw ASRError::modelLoadFailed();
    }
    std::lock_guard turn(turn_);
    Models models{set.encoder, set.decoder, set.joint, set.decoderJoint, {}, {}, {}};
    if (models.decoderJoint) {
        // Only outputs that are consumed within the same decoding step are named for reuse. The
        // hidden and cell outputs are left out, because an accepted step keeps them as input for
        // the next one.
        models.decoderJointOptions = std::make_shared<MLPredictionOptions>(
            streaming::reusableOutputs(*models.decoderJoint, {names::Joint::logits}));
    }
    models.decoderOptions = std::make_shared<MLPredictionOptions>(
        streaming::reusableOutputs(*models.decoder, {names::Decoder::output}));
    models.jointOptions = std::make_shared<MLPredictionOptions>(
        streaming::reusableOutputs(*models.joint, {names::Joint::logits}));
    auto extractor = NemotronMelExtractor::make(static_cast<int>(set.config.melFeatures));
    {
        std::lock_guard lock(mutex_);
        config_ = set.config;
        mlConfiguration_ = set.mlConfiguration;
        models_ = std::move(models);
        tokenizer_ = set.tokenizer;
        melExtractor_ = std::move(extractor);
    }
    // The state arrays take their shapes from the metadata, so they must be rebuilt after config_
    // has changed and before the next chunk runs.
    resetStatesLocked();
    logger_.info(std::string("Nemotron models loaded (") +
                 (usesFusedDecoder() ? "fused decoder_joint" : "decoder + joint") + ").");
}

// Restarts only the model state. Buffered audio, collected tokens and absoluteFrameBase_ stay, so
// later token times go on counting from where they were.
void StreamingNemotronAsrManager::resetStates() {
    std::lock_guard turn(turn_);
    resetStatesLocked();
}

// The caller must hold turn_; mutex_ must be free, since it is taken here for each store. Because
// the arrays are stored one by one, a failed allocation leaves the earlier ones fresh and the
// later ones as they were.
void StreamingNemotronAsrManager::resetStatesLocked() {
    NemotronStreamingConfig config;
    {
        std::lock_guard lock(mutex_);
        config = config_;
    }
    // Each array is stored as soon as it is made, as the set's own reset does.
    const auto store = [&](MLMultiArrayPtr State::*slot, MLMultiArrayPtr value) {
        std::lock_guard lock(mutex_);
        state_.*slot = std::move(value);
    };
    store(&State::cacheChannel, EncoderCacheManager::makeZeroArray(config.cacheChannelShape,
                                                                   MLMultiArrayDataType::float32));
    store(&State::cacheTime,
          EncoderCacheManager::makeZeroArray(config.cacheTimeShape, MLMultiArrayDataType::float32));
    store(&State::cacheLen, streaming::int32Filled({1}, 1));
    // A null mel cache marks the next chunk as the first one, for which buildEncoderMelInput puts
    // zeros in front.
    store(&State::melCache, nullptr);
    // Layers, batch of one, hidden size: a decoder with 2 layers of 640 units, for instance, would
    // get {2, 1, 640}.
    const std::vector<std::int64_t> stateShape{config.decoderLayers, 1, config.decoderHidden};
    store(&State::hState,
          EncoderCacheManager::makeZeroArray(stateShape, MLMultiArrayDataType::float32));
    store(&State::cState,
          EncoderCacheManager::makeZeroArray(stateShape, MLMultiArrayDataType::float32));
    std::lock_guard lock(mutex_);
    state_.lastToken = static_cast<std::int32_t>(config.blankIdx);
}

// ---- audio ----------------------------------------------------------------------------------

void StreamingNemotronAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
    std::vector<float> converted;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, converted);
    std::lock_guard lock(mutex_);
    audioBuffer_.insert(audioBuffer_.end(), converted.begin(), converted.end());
}

// The tokenizer is not tested here, though finishing requires it.
void StreamingNemotronAsrManager::requireModels() const {
    std::lock_guard lock(mutex_);
    if (!melExtractor_ || !models_.encoder || !models_.decoder || !models_.joint) {
        throw ASRError::notInitialized();
    }
}

void StreamingNemotronAsrManager::processBufferedAudio() {
    std::lock_guard turn(turn_);
    requireModels();
    runBufferedChunks();
}

// Models are checked before the audio is appended, so a call made too early throws without queuing
// its samples. The returned string is empty by design of the body; text reaches the caller through
// the partial callback, currentTranscript or finish.
std::string StreamingNemotronAsrManager::processAudioBuffer(const AudioPCMBuffer& buffer) {
    std::lock_guard turn(turn_);
    requireModels();
    appendAudio(buffer);
    runBufferedChunks();
    return "";
}

// Runs chunks until less than a full one is left: with 2.5 chunks buffered, two are recognised and
// half a chunk waits for more audio. The caller must hold turn_, which keeps other consumers away
// from the front of the buffer between the copy and the erase.
void StreamingNemotronAsrManager::runBufferedChunks() {
    for (;;) {
        std::vector<float> chunk;
        {
            std::lock_guard lock(mutex_);
            const auto size = static_cast<std::size_t>(config_.chunkSamples());
            if (audioBuffer_.size() < size) {
                return;
            }
            chunk.assign(audioBuffer_.begin(),
                         audioBuffer_.begin() + static_cast<std::ptrdiff_t>(size));
        }
        // Runs without mutex_, which processChunk takes itself. The samples are erased only after
        // it returns, so if it throws they stay at the front for the next call. Erasing by the
        // chunk's own length keeps audio that was appended at the end in the meantime.
        processChunk(chunk);
        std::lock_guard lock(mutex_);
        audioBuffer_.erase(audioBuffer_.begin(),
                           audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk.size()));
    }
}

// Recognises one chunk; the caller holds turn_. It works on a snapshot of the fields, so mutex_ is
// free during the model runs, and writes results back in short locked sections. The decoder's
// token, hidden and cell state live in locals and reach state_ only once all frames are decoded.
void StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
    NemotronStreamingConfig config;
    std::optional<NemotronMelExtractor> extractor;
    Models models;
    State state;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::int64_t frameBase = 0;
    {
        std::lock_guard lock(mutex_);
        config = config_;
        extractor = melExtractor_;
        models = models_;
        state = state_;
        tokenizer = tokenizer_;
        frameBase = absoluteFrameBase_;
    }
    // Wider than requireModels: the state arrays are needed too, and finishing arrives here by
    // another path. The mel cache is not in the list because null is a valid value for it.
    if (!extractor || !models.encoder || !models.decoder || !models.joint || !state.cacheChannel ||
        !state.cacheTime || !state.cacheLen || !state.hState || !state.cState) {
        throw ASRError::notInitialized();
    }

    const MLMultiArrayPtr mel = extractor->extract(samples);
    const std::int64_t total = config.totalMelFrames;
    // The encoder sees the previous chunk's last frames, then this chunk's; the first chunk
    // after a reset starts with zeros instead.
    const MLMultiArrayPtr input = streaming::buildEncoderMelInput(
        state.melCache.get(), *mel, total, config.melFeatures, config.preEncodeCache);

    const MLFeatureProviderPtr out = models.encoder->prediction(MLDictionaryFeatureProvider(
        {{names::Encoder::mel, MLFeatureValue::multiArray(input)},
         {names::Encoder::melLength, MLFeatureValue::multiArray(streaming::int32Filled(
                                         {1}, static_cast<std::int32_t>(total)))},
         {names::Encoder::cacheChannel, MLFeatureValue::multiArray(state.cacheChannel)},
         {names::Encoder::cacheTime, MLFeatureValue::multiArray(state.cacheTime)},
         {names::Encoder::cacheLen, MLFeatureValue::multiArray(state.cacheLen)}}));
    {
        std::lock_guard lock(mutex_);
        // An output the encoder does not deliver leaves the previous cache in use.
        if (auto a = out->multiArray(names::Encoder::cacheChannelOut)) {
            state_.cacheChannel = std::move(a);
        }
        if (auto a = out->multiArray(names::Encoder::cacheTimeOut)) {
            state_.cacheTime = std::move(a);
        }
        if (auto a = out->multiArray(names::Encoder::cacheLenOut)) {
            state_.cacheLen = std::move(a);
        }
    }
    const MLMultiArrayPtr encoded = out->multiArray(names::Encoder::encoded);
    if (!encoded) {
        throw ASRError::processingFailed("Encoder failed to produce output");
    }
    // The next chunk's cache comes from this chunk's own mel, not from the encoder input.
    {
        auto melCache = streaming::buildMelCache(*mel, config.melFeatures, config.preEncodeCache);
        std::lock_guard lock(mutex_);
        state_.melCache = std::move(melCache);
    }

    const auto layout = streaming::frameLayout(*encoded, "Encoder failed to produce output");
    std::int32_t token = state.lastToken;
    MLMultiArrayPtr h = state.hState;
    MLMultiArrayPtr c = state.cState;
    std::vector<std::int64_t> newTokens;
    std::vector<TokenTiming> newTimings;
    // One buffer, encoderFrame_, is refilled for each frame and shared by the decoding steps of
    // that frame, which avoids an allocation per step.
    MLMultiArray& frame = streaming::reusable(encoderFrame_, {1, layout.channels, 1});
    try {
        for (std::int64_t t = 0; t < layout.frames; ++t) {
            streaming::copyFrame(*encoded, t, frame.data<float>());
            // The header has no increment, because only an emitted token counts. If a frame yields
            // 5, then 9, then blank, the models run three times, two tokens are added, and the
            // next frame starts with token 9 and the state that followed it. After ten tokens the
            // loop moves on without having seen a blank.
            for (int symbols = 0; symbols < kMaxSymbolsPerFrame;) {
                tokenInput_->data<std::int32_t>()[0] = token;
                MLMultiArrayPtr logits, hOut, cOut;
                if (models.decoderJoint) {
                    const auto fused = models.decoderJoint->prediction(
                        MLDictionaryFeatureProvider(
                            {{names::Decoder::token, MLFeatureValue::multiArray(tokenInput_)},
                             {names::Decoder::tokenLength,
                              MLFeatureValue::multiArray(tokenLength_)},
                             {names::Decoder::hiddenIn, MLFeatureValue::multiArray(h)},
                             {names::Decoder::cellIn, MLFeatureValue::multiArray(c)},
                             {names::Joint::encoder, MLFeatureValue::multiArray(encoderFrame_)}}),
                        *models.decoderJointOptions);
                    logits = fused->multiArray(names::Joint::logits);
                    hOut = fused->multiArray(names::Decoder::hiddenOut);
                    cOut = fused->multiArray(names::Decoder::cellOut);
                    if (!logits || !hOut || !cOut) {
                        throw ASRError::processingFailed("Fused decoder_joint failed");
                    }
                } else {
                    const auto decoded = models.decoder->prediction(
                        MLDictionaryFeatureProvider(
                            {{names::Decoder::token, MLFeatureValue::multiArray(tokenInput_)},
                             {names::Decoder::tokenLength,
                              MLFeatureValue::multiArray(tokenLength_)},
                             {names::Decoder::hiddenIn, MLFeatureValue::multiArray(h)},
                             {names::Decoder::cellIn, MLFeatureValue::multiArray(c)}}),
                        *models.decoderOptions);
                    const MLMultiArrayPtr decoderOut = decoded->multiArray(names::Decoder::output);
                    hOut = decoded->multiArray(names::Decoder::hiddenOut);
                    cOut = decoded->multiArray(names::Decoder::cellOut);
                    if (!decoderOut || !hOut || !cOut) {
                        throw ASRError::processingFailed("Decoder failed");
                    }
                    // The joint takes a single decoder step, so step 0 is copied into a buffer of
                    // shape {1, channels, 1}.
                    const auto step = streaming::frameLayout(*decoderOut, "Decoder failed");
                    MLMultiArray& first = streaming::reusable(decoderFrame_, {1, step.channels, 1});
                    streaming::copyStep(*decoderOut, 0, first.data<float>());
                    const auto joint = models.joint->prediction(
                        MLDictionaryFeatureProvider(
                            {{names::Joint::encoder, MLFeatureValue::multiArray(encoderFrame_)},
                             {names::Joint::decoder, MLFeatureValue::multiArray(decoderFrame_)}}),
                        *models.jointOptions);
                    logits = joint->multiArray(names::Joint::logits);
                    if (!logits) {
                        throw ASRError::processingFailed("Joint failed");
                    }
                }
                const std::int64_t k = streaming::argmax(*logits);
                // Blank means this frame has nothing more to say. token, h and c must stay a
                // matching set describing the last emitted token, so none of them may advance
                // here.
                if (k == config.blankIdx) {
                    break;  // the step's state is dropped
                }
                newTokens.push_back(k);
                TokenTiming timing;
                // An id the tokenizer does not know gets an empty string, while its number is
                // still kept in tokenId.
                timing.token = tokenizer ? tokenizer->tokenString(k).value_or("") : "";
                timing.tokenId = k;
                // Frames are counted from the last reset, not from the chunk's start. With
                // frameBase 28 and t = 3, the token starts at 31 * 0.08 = 2.48 s and ends at 2.56
                // s. Tokens from the same frame share these times.
                timing.startTime = static_cast<double>(frameBase + t) * kFrameSeconds;
                timing.endTime = timing.startTime + kFrameSeconds;
                // A constant, not derived from the logits.
                timing.confidence = 1.0f;
                newTimings.push_back(std::move(timing));
                h = std::move(hOut);
                c = std::move(cOut);
                token = static_cast<std::int32_t>(k);
                ++symbols;
            }
        }
    } catch (...) {
        // The tokens found before the failure stay; the state, the frame count and the buffer
        // stay as before the chunk, which is offered again.
        std::lock_guard lock(mutex_);
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), newTokens.begin(), newTokens.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), newTimings.begin(),
                                        newTimings.end());
        throw;
    }

    StreamingTextCallback partial;
    std::string text;
    {
        std::lock_guard lock(mutex_);
        accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), newTokens.begin(), newTokens.end());
        accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), newTimings.begin(),
                                        newTimings.end());
        // Moves the time origin for the next chunk by the frames the encoder delivered, whether or
        // not they held tokens. After a first chunk of 14 frames, the next one starts at 1.12 s.
        absoluteFrameBase_ += layout.frames;
        state_.lastToken = token;
        state_.hState = std::move(h);
        state_.cState = std::move(c);
        // Only a chunk that added tokens triggers the callback. It receives the whole text since
        // the last finish or reset, not just the new part, so a display can replace its text
        // instead of appending.
        if (!newTokens.empty() && partialCallback_ && tokenizer_) {
            partial = partialCallback_;
            text = tokenizer_->decode(accumulatedTokenIds_);
        }
        ++processedChunks_;
    }
    // Called with mutex_ released, so the callback can use getters such as currentTranscript.
    // turn_ is still held by the caller, so processing, finishing or resetting on another thread
    // waits until the callback returns.
    if (partial) {
        partial(text);
    }
}

// ---- ends -----------------------------------------------------------------------------------

std::string StreamingNemotronAsrManager::finishLocked() {
    {
        std::lock_guard lock(mutex_);
        if (!tokenizer_ || !melExtractor_ || !models_.encoder || !models_.decoder ||
            !models_.joint) {
            throw ASRError::notInitialized();
        }
    }
    std::vector<float> pending;
    std::size_t chunk = 0;
    {
        std::lock_guard lock(mutex_);
        // The flush works on a copy because processChunk takes mutex_ itself. If recognition
        // throws, audioBuffer_ has not been touched.
        pending = audioBuffer_;
        chunk = static_cast<std::size_t>(config_.chunkSamples());
    }
    if (StreamingAsrUtils::flushRemaining(pending, chunk,
                                          [&](std::span<const float> c) { processChunk(c); })) {
        // One chunk of what was pending is all that finishing recognises.
        std::lock_guard lock(mutex_);
        audioBuffer_.clear();
    }
    std::lock_guard lock(mutex_);
    std::string text = tokenizer_->decode(accumulatedTokenIds_);
    // The timings are kept aside before the lists are cleared, so finishWithTokenTimings can
    // return them. A second finish returns only what was recognised after the first. The frame
    // count and model state are untouched, so times keep rising until reset is called.
    lastFinishTokenTimings_ = accumulatedTokenTimings_;
    accumulatedTokenIds_.clear();
    accumulatedTokenTimings_.clear();
    return text;
}

std::string StreamingNemotronAsrManager::finish() {
    std::lock_guard turn(turn_);
    return finishLocked();
}

// Holds turn_ across both steps, so no other finish or reset can replace lastFinishTokenTimings_
// between producing the text and reading its timings.
std::pair<std::string, std::vector<TokenTiming>>
StreamingNemotronAsrManager::finishWithTokenTimings() {
    std::lock_guard turn(turn_);
    std::string text = finishLocked();
    std::lock_guard lock(mutex_);
    return {std::move(text), lastFinishTokenTimings_};
}

// Clears the collected data first, so that part takes effect even if rebuilding the state arrays
// fails. Such a failure is logged and not passed on, so callers of reset are not told of it. The
// models and the callback stay in place.
void StreamingNemotronAsrManager::resetLocked() {
    {
        std::lock_guard lock(mutex_);
        audioBuffer_.clear();
        accumulatedTokenIds_.clear();
        accumulatedTokenTimings_.clear();
        lastFinishTokenTimings_.clear();
        processedChunks_ = 0;
        absoluteFrameBase_ = 0;
    }
    try {
        resetStatesLocked();
    } catch (const std::exception& e) {
        logger_.error(std::string("Failed to reset states: ") + e.what());
    }
}

void StreamingNemotronAsrManager::reset() {
    std::lock_guard turn(turn_);
    resetLocked();
}

// Releases the models, tokenizer, mel extractor and state arrays on top of a full reset.
// Afterwards processing and finishing throw notInitialized until loadModels is called again.
// config_ and the partial callback are kept.
void StreamingNemotronAsrManager::cleanup() noexcept {
    std::lock_guard turn(turn_);
    resetLocked();
    {
        std::lock_guard lock(mutex_);
        melExtractor_.reset();
        models_ = {};
        tokenizer_.reset();
        // Assigning an empty State would also wipe lastToken, so the blank id that resetting put
        // there is carried over.
        const std::int32_t lastToken = state_.lastToken;
        state_ = {};
        state_.lastToken = lastToken;
    }
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
}

}  // namespace murmeltide
