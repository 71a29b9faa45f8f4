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
#include <vector>

#include "murmeltide/asr/FileRecognizer.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// The encoder and decoder a Paraformer set is run with.
enum class ParaformerPrecision { fp16, int8 };
// "fp16", "int8".
std::string_view toString(ParaformerPrecision precision) noexcept;
std::optional<ParaformerPrecision> paraformerPrecisionFromString(std::string_view raw) noexcept;

// The constants of the Mandarin Paraformer recogniser (continuous integrate-and-fire).
namespace ParaformerConfig {
inline constexpr int sampleRate = 16000;
inline constexpr float audioScale = 32768.0f;
inline constexpr std::int64_t featureDim = 560;
inline constexpr std::int64_t encoderDim = 512;
inline constexpr std::int64_t maxFrames = 512;
inline constexpr std::int64_t maxTokens = 128;
inline constexpr std::array<std::int64_t, 3> specialTokenIds{0, 1, 2};
inline constexpr float cifThreshold = 1.0f;
inline constexpr float tailThreshold = 0.45f;
inline constexpr std::array<std::int64_t, 5> lengthBuckets{128, 256, 512, 1024, 1800};
// The smallest bucket that holds `frames`; 1800 when none does.
std::int64_t bucket(std::int64_t frames) noexcept;
}  // namespace ParaformerConfig

// One loaded set: four compiled models and the vocabulary.
struct ParaformerModels {
    using ProgressHandler = ModelHub::ProgressHandler;

    MLModelPtr preprocessor;
    MLModelPtr encoder;
    MLModelPtr cifAlphas;
    MLModelPtr decoder;
    std::map<std::int64_t, std::string> vocabulary;

    // <models>/Murmeltide/Models (the temporary folder when no data folder can be found).
    static std::filesystem::path defaultCacheDirectory();
    // Whether the folder holds the preprocessor, the encoder and decoder of the precision, the
    // CIF weights and "vocab.json" as compiled models (".mlpackage" sources do not count).
    static bool modelsExist(const std::filesystem::path& folder, ParaformerPrecision precision);
    // Loads the four models (the preprocessor with cpuOnly units, the rest cpuAndNeuralEngine)
    // and the vocabulary; the first failure ends it.
    static ParaformerModels load(const std::filesystem::path& folder,
                                 ParaformerPrecision precision);
    // The repository made present in <models>/paraformer-large-zh (fetched only where missing;
    // `force` fetches it again first), then load; `modelsDirectory` replaces the default models
    // folder.
    static ParaformerModels downloadAndLoad(
        ParaformerPrecision precision,
        const std::optional<std::filesystem::path>& modelsDirectory = std::nullopt,
        const ProgressHandler& progressHandler = {}, bool force = false);
    // name.mlmodelc, else name.mlpackage compiled first; else ASRError::processingFailed
    // "Paraformer model not found: " + name.
    static MLModelPtr loadModel(const std::string& name, const std::filesystem::path& folder,
                                const MLModelConfiguration& configuration);
    // "vocab.json" as an array of pieces or an object of decimal ids; else
    // "Failed to parse vocab.json (expected array or dict)".
    static std::map<std::int64_t, std::string> loadVocabulary(const std::filesystem::path& folder);
    static std::map<std::int64_t, std::string> parseVocabulary(const std::string& text);
};

// Mandarin recognition of up to 512 feature frames in one pass: preprocessor, encoder, CIF
// weights, integrate-and-fire here, decoder and greedy token choice. One actor: transcriptions
// on one manager run one after another.
// What the recogniser is asked. The pass has nothing to choose yet (the models fix the frame and
// token limits); the manager is made from it like every manager, so a choice added later finds
// its place.
struct ParaformerRecognitionConfig {};

class ParaformerManager : public FileRecognizer {
public:
    // Without models: each step fails with ASRError::notInitialized until loadModels.
    explicit ParaformerManager(ParaformerRecognitionConfig config = {}) : config_(config) {}
    const ParaformerRecognitionConfig& config() const noexcept { return config_; }
    ParaformerManager(const ParaformerManager&) = delete;
    ParaformerManager& operator=(const ParaformerManager&) = delete;

    // The set as given (the token choice needs only its vocabulary); waits for a transcription
    // under way.
    void loadModels(ParaformerModels models);

    // The file converted to 16 kHz mono, then transcribe.
    std::string transcribeFile(const std::filesystem::path& file) override;
    // The text of 16 kHz mono samples; frames beyond 512 are dropped with a warning.
    std::string transcribe(std::span<const float> samples);

    // The single steps, each returning its output array.
    MLMultiArrayPtr runPreprocessor(std::span<const float> samples);
    MLMultiArrayPtr runEncoder(const MLMultiArray& features, std::int64_t frames,
                               std::int64_t bucket);
    std::vector<float> runCifAlphas(const MLMultiArrayPtr& encoderOutput, std::int64_t frames);
    MLMultiArrayPtr runDecoder(const std::vector<std::vector<float>>& encoderFrames,
                               std::int64_t frames,
                               const std::vector<std::vector<float>>& embeddings,
                               std::int64_t tokens);

    // The integrate-and-fire of encoder frames (D values each) with their weights: one
    // embedding each time the integrated weight reaches 1, and a last one when what remains
    // plus the tail weight does.
    static std::vector<std::vector<float>> continuousIntegrateAndFire(
        const std::vector<std::vector<float>>& frames, std::span<const float> weights);
    static std::vector<std::vector<float>> extractEncoderFrames(const MLMultiArray& encoderOutput,
                                                                std::int64_t frames);
    // The greedy choice of the first `tokens` rows of logits [1, rows, V], read as text.
    std::string decodeTokens(const MLMultiArray& logits, std::int64_t tokens) const;

private:
    ParaformerRecognitionConfig config_;
    // The inputs of the four models, made once and refilled by each call (used with the turn
    // held): only the rows a call writes are copied, and only rows a longer call left cleared.
    struct Inputs {
        MLMultiArrayPtr waveform;
        std::map<std::int64_t, MLMultiArrayPtr> speech;  // one per bucket
        std::map<std::int64_t, std::int64_t> speechRows;
        MLMultiArrayPtr enc, ac;
        std::int64_t encRows = 0, acRows = 0;
        // The lengths handed to the encoder and the decoder, one Int32 each.
        MLMultiArrayPtr speechLength, encLength, tokenCount;
        static MLMultiArray& rows(MLMultiArrayPtr& slot, std::int64_t rowCount, std::int64_t width);
    };
    // The steps with the turn held.
    MLMultiArrayPtr preprocess(std::span<const float> samples);
    MLMultiArrayPtr encode(const MLMultiArray& features, std::int64_t frames, std::int64_t bucket);
    std::vector<float> cifWeights(const MLMultiArrayPtr& encoderOutput, std::int64_t frames);
    MLMultiArrayPtr decode(std::int64_t frames, std::int64_t tokens);
    std::string decodeTokensLocked(const MLMultiArray& logits, std::int64_t tokens) const;

    mutable std::mutex turn_;
    ParaformerModels models_;
    Inputs inputs_;
};

}  // namespace murmeltide
