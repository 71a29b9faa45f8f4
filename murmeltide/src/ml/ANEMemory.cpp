/*
 * Allocates aligned arrays whose rows are padded to a tile size, and makes views, half-precision
 * copies and stride-aware copies of them. The free functions compute the layout and size and
 * report failures as ANEMemoryError. ANEMemoryOptimizer builds on them, keeps a pool of arrays by
 * name under one lock, and reports its own failures as DiarizerError. Strides and offsets are
 * counted in elements throughout and turned into bytes only for allocation, size checks and raw
 * copies.
 */
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "murmeltide/diarization/DiarizerError.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"

namespace murmeltide {

namespace ANEMemoryUtils {

namespace {

// There is no default case, so a compiler can warn when a new kind lacks a message; the final
// return covers values outside the enumeration.
const char* describe(ANEMemoryError::Kind kind) {
    switch (kind) {
        case ANEMemoryError::Kind::allocationFailed:
            return "Aligned memory allocation failed";
        case ANEMemoryError::Kind::invalidShape:
            return "Invalid shape for the array view";
        case ANEMemoryError::Kind::unsupportedDataType:
            return "Unsupported data type";
    }
    return "Memory error";
}

// a * b, or nothing on overflow.
bool multiply(std::size_t a, std::size_t b, std::size_t& out) {
    // Dividing the maximum tests for overflow without causing it, and the zero test keeps that
    // division valid. On failure out is untouched. Since a and b are taken by value, out may be
    // the same variable as one of the factors, as alignedBufferSize does with extent.
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
        return false;
    }
    out = a * b;
    return true;
}

}  // namespace

ANEMemoryError::ANEMemoryError(Kind kind) : MurmeltideError(describe(kind)), kind_(kind) {}

std::size_t getElementSize(MLMultiArrayDataType type) noexcept {
    return elementSize(type);
}

// Works from the last dimension outwards. Only the innermost size is rounded up to the tile; outer
// strides are plain products of it. If the tile were 16, shape {2, 3, 10} would give strides {48,
// 16, 1}: rows of 10 values start 16 apart.
std::vector<std::int64_t> calculateOptimalStrides(const std::vector<std::int64_t>& shape) {
    std::vector<std::int64_t> strides(shape.size());
    if (shape.empty()) {
        return strides;
    }
    std::int64_t stride = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        strides[i] = stride;
        if (i + 1 == shape.size()) {
            stride = (shape[i] + aneTileSize - 1) / aneTileSize * aneTileSize;
        } else {
            stride *= shape[i];
        }
    }
    return strides;
}

// Returns the bytes createAlignedArray must allocate for the layout of calculateOptimalStrides, so
// the two must change together. With a tile of 16, shape {2, 3, 10} takes 16 * 2 * 3 = 96
// elements, the same as strides[0] * shape[0].
std::size_t alignedBufferSize(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) {
    if (shape.empty()) {
        return aneAlignment;
    }
    // Negative sizes must be refused before the casts below, which would turn them into huge
    // unsigned values.
    for (auto d : shape) {
        if (d < 0) {
            throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
        }
    }
    // The strides themselves can overflow; recompute them in unsigned arithmetic with checks.
    std::size_t extent = 1;
    const std::size_t rowPadded =
        (static_cast<std::size_t>(shape.back()) + aneTileSize - 1) / aneTileSize * aneTileSize;
    extent = rowPadded;
    for (std::size_t i = 0; i + 1 < shape.size(); ++i) {
        if (!multiply(extent, static_cast<std::size_t>(shape[i]), extent)) {
            throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
        }
    }
    std::size_t bytes = 0;
    // With one dimension no second row follows, so the tile padding is dropped; only the byte
    // rounding below applies.
    if (shape.size() == 1) {
        extent = static_cast<std::size_t>(shape[0]);  // a single row: stride 1 times its size
    }
    // The second test leaves room for the rounding that follows, which adds up to aneAlignment - 1
    // and could otherwise wrap to a small size.
    if (!multiply(extent, getElementSize(type), bytes) ||
        bytes > std::numeric_limits<std::size_t>::max() - aneAlignment) {
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    }
    bytes = (bytes + aneAlignment - 1) / aneAlignment * aneAlignment;
    // A shape with a zero dimension has no bytes, yet still gets one alignment unit, so the
    // allocation is never of size zero.
    return std::max<std::size_t>(bytes, aneAlignment);
}

