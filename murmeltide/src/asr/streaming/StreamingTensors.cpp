/*
 * Reads model output arrays through their shape, strides and element type, and builds the float
 * arrays that go back in as input. floatAt is the common element reader: the frame copies, the
 * column copy and argmax use a block copy or a plain float pointer when the layout allows it and
 * fall back to floatAt otherwise. The frame copies index shape and strides unchecked, so the rank
 * has to be established beforehand, as frameLayout does for [1, D, T]. The functions keep no state
 * between calls.
 */
#include "StreamingTensors.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "murmeltide/asr/ASRError.hpp"

namespace murmeltide::streaming {

// The first dimension must be 1 because copyFrame ignores it and reads only its element 0. [1,
// 640, 25] gives 640 channels and 25 frames, while [640, 25] and [2, 640, 25] throw. A frame count
// of zero passes.
FrameLayout frameLayout(const MLMultiArray& array, std::string_view failure) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || shape[0] != 1) {
        throw ASRError::processingFailed(std::string(failure) + " (shape " +
                                         shapeDescription(shape) +
                                         ", expected [1, channels, frames])");
    }
    return {shape[1], shape[2]};
}

// The offset counts elements, since the typed pointer does the scaling, and it is not checked
// against the array's size. An int32 beyond 2^24 may be rounded: 16777217 comes back as 16777216.
float floatAt(const MLMultiArray& array, std::int64_t offset) noexcept {
    switch (array.dataType()) {
        case MLMultiArrayDataType::float32:
            return array.data<float>()[offset];
        case MLMultiArrayDataType::float16:
            return halfToFloat(array.data<std::uint16_t>()[offset]);
        case MLMultiArrayDataType::float64:
            return static_cast<float>(array.data<double>()[offset]);
        case MLMultiArrayDataType::int32:
            return static_cast<float>(array.data<std::int32_t>()[offset]);
    }
    // Reached only for a type that no case names; the function is noexcept, so it yields zero
    // instead of throwing.
    return 0.0f;
}

void copyFrame(const MLMultiArray& encoder, std::int64_t t, float* out) noexcept {
    const std::int64_t channels = encoder.shape()[1];
    const std::int64_t channelStride = encoder.strides()[1];
    // In a dense [1, D, 25] array the strides of the last two axes are 25 and 1, so frame 3 starts
    // at offset 3 and its channel d lies at 3 + 25 * d. One frame is therefore usually scattered
    // over memory.
    const std::int64_t base = t * encoder.strides()[2];
    if (encoder.dataType() == MLMultiArrayDataType::float32) {
        const float* data = encoder.data<float>() + base;
        // A channel stride of 1 means the channels of one frame are neighbours, so a single block
        // copy does.
        if (channelStride == 1) {
            std::memcpy(out, data, static_cast<std::size_t>(channels) * sizeof(float));
            return;
        }
        for (std::int64_t d = 0; d < channels; ++d) {
            out[d] = data[d * channelStride];
        }
        return;
    }
    for (std::int64_t d = 0; d < channels; ++d) {
        out[d] = floatAt(encoder, base + d * channelStride);
    }
}

// Here time is axis 1 and the values are axis 2, so the strides swap roles compared with
// copyFrame. In a dense array of width 640, frame 2 starts at offset 1280 and is one unbroken
// block.
void copyTimeMajorFrame(const MLMultiArray& projection, std::int64_t t, float* out) noexcept {
    const std::int64_t width = projection.shape()[2];
    const std::int64_t stride = projection.strides()[2];
    const std::int64_t base = t * projection.strides()[1];
    if (projection.dataType() == MLMultiArrayDataType::float32 && stride == 1) {
        std::memcpy(out, projection.data<float>() + base,
                    static_cast<std::size_t>(width) * sizeof(float));
        return;
    }
    for (std::int64_t p = 0; p < width; ++p) {
        out[p] = floatAt(projection, base + p * stride);
    }
}

namespace {

// Columns [0, columns) of rows [0, bins) of a [1, bins, n] array into `out` at column `at`
// of rows `width` wide.
void copyColumns(const MLMultiArray& from, std::int64_t bins, std::int64_t firstColumn,
                 std::int64_t columns, float* out, std::int64_t width, std::int64_t at) {
    const auto& strides = from.strides();
    // Only neighbouring columns are needed for the block copy. Rows may have padding between them,
    // because each row's start is computed from strides[1].
    const bool plain = from.dataType() == MLMultiArrayDataType::float32 && strides[2] == 1;
    for (std::int64_t b = 0; b < bins; ++b) {
        const std::int64_t row = b * strides[1] + firstColumn * strides[2];
        // The target is dense: with width 100 and at 9, row 2 is written from offset 209. Nothing
        // is clipped here, so callers must ensure that at + columns does not exceed width and that
        // the source holds the columns asked for.
        float* to = out + b * width + at;
        if (plain) {
            std::memcpy(to, from.data<float>() + row,
                        static_cast<std::size_t>(columns) * sizeof(float));
            continue;
        }
        for (std::int64_t j = 0; j < columns; ++j) {
            to[j] = floatAt(from, row + j * strides[2]);
        }
    }
}

}  // namespace

