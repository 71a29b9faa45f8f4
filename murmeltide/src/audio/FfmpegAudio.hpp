#pragma once

// The FFmpeg half of the audio area: decoding files and resampling mono signals. FFmpeg's own
// headers stay inside FfmpegAudio.cpp.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/audio/AudioBuffer.hpp"
#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide::detail {

// Reads an audio file in its processing format: 32-bit float, non-interleaved, at the file's
// own rate and channel count. Throws AudioFileError.
class AudioFileReader {
public:
    explicit AudioFileReader(const std::filesystem::path& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    const AudioFormat& processingFormat() const noexcept;
    // The container's estimate, 0 when unknown; for reserving only.
    std::int64_t estimatedFrames() const noexcept;
    // For messages: codec, rate and channels.
    std::string formatDescription() const;

    // Fills the buffer (in processingFormat) with up to `frames` frames and sets its frame
    // length; 0 frames means the end of the file.
    std::uint32_t read(AudioPCMBuffer& buffer, std::uint32_t frames);

    // Once read has returned 0: how the file was damaged where the reader read past it (cut off
    // before the length its header states, packets that would not decode), or none.
    std::optional<std::string> damage() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A resampling failure with the library's own description.
class ResampleError : public MurmeltideError {
public:
    using MurmeltideError::MurmeltideError;
};

// Resamples one channel of floats. Throws ResampleError when it cannot be set up or fails.
class MonoResampler {
public:
    enum class Quality { standard, mastering };
    MonoResampler(double inputRate, double outputRate, Quality quality);
    ~MonoResampler();
    MonoResampler(const MonoResampler&) = delete;
    MonoResampler& operator=(const MonoResampler&) = delete;

    // Converts `count` input samples into out (at most `capacity` samples); returns how many were
    // written. With input null the resampler is drained.
    std::size_t convert(const float* input, std::size_t count, float* out, std::size_t capacity);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace murmeltide::detail
