#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murmeltide {

enum class CommonFormat { pcmFormatFloat32, pcmFormatFloat64, pcmFormatInt16, pcmFormatInt32 };

// Sample format, rate, channel count and interleaving of PCM audio.
struct AudioFormat {
    CommonFormat commonFormat = CommonFormat::pcmFormatFloat32;
    double sampleRate = 16000;
    std::uint32_t channelCount = 1;
    bool interleaved = false;

    // 32-bit float, non-interleaved.
    static AudioFormat standard(double sampleRate, std::uint32_t channels = 1) {
        return {CommonFormat::pcmFormatFloat32, sampleRate, channels, false};
    }
    // A positive finite rate and at least one channel.
    bool isValid() const;
    std::size_t bytesPerSample() const;
    // For example "2 ch, 44100.0 Hz, Float32, interleaved".
    std::string description() const;
};

// The format-match test of conversion: rates equal as doubles (NaN never matches), equal channel
// counts and common formats, and the same interleaving.
bool formatsMatch(const AudioFormat& a, const AudioFormat& b);

// A block of PCM frames in one format, allocated once at its capacity.
class AudioPCMBuffer {
public:
    // Throws std::bad_alloc when the storage cannot be had, std::invalid_argument for an
    // invalid format.
    AudioPCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity);

    const AudioFormat& format() const noexcept { return format_; }
    std::uint32_t frameCapacity() const noexcept { return frameCapacity_; }
    std::uint32_t frameLength() const noexcept { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t frames) noexcept;

    // Distance in elements between consecutive frames of one channel: the channel count when
    // interleaved, else 1.
    std::size_t stride() const noexcept;
    // Channel c's first element, or null when the buffer does not hold that type.
    float* floatChannelData(std::uint32_t channel) noexcept;
    const float* floatChannelData(std::uint32_t channel) const noexcept;
    double* doubleChannelData(std::uint32_t channel) noexcept;
    const double* doubleChannelData(std::uint32_t channel) const noexcept;
    std::int16_t* int16ChannelData(std::uint32_t channel) noexcept;
    const std::int16_t* int16ChannelData(std::uint32_t channel) const noexcept;
    std::int32_t* int32ChannelData(std::uint32_t channel) noexcept;
    const std::int32_t* int32ChannelData(std::uint32_t channel) const noexcept;

    // Frames 0 ... frameLength - 1 of channel c as floats (integers scaled to -1 ... 1).
    std::vector<float> channelAsFloat(std::uint32_t channel) const;

    std::byte* bytes() noexcept { return storage_.data(); }
    const std::byte* bytes() const noexcept { return storage_.data(); }
    std::size_t byteCapacity() const noexcept { return storage_.size(); }

private:
    const std::byte* channelStart(std::uint32_t channel) const noexcept;

    AudioFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::vector<std::byte> storage_;
};

// Captured audio as it arrives from a capture stream: an optional stream description and the
// bytes of sampleCount frames laid out as that description says.
struct AudioSampleBuffer {
    std::optional<AudioFormat> format;
    std::int64_t sampleCount = 0;
    std::vector<std::byte> data;
};

}  // namespace murmeltide
