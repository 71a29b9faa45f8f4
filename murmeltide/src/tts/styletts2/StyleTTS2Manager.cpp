/*
 * Loads the parts of a speech pipeline and runs text, IPA or token ids through it in the style of
 * a reference recording. loadModels publishes the store, phonemizer, mel extractor and synthesizer
 * as shared pointers; synthesis copies the pointers it needs under mutex_ and works without the
 * lock, so a concurrent cleanup cannot destroy an object in use. Before loadModels and after
 * cleanup those pointers are null, and calls that need them throw notInitialized. initializing_
 * admits one load at a time and extracting_ one mel extraction.
 */
#include "murmeltide/tts/styletts2/StyleTTS2Manager.hpp"

#include <set>

#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2ModelStore.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Phonemizer.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Synthesizer.hpp"

namespace murmeltide::tts {

namespace fs = std::filesystem;

namespace {

std::string unitsName(MLComputeUnits units) {
    // The range is tested first because an enum can hold any integer cast to it; only 0 to 3 are
    // passed to toString.
    const int raw = static_cast<int>(units);
    return raw >= 0 && raw <= 3 ? toString(units) : "unknown";
}

}  // namespace

StyleTTS2Manager::StyleTTS2Manager(StyleTTS2EngineConfig config)
    : directory_(std::move(config.directory)), computeUnits_(config.computeUnits) {}

StyleTTS2Manager::~StyleTTS2Manager() = default;

bool StyleTTS2Manager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return synthesizer_ != nullptr;
}

std::shared_ptr<StyleTTS2ModelStore> StyleTTS2Manager::store() const {
    std::lock_guard lock(mutex_);
    return store_;
}

std::shared_ptr<const StyleTTS2Phonemizer> StyleTTS2Manager::phonemizer() const {
    std::lock_guard lock(mutex_);
    return phonemizer_;
}

void StyleTTS2Manager::loadModels() {
    // Held for the whole load, so a second caller waits and then returns at the check below.
    // mutex_ is taken only for the short pointer updates, which leaves isAvailable and the getters
    // responsive during a long load.
    std::lock_guard initializing(initializing_);
    if (isAvailable())
        return;
    logger_.info(
        "StyleTTS2 phonemizer mirrors Kokoro: Misaki lexicon-cache lookup first, the BART G2P "
        "model for OOV. Pass IPA directly via synthesizeIpa when you have a "
        "higher-quality phonemizer.");
    auto store = std::make_shared<StyleTTS2ModelStore>(directory_, computeUnits_);
    store->loadIfNeeded();
    {
        // The store becomes visible before the rest. If a later step throws, store_ stays set but
        // synthesizer_ is still null, so isAvailable reports false and the next call loads again
        // with a new store.
        std::lock_guard lock(mutex_);
        store_ = store;
    }
    // Both downloads must come before the G2P model and the lexicon are loaded from those folders.
    // They stand outside the try below, so a failure here ends the load.
    StyleTTS2ResourceDownloader::ensureG2PAssets(directory_);
    const fs::path lexiconFolder = StyleTTS2ResourceDownloader::ensureLexiconCache();
    // The G2P files went into the given folder, so the model that reads them must look there;
    // the shared model reads the default folder.
    std::shared_ptr<G2PModel> g2p;
    if (directory_)
        g2p = std::make_shared<G2PModel>(*directory_ / "kokoro");
    (g2p ? *g2p : G2PModel::shared()).ensureModelsLoaded();

    // Collects the symbols that have a token id, which the lexicon cache receives as its allowed
    // set.
    std::set<std::string> allowed;
    for (const auto& [symbol, id] : StyleTTS2TextCleaner::symbolTable())
        allowed.insert(symbol);
    StyleTTS2Phonemizer::Lexicon lower, caseSensitive;
    try {
        LexiconAssetCache cache;
        cache.loadIfNeeded(lexiconFolder, allowed);
        std::tie(lower, caseSensitive) = cache.lexicons();
        logger_.info("Loaded Misaki lexicon cache: " + std::to_string(lower.size()) +
                     " lower entries, " + std::to_string(caseSensitive.size()) +
                     " case-sensitive entries");
    } catch (const std::exception& e) {
        // A lexicon that cannot be loaded is not fatal. Both maps are cleared so that the
        // phonemizer never starts with only one of them filled.
        logger_.warning(std::string("Lexicon cache load failed (") + e.what() +
                        "); falling back to G2P-only path");
        lower.clear();
        caseSensitive.clear();
    }
    auto phonemizer = std::make_shared<const StyleTTS2Phonemizer>(std::move(lower),
                                                                  std::move(caseSensitive), g2p);
    auto extractor = std::make_shared<StyleTTS2MelExtractor>();
    auto synthesizer = std::make_shared<StyleTTS2Synthesizer>(store);
    {
        // All three are set under one lock. isAvailable looks at synthesizer_ alone, so whoever
        // sees true can count on the phonemizer and extractor as well.
        std::lock_guard lock(mutex_);
        phonemizer_ = std::move(phonemizer);
        melExtractor_ = std::move(extractor);
        synthesizer_ = std::move(synthesizer);
    }
    logger_.info("StyleTTS2 ready (compute units: " + unitsName(computeUnits_) + ")");
}

