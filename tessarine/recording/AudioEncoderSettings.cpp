/*
 * Derives the encoder's settings from a channel count and a sample rate. aacSettings() asks a
 * range function what the encoder takes and has chooseBitRate() pick from it. It passes the rate
 * on as given, so a caller who wants a standard one calls standardSampleRate() first.
 */
#include "recording/AudioEncoderSettings.h"

#include <cmath>
#include <limits>

namespace tessarine::AudioEncoderSettings {

double standardSampleRate(double rate) {
    if (!(rate > 0))
        return fallbackRate;
    double best = standardRates[0];
    // 10000 becomes 11025, which is 1025 away, while 8000 and 12000 are 2000 away.
    for (const double standard : standardRates) {
        if (standard == rate)
            return standard;
        // Strictly nearer only: the lower of two equally near rates stays.
        if (std::fabs(standard - rate) < std::fabs(best - rate))
            best = standard;
    }
    return best;
}

std::optional<std::int64_t> chooseBitRate(std::uint32_t channels,
                                          const std::vector<BitRateRange>& ranges) {
    const double target = double(channels) * double(targetBitRatePerChannel);
    std::optional<std::int64_t> chosen;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const BitRateRange& range : ranges) {
        if (!(range.maximum > 0))
            continue;
        // Two channels aim at 128000; a range of 16000 to 96000 clamps that to 96000, a distance
        // of 32000.
        const double clamped = std::min(std::max(target, range.minimum), range.maximum);
        const auto candidate = std::int64_t(std::trunc(clamped));
        const double distance = std::fabs(double(candidate) - target);
        // The infinite start lets the first usable range in; an equal distance later does not
        // replace it.
        if (distance < bestDistance) {
            bestDistance = distance;
            chosen = candidate;
        }
    }
    return chosen;
}

AacEncoderSettings aacSettings(std::uint32_t channels, double sampleRate,
                               const BitRateRanges& ranges) {
    AacEncoderSettings settings{sampleRate, channels, std::nullopt};
    if (const auto offered = ranges ? ranges(channels, sampleRate) : std::nullopt)
        settings.bitRate = chooseBitRate(channels, *offered);
    return settings;
}

}  // namespace tessarine::AudioEncoderSettings
