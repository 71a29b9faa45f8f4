/*
 * Holds PCM audio as raw byte blocks, one for interleaved formats or one per channel for planar
 * ones, and measures its loudness. When the format is invalid, the capacity zero or memory short,
 * a buffer stays without blocks, and floatChannelData then returns null. frameCapacity_ bounds
 * frameLength_, and copying and measuring look only at the frames in use.
 */
#include "recording/AudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tessarine {

QString describeAudioFormat(const AudioFormat& format) {
    const double rate = std::trunc(format.sampleRate);
    // Formats the audio layers make always carry a finite rate; anything else is shown as-is.
    const QString hertz = (std::isfinite(rate) && std::fabs(rate) < 9.2e18)
                              ? QString::number(static_cast<qint64>(rate))
                              : QString::number(format.sampleRate);
    return hertz + QStringLiteral(" Hz, ") + QString::number(format.channelCount) +
           QStringLiteral(" ch");
}

AudioPCMBuffer::AudioPCMBuffer(const AudioFormat& format, std::uint32_t frameCapacity)
    : format_(format) {
    if (!format.isValid() || frameCapacity == 0) return;
    const std::size_t blocks = format.interleaved ? 1 : format.channelCount;
    // Widening to size_t first keeps the product from being computed in 32 bits. For 480 stereo
    // frames of 4-byte samples, interleaved gives one block of 3840 bytes and planar gives two of
    // 1920.
    const std::size_t perBlock = std::size_t(frameCapacity) * format.bytesPerSample() *
                                 (format.interleaved ? format.channelCount : 1);
    try {
        blocks_.assign(blocks, std::vector<std::byte>(perBlock));
    } catch (const std::bad_alloc&) {
        blocks_.clear();
        return;
    }
    frameCapacity_ = frameCapacity;
}

void AudioPCMBuffer::setFrameLength(std::uint32_t frames) {
    frameLength_ = std::min(frames, frameCapacity_);
}

std::size_t AudioPCMBuffer::blockByteCapacity() const {
    return blocks_.empty() ? 0 : blocks_.front().size();
}

float* AudioPCMBuffer::floatChannelData(std::uint32_t c) {
    if (format_.sampleType != SampleType::Float32 || format_.interleaved || c >= blocks_.size())
        return nullptr;
    return reinterpret_cast<float*>(blocks_[c].data());
}

const float* AudioPCMBuffer::floatChannelData(std::uint32_t c) const {
    return const_cast<AudioPCMBuffer*>(this)->floatChannelData(c);
}

AudioPCMBuffer AudioPCMBuffer::copy() const {
    // The copy's capacity is the source's frameLength_, so unused room is dropped: with 480 of
    // 1024 planar 4-byte frames in use, 1920 bytes per block are copied, not 4096. A length of 0
    // gives a buffer without blocks.
    AudioPCMBuffer out(format_, frameLength_);
    if (out.isNull()) return out;
    const std::size_t bytes = out.blockByteCapacity();
    for (std::size_t b = 0; b < blocks_.size(); ++b)
        std::memcpy(out.blocks_[b].data(), blocks_[b].data(), bytes);
    out.frameLength_ = frameLength_;
    return out;
}

// Returns the RMS of the loudest channel, not an average over channels: a silent channel beside a
// constant 0.5 gives 0.5. A null channel pointer makes the whole result 0, even after other
// channels were measured.
float planarRMS(const float* const* channels, std::uint32_t channelCount, std::size_t frames) {
    if (channelCount == 0 || frames == 0) return 0;
    float loudest = 0;
    for (std::uint32_t c = 0; c < channelCount; ++c) {
        const float* x = channels[c];
        if (!x) return 0;
        // Four partial sums let the compiler vectorise without reordering one long chain.
        float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        std::size_t i = 0;
        for (; i + 4 <= frames; i += 4) {
            s0 += x[i] * x[i];
            s1 += x[i + 1] * x[i + 1];
            s2 += x[i + 2] * x[i + 2];
            s3 += x[i + 3] * x[i + 3];
        }
        for (; i < frames; ++i) s0 += x[i] * x[i];
        const float rms = std::sqrt(((s0 + s1) + (s2 + s3)) / float(frames));
        loudest = std::max(loudest, rms);
    }
    return loudest;
}

float bufferRMS(const AudioPCMBuffer& buffer) {
    const AudioFormat& f = buffer.format();
    if (buffer.isNull() || f.sampleType != SampleType::Float32 || f.interleaved) return 0;
    std::vector<const float*> channels(f.channelCount);
    for (std::uint32_t c = 0; c < f.channelCount; ++c) channels[c] = buffer.floatChannelData(c);
    return planarRMS(channels.data(), f.channelCount, buffer.frameLength());
}

}  // namespace tessarine
