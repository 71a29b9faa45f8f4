#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

// Arrays in the aligned layout every model input of the library uses: memory 64-byte aligned,
// innermost rows padded to a multiple of 16 elements.
namespace ANEMemoryUtils {

inline constexpr std::int64_t aneAlignment = 64;
inline constexpr std::int64_t aneTileSize = 16;

class ANEMemoryError : public MurmeltideError {
public:
    enum class Kind { allocationFailed, invalidShape, unsupportedDataType };
    explicit ANEMemoryError(Kind kind);
    Kind kind() const noexcept { return kind_; }
    bool operator==(const ANEMemoryError& other) const noexcept { return kind_ == other.kind_; }

private:
    Kind kind_;
};

std::size_t getElementSize(MLMultiArrayDataType type) noexcept;
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape);
// Bytes of the aligned buffer of a shape: a multiple of 64, at least 64.
std::size_t alignedBufferSize(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type);

// Fails with allocationFailed (also when the sizes overflow) or invalidShape (a negative
// dimension).
MLMultiArrayPtr createAlignedArray(const std::vector<std::int64_t>& shape,
                                   MLMultiArrayDataType type, bool zeroClear);
// A view over `source`'s memory `offset` elements in; fails with invalidShape when it would
// reach past the source. The view keeps the source's memory alive.
MLMultiArrayPtr createZeroCopyView(const MLMultiArrayPtr& source, std::int64_t offset,
                                   const std::vector<std::int64_t>& shape,
                                   const std::optional<std::vector<std::int64_t>>& strides = {});
// A Float16 copy of a Float32 array; fails with unsupportedDataType for other types.
MLMultiArrayPtr convertToFloat16(const MLMultiArray& source);
// Copies every element of `source` into `destination` (same shape and type, innermost stride
// 1; anything else fails with invalidShape or unsupportedDataType).
void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination);

}  // namespace ANEMemoryUtils

}  // namespace murmeltide
