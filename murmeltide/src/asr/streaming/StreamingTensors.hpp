#pragma once

// How the streaming recognisers read their models' outputs and fill their reused inputs: one
// place for strides, element types and token ids that no model may push out of range.

#include <cstdint>
#include <string_view>
#include <vector>

#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide::streaming {

// The channel and frame counts of an encoder output [1, D, T].
struct FrameLayout {
    std::int64_t channels = 0;
    std::int64_t frames = 0;
};
// Throws ASRError::processingFailed with `failure` and the shape unless `array` is [1, D, T].
FrameLayout frameLayout(const MLMultiArray& array, std::string_view failure);

// Element `offset` (in elements from the data pointer) as a float, whatever the element type:
// half precision widened by the IEEE rules, integers converted by value.
float floatAt(const MLMultiArray& array, std::int64_t offset) noexcept;
// Frame t of an encoder output [1, D, T] (element [0, d, t] read through the strides) into
// `out`, which holds D floats.
void copyFrame(const MLMultiArray& encoder, std::int64_t t, float* out) noexcept;
// Step `u` of every channel of a [1, D, U] output into `out` (D floats).
inline void copyStep(const MLMultiArray& output, std::int64_t u, float* out) noexcept {
    copyFrame(output, u, out);
}

// Frame t of a time-major [1, T, P] array (element [0, t, p] read through the strides) into
// `out`, which holds P floats.
void copyTimeMajorFrame(const MLMultiArray& projection, std::int64_t t, float* out) noexcept;

// The encoder input of a cache-aware Nemotron encoder: a new zero-filled Float32
// [1, melFeatures, totalMelFrames] holding the carried mel cache [1, melFeatures, n] from column
// 0 and the chunk's mel [1, melFeatures, F] from column preEncodeCache on. Any element type is
// read through the strides; what does not fit is left out.
MLMultiArrayPtr buildEncoderMelInput(const MLMultiArray* cache, const MLMultiArray& mel,
                                     std::int64_t totalMelFrames, std::int64_t melFeatures,
                                     std::int64_t preEncodeCache);
// The mel carried into the next chunk: the last min(F, preEncodeCache) frames of `mel`.
MLMultiArrayPtr buildMelCache(const MLMultiArray& mel, std::int64_t melFeatures,
                              std::int64_t preEncodeCache);

// Element 0 as a token id. A value that is not a whole number within 32 bits (a broken model,
// or one fed NaN) throws ASRError::processingFailed with `failure`.
std::int32_t tokenAt0(const MLMultiArray& array, std::string_view failure);
// Element 0 as a float (0 for an empty array).
float floatAt0(const MLMultiArray& array) noexcept;
// The index of the largest element in logical order (the first of equal maxima; NaN never
// wins), whatever the element type; 0 for an empty array.
std::int64_t argmax(const MLMultiArray& array) noexcept;

// `slot` as a Float32 array of `shape`, made anew only when it is absent or of another shape:
// the inputs a decoder refills on every step are made once.
MLMultiArray& reusable(MLMultiArrayPtr& slot, const std::vector<std::int64_t>& shape,
                       MLMultiArrayDataType type = MLMultiArrayDataType::float32);
// Prediction options that write each named output the model declares with a fixed shape into
// one array of its own, reused by every prediction: a decoder step then makes no array for
// them. Outputs that become carried state are never named here, since a later prediction would
// write over them. A model without such outputs gets empty options.
MLPredictionOptions reusableOutputs(const MLModel& model, std::initializer_list<const char*> names);

// A new Int32 array of `shape` holding `value` everywhere.
MLMultiArrayPtr int32Filled(const std::vector<std::int64_t>& shape, std::int32_t value);

}  // namespace murmeltide::streaming
