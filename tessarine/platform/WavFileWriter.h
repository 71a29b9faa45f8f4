#pragma once

#include <QString>

#include <cstdint>

#include "foundation/Error.h"
#include "platform/AudioBufferView.h"

namespace tessarine {

// A file-system failure of a WAV file, with the errno it came from.
class WavFileError : public Error {
public:
    WavFileError(QString description, int errorNumber)
        : Error(std::move(description)), errorNumber_(errorNumber) {}
    int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

// Writes 32-bit float samples into a WAV file that stays readable whatever happens to the
// process. The header (a reserved JUNK chunk, "fmt ", then the open "data" chunk, always last)
// is on disk before the first sample, and the sizes in it are rewritten before the samples
// they cover: the header always claims at least what the file holds, up to two seconds more,
// so a file cut off by a kill is brought to its full length by shrinking the sizes to what is
// there. Past 4 GiB the file becomes RF64 (the JUNK chunk turns into "ds64"), so a recording
// has no maximum length. Not thread-safe: one writing thread.
class WavFileWriter {
public:
    // Creates (or truncates) the file, private to the user, and writes the header. Throws
    // WavFileError. `riffLimit` is the largest file a RIFF header describes; tests lower it to
    // reach the RF64 form without writing gigabytes.
    WavFileWriter(const QString& path, double sampleRate, uint32_t channels,
                  uint64_t riffLimit = 0xFFFFFFFFull);
    ~WavFileWriter();  // closes with the exact sizes
    WavFileWriter(const WavFileWriter&) = delete;
    WavFileWriter& operator=(const WavFileWriter&) = delete;

    // Appends interleaved frames (`samples` holds samples, not frames). Throws WavFileError;
    // a failed write leaves the file as it was before it.
    void write(const float* samples, size_t sampleCount);
    // Writes the exact sizes and closes; later writes throw. Throws WavFileError.
    void close();

    uint64_t dataBytes() const { return dataBytes_; }
    uint64_t claimedDataBytes() const { return claimedBytes_; }
    const QString& path() const { return path_; }

    static constexpr uint64_t headerBytes = 80;

private:
    void writeSizes(uint64_t dataSize);
    void pwriteAll(const void* bytes, size_t count, uint64_t offset);

    QString path_;
    int fd_ = -1;
    uint32_t blockAlign_ = 0;
    uint64_t leadBytes_ = 0;
    uint64_t dataBytes_ = 0;
    uint64_t claimedBytes_ = 0;
    bool isRF64_ = false;
    uint64_t riffLimit_;
};

}  // namespace tessarine
