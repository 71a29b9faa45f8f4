/*
 * Drives a streaming recogniser: it installs a shared model set, buffers audio, cuts it into fixed
 * chunks for decoding and turns the collected tokens into text. loadModels must come before
 * processSamples or finish, which throw otherwise; finish ends a stream and reset prepares for an
 * unrelated one. Two locks guard the shared state: the turn is held for a whole operation that
 * decodes or resets, the mutex for short reads and writes, so getters and appendAudio need not
 * wait for a chunk. Where both are needed, the turn is taken first. Methods ending in Held expect
 * the caller to hold the turn.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include "../streaming/StreamingTensors.hpp"
#include "MultilingualRecogniser.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/EncoderCacheManager.hpp"
#include "murmeltide/asr/streaming/StreamingAsrUtils.hpp"
#include "murmeltide/common/StringUtils.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace murmeltide {

namespace names = MultilingualModelSet;
using Manager = StreamingNemotronMultilingualAsrManager;
using multilingual::State;

namespace multilingual {

std::uint64_t nowNanos() noexcept {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

bool environmentHas(const char* name) {
    return std::getenv(name) != nullptr;
}

bool smartSpeculativeEnabled() {
    const char* raw = std::getenv("MURMELTIDE_ENABLE_SMART_SPECULATIVE");
    if (!raw) {
        return true;
    }
    std::string value(raw);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return value != "0" && value != "false" && value != "no";
}

const MLPredictionOptions& optionsOr(const Options& stored) {
    static const MLPredictionOptions none;
    return stored ? *stored : none;
}

MLMultiArrayPtr int32Array(const std::vector<std::int64_t>& shape, std::int32_t value) {
    return streaming::int32Filled(shape, value);
}

}  // namespace multilingual

namespace {

std::optional<std::string> environment(const char* name) {
    const char* raw = std::getenv(name);
    return raw ? std::optional<std::string>(raw) : std::nullopt;
}

// White space and line breaks trimmed at both ends.
std::string trimmed(const std::string& text) {
    const auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
    std::size_t from = 0;
    std::size_t to = text.size();
    while (from < to && blank(static_cast<unsigned char>(text[from]))) {
        ++from;
    }
    while (to > from && blank(static_cast<unsigned char>(text[to - 1]))) {
        --to;
    }
    return text.substr(from, to - from);
}

// Whether the text's last character (one code point) is a final mark.
bool endsWithFinalMark(const std::string& text) {
    for (const char* mark : {".", "!", "?", "\u3002", "\uFF01", "\uFF1F", "\u2026"}) {
        if (text.ends_with(mark)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- process-wide values --------------------------------------------------------------------

float Manager::parseVadRmsThreshold(const std::optional<std::string>& value) {
    // A threshold must lie strictly between 0 and 1; a missing value, "2" or "0.1x" gives 0. The
    // empty test must precede text.front() below.
    if (!value || value->empty() || std::isspace(static_cast<unsigned char>((*value)[0]))) {
        return 0.0f;
    }
    // The C locale's reading of the whole value: an optional sign, then a decimal number or a
    // hexadecimal one after "0x" (which from_chars takes only without its prefix).
    std::string_view text(*value);
    // from_chars knows a minus but no plus, so the sign is taken off here and applied after
    // parsing. "-0.5" becomes -0.5 and fails the range test.
    const bool negative = text.front() == '-';
    if (negative || text.front() == '+') {
        text.remove_prefix(1);
    }
    auto format = std::chars_format::general;
    // More than two characters are asked for, so a bare "0x" stays decimal, stops at the x and is
    // refused. "0x0.8" is read as hexadecimal 0.8, which is 8/16 = 0.5.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        format = std::chars_format::hex;
    }
    double parsed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed, format);
    if (negative) {
        parsed = -parsed;
    }
    // Parsing must have reached the end of the text, or "0.1x" would pass as 0.1. The comparisons
    // are negated so that NaN, for which both are false, is refused too.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !(parsed > 0.0) ||
        !(parsed < 1.0)) {
        return 0.0f;
    }
    return static_cast<float>(parsed);
}

// Whole positive numbers are taken, with or without a plus: "3" and "+3" give 3. Missing, zero,
// negative, fractional and overflowing values fall back to 2.
std::int64_t Manager::parseVadHangoverChunks(const std::optional<std::string>& value) {
    if (!value || value->empty()) {
        return 2;
    }
    const std::string& v = *value;
    const std::size_t digits = v[0] == '+' || v[0] == '-' ? 1 : 0;
    if (digits == v.size() || !std::all_of(v.begin() + static_cast<std::ptrdiff_t>(digits), v.end(),
                                           [](unsigned char ch) { return std::isdigit(ch); })) {
        return 2;
    }
    try {
        const std::int64_t parsed = std::stoll(v);
        return parsed > 0 ? parsed : 2;
    } catch (const std::out_of_range&) {
        return 2;
    }
}

// Read from the environment once, at the first call, and then fixed for the process; a later
// change of the variable has no effect. The same holds for vadHangoverChunks.
float Manager::vadRmsThreshold() {
    static const float value = parseVadRmsThreshold(environment("MURMELTIDE_VAD_RMS_THRESHOLD"));
    return value;
}

std::int64_t Manager::vadHangoverChunks() {
    static const std::int64_t value =
        parseVadHangoverChunks(environment("MURMELTIDE_VAD_HANGOVER_CHUNKS"));
    return value;
}

// ---- construction and loading ---------------------------------------------------------------

Manager::Impl::Impl(std::optional<MLModelConfiguration> configuration) {
    s.mlConfiguration = configuration.value_or(
        MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine));
    s.lastToken = static_cast<std::int32_t>(s.config.blankIdx);
    s.currentPromptId = static_cast<std::int32_t>(s.config.defaultPromptId);
}

Manager::StreamingNemotronMultilingualAsrManager(StreamingNemotronMultilingualAsrConfig config)
    : impl_(std::make_unique<Impl>(std::move(config.configuration))) {}

Manager::~StreamingNemotronMultilingualAsrManager() = default;

// Makes output arrays once so that predictions run with these options can write into the same
// memory. The next such prediction may overwrite them, so a result needed longer must be copied,
// as decodeSpeculatively does with the decoder's output. No model, or no output that can be
// prepared, gives nullopt, which optionsOr turns into default options.
std::optional<MLPredictionOptions> Manager::makePredictionOptions(const MLModelPtr& model) {
    if (!model) {
        return std::nullopt;
    }
    // Their arrays are kept after the next prediction, so they must be fresh every time.
    static const std::set<std::string> carried = {
        names::hOut,         names::cOut,        names::cacheChannelOut,
        names::cacheTimeOut, names::cacheLenOut, names::melCacheOut};
    MLPredictionOptions options;
    for (const auto& [name, d] : model->modelDescription().outputDescriptionsByName) {
        // Passed over are the carried outputs, those that are not arrays, and shapes that are
        // unknown or have a dimension without a positive size, for which no array can be made
        // beforehand.
        if (carried.contains(name) || d.type != MLFeatureType::multiArray || d.shape.empty() ||
            std::any_of(d.shape.begin(), d.shape.end(), [](std::int64_t n) { return n <= 0; })) {
            continue;
        }
        try {
            options.outputBackings[name] = MLMultiArray::make(d.shape, d.dataType);
        } catch (const MLRuntimeError&) {
            // Left for the prediction to make.
        }
    }
    if (options.outputBackings.empty()) {
        return std::nullopt;
    }
    return options;
}

// Installs the set in two steps, each under the mutex, with the allocations between them outside
// it. The turn is held throughout, so no chunk can run on new models with old options or buffers.
void Manager::loadModels(const SharedNemotronMultilingualModels& set) {
    std::lock_guard turn(impl_->turn);
    Impl& m = *impl_;
    const NemotronMultilingualStreamingConfig& config = set.config;
    // Two front ends, so that the look-ahead never shares work buffers with the chunk step.
    auto extractor = NemotronMelExtractor::make(static_cast<int>(config.melFeatures));
    auto prefetchExtractor = NemotronMelExtractor::make(static_cast<int>(config.melFeatures));
    {
        std::lock_guard lock(m.mutex);
        State& s = m.s;
        s.mlConfiguration = set.mlConfiguration;
        s.config = config;
        s.lastToken = static_cast<std::int32_t>(config.blankIdx);
        s.currentPromptId = static_cast<std::int32_t>(config.defaultPromptId);
        s.melExtractor = std::move(extractor);
        s.prefetchMelExtractor = std::move(prefetchExtractor);
        s.encoder = set.encoder;
        s.decoder = set.decoder;
        s.joint = set.joint;
        s.decoderJoint = set.decoderJoint;
        s.decoderJointArgmax = set.decoderJointArgmax;
        s.decoderJointNoEncProj = set.decoderJointNoEncProj;
        s.jointNoEncProjBatched = set.jointNoEncProjBatched;
        s.tokenizer = set.tokenizer;
        // The batched joint's window is the second dimension of its projection input: a shape of
        // [1, 8, 640] gives K = 8, and decodeSpeculatively then judges up to eight frames per
        // call. Without a usable shape K keeps its former value.
        if (s.jointNoEncProjBatched) {
            const auto& inputs =
                s.jointNoEncProjBatched->modelDescription().inputDescriptionsByName;
            const auto it = inputs.find(names::encoderProj);
            if (it != inputs.end() && it->second.type == MLFeatureType::multiArray &&
                it->second.shape.size() >= 2 && it->second.shape[1] > 0) {
                s.jointNoEncProjBatchedK = it->second.shape[1];
            }
        }
        if (set.encoderIsStateful && s.encoder) {
            s.encoderState = s.encoder->makeState();
        }
    }
    // Must follow the block above: the caches and decoder states take their shapes from the
    // configuration just installed.
    m.resetStatesHeld();
    auto encoderOptions = makePredictionOptions(set.encoder);
    auto decoderOptions = makePredictionOptions(set.decoder);
    auto jointOptions = makePredictionOptions(set.joint);
    auto decoderJointOptions = makePredictionOptions(set.decoderJoint);
    auto argmaxOptions = makePredictionOptions(set.decoderJointArgmax);
    auto noEncProjOptions = makePredictionOptions(set.decoderJointNoEncProj);
    auto batchedOptions = makePredictionOptions(set.jointNoEncProjBatched);
    const auto buffer = [](const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) {
        try {
            return MLMultiArray::make(shape, type);
        } catch (const MLRuntimeError&) {
            return MLMultiArrayPtr();  // the steps then make their inputs per call
        }
    };
    auto encoderStep = buffer({1, config.encoderDim, 1}, MLMultiArrayDataType::float32);
    auto projectionStep = buffer({1, 1, names::projectionWidth}, MLMultiArrayDataType::float32);
    auto tokenInput = buffer({1, 1}, MLMultiArrayDataType::int32);
    auto tokenLength = buffer({1}, MLMultiArrayDataType::int32);
    if (tokenLength) {
        tokenLength->data<std::int32_t>()[0] = 1;
    }
    {
        std::lock_guard lock(m.mutex);
        State& s = m.s;
        s.encoderOptions = std::move(encoderOptions);
        s.decoderOptions = std::move(decoderOptions);
        s.jointOptions = std::move(jointOptions);
        s.decoderJointOptions = std::move(decoderJointOptions);
        s.decoderJointArgmaxOptions = std::move(argmaxOptions);
        s.decoderJointNoEncProjOptions = std::move(noEncProjOptions);
        s.jointNoEncProjBatchedOptions = std::move(batchedOptions);
        s.encoderStepBuf = std::move(encoderStep);
        s.encoderProjStepBuf = std::move(projectionStep);
        s.tokenInputBuf = std::move(tokenInput);
        s.tokenLenBuf = std::move(tokenLength);
    }
    m.logger.info("Nemotron multilingual manager initialized from shared models (" +
                  std::to_string(config.chunkMs) + "ms chunks).");
}

// ---- settings -------------------------------------------------------------------------------

void Manager::setPartialCallback(StreamingTextCallback callback) {
    std::lock_guard lock(impl_->mutex);
    impl_->s.partialCallback = std::move(callback);
}

// Waits for a running decode to end, then sets the prompt id that the configuration gives for the
// code. With the forced prefix on, the decoder is seeded at once; if that fails, the error is
// logged and the new prompt stays.
void Manager::setLanguage(const std::optional<std::string>& code) {
    std::lock_guard turn(impl_->turn);
    Impl& m = *impl_;
    std::int64_t id = 0;
    bool forced = false;
    {
        std::lock_guard lock(m.mutex);
        id = m.s.config.promptId(code);
        // The ids of a loaded set were checked; the defaults fit.
        m.s.currentPromptId = static_cast<std::int32_t>(id);
        m.s.currentLanguageCode = code;
        forced = m.s.useForcedPrefix;
    }
    m.logger.info("Prompt id set to " + std::to_string(id) + " for language " +
                  code.value_or("auto"));
    if (forced) {
        try {
            m.seedForcedPrefixHeld();
        } catch (const std::exception& e) {
            m.logger.error(std::string("Forced prefix seeding failed: ") + e.what());
        }
    }
}

void Manager::setForcedPrefix(bool enabled) {
    std::lock_guard turn(impl_->turn);
    Impl& m = *impl_;
    {
        std::lock_guard lock(m.mutex);
        m.s.useForcedPrefix = enabled;
    }
    m.logger.info(std::string("Forced prefix ") + (enabled ? "enabled" : "disabled"));
    if (enabled) {
        try {
            m.seedForcedPrefixHeld();
        } catch (const std::exception& e) {
            m.logger.error(std::string("Forced prefix seeding failed: ") + e.what());
        }
    }
}

bool Manager::forcedPrefixEnabled() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->s.useForcedPrefix;
}

// Refuses an id that a 32-bit integer cannot hold before anything changes, since the cast below
// would turn it into another prompt. The language code is left alone, so a forced prefix still
// follows the last setLanguage.
void Manager::setPromptId(std::int64_t promptId) {
    if (promptId < std::numeric_limits<std::int32_t>::min() ||
        promptId > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("Prompt id " + std::to_string(promptId) +
                                    " lies outside the 32-bit range the encoder takes");
    }
    std::lock_guard lock(impl_->mutex);
    impl_->s.currentPromptId = static_cast<std::int32_t>(promptId);
}

std::int64_t Manager::promptId() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->s.currentPromptId;
}

bool Manager::appendTerminalPunctuation() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->s.appendTerminalPunctuation;
}

void Manager::setAppendTerminalPunctuation(bool on) {
    std::lock_guard lock(impl_->mutex);
    impl_->s.appendTerminalPunctuation = on;
}

MLModelConfiguration Manager::mlConfiguration() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->s.mlConfiguration;
}

void Manager::setMlConfiguration(const MLModelConfiguration& configuration) {
    std::lock_guard lock(impl_->mutex);
    impl_->s.mlConfiguration = configuration;
}

NemotronMultilingualStreamingConfig Manager::config() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->s.config;
}

// ---- state ----------------------------------------------------------------------------------

void Manager::Impl::resetStatesHeld() {
    // Builds the start state: fresh encoder caches and encoder state, zeroed decoder states and
    // blank as the last token. Arrays are made outside the mutex and then moved in, so an
    // allocation that throws leaves the parts not yet reached at their old values.
    const NemotronMultilingualStreamingConfig config = s.config;
    EncoderCacheManager::Caches caches = EncoderCacheManager::makeInitialCaches(
        {config.cacheChannelShape, config.cacheTimeShape, {1}});
    std::shared_ptr<MLState> state;
    if (s.encoder && !s.encoder->modelDescription().stateDescriptionsByName.empty()) {
        state = s.encoder->makeState();
    }
    caches.length->data<std::int32_t>()[0] = 1;
    {
        std::lock_guard lock(mutex);
        s.cacheChannel = std::move(caches.channel);
        s.cacheTime = std::move(caches.time);
        s.cacheLen = std::move(caches.length);
        if (state) {
            s.encoderState = std::move(state);
        }
        // The mel cache and the encoding done ahead belong to the audio before the reset; kept,
        // they could be taken for part of the next stream.
        s.melCache.reset();
        s.prefetchedEncoded.reset();
        s.prefetchedEncoderProj.reset();
    }
    const std::vector<std::int64_t> shape{config.decoderLayers, 1, config.decoderHidden};
    auto h = EncoderCacheManager::makeZeroArray(shape, MLMultiArrayDataType::float32);
    {
        std::lock_guard lock(mutex);
        s.hState = std::move(h);
    }
    auto c = EncoderCacheManager::makeZeroArray(shape, MLMultiArrayDataType::float32);
    std::lock_guard lock(mutex);
    s.cState = std::move(c);
    s.lastToken = static_cast<std::int32_t>(config.blankIdx);
}

void Manager::resetStates() {
    std::lock_guard turn(impl_->turn);
    impl_->resetStatesHeld();
}

// Runs the decoder once on the language's tag token and keeps the resulting h and c, so that the
// next chunk starts from a state that has seen the tag. It builds on the current state, not on a
// zeroed one. The separate decoder model is needed even where a fused one does the decoding; if it
// or another part is missing, nothing happens.
void Manager::Impl::seedForcedPrefixHeld() {
    if (!s.useForcedPrefix || !s.currentLanguageCode || !s.tokenizer || !s.decoder || !s.hState ||
        !s.cState) {
        return;
    }
    const std::string code = *s.currentLanguageCode;
    const auto tag = s.tokenizer->langTagTokenId(code);
    if (!tag || *tag < 0 || *tag > std::numeric_limits<std::int32_t>::max()) {
        logger.info("Forced prefix: no lang-tag token for " + code + "; skipping seed");
        return;
    }
    const auto out = s.decoder->prediction(MLDictionaryFeatureProvider(
        {{names::token, MLFeatureValue::multiArray(
                            multilingual::int32Array({1, 1}, static_cast<std::int32_t>(*tag)))},
         {names::tokenLength, MLFeatureValue::multiArray(multilingual::int32Array({1}, 1))},
         {names::hIn, MLFeatureValue::multiArray(s.hState)},
         {names::cIn, MLFeatureValue::multiArray(s.cState)}}));
    auto h = out->multiArray(names::hOut);
    auto c = out->multiArray(names::cOut);
    if (!h || !c) {
        logger.warning("Forced prefix: decoder did not return h_out/c_out; skipping");
        return;
    }
    {
        // State and last token change together, and only once both outputs are known to be
        // present, so a failed seed leaves no half-changed state.
        std::lock_guard lock(mutex);
        s.hState = std::move(h);
        s.cState = std::move(c);
        s.lastToken = static_cast<std::int32_t>(*tag);
        // A language already found keeps its place; otherwise the seeded code counts as detected,
        // and the decoded text no longer decides it.
        if (!s.firstDetectedLanguage) {
            s.firstDetectedLanguage = code;
        }
    }
    logger.info("Forced prefix: seeded decoder with lang-tag token id " + std::to_string(*tag) +
                " for " + code);
}

void Manager::seedForcedPrefix() {
    std::lock_guard turn(impl_->turn);
    impl_->seedForcedPrefixHeld();
}

void Manager::Impl::resetHeld() {
    {
        std::lock_guard lock(mutex);
        s.audioBuffer.clear();
        s.audioBufferStart = 0;
        s.accumulatedTokenIds.clear();
        s.accumulatedTokenTimings.clear();
        s.lastFinishTokenTimings.clear();
        s.processedChunks = 0;
        s.absoluteFrameBase = 0;
        s.audioBufferOffset = 0;
        s.firstDetectedLanguage.reset();
    }
    releasedAfterHandOff.clear();
    try {
        resetStatesHeld();
    } catch (const std::exception& e) {
        logger.error(std::string("Failed to reset states: ") + e.what());
    }
    // Seeding has to come last: the state reset would wipe the seed, and clearing the detected
    // language would drop the seeded code.
    if (s.useForcedPrefix) {
        try {
            seedForcedPrefixHeld();
        } catch (const std::exception& e) {
            logger.error(std::string("Forced prefix seeding failed: ") + e.what());
        }
    }
}

void Manager::reset() {
    std::lock_guard turn(impl_->turn);
    impl_->resetHeld();
}

// Afterwards readyToDecode is false for want of a front end and an encoder, so processSamples and
// finish throw until loadModels runs again.
void Manager::cleanup() {
    std::lock_guard turn(impl_->turn);
    Impl& m = *impl_;
    m.resetHeld();
    {
        // The fused models stay loaded; without the front ends and the encoder nothing decodes.
        std::lock_guard lock(m.mutex);
        State& s = m.s;
        s.melExtractor.reset();
        s.prefetchMelExtractor.reset();
        s.encoder.reset();
        s.decoder.reset();
        s.joint.reset();
        s.tokenizer.reset();
        s.cacheChannel.reset();
        s.cacheTime.reset();
        s.cacheLen.reset();
        s.melCache.reset();
        s.hState.reset();
        s.cState.reset();
    }
    m.logger.info("StreamingNemotronMultilingualAsrManager resources cleaned up");
}

// ---- streaming ------------------------------------------------------------------------------

bool Manager::Impl::readyToDecode() const {
    // One route to a token is enough: a fused decoder-joint in one of three forms, or the separate
    // decoder and joint together. The tokenizer is not asked for here; finish checks for it
    // itself.
    return s.melExtractor && s.encoder &&
           (s.decoderJoint || s.decoderJointNoEncProj || s.decoderJointArgmax ||
            (s.decoder && s.joint));
}

// Only queues the samples; the next processSamples, even with an empty span, decodes the full
// chunks among them. It takes no turn, so the buffer can grow while a chunk is being decoded.
void Manager::appendAudio(const AudioPCMBuffer& buffer) {
    std::vector<float> converted;
    StreamingAsrUtils::appendAudio(buffer, impl_->audioConverter, converted);
    std::lock_guard lock(impl_->mutex);
    impl_->s.audioBuffer.insert(impl_->s.audioBuffer.end(), converted.begin(), converted.end());
}

std::string Manager::processAudioBuffer(const AudioPCMBuffer& buffer) {
    std::vector<float> converted;
    StreamingAsrUtils::appendAudio(buffer, impl_->audioConverter, converted);
    return processSamples(converted);
}

std::string Manager::processSamples(std::span<const float> samples) {
    std::lock_guard turn(impl_->turn);
    Impl& m = *impl_;
    if (!m.readyToDecode()) {
        throw ASRError::notInitialized();
    }
    const auto chunk = static_cast<std::size_t>(m.s.config.chunkSamples());
    std::size_t callStart = 0;  // where this call's samples begin in the buffer's vector
    {
        std::lock_guard lock(m.mutex);
        callStart = m.s.audioBuffer.size();
        m.s.audioBuffer.insert(m.s.audioBuffer.end(), samples.begin(), samples.end());
    }
    // The samples of the chunk at `at` in the buffer's vector (with the lock held; only this
    // call, with the turn, moves them): a view of this call's own samples when the chunk lies
    // among them, else a copy of its own. The view saves the copy, and the look-ahead then reads
    // samples where the caller left them instead of lines this thread has just written, which
    // the worker's core would have to fetch from this one's cache.
    const auto samplesAt = [&](std::size_t at) {
        // With 300 samples already buffered, 1000 new ones and chunks of 500, the chunk at 0
        // straddles the border and is copied, while the one at 500 is the view subspan(200, 500).
        if (at >= callStart && at + chunk <= callStart + samples.size()) {
            return multilingual::ChunkSamples{samples.subspan(at - callStart, chunk), nullptr};
        }
        // The copy is needed because appendAudio may grow the vector and move its memory while a
        // chunk is decoded without the mutex. The shared pointer travels with the view and keeps
        // the samples alive.
        const auto from = m.s.audioBuffer.begin() + static_cast<std::ptrdiff_t>(at);
        auto copy = std::make_shared<const std::vector<float>>(
            from, from + static_cast<std::ptrdiff_t>(chunk));
        return multilingual::ChunkSamples{std::span<const float>(*copy), copy};
    };
    // The samples of the chunk handed to the look-ahead are the next chunk's own: they are still
    // those at the buffer's offset then, as only this call moves it. The chunk after the next
    // one is taken while the next one is being encoded ahead, so that a copy of it does not
    // stand between that look-ahead and the one after it.
    multilingual::ChunkSamples carried, following;
    const auto takeFollowing = [&] {
        std::lock_guard lock(m.mutex);
        // The offset moves on only after processChunk, so the chunk after the next starts two
        // chunks further: with chunks of 8000 and an offset of 16000 it spans 32000 to 40000.
        const std::size_t at =
            m.s.audioBufferStart + static_cast<std::size_t>(m.s.audioBufferOffset) + 2 * chunk;
        if (m.s.audioBuffer.size() >= at + chunk) {
            following = samplesAt(at);
        }
    };
    // Each round shifts the chunks by one place: the one handed ahead becomes the current, the one
    // taken meanwhile becomes the next. An empty view means the chunk was not taken earlier and is
    // looked for in the buffer below.
    for (;;) {
        multilingual::ChunkSamples current = std::move(carried);
        multilingual::ChunkSamples next = std::move(following);
        // Moving a span leaves it unchanged, so without this line a round that takes no following
        // chunk would pass the old one on as the next.
        following = {};
        {
            std::lock_guard lock(m.mutex);
            const auto& buffer = m.s.audioBuffer;
            const auto offset =
                m.s.audioBufferStart + static_cast<std::size_t>(m.s.audioBufferOffset);
            // The offset advances by a chunk only after this test has found one, so it never
            // passes the size and the unsigned subtraction cannot wrap.
            if (buffer.size() - offset < chunk) {
                break;
            }
            if (current.view.empty()) {
                current = samplesAt(offset);
            }
            // Only a complete chunk is handed ahead, so the round after this one is sure to have
            // it as its current chunk.
            if (next.view.empty() && buffer.size() - offset >= 2 * chunk) {
                next = samplesAt(offset + chunk);
            }
        }
        carried = next;
        m.processChunk(current.view, std::move(next), takeFollowing);
        std::lock_guard lock(m.mutex);
        m.s.audioBufferOffset += static_cast<std::int64_t>(chunk);
        // Folds a large offset into the start without changing their sum: after the 17th chunk the
        // start grows by 17 chunks and the offset returns to 0. No sample moves here.
        if (m.s.audioBufferOffset > 16 * static_cast<std::int64_t>(chunk)) {
            m.s.audioBufferStart += static_cast<std::size_t>(m.s.audioBufferOffset);
            m.s.audioBufferOffset = 0;
        }
    }
    // The dropped samples leave the vector once this call's chunks are done, not between two
    // of them: the move is then of the few samples left over rather than of the call's backlog,
    // and it never holds up the look-ahead.
    std::lock_guard lock(m.mutex);
    // Erasing waits until the dropped part is at least half of the vector, so no more samples are
    // moved than removed. With 17 chunks dropped out of 18, 34 >= 18 holds and one chunk moves to
    // the front.
    if (2 * m.s.audioBufferStart >= m.s.audioBuffer.size()) {
        m.s.audioBuffer.erase(
            m.s.audioBuffer.begin(),
            m.s.audioBuffer.begin() + static_cast<std::ptrdiff_t>(m.s.audioBufferStart));
        m.s.audioBufferStart = 0;
    }
    return "";
}

// Decodes the remainder, turns the collected tokens into text and empties the token lists. Encoder
// caches, decoder state, chunk count and detected language are not set back, so an unrelated
// stream needs reset first.
std::string Manager::finish() {
    std::lock_guard turn(impl_->turn);
    Impl& m = *impl_;
    if (!m.readyToDecode() || !m.s.tokenizer) {
        throw ASRError::notInitialized();
    }
    const auto chunk = static_cast<std::size_t>(m.s.config.chunkSamples());
    std::vector<float> last;
    {
        std::lock_guard lock(m.mutex);
        auto& buffer = m.s.audioBuffer;
        const auto offset = m.s.audioBufferStart + static_cast<std::size_t>(m.s.audioBufferOffset);
        if (buffer.size() > offset) {
            if (buffer.size() - offset < chunk) {
                // A short remainder is filled up with zeros to a whole chunk: 3000 samples of an
                // 8000-sample chunk get 5000 of them.
                buffer.resize(offset + chunk, 0.0f);
            }
            const auto at = buffer.begin() + static_cast<std::ptrdiff_t>(offset);
            last.assign(at, at + static_cast<std::ptrdiff_t>(chunk));
        }
    }
    if (!last.empty()) {
        m.processChunk(last, {});
        std::lock_guard lock(m.mutex);
        m.s.audioBuffer.clear();
        m.s.audioBufferStart = 0;
        m.s.audioBufferOffset = 0;
    }
    std::string text;
    std::optional<std::string> language;
    {
        std::lock_guard lock(m.mutex);
        State& s = m.s;
        const NemotronMultilingualDecoded decoded = s.tokenizer->decode(s.accumulatedTokenIds);
        if (!s.firstDetectedLanguage) {
            s.firstDetectedLanguage = decoded.detectedLanguage;
        }
        // The count and the timings must be taken before the lists are cleared;
        // finishWithTokenTimings reads the timings from this copy.
        s.lastFinish = {static_cast<std::int64_t>(s.accumulatedTokenIds.size()),
                        s.firstDetectedLanguage, s.processedChunks};
        s.lastFinishTokenTimings = s.accumulatedTokenTimings;
        s.accumulatedTokenIds.clear();
        s.accumulatedTokenTimings.clear();
        text = decoded.text;
        language = s.lastFinish.detectedLanguage;
        if (!s.appendTerminalPunctuation) {
            return text;
        }
    }
    return addTerminalPunctuation(text, language);
}

std::pair<std::string, std::vector<TokenTiming>> Manager::finishWithTokenTimings() {
    std::string text = finish();
    std::lock_guard lock(impl_->mutex);
    return {std::move(text), impl_->s.lastFinishTokenTimings};
}

// Trims the text, capitalises its first character and adds a final mark if none is there: " hola
// mundo " becomes "Hola mundo.", and "ready?" becomes "Ready?". Text of white space alone comes
// back unchanged, without a mark.
std::string Manager::addTerminalPunctuation(const std::string& text,
                                            const std::optional<std::string>& language) {
    const std::string t = trimmed(text);
    if (t.empty()) {
        return text;
    }
    std::string u = t;
    // The first character upper-cased, whatever its script; the rest unchanged.
    const auto characters = StringUtils::characters(t);
    if (!characters.empty()) {
        // The first character may take several bytes, so the rest starts at its byte length: a
        // precomposed "é" in UTF-8 is cut off after two bytes, not one.
        u = StringUtils::uppercased(characters.front()) + t.substr(characters.front().size());
    }
    if (endsWithFinalMark(t)) {
        return u;
    }
    const bool cjk = language && (language->starts_with("zh") || language->starts_with("ja"));
    return u + (cjk ? "\u3002" : ".");
}

// ---- reading --------------------------------------------------------------------------------

std::string Manager::currentTranscript() {
    // Decodes the whole token list on each call with the mutex held, so the cost grows with the
    // stream. It can also settle the detected language from this partial text, and finish then
    // keeps that language.
    std::lock_guard lock(impl_->mutex);
    State& s = impl_->s;
    if (!s.tokenizer) {
        return "";
    }
    const NemotronMultilingualDecoded decoded = s.tokenizer->decode(s.accumulatedTokenIds);
    if (!s.firstDetectedLanguage) {
        s.firstDetectedLanguage = decoded.detectedLanguage;
    }
    return decoded.text;
}

std::vector<TokenTiming> Manager::tokenTimings() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->s.accumulatedTokenTimings;
}

std::optional<std::string> Manager::detectedLanguage() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->s.firstDetectedLanguage;
}

Manager::FinishStats Manager::lastFinishStats() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->s.lastFinish;
}

Manager::Diagnostics Manager::diagnostics() const {
    std::lock_guard lock(impl_->mutex);
    const State& s = impl_->s;
    // The values are listed by position, so their order must match the fields of Diagnostics. The
    // buffer size counts from audioBufferStart and still includes decoded samples: 9000 with an
    // offset of 8000 means 1000 are waiting.
    return {s.prepNanos,
            s.encNanos,
            s.decNanos,
            s.chunkCount,
            s.vadSkipCount,
            s.processedChunks,
            s.specWindowsTotal,
            s.specWindowsAllBlank,
            s.specWindowsHitNonBlank,
            s.absoluteFrameBase,
            s.jointNoEncProjBatchedK,
            s.audioBuffer.size() - s.audioBufferStart,
            s.audioBufferOffset};
}

}  // namespace murmeltide
