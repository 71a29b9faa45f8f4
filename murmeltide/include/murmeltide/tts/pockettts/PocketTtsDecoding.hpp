#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelKeys.hpp"
#include "murmeltide/tts/pockettts/SeededRNG.hpp"

namespace murmeltide::tts::pockettts::PocketTtsSynthesizer {

// The streaming Mimi decoder's state: what the next call passes under each state input.
struct MimiState {
    std::map<std::string, MLMultiArrayPtr> tensors;
};

// 32 Gaussian values of standard deviation sqrt(temperature), two bounded draws each.
std::vector<float> flowNoise(SeededRNG& rng, float temperature);
// One latent from the transformer output. Throws PocketTTSError or the runtime's error.
std::vector<float> runFlowDecoder(const MLMultiArray& transformerOutput, const MLModel& model,
                                  SeededRNG& rng, float temperature);
// One 1920-sample frame; the state is replaced only when the call succeeds.
std::vector<float> decodeMimiFrame(const std::vector<float>& latent, MimiState& state,
                                   const MLModel& model, const std::string& audioOutput,
                                   const std::vector<PocketTtsMimiKeys::StatePair>& stateMapping);
// Zeros, or constants_bin/mimi_init_state/<name>.bin when it has exactly the tensor's size.
std::map<std::string, MLMultiArrayPtr> loadMimiInitialState(
    const std::filesystem::path& languageRoot,
    const std::map<std::string, std::vector<std::int64_t>>& stateShapes);
// The first n values as floats. Throws PocketTTSError when the tensor holds fewer.
std::vector<float> floatArray(const MLMultiArray& tensor, std::int64_t n);

}  // namespace murmeltide::tts::pockettts::PocketTtsSynthesizer