// The mel is copied after the cache, so where they overlap the mel wins. With 100 total frames,
// preEncodeCache 9 and a 12-frame cache, the cache fills columns 0 to 11 and the mel then
// overwrites from 9 on, with at most 91 frames. A 4-frame cache fills columns 0 to 3, and columns
// 4 to 8 stay zero.
MLMultiArrayPtr buildEncoderMelInput(const MLMultiArray* cache, const MLMultiArray& mel,
                                     std::int64_t totalMelFrames, std::int64_t melFeatures,
                                     std::int64_t preEncodeCache) {
    auto input =
        MLMultiArray::make({1, melFeatures, totalMelFrames}, MLMultiArrayDataType::float32);
    float* out = input->data<float>();
    // A cache or mel of another geometry contributes only what lies inside the input.
    if (cache && cache->shape().size() == 3) {
        const std::int64_t bins = std::min(melFeatures, cache->shape()[1]);
        const std::int64_t n = std::min(cache->shape()[2], totalMelFrames);
        copyColumns(*cache, bins, 0, n, out, totalMelFrames, 0);
    }
    // A negative preEncodeCache would write ahead of the row's start, and one at or past
    // totalMelFrames leaves no column for the mel.
    if (mel.shape().size() == 3 && preEncodeCache >= 0 && preEncodeCache < totalMelFrames) {
        const std::int64_t bins = std::min(melFeatures, mel.shape()[1]);
        const std::int64_t n = std::min(totalMelFrames - preEncodeCache, mel.shape()[2]);
        copyColumns(mel, bins, 0, n, out, totalMelFrames, preEncodeCache);
    }
    return input;
}

MLMultiArrayPtr buildMelCache(const MLMultiArray& mel, std::int64_t melFeatures,
                              std::int64_t preEncodeCache) {
    const std::int64_t frames = mel.shape().size() == 3 ? mel.shape()[2] : 0;
    // With preEncodeCache 9, a mel of 100 frames keeps columns 91 to 99 and one of 5 frames keeps
    // all 5. A negative preEncodeCache, or a mel that is not of rank 3, gives a cache of zero
    // frames.
    const std::int64_t keep = std::max<std::int64_t>(0, std::min(frames, preEncodeCache));
    auto cache = MLMultiArray::make({1, melFeatures, keep}, MLMultiArrayDataType::float32);
    if (keep > 0) {
        copyColumns(mel, std::min(melFeatures, mel.shape()[1]), frames - keep, keep,
                    cache->data<float>(), keep, 0);
    }
    return cache;
}

std::int32_t tokenAt0(const MLMultiArray& array, std::string_view failure) {
    if (array.count() < 1) {
        throw ASRError::processingFailed(std::string(failure));
    }
    // A double represents every 32-bit integer exactly, so the comparisons with the two limits
    // involve no rounding.
    const double value = array.numberAt(0);
    // Converting an out-of-range double to an integer is undefined behaviour, so the value is
    // tested before the cast. 12.0 passes; 12.5, NaN and 2147483648 throw. Negative whole numbers
    // pass as well.
    if (!std::isfinite(value) || value != std::floor(value) ||
        value < std::numeric_limits<std::int32_t>::min() ||
        value > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed(std::string(failure));
    }
    return static_cast<std::int32_t>(value);
}

float floatAt0(const MLMultiArray& array) noexcept {
    return array.count() < 1 ? 0.0f : floatAt(array, array.offsetOfLinearIndex(0));
}

std::int64_t argmax(const MLMultiArray& array) noexcept {
    const std::int64_t n = array.count();
    if (n <= 0) {
        return 0;
    }
    std::int64_t best = 0;
    float bestValue = -std::numeric_limits<float>::infinity();
    // Until a number has been found, any value but NaN is taken, even negative infinity; after
    // that only a strictly larger one is. [NaN, -inf, 2, 2] moves from index 1 to 2 and stays
    // there. An array of nothing but NaN gives 0, like an empty one.
    bool found = false;
    // In a contiguous array the logical index is also the memory offset, which spares the
    // translation done in the loop below.
    if (array.dataType() == MLMultiArrayDataType::float32 && array.isContiguous()) {
        const float* data = array.data<float>();
        for (std::int64_t i = 0; i < n; ++i) {
            if (!found ? !std::isnan(data[i]) : data[i] > bestValue) {
                best = i;
                bestValue = data[i];
                found = true;
            }
        }
        return best;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        const float v = floatAt(array, array.offsetOfLinearIndex(i));
        if (!found ? !std::isnan(v) : v > bestValue) {
            best = i;
            bestValue = v;
            found = true;
        }
    }
    return best;
}

// A reused array keeps its old contents, so the caller must write every element it relies on. A
// later call with another shape or type replaces the slot's array, so hold on to the slot and not
// to the returned reference.
MLMultiArray& reusable(MLMultiArrayPtr& slot, const std::vector<std::int64_t>& shape,
                       MLMultiArrayDataType type) {
    if (!slot || slot->shape() != shape || slot->dataType() != type) {
        slot = MLMultiArray::make(shape, type);
    }
    return *slot;
}

MLPredictionOptions reusableOutputs(const MLModel& model,
                                    std::initializer_list<const char*> names) {
    MLPredictionOptions options;
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    for (const char* name : names) {
        const auto it = outputs.find(name);
        // An output that is undeclared, not an array, or declared with an empty shape or a
        // dimension of zero or less has no fixed size to allocate, so it is skipped without an
        // error.
        if (it == outputs.end() || it->second.type != MLFeatureType::multiArray ||
            it->second.shape.empty() ||
            std::any_of(it->second.shape.begin(), it->second.shape.end(),
                        [](std::int64_t d) { return d <= 0; })) {
            continue;
        }
        // The right-hand side of the assignment is evaluated first, so a failed make leaves no
        // entry for the name. Exceptions of other types pass through.
        try {
            options.outputBackings[name] =
                MLMultiArray::make(it->second.shape, it->second.dataType);
        } catch (const MLRuntimeError&) {
            // Left to the prediction to make, as without a backing.
        }
    }
    return options;
}

MLMultiArrayPtr int32Filled(const std::vector<std::int64_t>& shape, std::int32_t value) {
    MLMultiArrayPtr array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    array->fill(value);
    return array;
}

}  // namespace murmeltide::streaming
