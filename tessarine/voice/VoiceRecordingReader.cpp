// Reading a recording of the archive as the one format voice analysis works on, 16 kHz mono
// floats, and finding the other participants' track of a recording.

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include "foundation/Paths.h"
#include "shared/AudioFile.h"
#include "voice/VoiceFeatureExtractor.h"

namespace tessarine {

VoiceFeatureExtractorError VoiceFeatureExtractorError::unreadable(const QString& fileName) {
    return {VoiceFeatureExtractorErrorKind::Unreadable,
            QStringLiteral("Could not read the recording ") + fileName + u'.'};
}

VoiceFeatureExtractorError VoiceFeatureExtractorError::conversionFailed(const QString& reason) {
    return {VoiceFeatureExtractorErrorKind::ConversionFailed,
            QStringLiteral("Audio conversion failed: ") + reason};
}

VoiceFeatureExtractorError VoiceFeatureExtractorError::converterUnavailable() {
    return {VoiceFeatureExtractorErrorKind::ConverterUnavailable,
            QStringLiteral("Could not set up the audio converter.")};
}

VoiceFeatureExtractorError VoiceFeatureExtractorError::emptyAudio() {
    return {VoiceFeatureExtractorErrorKind::EmptyAudio,
            QStringLiteral("The recording has no audio.")};
}

namespace VoiceFeatureExtractor {

namespace {

constexpr std::uint32_t blockFrames = 65536;
// Samples of all channels in one input block, and of output per block: a header's channel count
// or a rate far below ours must not size a buffer of gigabytes.
constexpr double blockSamples = 4 * 1024 * 1024;

std::uint32_t inputBlockFrames(std::uint32_t channels, double sourceRate) {
    const double frames =
        std::min({double(blockFrames), std::floor(blockSamples / channels),
                  std::floor(double(blockFrames) * sourceRate / double(sampleRate))});
    return std::uint32_t(std::max(1.0, frames));
}

// The most source frames a file's bytes can hold: its length is believed up to that. WAV
// lengths are already cut to the bytes present; compressed formats get a generous 16 frames a
// byte (AAC at 16 kbit/s and 48 kHz holds 24), so a container that claims a day in a few
// kilobytes cannot make us reserve gigabytes.
std::int64_t believableFrames(const AudioFileReader& reader, qint64 fileBytes) {
    return std::min<std::int64_t>(reader.length(), std::max<qint64>(0, fileBytes) * 16);
}

}  // namespace

std::vector<float> readSamples(const QString& path) {
    const QFileInfo info(path);
    // A FIFO or a device would block the open or never end; only regular files are recordings.
    if (!info.isFile())
        throw VoiceFeatureExtractorError::unreadable(info.fileName());
    std::unique_ptr<AudioFileReader> reader;
    try {
        reader = AudioFileReader::open(path);
    } catch (const AudioFileError&) {
        throw VoiceFeatureExtractorError::unreadable(info.fileName());
    }
    const std::uint32_t channels = reader->channelCount();
    const double sourceRate = reader->sampleRate();
    if (channels == 0)
        throw VoiceFeatureExtractorError::converterUnavailable();
    // Summing first and resampling one channel is the same linear map as resampling every
    // channel and summing after, at 1/C of the work.
    const auto gain = float(1.0 / std::sqrt(double(channels)));
    const bool sameRate = sourceRate == double(sampleRate);
    std::optional<Resampler> resampler;
    if (!sameRate) {
        resampler.emplace(sourceRate, double(sampleRate), 1);
        if (!resampler->isValid())
            throw VoiceFeatureExtractorError::converterUnavailable();
    }

    const double expected = std::trunc(double(believableFrames(*reader, info.size())) *
                                       double(sampleRate) / std::max(sourceRate, 1.0));
    if (expected > maxDurationSeconds * double(sampleRate))
        throw VoiceFeatureExtractorError::conversionFailed(
            QStringLiteral("the recording is longer than 24 hours"));
    std::vector<float> result;
    result.reserve(std::size_t(expected) + 4096);

    const std::uint32_t frames = inputBlockFrames(channels, sourceRate);
    AudioPCMBuffer input(reader->processingFormat(), frames);
    if (input.isNull())
        throw VoiceFeatureExtractorError::converterUnavailable();
    std::vector<float> mono(channels > 1 ? frames : 0);
    std::optional<AudioPCMBuffer> output;
    if (resampler) {
        output.emplace(AudioFormat::floatPlanar(double(sampleRate), 1),
                       resampler->maxOutputFrames(frames));
        if (output->isNull())
            throw VoiceFeatureExtractorError::converterUnavailable();
    }
    const auto append = [&](const float* samples, std::size_t count) {
        if (result.size() + count > std::size_t(maxDurationSeconds) * std::size_t(sampleRate))
            throw VoiceFeatureExtractorError::conversionFailed(
                QStringLiteral("the recording is longer than 24 hours"));
        result.insert(result.end(), samples, samples + count);
    };
    const auto convert = [&](const float* samples, std::uint32_t count) {
        if (!resampler) {
            append(samples, count);
            return;
        }
        // The converter's bound counts what it still holds, which grows by its filter's delay.
        if (const std::uint32_t room = resampler->maxOutputFrames(count);
            room > output->frameCapacity())
            output.emplace(AudioFormat::floatPlanar(double(sampleRate), 1), room);
        const float* planes[] = {samples};
        if (!resampler->convert(planes, count, *output))
            throw VoiceFeatureExtractorError::conversionFailed(
                QStringLiteral("converter returned an error"));
        append(output->floatChannelData(0), output->frameLength());
    };

    for (;;) {
        std::uint32_t got = 0;
        try {
            got = reader->read(input, frames);
        } catch (const AudioFileError&) {
            break;  // the samples before a damaged stretch stand
        }
        if (got == 0)
            break;
        const float* samples = input.floatChannelData(0);
        if (channels > 1) {
            std::copy_n(samples, got, mono.data());
            for (std::uint32_t c = 1; c < channels; ++c) {
                const float* channel = input.floatChannelData(c);
                float* sum = mono.data();
                for (std::uint32_t i = 0; i < got; ++i)
                    sum[i] += channel[i];
            }
            for (std::uint32_t i = 0; i < got; ++i)
                mono[i] *= gain;
            samples = mono.data();
        }
        convert(samples, got);
    }
    while (resampler) {
        if (!resampler->flush(*output))
            throw VoiceFeatureExtractorError::conversionFailed(
                QStringLiteral("converter returned an error"));
        if (output->frameLength() == 0)
            break;
        append(output->floatChannelData(0), output->frameLength());
    }
    return result;
}

std::optional<QString> systemTrackURL(const std::optional<QString>& fileName) {
    if (!fileName)
        return std::nullopt;
    // \d as the ICU engine reads it: any decimal digit, not only ASCII ones.
    static const QRegularExpression stamp(QStringLiteral(R"(\d{8}-\d{6})"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    const QRegularExpressionMatch match = stamp.match(*fileName);
    if (!match.hasMatch())
        return std::nullopt;
    const QString path =
        QDir(Paths::recordings())
            .filePath(QStringLiteral("system-") + match.captured() + QStringLiteral(".wav"));
    if (!QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

}  // namespace VoiceFeatureExtractor

}  // namespace tessarine
