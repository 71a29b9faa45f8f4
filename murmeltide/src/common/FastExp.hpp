#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

namespace murmeltide {

// e^x to within one unit in the last place, inline and without branches so that loops over a
// row are done in vector lanes: score rows (a frame's classes, a frame's vocabulary) are short
// and many, and the library call is most of their cost. Below the normal range the result is
// 0, above it infinity, and NaN stays NaN.
inline float fastExp(float x) {
    const float c = x > -87.0f ? (x < 88.0f ? x : 88.0f) : -87.0f;  // NaN lands on -87
    const float fx = c * 1.44269504088896341f;
    const int n = static_cast<int>(fx + (fx >= 0 ? 0.5f : -0.5f));
    const float nf = static_cast<float>(n);
    const float r = (c - nf * 0.693359375f) - nf * -2.12194440e-4f;
    float y = 1.9875691500e-4f;
    y = y * r + 1.3981999507e-3f;
    y = y * r + 8.3334519073e-3f;
    y = y * r + 4.1665795894e-2f;
    y = y * r + 1.6666665459e-1f;
    y = y * r + 5.0000001201e-1f;
    y = y * r * r + r + 1.0f;
    const std::uint32_t bits = static_cast<std::uint32_t>(n + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    float e = y * scale;
    e = x < -87.0f ? 0.0f : e;
    e = x >= 88.0f ? std::numeric_limits<float>::infinity() : e;
    return x != x ? x : e;
}

}  // namespace murmeltide
