#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

// A pool of named aligned buffers, reused across predictions; safe to share between threads.
class ANEMemoryOptimizer {
public:
    static constexpr std::int64_t aneAlignment = 64;
    static constexpr std::int64_t aneTileSize = 16;

    // The pooled array for `name`, made (zero-filled) or replaced when its shape or type
    // differs. Failures are DiarizerError::memoryAllocationFailed; the pool is then unchanged.
    MLMultiArrayPtr getPooledBuffer(const std::string& name, const std::vector<std::int64_t>& shape,
                                    MLMultiArrayDataType type);
    void initializePooledBuffer(const std::string& name, const std::vector<std::int64_t>& shape,
                                MLMultiArrayDataType type);
    void clearBufferPool();
    std::size_t pooledBufferCount() const;

    // A zero-filled aligned array; every failure is DiarizerError::memoryAllocationFailed.
    MLMultiArrayPtr createAlignedArray(const std::vector<std::int64_t>& shape,
                                       MLMultiArrayDataType type) const;
    // A view with the aligned strides of `shape`, `offset` elements into `source`; fails with
    // DiarizerError::invalidArrayBounds when it reaches past the source's elements.
    MLMultiArrayPtr createView(const MLMultiArrayPtr& source,
                               const std::vector<std::int64_t>& shape, std::int64_t offset) const;
    // Copies floats into a Float32 array from element `offset` on, in the array's logical
    // element order; with `zeroRemainder` the elements after the copied ones become 0. Other
    // data types and offsets outside [0, count] leave the array unchanged.
    void copyFloats(const float* values, std::size_t count, MLMultiArray& destination,
                    std::int64_t offset, bool zeroRemainder) const;
    void copyFloats(const std::vector<float>& values, MLMultiArray& destination,
                    std::int64_t offset, bool zeroRemainder) const {
        copyFloats(values.data(), values.size(), destination, offset, zeroRemainder);
    }

private:
    std::map<std::string, MLMultiArrayPtr> bufferPool_;
    mutable std::mutex bufferLock_;
};

}  // namespace murmeltide
