#include "murmeltide/tts/kokoro/KokoroAneManager.hpp"

#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"

namespace murmeltide::tts {

KokoroAneManager::KokoroAneManager(KokoroAneVariant variant, std::optional<std::string> defaultVoice,
                                   std::optional<std::filesystem::path> directory,
                                   KokoroAneComputeUnits computeUnits,
                                   std::shared_ptr<KokoroAneModelStore> store)
    : store_(store ? std::move(store)
                   : std::make_shared<KokoroAneModelStore>(std::move(directory), computeUnits,
                                                           variant)),
      variant_(variant),
      defaultVoice_(defaultVoice ? *defaultVoice
                                 : std::string(kokoroAneVariant::defaultVoice(variant))) {}

void KokoroAneManager::initialize(const std::vector<std::string>& preloadVoices) {
    store_->loadIfNeeded();
    for (const std::string& voice : preloadVoices)
        store_->voicePack(voice);
}

bool KokoroAneManager::isReady() const { return store_->isLoaded(); }

void KokoroAneManager::setDefaultVoice(const std::string& voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = voice;
}

std::string KokoroAneManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

void KokoroAneManager::cleanup() { store_->unloadAll(); }

KokoroAneSynthesisResult KokoroAneManager::synthesizePhonemeChunk(
    const std::string& phonemes, const std::optional<std::string>& voice, float speed,
    std::stop_token stop) {
    store_->loadIfNeeded();
    const KokoroAneVocab vocab = store_->vocabulary();
    const auto pack = store_->voicePack(voice ? *voice : defaultVoice());
    const std::vector<std::int32_t> ids = vocab.encode(phonemes);
    const auto [prosody, timbre] =
        pack->styleVectors(static_cast<long long>(graphemeClusters(phonemes).size()));
    return KokoroAneSynthesizer::synthesize(ids, prosody, timbre, *store_, speed, stop);
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeFromPhonemesDetailed(
    const std::string& phonemes, const std::optional<std::string>& voice, float speed,
    std::stop_token stop) {
    return synthesizePhonemeChunk(phonemes, voice, speed, stop);
}

std::vector<std::uint8_t> KokoroAneManager::synthesizeFromPhonemes(
    const std::string& phonemes, const std::optional<std::string>& voice, float speed,
    std::stop_token stop) {
    return wavData(synthesizePhonemeChunk(phonemes, voice, speed, stop));
}

std::vector<std::uint8_t> KokoroAneManager::wavData(const KokoroAneSynthesisResult& result) const {
    try {
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate),
                              variant_ != KokoroAneVariant::japanese);
    } catch (const std::exception& e) {
        throw KokoroAneError::audioConversionFailed(e.what());
    }
}

}  // namespace murmeltide::tts
