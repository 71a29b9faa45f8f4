/*
 * Transcribes a whole recording by cutting it into windows of up to 15 seconds, encoding and
 * decoding each one afresh, merging the token lists across the seams and turning the result into
 * text. The stream calls are a thin layer on top: appendAudio only collects samples, and finish
 * transcribes them all. turn_ lets one load, transcription or reset run at a time, while mutex_
 * guards the fields for short moments and is taken second. Without loaded models transcription
 * throws notInitialized.
 */
#include "murmeltide/asr/streaming/UnifiedAsrManager.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "StreamingTensors.hpp"
#include "UnifiedModelSet.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/streaming/StreamingAsrUtils.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

namespace names = UnifiedModelSet;

// layout_ is built from config_, so config_ must be declared before it: declaration order decides,
// not this list.
UnifiedAsrManager::UnifiedAsrManager(UnifiedAsrConfig config)
    : logger_("UnifiedOffline"),
      config_(std::move(config.geometry)),
      encoderPrecision_(config.precision),
      layout_{config_},
      mlConfiguration_(config.configuration.value_or(
          MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine))) {}

MLModelConfiguration UnifiedAsrManager::mlConfiguration() const {
    std::lock_guard lock(mutex_);
    return mlConfiguration_;
}
void UnifiedAsrManager::setMlConfiguration(const MLModelConfiguration& configuration) {
    std::lock_guard lock(mutex_);
    mlConfiguration_ = configuration;
}
std::string UnifiedAsrManager::displayName() const {
    return "Parakeet Unified 0.6B (offline 15s batch)";
}

// ---- models ---------------------------------------------------------------------------------

UnifiedEncoder UnifiedAsrManager::encoder() const {
    // No variant is named here, so loadModels rejects a set whose encoder kind carries a streaming
    // one.
    return {encoderPrecision_, std::nullopt};
}

void UnifiedAsrManager::loadModels(const UnifiedModels& models) {
    if (!models.encoder || !models.decoder || !models.jointDecision || !models.tokenizer ||
        models.encoderKind != encoder()) {
        throw ASRError::modelLoadFailed();
    }
    std::lock_guard turn(turn_);
    auto decoder =
        std::make_shared<UnifiedRnntDecoder>(models.decoder, models.jointDecision, config_);
    // The length must equal that of the buffer in transcribeWindow, so change both together. At
    // 16000 samples per second it is 240000.
    auto extractor = std::make_shared<UnifiedMelExtractor>(static_cast<int>(config_.melFeatures),
                                                           15 * config_.sampleRate);
    // The merge functions take 32-bit ids; larger ids name no token of this set.
    auto vocabulary = std::make_shared<Vocabulary>();
    // Without the range test an id such as 4294967297 would be cut down to 1 by a 32-bit int and
    // could take that token's place, since emplace keeps the first entry.
    for (const auto& [id, piece] : models.tokenizer->idToToken()) {
        if (id >= std::numeric_limits<int>::min() && id <= std::numeric_limits<int>::max()) {
            vocabulary->emplace(static_cast<int>(id), piece);
        }
    }
    {
        // Everything is swapped under one lock, so a reader never pairs a new tokenizer with an
        // old merge vocabulary.
        std::lock_guard lock(mutex_);
        models_ = {models.encoder, models.decoder, models.jointDecision};
        tokenizer_ = models.tokenizer;
        rnntDecoder_ = std::move(decoder);
        melExtractor_ = std::move(extractor);
        mergeVocabulary_ = std::move(vocabulary);
    }
    logger_.info("Parakeet Unified offline models loaded (15 s window, 2 s overlap).");
}

// ---- recognition ----------------------------------------------------------------------------

