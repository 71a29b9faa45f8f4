#pragma once

// The loaded model set behind the engine's opaque ModelSet: what the recognisers of this module
// are built from.

#include "localai/OnDeviceEngine.h"
#include "murmeltide/asr/AsrModels.hpp"

namespace tessarine::OnDevice {

class ParakeetModelSet final : public ModelSet {
public:
    explicit ParakeetModelSet(murmeltide::AsrModels models) : models_(std::move(models)) {}
    const murmeltide::AsrModels& models() const { return models_; }

private:
    murmeltide::AsrModels models_;
};

// The set inside `set`; throws std::runtime_error for null or a set this module did not load.
const murmeltide::AsrModels& asrModelsOf(const ModelSetPtr& set);

}  // namespace tessarine::OnDevice
