#pragma once

// The Cohere transcribe recogniser's constants, languages and decoder prompt, its log-mel front
// end, its vocabulary and token-to-text conversion, and its error type.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "murmeltide/asr/FileRecognizer.hpp"
#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

class CohereAsrError : public MurmeltideError {
public:
    enum class Kind {
        modelNotFound,
        encodingFailed,
        decodingFailed,
        invalidInput,
        generationFailed
    };
    CohereAsrError(Kind kind, std::string message);
    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    // "Model not found: ", "Encoding failed: ", "Decoding failed: ", "Invalid input: " or
    // "Generation failed: " + the message (also what()).
    std::string errorDescription() const { return what(); }

    static CohereAsrError modelNotFound(std::string m) {
        return {Kind::modelNotFound, std::move(m)};
    }
    static CohereAsrError encodingFailed(std::string m) {
        return {Kind::encodingFailed, std::move(m)};
    }
    static CohereAsrError decodingFailed(std::string m) {
        return {Kind::decodingFailed, std::move(m)};
    }
    static CohereAsrError invalidInput(std::string m) { return {Kind::invalidInput, std::move(m)}; }
    static CohereAsrError generationFailed(std::string m) {
        return {Kind::generationFailed, std::move(m)};
    }

private:
    Kind kind_;
    std::string message_;
};

namespace CohereAsrConfig {
inline constexpr std::int64_t sampleRate = 16000;
inline constexpr double windowSeconds = 35.0;
inline constexpr std::int64_t windowSamples = 560000;
inline constexpr double overlapSeconds = 5.0;
inline constexpr double strideSeconds = 30.0;
inline constexpr std::int64_t decoderLayers = 8;
inline constexpr std::int64_t cacheHeads = 8;
inline constexpr std::int64_t cacheLength = 108;  // also the decoder's position limit
inline constexpr std::int64_t headSize = 128;

namespace MelSpec {
inline constexpr std::int64_t nMels = 128;
inline constexpr std::int64_t nFFT = 512;
inline constexpr std::int64_t hopLength = 160;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemph = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr std::int64_t unknown = 0;
inline constexpr std::int64_t noSpeech = 1;
inline constexpr std::int64_t pad = 2;
inline constexpr std::int64_t endOfText = 3;  // ends the decoder's output
inline constexpr std::int64_t startOfTranscript = 4;
inline constexpr std::int64_t lastUnrendered = 4;  // ids 0 ... 4 are never text
inline constexpr std::int64_t promptStart = 13764;
}  // namespace SpecialTokens

enum class Language {
    english,
    french,
    german,
    spanish,
    italian,
    portuguese,
    dutch,
    polish,
    greek,
    arabic,
    japanese,
    chinese,
    vietnamese,
    korean
};
inline constexpr std::array<Language, 14> allLanguages = {
    Language::english,    Language::french,     Language::german,   Language::spanish,
    Language::italian,    Language::portuguese, Language::dutch,    Language::polish,
    Language::greek,      Language::arabic,     Language::japanese, Language::chinese,
    Language::vietnamese, Language::korean};
// "en", "fr", ...
std::string_view rawValue(Language language) noexcept;
// Exactly one of the fourteen raw values (case-sensitive); nothing for any other text.
std::optional<Language> languageFromRawValue(std::string_view raw) noexcept;
// "English", "French", ...
std::string_view displayName(Language language) noexcept;
// The id of the language's tag token in the decoder vocabulary.
std::int64_t tokenId(Language language) noexcept;
// The ten decoder prompt ids: 13764, 7, 4, 16, L, L, 5, 9, 11, 13 (the tag twice).
std::array<std::int64_t, 10> promptTokenIds(Language language) noexcept;
}  // namespace CohereAsrConfig

