// Reading WAV tracks natively: the raw tracks are WAV, read whole at every mix, scan and
// transcription, so they skip the general decoder. Any other file goes to FFmpeg.

#include "shared/AudioFile.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <limits>

namespace tessarine {

// An exhausted user quota counts as a full disk too, since writing fails for lack of space in both
// cases.
bool AudioFileError::diskFull() const noexcept {
    return errorNumber_ == ENOSPC || errorNumber_ == EDQUOT;
}

std::unique_ptr<AudioFileReader> openWithFfmpeg(const QString& path);  // FfmpegAudio.cpp

namespace {

// WAV numbers are little-endian. Building them byte by byte works on any host and at any
// alignment: 0x44 0xAC gives 0xAC44, or 44100.
std::uint16_t u16(const unsigned char* p) {
    return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t u32(const unsigned char* p) {
    // Each byte is widened before its shift, because a top byte of 0x80 or more would overflow a
    // signed int.
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}
std::uint64_t u64(const unsigned char* p) {
    return std::uint64_t(u32(p)) | (std::uint64_t(u32(p + 4)) << 32);
}

enum class Encoding { UnsignedInt8, Int16, Int24, Int32, Float32, Float64 };

// Reads one WAV file as float channels. The constructor finds the format and the samples, after
// which read() loads raw frames into scratch_ and splits them by channel. Position and length
// count frames, not bytes.
class WavFileReader final : public AudioFileReader {
public:
    WavFileReader(const QString& path, QFile& file, bool rf64) : file_(path) {
        // The header is parsed through the caller's open file. The reader then opens its own
        // unbuffered handle, as read() already fetches whole runs of frames into scratch_. A
        // failure in either step throws, so no half-made reader exists.
        parse(file, rf64);
        file.close();
        if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            throw AudioFileError(QStringLiteral("Could not open ") + QFileInfo(path).fileName() +
                                 QStringLiteral(": ") + file_.errorString());
    }

    void setFramePosition(std::int64_t frame) override {
        // Clamping keeps the remaining count in read() from going negative; a position past the
        // end makes the next read return 0.
        position_ = std::clamp<std::int64_t>(frame, 0, length_);
    }

    std::uint32_t read(AudioPCMBuffer& buffer, std::uint32_t frames) override {
        // Cleared first, so an early return or an exception leaves no stale frames in the buffer.
        buffer.setFrameLength(0);
        const std::int64_t left = length_ - position_;
        // The minimum is taken in 64 bits because the frames left may not fit in 32. Once it is
        // bounded by the request, the cast loses nothing.
        frames = std::uint32_t(std::min<std::int64_t>({frames, buffer.frameCapacity(), left}));
        // A channel count that differs from the file's returns 0, just as the end of the file
        // does. The buffer must also be non-interleaved Float32, the layout for which
        // floatChannelData() gives a pointer.
        if (frames == 0 || buffer.format().channelCount != channels_)
            return 0;
        const std::size_t bytes = std::size_t(frames) * blockAlign_;
        scratch_.resize(bytes);
        // With samples at byte 44 and 4-byte frames, frame 1000 starts at byte 4044.
        if (!file_.seek(dataOffset_ + position_ * std::int64_t(blockAlign_)))
            throw readError();
        const qint64 got = file_.read(reinterpret_cast<char*>(scratch_.data()), qint64(bytes));
        if (got < 0)
            throw readError();
        // The division also drops a partial frame: 4098 bytes of 4-byte frames give 1024.
        frames = std::uint32_t(got / blockAlign_);  // a file cut short while open ends early
        for (std::uint32_t c = 0; c < channels_; ++c)
            deinterleave(c, buffer.floatChannelData(c), frames);
        buffer.setFrameLength(frames);
        position_ += frames;
        return frames;
    }

private:
    AudioFileError readError() const {
        return AudioFileError(QStringLiteral("Could not read ") + QFileInfo(file_).fileName() +
                              QStringLiteral(": ") + file_.errorString());
    }

    [[noreturn]] void invalid(const QString& path, const char* why) const {
        throw AudioFileError(QFileInfo(path).fileName() +
                             QStringLiteral(" is not a usable WAV file (") +
                             QString::fromLatin1(why) + QStringLiteral(")."));
    }

    // Walks the chunks that follow the 12-byte file header until it meets the samples. Unknown
    // chunks are skipped by their size; running out of chunks ends in the exception at the bottom.
    void parse(QFile& file, bool rf64) {
        const QString path = file.fileName();
        const std::int64_t size = file.size();
        std::int64_t offset = 12;
        std::optional<std::uint64_t> ds64DataSize;
        bool haveFormat = false;
        unsigned char head[8];
        while (offset + 8 <= size) {
            if (!file.seek(offset) || file.read(reinterpret_cast<char*>(head), 8) != 8)
                break;
            const std::uint32_t chunkSize = u32(head + 4);
            const std::int64_t payload = offset + 8;
            if (std::memcmp(head, "ds64", 4) == 0 && rf64 && chunkSize >= 24) {
                unsigned char ds[24];
                if (file.read(reinterpret_cast<char*>(ds), 24) != 24)
                    invalid(path, "short ds64 chunk");
                // RF64 keeps 64-bit sizes here because the ordinary fields hold 32 bits. The first
                // eight bytes are the file's size, the next eight the data size.
                ds64DataSize = u64(ds + 8);
            } else if (std::memcmp(head, "fmt ", 4) == 0) {
                readFormat(file, path, chunkSize);
                haveFormat = true;
            } else if (std::memcmp(head, "data", 4) == 0) {
                // The frame size from the format chunk is the divisor for the length below, so the
                // format has to come first.
                if (!haveFormat)
                    invalid(path, "no format before the samples");
                dataOffset_ = payload;
                std::uint64_t declared = chunkSize;
                // In RF64 an all-ones size refers to the ds64 chunk. Without one, the declared
                // size stays as it is and the bytes available limit it.
                if (rf64 && chunkSize == 0xFFFFFFFFu && ds64DataSize)
                    declared = *ds64DataSize;
                const std::uint64_t available =
                    std::uint64_t(std::max<std::int64_t>(0, size - payload));
                // A placeholder size (all bits set) means "to the end of the file".
                if (!rf64 && chunkSize == 0xFFFFFFFFu)
                    declared = available;
                // A header may promise more than the file holds. With 1000 bytes declared, 602
                // present and 4-byte frames, the length is 150 and the last two bytes are ignored.
                length_ = std::int64_t(std::min(declared, available) / blockAlign_);
                return;
            }
            // Chunks are padded to an even length, and the size field leaves the padding out: a
            // 5-byte payload at offset 20 puts the next chunk at 26.
            offset = payload + std::int64_t(chunkSize) + (chunkSize & 1);
        }
        invalid(path, "no sample data");
    }

    void readFormat(QFile& file, const QString& path, std::uint32_t chunkSize) {
        if (chunkSize < 16)
            invalid(path, "short format chunk");
        // Zero-filled and read up to 40 bytes, enough for the extensible form; the plain form has
        // 16.
        unsigned char f[40] = {};
        const qint64 want = std::min<qint64>(chunkSize, 40);
        if (file.read(reinterpret_cast<char*>(f), want) != want)
            invalid(path, "short format chunk");
        std::uint16_t tag = u16(f);
        channels_ = u16(f + 2);
        sampleRate_ = u32(f + 4);
        blockAlign_ = u16(f + 12);
        if (tag == 0xFFFE) {
            if (want < 26)
                invalid(path, "short extensible format");
            tag = u16(f + 24);  // the sub-format GUID starts with the plain format tag
        }
        // Testing for zero first also protects the remainder here and the division below.
        if (channels_ == 0 || blockAlign_ == 0 || blockAlign_ % channels_ != 0)
            invalid(path, "no channels");
        // Sample width comes from the frame size, not from the header's bit depth: 6-byte stereo
        // frames mean 3-byte samples. Integer samples with 24 valid bits in 4-byte containers are
        // therefore read as Int32.
        const std::uint32_t container = blockAlign_ / channels_;
        if (tag == 1 && container == 1)
            encoding_ = Encoding::UnsignedInt8;
        else if (tag == 1 && container == 2)
            encoding_ = Encoding::Int16;
        else if (tag == 1 && container == 3)
            encoding_ = Encoding::Int24;
        else if (tag == 1 && container == 4)
            encoding_ = Encoding::Int32;
        else if (tag == 3 && container == 4)
            encoding_ = Encoding::Float32;
        else if (tag == 3 && container == 8)
            encoding_ = Encoding::Float64;
        else
            invalid(path, "unsupported sample format");
        containerBytes_ = container;
    }

    void deinterleave(std::uint32_t channel, float* out, std::uint32_t frames) const {
        // Starts at this channel's first sample and then advances by whole frames: the second
        // channel of Int16 stereo is read at bytes 2, 6, 10 and so on.
        const unsigned char* p = scratch_.data() + channel * containerBytes_;
        const std::size_t step = blockAlign_;
        switch (encoding_) {
            case Encoding::Float32:
                if (channels_ == 1) {
                    // Mono floats are already contiguous, so one copy does. Float samples are
                    // taken without swapping bytes, which relies on a little-endian host.
                    std::memcpy(out, p, std::size_t(frames) * 4);
                    return;
                }
                for (std::uint32_t i = 0; i < frames; ++i, p += step)
                    std::memcpy(out + i, p, 4);
                return;
            case Encoding::Float64:
                for (std::uint32_t i = 0; i < frames; ++i, p += step) {
                    double d;
                    std::memcpy(&d, p, 8);
                    out[i] = float(d);
                }
                return;
            case Encoding::Int16:
                // Dividing by the magnitude of the lowest value maps -32768 to exactly -1, while
                // 32767 stays just under 1.
                for (std::uint32_t i = 0; i < frames; ++i, p += step)
                    out[i] = float(std::int16_t(u16(p))) * (1.0f / 32768.0f);
                return;
            case Encoding::Int24:
                for (std::uint32_t i = 0; i < frames; ++i, p += step) {
                    const std::uint32_t bits = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                                               (std::uint32_t(p[2]) << 16);
                    // Moving the sample's sign bit to the top lets the right shift spread it:
                    // 0xFFFFFF becomes 0xFFFFFF00, then -1.
                    const std::int32_t v = std::int32_t(bits << 8) >> 8;  // sign-extended
                    out[i] = float(v) * (1.0f / 8388608.0f);
                }
                return;
            case Encoding::Int32:
                // A double holds any 32-bit integer exactly, so rounding happens just once, in the
                // final cast to float.
                for (std::uint32_t i = 0; i < frames; ++i, p += step)
                    out[i] = float(double(std::int32_t(u32(p))) * (1.0 / 2147483648.0));
                return;
            case Encoding::UnsignedInt8:
                // Eight-bit WAV samples are unsigned with silence at 128: 0 gives -1, 128 gives 0
                // and 255 about 0.992.
                for (std::uint32_t i = 0; i < frames; ++i, p += step)
                    out[i] = (float(*p) - 128.0f) * (1.0f / 128.0f);
                return;
        }
    }

    QFile file_;
    std::int64_t dataOffset_ = 0;
    std::uint32_t blockAlign_ = 0;
    std::uint32_t containerBytes_ = 0;
    Encoding encoding_ = Encoding::Float32;
    std::vector<unsigned char> scratch_;
};

}  // namespace

// Chooses the reader by the file's first 12 bytes, not by its extension. Once they say WAV, a bad
// or unsupported file throws and isn't handed to FFmpeg.
std::unique_ptr<AudioFileReader> AudioFileReader::open(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AudioFileError(QStringLiteral("Could not open ") + QFileInfo(path).fileName() +
                             QStringLiteral(": ") + file.errorString());
    const QByteArray head = file.read(12);
    const bool riff = head.startsWith("RIFF"), rf64 = head.startsWith("RF64");
    if (head.size() == 12 && (riff || rf64) && head.mid(8, 4) == "WAVE")
        return std::make_unique<WavFileReader>(path, file, rf64);
    file.close();
    return openWithFfmpeg(path);
}

// Puts a 44-byte header before the samples, which are copied untouched: they must already be
// interleaved, little-endian and of the given format. The size fields have 32 bits, so the data
// must stay below 4 GiB less the 36 header bytes counted with it.
QByteArray wavFileBytes(const AudioFormat& format, const QByteArray& samples) {
    const bool isFloat = format.sampleType == SampleType::Float32;
    const std::uint32_t channels = format.channelCount;
    const std::uint32_t bytesPerSample = std::uint32_t(format.bytesPerSample());
    // The fraction is dropped, and a negative or NaN rate becomes 0, since std::max returns its
    // first argument when the comparison fails.
    const std::uint32_t rate = std::uint32_t(std::max(0.0, format.sampleRate));
    const std::uint32_t dataSize = std::uint32_t(samples.size());
    QByteArray out;
    out.reserve(44 + samples.size());
    const auto put16 = [&out](std::uint16_t v) { out.append(char(v & 0xFF)).append(char(v >> 8)); };
    const auto put32 = [&out](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    out.append("RIFF");
    // Counts what follows this field: 4 bytes of "WAVE", 24 of format chunk and 8 of data header,
    // plus the samples. 3200 sample bytes give 3236.
    put32(36 + dataSize);
    out.append("WAVEfmt ");
    put32(16);
    // The same tags readFormat() recognises: 3 for floating point, 1 for integers.
    put16(isFloat ? 3 : 1);
    put16(std::uint16_t(channels));
    put32(rate);
    // Bytes per second, then bytes per frame: 16000 Hz mono with 2-byte samples gives 32000 and 2.
    put32(rate * channels * bytesPerSample);
    put16(std::uint16_t(channels * bytesPerSample));
    put16(std::uint16_t(bytesPerSample * 8));
    out.append("data");
    put32(dataSize);
    out.append(samples);
    return out;
}

}  // namespace tessarine
