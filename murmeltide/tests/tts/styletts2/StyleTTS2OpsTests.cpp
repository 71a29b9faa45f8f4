// The arithmetic between the stage models: noise, schedule, durations, alignment, shifts, the
// style blend and the array conversions.
#include <gtest/gtest.h>

#include <cmath>

#include "murmeltide/tts/styletts2/StyleTTS2Constants.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Ops.hpp"

using namespace murmeltide;
using namespace murmeltide::tts;
namespace ops = StyleTTS2GlueOps;

TEST(StyleTTS2Noise, SeedsBlocksAndDrawsAgree) {
    // Seed 0 stands for the default seed.
    EXPECT_EQ(StyleTTS2NoiseSource(0).gaussians(300),
              StyleTTS2NoiseSource(StyleTTS2NoiseSource::defaultSeed).gaussians(300));
    StyleTTS2NoiseSource one(1), other(1);
    const std::vector<float> three = one.gaussians(3);
    for (float v : three)
        EXPECT_EQ(v, other.nextGaussian());
    // Each value moves the state by two increments, so three values move it by six. The block
    // offsets below depend on this fixed cost.
    EXPECT_EQ(one.state(), 1 + 6 * StyleTTS2NoiseSource::increment);
    EXPECT_TRUE(StyleTTS2NoiseSource(5).gaussians(0).empty());

    // The sampler's noise: 256 initial values, then four blocks that a source started 512 steps
    // further on per block would draw.
    const std::uint64_t seed = 42;
    // 1280 is the 256 initial values plus four blocks of 256.
    const std::vector<float> all = StyleTTS2NoiseSource(seed).gaussians(1280);
    for (std::uint64_t k = 0; k < 4; ++k) {
        // Block k starts after 256 * (k + 1) values, which at two steps each is 512 * (k + 1)
        // increments. For k = 3 that is 2048 steps, or 1024 values, so the block covers indices
        // 1024 to 1279. The unsigned product may wrap, which is harmless in arithmetic modulo
        // 2^64.
        const std::vector<float> block =
            StyleTTS2NoiseSource(seed + (k + 1) * 512 * StyleTTS2NoiseSource::increment)
                .gaussians(256);
        EXPECT_TRUE(std::equal(block.begin(), block.end(), all.begin() + 256 + 256 * k)) << k;
    }
    // For 1280 standard normal values the mean scatters by about 0.028 and the mean square by
    // about 0.04, so both tolerances are over three deviations wide. The seed is fixed, so the
    // outcome doesn't vary between runs.
    double sum = 0, squares = 0;
    for (float v : all) {
        sum += v;
        squares += v * v;
    }
    EXPECT_NEAR(sum / 1280, 0.0, 0.1);
    EXPECT_NEAR(squares / 1280, 1.0, 0.15);
}

TEST(StyleTTS2Schedule, KarrasLevelsFallFromSigmaMaxToZero) {
    const std::vector<double> sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(
        StyleTTS2Constants::diffusionSteps, StyleTTS2Constants::sigmaMin,
        StyleTTS2Constants::sigmaMax, StyleTTS2Constants::rho);
    // Five levels run from the maximum to the minimum, evenly spaced in sigma^(1/rho), and a final
    // zero is appended, which makes six.
    const double expected[] = {3.0, 0.5579149, 0.07036224, 0.004757815, 0.0001, 0.0};
    ASSERT_EQ(sigmas.size(), 6u);
    // The tolerance is relative, since the levels span more than four decades; the 1e-12 leaves
    // some room where the expected value is zero.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR(sigmas[i], expected[i], expected[i] * 1e-6 + 1e-12) << i;
    // The spacing divides by the number of steps less one, so a single step has no valid schedule.
    EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.1, 1, 7), std::invalid_argument);
}

namespace {

// Builds the [1, T, C] array that the duration code expects, one row per token. There must be at
// least one row, and all rows must be as long as the first.
MLMultiArrayPtr logits(const std::vector<std::vector<float>>& rows) {
    const auto t = static_cast<std::int64_t>(rows.size());
    const auto c = static_cast<std::int64_t>(rows.front().size());
    auto array = MLMultiArray::make({1, t, c}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < t; ++i)
        for (std::int64_t j = 0; j < c; ++j)
            array->setNumber({0, i, j},
                             rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)]);
    return array;
}

// The inverse of the sigmoid, so a test can state the probability it wants. It needs p strictly
// between 0 and 1.
float logit(float p) {
    return std::log(p / (1 - p));
}

}  // namespace

TEST(StyleTTS2GlueOps, DurationsRoundTheSigmoidSumsAndRejectWhatIsNoCount) {
    // Low enough for the sigmoid to come out as exactly 0, yet finite, so unused columns add
    // nothing to a sum.
    const float off = -1e30f;
    // Sigmoid sums 0.4, 1.5, 2.49 and 2.5.
    const auto a = logits({{logit(0.4f), off, off, off, off},
                           {logit(0.75f), logit(0.75f), off, off, off},
                           {logit(0.83f), logit(0.83f), logit(0.83f), off, off},
                           {0, 0, 0, 0, 0}});
    // The sum 0.4 would round to 0 but is raised to 1, so each token keeps at least one frame. The
    // last row is five times sigmoid(0) = 0.5, exactly 2.5, and must give 3: halves round up, not
    // to the even neighbour.
    EXPECT_EQ(ops::durations(*a), (std::vector<int>{1, 2, 2, 3}));

    auto flat = MLMultiArray::make({3, 5}, MLMultiArrayDataType::float32);
    try {
        ops::durations(*flat);
        ADD_FAILURE();
    } catch (const StyleTTS2Error& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [3, 5]");
    }
    // A NaN sum has no integer value, and converting one to int is undefined in C++, so it must be
    // refused first. Both signs of NaN are tried.
    for (float bad : {std::nanf(""), -std::nanf("")}) {
        try {
            ops::durations(*logits({{bad}}));
            ADD_FAILURE();
        } catch (const StyleTTS2Error& e) {
            EXPECT_EQ(e.kind(), StyleTTS2Error::Kind::inferenceFailed);
            EXPECT_EQ(e.subject(), "duration_predictor");
        }
    }
}

