/*
 * Turns audio into text in three stages: a preprocessor model makes feature frames, an encoder
 * model scores tokens for each frame, and a greedy CTC pass collapses the scores into token ids
 * that become text. SenseVoiceModels finds, fetches and loads the model files, and the manager
 * receives the loaded set through loadModels before it can transcribe. The manager's entry points
 * take turn_ and then work through the Locked methods, which share input tensors that are reused
 * from call to call. The encoder runs at a few fixed lengths, so features are cut or padded to a
 * bucket and the true frame count travels along to the decoder.
 */
#include "murmeltide/asr/sensevoice/SenseVoiceManager.hpp"

#include <algorithm>
#include <cstring>

#include "../HorizontalSpace.hpp"
#include "../OfflineModelFiles.hpp"
#include "../VocabularyFile.hpp"
#include "../streaming/StreamingTensors.hpp"
#include "SenseVoiceModelSet.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/customvocabulary/CtcDecoding.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

namespace names = SenseVoiceModelSet;
namespace files = ModelNames::SenseVoice;

namespace {

// A function-local static is built on first use, and C++ guarantees that this happens once even
// when several threads arrive together.
const AppLogger& managerLogger() {
    static const AppLogger logger("SenseVoiceManager");
    return logger;
}

const AppLogger& modelsLogger() {
    static const AppLogger logger("SenseVoiceModels");
    return logger;
}

// The fp16 case leaves the switch and shares the final return, so a value outside the enumeration
// also gets the fp16 name. The result has no extension: modelsExist appends the compiled one
// itself.
std::string encoderName(SenseVoiceEncoderPrecision p) {
    switch (p) {
        case SenseVoiceEncoderPrecision::int8:
            return std::string(files::encoderInt8);
        case SenseVoiceEncoderPrecision::fp32:
            return std::string(files::encoderFp32);
        case SenseVoiceEncoderPrecision::fp16:
            break;
    }
    return std::string(files::encoder);
}

// Only the fp32 encoder may be scheduled on the GPU; the other two precisions are limited to the
// CPU and the Neural Engine.
MLComputeUnits encoderUnits(SenseVoiceEncoderPrecision p) {
    return p == SenseVoiceEncoderPrecision::fp32 ? MLComputeUnits::all
                                                 : MLComputeUnits::cpuAndNeuralEngine;
}

using detail::int32Scalar;
using detail::scaleInto;

}  // namespace

// These spellings also serve as input: senseVoicePrecisionFromString compares against them, and
// downloadAndLoad passes them on to the folder helper.
std::string_view toString(SenseVoiceEncoderPrecision precision) noexcept {
    switch (precision) {
        case SenseVoiceEncoderPrecision::int8:
            return "int8";
        case SenseVoiceEncoderPrecision::fp32:
            return "fp32";
        case SenseVoiceEncoderPrecision::fp16:
            break;
    }
    return "fp16";
}

// Inverts toString by trying each precision, so the two cannot drift apart in spelling. The match
// is exact and case-sensitive: "int8" is found, "INT8" gives nullopt. A new precision has to be
// added to this list to be recognised.
std::optional<SenseVoiceEncoderPrecision> senseVoicePrecisionFromString(
    std::string_view raw) noexcept {
    for (const auto p : {SenseVoiceEncoderPrecision::fp16, SenseVoiceEncoderPrecision::int8,
                         SenseVoiceEncoderPrecision::fp32}) {
        if (raw == toString(p)) {
            return p;
        }
    }
    return std::nullopt;
}

// ---- the set --------------------------------------------------------------------------------

fs::path SenseVoiceModels::defaultModelsDirectory() {
    return MLModelConfigurationUtils::defaultModelsDirectory();
}

// Tests only that the three entries are present, not that they can be loaded. The encoder is
// looked for under its compiled name and for the given precision, so a folder that holds only the
// int8 encoder does not count as complete for fp16.
bool SenseVoiceModels::modelsExist(const fs::path& folder, SenseVoiceEncoderPrecision precision) {
    for (const std::string& name :
         {std::string(files::preprocessorFile),
          encoderName(precision) + std::string(ModelNames::compiledExtension),
          std::string(files::vocabularyFile)}) {
        // With an error code, exists() reports a file system error as false instead of throwing,
        // so an unreadable entry counts as missing.
        std::error_code ignored;
        if (!fs::exists(folder / name, ignored)) {
            return false;
        }
    }
    return true;
}

MLModelPtr SenseVoiceModels::loadModel(const std::string& name, const fs::path& folder,
                                       const MLModelConfiguration& configuration) {
    return detail::loadCompiledOrPackage(folder, name, configuration, "SenseVoice");
}

Vocabulary SenseVoiceModels::loadVocabulary(const fs::path& folder) {
    return detail::parseVocabularyDocument(
        readWholeFile(folder / std::string(files::vocabularyFile)));
}

