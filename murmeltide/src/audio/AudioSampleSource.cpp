/*
 * Serves float audio samples from memory or from a file on disk, and converts an audio file into
 * such a disk-backed source. The conversion streams blocks from the reader through channel
 * averaging and, when the rates differ, a resampler into a headerless temporary file of native
 * floats, so the whole recording is not held in memory at once. That file is then flushed, closed
 * and mapped read-only, and both kinds of source hand out samples through the same bounded copy.
 * The temporary file outlives a successful conversion until cleanup() removes it, while a failed
 * conversion deletes it.
 */
#include "murmeltide/audio/AudioSampleSource.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "ChannelMix.hpp"
#include "FfmpegAudio.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/Uuid.hpp"

namespace murmeltide {

namespace {

// Copies only what exists: with 100 samples available, offset 90 and count 20 move 10 floats. The
// other 10 places in destination keep their old contents, and no shortfall is reported, so a
// caller that needs silence there must clear the buffer first. A negative offset reads from sample
// 0.
void copyRange(const float* source, std::int64_t available, float* destination, std::int64_t offset,
               std::int64_t count) {
    if (count < 1 || available <= 0)
        return;
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    if (start >= available)
        return;
    // Subtracting start, which is already known to be below available, avoids the overflow that
    // start + count could hit with a huge count.
    const std::int64_t n = std::min(count, available - start);
    std::memmove(destination, source + start, static_cast<std::size_t>(n) * sizeof(float));
}

// Inside the factory only, which reports every failure as its own error.
[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// The open temporary file; closes on the way out whatever happens.
struct FileHandle {
    int fd = -1;
    ~FileHandle() { closeQuietly(); }
    // Resetting fd to -1 makes repeated calls harmless, so error paths may close early and the
    // destructor still runs afterwards.
    void closeQuietly() noexcept {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // write() may accept fewer bytes than asked, so the loop advances by what was taken. An
    // interrupted call is retried from the same position.
    void writeAll(const float* samples, std::size_t count) {
        const char* p = reinterpret_cast<const char*>(samples);
        std::size_t left = count * sizeof(float);
        while (left > 0) {
            ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                throwErrno("write to temporary audio buffer");
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
};

}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset,
                                         std::int64_t count) const {
    copyRange(samples.data(), sampleCount(), destination, offset, count);
}

// Owns the sample bytes in one of two forms: a mapping, or the readIn vector when map is null. The
// destructor unmaps, so this object has to outlive every pointer obtained from floats().
struct DiskBackedAudioSampleSource::MappedData {
    const void* map = nullptr;
    std::size_t size = 0;
    std::vector<float> readIn;  // when the file could not be mapped

    const float* floats() const { return map ? static_cast<const float*>(map) : readIn.data(); }
    ~MappedData() {
        if (map)
            ::munmap(const_cast<void*>(map), size);
    }
};

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(std::filesystem::path fileURL)
    : fileURL_(std::move(fileURL)) {
    // Held through a shared pointer, so the mapping is released once, when the last holder goes
    // away. It also frees the mapping if the constructor throws later on.
    auto data = std::make_shared<MappedData>();
    const auto failed = [&](int error) {
        return FileError::readFailed(fileURL_, {error, std::generic_category()});
    };
    int fd = ::open(fileURL_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw failed(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // errno is saved first because close() may overwrite it.
        int err = errno;
        ::close(fd);
        throw failed(err);
    }
    data->size = static_cast<std::size_t>(info.st_size);
    // mmap() rejects a length of zero, so an empty file skips this block and becomes a valid
    // source with no samples.
    if (data->size > 0) {
        // The mapping stays valid after the descriptor is closed, which is why fd need not be
        // kept.
        void* map = ::mmap(nullptr, data->size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            data->map = map;
        } else {
            // Rounded up so that every byte fits: with 4-byte floats, a 10-byte file gets (10 + 3)
            // / 4 = 3 floats.
            data->readIn.resize((data->size + sizeof(float) - 1) / sizeof(float));
            char* p = reinterpret_cast<char*>(data->readIn.data());
            std::size_t done = 0;
            while (done < data->size) {
                ssize_t n = ::pread(fd, p + done, data->size - done, static_cast<off_t>(done));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // A return of 0 means the file ended before the size fstat() gave. No errno is
                    // set in that case, so EIO stands in.
                    int err = n < 0 ? errno : EIO;
                    ::close(fd);
                    throw failed(err);
                }
                done += static_cast<std::size_t>(n);
            }
        }
    }
    ::close(fd);
    // Integer division drops an incomplete sample at the end of the file.
    sampleCount_ = static_cast<std::int64_t>(data->size / floatStride);
    mappedData_ = std::move(data);
}

std::size_t DiskBackedAudioSampleSource::byteCount() const noexcept {
    return mappedData_->size;
}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset,
                                              std::int64_t count) const {
    copyRange(mappedData_->floats(), sampleCount_, destination, offset, count);
}

// Removes only the file name. On POSIX systems an existing mapping stays readable afterwards, and
// a failed removal is ignored.
void DiskBackedAudioSampleSource::cleanup() const noexcept {
    std::error_code ignored;
    std::filesystem::remove(fileURL_, ignored);
}

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

// Failures leave as AudioSourceError: those already of that type pass through unchanged, and other
// standard exceptions are wrapped at the bottom.
AudioSourceFactory::Result AudioSourceFactory::makeDiskBackedSource(
    const std::filesystem::path& from, int targetSampleRate) const {
    const auto started = std::chrono::steady_clock::now();
    std::filesystem::path tempPath;
    bool created = false;
    FileHandle handle;
    try {
        detail::AudioFileReader reader(from);
        const AudioFormat input = reader.processingFormat();
        const AudioFormat target = AudioFormat::standard(targetSampleRate);

        std::error_code ec;
        std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
        if (ec) {
            // An unusable TMPDIR is reported below by the failed creation, not bypassed.
            const char* env = std::getenv("TMPDIR");
            folder = env && *env ? env : "/tmp";
        }
        tempPath = folder / ("murmeltide-streaming-" + makeUuid() + ".raw");
        // Transcribed speech lands here: owner-only, and never an existing file.
        handle.fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (handle.fd < 0) {
            throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " +
                                                     tempPath.string());
        }
        // Set only after the exclusive open succeeded, so the handlers below never delete a file
        // that this call did not create.
        created = true;

        std::optional<detail::MonoResampler> resampler;
        const bool sameRate = input.sampleRate == target.sampleRate;
        try {
            // Checked even when the rates match and no resampler would be built.
            if (!target.isValid())
                throw detail::ResampleError("invalid target rate");
            if (!sameRate) {
                resampler.emplace(input.sampleRate, target.sampleRate,
                                  detail::MonoResampler::Quality::standard);
            }
        } catch (const detail::ResampleError&) {
            handle.closeQuietly();
            throw AudioSourceError::processingFailed("Unsupported audio format " +
                                                     reader.formatDescription() +
                                                     "; failed to create converter");
        }
        logger_.debug("Streaming conversion " + formatDouble(input.sampleRate) + "Hz×" +
                      std::to_string(input.channelCount) + "ch → " +
                      formatDouble(target.sampleRate) + "Hz×" +
                      std::to_string(target.channelCount) + "ch");

        std::int64_t written = 0;
        try {
            constexpr std::uint32_t kInputFrames = 16384;
            // Room for one resampled input block, with a floor of 1024. Going from 48000 to 16000
            // Hz gives 16384 / 3, rounded up to 5462; going from 192000 to 8000 Hz gives 683,
            // raised to 1024.
            const double outputFrames =
                std::max(1024.0, std::ceil(target.sampleRate * kInputFrames / input.sampleRate));
            std::optional<AudioPCMBuffer> inBuffer;
            std::vector<float> mono, out;
            try {
                inBuffer.emplace(input, kInputFrames);
                mono.resize(kInputFrames);
            } catch (const std::bad_alloc&) {
                throw AudioSourceError::processingFailed("Failed to allocate input buffer (" +
                                                         std::to_string(kInputFrames) + " frames)");
            }
            try {
                out.resize(static_cast<std::size_t>(outputFrames));
            } catch (const std::exception&) {
                throw AudioSourceError::processingFailed(
                    "Failed to allocate output buffer (" +
                    std::to_string(static_cast<std::uint64_t>(outputFrames)) + " frames)");
            }

            auto emit = [&](const float* samples, std::size_t count) {
                handle.writeAll(samples, count);
                written += static_cast<std::int64_t>(count);
            };
            for (;;) {
                std::uint32_t frames = 0;
                try {
                    frames = reader.read(*inBuffer, kInputFrames);
                } catch (const AudioFileError& e) {
                    throw AudioSourceError::processingFailed(
                        std::string("Failed while reading audio: ") + e.what());
                }
                // A read of zero frames marks the end, but the body still runs once more so the
                // resampler can give up its tail.
                const bool end = frames == 0;
                detail::averageChannels(*inBuffer, frames, mono.data());
                if (!resampler) {
                    emit(mono.data(), frames);
                } else {
                    try {
                        std::size_t got;
                        do {
                            // The null input signals the end of the stream. During the stream, a
                            // completely filled output buffer means more may be waiting, so
                            // convert is called again with zero frames; a partly filled one ends
                            // the round. At the end, the calls go on until nothing comes back.
                            got = resampler->convert(end ? nullptr : mono.data(), frames,
                                                     out.data(), out.size());
                            emit(out.data(), got);
                            frames = 0;  // what is left sits inside the resampler
                        } while (got == out.size() || (end && got > 0));
                    } catch (const detail::ResampleError& e) {
                        throw AudioSourceError::processingFailed(
                            std::string("Audio conversion failed: ") + e.what());
                    }
                }
                if (end)
                    break;
            }
        } catch (const std::exception& e) {
            // Logged here and rethrown with its type intact, so the outer handlers can still tell
            // the two kinds of failure apart.
            logger_.error(std::string("Streaming conversion failed before file mapping: ") +
                          e.what());
            handle.closeQuietly();
            throw;
        }

        if (::fsync(handle.fd) != 0)
            throwErrno("flush temporary audio buffer");
        int fd = handle.fd;
        // Ownership leaves the handle before close(), because a descriptor must not be closed
        // again after a failed close: its number may already belong to another file.
        handle.fd = -1;
        if (::close(fd) != 0)
            throwErrno("close temporary audio buffer");

        struct stat info {};
        if (::stat(tempPath.c_str(), &info) != 0)
            throwErrno("stat " + tempPath.string());
        logger_.debug("Streaming audio temp file size=" + std::to_string(info.st_size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));

        DiskBackedAudioSampleSource source(tempPath);
        // A mismatch is only logged. The returned source keeps the count derived from the file
        // size, not the tracked one.
        if (source.sampleCount() != written) {
            logger_.warning(
                "Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                ", tracked=" + std::to_string(written) + "); continuing");
        }
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return Result{std::move(source), elapsed};
    } catch (const AudioSourceError&) {
        handle.closeQuietly();
        if (created) {
            std::error_code ignored;
            // The error_code overload keeps a failed removal from throwing and replacing the error
            // being reported.
            std::filesystem::remove(tempPath, ignored);
        }
        throw;
    } catch (const std::exception& e) {
        // Does nothing if the descriptor was already given up, as when the later stat or mapping
        // step fails.
        handle.closeQuietly();
        if (created) {
            std::error_code ignored;
            std::filesystem::remove(tempPath, ignored);
        }
        std::string text = std::string("Streaming audio source creation failed: ") + e.what();
        logger_.error(text);
        throw AudioSourceError::processingFailed(text);
    }
}

}  // namespace murmeltide