MLMultiArrayPtr createAlignedArray(const std::vector<std::int64_t>& shape,
                                   MLMultiArrayDataType type, bool zeroClear) {
    // Runs first because it also rejects negative sizes, before any memory is taken or strides are
    // computed.
    const std::size_t bytes = alignedBufferSize(shape, type);
    void* memory = nullptr;
    if (posix_memalign(&memory, aneAlignment, bytes) != 0 || memory == nullptr) {
        throw ANEMemoryError(ANEMemoryError::Kind::allocationFailed);
    }
    // Clears padding as well as values, as bytes covers the whole padded buffer.
    if (zeroClear) {
        std::memset(memory, 0, bytes);
    }
    // The deleter has to be std::free, the counterpart of posix_memalign; delete would not match.
    return MLMultiArray::wrap(memory, shape, type, calculateOptimalStrides(shape),
                              [](void* p) { std::free(p); });
}

namespace {

// Counts whole outer steps, so padding after the last row is included: shape {2, 10} with strides
// {16, 1} gives 32, although the last value sits at index 25. reachOf gives 26 for the same
// layout.
std::int64_t extentOf(const std::vector<std::int64_t>& shape,
                      const std::vector<std::int64_t>& strides) {
    return shape.empty() ? 0 : strides[0] * shape[0];
}

}  // namespace

MLMultiArrayPtr createZeroCopyView(const MLMultiArrayPtr& source, std::int64_t offset,
                                   const std::vector<std::int64_t>& shape,
                                   const std::optional<std::vector<std::int64_t>>& strides) {
    // Without explicit strides the view takes the padded layout, so the source needs room for the
    // padding too, not just for the values.
    std::vector<std::int64_t> viewStrides = strides ? *strides : calculateOptimalStrides(shape);
    if (viewStrides.size() != shape.size() || offset < 0) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    const auto size = static_cast<std::int64_t>(getElementSize(source->dataType()));
    const std::int64_t viewBytes = extentOf(shape, viewStrides) * size;
    const std::int64_t sourceBytes = extentOf(source->shape(), source->strides()) * size;
    if (sourceBytes < offset * size + viewBytes) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    return MLMultiArray::view(source, offset, shape, std::move(viewStrides));
}

MLMultiArrayPtr convertToFloat16(const MLMultiArray& source) {
    if (source.dataType() != MLMultiArrayDataType::float32) {
        throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
    }
    // The buffer is not cleared, as each element is written below; the padding between rows keeps
    // arbitrary contents.
    auto result = createAlignedArray(source.shape(), MLMultiArrayDataType::float16, false);
    // Element by element through both layouts: the source may be padded and the result is,
    // so one contiguous run would mix padding into the values.
    const float* in = source.data<float>();
    auto* out = result->data<std::uint16_t>();
    for (std::int64_t i = 0; i < source.count(); ++i) {
        out[result->offsetOfLinearIndex(i)] = floatToHalf(in[source.offsetOfLinearIndex(i)]);
    }
    return result;
}

