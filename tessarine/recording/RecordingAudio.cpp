/*
 * Turns raw track files into AAC, by mixing two tracks or encoding one. A mix with a single track
 * present is handed to transcodeTrack, so the mixing loop can count on two open readers. That loop
 * works on the output timeline: it clears a stereo block, lets both TrackStreams add their frames
 * onto it, and writes it. A TrackStream pulls from its reader on demand and resamples when the
 * rates differ. Failures and cancellation leave as exceptions, and the output path is returned
 * after the writer has been closed.
 */
#include "recording/RecordingAudio.h"

#include <QFile>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/CrashReporter.h"
#include "recording/AudioEncoderSettings.h"
#include "shared/AudioFile.h"

namespace tessarine::RecordingAudio {

namespace {

void breadcrumb(const QVariantMap& data) {
    CrashReporter::Breadcrumb b;
    b.level = CrashReporter::Level::Info;
    b.category = QStringLiteral("recording.audio");
    b.type = QStringLiteral("debug");
    b.message = QStringLiteral("audio_finalization_path");
    b.data = data;
    CrashReporter::addBreadcrumb(b);
}

void checkCancelled(const CancellationToken& token) {
    // Turns the token's flag into an exception, so a cancelled run unwinds out of the block loops
    // without reaching the writer's close().
    if (token.isCancelled())
        throw CancelledError();
}

bool exists(const std::optional<QString>& path) {
    // The order matters: the path is dereferenced only once it is known to be set, and an empty
    // one counts as no track.
    return path && !path->isEmpty() && QFile::exists(*path);
}

double durationOf(const AudioFileReader& reader) {
    // A rate of 0 gives 0 seconds instead of a division by zero; 480000 frames at 48000 Hz give
    // 10.
    return reader.sampleRate() > 0 ? double(reader.length()) / reader.sampleRate() : 0;
}

// A consecutive-empty-read guard: a track whose reads stop giving frames before its declared end
// is a render step that cannot get its input, as an engine answers "insufficient data".
constexpr int maxStalls = 100;

// One track brought to the output rate, read block by block. Frames come out in the track's
// own channels; the mixer maps them onto the two output channels.
class TrackStream {
public:
    TrackStream(AudioFileReader& reader, double outputRate)
        : reader_(reader), input_(reader.processingFormat(), blockFrames) {
        // The resampler must exist before the capacity below is computed, since that depends on
        // its largest output for one block. At equal rates both buffers hold blockFrames, which
        // lets refill() swap them.
        if (reader.sampleRate() != outputRate) {
            resampler_.emplace(reader.sampleRate(), outputRate, reader.channelCount());
            if (!resampler_->isValid())
                throw MixError(MixError::RenderFailed, QStringLiteral("Offline render failed."));
        }
        const std::uint32_t capacity =
            resampler_ ? resampler_->maxOutputFrames(blockFrames) + 64 : blockFrames;
        converted_ =
            AudioPCMBuffer(AudioFormat::floatPlanar(outputRate, reader.channelCount()), capacity);
        if (input_.isNull() || converted_.isNull())
            throw std::bad_alloc();
    }

    // Copies up to `frames` output-rate frames, added onto `left` and `right` (each at least
    // `frames` long). Returns how many it gave; fewer only at the end of the track.
    std::uint32_t addInto(float* left, float* right, std::uint32_t frames) {
        std::uint32_t given = 0;
        while (given < frames) {
            // Converted frames left over from an earlier call are used up before more are read, so
            // block borders of the caller and of the reader need not line up.
            if (offset_ >= converted_.frameLength() && !refill())
                break;
            // With 4096 frames wanted and 3000 left in the buffer, the first pass copies 3000, and
            // the next refills and copies up to 1096.
            const std::uint32_t n = std::min(frames - given, converted_.frameLength() - offset_);
            const float* a = converted_.floatChannelData(0) + offset_;
            // A mono track goes to both sides at full level; channels after the second are not
            // mixed.
            const float* b =
                converted_.format().channelCount > 1 ? converted_.floatChannelData(1) + offset_ : a;
            for (std::uint32_t i = 0; i < n; ++i) {
                left[given + i] += a[i];
                right[given + i] += b[i];
            }
            offset_ += n;
            given += n;
        }
        return given;
    }

private:
    bool refill() {
        offset_ = 0;
        // Emptied before the finished check, so that once the track has ended the caller sees no
        // frames and later calls stop here again.
        converted_.setFrameLength(0);
        if (finished_)
            return false;
        int stalls = 0;
        while (reader_.framePosition() < reader_.length()) {
            const std::uint32_t got = reader_.read(input_, blockFrames);
            if (got == 0) {
                // The count starts at 0 in each refill; the 101st empty read throws, which keeps a
                // track that stops delivering from looping here forever.
                if (++stalls > maxStalls)
                    throw MixError(MixError::RenderStalled,
                                   QStringLiteral("Offline render stalled."));
                continue;
            }
            if (!resampler_) {
                // Hands the block over without copying. The old converted buffer, already used up,
                // takes the next read.
                std::swap(input_, converted_);
                return true;
            }
            std::vector<const float*> planes(input_.format().channelCount);
            for (std::uint32_t c = 0; c < planes.size(); ++c)
                planes[c] = input_.floatChannelData(c);
            if (!resampler_->convert(planes.data(), got, converted_))
                throw MixError(MixError::RenderFailed, QStringLiteral("Offline render failed."));
            // The resampler may take in a block without giving any frames yet; then the next block
            // is read.
            if (converted_.frameLength() > 0)
                return true;
        }
        // Set before the flush, so the resampler's held-back tail is drawn just once.
        finished_ = true;
        if (resampler_ && !resampler_->flush(converted_))
            throw MixError(MixError::RenderFailed, QStringLiteral("Offline render failed."));
        return converted_.frameLength() > 0;
    }

