#pragma once

// The embeddings the speaker tests compare: unit vectors (or scaled ones) along one axis, and
// the non-finite values their checks refuse.

#include <cstddef>
#include <limits>
#include <vector>

namespace murmeltide::testing {

inline constexpr float inf = std::numeric_limits<float>::infinity();
inline constexpr float nan = std::numeric_limits<float>::quiet_NaN();

inline std::vector<float> axis(std::size_t i, std::size_t n = 256, float scale = 1.0f) {
    std::vector<float> v(n, 0.0f);
    v[i] = scale;
    return v;
}

}  // namespace murmeltide::testing
