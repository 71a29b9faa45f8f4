#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// Which encoder of the Parakeet Unified folder a recogniser runs: the streaming encoder of one
// variant (UnifiedConfig::variant()) or, without one, the offline 15 s encoder.
struct UnifiedEncoder {
    UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8;
    std::optional<std::string> streamingVariant;

    std::string fileName() const;
    bool operator==(const UnifiedEncoder&) const = default;
};

// One loaded Parakeet Unified set: an encoder, the prediction and joint networks and the
// vocabulary. Copies share the model objects.
struct UnifiedModels {
    using ProgressHandler = ModelHub::ProgressHandler;

    UnifiedEncoder encoderKind;
    MLModelPtr encoder, decoder, jointDecision;
    std::shared_ptr<const Tokenizer> tokenizer;

    // The encoder on the configured units (the int8 encoder asked to run on all of them is kept
    // off the GPU), the prediction and joint networks on the CPU, then "vocab.json". Without a
    // configuration: cpuAndNeuralEngine units with low-precision accumulation allowed.
    static UnifiedModels load(
        const std::filesystem::path& folder, const UnifiedEncoder& encoder,
        const std::optional<MLModelConfiguration>& configuration = std::nullopt);
    // root/parakeet-unified-en-0.6b (root: the models folder), fetched first unless the
    // encoder's file is there: a streaming encoder with the set's shared files ("fp16" for the
    // fp16 precision), the offline one as "offline" or "offline-fp16".
    static UnifiedModels downloadAndLoad(
        const UnifiedEncoder& encoder, const std::optional<std::filesystem::path>& root = {},
        const std::optional<MLModelConfiguration>& configuration = std::nullopt,
        const ProgressHandler& progressHandler = {});
};

}  // namespace murmeltide
