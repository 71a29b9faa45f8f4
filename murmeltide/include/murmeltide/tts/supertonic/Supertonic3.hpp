#pragma once

// The engine-wide types of the Supertonic-3 voice: its one error type, its fixed numbers, the
// ten voices and their style files, the numeric configuration of a model set and the choice of
// vector estimator.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide::tts {

// what() is the case's fixed English description with its payload.
class Supertonic3Error : public MurmeltideError {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedLanguage,
        voiceStyleLoadFailed,
        voiceStyleShapeMismatch,
        unicodeIndexerLoadFailed,
        configLoadFailed,
        textTooLong,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
        emptyText,
    };

    static Supertonic3Error modelFileNotFound(const std::string& name);
    static Supertonic3Error corruptedModel(const std::string& name, const std::string& reason);
    static Supertonic3Error downloadFailed(const std::string& reason);
    static Supertonic3Error unsupportedLanguage(const std::string& code);
    static Supertonic3Error voiceStyleLoadFailed(const std::string& path,
                                                 const std::string& reason);
    static Supertonic3Error voiceStyleShapeMismatch(const std::string& key,
                                                    const std::vector<std::int64_t>& expected,
                                                    const std::vector<std::int64_t>& actual);
    static Supertonic3Error unicodeIndexerLoadFailed(const std::string& reason);
    static Supertonic3Error configLoadFailed(const std::string& reason);
    static Supertonic3Error textTooLong(std::int64_t length, std::int64_t limit);
    static Supertonic3Error inferenceFailed(const std::string& stage, const std::string& reason);
    static Supertonic3Error invalidTensorShape(const std::string& tensor,
                                               const std::string& expected,
                                               const std::string& actual);
    static Supertonic3Error notInitialized();
    static Supertonic3Error emptyText();

    Kind kind() const noexcept { return kind_; }
    // The first text payload: a file name, a stage, a code, a tensor or a reason.
    const std::string& subject() const noexcept { return subject_; }

private:
    Supertonic3Error(Kind kind, std::string subject, const std::string& description)
        : MurmeltideError(description), kind_(kind), subject_(std::move(subject)) {}
    Kind kind_;
    std::string subject_;
};

namespace Supertonic3Constants {
inline constexpr std::int64_t sampleRate = 44100;
inline constexpr std::int64_t baseChunkSize = 512;
inline constexpr std::int64_t chunkCompressFactor = 6;
inline constexpr std::int64_t latentDim = 24;
inline constexpr std::int64_t styleTtlRows = 50;
inline constexpr std::int64_t styleTtlWidth = 256;
inline constexpr std::int64_t styleDpRows = 8;
inline constexpr std::int64_t styleDpWidth = 16;
inline constexpr std::int64_t maxTextLength = 128;
inline constexpr float minDuration = 0.05f;
inline constexpr std::int64_t maxChunkLength = 70;
inline constexpr std::int64_t maxChunkLengthKoJa = 57;
inline constexpr std::array<std::string_view, 32> supportedLanguages{
    "en", "ko", "ja", "ar", "bg", "cs", "da", "de", "el", "es", "et", "fi", "fr", "hi", "hr", "hu",
    "id", "it", "lt", "lv", "nl", "pl", "pt", "ro", "ru", "sk", "sl", "sv", "tr", "uk", "vi", "na"};
inline constexpr std::array<std::string_view, 2> shortChunkLanguages{"ko", "ja"};
bool isSupportedLanguage(std::string_view code) noexcept;
bool isShortChunkLanguage(std::string_view code) noexcept;
}  // namespace Supertonic3Constants

enum class Supertonic3Voice { f1, f2, f3, f4, f5, m1, m2, m3, m4, m5 };

namespace supertonic3Voice {
inline constexpr Supertonic3Voice defaultVoice = Supertonic3Voice::m1;
const std::array<Supertonic3Voice, 10>& allCases();
// "F1" ... "M5".
std::string_view rawValue(Supertonic3Voice voice) noexcept;
// Exact, case-sensitive.
std::optional<Supertonic3Voice> fromRawValue(std::string_view raw) noexcept;
// Upper-cased first (ASCII letters only), then matched exactly.
std::optional<Supertonic3Voice> fromName(std::string_view name);
// "voice_styles/M3.json".
std::string stylePath(Supertonic3Voice voice);
}  // namespace supertonic3Voice

