#pragma once

#include <cstdint>
#include <vector>

namespace murmeltide {

// Which two source elements, with which weights, make each element of a linearly resampled
// vector (element centres aligned).
struct LinearResamplingPlan {
    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t maxIndex = 0;
    std::int64_t targetCount = 0;
};

// Both counts at least 1.
LinearResamplingPlan makeLinearResamplingPlan(std::int64_t sourceCount, std::int64_t targetCount);
// `values` of the plan's source length; an empty vector, or one too short for the plan, gives
// an empty result.
std::vector<float> resample(const std::vector<float>& values, const LinearResamplingPlan& plan);

}  // namespace murmeltide