// The normalised log-mel matrix the Cohere encoder reads. Built once; compute may run on any
// number of threads at once.
class CohereMelSpectrogram {
public:
    struct Config {
        std::int64_t sampleRate = CohereAsrConfig::sampleRate;
        std::int64_t winLength = 400;
        std::int64_t hopLength = CohereAsrConfig::MelSpec::hopLength;
        std::int64_t nMels = CohereAsrConfig::MelSpec::nMels;
        float fMin = CohereAsrConfig::MelSpec::fMin;
        float fMax = CohereAsrConfig::MelSpec::fMax;
        float preemph = CohereAsrConfig::MelSpec::preemph;
        float magPower = 2.0f;
        float logZeroGuard = 5.9604645e-8f;  // 2^-24
        float cmvnEpsilon = 1e-5f;
    };
    struct Output {
        std::vector<std::vector<float>> mel;  // nMels rows of one value per frame
        std::int64_t validFrames = 0;
    };

    // A hop below 1 or a window below 2 is no working front end: CohereAsrError invalidInput.
    explicit CohereMelSpectrogram(Config config);
    ~CohereMelSpectrogram();
    CohereMelSpectrogram(const CohereMelSpectrogram&) = delete;
    CohereMelSpectrogram& operator=(const CohereMelSpectrogram&) = delete;

    Output compute(std::span<const float> samples) const;
    static Output padOrTrim(std::vector<std::vector<float>> mel, std::int64_t validFrames,
                            std::int64_t target);
    // max(count, 0) / hop and its remainder.
    std::pair<std::int64_t, std::int64_t> frameCount(std::int64_t sampleCount) const noexcept;
    // Slaney mel scale and area normalisation; nMels rows of nFFT / 2 + 1 weights.
    static std::vector<std::vector<float>> makeMelFilterbank(std::int64_t sampleRate,
                                                             std::int64_t nFFT, std::int64_t nMels,
                                                             float fMin, float fMax);

    const Config& config() const noexcept { return config_; }
    std::int64_t nFFT() const noexcept { return nFFT_; }
    const std::vector<float>& paddedWindow() const noexcept { return paddedWindow_; }
    const std::vector<std::vector<float>>& melFilter() const noexcept { return melFilter_; }

private:
    struct Fft;
    Config config_;
    std::int64_t nFFT_ = 1;
    std::vector<float> paddedWindow_;
    std::vector<std::vector<float>> melFilter_;
    std::unique_ptr<Fft> fft_;
};

// Transcription with the Cohere encoder and its cache-external decoder: greedy, with a
// repetition penalty and a no-repeat n-gram rule. Calls run one at a time.
class CoherePipeline {
public:
    using Vocabulary = std::map<std::int64_t, std::string>;
    enum class DecoderVariant { v2, v1 };
    // The set: encoder, decoder and vocabulary.
    struct LoadedModels {
        MLModelPtr encoder;
        MLModelPtr decoder;
        Vocabulary vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;

        // The three of one folder as it lies, as the hub's repository holds them side by side
        // ("cohere_encoder.mlmodelc", the variant's decoder, "vocab.json"). Nothing is fetched.
        static LoadedModels load(const std::filesystem::path& folder,
                                 DecoderVariant variant = DecoderVariant::v2,
                                 MLComputeUnits computeUnits = MLComputeUnits::all);
        // The q8 repository (v2 decoder) fetched into `root` (the default models folder when
        // none) where files are missing, then loaded.
        static LoadedModels downloadAndLoad(
            const std::optional<std::filesystem::path>& root = std::nullopt);
    };
    struct TranscriptionResult {
        std::string text;
        std::vector<std::int64_t> tokenIds;
        double encoderSeconds = 0, decoderSeconds = 0, totalSeconds = 0;
    };
    static constexpr std::int64_t maxMelFrames = 3500;
    static constexpr std::int64_t maxEncoderFrames = 438;

    // v2 masks all 108 positions after the step; v1 grows its mask and masks nothing.
    static bool usesFullLengthMask(DecoderVariant variant) noexcept {
        return variant == DecoderVariant::v2;
    }
    static std::string_view decoderFile(DecoderVariant variant) noexcept;

    // The front end is made here from its settings, as every family's recogniser makes its own.
    explicit CoherePipeline(CohereMelSpectrogram::Config melConfig = {});

