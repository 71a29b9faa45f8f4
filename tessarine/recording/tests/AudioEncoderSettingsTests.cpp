/*
 * Checks how an arbitrary input rate and a list of offered bit-rate ranges are turned into encoder
 * settings, including input that allows no choice.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "recording/AudioEncoderSettings.h"

using namespace tessarine;

TEST(AudioEncoderSettings, StandardRatesAndBitRates) {
    using namespace AudioEncoderSettings;
    struct Rate {
        double in, out;
    };
    // The nearest rate wins: 46000 is 1900 from 44100 and 2000 from 48000. 9512.5 lies exactly
    // between 8000 and 11025, and the lower one is taken.
    for (const Rate r : {Rate{0, 48000}, Rate{-1, 48000}, Rate{std::nan(""), 48000},
                         Rate{44100, 44100}, Rate{46000, 44100}, Rate{96000, 48000},
                         Rate{10000, 11025}, Rate{9512.5, 8000}, Rate{16000, 16000}})
        EXPECT_EQ(standardSampleRate(r.in), r.out) << r.in;

    EXPECT_EQ(chooseBitRate(2, {{64000, 64000}, {96000, 96000}, {128000, 128000}}), 128000);
    EXPECT_EQ(chooseBitRate(1, {{32000, 48000}, {80000, 128000}}), 48000);
    EXPECT_EQ(chooseBitRate(1, {}), std::nullopt);
    EXPECT_EQ(chooseBitRate(1, {{0, 0}, {10, -5}}), std::nullopt);
    EXPECT_EQ(aacSettings(1, 16000, [](std::uint32_t, double) { return std::nullopt; }).bitRate,
              std::nullopt);
    // FFmpeg's encoder is one wide range: the target itself.
    EXPECT_EQ(aacSettings(2, 48000), (AacEncoderSettings{48000, 2, 128000}));
}
