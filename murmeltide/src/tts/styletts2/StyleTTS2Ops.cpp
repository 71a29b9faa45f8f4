/*
 * Holds the arithmetic that runs between the models: seeded Gaussian noise, the sigma schedule,
 * frame counts from duration logits, and the stretching of token features to frames. Matrices
 * travel as flat row-major float vectors with their dimensions passed alongside, and the matrix
 * helpers check the two against each other on entry. durations feeds either alignmentMatrix,
 * matmul and shiftRightByOneFrame in turn, or alignAndShift, which reaches the same result without
 * building the alignment. The last namespace moves such vectors into and out of MLMultiArray.
 */
#include "murmeltide/tts/styletts2/StyleTTS2Ops.hpp"

#include <Eigen/Core>

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "murmeltide/tts/styletts2/StyleTTS2Constants.hpp"

namespace murmeltide::tts {

namespace {

// The SplitMix64 output function. Each step can be inverted, so distinct states give distinct
// results; constants and shifts must stay as they are for a seed to reproduce its noise.
std::uint64_t mix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Signs are tested first because a product can hide them: -2 x -3 would otherwise accept 6 values.
void requireCount(std::size_t have, std::int64_t rows, std::int64_t columns, const char* what) {
    if (rows < 0 || columns < 0 || have != static_cast<std::size_t>(rows * columns))
        throw std::invalid_argument(std::string(what) + ": " + std::to_string(have) +
                                    " values for " + std::to_string(rows) + " x " +
                                    std::to_string(columns));
}

using RowMajor = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

}  // namespace

// Box-Muller transform that keeps the cosine half and drops the sine half, so each call advances
// the state by exactly two increments. u1 and u2 are drawn in separate statements to fix their
// order; swapping them would change the sequence for a given seed.
float StyleTTS2NoiseSource::nextGaussian() noexcept {
    const auto uniform = [this] {
        state_ += increment;
        // The top 53 bits scaled by 2^-53 give a value in [0, 1) that a double holds exactly. Zero
        // is possible, one is not.
        return static_cast<double>(mix(state_) >> 11) * 0x1.0p-53;
    };
    double u1 = uniform();
    double u2 = uniform();
    constexpr double smallest = std::numeric_limits<double>::min();  // 2^-1022
    // The logarithm of zero would make r infinite. With the substitute r is about 37.6, whereas
    // the smallest ordinary non-zero draw, 2^-53, gives about 8.6.
    if (u1 == 0)
        u1 = smallest;
    if (u2 == 0)
        u2 = smallest;
    const double r = std::sqrt(-2.0 * std::log(u1));
    return static_cast<float>(std::cos(2.0 * M_PI * u2) * r);
}

// Values are taken in sequence, so asking for 3 and then 2 gives the same numbers as asking for 5.
std::vector<float> StyleTTS2NoiseSource::gaussians(std::size_t count) {
    std::vector<float> out(count);
    for (float& v : out)
        v = nextGaussian();
    return out;
}

// Interpolates evenly between the rho-th roots and raises back, so the values fall from sigmaMax
// to sigmaMin, followed by an extra 0. With 3 steps, range 1 to 9 and rho 2, the roots run 3, 2, 1
// and the result is 9, 4, 1, 0.
std::vector<double> StyleTTS2DiffusionSchedule::karrasSigmas(int steps, double sigmaMin,
                                                             double sigmaMax, double rho) {
    // A single step would compute 0 / 0 in the interpolation and yield NaN.
    if (steps < 2)
        throw std::invalid_argument("karrasSigmas needs at least two steps");
    const double a = std::pow(sigmaMax, 1.0 / rho);
    const double b = std::pow(sigmaMin, 1.0 / rho);
    std::vector<double> sigmas(static_cast<std::size_t>(steps) + 1, 0.0);
    for (int i = 0; i < steps; ++i)
        sigmas[static_cast<std::size_t>(i)] =
            std::pow(a + (static_cast<double>(i) / (steps - 1)) * (b - a), rho);
    return sigmas;
}

namespace StyleTTS2GlueOps {

// A token's duration is the sum of the sigmoids over its classes, rounded. Logits 10, 10, -10 sum
// to about 2 and give 2 frames.
std::vector<int> durations(const MLMultiArray& logits) {
    const std::vector<std::int64_t>& shape = logits.shape();
    if (shape.size() != 3)
        throw StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]",
                                                 shapeDescription(shape));
    const std::int64_t tokens = shape[1];
    const std::int64_t classes = shape[2];
    std::vector<int> out(static_cast<std::size_t>(tokens));
    // Dense Float32 logits are read straight from memory; any other array through its indexed
    // access (element [0, i, j] is logical index i * C + j). Both give the same values.
    const float* dense = logits.dataType() == MLMultiArrayDataType::float32 && logits.isContiguous()
                             ? logits.data<float>()
                             : nullptr;
    for (std::int64_t i = 0; i < tokens; ++i) {
        float sum = 0;
        for (std::int64_t j = 0; j < classes; ++j) {
            const float x = dense ? dense[i * classes + j]
                                  : static_cast<float>(logits.numberAt(i * classes + j));
            sum += 1.0f / (1.0f + std::exp(-x));
        }
        // A NaN rounded to an integer is undefined; so is a count no frame index can hold.
        if (!std::isfinite(sum) ||
            std::round(sum) > static_cast<float>(std::numeric_limits<std::int32_t>::max()))
            throw StyleTTS2Error::inferenceFailed(
                "duration_predictor",
                "duration of token " + std::to_string(i) + " is not a frame count (" +
                    (std::isnan(sum) ? std::string("NaN") : std::to_string(sum)) + ")");
        const auto frames = static_cast<std::int64_t>(std::round(sum));
        // A sum that rounds to 0 still gives one frame, so no token vanishes from the alignment.
        out[static_cast<std::size_t>(i)] = frames < 1 ? 1 : static_cast<int>(frames);
    }
    return out;
}

