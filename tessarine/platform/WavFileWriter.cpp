/*
 * Streams float samples into a file whose 80-byte header is patched in place as the recording
 * grows. The constructor lays down the header with a size claimed ahead, write() raises that claim
 * when new data would pass it and then appends, and close() replaces the claim with the true count
 * and cuts the file there. Output goes through pwriteAll() at explicit offsets, so patching the
 * header never moves the place where samples go. fd_ doubles as the open state: -1 means closed.
 */
#include "platform/WavFileWriter.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tessarine {

namespace {

// The chunks are packed without holes: JUNK has 28 bytes of body and ends at 48, "fmt " has 16 and
// ends at 72, and the "data" header fills 72 to 80, where samples begin. Moving one offset means
// moving the later ones and headerBytes.
constexpr uint64_t junkOffset = 12;  // "JUNK"/"ds64" chunk header
constexpr uint64_t fmtOffset = 48;   // "fmt " chunk header
constexpr uint64_t dataOffset = 72;  // "data" chunk header
constexpr uint32_t allOnes = 0xFFFFFFFFu;

// The put functions store the low byte first whatever the host's byte order, as WAV fields
// require.
void put16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}
void put64(uint8_t* at, uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

WavFileWriter::WavFileWriter(const QString& path, double sampleRate, uint32_t channels,
                             uint64_t riffLimit)
    : path_(path), riffLimit_(riffLimit) {
    // The negated comparison also refuses NaN, which a plain "sampleRate <= 0" would let through.
    if (!(sampleRate > 0) || channels == 0 || channels > maxAudioChannels) {
        throw WavFileError(QStringLiteral("Unsupported audio format for %1").arg(path), EINVAL);
    }
    fd_ =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // errno is copied before the message is built, since the string work may overwrite it.
        const int error = errno;
        throw WavFileError(QStringLiteral("Could not create %1: %2").arg(path, systemText(error)),
                           error);
    }
    blockAlign_ = channels * 4;
    const auto rate = uint32_t(sampleRate + 0.5);
    // Two seconds of audio: 48000 Hz with 2 channels gives 48000 * 8 * 2 = 768000 bytes.
    leadBytes_ = uint64_t(rate) * blockAlign_ * 2;

    uint8_t header[headerBytes] = {};
    std::memcpy(header, "RIFF", 4);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + junkOffset, "JUNK", 4);
    put32(header + junkOffset + 4, 28);
    std::memcpy(header + fmtOffset, "fmt ", 4);
    put32(header + fmtOffset + 4, 16);
    uint8_t* fmt = header + fmtOffset + 8;
    put16(fmt, 3);  // IEEE float
    put16(fmt + 2, uint16_t(channels));
    put32(fmt + 4, rate);
    put32(fmt + 8, rate * blockAlign_);
    put16(fmt + 12, uint16_t(blockAlign_));
    put16(fmt + 14, 32);
    std::memcpy(header + dataOffset, "data", 4);
    claimedBytes_ = leadBytes_;
    // A constructor that throws gets no destructor call, so the descriptor has to be closed here.
    try {
        pwriteAll(header, sizeof header, 0);
        writeSizes(claimedBytes_);
    } catch (...) {
        ::close(fd_);
        fd_ = -1;
        throw;
    }
}

WavFileWriter::~WavFileWriter() {
    try {
        close();
    } catch (const WavFileError&) {
        // The sizes stay claimed ahead; the interrupted-recording repair shrinks them.
    }
}

void WavFileWriter::pwriteAll(const void* bytes, size_t count, uint64_t offset) {
    auto* at = static_cast<const uint8_t*>(bytes);
    // pwrite may take fewer bytes than asked or be interrupted by a signal, so the loop carries on
    // from the first byte not yet written.
    while (count > 0) {
        const ssize_t n = ::pwrite(fd_, at, count, off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            throw WavFileError(
                QStringLiteral("Could not write %1: %2").arg(path_, systemText(error)), error);
        }
        at += n;
        offset += uint64_t(n);
        count -= size_t(n);
    }
}

