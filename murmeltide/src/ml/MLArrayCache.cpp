#include "murmeltide/ml/MLArrayCache.hpp"

#include <algorithm>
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

namespace {

// Clears every element. The library's own padded layout is one run from the first element to the
// last whose gaps are row padding, zero since allocation, so one memset covers it; any other
// layout goes element by element.
void zeroElements(MLMultiArray& array) {
    const auto& shape = array.shape();
    const auto& strides = array.strides();
    const std::size_t size = elementSize(array.dataType());
    if (array.count() == 0) {
        return;
    }
    if (array.isContiguous()) {
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(array.count()) * size);
        return;
    }
    if (!shape.empty() && strides == ANEMemoryUtils::calculateOptimalStrides(shape)) {
        std::int64_t last = 0;
        for (std::size_t i = 0; i < shape.size(); ++i) {
            last += (shape[i] - 1) * strides[i];
        }
        std::memset(array.dataPointer(), 0, static_cast<std::size_t>(last + 1) * size);
        return;
    }
    for (std::int64_t i = 0; i < array.count(); ++i) {
        array.setNumber(i, 0);
    }
}

}  // namespace

void MLArrayCache::returnArray(const MLMultiArrayPtr& array) {
    if (!array) {
        return;
    }
    const CacheKey key{array->shape(), array->dataType()};
    // The key's list while it has room. A refused array leaves the keys as they were: every key
    // counts towards the share of the others, an empty one (a prewarm past 100 shapes) too.
    auto roomFor = [&]() -> std::vector<MLMultiArrayPtr>* {
        const std::size_t keys = std::max<std::size_t>(cache_.size(), 1);
        const std::size_t limit = cache_.size() > maxCacheSize ? 0 : maxCacheSize / keys;
        auto it = cache_.find(key);
        const std::size_t held = it == cache_.end() ? 0 : it->second.size();
        if (held >= limit) {
            return nullptr;
        }
        return it == cache_.end() ? &cache_[key] : &it->second;
    };
    {
        std::lock_guard lock(mutex_);
        if (!roomFor()) {
            return;
        }
    }
    // Clearing a large array must not hold up every other user of the shared cache, so it
    // happens unlocked; the room is checked again afterwards.
    zeroElements(*array);
    std::lock_guard lock(mutex_);
    if (auto* list = roomFor()) {
        list->push_back(array);
    }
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