    // One window: the first 3500 mel frames (35 s) only.
    TranscriptionResult transcribe(std::span<const float> samples, const LoadedModels& models,
                                   CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                                   float repetitionPenalty, std::int64_t noRepeatNgramSize);
    // Any length: 35 s windows every 30 s, their tokens joined at the overlap.
    TranscriptionResult transcribeLong(std::span<const float> samples, const LoadedModels& models,
                                       CohereAsrConfig::Language language,
                                       std::int64_t maxNewTokens, float repetitionPenalty,
                                       std::int64_t noRepeatNgramSize);

    std::pair<MLMultiArrayPtr, std::int64_t> encode(const std::vector<std::vector<float>>& mel,
                                                    std::int64_t validFrames,
                                                    const MLModel& encoder);
    std::vector<std::int64_t> decode(const MLMultiArrayPtr& hiddenStates,
                                     std::int64_t encodedLength, CohereAsrConfig::Language language,
                                     std::int64_t maxNewTokens, float repetitionPenalty,
                                     std::int64_t noRepeatNgramSize, const MLModel& decoder,
                                     bool fullLengthMask);

    static std::int64_t encodedLength(std::int64_t melFrames, std::int64_t encoderFrames,
                                      std::int64_t maxMelFrames, std::int64_t maxEncoderFrames);
    static std::vector<std::int64_t> mergeTokens(const std::vector<std::int64_t>& earlier,
                                                 const std::vector<std::int64_t>& next,
                                                 std::size_t window = 32,
                                                 std::size_t minimumRun = 4);
    // The penalty and the n-gram ban applied to one step's scores, given the ids fed so far.
    static void applyPenalties(std::vector<float>& scores, const std::vector<std::int64_t>& history,
                               float repetitionPenalty, std::int64_t noRepeatNgramSize);
    static MLMultiArrayPtr crossAttentionMask(std::int64_t frames, std::int64_t encodedLength,
                                              MLMultiArrayDataType type);
    static MLMultiArrayPtr selfAttentionMask(std::int64_t step, bool fullLength,
                                             MLMultiArrayDataType type);

    // folder/"vocab.json": an object of strings keyed by decimal ids (others skipped); read and
    // parse errors pass on, any other shape is modelNotFound "Invalid vocab.json format".
    static Vocabulary loadVocabulary(const std::filesystem::path& folder);
    static Vocabulary parseVocabulary(const std::string& text);
    // Pieces of ids 5 and up (never "<|...": control tokens), "<0xNN>" pieces gathered into
    // UTF-8 (ill-formed bytes as U+FFFD), "\u2581" as a space, trimmed of spaces and tabs.
    static std::string detokenize(std::span<const std::int64_t> ids, const Vocabulary& vocabulary);

private:
    TranscriptionResult window(std::span<const float> samples, const LoadedModels& models,
                               CohereAsrConfig::Language language, std::int64_t maxNewTokens,
                               float repetitionPenalty, std::int64_t noRepeatNgramSize);

    std::mutex turn_;
    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

// What the file recogniser is asked: the language its prompt names, and whether audio past the
// first 35 s window runs in further windows.
struct CohereRecognitionConfig {
    CohereAsrConfig::Language language = CohereAsrConfig::Language::english;
    bool longAudio = false;
};

// The pipeline with one language as a file recogniser: greedy decoding (no repetition penalty,
// no n-gram ban) of at most 98 new tokens, which fill the decoder's 108 positions after the ten
// of the prompt. Before it is given a set, transcribing fails with ASRError::notInitialized.
class CohereAsr final : public FileRecognizer {
public:
    explicit CohereAsr(CohereRecognitionConfig config = {});
    void loadModels(CoherePipeline::LoadedModels models);
    std::string transcribeFile(const std::filesystem::path& file) override;

private:
    CoherePipeline pipeline_;
    CohereRecognitionConfig config_;
    std::mutex modelsTurn_;
    std::shared_ptr<const CoherePipeline::LoadedModels> models_;
};

}  // namespace murmeltide
