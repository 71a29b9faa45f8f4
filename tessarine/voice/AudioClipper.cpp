#include "voice/AudioClipper.h"

#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "foundation/PrivateTempFile.h"
#include "shared/AudioFile.h"

namespace tessarine {

AudioClipperError AudioClipperError::conversionFailed(const QString& underlying) {
    return {AudioClipperErrorKind::ConversionFailed,
            QStringLiteral("Audio conversion failed: ") + underlying};
}
AudioClipperError AudioClipperError::emptyRange() {
    return {AudioClipperErrorKind::EmptyRange, QStringLiteral("Requested clip range is empty.")};
}
AudioClipperError AudioClipperError::readFailed() {
    return {AudioClipperErrorKind::ReadFailed, QStringLiteral("Could not read the source audio.")};
}
AudioClipperError AudioClipperError::writeFailed() {
    return {AudioClipperErrorKind::WriteFailed, QStringLiteral("Could not write the audio clip.")};
}

namespace {

// Frames read per step: the range streams through in blocks, so memory follows the clip, not the
// length of the range, and a frame count never has to fit 32 bits.
constexpr std::uint32_t blockFrames = 65536;

// Full scale maps to 32768 steps, the inverse of how the recorder's reader scales 16-bit samples;
// what lies beyond is held at the limits (never wrapped), and a sample that is not a number is
// silence.
void appendInt16(QByteArray& out, const float* samples, std::uint32_t count) {
    const qsizetype at = out.size();
    out.resize(at + qsizetype(count) * 2);
    auto* p = reinterpret_cast<std::int16_t*>(out.data() + at);
    for (std::uint32_t i = 0; i < count; ++i) {
        const float scaled = samples[i] * 32768.0f;
        const float held = scaled >= 32767.0f ? 32767.0f : scaled > -32768.0f ? scaled : -32768.0f;
        const auto v = std::int16_t(std::isnan(scaled) ? 0.0f : std::nearbyint(held));
        qToLittleEndian(v, p + i);
    }
}

// The block's channels averaged into `mono` (channel 0 itself for one channel).
const float* downmix(const AudioPCMBuffer& block, std::vector<float>& mono) {
    const std::uint32_t channels = block.format().channelCount;
    const std::uint32_t frames = block.frameLength();
    if (channels == 1)
        return block.floatChannelData(0);
    mono.assign(frames, 0.0f);
    for (std::uint32_t c = 0; c < channels; ++c) {
        const float* in = block.floatChannelData(c);
        for (std::uint32_t i = 0; i < frames; ++i)
            mono[i] += in[i];
    }
    const float scale = 1.0f / float(channels);
    for (float& v : mono)
        v *= scale;
    return mono.data();
}

}  // namespace

QByteArray AudioClipper::clip(const QString& source, double start, double end) {
    // A FIFO or a device would block the open, or never end: only regular files are read.
    if (const QFileInfo info(source); info.exists() && !info.isFile())
        throw AudioFileError(info.fileName() + QStringLiteral(" is not a regular file."));
    const std::unique_ptr<AudioFileReader> reader = AudioFileReader::open(source);
    const double rate = reader->sampleRate();
    if (!(rate > 0))
        throw AudioClipperError::readFailed();
    const double duration = double(reader->length()) / rate;
    const double s = start >= 0 ? start : 0.0;
    const double e = end < duration ? end : duration;
    if (!(e > s))
        throw AudioClipperError::emptyRange();
    // s < e <= duration, so both products stay within the file's 64-bit frame count.
    const auto startFrame = std::int64_t(s * rate);
    const auto frameCount = std::int64_t((e - s) * rate);
    if (frameCount <= 0)
        throw AudioClipperError::emptyRange();

    AudioPCMBuffer block(reader->processingFormat(),
                         std::uint32_t(std::min<std::int64_t>(frameCount, blockFrames)));
    if (block.isNull())
        throw AudioClipperError::readFailed();
    std::unique_ptr<Resampler> resampler;
    std::unique_ptr<AudioPCMBuffer> converted;
    if (rate != clipSampleRate) {
        resampler = std::make_unique<Resampler>(rate, clipSampleRate, 1);
        if (!resampler->isValid())
            throw AudioClipperError::writeFailed();
        converted = std::make_unique<AudioPCMBuffer>(
            AudioFormat::floatPlanar(clipSampleRate, 1),
            std::max<std::uint32_t>(1, resampler->maxOutputFrames(block.frameCapacity())));
        if (converted->isNull())
            throw AudioClipperError::writeFailed();
    }

    QByteArray pcm;
    pcm.reserve(
        qsizetype(std::min<double>(double(frameCount) * clipSampleRate / rate + 4096, 1 << 24)) *
        2);
    std::vector<float> mono;
    std::int64_t left = frameCount;
    std::int64_t read = 0;
    reader->setFramePosition(startFrame);
    while (left > 0) {
        const std::uint32_t got =
            reader->read(block, std::uint32_t(std::min<std::int64_t>(left, block.frameCapacity())));
        if (got == 0)
            break;
        read += got;
        left -= got;
        const float* samples = downmix(block, mono);
        if (!resampler) {
            appendInt16(pcm, samples, got);
            continue;
        }
        if (!resampler->convert(&samples, got, *converted))
            throw AudioClipperError::conversionFailed(
                AudioClipperError::writeFailed().description());
        appendInt16(pcm, converted->floatChannelData(0), converted->frameLength());
    }
    if (read == 0)
        throw AudioClipperError::emptyRange();
    if (resampler) {
        if (!resampler->flush(*converted))
            throw AudioClipperError::conversionFailed(
                AudioClipperError::writeFailed().description());
        appendInt16(pcm, converted->floatChannelData(0), converted->frameLength());
    }
    if (pcm.isEmpty())
        throw AudioClipperError::conversionFailed(AudioClipperError::writeFailed().description());

    PrivateTempFile file(QStringLiteral("voiceclip-"), QStringLiteral(".wav"));
    const QByteArray bytes =
        file.writeAndReadBack(wavFileBytes({clipSampleRate, 1, SampleType::Int16, true}, pcm));
    if (bytes.isEmpty())
        throw AudioClipperError::writeFailed();
    return bytes;
}

}  // namespace tessarine
