#pragma once

#include <array>
#include <cstdint>

#include "platform/AudioFormat.h"

namespace tessarine {

// The most channels a captured buffer may have.
inline constexpr std::uint32_t maxAudioChannels = 32;

// 32-bit float with the channels interleaved: how the sound server delivers captured audio and
// how it goes into the recorded files.
inline AudioFormat interleavedFloatFormat(double sampleRate, std::uint32_t channels) {
    return {sampleRate, channels, SampleType::Float32, true};
}

// Frames owned by someone else, valid only during the call they are handed to: one block when
// interleaved (or mono), one block per channel otherwise. Audio threads pass these around
// instead of copying into buffers of their own.
struct AudioBufferView {
    AudioFormat format;
    std::uint32_t frames = 0;
    std::array<const void*, maxAudioChannels> planes{};

    static AudioBufferView interleavedFloat(const float* samples, std::uint32_t frames, double rate,
                                            std::uint32_t channels) {
        AudioBufferView view;
        view.format = interleavedFloatFormat(rate, channels);
        view.frames = frames;
        view.planes[0] = samples;
        return view;
    }

    std::uint32_t planeCount() const { return format.interleaved ? 1 : format.channelCount; }
    bool isFloat() const { return format.sampleType == SampleType::Float32; }
    // A valid format, no more channels than we carry, and data in every block.
    bool hasData() const {
        if (!format.isValid() || format.channelCount > maxAudioChannels)
            return false;
        for (std::uint32_t p = 0; p < planeCount(); ++p) {
            if (!planes[p])
                return false;
        }
        return true;
    }
    // Sample `frame` of `channel` as a float (16-bit samples scaled to -1...1).
    float sample(std::uint32_t channel, std::uint32_t frame) const {
        const std::uint32_t plane = format.interleaved ? 0 : channel;
        const std::size_t index =
            format.interleaved ? std::size_t(frame) * format.channelCount + channel : frame;
        if (isFloat())
            return static_cast<const float*>(planes[plane])[index];
        return static_cast<const std::int16_t*>(planes[plane])[index] / 32768.0f;
    }
};

}  // namespace tessarine
