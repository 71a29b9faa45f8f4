#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// Random-access reading of a long mono signal, for models that work in windows.
class AudioSampleSource {
public:
    virtual ~AudioSampleSource() = default;
    virtual std::int64_t sampleCount() const = 0;
    // Copies samples max(offset, 0) ... into destination[0 ...], at most `count` of them and no
    // further than the end; the rest of the destination is left as it is. Never fails.
    virtual void copySamples(float* destination, std::int64_t offset, std::int64_t count) const = 0;
};

class ArrayAudioSampleSource final : public AudioSampleSource {
public:
    explicit ArrayAudioSampleSource(std::vector<float> samples) : samples(std::move(samples)) {}
    std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples.size()); }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;

    std::vector<float> samples;
};

// 16 kHz mono floats in a temporary file, read through a memory map. Copies share the file;
// the owner deletes it with cleanup().
class DiskBackedAudioSampleSource final : public AudioSampleSource {
public:
    // Maps (or, where mapping fails, reads) the whole file. Throws FileError (readFailed).
    explicit DiskBackedAudioSampleSource(std::filesystem::path fileURL);

    std::int64_t sampleCount() const override { return sampleCount_; }
    void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override;
    const std::filesystem::path& fileURL() const noexcept { return fileURL_; }
    std::size_t byteCount() const noexcept;
    // Deletes the file; a file already gone is no error.
    void cleanup() const noexcept;

    static constexpr int floatStride = 4;

private:
    struct MappedData;
    std::shared_ptr<const MappedData> mappedData_;
    std::filesystem::path fileURL_;
    std::int64_t sampleCount_ = 0;
};

class AudioSourceError : public MurmeltideError {
public:
    enum class Kind { processingFailed };
    static AudioSourceError processingFailed(std::string message) {
        return AudioSourceError(std::move(message));
    }
    Kind kind() const noexcept { return Kind::processingFailed; }
    const std::string& message() const noexcept { return message_; }

private:
    explicit AudioSourceError(std::string message)
        : MurmeltideError("Processing failed: " + message), message_(std::move(message)) {}
    std::string message_;
};

// Which capture stream a recogniser serves.
enum class AudioSource { microphone, system };

// Converts an audio file into a disk-backed source block by block, never holding the whole
// signal in memory.
class AudioSourceFactory {
public:
    struct Result {
        DiskBackedAudioSampleSource source;
        double loadDuration;  // seconds
    };

    AudioSourceFactory();

    // The temporary file "murmeltide-streaming-<UUID>.raw" in the temporary folder is readable
    // by its owner only, and is removed again when creation fails. Throws AudioSourceError.
    Result makeDiskBackedSource(const std::filesystem::path& from, int targetSampleRate) const;

private:
    AppLogger logger_;
};

}  // namespace murmeltide
