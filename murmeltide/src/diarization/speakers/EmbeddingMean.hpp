#pragma once

#include <optional>
#include <vector>

#include "murmeltide/diarization/speakers/Speaker.hpp"

namespace murmeltide::speakers {

// The normalised element-wise mean of the vectors that have the first vector's length (others
// are skipped); nothing when there is no first vector or it is empty. `get` maps an item to its
// vector, so raw-embedding lists and plain vector lists share one loop.
template <typename Range, typename Get>
std::optional<std::vector<float>> normalizedMean(const Range& items, Get get) {
    if (items.empty())
        return std::nullopt;
    const std::size_t d = get(*items.begin()).size();
    if (d == 0)
        return std::nullopt;
    std::vector<float> sum(d, 0.0f);
    std::size_t count = 0;
    for (const auto& item : items) {
        const std::vector<float>& v = get(item);
        if (v.size() != d)
            continue;
        for (std::size_t i = 0; i < d; ++i)
            sum[i] += v[i];
        ++count;
    }
    const float n = static_cast<float>(count);
    for (float& x : sum)
        x /= n;
    return l2Normalized(sum);
}

}  // namespace murmeltide::speakers
