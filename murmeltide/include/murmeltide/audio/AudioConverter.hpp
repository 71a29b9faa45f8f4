#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/audio/AudioBuffer.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

class AudioConverterError : public MurmeltideError {
public:
    enum class Kind {
        conversionFailed,
        sampleBufferCopyFailed,
        failedToCreateConverter,
        failedToCreateBuffer,
        sampleBufferFormatMissing,
        failedToCreateSourceFormat
    };

    // conversionFailed: the underlying error's description, if there is one.
    static AudioConverterError conversionFailed(std::optional<std::string> underlying);
    static AudioConverterError sampleBufferCopyFailed(std::int32_t status);
    explicit AudioConverterError(Kind kind);

    Kind kind() const noexcept { return kind_; }
    std::int32_t status() const noexcept { return status_; }

private:
    AudioConverterError(Kind kind, std::string description, std::int32_t status);
    Kind kind_;
    std::int32_t status_ = 0;
};

// Opening or reading an audio file failed (missing, unreadable, not audio), or the file states a
// sample rate no recording has (outside lowestFileRate ... highestFileRate).
class AudioFileError : public MurmeltideError {
public:
    enum class Kind { openFailed, readFailed, unsupportedSampleRate };
    static constexpr double lowestFileRate = 1000;
    static constexpr double highestFileRate = 384000;

    // openFailed and readFailed: the decoder's reason; unsupportedSampleRate: the stated rate in
    // Hz, as decimal text.
    AudioFileError(Kind kind, std::filesystem::path path, int code, const std::string& reason);

    Kind kind() const noexcept { return kind_; }
    const std::filesystem::path& path() const noexcept { return path_; }
    // The decoder's error code (negative), or 0.
    int code() const noexcept { return code_; }

private:
    Kind kind_;
    std::filesystem::path path_;
    int code_;
};

// The length in seconds that the file's container states, or none when it states none. A
// hint for deciding how to present a run (whether it is long), never for sizing: the file may
// hold less or more. Opens the file only; throws AudioFileError as reading it would.
std::optional<double> statedAudioDuration(const std::filesystem::path& file);

// How the file is damaged where a reader goes on past the damage (cut off before the length its
// header states, packets that do not decode), as a clause for a warning: "it ends at 9.38 s of
// the 30.00 s its header states"; none for a whole file. Reads the file through; throws
// AudioFileError where reading it would.
std::optional<std::string> audioFileDamage(const std::filesystem::path& file);

// Turns any audio into mono 32-bit float samples at the target rate. Holds no mutable state:
// one instance may convert on several threads at once.
class AudioConverter {
public:
    // No format: 32-bit float, 16000 Hz, one channel, non-interleaved.
    explicit AudioConverter(std::optional<AudioFormat> targetFormat = std::nullopt,
                            bool debug = false);
    AudioConverter(double sampleRate, bool debug);

    const AudioFormat& targetFormat() const noexcept { return targetFormat_; }

    std::vector<float> resampleBuffer(const AudioPCMBuffer& buffer) const;
    // Every sample of the file at the target rate, mono. Throws AudioFileError or
    // AudioConverterError.
    std::vector<float> resampleAudioFile(const std::filesystem::path& path) const;
    std::vector<float> resampleSampleBuffer(const AudioSampleBuffer& sampleBuffer) const;
    AudioPCMBuffer extractAVAudioPCMBuffer(const AudioSampleBuffer& sampleBuffer) const;
    std::vector<float> resample(const std::vector<float>& samples, double sourceRate,
                                double destinationRate) const;
    std::vector<float> resample(const std::vector<float>& samples, double sourceRate) const;
    // Channel 0 of the buffer converted to the output format.
    std::vector<float> convertBuffer(const AudioPCMBuffer& buffer,
                                     const AudioFormat& outputFormat) const;

private:
    std::vector<float> mixDownAndResample(const AudioPCMBuffer& buffer,
                                          const AudioFormat& outputFormat) const;
    std::vector<float> convertMono(const float* data, std::size_t frames, double inputRate,
                                   double outputRate) const;

    AppLogger logger_;
    AudioFormat targetFormat_;
    bool debug_;
};

}  // namespace murmeltide
