#pragma once

// Passes over a row of floats that the recognisers make on every frame or over a whole
// recording, each in the widest vector lanes of the active path (common/CpuFeatures.hpp). Every
// path gives the same values: each element is one product (and one sum), rounded apart.

#include <cstddef>

namespace murmeltide::detail {

// to[i] = from[i] * scale for n samples: scaling the caller's samples into a model's range is
// one pass over the whole recording, most of what a one-pass transcription adds to its forwards.
void scaleInto(const float* __restrict from, std::size_t n, float scale, float* __restrict to);

// to[i] += scale * from[i] and to[i] = scale * from[i]: an integrate-and-fire accumulator's two
// row operations (its 512-wide rows of every frame are most of the integration's time).
void addScaledRow(float* __restrict to, float scale, const float* __restrict from, std::size_t n);
void setScaledRow(float* __restrict to, float scale, const float* __restrict from, std::size_t n);

}  // namespace murmeltide::detail
