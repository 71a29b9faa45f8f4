#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

enum class AsrModelVersion { v2, v3, tdtCtc110m, tdtJa };

int decoderLayers(AsrModelVersion version) noexcept;
int blankId(AsrModelVersion version) noexcept;
int encoderHiddenSize(AsrModelVersion version) noexcept;
bool hasFusedEncoder(AsrModelVersion version) noexcept;
// "v2", "v3", "tdtCtc110m", "tdtJa".
std::string toString(AsrModelVersion version);

class AsrModelsError : public std::runtime_error {
public:
    enum class Kind { modelNotFound, downloadFailed, loadingFailed, modelCompilationFailed };
    static AsrModelsError modelNotFound(const std::string& name,
                                        const std::filesystem::path& location);
    static AsrModelsError downloadFailed(const std::string& message);
    static AsrModelsError loadingFailed(const std::string& message);
    static AsrModelsError modelCompilationFailed(const std::string& message);
    Kind kind() const noexcept { return kind_; }

private:
    AsrModelsError(Kind kind, const std::string& description)
        : std::runtime_error(description), kind_(kind) {}
    Kind kind_;
};

// A loaded token-and-duration transducer model set. Copies share the loaded models.
struct AsrModels {
    MLModelPtr encoder;  // none for tdtCtc110m, whose preprocessor also encodes
    MLModelPtr preprocessor;
    MLModelPtr decoder;
    MLModelPtr joint;
    MLModelPtr ctcHead;
    MLModelConfiguration configuration;
    Vocabulary vocabulary;
    AsrModelVersion version = AsrModelVersion::v3;

    bool usesSplitFrontend() const noexcept { return version != AsrModelVersion::tdtCtc110m; }
};

}  // namespace murmeltide