SenseVoiceModels SenseVoiceModels::load(const fs::path& folder,
                                        SenseVoiceEncoderPrecision precision) {
    // Two configurations are needed because the preprocessor always runs on the CPU while the
    // encoder's units depend on its precision.
    MLModelConfiguration cpu;
    cpu.computeUnits = MLComputeUnits::cpuOnly;
    MLModelConfiguration encoderConfiguration;
    encoderConfiguration.computeUnits = encoderUnits(precision);
    SenseVoiceModels models;
    models.preprocessor = loadModel(std::string(files::preprocessor), folder, cpu);
    models.encoder = loadModel(encoderName(precision), folder, encoderConfiguration);
    models.vocabulary = loadVocabulary(folder);
    modelsLogger().info("Loaded SenseVoice (encoder: " + std::string(toString(precision)) +
                        ", vocab: " + std::to_string(models.vocabulary.size()) + ")");
    return models;
}

SenseVoiceModels SenseVoiceModels::downloadAndLoad(SenseVoiceEncoderPrecision precision,
                                                   const std::optional<fs::path>& modelsDirectory,
                                                   const ProgressHandler& progressHandler,
                                                   bool force) {
    // The completeness test captures the precision, so another precision's files in the same
    // folder do not satisfy it. The default directory is worked out even when the caller gives
    // one, since value_or evaluates its argument first.
    const fs::path folder = detail::ensureModelFolder(
        Repo::senseVoiceSmall, modelsDirectory.value_or(defaultModelsDirectory()), force,
        "SenseVoice", [&](const fs::path& set) { return modelsExist(set, precision); },
        std::string(toString(precision)), progressHandler, modelsLogger());
    return load(folder, precision);
}

// ---- the manager ----------------------------------------------------------------------------

SenseVoiceManager::SenseVoiceManager(SenseVoiceRecognitionConfig config)
    : language_(config.language), textNorm_(config.textNorm) {}

// Waits for a running transcription, so a set is never exchanged between its stages. The input
// tensors and their row counts stay, as they describe the manager's own buffers and not the
// models.
void SenseVoiceManager::loadModels(SenseVoiceModels models) {
    std::lock_guard turn(turn_);
    models_ = std::move(models);
}

// Reading and resampling happen before transcribe takes the lock, so a long file does not hold up
// other callers during that part.
std::string SenseVoiceManager::transcribeFile(const fs::path& file) {
    const AudioConverter converter;
    return transcribe(converter.resampleAudioFile(file));
}

// One lock spans all three stages, which keeps the models and the shared input tensors the same
// throughout. The Locked forms are called because turn_ is already held. A caller who chains
// preprocess, encode and decode instead releases the lock in between, and loadModels may then run
// between two stages.
std::string SenseVoiceManager::transcribe(std::span<const float> samples) {
    std::lock_guard turn(turn_);
    const MLMultiArrayPtr features = preprocessLocked(samples);
    const auto [logits, valid] = encodeLocked(*features);
    return decodeLocked(*logits, valid);
}

MLMultiArrayPtr SenseVoiceManager::preprocess(std::span<const float> samples) {
    std::lock_guard turn(turn_);
    return preprocessLocked(samples);
}

std::pair<MLMultiArrayPtr, std::int64_t> SenseVoiceManager::encode(const MLMultiArray& features) {
    std::lock_guard turn(turn_);
    return encodeLocked(features);
}

// The caller must hold turn_, because the samples are written into the shared waveform_ tensor
// that the model then reads.
MLMultiArrayPtr SenseVoiceManager::preprocessLocked(std::span<const float> samples) {
    MLMultiArray& input =
        streaming::reusable(waveform_, {1, static_cast<std::int64_t>(samples.size())});
    scaleInto(samples.data(), samples.size(), SenseVoiceConfig::audioScale, input.data<float>());
    const auto out =
        detail::loadedModel(models_.preprocessor)
            .prediction(MLDictionaryFeatureProvider(
                {{names::Preprocessor::waveform, MLFeatureValue::multiArray(waveform_)}}));
    MLMultiArrayPtr features = out->multiArray(names::Preprocessor::features);
    if (!features) {
        throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
    }
    return features;
}