void WavFileWriter::writeSizes(uint64_t dataSize) {
    const uint64_t riffSize = dataOffset + dataSize;  // file length - 8
    // The size passed in decides, and during recording that is the claim, so the switch can come
    // before the samples themselves reach the limit. It is one way: isRF64_ keeps later calls in
    // this branch even when close() passes a smaller size.
    if (isRF64_ || riffSize + 8 > riffLimit_) {
        // RF64: the real sizes live in "ds64", the 32-bit ones say so.
        uint8_t ds64[36];
        std::memcpy(ds64, "ds64", 4);
        put32(ds64 + 4, 28);
        put64(ds64 + 8, riffSize);
        put64(ds64 + 16, dataSize);
        put64(ds64 + 24, dataSize / blockAlign_);
        put32(ds64 + 32, 0);
        pwriteAll(ds64, sizeof ds64, junkOffset);
        uint8_t marker[4];
        put32(marker, allOnes);
        pwriteAll(marker, 4, dataOffset + 4);
        // The leading tag changes last, once "ds64" is filled in, so a file marked RF64 always has
        // its 64-bit sizes.
        if (!isRF64_) {
            uint8_t head[8];
            std::memcpy(head, "RF64", 4);
            put32(head + 4, allOnes);
            pwriteAll(head, 8, 0);
            isRF64_ = true;
        }
        return;
    }
    uint8_t size[4];
    put32(size, uint32_t(dataSize));
    pwriteAll(size, 4, dataOffset + 4);
    put32(size, uint32_t(riffSize));
    pwriteAll(size, 4, 4);
}

void WavFileWriter::write(const float* samples, size_t sampleCount) {
    if (fd_ < 0)
        throw WavFileError(QStringLiteral("%1 is closed").arg(path_), EBADF);
    const uint64_t bytes = uint64_t(sampleCount) * sizeof(float);
    if (bytes == 0)
        return;
    // The sizes first: a kill between the two writes leaves a header that claims more than
    // the file holds, never less.
    if (dataBytes_ + bytes > claimedBytes_) {
        // At 48000 Hz stereo, 10 ms buffers of 3840 bytes use up the first claim of 768000 after
        // 200 writes. The next one needs 771840, so the claim becomes 1539840 and the header is
        // left alone for another 200.
        const uint64_t claim = dataBytes_ + bytes + leadBytes_;
        writeSizes(claim);
        claimedBytes_ = claim;
    }
    // Whatever part of a failed write arrived lies beyond the counted data: the next write
    // overwrites it and the closing sizes cut it off.
    pwriteAll(samples, size_t(bytes), headerBytes + dataBytes_);
    dataBytes_ += bytes;
}

// Calling it again does nothing. A failure releases the descriptor as well and leaves fd_ at -1,
// so the call cannot be retried and the destructor finds nothing left to do.
void WavFileWriter::close() {
    if (fd_ < 0)
        return;
    const int fd = fd_;
    try {
        writeSizes(dataBytes_);
        claimedBytes_ = dataBytes_;
        if (::ftruncate(fd, off_t(headerBytes + dataBytes_)) != 0) {
            const int error = errno;
            throw WavFileError(
                QStringLiteral("Could not finish %1: %2").arg(path_, systemText(error)), error);
        }
    } catch (...) {
        ::close(fd);
        fd_ = -1;
        throw;
    }
    fd_ = -1;
    // EINTR is no failure here: Linux has already released the descriptor, and a second close
    // could hit one that another thread has just opened.
    if (::close(fd) != 0 && errno != EINTR) {
        const int error = errno;
        throw WavFileError(QStringLiteral("Could not finish %1: %2").arg(path_, systemText(error)),
                           error);
    }
}

}  // namespace tessarine