// Copies values between arrays of equal shape and type whose row padding may differ. Nothing is
// converted: a mismatch throws, and an empty array returns before its strides are looked at.
void strideAwareCopy(const MLMultiArray& source, MLMultiArray& destination) {
    if (source.shape() != destination.shape()) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    if (source.dataType() != destination.dataType()) {
        throw ANEMemoryError(ANEMemoryError::Kind::unsupportedDataType);
    }
    const auto& shape = source.shape();
    if (shape.empty() || source.count() == 0) {
        return;
    }
    // Rows are moved as single blocks, which needs the values of a row to be adjacent on both
    // sides.
    if (source.strides().back() != 1 || destination.strides().back() != 1) {
        throw ANEMemoryError(ANEMemoryError::Kind::invalidShape);
    }
    const std::size_t size = getElementSize(source.dataType());
    const auto* from = static_cast<const std::byte*>(source.dataPointer());
    auto* to = static_cast<std::byte*>(destination.dataPointer());
    if (source.strides() == destination.strides()) {
        std::memcpy(to, from, static_cast<std::size_t>(source.strides()[0] * shape[0]) * size);
        return;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(shape.back()) * size;
    const std::size_t outer = shape.size() - 1;
    // Holds the position in all dimensions but the last. For one dimension it is empty, and the
    // loop copies a single row from offset 0.
    std::vector<std::int64_t> index(outer, 0);
    // The division is valid because a zero last dimension made the count zero and returned above.
    const std::int64_t rows = source.count() / shape.back();
    for (std::int64_t r = 0; r < rows; ++r) {
        std::int64_t s = 0;
        std::int64_t d = 0;
        for (std::size_t k = 0; k < outer; ++k) {
            s += index[k] * source.strides()[k];
            d += index[k] * destination.strides()[k];
        }
        std::memcpy(to + d * static_cast<std::int64_t>(size),
                    from + s * static_cast<std::int64_t>(size), rowBytes);
        // Advances like an odometer: the last outer index moves first and carries when full. For
        // shape {2, 3, 10} the rows run (0,0), (0,1), (0,2), (1,0). At (1,1), source strides {48,
        // 16, 1} and destination strides {30, 10, 1} give offsets 64 and 40.
        for (std::size_t k = outer; k-- > 0;) {
            if (++index[k] < shape[k]) {
                break;
            }
            index[k] = 0;
        }
    }
}

}  // namespace ANEMemoryUtils

namespace {

// One past the furthest element the layout reaches (0 when it holds none), or nothing when
// that does not fit in 64 bits or a stride is negative.
std::optional<std::int64_t> reachOf(const std::vector<std::int64_t>& shape,
                                    const std::vector<std::int64_t>& strides) {
    if (shape.size() != strides.size()) {
        return std::nullopt;
    }
    // Sums the offset of the last element: shape {2, 10} with strides {16, 1} gives 1 * 16 + 9 * 1
    // = 25, so the reach is 26. An empty shape skips the loop and reaches 1.
    std::int64_t last = 0;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == 0) {
            return 0;
        }
        std::int64_t step = 0;
        if (shape[i] < 0 || strides[i] < 0 ||
            __builtin_mul_overflow(shape[i] - 1, strides[i], &step) ||
            __builtin_add_overflow(last, step, &last)) {
            return std::nullopt;
        }
    }
    std::int64_t reach = 0;
    if (__builtin_add_overflow(last, 1, &reach)) {
        return std::nullopt;
    }
    return reach;
}

}  // namespace

MLMultiArrayPtr ANEMemoryOptimizer::createAlignedArray(const std::vector<std::int64_t>& shape,
                                                       MLMultiArrayDataType type) const {
    // Every standard exception becomes the same allocation error, so a negative dimension is
    // reported that way too.
    try {
        return ANEMemoryUtils::createAlignedArray(shape, type, true);
    } catch (const std::exception&) {
        throw DiarizerError::memoryAllocationFailed();
    }
}

