#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"
#include "murmeltide/tts/supertonic/Supertonic3.hpp"
#include "murmeltide/tts/supertonic/Supertonic3UnicodeProcessor.hpp"

namespace murmeltide::tts {

class Supertonic3ModelStore;

// Model arrays from flat value lists and back.
namespace Supertonic3MultiArray {
// invalidTensorShape ("makeFloat32" / "makeInt32") when the count is not the shape's product.
MLMultiArrayPtr makeFloat32(const std::vector<float>& values,
                            const std::vector<std::int64_t>& shape);
MLMultiArrayPtr makeInt32(const std::vector<std::int32_t>& values,
                          const std::vector<std::int64_t>& shape);
// The elements in logical order as floats, whatever the element type.
std::vector<float> toFloatArray(const MLMultiArray& array);
}  // namespace Supertonic3MultiArray

// Milliseconds spent in each model, summed over the chunks of a request.
struct Supertonic3StageTimings {
    double durationPredictor = 0;
    double textEncoder = 0;
    double vectorEstimator = 0;
    double vocoder = 0;
    double total() const noexcept {
        return durationPredictor + textEncoder + vectorEstimator + vocoder;
    }
    Supertonic3StageTimings& operator+=(const Supertonic3StageTimings& o) noexcept;
};

struct Supertonic3ChunkResult {
    std::vector<float> samples;
    // The utterance's predicted length in seconds, after the speed.
    float duration = 0;
    Supertonic3StageTimings timings;
};

// Standard normal values by the Box-Muller rule over the system's random source, read in
// blocks. Unseeded: two syntheses of the same text differ.
void fillStandardNormal(float* out, std::size_t count);

// One chunk through duration predictor, text encoder, the denoising steps and the vocoder.
// Holds no models: every call takes them from the store and runs outside it.
struct Supertonic3Synthesizer {
    AppLogger logger{"Supertonic3Synthesizer"};
    std::shared_ptr<Supertonic3ModelStore> store;
    std::shared_ptr<const Supertonic3UnicodeProcessor> processor;

    // `totalSteps` below 0 is refused (std::invalid_argument) before any model runs; a stop
    // request ends the call between models with CancellationError.
    Supertonic3ChunkResult synthesizeChunk(const std::string& text, const std::string& language,
                                           const Supertonic3VoiceStyle& voiceStyle, int totalSteps,
                                           float speed, std::stop_token stop = {}) const;
};

}  // namespace murmeltide::tts
