/*
 * Linear resampling of a per-frame curve to another frame count, split into a plan and its use.
 * The plan holds, for each target frame, two neighbouring source indices and their weights, so one
 * plan can serve many curves of the same length. The second function only reads the plan and does
 * a weighted sum per frame.
 */
#include "murmeltide/diarization/offline/FrameWeightResampling.hpp"

#include <algorithm>
#include <cmath>

namespace murmeltide {

LinearResamplingPlan makeLinearResamplingPlan(std::int64_t sourceCount, std::int64_t targetCount) {
    LinearResamplingPlan plan;
    if (sourceCount < 1 || targetCount < 1)
        return plan;
    const auto m = static_cast<std::size_t>(targetCount);
    plan.lowerIndices.reserve(m);
    plan.upperIndices.reserve(m);
    plan.lowerWeights.reserve(m);
    plan.upperWeights.reserve(m);
    const float n = static_cast<float>(sourceCount);
    const float scale = static_cast<float>(targetCount) / n;
    for (std::int64_t i = 0; i < targetCount; ++i) {
        // Frame centres are aligned, hence the two halves. With 4 source and 8 target frames,
        // scale is 2: frame 1 falls at 0.25 and mixes sources 0 and 1 as 0.75 and 0.25, while
        // frame 7 falls at 3.25 and is held at 3.
        float pos = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        pos = pos > 0 ? std::min(pos, n - 1.0f) : 0.0f;
        const auto lower = static_cast<std::int64_t>(std::floor(pos));
        const std::int64_t upper = std::min(lower + 1, sourceCount - 1);
        const float frac = pos - static_cast<float>(lower);
        plan.lowerIndices.push_back(lower);
        plan.upperIndices.push_back(upper);
        plan.lowerWeights.push_back(1.0f - frac);
        plan.upperWeights.push_back(frac);
        plan.maxIndex = std::max(plan.maxIndex, upper);
    }
    plan.targetCount = targetCount;
    return plan;
}

std::vector<float> resample(const std::vector<float>& values, const LinearResamplingPlan& plan) {
    // maxIndex is checked once here, so the loop can index the values without a test per frame.
    if (values.empty() || plan.targetCount <= 0 ||
        static_cast<std::int64_t>(values.size()) <= plan.maxIndex) {
        return {};
    }
    const auto m = static_cast<std::size_t>(plan.targetCount);
    std::vector<float> out(m);
    const float* v = values.data();
    const std::int64_t* lo = plan.lowerIndices.data();
    const std::int64_t* hi = plan.upperIndices.data();
    const float* lw = plan.lowerWeights.data();
    const float* hw = plan.upperWeights.data();
    for (std::size_t i = 0; i < m; ++i)
        out[i] = v[hi[i]] * hw[i] + v[lo[i]] * lw[i];
    return out;
}

}  // namespace murmeltide