TEST(StyleTTS2GlueOps, AlignmentProductsAndShifts) {
    const auto [identity, two] = ops::alignmentMatrix({1, 1});
    EXPECT_EQ(two, 2);
    EXPECT_EQ(identity, (std::vector<float>{1, 0, 0, 1}));
    const std::vector<int> durations{2, 1, 3};
    // The matrix has a row per token and a column per frame, 2 + 1 + 3 = 6. Token 0 holds frames 0
    // and 1, token 1 frame 2, token 2 frames 3 to 5.
    const auto [a, f] = ops::alignmentMatrix(durations);
    ASSERT_EQ(f, 6);
    EXPECT_EQ(a, (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));

    // Two rows over three tokens: the one-pass copy equals the product moved one frame right,
    // of the values and of their transpose.
    const std::vector<float> x{1, 2, 3, 4, 5, 6};
    const std::vector<float> product = ops::matmul(x, 2, 3, a, f);
    EXPECT_EQ(product, (std::vector<float>{1, 1, 2, 3, 3, 3, 4, 4, 5, 6, 6, 6}));
    // The shift repeats each row's first frame and drops its last: 1 1 2 3 3 3 becomes 1 1 1 2 3
    // 3.
    EXPECT_EQ(ops::alignAndShift(x, 2, 3, durations), ops::shiftRightByOneFrame(product, 2, f));
    EXPECT_EQ(ops::transpose(x, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    // The final flag says that the values are stored token by token; the dimensions are still
    // passed as rows, then tokens.
    EXPECT_EQ(ops::alignAndShift(ops::transpose(x, 2, 3), 2, 3, durations, true),
              ops::shiftRightByOneFrame(product, 2, f));
    EXPECT_EQ(ops::shiftRightByOneFrame(x, 2, 3), (std::vector<float>{1, 1, 2, 4, 4, 5}));
    // The six values of x don't fill a 2 by 2 matrix, so the sizes must be refused before the
    // product reads them.
    EXPECT_THROW(ops::matmul(x, 2, 2, a, f), std::invalid_argument);
}

TEST(StyleTTS2GlueOps, TheBlendWeighsEachHalfByItsOwnFactor) {
    std::vector<float> predicted(256), reference(256);
    for (int i = 0; i < 256; ++i) {
        predicted[static_cast<std::size_t>(i)] = 10.0f;
        reference[static_cast<std::size_t>(i)] = i < 128 ? 0.0f : 20.0f;
    }
    // Each factor is the weight of the predicted style. The first 128 values take 0.3: 0.3 * 10 +
    // 0.7 * 0 = 3. The rest take 0.7: 0.7 * 10 + 0.3 * 20 = 13.
    const auto [acoustic, prosodic] = ops::blendStyles(predicted, reference, 0.3f, 0.7f);
    ASSERT_EQ(acoustic.size(), 128u);
    EXPECT_FLOAT_EQ(acoustic[5], 3.0f);
    EXPECT_FLOAT_EQ(prosodic[5], 13.0f);
    // Factors of 0 must give back the reference exactly, each half from its own place.
    const auto [keptA, keptP] = ops::blendStyles(predicted, reference, 0, 0);
    EXPECT_TRUE(std::equal(keptA.begin(), keptA.end(), reference.begin()));
    EXPECT_TRUE(std::equal(keptP.begin(), keptP.end(), reference.begin() + 128));
    EXPECT_THROW(ops::blendStyles(std::vector<float>(255), reference, 0, 0), std::invalid_argument);
}

TEST(StyleTTS2MultiArray, ArraysAreMadeWholeAndReadInLogicalOrder) {
    const auto made = StyleTTS2MultiArray::makeFloat32({0, 1, 2, 3, 4, 5}, {2, 3});
    EXPECT_EQ(StyleTTS2MultiArray::shape(*made), (std::vector<std::int64_t>{2, 3}));
    // A transposed view over the same memory reads as the transpose.
    const auto view = MLMultiArray::view(made, 0, {3, 2}, {1, 3});
    // With strides 1 and 3, element (r, c) lies at r + 3c, so the first row reads offsets 0 and 3.
    // A plain copy of the memory would give 0 to 5 in order.
    EXPECT_EQ(StyleTTS2MultiArray::toFloatArray(*view), (std::vector<float>{0, 3, 1, 4, 2, 5}));
    // An empty shape is a scalar with one element, and the integer is converted to float on
    // reading.
    EXPECT_EQ(StyleTTS2MultiArray::toFloatArray(*StyleTTS2MultiArray::makeInt32({7}, {})),
              (std::vector<float>{7}));
    // Three values can't fill the four places of a 2 by 2 shape.
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32({1, 2, 3}, {2, 2}), MLRuntimeError);
}
