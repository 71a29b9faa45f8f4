#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/hub/ModelNames.hpp"

namespace murmeltide::tts::pockettts {

// One downloadable language pack each.
enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

namespace Language {
inline constexpr std::array<PocketTtsLanguage, 10> allCases = {
    PocketTtsLanguage::english,    PocketTtsLanguage::french24L,     PocketTtsLanguage::german,
    PocketTtsLanguage::german24L,  PocketTtsLanguage::italian,       PocketTtsLanguage::italian24L,
    PocketTtsLanguage::portuguese, PocketTtsLanguage::portuguese24L, PocketTtsLanguage::spanish,
    PocketTtsLanguage::spanish24L,
};
std::string_view rawValue(PocketTtsLanguage language) noexcept;
// Exactly one of the ten raw values, case-sensitive, untrimmed; anything else is nothing.
std::optional<PocketTtsLanguage> fromRawValue(std::string_view raw) noexcept;
// Transformer layers of the pack's flow language model: 6, or 24 for the "_24l" packs.
int layerCount(PocketTtsLanguage language) noexcept;
// The pack's folder in the model repository: "v2.1/" + raw value.
std::string repoSubdirectory(PocketTtsLanguage language);
}  // namespace Language

namespace Placement {
// "gpu", "ane", "ane-state".
std::string_view rawValue(PocketTtsModelPlacement placement) noexcept;
std::optional<PocketTtsModelPlacement> fromRawValue(std::string_view raw) noexcept;
}  // namespace Placement

namespace Precision {
// The case name as log lines write it: "fp16", "int8".
std::string_view name(PocketTtsPrecision precision) noexcept;
}  // namespace Precision

namespace PocketTtsConstants {
inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerFrame = 1920;
inline constexpr int latentDim = 32;
inline constexpr int modelDim = 1024;
inline constexpr int textVocabSize = 4001;
inline constexpr int embeddingDim = 1024;
inline constexpr int shortTextPrefixSpaces = 8;
inline constexpr int prefillChunkLength = 256;
inline constexpr float temperature = 0.7f;
inline constexpr float eosThreshold = -4.0f;
inline constexpr int shortTextExtraFrames = 3;
inline constexpr int extraFrames = 1;
inline constexpr int framesAfterEosBase = 2;
inline constexpr int shortTextWordLimit = 5;
inline constexpr int maxTokensPerChunk = 50;
inline constexpr int kvCacheLength = 512;
inline constexpr std::string_view defaultVoice = "alba";
inline constexpr int maxVoicePromptFrames = 125;
inline constexpr std::string_view modelsDirectoryName = "Models";

// Strictly greater: a logit of exactly the threshold keeps the speech going.
constexpr bool endsSpeech(float eosLogit) noexcept {
    return eosLogit > eosThreshold;
}
}  // namespace PocketTtsConstants

// The engine's one error type; what() is the user-facing description.
class PocketTTSError : public MurmeltideError {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };

    static PocketTTSError downloadFailed(std::string message) {
        return {Kind::downloadFailed, std::move(message)};
    }
    static PocketTTSError corruptedModel(std::string name) {
        return {Kind::corruptedModel, std::move(name)};
    }
    static PocketTTSError modelNotFound(std::string nameOrSentence) {
        return {Kind::modelNotFound, std::move(nameOrSentence)};
    }
    static PocketTTSError processingFailed(std::string message) {
        return {Kind::processingFailed, std::move(message)};
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& payload() const noexcept { return payload_; }
    std::string errorDescription() const { return what(); }

    static std::string describe(Kind kind, std::string_view payload);

private:
    PocketTTSError(Kind kind, std::string payload);
    Kind kind_;
    std::string payload_;
};

}  // namespace murmeltide::tts::pockettts
