#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "murmeltide/audio/AudioBuffer.hpp"

namespace murmeltide::detail {

// The mean of a float buffer's channels over its first `frames` frames, planar or interleaved,
// into out[0, frames). Channels are summed in order and scaled once, so one channel comes out
// exactly as it went in.
inline void averageChannels(const AudioPCMBuffer& buffer, std::size_t frames, float* out) {
    const std::uint32_t channels = buffer.format().channelCount;
    const std::size_t stride = buffer.stride();
    if (frames == 0 || channels == 0)
        return;
    const float* first = buffer.floatChannelData(0);
    if (stride == 1) {
        std::memcpy(out, first, frames * sizeof(float));
    } else {
        for (std::size_t i = 0; i < frames; ++i)
            out[i] = first[i * stride];
    }
    for (std::uint32_t c = 1; c < channels; ++c) {
        const float* src = buffer.floatChannelData(c);
        for (std::size_t i = 0; i < frames; ++i)
            out[i] += src[i * stride];
    }
    if (channels > 1) {
        const float scale = 1.0f / static_cast<float>(channels);
        for (std::size_t i = 0; i < frames; ++i)
            out[i] *= scale;
    }
}

}  // namespace murmeltide::detail