// Also demands the mel extractor, although only the synthesizer is returned, because callers go on
// to read a reference recording with it.
std::shared_ptr<StyleTTS2Synthesizer> StyleTTS2Manager::synthesizerOrThrow() const {
    std::lock_guard lock(mutex_);
    if (!synthesizer_ || !melExtractor_)
        throw StyleTTS2Error::notInitialized();
    return synthesizer_;
}

// Resamples the recording to the model's rate and computes its mel frames. A std::exception from
// the conversion becomes unsupportedReferenceAudio with the same detail. requireFrames decides
// whether a mel without frames is an error; referenceMel passes false and gets the empty result
// back.
StyleTTS2MelExtractor::Mel StyleTTS2Manager::readReference(const fs::path& referenceAudio,
                                                           bool requireFrames) {
    std::shared_ptr<StyleTTS2MelExtractor> extractor;
    {
        std::lock_guard lock(mutex_);
        extractor = melExtractor_;
    }
    if (!extractor)
        throw StyleTTS2Error::notInitialized();
    std::vector<float> samples;
    try {
        samples = AudioConverter(static_cast<double>(StyleTTS2Constants::sampleRate), false)
                      .resampleAudioFile(referenceAudio);
    } catch (const std::exception& e) {
        throw StyleTTS2Error::unsupportedReferenceAudio(e.what());
    }
    StyleTTS2MelExtractor::Mel mel;
    {
        // All calls share one extractor, so extractions take turns; the resampling above is
        // outside this lock and can overlap.
        std::lock_guard lock(extracting_);
        mel = extractor->extract(samples);
    }
    if (requireFrames && mel.frames == 0)
        throw StyleTTS2Error::unsupportedReferenceAudio(
            "reference audio at " + referenceAudio.filename().string() + " yielded 0 mel frames");
    return mel;
}

StyleTTS2MelExtractor::Mel StyleTTS2Manager::referenceMel(const fs::path& referenceAudio) {
    return readReference(referenceAudio, false);
}

