#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::tts {

enum class TtsBackend { pocketTts, kokoroAne, styletts2, supertonic3 };

namespace TtsConstants {
inline constexpr const char* defaultVoice = "af_heart";
}

namespace TtsCacheDirectory {
// $XDG_CACHE_HOME/murmeltide when that is an absolute path, else $HOME/.cache/murmeltide;
// created when missing. Throws FileError (writeFailed) when it cannot be made, TTSError
// (processingFailed) without any home folder.
std::filesystem::path baseDirectory();
}  // namespace TtsCacheDirectory

enum class TtsComputeUnitPreset { defaultPreset, allAne, cpuAndGpu, cpuOnly, aneTailGpu };

namespace ttsComputeUnitPreset {
// "default", "allAne", "cpuAndGpu", "cpuOnly", "aneTailGpu".
std::string_view rawValue(TtsComputeUnitPreset preset) noexcept;
std::optional<TtsComputeUnitPreset> fromRawValue(std::string_view raw) noexcept;
const std::vector<TtsComputeUnitPreset>& allCases();
// "default", "all-ane", "cpu-and-gpu", "cpu-only", "ane-tail-gpu".
std::string_view optionName(TtsComputeUnitPreset preset) noexcept;
// Forgiving: lower-cased, then the option names and their aliases ("ane", "gpu", "m5", ...).
std::optional<TtsComputeUnitPreset> parse(std::string_view text);
std::optional<MLComputeUnits> uniformComputeUnits(TtsComputeUnitPreset preset) noexcept;
}  // namespace ttsComputeUnitPreset

class TTSError : public MurmeltideError {
public:
    enum class Kind { downloadFailed, corruptedModel, modelNotFound, processingFailed };
    static TTSError downloadFailed(const std::string& m) {
        return {Kind::downloadFailed, "Download failed: " + m};
    }
    static TTSError corruptedModel(const std::string& name) {
        return {Kind::corruptedModel, "Model " + name + " is corrupted"};
    }
    static TTSError modelNotFound(const std::string& name) {
        return {Kind::modelNotFound, "Model " + name + " not found"};
    }
    static TTSError processingFailed(const std::string& m) {
        return {Kind::processingFailed, "Processing failed: " + m};
    }
    Kind kind() const noexcept { return kind_; }

private:
    TTSError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    Kind kind_;
};

}  // namespace murmeltide::tts
