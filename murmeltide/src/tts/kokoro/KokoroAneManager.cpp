/*
 * Turns text into speech samples or WAV bytes: the text becomes a phoneme string, the string is
 * split into chunks, and the chunks run one after another through the synthesizer with a style
 * picked from a voice pack. Callers that already hold phonemes enter after the text step and skip
 * the splitting. Models, vocabulary and voices live in the store, which the synthesis path loads
 * on first use, so loadModels only pays that cost early. The mutex here guards the default voice,
 * the English custom lexicon and the cached English phonemizer, and it is not held during calls
 * into the store.
 */
#include "murmeltide/tts/kokoro/KokoroAneManager.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"

namespace murmeltide::tts {

// A store passed in the config is used as it is, and the directory and compute units are then
// ignored. The variant still comes from the config, so it has to match the store's: a Mandarin
// manager on an English store would fail when it asks for the Mandarin G2P.
KokoroAneManager::KokoroAneManager(KokoroAneConfig config)
    : store_(config.store ? std::move(config.store)
                          : std::make_shared<KokoroAneModelStore>(
                                std::move(config.directory), config.computeUnits, config.variant)),
      variant_(config.variant),
      defaultVoice_(config.defaultVoice
                        ? *config.defaultVoice
                        : std::string(kokoroAneVariant::defaultVoice(config.variant))) {}

void KokoroAneManager::loadModels(const std::vector<std::string>& preloadVoices) {
    store_->loadIfNeeded();
    if (variant_ == KokoroAneVariant::english) {
        // An error from this download propagates and fails the preload, unlike the lexicon step
        // below.
        KokoroAneResourceDownloader::ensureSharedG2PAssets(std::nullopt);
        G2PModel::shared().ensureModelsLoaded();
        // This call reports trouble by returning nothing instead of throwing, so a missing lexicon
        // does not stop the preload; loadEnglishPhonemizer asks again later.
        KokoroAneResourceDownloader::ensureEnglishLexiconCache(std::nullopt);
    }
    for (const std::string& voice : preloadVoices)
        store_->voicePack(voice);
}

bool KokoroAneManager::isReady() const {
    return store_->isLoaded();
}

void KokoroAneManager::setDefaultVoice(const std::string& voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = voice;
}

std::string KokoroAneManager::defaultVoice() const {
    std::lock_guard lock(mutex_);
    return defaultVoice_;
}

void KokoroAneManager::cleanup() {
    // Custom lexicons and the default voice survive a cleanup, so a later synthesis reloads the
    // models and still uses them.
    store_->unloadAll();
    std::lock_guard lock(mutex_);
    englishPhonemizer_.reset();
}

void KokoroAneManager::setEnglishCustomLexicon(std::map<std::string, std::string> lexicon) {
    std::lock_guard lock(mutex_);
    englishCustomLexicon_ = std::move(lexicon);
    // The cached phonemizer holds a copy of the old lexicon, so it is dropped and the next call
    // builds a new one.
    englishPhonemizer_.reset();
}

void KokoroAneManager::setMandarinCustomLexicon(MandarinCustomLexicon lexicon) {
    store_->setMandarinCustomLexicon(std::move(lexicon));
}

// Returns a copy of the cached phonemizer or builds one from the vocabulary and the lexicon cache.
// The slow work runs without the mutex, so two first callers may both build, and the later one
// overwrites the cached value.
KokoroAneEnglishPhonemizer KokoroAneManager::loadEnglishPhonemizer() {
    KokoroAneEnglishPhonemizer phonemizer;
    {
        std::lock_guard lock(mutex_);
        if (englishPhonemizer_)
            return *englishPhonemizer_;
        phonemizer.customLexicon = englishCustomLexicon_;
    }
    // A fallback phonemizer still carries the custom lexicon but is not cached, so the next call
    // tries the full build again.
    auto fallback = [&](const std::string& why) {
        logger_.warning("English lexicon unavailable (" + why + "); using BART G2P only");
        return phonemizer;
    };
    KokoroAneVocab vocab;
    try {
        store_->loadIfNeeded();
        vocab = store_->vocabulary();
    } catch (const std::exception& e) {
        return fallback(e.what());
    }
    std::set<std::string> symbols;
    for (const auto& [symbol, id] : vocab.map) {
        symbols.insert(symbol);
        std::int32_t i = 0;
        UChar32 cp;
        U8_NEXT(symbol.data(), i, static_cast<std::int32_t>(symbol.size()), cp);
        // A symbol is judged by its first code point alone: a comma passes, while "a", "3" and a
        // space do not. Malformed UTF-8 yields a negative code point and is skipped.
        if (cp >= 0 && !u_isalpha(cp) && (U_GET_GC_MASK(cp) & U_GC_N_MASK) == 0 &&
            !u_isUWhiteSpace(cp))
            phonemizer.allowedPunctuation.insert(symbol);
    }
    const auto folder = KokoroAneResourceDownloader::ensureEnglishLexiconCache(std::nullopt);
    if (!folder)
        return phonemizer;
    try {
        englishLexiconCache_.loadIfNeeded(*folder, symbols);
    } catch (const std::exception& e) {
        return fallback(e.what());
    }
    std::tie(phonemizer.wordToPhonemes, phonemizer.caseSensitiveWordToPhonemes) =
        englishLexiconCache_.lexicons();
    std::lock_guard lock(mutex_);
    // Read again because setEnglishCustomLexicon may have run during the load; caching the copy
    // taken at the start would bring the old words back.
    phonemizer.customLexicon = englishCustomLexicon_;
    englishPhonemizer_ = phonemizer;
    return phonemizer;
}

std::string KokoroAneManager::phonemizeEnglish(const std::string& text) {
    const std::string normalized = EnglishTextNormalizer::normalize(text);
    return loadEnglishPhonemizer().phonemize(normalized);
}

std::string KokoroAneManager::phonemize(const std::string& text) {
    switch (variant_) {
        case KokoroAneVariant::english:
            return phonemizeEnglish(text);
        case KokoroAneVariant::mandarin:
            // The G2P loader below needs the repository folder that this load records.
            store_->loadIfNeeded();
            // Text without Hanzi passes through unchanged, as if it were already phonemes, and the
            // front end is not built for it.
            if (!MandarinG2P::containsHanzi(text))
                return text;
            return store_->loadMandarinG2P()->phonemize(text);
        case KokoroAneVariant::japanese:
            break;
    }
    throw KokoroAneError::inputProcessingFailed(
        "Japanese variant has no text G2P frontend; call synthesizeFromPhonemes(phonemes, voice, "
        "speed) with pre-computed IPA (see #698).");
}

KokoroAneSynthesisResult KokoroAneManager::synthesizeDetailed(
    const std::string& text, const std::optional<std::string>& voice, float speed,
    std::stop_token stop) {
    const std::string phonemes = phonemize(text);
    const std::vector<std::string> chunks = splitTextIntoChunks(
        phonemes, KokoroAneConstants::maxChunkCharacters, chunkBreakCharacters());
    // With one chunk or none the unsplit string is used, so an empty phoneme string still takes
    // the ordinary path.
    if (chunks.size() >= 2)
        return synthesizeChunks(chunks, voice, speed, stop);
    return synthesizePhonemeChunk(phonemes, voice, speed, stop);
}

std::vector<std::uint8_t> KokoroAneManager::synthesize(const std::string& text,
                                                       const std::optional<std::string>& voice,
                                                       float speed, std::stop_token stop) {
    return wavData(synthesizeDetailed(text, voice, speed, stop));
}

// Joins the samples end to end with no added gap, and sums tokens, frames and stage times. An
// exception from one chunk discards the audio gathered so far.
KokoroAneSynthesisResult KokoroAneManager::synthesizeChunks(const std::vector<std::string>& chunks,
                                                            const std::optional<std::string>& voice,
                                                            float speed, std::stop_token stop) {
    KokoroAneSynthesisResult joined;
    for (const std::string& chunk : chunks) {
        const KokoroAneSynthesisResult r = synthesizePhonemeChunk(chunk, voice, speed, stop);
        joined.samples.insert(joined.samples.end(), r.samples.begin(), r.samples.end());
        joined.encoderTokens += r.encoderTokens;
        joined.acousticFrames += r.acousticFrames;
        joined.sampleRate = r.sampleRate;
        KokoroAneStageTimings& t = joined.timings;
        t.albert += r.timings.albert;
        t.postAlbert += r.timings.postAlbert;
        t.alignment += r.timings.alignment;
        t.prosody += r.timings.prosody;
        t.noise += r.timings.noise;
        t.vocoder += r.timings.vocoder;
        t.tail += r.timings.tail;
    }
    return joined;
}

KokoroAneSynthesisResult KokoroAneManager::synthesizePhonemeChunk(
    const std::string& phonemes, const std::optional<std::string>& voice, float speed,
    std::stop_token stop) {
    store_->loadIfNeeded();
    const KokoroAneVocab vocab = store_->vocabulary();
    // The default voice is looked up per chunk, so changing it during a long text affects the
    // chunks still to come.
    const auto pack = store_->voicePack(voice ? *voice : defaultVoice());
    const std::vector<std::int32_t> ids = vocab.encode(phonemes);
    // The style row follows the number of grapheme clusters, not bytes or token ids: a letter with
    // a combining mark counts once.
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

SynthesizedSpeech KokoroAneManager::speak(const std::string& text,
                                          const SynthesisRequest& request) {
    // With request.phonemes set, the text argument is taken as phonemes and goes to the
    // synthesizer without G2P or splitting.
    const KokoroAneSynthesisResult result =
        request.phonemes ? synthesizeFromPhonemesDetailed(text, request.voice, request.speed)
                         : synthesizeDetailed(text, request.voice, request.speed);
    const KokoroAneStageTimings& t = result.timings;
    return {.samples = result.samples,
            .sampleRate = result.sampleRate,
            .wav = wavData(result),
            .stageMilliseconds = {{"albert", t.albert},
                                  {"postAlbert", t.postAlbert},
                                  {"alignment", t.alignment},
                                  {"prosody", t.prosody},
                                  {"noise", t.noise},
                                  {"vocoder", t.vocoder},
                                  {"tail", t.tail}},
            .figures = std::to_string(result.encoderTokens) + " tokens, " +
                       std::to_string(result.acousticFrames) + " frames"};
}

// Encoder errors are rethrown as KokoroAneError, keeping only their message.
std::vector<std::uint8_t> KokoroAneManager::wavData(const KokoroAneSynthesisResult& result) const {
    try {
        return AudioWAV::data(result.samples, static_cast<double>(result.sampleRate),
                              variant_ != KokoroAneVariant::japanese);
    } catch (const std::exception& e) {
        throw KokoroAneError::audioConversionFailed(e.what());
    }
}

}  // namespace murmeltide::tts
