#pragma once

// What the two G2P decoders share: int32 input arrays and the greedy pick from the logits.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide::tts::g2p {

MLMultiArrayPtr int32Array(const std::vector<std::int32_t>& values,
                           const std::vector<std::int64_t>& shape);

// The index of the largest of logits[0, m - 1, 0 ... V - 1] (the first wins ties; 0 when V is
// 0), or nothing when the array holds fewer elements than that row needs.
std::optional<std::int64_t> greedyNextToken(const MLMultiArray& logits, std::int64_t m);

// The "CI" environment variable is set (to anything).
bool runningInCI();

// `folder`, or <synthesis cache>/Models/kokoro where both G2P pairs live.
std::filesystem::path modelsFolder(const std::optional<std::filesystem::path>& folder);

// Runs `load`; its failure is thrown, except under "CI", where `warning` is logged and false
// returned.
bool loadUnlessInCI(const std::function<void()>& load, const AppLogger& logger,
                    const std::string& warning);

}  // namespace murmeltide::tts::g2p
