/*
 * Finds one named member in a ZIP held in memory and returns its bytes after checking size and
 * CRC. The search goes from the end record to the central directory, then to the member's local
 * header and data. Sizes, method and CRC are taken from the directory; the local header only tells
 * where the data starts. The little-endian readers check no bounds, so a range must be tested
 * before they are used.
 */
#include "account/ZipArchive.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace tessarine {

namespace {

constexpr quint32 kEndOfCentralDirectory = 0x06054b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kLocalHeader = 0x04034b50;

quint16 u16(const QByteArray& b, qint64 at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return quint16(p[0] | (p[1] << 8));
}
quint32 u32(const QByteArray& b, qint64 at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
// Subtracts instead of adding, so at + length cannot overflow: with 100 bytes, at 90 and length
// 20, the last test is 20 <= 10 and fails.
bool fits(const QByteArray& b, qint64 at, qint64 length) {
    return at >= 0 && length >= 0 && at <= b.size() && length <= b.size() - at;
}

// Raw deflate into at most `limit` bytes; nullopt when the stream is broken or would go beyond.
std::optional<QByteArray> inflateRaw(const char* data, qint64 size, qint64 limit, bool* tooLarge) {
    z_stream stream{};
    // Negative window bits select a raw stream: a ZIP member has no zlib header or checksum of its
    // own.
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return std::nullopt;
    QByteArray out;
    char chunk[64 * 1024];
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    stream.avail_in = uInt(std::min<qint64>(size, std::numeric_limits<uInt>::max()));
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const qint64 produced = qint64(sizeof chunk) - stream.avail_out;
        // Tested before appending, so out stays within the limit. With a limit of 100000, a first
        // full chunk of 65536 is kept and a second, making 131072, ends the call.
        if (out.size() + produced > limit) {
            *tooLarge = true;
            inflateEnd(&stream);
            return std::nullopt;
        }
        out.append(chunk, produced);
        if (status == Z_OK && produced == 0 && stream.avail_in == 0)
            break;  // input ran out
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

}  // namespace

std::optional<QByteArray> ZipArchive::read(const QString& name, qint64 maxMemberBytes) {
    failure_.reset();
    // The end record sits in the last 22 + 65535 (comment) bytes.
    if (bytes_.size() < 22)
        return fail(Failure::NotAnArchive);
    qint64 end = -1;
    const qint64 lowest = std::max<qint64>(0, bytes_.size() - 22 - 65535);
    for (qint64 at = bytes_.size() - 22; at >= lowest; --at) {
        if (u32(bytes_, at) == kEndOfCentralDirectory) {
            end = at;
            break;
        }
    }
    // Without an end record, a leading local header still marks a ZIP, one that was cut short or
    // damaged.
    if (end < 0)
        return fail(u32(bytes_, 0) == kLocalHeader ? Failure::Corrupt : Failure::NotAnArchive);

    const quint16 entries = u16(bytes_, end + 10);
    const quint32 directorySize = u32(bytes_, end + 12);
    const quint32 directoryOffset = u32(bytes_, end + 16);
    if (directoryOffset == 0xffffffffu || entries == 0xffff)
        return fail(Failure::Unsupported);
    if (!fits(bytes_, directoryOffset, directorySize))
        return fail(Failure::Corrupt);

    const QByteArray wanted = name.toUtf8();
    qint64 at = directoryOffset;
    for (int i = 0; i < entries; ++i) {
        if (!fits(bytes_, at, 46) || u32(bytes_, at) != kCentralHeader)
            return fail(Failure::Corrupt);
        const quint16 flags = u16(bytes_, at + 8);
        const quint16 method = u16(bytes_, at + 10);
        const quint32 crc = u32(bytes_, at + 16);
        const quint32 compressedSize = u32(bytes_, at + 20);
        const quint32 uncompressedSize = u32(bytes_, at + 24);
        const quint16 nameLength = u16(bytes_, at + 28);
        const quint16 extraLength = u16(bytes_, at + 30);
        const quint16 commentLength = u16(bytes_, at + 32);
        const quint32 localOffset = u32(bytes_, at + 42);
        if (!fits(bytes_, at + 46, nameLength))
            return fail(Failure::Corrupt);
        const bool match =
            nameLength == wanted.size() &&
            std::memcmp(bytes_.constData() + at + 46, wanted.constData(), size_t(nameLength)) == 0;
        // Moved on before the match is judged, so continue reaches the next entry; a 17-byte name
        // without extra field or comment gives a step of 63. The next round checks the new offset.
        at += 46 + qint64(nameLength) + extraLength + commentLength;
        if (!match)
            continue;

        if (flags & 0x1)
            return fail(Failure::Unsupported);  // encrypted
        if (compressedSize == 0xffffffffu || uncompressedSize == 0xffffffffu ||
            localOffset == 0xffffffffu)
            return fail(Failure::Unsupported);
        // Refuses by the declared size before any output is made; inflateRaw applies the same
        // limit to the real output, since the header may understate it.
        if (uncompressedSize > maxMemberBytes)
            return fail(Failure::TooLarge);
        if (!fits(bytes_, localOffset, 30) || u32(bytes_, localOffset) != kLocalHeader)
            return fail(Failure::Corrupt);
        // The local header has name and extra lengths of its own, and its extra field may differ
        // from the directory's, so the directory lengths cannot be used here.
        const qint64 dataAt = qint64(localOffset) + 30 + u16(bytes_, localOffset + 26) +
                              u16(bytes_, localOffset + 28);
        if (!fits(bytes_, dataAt, compressedSize))
            return fail(Failure::Corrupt);

        QByteArray data;
        if (method == 0) {
            data = bytes_.mid(dataAt, compressedSize);
        } else if (method == 8) {
            bool tooLarge = false;
            auto inflated =
                inflateRaw(bytes_.constData() + dataAt, compressedSize, maxMemberBytes, &tooLarge);
            if (!inflated)
                return fail(tooLarge ? Failure::TooLarge : Failure::Corrupt);
            data = std::move(*inflated);
        } else {
            return fail(Failure::Unsupported);
        }
        if (data.size() != qint64(uncompressedSize))
            return fail(Failure::Corrupt);
        // The inner call returns the starting value. data.size() fits uInt because it was just
        // found equal to a 32-bit field.
        const uLong actual =
            crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.constData()),
                  uInt(data.size()));
        if (actual != crc)
            return fail(Failure::Corrupt);
        return data;
    }
    // failure_ is still unset here, which is how a caller tells an absent member from an
    // unreadable one.
    return std::nullopt;
}

}  // namespace tessarine
