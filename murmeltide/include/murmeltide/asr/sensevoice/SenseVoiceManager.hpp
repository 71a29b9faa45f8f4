#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "murmeltide/asr/FileRecognizer.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/asr/paraformer/ParaformerManager.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// The encoder a SenseVoice set runs with.
enum class SenseVoiceEncoderPrecision { fp16, int8, fp32 };
// "fp16", "int8", "fp32".
std::string_view toString(SenseVoiceEncoderPrecision precision) noexcept;
std::optional<SenseVoiceEncoderPrecision> senseVoicePrecisionFromString(
    std::string_view raw) noexcept;

// The constants of the SenseVoice small recogniser (CTC with language and event tags).
namespace SenseVoiceConfig {
inline constexpr std::int64_t featureDim = 560;
// The same encoder lengths as Paraformer's.
inline constexpr std::array<std::int64_t, 5> lengthBuckets = ParaformerConfig::lengthBuckets;
inline constexpr std::int64_t extraOutputFrames = 4;
inline constexpr std::int64_t blankId = 0;
inline constexpr std::int32_t defaultLanguage = 0;
inline constexpr std::int32_t defaultTextNorm = 15;
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr float audioScale = 32768.0f;
inline constexpr std::int64_t maxFrames = 1800;
// The smallest bucket that holds `frames`; 1800 when none does.
inline std::int64_t bucket(std::int64_t frames) noexcept {
    return ParaformerConfig::bucket(frames);
}
}  // namespace SenseVoiceConfig

// One loaded set: the preprocessor, the encoder of one precision and the vocabulary.
struct SenseVoiceModels {
    using ProgressHandler = ModelHub::ProgressHandler;

    MLModelPtr preprocessor;
    MLModelPtr encoder;
    Vocabulary vocabulary;

    // <models>/Murmeltide/Models (the temporary folder when no data folder can be found).
    static std::filesystem::path defaultModelsDirectory();
    // The preprocessor, the precision's encoder (compiled; ".mlpackage" sources do not count)
    // and "vocab.json" are there.
    static bool modelsExist(const std::filesystem::path& folder,
                            SenseVoiceEncoderPrecision precision);
    static SenseVoiceModels load(const std::filesystem::path& folder,
                                 SenseVoiceEncoderPrecision precision);
    // The precision's files made present in <models>/sensevoice-small (fetched only where
    // missing; `force` fetches them again first), then load; `modelsDirectory` replaces the
    // default models folder.
    static SenseVoiceModels downloadAndLoad(
        SenseVoiceEncoderPrecision precision,
        const std::optional<std::filesystem::path>& modelsDirectory = std::nullopt,
        const ProgressHandler& progressHandler = {}, bool force = false);
    // name.mlmodelc, else name.mlpackage compiled first; else "SenseVoice model not found: " +
    // name.
    static MLModelPtr loadModel(const std::string& name, const std::filesystem::path& folder,
                                const MLModelConfiguration& configuration);
    static Vocabulary loadVocabulary(const std::filesystem::path& folder);
};

// What the encoder is told of every recording, set by name:
// `SenseVoiceManager({.language = 3, .textNorm = 14})`.
struct SenseVoiceRecognitionConfig {
    std::int32_t language = SenseVoiceConfig::defaultLanguage;
    std::int32_t textNorm = SenseVoiceConfig::defaultTextNorm;
};

// Whole-recording recognition with SenseVoice small: preprocessor, encoder of up to 1800
// frames, greedy CTC and the "<|...|>" tags taken out of the text. One call at a time.
class SenseVoiceManager : public FileRecognizer {
public:
    // Without models: each step fails with ASRError::notInitialized until loadModels.
    explicit SenseVoiceManager(SenseVoiceRecognitionConfig config = {});
    SenseVoiceManager(const SenseVoiceManager&) = delete;
    SenseVoiceManager& operator=(const SenseVoiceManager&) = delete;

    // The set as given (decoding needs only its vocabulary); waits for a transcription under
    // way.
    void loadModels(SenseVoiceModels models);

    // The file converted to 16 kHz mono, then transcribe.
    std::string transcribeFile(const std::filesystem::path& file) override;
    std::string transcribe(std::span<const float> samples);

    // The single steps: "features" of the samples; the encoder's "ctc_logits" with the number
    // of rows to decode (frames + 4); the text of those rows.
    MLMultiArrayPtr preprocess(std::span<const float> samples);
    std::pair<MLMultiArrayPtr, std::int64_t> encode(const MLMultiArray& features);
    std::string decode(const MLMultiArray& logits, std::int64_t validFrames) const;

    // `text` without any "<|" ... "|>" tag (one without "|" inside).
    static std::string removeTags(std::string_view text);

private:
    MLMultiArrayPtr preprocessLocked(std::span<const float> samples);
    std::pair<MLMultiArrayPtr, std::int64_t> encodeLocked(const MLMultiArray& features);
    std::string decodeLocked(const MLMultiArray& logits, std::int64_t validFrames) const;

    mutable std::mutex turn_;
    SenseVoiceModels models_;
    std::int32_t language_;
    std::int32_t textNorm_;
    // The encoder's "speech" input of each bucket and how many rows the last call wrote, and
    // the waveform input; used with the turn held.
    std::map<std::int64_t, MLMultiArrayPtr> speech_;
    std::map<std::int64_t, std::int64_t> speechRows_;
    MLMultiArrayPtr waveform_;
    // The encoder's one-value inputs, made once: the model engine sets itself up over each new
    // array, which costs more than the value.
    MLMultiArrayPtr speechLengths_, languageInput_, textNormInput_;
};

}  // namespace murmeltide
