#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::tts::pockettts {

// The output names of a loaded conditioning or flow-LM step model, per layer in layer order.
struct PocketTtsLayerKeys {
    std::vector<std::string> cacheKeys;
    std::optional<std::vector<std::string>> vCacheKeys;  // the fixed layout only
    std::vector<std::string> positionKeys;
    std::optional<std::string> transformerOut;
    std::optional<std::string> eosLogit;

    class DiscoveryError : public MurmeltideError {
    public:
        enum class Kind { shapeMismatch, positionMismatch, missingFlowLMOutputs };
        DiscoveryError(Kind kind, const std::string& description)
            : MurmeltideError(description), kind_(kind) {}
        Kind kind() const noexcept { return kind_; }

    private:
        Kind kind_;
    };

    // Names found by their shapes. Throws DiscoveryError.
    static PocketTtsLayerKeys discover(const MLModelDescription& description, bool isFlowLM,
                                       int expectedLayers, const std::string& modelName);
    static PocketTtsLayerKeys discover(const MLModel& model, bool isFlowLM, int expectedLayers,
                                       const std::string& modelName) {
        return discover(model.modelDescription(), isFlowLM, expectedLayers, modelName);
    }
    // The names of the fixed-layout models (the int8 and stateful sets).
    static PocketTtsLayerKeys fixed(int layerCount, bool isFlowLM);

    bool operator==(const PocketTtsLayerKeys&) const = default;
};

// The Mimi decoder's audio output and, for each state input, the output that feeds it next.
struct PocketTtsMimiKeys {
    struct StatePair {
        std::string input;
        std::string output;
        bool operator==(const StatePair&) const = default;
    };
    std::string audioOutput;
    std::vector<StatePair> stateMapping;
    std::map<std::string, std::vector<std::int64_t>> stateShapes;

    class DiscoveryError : public MurmeltideError {
    public:
        enum class Kind { unmatchedStateInput, missingAudioOutput };
        DiscoveryError(Kind kind, const std::string& description)
            : MurmeltideError(description), kind_(kind) {}
        Kind kind() const noexcept { return kind_; }

    private:
        Kind kind_;
    };

    // The state inputs in the order the decoder's states are paired.
    static const std::vector<std::string>& canonicalStateNames();

    // Throws DiscoveryError.
    static PocketTtsMimiKeys discover(const MLModelDescription& description);
    static PocketTtsMimiKeys discover(const MLModel& model) {
        return discover(model.modelDescription());
    }
};

namespace PocketTtsKeyOrder {
// (n - 1) / 2 of "new_cache_<n>_...", or nothing.
std::optional<std::int64_t> layerKey(const std::string& name);
// The ASCII digits that end the name, or nothing.
std::optional<std::int64_t> trailingNumber(const std::string& name);
void sortByLayer(std::vector<std::string>& names);
void sortByTrailingNumber(std::vector<std::string>& names);
}  // namespace PocketTtsKeyOrder

}  // namespace murmeltide::tts::pockettts
