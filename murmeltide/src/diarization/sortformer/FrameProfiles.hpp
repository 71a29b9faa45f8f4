#pragma once

#include <cstdint>

namespace murmeltide::detail {

// The bins b0 ..< b1 of the recording's mean (`centre`) and of each output frame's mean less it
// (`profiles`, T rows of B), from the M frame-major mel frames, f to an output frame. `sums`
// holds twice the band. Every vector path gives the same values.
void profileBand(const float* mel, std::int64_t M, std::int64_t T, std::int64_t f, std::int64_t B,
                 std::int64_t b0, std::int64_t b1, double* centre, float* profiles, double* sums);

}  // namespace murmeltide::detail