    AudioFileReader& reader_;
    AudioPCMBuffer input_;
    // A placeholder: the real format and capacity depend on the resampler, so the constructor body
    // replaces it.
    AudioPCMBuffer converted_{AudioFormat{}, 0};
    std::optional<Resampler> resampler_;
    std::uint32_t offset_ = 0;
    bool finished_ = false;
};

// The mix and the microphone's own file: the meeting's save waits for both (with the default
// search 28x real time, 6.5 s for 3 minutes of stereo on a core).
AacEncoderSettings longFileSettings(std::uint32_t channels, double sampleRate) {
    AacEncoderSettings settings = AudioEncoderSettings::aacSettings(channels, sampleRate);
    settings.fastSearch = true;
    return settings;
}

}  // namespace

QString mixTracks(const std::optional<QString>& micPath, const std::optional<QString>& systemPath,
                  const QString& outputPath, double systemOffsetSeconds,
                  const CancellationToken& token) {
    checkCancelled(token);
    const bool haveMic = exists(micPath), haveSystem = exists(systemPath);
    if (!haveMic && !haveSystem)
        throw MixError(MixError::NothingCaptured, QStringLiteral("No audio was captured."));
    // At least one track exists past the check above, so the one that is dereferenced here is set.
    if (!haveSystem)
        return transcodeTrack(*micPath, outputPath, QStringLiteral("mic"), token);
    if (!haveMic)
        return transcodeTrack(*systemPath, outputPath, QStringLiteral("system"), token);

    // Both tracks are opened before the writer is created: one that cannot be opened ends the mix
    // before any output is begun.
    const auto mic = AudioFileReader::open(*micPath);
    const auto system = AudioFileReader::open(*systemPath);
    const double outputRate =
        AudioEncoderSettings::standardSampleRate(std::max(mic->sampleRate(), system->sampleRate()));
    AacFileWriter writer(outputPath, longFileSettings(2, outputRate),
                         AacFileWriter::Naming::WhenFinished);

    const double offset = std::isfinite(systemOffsetSeconds) ? systemOffsetSeconds : 0;
    // An offset that puts the system track wholly before the microphone's start gives 0, not a
    // negative end. With 8 s of microphone and 10 s of system audio at offset 3, the mix lasts 13
    // s, or 624000 frames at 48000 Hz.
    const double systemEnd = std::max(0.0, durationOf(*system) + offset);
    const auto total = std::int64_t(std::ceil(outputRate * std::max(durationOf(*mic), systemEnd)));
    breadcrumb({{QStringLiteral("path"), QStringLiteral("mic_system_mix")},
                {QStringLiteral("mic_sample_rate"), mic->sampleRate()},
                {QStringLiteral("system_sample_rate"), system->sampleRate()},
                {QStringLiteral("mic_channels"), int(mic->channelCount())},
                {QStringLiteral("system_channels"), int(system->channelCount())},
                {QStringLiteral("mic_frames"), qint64(mic->length())},
                {QStringLiteral("system_frames"), qint64(system->length())},
                {QStringLiteral("system_offset_seconds"), offset},
                {QStringLiteral("output_sample_rate"), outputRate},
                {QStringLiteral("render_frames"), qint64(total)}});

    // Where the system track enters the output, counted in its own rate as a scheduled player
    // would, then brought onto the output timeline.
    bool systemScheduled = true;
    std::int64_t systemStart = 0;
    if (offset > 0 && system->sampleRate() > 0) {
        // An offset of 0.5 s at 44100 Hz is frame 22050 there and frame 24000 of a 48000 Hz
        // output.
        const std::int64_t startFrame = std::llround(offset * system->sampleRate());
        systemStart = std::llround(double(startFrame) * outputRate / system->sampleRate());
    } else if (offset < 0) {
        // A system track that began first loses its head: -2 s at 44100 Hz skips 88200 frames and
        // systemStart stays 0. If the skip covers the whole track, it is left out of the mix.
        const std::int64_t skip =
            std::min<std::int64_t>(system->length(), std::llround(-offset * system->sampleRate()));
        if (skip < system->length())
            system->setFramePosition(skip);
        else
            systemScheduled = false;
    }

    // The streams read from wherever their reader stands, so the seek above has to come before the
    // first addInto().
    TrackStream micStream(*mic, outputRate);
    TrackStream systemStream(*system, outputRate);
    std::vector<float> left(blockFrames), right(blockFrames);
    const float* planes[2] = {left.data(), right.data()};
    for (std::int64_t position = 0; position < total;) {
        checkCancelled(token);
        const auto n = std::uint32_t(std::min<std::int64_t>(blockFrames, total - position));
        // addInto() adds to what is there, so the reused block must be silent first. A track that
        // has ended then simply leaves silence, which is why its returned count is not needed.
        std::fill_n(left.begin(), n, 0.0f);
        std::fill_n(right.begin(), n, 0.0f);
        micStream.addInto(left.data(), right.data(), n);
        // With systemStart at 5000, the block at 0 has no system audio; the block at 4096 skips
        // 904 frames and takes 3192, and later blocks skip none.
        if (systemScheduled && position + n > systemStart) {
            const auto skip = std::uint32_t(std::max<std::int64_t>(0, systemStart - position));
            systemStream.addInto(left.data() + skip, right.data() + skip, n - skip);
        }
        writer.write(planes, n);
        position += n;
    }
    writer.close();
    return outputPath;
}

QString transcodeTrack(const QString& sourcePath, const QString& outputPath, const QString& label,
                       const CancellationToken& token) {
    checkCancelled(token);
    const auto source = AudioFileReader::open(sourcePath);
    const double outputRate = AudioEncoderSettings::standardSampleRate(source->sampleRate());
    const std::uint32_t channels = source->channelCount();
    AacFileWriter writer(outputPath, longFileSettings(channels, outputRate),
                         AacFileWriter::Naming::WhenFinished);
    breadcrumb({{QStringLiteral("path"), QStringLiteral("single_file_transcode")},
                {QStringLiteral("source"), label},
                {QStringLiteral("source_sample_rate"), source->sampleRate()},
                {QStringLiteral("target_sample_rate"), outputRate},
                {QStringLiteral("channels"), int(channels)},
                {QStringLiteral("source_frames"), qint64(source->length())}});

    AudioPCMBuffer input(source->processingFormat(), blockFrames);
    if (input.isNull())
        throw std::bad_alloc();
    // At equal rates the blocks go straight to the writer, with no converter or second buffer.
    if (source->sampleRate() == outputRate) {
        while (source->framePosition() < source->length()) {
            checkCancelled(token);
            const std::int64_t before = source->framePosition();
            if (source->read(input, blockFrames) > 0) {
                // An empty read is tolerated as long as the position moved; without movement the
                // loop would never end, so it throws.
                writer.write(input);
            } else if (source->framePosition() == before) {
                throw MixError(MixError::NoProgress,
                               QStringLiteral("Audio transcode made no progress."));
            }
        }
        writer.close();
        return outputPath;
    }

    Resampler resampler(source->sampleRate(), outputRate, channels);
    if (!resampler.isValid())
        throw MixError(MixError::NoConverter, QStringLiteral("Failed to create audio converter."));
    // From 44100 to 48000 Hz a block of 4096 becomes about 4458 frames, so this gives 5482; the
    // resampler's own maximum wins if larger.
    const auto capacity = std::uint32_t(outputRate / source->sampleRate() * blockFrames) + 1024;
    AudioPCMBuffer output(AudioFormat::floatPlanar(outputRate, channels),
                          std::max(capacity, resampler.maxOutputFrames(blockFrames)));
    if (output.isNull())
        throw MixError(MixError::NoConversionBuffer,
                       QStringLiteral("Failed to allocate conversion buffer."));
    // The plane pointers can be fetched once, because this input buffer is never swapped, unlike
    // the one in TrackStream.
    std::vector<const float*> planes(channels);
    for (std::uint32_t c = 0; c < channels; ++c)
        planes[c] = input.floatChannelData(c);
    for (;;) {
        checkCancelled(token);
        const std::uint32_t got =
            source->framePosition() < source->length() ? source->read(input, blockFrames) : 0;
        // Zero frames selects the flush, which brings out what the resampler still holds.
        const bool ok =
            got > 0 ? resampler.convert(planes.data(), got, output) : resampler.flush(output);
        if (!ok)
            throw MixError(MixError::ConversionFailed, QStringLiteral("Audio conversion failed."));
        if (output.frameLength() > 0)
            writer.write(output);
        // Tested after the write, so the flushed tail reaches the file before the loop ends.
        if (got == 0)
            break;
    }
    writer.close();
    return outputPath;
}

}  // namespace tessarine::RecordingAudio