// Builds a tokens x frames matrix with a single 1 in each column, marking the token that owns the
// frame. Durations {2, 1} give the rows 1 1 0 and 0 0 1. Zero or negative durations leave an empty
// row.
std::pair<std::vector<float>, std::int64_t> alignmentMatrix(const std::vector<int>& durations) {
    std::int64_t frames = 0;
    for (int d : durations)
        frames += d > 0 ? d : 0;
    std::vector<float> a(durations.size() * static_cast<std::size_t>(frames), 0.0f);
    std::int64_t at = 0;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        for (int k = 0; k < durations[i]; ++k)
            a[i * static_cast<std::size_t>(frames) + static_cast<std::size_t>(at + k)] = 1.0f;
        // Clamped the same way as the total above; a negative duration would otherwise move later
        // tokens back over earlier frames.
        at += durations[i] > 0 ? durations[i] : 0;
    }
    return {std::move(a), frames};
}

std::vector<float> matmul(const std::vector<float>& a, std::int64_t rows, std::int64_t inner,
                          const std::vector<float>& b, std::int64_t columns) {
    requireCount(a.size(), rows, inner, "matmul A");
    requireCount(b.size(), inner, columns, "matmul B");
    std::vector<float> c(static_cast<std::size_t>(rows * columns), 0.0f);
    if (c.empty())
        return c;
    // noalias lets Eigen write straight into c without a temporary, which is correct because c is
    // a new buffer that neither operand shares.
    Eigen::Map<RowMajor>(c.data(), rows, columns).noalias() =
        Eigen::Map<const RowMajor>(a.data(), rows, inner) *
        Eigen::Map<const RowMajor>(b.data(), inner, columns);
    return c;
}

// Writes to a separate buffer, as Eigen must not transpose onto its own source this way. A 2 x 3
// input 1 2 3 4 5 6 becomes 1 4 2 5 3 6.
std::vector<float> transpose(const std::vector<float>& values, std::int64_t rows,
                             std::int64_t columns) {
    requireCount(values.size(), rows, columns, "transpose");
    std::vector<float> out(values.size());
    if (!out.empty())
        Eigen::Map<RowMajor>(out.data(), columns, rows) =
            Eigen::Map<const RowMajor>(values.data(), rows, columns).transpose();
    return out;
}

// Each row a b c becomes a a b: the first value is doubled and the last one dropped, so the size
// stays the same.
std::vector<float> shiftRightByOneFrame(const std::vector<float>& values, std::int64_t rows,
                                        std::int64_t columns) {
    requireCount(values.size(), rows, columns, "shiftRightByOneFrame");
    std::vector<float> out(values.size());
    // The columns test keeps o[0] away from empty rows and columns - 1 from going negative in the
    // memcpy size.
    for (std::int64_t r = 0; r < rows && columns > 0; ++r) {
        const float* in = values.data() + r * columns;
        float* o = out.data() + r * columns;
        o[0] = in[0];
        std::memcpy(o + 1, in, static_cast<std::size_t>(columns - 1) * sizeof(float));
    }
    return out;
}

// The first half of a style is blended with alpha, the second with beta, and each factor is the
// share of the prediction. With alpha 0.3, reference 1 and predicted 2, the result is 0.7 + 0.6 =
// 1.3; a factor of 0 returns the reference unchanged.
std::pair<std::vector<float>, std::vector<float>> blendStyles(const std::vector<float>& predicted,
                                                              const std::vector<float>& reference,
                                                              float alpha, float beta) {
    constexpr std::size_t half = StyleTTS2Constants::halfStyleDim;
    if (predicted.size() != 2 * half || reference.size() != 2 * half)
        throw std::invalid_argument("blendStyles needs two styles of 256 values");
    std::vector<float> acoustic(half), prosodic(half);
    for (std::size_t i = 0; i < half; ++i) {
        acoustic[i] = reference[i] * (1 - alpha) + predicted[i] * alpha;
        prosodic[i] = reference[half + i] * (1 - beta) + predicted[half + i] * beta;
    }
    return {std::move(acoustic), std::move(prosodic)};
}

