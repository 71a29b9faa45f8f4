#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// What a configuration type C of one language's model set supplies, as static members:
//   static constexpr int blankId; static const Repo repo;
//   static std::string displayName(), loggerCategory(), preprocessorFileName(),
//       encoderFileName(), decoderFileName(), vocabularyFileName();
//   static std::optional<std::string> jointFileName(), fullPrecisionEncoderFileName();
//   static constexpr bool supportsInt8Encoder;
struct ParakeetLanguageModelDescriptor {
    int blankId = 0;
    Repo repo{};
    std::string displayName;
    std::string loggerCategory;
    std::string preprocessorFileName;
    std::string encoderFileName;
    std::string decoderFileName;
    std::string vocabularyFileName;
    std::optional<std::string> jointFileName;
    bool supportsInt8Encoder = false;
    std::optional<std::string> fullPrecisionEncoderFileName;

    template <class C>
    static ParakeetLanguageModelDescriptor of() {
        return {C::blankId,
                C::repo,
                C::displayName(),
                C::loggerCategory(),
                C::preprocessorFileName(),
                C::encoderFileName(),
                C::decoderFileName(),
                C::vocabularyFileName(),
                C::jointFileName(),
                C::supportsInt8Encoder,
                C::fullPrecisionEncoderFileName()};
    }
};

// A loaded model set of one language. Copies share the models.
struct ParakeetLanguageModelSet {
    MLModelPtr preprocessor;
    MLModelPtr encoder;
    MLModelPtr decoder;
    MLModelPtr joint;  // present exactly when the configuration names a joint file
    MLModelConfiguration configuration;
    Vocabulary vocabulary;
    int blankId = 0;
};

namespace ParakeetLanguageModelsCore {
using ProgressHandler = ModelHub::ProgressHandler;
// `throughHub`: each model through the hub's loader (fetched when missing, fetched again after a
// failed load when the hub delivered it); else from the folder as it lies.
ParakeetLanguageModelSet load(const ParakeetLanguageModelDescriptor& descriptor,
                              const std::filesystem::path& directory,
                              const std::optional<MLModelConfiguration>& configuration,
                              bool useInt8Encoder, const ProgressHandler& progressHandler,
                              bool throughHub);
// The set made present in `directory` (the repository's default folder when none): fetched only
// where files are missing, or all again with `force`; then loaded through the hub's loader.
ParakeetLanguageModelSet downloadAndLoad(const ParakeetLanguageModelDescriptor& descriptor,
                                         const std::optional<std::filesystem::path>& directory,
                                         const std::optional<MLModelConfiguration>& configuration,
                                         bool useInt8Encoder,
                                         const ProgressHandler& progressHandler, bool force);
bool modelsExist(const ParakeetLanguageModelDescriptor& descriptor,
                 const std::filesystem::path& directory);
Vocabulary loadVocabulary(const ParakeetLanguageModelDescriptor& descriptor,
                          const std::filesystem::path& directory);
// The encoder file and its log label ("default", "int8" or "fp32").
std::pair<std::string, std::string> chooseEncoder(const ParakeetLanguageModelDescriptor& descriptor,
                                                  bool useInt8Encoder);
MLModelConfiguration defaultConfiguration();
}  // namespace ParakeetLanguageModelsCore

// Downloading, checking and loading of a language's set, for a configuration type C.
template <class C>
struct ParakeetLanguageModels : ParakeetLanguageModelSet {
    using ProgressHandler = ModelHub::ProgressHandler;

    // The set of the folder as it lies: nothing is fetched.
    static ParakeetLanguageModelSet load(
        const std::filesystem::path& directory,
        const std::optional<MLModelConfiguration>& configuration = std::nullopt,
        bool useInt8Encoder = true) {
        return ParakeetLanguageModelsCore::load(ParakeetLanguageModelDescriptor::of<C>(), directory,
                                                configuration, useInt8Encoder, {}, false);
    }
    // What is missing fetched (everything again with `force`), then loaded.
    static ParakeetLanguageModelSet downloadAndLoad(
        const std::optional<std::filesystem::path>& directory = std::nullopt,
        const std::optional<MLModelConfiguration>& configuration = std::nullopt,
        bool useInt8Encoder = true, const ProgressHandler& progressHandler = {},
        bool force = false) {
        return ParakeetLanguageModelsCore::downloadAndLoad(ParakeetLanguageModelDescriptor::of<C>(),
                                                           directory, configuration, useInt8Encoder,
                                                           progressHandler, force);
    }
    static bool modelsExist(const std::filesystem::path& directory) {
        return ParakeetLanguageModelsCore::modelsExist(ParakeetLanguageModelDescriptor::of<C>(),
                                                       directory);
    }
    static Vocabulary loadVocabulary(const std::filesystem::path& directory) {
        return ParakeetLanguageModelsCore::loadVocabulary(ParakeetLanguageModelDescriptor::of<C>(),
                                                          directory);
    }
    static std::filesystem::path defaultCacheDirectory() {
        return MLModelConfigurationUtils::defaultModelsDirectory(C::repo);
    }
    static MLModelConfiguration defaultConfiguration() {
        return ParakeetLanguageModelsCore::defaultConfiguration();
    }
};

}  // namespace murmeltide