std::vector<DecodedToken> UnifiedAsrManager::transcribeWindow(std::span<const float> samples,
                                                              std::int64_t start,
                                                              std::int64_t end) {
    // The caller must hold turn_, because the decoder is shared and gets reset here. The range
    // from start to end must lie within samples and span at most 15 s, or the copy below would
    // overrun the buffer.
    std::shared_ptr<UnifiedMelExtractor> extractor;
    std::shared_ptr<UnifiedRnntDecoder> decoder;
    MLModelPtr encoder;
    {
        std::lock_guard lock(mutex_);
        extractor = melExtractor_;
        decoder = rnntDecoder_;
        encoder = models_.encoder;
    }
    if (!extractor || !encoder || !decoder) {
        throw ASRError::notInitialized();
    }
    // Every window is padded to 15 s: the encoder always sees one input shape.
    std::vector<float> buffer(static_cast<std::size_t>(15 * config_.sampleRate), 0.0f);
    std::copy(samples.begin() + start, samples.begin() + end, buffer.begin());
    // The real length goes along with the padded buffer, and decoding stops at the valid frame
    // count the encoder step returns.
    const names::Encoded encoded = names::encode(*encoder, *extractor, buffer, end - start);
    decoder->reset();  // every window starts afresh
    // The last argument is the window's first frame within the recording, which puts tokens of
    // different windows on one time line. With 1280 samples per frame, a start of 256000 gives
    // frame 200; the division drops any remainder.
    const auto emissions =
        decoder->decode(*encoded.frames, 0, encoded.validFrames, start / config_.frameSamples);
    std::vector<DecodedToken> tokens;
    tokens.reserve(emissions.size());
    for (const auto& e : emissions) {
        tokens.push_back({static_cast<int>(e.token), static_cast<int>(e.frame), e.prob, 0});
    }
    return tokens;
}

// The caller must hold turn_, which also keeps tokenizer, vocabulary and models from being
// exchanged between windows.
std::string UnifiedAsrManager::transcribeLocked(std::span<const float> samples) {
    std::shared_ptr<const Tokenizer> tokenizer;
    std::shared_ptr<const Vocabulary> vocabulary;
    {
        std::lock_guard lock(mutex_);
        tokenizer = tokenizer_;
        vocabulary = mergeVocabulary_;
    }
    if (!tokenizer || !vocabulary) {
        throw ASRError::notInitialized();
    }
    const auto n = static_cast<std::int64_t>(samples.size());
    // The processor is only the merge's context: it is given no copy of the recording, which for
    // hours of audio would double the memory the run holds.
    ChunkProcessor processor;
    processor.totalSamples = n;
    processor.overlapSeconds = 2.0;
    processor.melContextSamples = 1280;
    processor.noMelWarmupPrefixFrames = 0;
    // Both lookups depend on the vocabulary alone, so they are built once and shared by every
    // merge.
    const auto boundaries = ChunkProcessor::buildBoundaryTokenSet(*vocabulary);
    const auto lowercase = ChunkProcessor::buildLowercaseIndex(*vocabulary);

    std::vector<DecodedToken> merged;
    std::int64_t heardUntil = 0;  // the end of the audio the merged windows held
    for (std::int64_t start : layout_.windowStarts(n)) {
        // The last window is cut at the end of the recording: with 300000 samples, a start of
        // 208000 and a window of 240000, end is 300000.
        const std::int64_t end = std::min(n, start + layout_.windowSamples());
        std::vector<DecodedToken> tokens = transcribeWindow(samples, start, end);
        // Tells the merge, in seconds, where this window starts and how far earlier windows
        // reached. At 16000 samples per second, a start of 208000 and a heardUntil of 240000 give
        // 13.0 and 15.0, so two seconds were heard twice.
        const ChunkProcessor::WindowSeam seam{static_cast<double>(start) / config_.sampleRate,
                                              static_cast<double>(heardUntil) / config_.sampleRate};
        // With no tokens so far, whether at the first window or after windows that gave none,
        // there is nothing to merge with and the new list is taken over whole.
        merged = merged.empty()
                     ? std::move(tokens)
                     : processor.mergeChunks(merged, tokens, boundaries, lowercase, seam);
        // Advances even when a window gave no tokens, and the maximum keeps it from moving
        // backwards.
        heardUntil = std::max(heardUntil, end);
    }
    // Several tokens can share one frame and so one timestamp. The stable sort keeps them in
    // decoded order, where another sort could scramble the pieces of a word.
    std::stable_sort(
        merged.begin(), merged.end(),
        [](const DecodedToken& a, const DecodedToken& b) { return a.timestamp < b.timestamp; });
    // Words repeated across a window seam ("the The") go.
    const std::vector<DecodedToken> kept = processor.removeCaseVariantRepeats(merged, *vocabulary);
    std::vector<std::int64_t> ids;
    ids.reserve(kept.size());
    for (const DecodedToken& t : kept) {
        ids.push_back(t.token);
    }
    return StreamingAsrUtils::decodeTokens(ids, *tokenizer);
}