// Returns the logits with the number of rows that belong to real audio. That number comes from the
// frame count and not from the bucket, so the decoder can leave out rows that stem from padding.
std::pair<MLMultiArrayPtr, std::int64_t> SenseVoiceManager::encodeLocked(
    const MLMultiArray& features) {
    constexpr std::int64_t width = SenseVoiceConfig::featureDim;
    const auto& shape = features.shape();
    // Features must be [1, T, 560]: anything else would be read past its end or misaligned.
    if (shape.size() != 3 || shape[0] != 1 || shape[2] != width) {
        throw ASRError::processingFailed("SenseVoice preprocessor features have shape " +
                                         shapeDescription(shape) + ", expected [1, frames, 560]");
    }
    // Audio beyond maxFrames is dropped, not split into further passes: the text then covers only
    // the beginning.
    std::int64_t frames = shape[1];
    if (frames > SenseVoiceConfig::maxFrames) {
        managerLogger().warning("Audio exceeds max length; truncating " + std::to_string(frames) +
                                " \u2192 " + std::to_string(SenseVoiceConfig::maxFrames) +
                                " frames");
        frames = SenseVoiceConfig::maxFrames;
    }
    const std::int64_t bucket = SenseVoiceConfig::bucket(frames);
    // One input per bucket, made once: only the rows this call writes are copied, and only rows
    // a longer call left behind are cleared.
    MLMultiArrayPtr& speech = speech_[bucket];
    MLMultiArray& input = streaming::reusable(speech, {1, bucket, width});
    // The row count and the tensor share the bucket as their key and must stay in step. If one
    // call writes 300 rows and the next writes 200 in the same bucket, rows 200 to 299 still hold
    // old speech that has to be cleared.
    std::int64_t& dirty = speechRows_[bucket];
    // The raw pointer may be used only when the values are float32 and lie without gaps; other
    // layouts are first read into a plain buffer. With a batch of one, the leading frames * width
    // values are exactly the frames kept after truncation.
    if (features.dataType() == MLMultiArrayDataType::float32 && features.isContiguous()) {
        detail::fillRows(input, features.data<float>(), frames, width, dirty);
    } else {
        std::vector<float> values(static_cast<std::size_t>(frames * width));
        detail::readFloats(features, frames * width, values.data());
        detail::fillRows(input, values.data(), frames, width, dirty);
    }
    const auto out =
        detail::loadedModel(models_.encoder)
            .prediction(MLDictionaryFeatureProvider(
                {{names::Encoder::speech, MLFeatureValue::multiArray(speech)},
                 {names::Encoder::speechLengths,
                  MLFeatureValue::multiArray(int32Scalar(speechLengths_, frames))},
                 {names::Encoder::language,
                  MLFeatureValue::multiArray(int32Scalar(languageInput_, language_))},
                 {names::Encoder::textNorm,
                  MLFeatureValue::multiArray(int32Scalar(textNormInput_, textNorm_))}}));
    MLMultiArrayPtr logits = out->multiArray(names::Encoder::logits);
    if (!logits) {
        throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
    }
    return {logits, frames + SenseVoiceConfig::extraOutputFrames};
}

std::string SenseVoiceManager::decode(const MLMultiArray& logits, std::int64_t validFrames) const {
    std::lock_guard turn(turn_);
    return decodeLocked(logits, validFrames);
}

// Greedy CTC: takes the best token of each row, drops blanks and merges direct repeats. With b as
// the blank, the rows 7 7 b 7 9 give the ids 7 7 9.
std::string SenseVoiceManager::decodeLocked(const MLMultiArray& logits,
                                            std::int64_t validFrames) const {
    const auto& shape = logits.shape();
    if (shape.size() != 3 || shape[2] <= 0) {
        throw ASRError::processingFailed("SenseVoice ctc_logits have shape " +
                                         shapeDescription(shape) +
                                         ", expected [1, frames, tokens]");
    }
    const std::int64_t v = shape[2];
    // The count can exceed the rows present or be negative when it comes through the public
    // decode. With 100 rows, 104 becomes 100 and -3 becomes 0, which yields no ids.
    const std::int64_t rows = std::max<std::int64_t>(0, std::min(shape[1], validFrames));
    std::vector<int> ids;
    // No argmax can be -1, so the first row is never mistaken for a repeat.
    std::int64_t previous = -1;
    detail::forEachFloatRow(logits, rows, v, [&](std::int64_t, const float* row) {
        const std::int64_t k = detail::firstArgmax(row, v);
        // A blank sets `previous` too, so a token repeated after a blank is a new token.
        if (k != SenseVoiceConfig::blankId && k != previous) {
            ids.push_back(static_cast<int>(k));
        }
        previous = k;
    });
    // Tags go before trimming, because removing one can expose a blank: "<|en|> hello" becomes "
    // hello" and then "hello".
    return detail::trimHorizontalSpace(removeTags(detokenize(ids, models_.vocabulary)));
}

// Copies the text without its "<|...|>" spans. An opener that is not properly closed stays as
// ordinary text, so nothing after it is lost.
std::string SenseVoiceManager::removeTags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, 2, "<|") == 0) {
            // Only the first bar after the opener is tested, and it must be followed directly by
            // ">". "<|en|>" is removed, while "<|a|b|>" stays whole because its first bar is
            // followed by "b".
            const std::size_t bar = text.find('|', i + 2);
            if (bar != std::string_view::npos && bar + 1 < text.size() && text[bar + 1] == '>') {
                i = bar + 2;
                continue;
            }
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

}  // namespace murmeltide
