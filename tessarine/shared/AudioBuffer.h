#pragma once

// PCM audio as the capture hands it on and the transcription sessions take it: a buffer of
// frames in a format (platform/AudioFormat.h).

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/AudioBufferView.h"
#include "platform/AudioFormat.h"

namespace tessarine {

// "<whole hertz> Hz, <channels> ch": the short form of a format in start-up diagnostics. The
// fraction of the rate is dropped, never rounded up.
QString describeAudioFormat(const AudioFormat& format);

// Frames of one format, allocated once at a fixed capacity. Non-interleaved audio keeps one
// block per channel; interleaved audio keeps one block for all of them.
class AudioPCMBuffer {
public:
    // An invalid format or a capacity of 0 gives a buffer that holds nothing (isNull()).
    AudioPCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity);

    bool isNull() const { return blocks_.empty(); }
    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t frames);

    // How many blocks the buffer keeps (the channel count, or 1 when interleaved).
    std::size_t blockCount() const { return blocks_.size(); }
    std::byte* blockData(std::size_t block) { return blocks_[block].data(); }
    const std::byte* blockData(std::size_t block) const { return blocks_[block].data(); }
    std::size_t blockByteCapacity() const;

    // Channel `c`'s samples, or null when the buffer holds another sample type or layout.
    float* floatChannelData(std::uint32_t c);
    const float* floatChannelData(std::uint32_t c) const;

    // A copy holding exactly the frames in use (capacity = frame length); null when the source
    // holds none or the storage cannot be had.
    AudioPCMBuffer copy() const;
    // The frames in use, as the capture passes audio on (no data when null).
    AudioBufferView view() const;

private:
    AudioFormat format_;
    std::uint32_t frameCapacity_ = 0;
    std::uint32_t frameLength_ = 0;
    std::vector<std::vector<std::byte>> blocks_;
};

struct BufferLevel {
    std::uint32_t frames = 0;
    float level = 0;  // the largest per-channel root mean square
};

// The loudness of a buffer: per channel the root mean square of its float samples, and the
// largest of these, with the frame count; (0, 0) without float data, channels or frames. Allocates
// nothing: the capture calls it on its audio threads.
BufferLevel bufferRMS(const AudioBufferView& buffer);

}  // namespace tessarine
