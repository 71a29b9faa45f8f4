#pragma once

// What the two G2P decoders share: int32 input arrays and the greedy pick from the logits.

#include <cstdint>
#include <optional>
#include <vector>

#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide::tts::g2p {

MLMultiArrayPtr int32Array(const std::vector<std::int32_t>& values,
                           const std::vector<std::int64_t>& shape);

// The index of the largest of logits[0, m - 1, 0 ... V - 1] (the first wins ties; 0 when V is
// 0), or nothing when the array holds fewer elements than that row needs.
std::optional<std::int64_t> greedyNextToken(const MLMultiArray& logits, std::int64_t m);

// The "CI" environment variable is set (to anything).
bool runningInCI();

}  // namespace murmeltide::tts::g2p
