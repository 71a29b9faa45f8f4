#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/tts/SpeechSynthesizer.hpp"
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"
#include "murmeltide/tts/kokoro/KokoroAneEnglishPhonemizer.hpp"
#include "murmeltide/tts/kokoro/KokoroAneSynthesizer.hpp"

namespace murmeltide::tts {

// The Kokoro engine's settings, set by name: `KokoroAneManager({.variant = ..., .directory =
// dir})`.
struct KokoroAneConfig {
    KokoroAneVariant variant = KokoroAneVariant::english;
    // Absent: the variant's own default voice.
    std::optional<std::string> defaultVoice;
    // The models folder; absent: the synthesis cache's.
    std::optional<std::filesystem::path> directory;
    KokoroAneComputeUnits computeUnits{};
    // A store to share with another manager; given, the folder and compute units above are not
    // used and its variant is taken as it is.
    std::shared_ptr<KokoroAneModelStore> store;
};

// The entry point of the Kokoro engine for one language variant.
class KokoroAneManager : public SpeechSynthesizer {
public:
    explicit KokoroAneManager(KokoroAneConfig config = {});

    void loadModels(const std::vector<std::string>& preloadVoices = {});
    void initialize(const std::vector<std::string>& preloadVoices = {}) {
        loadModels(preloadVoices);
    }
    bool isReady() const;
    void setDefaultVoice(const std::string& voice);
    std::string defaultVoice() const;
    void cleanup();

    // Text by variant: english normalised and phonemized, mandarin through the Mandarin front
    // end when it holds hanzi (else taken as phonemes), japanese refused.
    std::string phonemize(const std::string& text);
    std::string phonemizeEnglish(const std::string& text);
    // Never throws: without lexicon it gives a G2P-only phonemizer that is not kept.
    KokoroAneEnglishPhonemizer loadEnglishPhonemizer();
    void setEnglishCustomLexicon(std::map<std::string, std::string> lexicon);
    void setMandarinCustomLexicon(MandarinCustomLexicon lexicon);
    std::vector<std::uint8_t> synthesize(const std::string& text,
                                         const std::optional<std::string>& voice, float speed,
                                         std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizeDetailed(const std::string& text,
                                                const std::optional<std::string>& voice,
                                                float speed, std::stop_token stop = {});
    // Chunks one after the other, samples joined back to back.
    KokoroAneSynthesisResult synthesizeChunks(const std::vector<std::string>& chunks,
                                              const std::optional<std::string>& voice, float speed,
                                              std::stop_token stop = {});

    // Phoneme input is never chunked: over 510 characters fails with phonemeSequenceTooLong.
    std::vector<std::uint8_t> synthesizeFromPhonemes(const std::string& phonemes,
                                                     const std::optional<std::string>& voice,
                                                     float speed, std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizeFromPhonemesDetailed(const std::string& phonemes,
                                                            const std::optional<std::string>& voice,
                                                            float speed, std::stop_token stop = {});
    KokoroAneSynthesisResult synthesizePhonemeChunk(const std::string& phonemes,
                                                    const std::optional<std::string>& voice,
                                                    float speed, std::stop_token stop = {});
    // Reads the voice, the speed and `phonemes` (the text a Kokoro phoneme string, spoken as
    // synthesizeFromPhonemes does); the reference, language (the variant speaks one), steps, seed,
    // temperature, pause, style weights and post-filter are not Kokoro's and are ignored.
    SynthesizedSpeech speak(const std::string& text, const SynthesisRequest& request) override;
    // Mono 16-bit WAV; peak-normalised for english and mandarin, as is for japanese.
    std::vector<std::uint8_t> wavData(const KokoroAneSynthesisResult& result) const;

    KokoroAneVariant variant() const noexcept { return variant_; }
    const std::shared_ptr<KokoroAneModelStore>& store() const noexcept { return store_; }

private:
    AppLogger logger_{"KokoroAneManager"};
    const std::shared_ptr<KokoroAneModelStore> store_;
    const KokoroAneVariant variant_;
    mutable std::mutex mutex_;
    std::string defaultVoice_;
    std::optional<KokoroAneEnglishPhonemizer> englishPhonemizer_;
    std::map<std::string, std::string> englishCustomLexicon_;
    LexiconAssetCache englishLexiconCache_;
};

}  // namespace murmeltide::tts
