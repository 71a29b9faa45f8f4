#pragma once

#include <optional>
#include <vector>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

// The decoder state a caller carries from one transcription to the next. Copies share the two
// state arrays (the decoder model rewrites them in place).
struct TdtDecoderState {
    MLMultiArrayPtr hiddenState;  // Float32 [layers, 1, 640]
    MLMultiArrayPtr cellState;    // Float32 [layers, 1, 640]
    std::optional<int> lastToken;
    MLMultiArrayPtr predictorOutput;  // none when absent
    std::optional<int> timeJump;

    // Fails with the allocation error when the arrays cannot be made.
    explicit TdtDecoderState(int decoderLayers);
    // The same. Allocation failures are thrown, never turned into a process abort.
    static TdtDecoderState make(int decoderLayers);

    void reset();
    // Takes "h_out" and "c_out" from a decoder prediction when they are multi-arrays.
    void applyDecoderOutputs(const MLFeatureProvider& result);
};

// The result of decoding one window.
struct TdtHypothesis {
    float score = 0;
    std::vector<int> ySequence;
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;
    std::vector<int> tokenDurations;
    std::vector<float> tokenConfidences;
    std::optional<int> lastToken;
};

}  // namespace murmeltide
