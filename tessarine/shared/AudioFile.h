#pragma once

// Audio files of the recording pipeline: reading any track block by block as 32-bit float, one
// buffer per channel, at the file's own rate (WAV natively, everything else through FFmpeg);
// writing AAC into .m4a; and sample-rate conversion. FFmpeg's headers stay in FfmpegAudio.cpp.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/Error.h"
#include "shared/AudioBuffer.h"

namespace tessarine {

// A file that cannot be opened, read or written as audio; the description names the file and
// the cause.
class AudioFileError : public Error {
public:
    // `errorNumber`: the system's errno behind a failed read or write, 0 when none.
    explicit AudioFileError(QString description, int errorNumber = 0)
        : Error(std::move(description)), errorNumber_(errorNumber) {}

    int errorNumber() const noexcept { return errorNumber_; }
    // No room left on the file system written to (or the user's quota used up).
    bool diskFull() const noexcept;

private:
    int errorNumber_ = 0;
};

// A track opened for reading. Not thread-safe: one reader per thread.
class AudioFileReader {
public:
    // Throws AudioFileError when the file is missing or is not audio of a kind we read.
    static std::unique_ptr<AudioFileReader> open(const QString& path);
    virtual ~AudioFileReader() = default;

    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channels_; }
    // The processing format: 32-bit float, non-interleaved, at the file's rate and channels.
    AudioFormat processingFormat() const {
        return AudioFormat::floatPlanar(sampleRate_, channels_);
    }
    // Frames in the file; for compressed files without the encoder's priming.
    std::int64_t length() const { return length_; }
    std::int64_t framePosition() const { return position_; }
    virtual void setFramePosition(std::int64_t frame) = 0;

    // Reads up to `frames` (at most the buffer's capacity) at the read position into `buffer`
    // (in the processing format) and sets its frame length; 0 at the end. Throws AudioFileError.
    virtual std::uint32_t read(AudioPCMBuffer& buffer, std::uint32_t frames) = 0;

protected:
    double sampleRate_ = 0;
    std::uint32_t channels_ = 0;
    std::int64_t length_ = 0;
    std::int64_t position_ = 0;
};

// The settings of a compressed recording: AAC in MPEG-4 audio.
struct AacEncoderSettings {
    double sampleRate = 48000;
    std::uint32_t channels = 2;
    std::optional<std::int64_t> bitRate;  // bits per second; the encoder's default when absent
    // FFmpeg's fast search of each frame's quantizers in place of its default two-loop one: 2.5
    // times as fast (70x real time on a core), and on speech at the bit rate asked for, but on
    // plain sound (a tone) well under it. For a recording's long files, which the save waits for.
    bool fastSearch = false;

    bool operator==(const AacEncoderSettings&) const = default;
};

// The name a file has while an AacFileWriter writes it under a partial name: "<path>.part".
QString partialFilePath(const QString& path);

// Writes planar float audio as AAC into an .m4a file. The file is complete only after close().
class AacFileWriter {
public:
    enum class Naming {
        // Into the file at the path itself (one a caller made and holds open, say).
        InPlace,
        // Under the partial name, given its own only once close() has finished it: a process
        // killed meanwhile leaves a ".part" file that nothing takes for a recording, and a
        // writer destroyed unclosed removes it.
        WhenFinished,
    };
    // Throws AudioFileError when the file or the encoder cannot be set up.
    AacFileWriter(const QString& path, const AacEncoderSettings& settings,
                  Naming naming = Naming::InPlace);
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Appends the buffer's frames; its format must be float planar with the file's channels.
    void write(const AudioPCMBuffer& buffer);
    void write(const float* const* channels, std::uint32_t frames);
    // Flushes the encoder and finishes the file. Throws AudioFileError.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Sample-rate conversion of planar float audio (FFmpeg's resampler), keeping the channels.
class Resampler {
public:
    // isValid() is false when the converter cannot be made.
    Resampler(double inputRate, double outputRate, std::uint32_t channels);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool isValid() const;
    // The most frames that `convert` of `inputFrames` can give.
    std::uint32_t maxOutputFrames(std::uint32_t inputFrames) const;
    // Converts `frames` input frames into `output` (its capacity at least maxOutputFrames) and
    // sets its frame length. Returns false on a converter error.
    bool convert(const float* const* input, std::uint32_t frames, AudioPCMBuffer& output);
    // The frames still held by the converter, after the last input.
    bool flush(AudioPCMBuffer& output);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// What the platform AAC encoder accepts, for the encoder settings: one wide bit-rate range for
// FFmpeg's own encoder; nothing when the encoder is missing.
struct BitRateRange {
    double minimum = 0;
    double maximum = 0;
};
std::optional<std::vector<BitRateRange>> aacEncoderBitRateRanges(std::uint32_t channels,
                                                                 double sampleRate);

// RIFF/WAVE bytes of interleaved samples (16-bit integer or 32-bit float, little-endian).
QByteArray wavFileBytes(const AudioFormat& format, const QByteArray& interleavedSamples);

}  // namespace tessarine
