/*
 * Checks in-place audio filters in three ways: against scipy's output on the same signal, against
 * results known in closed form for tiny signals, and for leaving samples untouched when a
 * parameter is unusable. For the scipy comparison, a synthetic signal goes out to text files, one
 * Python process filters all of them, and the results are read back and compared sample by sample.
 * The stage table ties the two sides together, since each entry holds both the text the script
 * reads and the call under test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "murmeltide/tts/frontend/AudioPostProcessor.hpp"
#include "murmeltide/tts/pockettts/PocketTtsSynthesizer.hpp"

namespace PocketTtsSynthesizer = murmeltide::tts::pockettts::PocketTtsSynthesizer;
namespace post = murmeltide::tts::AudioPostProcessor;
namespace fs = std::filesystem;

namespace {

std::vector<float> testSignal(std::size_t n, float rate) {
    // A DC offset, a low hum, a voice-band tone and a tone near the top of the band.
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        // The amplitudes add up to at most 0.9, so the signal stays within -1 to 1. At 24000
        // samples per second the 9000 Hz tone is still below the 12000 Hz limit.
        x[i] = static_cast<float>(0.1 + 0.3 * std::sin(2 * M_PI * 40 * t) +
                                  0.3 * std::sin(2 * M_PI * 440 * t) +
                                  0.2 * std::sin(2 * M_PI * 9000 * t));
    }
    return x;
}

// The same filters through scipy's lfilter, with coefficients made the same way in float32:
// one run for every stage (each head names one) over the same input.
std::vector<std::vector<double>> reference(const std::vector<std::string>& heads,
                                           const std::vector<float>& x) {
    // The process id keeps test processes running at the same time out of each other's files.
    const fs::path dir =
        fs::temp_directory_path() / ("murmeltide-filters-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string command = std::string("/usr/bin/python3 ") + FILTER_REFERENCE;
    for (std::size_t k = 0; k < heads.size(); ++k) {
        const fs::path in = dir / ("in" + std::to_string(k));
        // The stream closes at the end of each pass, so its contents are flushed before the script
        // starts.
        std::ofstream file(in);
        file << heads[k] << "\n";
        // Nine significant digits are enough to bring any float back exactly, so the script
        // filters the same input.
        file.precision(9);
        for (float v : x)
            file << v << "\n";
        command += " " + in.string() + " " + (dir / ("out" + std::to_string(k))).string();
    }
    // A failure here doesn't return, so the directory is still removed below.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::vector<double>> results;
    for (std::size_t k = 0; k < heads.size(); ++k) {
        std::ifstream out(dir / ("out" + std::to_string(k)));
        std::vector<double> y;
        // Reading ends at the first thing that is not a number; a missing file gives an empty
        // result, which the size check in expectNear reports.
        for (double v; out >> v;)
            y.push_back(v);
        results.push_back(std::move(y));
    }
    fs::remove_all(dir);
    return results;
}

// Reports the single largest deviation instead of one failure per sample. The assertion leaves
// only this function, so the caller goes on to its next stage.
void expectNear(const std::vector<float>& ours, const std::vector<double>& theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    double worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
        worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    EXPECT_LT(worst, 1e-5);
}

TEST(AudioPostProcessor, AgreesWithLfilterOnTheSameCoefficients) {
    const float rate = 24000;
    const std::vector<float> x = testSignal(24000, rate);
    struct Stage {
        std::string head;
        void (*run)(std::vector<float>&);
    };
    // Each head repeats the numbers in its lambda, with the chain's flag written as 1 or 0: "chain
    // 24000 -3 1" pairs with -3 and true. Change both together, or the two sides run different
    // filters.
    const std::vector<Stage> stages = {
        {"highpass 24000 80",
         [](std::vector<float>& s) { post::applyHighPassFilter(s, 24000, 80); }},
        {"lowpass 24000 3000",
         [](std::vector<float>& s) { post::applyLowPassFilter(s, 24000, 3000); }},
        {"shelf 24000 6000 -6",
         [](std::vector<float>& s) { post::applyHighShelf(s, 24000, 6000, -6); }},
        {"shelf 24000 2000 4",
         [](std::vector<float>& s) { post::applyHighShelf(s, 24000, 2000, 4); }},
        {"chain 24000 -3 1",
         [](std::vector<float>& s) { post::applyOutputChain(s, 24000, -3, true); }},
        {"chain 24000 0 0",
         [](std::vector<float>& s) { post::applyOutputChain(s, 24000, 0, false); }},
        {"pocket 24000", [](std::vector<float>& s) { PocketTtsSynthesizer::applyPostFilter(s); }},
    };
    std::vector<std::string> heads;
    for (const Stage& stage : stages)
        heads.push_back(stage.head);
    const std::vector<std::vector<double>> theirs = reference(heads, x);
    // Guards the indexing of theirs in the loop below.
    ASSERT_EQ(theirs.size(), stages.size());
    for (std::size_t k = 0; k < stages.size(); ++k) {
        SCOPED_TRACE(stages[k].head);
        // The filters overwrite their input, so every stage needs a fresh copy.
        std::vector<float> ours = x;
        stages[k].run(ours);
        expectNear(ours, theirs[k]);
    }
}

// The unary plus turns each lambda into a plain function pointer, giving the braced list one
// element type to loop over.
TEST(AudioPostProcessor, ShortAndSimpleSignals) {
    // One sample passes everything; two pass the shelf.
    for (auto run : {+[](std::vector<float>& s) { post::applyHighPassFilter(s, 24000, 80); },
                     +[](std::vector<float>& s) { post::applyLowPassFilter(s, 24000, 80); },
                     +[](std::vector<float>& s) { post::applyHighShelf(s, 24000, 6000, -6); },
                     +[](std::vector<float>& s) { post::applyOutputChain(s, 24000, -6, true); }}) {
        std::vector<float> one = {0.5f};
        run(one);
        EXPECT_EQ(one, std::vector<float>{0.5f});
    }
    std::vector<float> two = {0.5f, -0.25f};
    post::applyHighShelf(two, 24000, 6000, -6);
    EXPECT_EQ(two, (std::vector<float>{0.5f, -0.25f}));

    // A constant has no change to pass on, so everything after the first sample must be exactly
    // zero. Feeding the initial 0.7 back into the recursion would leave a decaying tail and fail.
    std::vector<float> constant(100, 0.7f);
    post::applyHighPassFilter(constant, 24000, 80);
    EXPECT_EQ(constant[0], 0.7f);
    for (std::size_t i = 1; i < constant.size(); ++i)
        EXPECT_EQ(constant[i], 0.0f);

    std::vector<float> step(50, 1.0f);
    step[0] = 0.0f;
    post::applyLowPassFilter(step, 24000, 1000);
    // The expected step response is 1 - (1 - a)^i. Here a is about 0.2075, so the samples run 0,
    // 0.2075, 0.3719 and on towards 1.
    const float rc = 1.0f / (1000 * 6.283185f), dt = 1.0f / 24000, a = dt / (rc + dt);
    EXPECT_EQ(step[0], 0.0f);
    for (std::size_t i = 1; i < step.size(); ++i)
        EXPECT_NEAR(step[i], 1.0f - std::pow(1.0f - a, static_cast<float>(i)), 1e-5f);

    // A gain of 0 dB should change nothing, but rounding in the arithmetic is allowed for, hence a
    // tolerance and not equality.
    std::vector<float> flat = testSignal(1000, 24000), shelved = flat;
    post::applyHighShelf(shelved, 24000, 6000, 0);
    for (std::size_t i = 0; i < flat.size(); ++i)
        EXPECT_NEAR(shelved[i], flat[i], 1e-5f);
}

TEST(AudioPostProcessor, UnusableParametersLeaveTheSamplesAlone) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> x = testSignal(2000, 24000);
    // The comparison is exact, and NaN never equals itself, so a filter that let a bad parameter
    // spread into the samples would fail too.
    auto unchanged = [&](auto run, const char* what) {
        std::vector<float> y = x;
        run(y);
        EXPECT_EQ(y, x) << what;
    };
    // Each bad value replaces one parameter at a time while the others stay usable, so a failure
    // points to the check for that parameter.
    for (float bad : {0.0f, -24000.0f, nan, inf}) {
        unchanged([&](auto& y) { post::applyHighPassFilter(y, bad, 80); }, "high-pass rate");
        unchanged([&](auto& y) { post::applyHighPassFilter(y, 24000, bad); }, "high-pass cutoff");
        unchanged([&](auto& y) { post::applyLowPassFilter(y, bad, 80); }, "low-pass rate");
        unchanged([&](auto& y) { post::applyLowPassFilter(y, 24000, bad); }, "low-pass cutoff");
        unchanged([&](auto& y) { post::applyHighShelf(y, bad, 6000, -6); }, "shelf rate");
        unchanged([&](auto& y) { post::applyHighShelf(y, 24000, bad, -6); }, "shelf frequency");
        unchanged([&](auto& y) { post::applyOutputChain(y, bad, -6, true); }, "chain rate");
    }
    // At or above half the rate the shelf would ring or grow without bound.
    unchanged([&](auto& y) { post::applyHighShelf(y, 24000, 12000, -6); }, "shelf at Nyquist");
    unchanged([&](auto& y) { post::applyHighShelf(y, 24000, 20000, -6); }, "shelf above Nyquist");
    unchanged([&](auto& y) { post::applyHighShelf(y, 24000, 6000, nan); }, "shelf NaN gain");
    // A chain at 8 kHz skips its 6 kHz shelf but still runs the high-pass.
    std::vector<float> low = x, highPassOnly = x;
    // Half of 8000 is 4000, which puts the 6000 Hz shelf out of range. Exact equality with the 80
    // Hz high-pass alone shows that the chain added nothing else.
    post::applyOutputChain(low, 8000, -6, false);
    post::applyHighPassFilter(highPassOnly, 8000, 80);
    EXPECT_EQ(low, highPassOnly);
    // Equal infinities would pass the comparison above, so finiteness is checked separately.
    for (float v : low)
        ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
