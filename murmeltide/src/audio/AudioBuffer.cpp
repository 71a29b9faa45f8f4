/*
 * Describes PCM sample formats and holds audio of one such format in a single block of bytes. The
 * constructor sizes the block from the format and the frame capacity; stride and channelStart then
 * turn a channel number into a position for both interleaved and planar data. The typed accessors
 * build on channelStart, and channelAsFloat builds on them to give any sample type as floats.
 */
#include "murmeltide/audio/AudioBuffer.hpp"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "murmeltide/common/NumberFormat.hpp"

namespace murmeltide {

// The finiteness test also rejects NaN and infinity as sample rates.
bool AudioFormat::isValid() const {
    return std::isfinite(sampleRate) && sampleRate > 0 && channelCount > 0;
}

std::size_t AudioFormat::bytesPerSample() const {
    switch (commonFormat) {
        case CommonFormat::pcmFormatFloat32:
            return 4;
        case CommonFormat::pcmFormatFloat64:
            return 8;
        case CommonFormat::pcmFormatInt16:
            return 2;
        case CommonFormat::pcmFormatInt32:
            return 4;
    }
    return 4;
}

std::string AudioFormat::description() const {
    // Indexed by the enumerator's value, so the order must match the declaration of CommonFormat.
    const char* names[] = {"Float32", "Float64", "Int16", "Int32"};
    return std::to_string(channelCount) + " ch, " + formatDouble(sampleRate) + " Hz, " +
           names[static_cast<int>(commonFormat)] +
           (interleaved ? ", interleaved" : ", deinterleaved");
}

bool formatsMatch(const AudioFormat& a, const AudioFormat& b) {
    return a.sampleRate == b.sampleRate && a.channelCount == b.channelCount &&
           a.commonFormat == b.commonFormat && a.interleaved == b.interleaved;
}

AudioPCMBuffer::AudioPCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
    if (!format.isValid()) {
        throw std::invalid_argument("invalid audio format " + format.description());
    }
    // Sized for the full capacity: 480 frames of two Float32 channels take 480 * 2 * 4 = 3840
    // bytes.
    storage_.resize(static_cast<std::size_t>(frameCapacity) * format.channelCount *
                    format.bytesPerSample());
}

void AudioPCMBuffer::setFrameLength(std::uint32_t frames) noexcept {
    // Requests beyond the capacity are cut silently, which keeps reads over frameLength_ inside
    // the storage.
    frameLength_ = std::min(frames, frameCapacity_);
}

std::size_t AudioPCMBuffer::stride() const noexcept {
    return format_.interleaved ? format_.channelCount : 1;
}

const std::byte* AudioPCMBuffer::channelStart(std::uint32_t channel) const noexcept {
    if (channel >= format_.channelCount)
        return nullptr;
    // Planar channels are spaced by capacity, not by current length, so changing the length never
    // moves them. For Int16 and a capacity of 480, channel 1 starts at byte 960; interleaved, it
    // starts at byte 2.
    std::size_t offset = format_.interleaved ? channel * format_.bytesPerSample()
                                             : static_cast<std::size_t>(channel) * frameCapacity_ *
                                                   format_.bytesPerSample();
    return storage_.data() + offset;
}

// Each accessor returns null when the format holds another sample type or the channel does not
// exist. Neighbouring samples of a channel are stride() elements apart, not necessarily one.
#define MURMELTIDE_CHANNEL_ACCESSOR(Type, name, fmt)                         \
    Type* AudioPCMBuffer::name(std::uint32_t channel) noexcept {             \
        return const_cast<Type*>(std::as_const(*this).name(channel));        \
    }                                                                        \
    const Type* AudioPCMBuffer::name(std::uint32_t channel) const noexcept { \
        if (format_.commonFormat != CommonFormat::fmt)                       \
            return nullptr;                                                  \
        return reinterpret_cast<const Type*>(channelStart(channel));         \
    }

MURMELTIDE_CHANNEL_ACCESSOR(float, floatChannelData, pcmFormatFloat32)
MURMELTIDE_CHANNEL_ACCESSOR(double, doubleChannelData, pcmFormatFloat64)
MURMELTIDE_CHANNEL_ACCESSOR(std::int16_t, int16ChannelData, pcmFormatInt16)
MURMELTIDE_CHANNEL_ACCESSOR(std::int32_t, int32ChannelData, pcmFormatInt32)
#undef MURMELTIDE_CHANNEL_ACCESSOR

std::vector<float> AudioPCMBuffer::channelAsFloat(std::uint32_t channel) const {
    std::vector<float> out(frameLength_);
    // A channel that does not exist yields silence of the current length, not an empty vector.
    if (channel >= format_.channelCount || frameLength_ == 0)
        return out;
    const std::size_t s = stride();
    auto convert = [&](const auto* p, float scale) {
        for (std::uint32_t i = 0; i < frameLength_; ++i)
            out[i] = static_cast<float>(p[i * s]) * scale;
    };
    switch (format_.commonFormat) {
        case CommonFormat::pcmFormatFloat32:
            if (s == 1) {
                std::memcpy(out.data(), floatChannelData(channel), out.size() * sizeof(float));
            } else {
                convert(floatChannelData(channel), 1.0f);
            }
            break;
        case CommonFormat::pcmFormatFloat64:
            convert(doubleChannelData(channel), 1.0f);
            break;
        case CommonFormat::pcmFormatInt16:
            // Full scale maps to -1: -32768 becomes -1.0 and 16384 becomes 0.5.
            convert(int16ChannelData(channel), 1.0f / 32768.0f);
            break;
        case CommonFormat::pcmFormatInt32:
            // The cast to float comes first and rounds, so the largest value, 2147483647, becomes
            // exactly 1.0.
            convert(int32ChannelData(channel), 1.0f / 2147483648.0f);
            break;
    }
    return out;
}

}  // namespace murmeltide
