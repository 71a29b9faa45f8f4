/*
 * Allocates PCM storage, lends it out as raw channel pointers or a view, and measures its
 * loudness. A buffer starts with zeroed storage and a frame length of 0; whoever fills it must
 * then set the length, because copying and viewing go by the length, not the capacity. Empty block
 * storage is the one sign of a null buffer, and the methods here test it instead of throwing.
 */
#include "shared/AudioBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace tessarine {

QString describeAudioFormat(const AudioFormat& format) {
    // 44100.7 becomes 44100. NaN and infinity pass through trunc unchanged, and converting them or
    // a huge value to qint64 would be undefined, hence the range check that follows.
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
    if (!format.isValid() || frameCapacity == 0)
        return;
    const std::size_t blocks = format.interleaved ? 1 : format.channelCount;
    // 480 stereo Float32 frames take two blocks of 1920 bytes when non-interleaved, or one block
    // of 3840 bytes when interleaved.
    const std::size_t perBlock = std::size_t(frameCapacity) * format.bytesPerSample() *
                                 (format.interleaved ? format.channelCount : 1);
    try {
        blocks_.assign(blocks, std::vector<std::byte>(perBlock));
    } catch (const std::bad_alloc&) {
        // Running out of memory gives a null buffer rather than an exception. The capacity is
        // still 0 here, so setFrameLength() can't claim frames that have no storage.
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
    // The new capacity is the length in use, so a source with no frames yields a null copy through
    // the constructor's own check.
    AudioPCMBuffer out(format_, frameLength_);
    if (out.isNull())
        return out;
    // The size comes from the smaller copy, which keeps the memcpy within both blocks: 480 mono
    // float frames out of a capacity of 4800 copy 1920 bytes.
    const std::size_t bytes = out.blockByteCapacity();
    for (std::size_t b = 0; b < blocks_.size(); ++b)
        std::memcpy(out.blocks_[b].data(), blocks_[b].data(), bytes);
    out.frameLength_ = frameLength_;
    return out;
}

AudioBufferView AudioPCMBuffer::view() const {
    AudioBufferView view;
    view.format = format_;
    // The planes array is indexed by block, so a buffer with more blocks than maxAudioChannels
    // gets a view with its format but no samples.
    if (isNull() || blocks_.size() > maxAudioChannels)
        return view;
    view.frames = frameLength_;
    // The view borrows these pointers and must not outlive the buffer.
    for (std::size_t b = 0; b < blocks_.size(); ++b)
        view.planes[b] = blocks_[b].data();
    return view;
}

namespace {
// One channel's sum of squares, in doubles (levels are compared with fixed thresholds) and four
// partial sums, so the compiler vectorises without reordering one long chain.
double sumOfSquares(const float* x, std::size_t frames) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    std::size_t i = 0;
    for (; i + 4 <= frames; i += 4) {
        s0 += double(x[i]) * x[i];
        s1 += double(x[i + 1]) * x[i + 1];
        s2 += double(x[i + 2]) * x[i + 2];
        s3 += double(x[i + 3]) * x[i + 3];
    }
    // Takes the frames left after the groups of four: with 10 frames, the last two.
    for (; i < frames; ++i)
        s0 += double(x[i]) * x[i];
    return (s0 + s1) + (s2 + s3);
}
}  // namespace

BufferLevel bufferRMS(const AudioBufferView& buffer) {
    if (!buffer.hasData() || !buffer.isFloat() || buffer.frames == 0)
        return {0, 0};
    const std::uint32_t channels = buffer.format.channelCount;
    float largest = 0;
    // Interleaved mono has the same layout as a single plane, so it takes the faster branch below.
    if (buffer.format.interleaved && channels > 1) {
        // One pass over interleaved frames, a sum per channel.
        double sums[maxAudioChannels] = {};
        const float* s = static_cast<const float*>(buffer.planes[0]);
        for (std::uint32_t f = 0; f < buffer.frames; ++f) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                const float v = *s++;
                sums[c] += double(v) * v;
            }
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            largest = std::max(largest, float(std::sqrt(sums[c] / buffer.frames)));
        }
    } else {
        for (std::uint32_t c = 0; c < buffer.planeCount(); ++c) {
            const double sum =
                sumOfSquares(static_cast<const float*>(buffer.planes[c]), buffer.frames);
            // Taking the maximum keeps a silent channel from diluting a loud one: channels at 0.5
            // and 0.1 give 0.5.
            largest = std::max(largest, float(std::sqrt(sum / buffer.frames)));
        }
    }
    return {buffer.frames, largest};
}

}  // namespace tessarine
