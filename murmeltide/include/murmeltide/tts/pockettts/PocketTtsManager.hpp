#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/tts/SpeechSynthesizer.hpp"
#include "murmeltide/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelStore.hpp"
#include "murmeltide/tts/pockettts/PocketTtsSession.hpp"
#include "murmeltide/tts/pockettts/PocketTtsSynthesizer.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts {

// What a PocketTTS engine is made for.
struct PocketTtsEngineConfig {
    std::string defaultVoice = std::string(PocketTtsConstants::defaultVoice);
    PocketTtsLanguage language = PocketTtsLanguage::english;
    // The cache folder of the language packs; none: the synthesis cache.
    std::optional<std::filesystem::path> directory;
    PocketTtsPrecision precision = PocketTtsPrecision::fp16;
    PocketTtsModelPlacement placement = PocketTtsModelPlacement::gpu;
};

// The PocketTTS engine for one voice, language, cache folder, precision and placement. Any
// number of syntheses may run on one manager at once; they share its loaded models and voices.
class PocketTtsManager : public SpeechSynthesizer {
public:
    explicit PocketTtsManager(PocketTtsEngineConfig config = {});

    bool isAvailable() const;
    PocketTtsLanguage language() const noexcept { return language_; }
    PocketTtsModelStore& modelStore() noexcept { return store_; }

    // Makes the language pack available and loads it. Throws what the store reports, or the
    // first reading of the store that fails.
    void loadModels();
    // The same, under the name the engine's callers know it by.
    void initialize() { loadModels(); }
    // Marks the manager uninitialised; the loaded models stay.
    void cleanup();
    void setDefaultVoice(std::string voice);

    // Each synthesis, streaming and session call throws PocketTTSError (modelNotFound, "PocketTTS
    // model not initialized") before loadModels(). A voice name left out means the default voice.
    std::vector<std::uint8_t> synthesize(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature, bool postFilter = false,
        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    std::vector<std::uint8_t> synthesize(
        const std::string& text, const PocketTtsVoiceData& voiceData,
        float temperature = PocketTtsConstants::temperature, bool postFilter = false,
        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature, bool postFilter = false,
        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::SynthesisResult synthesizeDetailed(
        const std::string& text, const PocketTtsVoiceData& voiceData,
        float temperature = PocketTtsConstants::temperature, bool postFilter = false,
        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::FrameStream synthesizeStreaming(
        const std::string& text, const std::optional<std::string>& voice = std::nullopt,
        float temperature = PocketTtsConstants::temperature,
        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSynthesizer::FrameStream synthesizeStreaming(
        const std::string& text, const PocketTtsVoiceData& voiceData,
        float temperature = PocketTtsConstants::temperature,
        int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);
    std::shared_ptr<PocketTtsSession> makeSession(
        const std::optional<std::string>& voice = std::nullopt,
        std::optional<std::uint64_t> seed = std::nullopt,
        float temperature = PocketTtsConstants::temperature);
    std::shared_ptr<PocketTtsSession> makeSession(
        const PocketTtsVoiceData& voiceData, std::optional<std::uint64_t> seed = std::nullopt,
        float temperature = PocketTtsConstants::temperature);
    // Reads the voice (default: the manager's), the reference (a voice cloned from that
    // recording in place of the named one), the seed (default: a fresh one), the temperature and
    // the post-filter; speed, language (the manager's), steps, phonemes, pause and style weights
    // are ignored. The WAV is peak-normalised.
    SynthesizedSpeech speak(const std::string& text, const SynthesisRequest& request) override;
    // An older file at the path is removed first; the new one appears whole or not at all.
    void synthesizeToFile(const std::string& text, const std::filesystem::path& outputFile,
                          const std::optional<std::string>& voice = std::nullopt,
                          float temperature = PocketTtsConstants::temperature,
                          bool postFilter = false,
                          int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk);

    // Voices and cloning work before loadModels() too.
    bool isVoiceCloningAvailable() const;
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& referenceAudio);
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples);
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& referenceAudio,
                                  const std::filesystem::path& saveTo);
    void saveVoice(const PocketTtsVoiceData& voice, const std::filesystem::path& file);
    PocketTtsVoiceData loadVoice(const std::filesystem::path& file);

private:
    std::string resolveVoice(const std::optional<std::string>& voice) const;
    void requireInitialized() const;

    const AppLogger logger_{"PocketTtsManager"};
    PocketTtsModelStore store_;
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    bool isInitialized_ = false;
    const PocketTtsLanguage language_;
};

}  // namespace murmeltide::tts::pockettts
