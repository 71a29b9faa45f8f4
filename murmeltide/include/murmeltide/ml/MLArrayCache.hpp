#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

// The process-wide cache of spare model-input arrays by shape and element type. Every call is
// serialised; an array handed out belongs to the caller until it is given back.
class MLArrayCache {
public:
    struct CacheKey {
        std::vector<std::int64_t> shape;
        MLMultiArrayDataType dataType;
        auto operator<=>(const CacheKey&) const = default;
    };
    static constexpr int maxCacheSize = 100;

    static MLArrayCache& shared();

    // A cached array of the key (whatever was last written: arrays are cleared when they come
    // back) or a new zero-filled aligned one; fails as ANEMemoryUtils::createAlignedArray.
    MLMultiArrayPtr getArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type);
    // Keeps the array, zero-filled, unless its key holds its share of the cache already.
    void returnArray(const MLMultiArrayPtr& array);
    // Sets each key's list to min(5, 100 / n) new arrays (none beyond 100 keys); a key whose
    // arrays cannot be made keeps its list.
    void prewarm(
        const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes);
    void clear();

    // How many spare arrays the key holds; -1 when the key is not in the cache.
    int cachedCount(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) const;

private:
    mutable std::mutex mutex_;
    std::map<CacheKey, std::vector<MLMultiArrayPtr>> cache_;
};

}  // namespace murmeltide
