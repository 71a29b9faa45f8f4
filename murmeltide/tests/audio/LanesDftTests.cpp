// The sixteen-lane power spectra against a plain DFT in double precision, at every width this
// computer runs: sizes whose halves take an odd and an even number of radix-2 stages, windows
// that start and end inside a block of sixteen samples, and lanes that are silent or far louder
// than the others.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "AudioFixtures.hpp"
#include "LanesDft.hpp"
#include "common/CpuFeatures.hpp"

using murmeltide::cpu::Path;
using murmeltide::cpu::ScopedPath;
using murmeltide::detail::LanesDft;

namespace {

constexpr int kLanes = LanesDft::kLanes;

// Frame f's samples in [first, end), zero elsewhere, as the front end windows them.
std::vector<float> frames(int n, int first, int end) {
    std::vector<float> rows(static_cast<std::size_t>(kLanes * n), 0.0f);
    std::uint32_t s = 17;
    for (int f = 0; f < kLanes; ++f) {
        for (int j = first; j < end; ++j) {
            s = s * 1664525u + 1013904223u;
            float x = static_cast<float>(s >> 8) / 16777216.0f - 0.5f;
            if (f == 3)
                x = 0;  // a silent lane
            else if (f == 7)
                x *= 1000;  // a loud one beside quiet ones
            else if (f == 11)
                x = std::cos(2 * static_cast<float>(M_PI) * 5 * static_cast<float>(j) / n);
            rows[static_cast<std::size_t>(f * n + j)] = x;
        }
    }
    return rows;
}

}  // namespace

TEST(LanesDft, FitsPowersOfTwoFromSixteen) {
    for (int n : {16, 32, 512, 2048})
        EXPECT_TRUE(LanesDft::fits(n)) << n;
    for (int n : {0, 8, 15, 400, 510, 513})
        EXPECT_FALSE(LanesDft::fits(n)) << n;
}

TEST(LanesDft, EveryWidthGivesThePlainSpectrum) {
    struct Size {
        int n, first, end;
    };
    // Halves of 8, 16, 32, 256 and 512 values: 3, 4, 5, 8 and 9 radix-2 stages.
    for (const Size size : {Size{16, 0, 16}, Size{32, 3, 29}, Size{64, 7, 57}, Size{512, 56, 456},
                            Size{1024, 0, 1000}}) {
        SCOPED_TRACE(size.n);
        const auto rows = frames(size.n, size.first, size.end);
        const std::size_t bins = static_cast<std::size_t>(size.n / 2 + 1);
        LanesDft dft(size.n, size.first, size.end);
        ASSERT_TRUE(dft.ready());
        std::vector<float> plain(bins * kLanes, -1.0f);
        {
            ScopedPath portable(Path::portable);
            dft.powerSpectra(rows.data(), plain.data());
        }
        for (int f = 0; f < kLanes; ++f) {
            SCOPED_TRACE(f);
            const auto want = fixtures::plainPowerSpectrum(rows.data() + f * size.n, size.n);
            double peak = 0;
            for (double p : want)
                peak = std::max(peak, p);
            for (std::size_t k = 0; k < bins; ++k) {
                const float got = plain[k * kLanes + static_cast<std::size_t>(f)];
                if (f == 3)
                    ASSERT_EQ(got, 0.0f) << k;
                else
                    ASSERT_NEAR(got, want[k], 1e-5 * peak) << k;
            }
        }
        for (const Path path : {Path::avx2, Path::avx512}) {
            if (!murmeltide::cpu::supported(path))
                continue;
            std::vector<float> wide(plain.size(), -1.0f);
            ScopedPath forced(path);
            dft.powerSpectra(rows.data(), wide.data());
            for (std::size_t i = 0; i < wide.size(); ++i)
                ASSERT_EQ(wide[i], plain[i]) << murmeltide::cpu::name(path) << " at " << i;
        }
    }
}

// Frames windowed as they are read, overlapping and starting anywhere in the samples (negative
// samples meet the zeros around the window too), give the power of the windowed rows bit for bit.
TEST(LanesDft, WindowingOnTheWayInGivesTheWindowedRows) {
    struct Size {
        int n, first, end, hop, shift;
    };
    for (const Size size :
         {Size{512, 56, 456, 160, 3}, Size{64, 7, 57, 13, 1}, Size{16, 0, 16, 5, 0}}) {
        SCOPED_TRACE(size.n);
        LanesDft dft(size.n, size.first, size.end);
        ASSERT_TRUE(dft.ready());
        ASSERT_LE(dft.readBegin(), size.first);
        ASSERT_GE(dft.readEnd(), size.end);
        const auto n = static_cast<std::size_t>(size.n);
        std::vector<float> window(n, 0.0f);
        for (int s = size.first; s < size.end; ++s)
            window[static_cast<std::size_t>(s)] =
                0.5f - 0.5f * std::cos(2 * static_cast<float>(M_PI) * static_cast<float>(s) /
                                       static_cast<float>(size.n));
        std::vector<float> samples(static_cast<std::size_t>(size.shift + (kLanes - 1) * size.hop) +
                                   n);
        std::uint32_t state = 5;
        for (float& x : samples) {
            state = state * 1664525u + 1013904223u;
            x = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
        }
        const float* start = samples.data() + size.shift;
        std::vector<float> rows(kLanes * n, 0.0f);
        for (std::size_t f = 0; f < kLanes; ++f) {
            for (int s = size.first; s < size.end; ++s) {
                const auto j = static_cast<std::size_t>(s);
                rows[f * n + j] = start[f * static_cast<std::size_t>(size.hop) + j] * window[j];
            }
        }
        for (const Path path : murmeltide::cpu::kPaths) {
            if (!murmeltide::cpu::supported(path))
                continue;
            ScopedPath forced(path);
            std::vector<float> want((n / 2 + 1) * kLanes, -1.0f), got(want.size(), -2.0f);
            dft.powerSpectra(rows.data(), want.data());
            dft.windowedPowerSpectra(start, static_cast<std::size_t>(size.hop), window.data(),
                                     got.data());
            for (std::size_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << murmeltide::cpu::name(path) << " at " << i;
        }
    }
}

// One transform's values never reach the next: the working memory is rewritten whole each time.
TEST(LanesDft, ATransformKeepsNothingOfThePreviousOne) {
    const auto loud = frames(512, 56, 456);
    const std::vector<float> silent(loud.size(), 0.0f);
    LanesDft dft(512, 56, 456);
    std::vector<float> power(257 * kLanes, -1.0f);
    dft.powerSpectra(loud.data(), power.data());
    dft.powerSpectra(silent.data(), power.data());
    for (float p : power)
        ASSERT_EQ(p, 0.0f);
}
