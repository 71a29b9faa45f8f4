// Repairing the header of a WAV track cut off by a quit or a crash: the writer brings the size
// fields up to date as it goes, so an interrupted track can state less data than it holds
// (often none) or more. Only the RIFF size and the "data" size are ever rewritten.

#include <QFile>
#include <QFileInfo>
#include <QVariantMap>

#include "foundation/Error.h"
#include "platform/CrashReporter.h"
#include "recording/InterruptedRecordings.h"

namespace tessarine::InterruptedRecordings {

namespace {

std::uint32_t le32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

bool printable(const QByteArray& bytes) {
    for (const char c : bytes) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// An input/output failure after the file opened: reported, and the repair ends.
struct IoFailure {
    QString what;
};

QByteArray readAt(QFile& file, qint64 offset, qint64 length) {
    if (!file.seek(offset))
        throw IoFailure{QStringLiteral("seek")};
    QByteArray bytes = file.read(length);
    if (bytes.isNull() && file.error() != QFileDevice::NoError)
        throw IoFailure{QStringLiteral("read")};
    return bytes;
}

}  // namespace

bool writeUInt32LE(QFile& file, qint64 offset, std::uint32_t value) {
    const char bytes[4] = {char(value & 0xFF), char((value >> 8) & 0xFF),
                           char((value >> 16) & 0xFF), char((value >> 24) & 0xFF)};
    return file.seek(offset) && file.write(bytes, 4) == 4;
}

void repairWAVHeaderIfNeeded(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return;
    try {
        const qint64 size = file.size();
        if (size < 45 || size > qint64(0xFFFFFFFFu))
            return;
        const QByteArray head = readAt(file, 0, 12);
        if (head.size() != 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
            return;

        std::uint32_t blockAlign = 1;
        qint64 chunk = 12;
        for (;;) {
            const QByteArray header = readAt(file, chunk, 8);
            if (header.size() < 8)
                return;
            const std::uint32_t declared = le32(header.constData() + 4);
            if (header.startsWith("fmt ")) {
                // A format chunk too short to hold the block align would lend it the bytes of the
                // next chunk (the samples, or the very data size this repair rewrites, so that a
                // second repair changed the file again); like a format cut off by the file's end,
                // it leaves the file as it is.
                if (declared < 14)
                    return;
                const QByteArray format = file.read(14);
                if (format.size() < 14)
                    return;
                const auto align =
                    std::uint32_t(std::uint8_t(format[12]) | (std::uint8_t(format[13]) << 8));
                blockAlign = align == 0 ? 1 : align;
            } else if (header.startsWith("data")) {
                const qint64 dataStart = chunk + 8;
                const auto actual = std::uint32_t((size - dataStart) / blockAlign * blockAlign);
                if (actual == declared)
                    return;
                if (declared != 0 && declared < actual) {
                    // A chunk may follow the samples (a list of tags); it is taken for one only
                    // when its identifier is text and its own size fits the file. Float samples
                    // often look like four printable bytes and would otherwise keep a stale header.
                    const qint64 end = dataStart + declared + (declared & 1);
                    if (size >= end + 8) {
                        const QByteArray next = readAt(file, end, 8);
                        if (next.size() == 8 && printable(next.left(4)) &&
                            end + 8 + qint64(le32(next.constData() + 4)) <= size)
                            return;
                    }
                }
                if (!writeUInt32LE(file, chunk + 4, actual))
                    throw IoFailure{QStringLiteral("write")};
                if (!writeUInt32LE(file, 4, std::uint32_t(chunk + actual)))
                    throw IoFailure{QStringLiteral("write")};
                if (!file.flush())
                    throw IoFailure{QStringLiteral("write")};
                CrashReporter::captureMessage(
                    QStringLiteral("Repaired WAV header of an interrupted recording"),
                    QStringLiteral("wav_repair"),
                    {{QStringLiteral("file"), QFileInfo(path).fileName()},
                     {QStringLiteral("recorded_data_size"), quint64(declared)},
                     {QStringLiteral("actual_data_size"), quint64(actual)}});
                return;
            }
            const qint64 next = chunk + 8 + qint64(declared) + (declared & 1);
            if (size < next + 8)
                return;
            chunk = next;
        }
    } catch (const IoFailure& failure) {
        CrashReporter::captureError(Error(
            QStringLiteral("WAV header repair failed to ") + failure.what + QStringLiteral(" ") +
            QFileInfo(path).fileName() + QStringLiteral(": ") + file.errorString()));
    }
}

}  // namespace tessarine::InterruptedRecordings
