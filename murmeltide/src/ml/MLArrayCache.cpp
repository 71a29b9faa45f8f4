#include "murmeltide/ml/MLArrayCache.hpp"

#include <cstring>

#include "murmeltide/ml/ANEMemoryUtils.hpp"

namespace murmeltide {

MLArrayCache& MLArrayCache::shared() {
    static MLArrayCache cache;
    return cache;
}

MLMultiArrayPtr MLArrayCache::getArray(const std::vector<std::int64_t>& shape,
                                       MLMultiArrayDataType type) {
    {
        std::lock_guard lock(mutex_);
        auto it = cache_.find(CacheKey{shape, type});
        if (it != cache_.end() && !it->second.empty()) {
            auto array = std::move(it->second.back());
            it->second.pop_back();
            return array;
        }
    }
    return ANEMemoryUtils::createAlignedArray(shape, type, true);
}

void MLArrayCache::returnArray(const MLMultiArrayPtr& array) {
    if (!array) {
        return;
    }
    std::lock_guard lock(mutex_);
    const CacheKey key{array->shape(), array->dataType()};
    const std::size_t keys = std::max<std::size_t>(cache_.size(), 1);
    const std::size_t limit = cache_.size() > maxCacheSize ? 0 : maxCacheSize / keys;
    auto& list = cache_[key];
    if (list.size() >= limit) {
        if (list.empty()) {
            cache_.erase(key);  // a key that holds nothing is not kept
        }
        return;
    }
    if (array->isContiguous()) {
        std::memset(array->dataPointer(), 0,
                    static_cast<std::size_t>(array->count()) * elementSize(array->dataType()));
    } else {
        for (std::int64_t i = 0; i < array->count(); ++i) {
            array->setNumber(i, 0);
        }
    }
    list.push_back(array);
}

void MLArrayCache::prewarm(
    const std::vector<std::pair<std::vector<std::int64_t>, MLMultiArrayDataType>>& shapes) {
    if (shapes.empty()) {
        return;
    }
    const std::size_t n = shapes.size();
    const std::size_t perShape = n > maxCacheSize ? 0 : std::min<std::size_t>(5, maxCacheSize / n);
    for (const auto& [shape, type] : shapes) {
        std::vector<MLMultiArrayPtr> arrays;
        try {
            for (std::size_t i = 0; i < perShape; ++i) {
                arrays.push_back(ANEMemoryUtils::createAlignedArray(shape, type, true));
            }
        } catch (const std::exception&) {
            continue;  // this shape keeps what it had
        }
        std::lock_guard lock(mutex_);
        cache_[CacheKey{shape, type}] = std::move(arrays);
    }
}

void MLArrayCache::clear() {
    std::lock_guard lock(mutex_);
    cache_.clear();
}

int MLArrayCache::cachedCount(const std::vector<std::int64_t>& shape,
                              MLMultiArrayDataType type) const {
    std::lock_guard lock(mutex_);
    auto it = cache_.find(CacheKey{shape, type});
    return it == cache_.end() ? -1 : static_cast<int>(it->second.size());
}

}  // namespace murmeltide
