/*
 * Puts one front over the model store and the synthesizer: it checks that loading has succeeded,
 * settles which voice to use, and passes the work on. loadModels has to succeed before synthesis,
 * streaming or sessions, which otherwise throw; cloning and voice files do not test that flag. The
 * mutex guards the initialized flag and the default voice, and is released before any model work
 * starts. Voices arrive as a name, as ready data, or as reference audio that is cloned first.
 */
#include "murmeltide/tts/pockettts/PocketTtsManager.hpp"

#include <system_error>

#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/tts/pockettts/PocketTtsVoiceCloner.hpp"

namespace murmeltide::tts::pockettts {

namespace fs = std::filesystem;

namespace {

// Copies the caller's voice into shared ownership, so what is started with it does not depend on
// the caller's object staying alive.
std::shared_ptr<const PocketTtsVoiceData> shared(const PocketTtsVoiceData& voice) {
    return std::make_shared<const PocketTtsVoiceData>(voice);
}

}  // namespace

// The language is needed twice and so is passed without a move, while directory and defaultVoice
// are each used once and can be moved out.
PocketTtsManager::PocketTtsManager(PocketTtsEngineConfig config)
    : store_(config.language, std::move(config.directory), config.precision, config.placement),
      defaultVoice_(std::move(config.defaultVoice)),
      language_(config.language) {}

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

// Loads without holding the mutex, so isAvailable and setDefaultVoice are not blocked meanwhile.
// The flag is set after both store calls return; if either throws, it keeps its earlier value.
void PocketTtsManager::loadModels() {
    store_.loadIfNeeded();
    // A load that failed after the models were stored counts as loaded to the store; without
    // this check the manager would report success while every synthesis fails.
    store_.requireComplete();
    {
        std::lock_guard lock(mutex_);
        isInitialized_ = true;
    }
    logger_.notice("PocketTtsManager initialized");
}

// Clears the flag and leaves store_ as it is. Later synthesis calls throw until loadModels has run
// again.
void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

// Affects calls that resolve their voice afterwards. One already past resolveVoice works with its
// own copy of the name.
void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

// Tells the state at this moment; the lock is gone on return, so a cleanup right afterwards does
// not stop the call that follows.
void PocketTtsManager::requireInitialized() const {
    std::lock_guard lock(mutex_);
    if (!isInitialized_)
        throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
}

// Checks the flag and reads the default under one lock, so callers need no separate
// requireInitialized. The name is returned by value because defaultVoice_ may change once the lock
// is released. The default applies when the optional has no value; a given name is used as it is.
std::string PocketTtsManager::resolveVoice(const std::optional<std::string>& voice) const {
    std::lock_guard lock(mutex_);
    if (!isInitialized_)
        throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    return voice ? *voice : defaultVoice_;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text,
                                                       const std::optional<std::string>& voice,
                                                       float temperature, bool postFilter,
                                                       int maxTokensPerChunk) {
    return synthesizeDetailed(text, voice, temperature, postFilter, maxTokensPerChunk).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text,
                                                       const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool postFilter,
                                                       int maxTokensPerChunk) {
    return synthesizeDetailed(text, voiceData, temperature, postFilter, maxTokensPerChunk).audio;
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(
    const std::string& text, const std::optional<std::string>& voice, float temperature,
    bool postFilter, int maxTokensPerChunk) {
    const std::string name = resolveVoice(voice);
    // The nullopt stands in the seed's place, where speak passes request.seed.
    return PocketTtsSynthesizer::synthesize(&store_, text, name, std::nullopt, temperature,
                                            postFilter, maxTokensPerChunk, language_);
}

PocketTtsSynthesizer::SynthesisResult PocketTtsManager::synthesizeDetailed(
    const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
    bool postFilter, int maxTokensPerChunk) {
    requireInitialized();
    return PocketTtsSynthesizer::synthesize(&store_, text, shared(voiceData), std::nullopt,
                                            temperature, postFilter, maxTokensPerChunk, language_);
}

// Serves the general speech request with the fixed chunk limit of PocketTtsConstants. Reference
// audio takes precedence: when it is given, request.voice is not looked at.
SynthesizedSpeech PocketTtsManager::speak(const std::string& text,
                                          const SynthesisRequest& request) {
    // The default replaces a missing temperature, not a zero one: a request for 0 stays 0.
    const float temperature = request.temperature.value_or(PocketTtsConstants::temperature);
    const int maxTokens = PocketTtsConstants::maxTokensPerChunk;
    PocketTtsSynthesizer::SynthesisResult result;
    if (request.reference) {
        const PocketTtsVoiceData cloned = cloneVoice(*request.reference);
        // cloneVoice does not look at the flag, so it is tested here; the other branch gets the
        // same test from resolveVoice.
        requireInitialized();
        result =
            PocketTtsSynthesizer::synthesize(&store_, text, shared(cloned), request.seed,
                                             temperature, request.postFilter, maxTokens, language_);
    } else {
        result = PocketTtsSynthesizer::synthesize(&store_, text, resolveVoice(request.voice),
                                                  request.seed, temperature, request.postFilter,
                                                  maxTokens, language_);
    }
    // The samples and the WAV bytes are moved out of the result to avoid copying the audio twice.
    return {.samples = std::move(result.samples),
            .sampleRate = PocketTtsConstants::sampleRate,
            .wav = std::move(result.audio),
            .figures = std::to_string(result.frameCount) + " frames"};
}

PocketTtsSynthesizer::FrameStream PocketTtsManager::synthesizeStreaming(
    const std::string& text, const std::optional<std::string>& voice, float temperature,
    int maxTokensPerChunk) {
    const std::string name = resolveVoice(voice);
    // Here temperature comes before the empty seed, the reverse of the order in synthesize.
    return PocketTtsSynthesizer::synthesizeStreaming(&store_, text, name, temperature, std::nullopt,
                                                     maxTokensPerChunk, language_);
}

PocketTtsSynthesizer::FrameStream PocketTtsManager::synthesizeStreaming(
    const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
    int maxTokensPerChunk) {
    requireInitialized();
    return PocketTtsSynthesizer::synthesizeStreaming(&store_, text, shared(voiceData), temperature,
                                                     std::nullopt, maxTokensPerChunk, language_);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(
    const std::optional<std::string>& voice, std::optional<std::uint64_t> seed, float temperature) {
    const std::string name = resolveVoice(voice);
    // The name is turned into voice data here, before the session is made, so an error from that
    // lookup reaches the caller of makeSession. The synthesize calls pass the name on instead.
    return PocketTtsSynthesizer::makeSession(&store_, store_.voiceData(name), seed, temperature,
                                             language_);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData,
                                                                std::optional<std::uint64_t> seed,
                                                                float temperature) {
    requireInitialized();
    return PocketTtsSynthesizer::makeSession(&store_, shared(voiceData), seed, temperature,
                                             language_);
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const fs::path& outputFile,
                                        const std::optional<std::string>& voice, float temperature,
                                        bool postFilter, int maxTokensPerChunk) {
    // A folder of that name is refused, never removed.
    std::error_code error;
    // The error_code overload reports trouble through error and does not throw; a path that does
    // not exist simply counts as no directory.
    if (fs::is_directory(outputFile, error))
        throw FileError::writeFailed(outputFile, std::make_error_code(std::errc::is_a_directory));
    // symlink_status looks at the link itself, so a dangling link is found too, and remove deletes
    // the link and not its target. remove also returns false when the file has vanished in
    // between; error is then clear and the work goes on.
    if (fs::exists(fs::symlink_status(outputFile, error)) && !fs::remove(outputFile, error) &&
        error) {
        throw FileError::writeFailed(outputFile, error);
    }
    // The old file is already gone at this point, so if synthesis throws, nothing is left under
    // that name that could pass for the new speech.
    const std::vector<std::uint8_t> wav =
        synthesize(text, voice, temperature, postFilter, maxTokensPerChunk);
    // The view carries pointer and length, so zero bytes within the WAV data do not end it early.
    writeWholeFile(outputFile,
                   std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
    logger_.notice("Saved synthesized audio to: " + outputFile.filename().string());
}

bool PocketTtsManager::isVoiceCloningAvailable() const {
    return store_.isMimiEncoderAvailable();
}

// Loads the encoder on demand, separately from loadModels, so cloning does not depend on the
// initialized flag.
PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& referenceAudio) {
    store_.loadMimiEncoderIfNeeded();
    return store_.cloneVoice(referenceAudio);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::vector<float>& samples) {
    store_.loadMimiEncoderIfNeeded();
    return store_.cloneVoice(samples);
}

// If saving fails, the exception also discards the finished clone. Callers who want to keep it can
// clone first and call saveVoice afterwards.
PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& referenceAudio,
                                                const fs::path& saveTo) {
    PocketTtsVoiceData voice = cloneVoice(referenceAudio);
    PocketTtsVoiceCloner::saveVoice(voice.audioPrompt, saveTo);
    return voice;
}

// Hands over the audio prompt alone; a cacheSnapshot in the voice is not written.
void PocketTtsManager::saveVoice(const PocketTtsVoiceData& voice, const fs::path& file) {
    PocketTtsVoiceCloner::saveVoice(voice.audioPrompt, file);
}

PocketTtsVoiceData PocketTtsManager::loadVoice(const fs::path& file) {
    return PocketTtsVoiceCloner::loadVoice(file);
}

}  // namespace murmeltide::tts::pockettts
