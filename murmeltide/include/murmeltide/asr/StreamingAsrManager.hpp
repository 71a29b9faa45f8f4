#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// The interface every streaming recogniser fulfils, as far as the sliding-window session uses
// it: loading its models and starting a new utterance.
class StreamingAsrManager {
public:
    virtual ~StreamingAsrManager() = default;
    // Loads the engine's models from their default place, downloading them when missing.
    virtual void loadModels() = 0;
    // Clears the audio buffer, tokens, counters and decoder state for a new utterance.
    virtual void reset() = 0;
};

// One streaming configuration as the session sees it: its name and how its recogniser is made.
// The catalogue of the ready-made variants comes with the streaming recognisers.
struct StreamingModelVariant {
    std::string displayName;
    // A new recogniser for the variant; with no configuration, the engine's default one.
    std::function<std::shared_ptr<StreamingAsrManager>(const std::optional<MLModelConfiguration>&)>
        createManager;
};

}  // namespace murmeltide
