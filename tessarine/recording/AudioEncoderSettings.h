#pragma once

// The settings of the compressed recordings: the sample rate moved onto the nearest standard
// rate, and a bit rate of 64 kbit/s per channel, or the nearest the encoder accepts.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "shared/AudioFile.h"

namespace tessarine::AudioEncoderSettings {

inline constexpr double standardRates[] = {8000,  11025, 12000, 16000, 22050,
                                           24000, 32000, 44100, 48000};
inline constexpr double fallbackRate = 48000;
inline constexpr std::int64_t targetBitRatePerChannel = 64000;

// One of the standard rates: the rate itself when it is one, else the nearest (the lower of two
// equally near); 48000 for a rate that is not above 0 or no number.
double standardSampleRate(double rate);

// The bit-rate ranges the encoder offers for a format; nothing when it cannot be asked.
using BitRateRanges =
    std::function<std::optional<std::vector<BitRateRange>>(std::uint32_t channels, double rate)>;

// Of the ranges with a maximum above 0, the first whose nearest rate to channels x 64000 is
// nearest; nothing without such a range.
std::optional<std::int64_t> chooseBitRate(std::uint32_t channels,
                                          const std::vector<BitRateRange>& ranges);

AacEncoderSettings aacSettings(std::uint32_t channels, double sampleRate,
                               const BitRateRanges& ranges = aacEncoderBitRateRanges);

}  // namespace tessarine::AudioEncoderSettings