// Reuses the array under this name only if shape and type both match; otherwise a new zeroed one
// takes its place. A reused array is not cleared and still holds what was last written to it. The
// lock covers the lookup and the replacement, not later use of the array, which callers asking for
// the same name share.
MLMultiArrayPtr ANEMemoryOptimizer::getPooledBuffer(const std::string& name,
                                                    const std::vector<std::int64_t>& shape,
                                                    MLMultiArrayDataType type) {
    std::lock_guard lock(bufferLock_);
    auto it = bufferPool_.find(name);
    if (it != bufferPool_.end() && it->second->shape() == shape && it->second->dataType() == type) {
        return it->second;
    }
    // The entry is replaced only after the allocation succeeded, so a throw leaves the old one in
    // the pool.
    auto array = createAlignedArray(shape, type);
    bufferPool_[name] = array;
    return array;
}

// Unlike getPooledBuffer, this replaces the entry even when it matches, so the next request for
// the name starts from zeros.
void ANEMemoryOptimizer::initializePooledBuffer(const std::string& name,
                                                const std::vector<std::int64_t>& shape,
                                                MLMultiArrayDataType type) {
    std::lock_guard lock(bufferLock_);
    bufferPool_[name] = createAlignedArray(shape, type);
}

// After this, the next getPooledBuffer call for any name allocates again.
void ANEMemoryOptimizer::clearBufferPool() {
    std::lock_guard lock(bufferLock_);
    bufferPool_.clear();
}

std::size_t ANEMemoryOptimizer::pooledBufferCount() const {
    std::lock_guard lock(bufferLock_);
    return bufferPool_.size();
}

MLMultiArrayPtr ANEMemoryOptimizer::createView(const MLMultiArrayPtr& source,
                                               const std::vector<std::int64_t>& shape,
                                               std::int64_t offset) const {
    std::int64_t viewCount = 1;
    for (auto d : shape) {
        viewCount *= d;
    }
    if (offset < 0 || offset + viewCount > source->count()) {
        throw DiarizerError::invalidArrayBounds();
    }
    // The view is laid out with padded rows, so fitting its element count is not enough: its
    // last element must still lie inside what the source itself addresses.
    auto strides = ANEMemoryUtils::calculateOptimalStrides(shape);
    // With a tile of 16, a {2, 10} view of a source of 20 adjacent elements passes the count test,
    // but its reach of 26 exceeds 20 and it is refused.
    const auto viewReach = reachOf(shape, strides);
    const auto sourceReach = reachOf(source->shape(), source->strides());
    if (!viewReach || !sourceReach || *viewReach > *sourceReach - offset) {
        throw DiarizerError::invalidArrayBounds();
    }
    return MLMultiArray::view(source, offset, shape, std::move(strides));
}

// Writes values from the logical element offset onwards and, on request, zeros everything after
// them; elements before offset stay as they are. A destination of another type, or an offset out
// of range, makes it return without writing or reporting anything.
void ANEMemoryOptimizer::copyFloats(const float* values, std::size_t count,
                                    MLMultiArray& destination, std::int64_t offset,
                                    bool zeroRemainder) const {
    if (destination.dataType() != MLMultiArrayDataType::float32) {
        return;
    }
    const std::int64_t total = destination.count();
    if (offset < 0 || offset > total) {
        return;
    }
    // Values that do not fit are dropped: with 10 elements and offset 7, a count of 5 copies 3. A
    // count of 2 writes elements 7 and 8 and leaves element 9 as the remainder. An offset equal to
    // the total copies nothing.
    const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(count), total - offset);
    float* out = destination.data<float>();
    // Padded arrays are addressed through their strides, so values never land in padding and
    // the tail rows are reached; contiguous arrays take one block move.
    if (destination.isContiguous()) {
        std::memcpy(out + offset, values, static_cast<std::size_t>(n) * sizeof(float));
        if (zeroRemainder) {
            std::fill(out + offset + n, out + total, 0.0f);
        }
        return;
    }
    for (std::int64_t i = 0; i < n; ++i) {
        out[destination.offsetOfLinearIndex(offset + i)] = values[i];
    }
    if (zeroRemainder) {
        for (std::int64_t i = offset + n; i < total; ++i) {
            out[destination.offsetOfLinearIndex(i)] = 0.0f;
        }
    }
}

}  // namespace murmeltide