// Each alignment column holds a single 1, so the product merely copies token columns, and an index
// list replaces it. Durations {1, 2} give the tokens 0 1 1, shifted to 0 0 1. tokenMajor describes
// the input layout alone; the output is rows x frames in both cases.
std::vector<float> alignAndShift(const std::vector<float>& values, std::int64_t rows,
                                 std::int64_t tokens, const std::vector<int>& durations,
                                 bool tokenMajor) {
    // This compares the total count, so it cannot notice a tokenMajor flag that does not match the
    // data.
    requireCount(values.size(), rows, tokens, "alignAndShift");
    if (durations.size() != static_cast<std::size_t>(tokens))
        throw std::invalid_argument("alignAndShift: one duration per token");
    // Frame f of the shifted product takes the token of frame max(f - 1, 0).
    std::vector<std::int64_t> source;
    source.reserve(static_cast<std::size_t>(tokens) * 4);
    for (std::int64_t t = 0; t < tokens; ++t)
        for (int k = 0; k < durations[static_cast<std::size_t>(t)]; ++k)
            source.push_back(t);
    // front() on an empty vector is undefined, and the list is empty when no duration is positive.
    // The result then has zero frames.
    if (!source.empty()) {
        source.insert(source.begin(), source.front());
        source.pop_back();
    }
    const auto frames = static_cast<std::int64_t>(source.size());
    std::vector<float> out(static_cast<std::size_t>(rows * frames));
    if (!tokenMajor) {
        for (std::int64_t r = 0; r < rows; ++r) {
            const float* in = values.data() + r * tokens;
            float* o = out.data() + r * frames;
            for (std::int64_t f = 0; f < frames; ++f)
                o[f] = in[source[static_cast<std::size_t>(f)]];
        }
        return out;
    }
    // Token-major input read a block of frames at a time: the block's token rows stay in the
    // cache while every output row takes its column from them.
    constexpr std::int64_t block = 64;
    for (std::int64_t f0 = 0; f0 < frames; f0 += block) {
        // The last block may be short: 100 frames run as 0 to 64 and 64 to 100.
        const std::int64_t f1 = std::min(frames, f0 + block);
        for (std::int64_t r = 0; r < rows; ++r) {
            float* o = out.data() + r * frames;
            for (std::int64_t f = f0; f < f1; ++f)
                o[f] = values[static_cast<std::size_t>(source[static_cast<std::size_t>(f)] * rows +
                                                       r)];
        }
    }
    return out;
}

}  // namespace StyleTTS2GlueOps

namespace StyleTTS2MultiArray {

namespace {
// An empty shape gives 1, so it matches a single value.
std::int64_t product(const std::vector<std::int64_t>& shape) {
    std::int64_t n = 1;
    for (std::int64_t d : shape)
        n *= d;
    return n;
}
// T and type have to describe the same element size, since the bytes are copied as they are. The
// count check comes before the copy and keeps it within the new array.
template <class T>
MLMultiArrayPtr make(const std::vector<T>& values, const std::vector<std::int64_t>& shape,
                     MLMultiArrayDataType type) {
    if (product(shape) != static_cast<std::int64_t>(values.size()))
        throw MLRuntimeError(MLRuntimeError::Kind::invalidShape,
                             std::to_string(values.size()) + " values do not fill the shape " +
                                 shapeDescription(shape));
    MLMultiArrayPtr array = MLMultiArray::make(shape, type);
    if (!values.empty())
        std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}
}  // namespace

MLMultiArrayPtr makeFloat32(const std::vector<float>& values,
                            const std::vector<std::int64_t>& shape) {
    return make(values, shape, MLMultiArrayDataType::float32);
}

// Unlike the const overload, this one copies no values: the vector moves into a shared owner that
// the array's deleter keeps alive.
MLMultiArrayPtr makeFloat32(std::vector<float>&& values, const std::vector<std::int64_t>& shape) {
    if (product(shape) != static_cast<std::int64_t>(values.size()))
        throw MLRuntimeError(MLRuntimeError::Kind::invalidShape,
                             std::to_string(values.size()) + " values do not fill the shape " +
                                 shapeDescription(shape));
    auto owner = std::make_shared<std::vector<float>>(std::move(values));
    // The pointer is taken before owner is moved into the lambda, because afterwards owner is
    // null.
    float* data = owner->data();
    // The deleter ignores its argument, since the memory belongs to the vector; dropping the owner
    // is what frees it.
    return MLMultiArray::wrap(data, shape, MLMultiArrayDataType::float32, {},
                              [owner = std::move(owner)](void*) mutable { owner.reset(); });
}

MLMultiArrayPtr makeInt32(const std::vector<std::int32_t>& values,
                          const std::vector<std::int64_t>& shape) {
    return make(values, shape, MLMultiArrayDataType::int32);
}

std::vector<float> toFloatArray(const MLMultiArray& array) {
    return array.toFloatVector();
}

std::vector<std::int64_t> shape(const MLMultiArray& array) {
    return array.shape();
}

}  // namespace StyleTTS2MultiArray

}  // namespace murmeltide::tts
