#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide::tts {

// Seeded standard normal values for the diffusion sampler: SplitMix64 steps, Box-Muller
// (cosine branch). The same seed gives the same values on every machine.
class StyleTTS2NoiseSource {
public:
    static constexpr std::uint64_t defaultSeed = 0xdeadbeefcafebabeULL;
    static constexpr std::uint64_t increment = 0x9e3779b97f4a7c15ULL;

    // Seed 0 stands for defaultSeed.
    explicit StyleTTS2NoiseSource(std::uint64_t seed) : state_(seed == 0 ? defaultSeed : seed) {}

    float nextGaussian() noexcept;
    std::vector<float> gaussians(std::size_t count);
    std::uint64_t state() const noexcept { return state_; }

private:
    std::uint64_t state_;
};

namespace StyleTTS2DiffusionSchedule {
// steps + 1 noise levels from sigmaMax down to sigmaMin, then 0. Needs at least two steps.
std::vector<double> karrasSigmas(int steps, double sigmaMin, double sigmaMax, double rho);
}  // namespace StyleTTS2DiffusionSchedule

// The arithmetic between the models. Matrices are flat, row-major single-precision arrays.
namespace StyleTTS2GlueOps {
// Frame counts from logits [1, T, C]: the rounded sum of the logistic of each row, at least 1.
// Fails with invalidTensorShape for another rank, and with inferenceFailed when a sum is not
// finite or beyond a 32-bit count.
std::vector<int> durations(const MLMultiArray& logits);
// The hard alignment (T x F, one 1.0 per frame) and F.
std::pair<std::vector<float>, std::int64_t> alignmentMatrix(const std::vector<int>& durations);
std::vector<float> matmul(const std::vector<float>& a, std::int64_t rows, std::int64_t inner,
                          const std::vector<float>& b, std::int64_t columns);
std::vector<float> transpose(const std::vector<float>& values, std::int64_t rows,
                             std::int64_t columns);
// Every row moved one place right, its first value repeated.
std::vector<float> shiftRightByOneFrame(const std::vector<float>& values, std::int64_t rows,
                                        std::int64_t columns);
// (acoustic, prosodic): the first halves blended by alpha, the second by beta; 0 keeps the
// reference's half, 1 the prediction's.
std::pair<std::vector<float>, std::vector<float>> blendStyles(const std::vector<float>& predicted,
                                                              const std::vector<float>& reference,
                                                              float alpha, float beta);
// shiftRightByOneFrame(values x A) for the alignment A of these durations, in one pass and one
// buffer: a one-hot column only copies its token's column, so no product is needed. values is
// rows x tokens, or tokens x rows with `tokenMajor` (then its transpose is aligned). The result
// has rows x (sum of the durations) values.
std::vector<float> alignAndShift(const std::vector<float>& values, std::int64_t rows,
                                 std::int64_t tokens, const std::vector<int>& durations,
                                 bool tokenMajor = false);
}  // namespace StyleTTS2GlueOps

namespace StyleTTS2MultiArray {
// Fails with MLRuntimeError (invalidShape) when the shape's product is not the value count.
MLMultiArrayPtr makeFloat32(const std::vector<float>& values,
                            const std::vector<std::int64_t>& shape);
// The same over the values' own buffer, which the array takes over: no copy.
MLMultiArrayPtr makeFloat32(std::vector<float>&& values, const std::vector<std::int64_t>& shape);
MLMultiArrayPtr makeInt32(const std::vector<std::int32_t>& values,
                          const std::vector<std::int64_t>& shape);
// Every element in logical (row-major) order, whatever the strides.
std::vector<float> toFloatArray(const MLMultiArray& array);
std::vector<std::int64_t> shape(const MLMultiArray& array);
}  // namespace StyleTTS2MultiArray

}  // namespace murmeltide::tts
