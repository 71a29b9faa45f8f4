#pragma once

#include <cstddef>
#include <cstdint>

namespace tessarine {

enum class SampleType { Float32, Int16 };

// How the samples of audio are laid out: rate, channels, sample type, and whether the channels
// are interleaved in one block or kept in one block each.
struct AudioFormat {
    double sampleRate = 48000;
    std::uint32_t channelCount = 1;
    SampleType sampleType = SampleType::Float32;
    bool interleaved = false;

    // 32-bit float, one buffer per channel: what the recorder hands the live sessions.
    static AudioFormat floatPlanar(double sampleRate, std::uint32_t channels) {
        return {sampleRate, channels, SampleType::Float32, false};
    }
    std::size_t bytesPerSample() const { return sampleType == SampleType::Float32 ? 4 : 2; }
    // A positive finite rate and at least one channel.
    bool isValid() const;
    bool operator==(const AudioFormat&) const = default;
};

}  // namespace tessarine
