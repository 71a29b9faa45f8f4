/*
 * Picks the encoder file for a chosen variant and precision, fetches the model files if that
 * encoder is not on disk, and loads the set. downloadAndLoad settles the folder and then hands
 * over to load, which can also be called directly on a folder that is already filled. Whether a
 * streaming variant is set decides the file name, the logger and the download request alike.
 */
#include "murmeltide/asr/streaming/UnifiedModels.hpp"

#include "UnifiedModelSet.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;

namespace murmeltide {

std::string UnifiedEncoder::fileName() const {
    return streamingVariant
               ? ModelNames::ParakeetUnified::streamingEncoderFileName(precision, *streamingVariant)
               : ModelNames::ParakeetUnified::offlineEncoderFile(precision);
}

UnifiedModels UnifiedModels::load(const fs::path& folder, const UnifiedEncoder& encoder,
                                  const std::optional<MLModelConfiguration>& configuration) {
    AppLogger(encoder.streamingVariant ? "UnifiedStreaming" : "UnifiedOffline")
        .info(std::string("Loading Parakeet Unified ") +
              (encoder.streamingVariant ? "" : "offline ") + "TorchScript models from " +
              folder.string() + "...");
    // A caller's configuration replaces the default entirely; the two are not merged.
    const MLModelConfiguration configured = configuration.value_or(
        MLModelConfigurationUtils::defaultConfiguration(MLComputeUnits::cpuAndNeuralEngine));
    UnifiedModels models;
    models.encoderKind = encoder;
    // The callback copies each stage into models. If a stage throws, the exception leaves this
    // function before the return, so callers get a complete set or none.
    UnifiedModelSet::load(folder, encoder.fileName(),
                          UnifiedModelSet::encoderConfiguration(configured, encoder.precision),
                          [&](const UnifiedModelSet::Loaded& soFar) {
                              models.encoder = soFar.encoder;
                              models.decoder = soFar.decoder;
                              models.jointDecision = soFar.jointDecision;
                              models.tokenizer = soFar.tokenizer;
                          });
    return models;
}

UnifiedModels UnifiedModels::downloadAndLoad(
    const UnifiedEncoder& encoder, const std::optional<fs::path>& root,
    const std::optional<MLModelConfiguration>& configuration,
    const ProgressHandler& progressHandler) {
    const fs::path base = root.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
    const fs::path modelFolder = base / repo::folderName(Repo::parakeetUnified);
    const std::string encoderFile = encoder.fileName();
    const bool fp16 = encoder.precision == UnifiedEncoderPrecision::fp16;
    const bool streaming = encoder.streamingVariant.has_value();
    const AppLogger logger(streaming ? "UnifiedStreaming" : "UnifiedOffline");
    const std::string kind =
        streaming ? "Parakeet Unified models" : "Parakeet Unified offline models";
    // The encoder's name depends on layout and precision, so a folder holding only another encoder
    // still leads to a download.
    if (fs::exists(modelFolder / encoderFile)) {
        logger.info("Using cached " + kind + " at " + modelFolder.string());
    } else {
        logger.info("Downloading " + kind + " to " + base.string() + "...");
        // Streaming encoders come in several variants, so the wanted file is named explicitly; the
        // offline request needs only its variant name.
        if (streaming) {
            ModelHub::download(Repo::parakeetUnified, base,
                               fp16 ? std::optional<std::string>("fp16") : std::nullopt,
                               {encoderFile}, progressHandler);
        } else {
            ModelHub::download(Repo::parakeetUnified, base, fp16 ? "offline-fp16" : "offline", {},
                               progressHandler);
        }
    }
    return load(modelFolder, encoder, configuration);
}

}  // namespace murmeltide