std::string UnifiedAsrManager::transcribe(std::span<const float> samples) {
    std::lock_guard turn(turn_);
    return transcribeLocked(samples);
}

std::string UnifiedAsrManager::transcribe(const AudioPCMBuffer& buffer) {
    // What the converter returns lives until the end of this expression, so the span over it stays
    // valid throughout the call. Resampling is done before turn_ is taken.
    return transcribe(audioConverter_.resampleBuffer(buffer));
}

std::string UnifiedAsrManager::transcribeFile(const std::filesystem::path& file) {
    return transcribe(audioConverter_.resampleAudioFile(file));
}

// ---- the stream ------------------------------------------------------------------------------

std::size_t UnifiedAsrManager::bufferedSampleCount() const {
    std::lock_guard lock(mutex_);
    return bufferedSamples_.size();
}

void UnifiedAsrManager::setPartialCallback(StreamingTextCallback callback) {
    std::lock_guard lock(mutex_);
    partialCallback_ = std::move(callback);
}

// Holds the text of the last successful finish; the transcribe functions do not change it.
std::string UnifiedAsrManager::currentTranscript() const {
    std::lock_guard lock(mutex_);
    return lastTranscript_;
}

void UnifiedAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
    std::vector<float> converted;
    StreamingAsrUtils::appendAudio(buffer, audioConverter_, converted);
    std::lock_guard lock(mutex_);
    bufferedSamples_.insert(bufferedSamples_.end(), converted.begin(), converted.end());
}

// Empty because decoding waits for finish, so no partial text appears while audio is being
// collected.
void UnifiedAsrManager::processBufferedAudio() {}

std::string UnifiedAsrManager::finish() {
    std::lock_guard turn(turn_);
    std::vector<float> samples;
    {
        std::lock_guard lock(mutex_);
        // Copied and not moved, so a transcription that throws leaves the recording buffered for
        // another finish. New audio is added at the end, so the erase below removes just the
        // copied part: if 160000 samples were copied and 8000 arrive meanwhile, those 8000 remain.
        samples = bufferedSamples_;
    }
    std::string text = transcribeLocked(samples);
    StreamingTextCallback callback;
    {
        std::lock_guard lock(mutex_);
        // What arrived while the recording was transcribed stays for the next finish.
        bufferedSamples_.erase(
            bufferedSamples_.begin(),
            bufferedSamples_.begin() +
                static_cast<std::ptrdiff_t>(std::min(samples.size(), bufferedSamples_.size())));
        lastTranscript_ = text;
        callback = partialCallback_;
    }
    // Called once per finish, even when the text is empty, with mutex_ released but turn_ still
    // held.
    if (callback) {
        callback(text);
    }
    return text;
}

void UnifiedAsrManager::reset() {
    std::lock_guard turn(turn_);
    std::shared_ptr<UnifiedRnntDecoder> decoder;
    {
        std::lock_guard lock(mutex_);
        bufferedSamples_.clear();
        lastTranscript_.clear();
        // The pointer is copied so that the decoder can be reset after mutex_ is released.
        decoder = rnntDecoder_;
    }
    if (decoder)
        decoder->reset();
}

// The returned pointer keeps the decoder alive after a cleanup or a new load, but mutex_ covers
// only the copying of the pointer, not later use of the decoder.
std::shared_ptr<const UnifiedRnntDecoder> UnifiedAsrManager::rnntDecoder() const {
    std::lock_guard lock(mutex_);
    return rnntDecoder_;
}

void UnifiedAsrManager::cleanup() noexcept {
    try {
        // reset takes turn_ itself, so it is called before the lock below. It clears the samples
        // and the transcript ahead of the decoder, so they are gone even if the decoder's reset
        // throws.
        reset();
    } catch (const std::exception&) {
        // The models go next, and with them the decoder whose state could not be cleared.
    }
    std::lock_guard turn(turn_);
    {
        // Transcription throws notInitialized from here until loadModels runs again; the
        // configuration and the partial callback are kept.
        std::lock_guard lock(mutex_);
        models_ = {};
        rnntDecoder_.reset();
        melExtractor_.reset();
        tokenizer_.reset();
        mergeVocabulary_.reset();
    }
    logger_.info("UnifiedAsrManager resources cleaned up");
}

}  // namespace murmeltide