// Turns text into phonemes, splits them into chunks by the token limit and synthesizes each in the
// same reference style. An uninitialised manager is reported before any phonemizing.
std::vector<float> StyleTTS2Manager::synthesize(std::string_view text,
                                                const fs::path& referenceAudio, std::uint64_t seed,
                                                float alpha, float beta) {
    const auto phonemizer = this->phonemizer();
    if (!phonemizer)
        throw StyleTTS2Error::notInitialized();
    const std::string phonemes = phonemizer->phonemize(text);
    const std::vector<std::string> chunks =
        splitTextIntoChunks(phonemes, StyleTTS2Constants::maxTokens, chunkBreakCharacters());
    // Also covers an empty chunk list, so text without phonemes still goes through the encoder.
    if (chunks.size() < 2) {
        // The string as the phonemizer gave it, not the trimmed chunk.
        const auto ids = StyleTTS2TextCleaner::encode(phonemes, true);
        // Fetched before the reference is read, so a missing synthesizer is reported without
        // decoding audio.
        const auto synthesizer = synthesizerOrThrow();
        const StyleTTS2MelExtractor::Mel mel = readReference(referenceAudio);
        return synthesizer->synthesize(ids, mel.values, mel.frames, seed, alpha, beta);
    }
    // Read once, since every chunk uses the same mel.
    const StyleTTS2MelExtractor::Mel mel = readReference(referenceAudio);
    std::vector<float> samples;
    for (const std::string& chunk : chunks) {
        const auto ids = StyleTTS2TextCleaner::encode(chunk, true);
        // The synthesizer is fetched again for every chunk, so a cleanup between two chunks ends
        // the call with notInitialized and the samples gathered so far are lost. Each chunk uses
        // the same seed.
        const std::vector<float> piece =
            synthesizerOrThrow()->synthesize(ids, mel.values, mel.frames, seed, alpha, beta);
        // Pieces are joined end to end, with no silence or overlap between them.
        samples.insert(samples.end(), piece.begin(), piece.end());
    }
    return samples;
}

// Unlike the text version this does not split: the whole string is encoded into one token
// sequence, so its length is up to the caller.
std::vector<float> StyleTTS2Manager::synthesizeIpa(std::string_view ipa,
                                                   const fs::path& referenceAudio,
                                                   std::uint64_t seed, float alpha, float beta) {
    return synthesize(StyleTTS2TextCleaner::encode(ipa, true), referenceAudio, seed, alpha, beta);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const fs::path& referenceAudio, std::uint64_t seed,
                                                float alpha, float beta) {
    const auto synthesizer = synthesizerOrThrow();
    const StyleTTS2MelExtractor::Mel mel = readReference(referenceAudio);
    return synthesizer->synthesize(tokenIds, mel.values, mel.frames, seed, alpha, beta);
}

std::vector<float> StyleTTS2Manager::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                const std::vector<float>& referenceMel,
                                                std::int64_t frameCount, std::uint64_t seed,
                                                float alpha, float beta) {
    // Checks only the synthesizer, because a ready-made mel makes the extractor unnecessary.
    std::shared_ptr<StyleTTS2Synthesizer> synthesizer;
    {
        std::lock_guard lock(mutex_);
        synthesizer = synthesizer_;
    }
    if (!synthesizer)
        throw StyleTTS2Error::notInitialized();
    return synthesizer->synthesize(tokenIds, referenceMel, frameCount, seed, alpha, beta);
}

// The reference is required and checked before any other work. request.phonemes decides whether
// text is read as IPA or as ordinary text.
SynthesizedSpeech StyleTTS2Manager::speak(const std::string& text,
                                          const SynthesisRequest& request) {
    if (!request.reference)
        throw StyleTTS2Error::unsupportedReferenceAudio("no reference recording was given");
    // Without a seed the request uses 0, so leaving it out does not vary the seed between calls.
    const std::uint64_t seed = request.seed.value_or(0);
    const float alpha = request.acousticStyleWeight.value_or(StyleTTS2Constants::alpha);
    const float beta = request.prosodicStyleWeight.value_or(StyleTTS2Constants::beta);
    std::vector<float> samples = request.phonemes
                                     ? synthesizeIpa(text, *request.reference, seed, alpha, beta)
                                     : synthesize(text, *request.reference, seed, alpha, beta);
    // The WAV bytes must be made before the samples are moved into the result below.
    std::vector<std::uint8_t> wav = AudioWAV::data(samples, StyleTTS2Constants::sampleRate, false);
    return {.samples = std::move(samples),
            .sampleRate = StyleTTS2Constants::sampleRate,
            .wav = std::move(wav)};
}

// Unloads the store if there is one, then drops all four pointers under one lock. Calling it twice
// does no harm, as the second call finds them null; afterwards loadModels starts from the
// beginning.
void StyleTTS2Manager::cleanup() {
    std::lock_guard lock(mutex_);
    if (store_)
        store_->unload();
    store_.reset();
    phonemizer_.reset();
    melExtractor_.reset();
    synthesizer_.reset();
}

}  // namespace murmeltide::tts