// A voice's two style tensors, flattened, with their dimensions as the file stores them.
struct Supertonic3VoiceStyle {
    std::string name;
    std::vector<float> ttlValues;
    std::vector<std::int64_t> ttlDims;
    std::vector<float> dpValues;
    std::vector<std::int64_t> dpDims;

    // Throws voiceStyleLoadFailed (unreadable, malformed) or voiceStyleShapeMismatch.
    static Supertonic3VoiceStyle load(const std::filesystem::path& file);
    // The same check on the bytes of a file; `path` names it in errors and gives the name.
    static Supertonic3VoiceStyle decode(const std::string& bytes,
                                        const std::filesystem::path& path);
    bool operator==(const Supertonic3VoiceStyle&) const = default;
};

// The numbers that come with a model set ("tts.json").
struct Supertonic3Config {
    struct AEConfig {
        std::int64_t sampleRate = Supertonic3Constants::sampleRate;
        std::int64_t baseChunkSize = Supertonic3Constants::baseChunkSize;
        bool operator==(const AEConfig&) const = default;
    };
    struct TTLConfig {
        std::int64_t chunkCompressFactor = Supertonic3Constants::chunkCompressFactor;
        std::int64_t latentDim = Supertonic3Constants::latentDim;
        bool operator==(const TTLConfig&) const = default;
    };
    AEConfig ae;
    TTLConfig ttl;

    std::int64_t samplesPerFrame() const noexcept {
        return ae.baseChunkSize * ttl.chunkCompressFactor;
    }
    std::int64_t latentChannels() const noexcept { return ttl.chunkCompressFactor * ttl.latentDim; }

    // Throws Supertonic3Error (configLoadFailed) naming what is wrong: not JSON, a key missing
    // or not an integer, a value of 0 or below, or a frame or channel count that does not fit 31
    // bits (the latent arithmetic would overflow on it).
    static Supertonic3Config decode(const std::string& json);
    std::string encode() const;
    bool operator==(const Supertonic3Config&) const = default;
};

enum class Supertonic3Quantization { int8, int6, int4 };

namespace supertonic3Quantization {
const std::array<Supertonic3Quantization, 3>& allCases();
std::string_view rawValue(Supertonic3Quantization q) noexcept;
std::optional<Supertonic3Quantization> fromRawValue(std::string_view raw) noexcept;
}  // namespace supertonic3Quantization

// Which vector estimator a store loads: one flexible-length model (`dynamic`, `fp16Dynamic`) or
// three fixed-length ones loaded as texts need them (`aneBucketed`).
struct Supertonic3VectorEstimator {
    enum class Kind { dynamic, aneBucketed, fp16Dynamic };
    Kind kind = Kind::aneBucketed;
    Supertonic3Quantization quantization = Supertonic3Quantization::int4;

    static Supertonic3VectorEstimator dynamic(Supertonic3Quantization q) {
        return {Kind::dynamic, q};
    }
    static Supertonic3VectorEstimator aneBucketed(Supertonic3Quantization q) {
        return {Kind::aneBucketed, q};
    }
    static Supertonic3VectorEstimator fp16Dynamic() {
        return {Kind::fp16Dynamic, Supertonic3Quantization::int8};
    }
    static Supertonic3VectorEstimator defaultOption() {
        return aneBucketed(Supertonic3Quantization::int4);
    }
    // "ane-int4", "dyn-int8", "fp16" (the command line's words); anything else gives nothing.
    static std::optional<Supertonic3VectorEstimator> parse(std::string_view word);

    // "dyn-int8", "ane-int4", or nothing for fp16Dynamic.
    std::optional<std::string> downloadVariant() const;
    // The model's path inside the model folder; `bucket` for aneBucketed only.
    std::string modelFile(std::int64_t bucket = 0) const;

    // The payload counts only where the case has one.
    bool operator==(const Supertonic3VectorEstimator& other) const noexcept {
        return kind == other.kind &&
               (kind == Kind::fp16Dynamic || quantization == other.quantization);
    }
};

}  // namespace murmeltide::tts
