/*
 * Builds small WAV files byte by byte, runs the header repair on them and compares the bytes
 * afterwards. One test covers files whose declared data size disagrees with the samples on disk,
 * the other covers files that must come back unchanged. The repair also files a crash report for
 * each rewrite, so the tests count reports before and after: one more per repaired file, none for
 * a file left alone.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "TestSupport.h"
#include "platform/CrashReporter.h"
#include "recording/InterruptedRecordings.h"

using namespace tessarine;

namespace {

// Little-endian, as RIFF stores its numbers: 8000 (0x1F40) is written as 40 1F 00 00.
void put32(QByteArray& b, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}
std::uint32_t get32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(std::uint8_t(b[at + i])) << (8 * i);
    // Each byte went through uint8_t first, since a signed char of 0xFF would widen to 0xFFFFFFFF
    // and spoil the higher bytes.
    return v;
}

// A chunk with its pad byte after an odd payload; the "data" chunk ends the file, unpadded.
QByteArray chunk(const char* id, const QByteArray& payload,
                 std::optional<std::uint32_t> size = {}) {
    QByteArray c(id, 4);
    c.append(QByteArray(4, 0));
    // `size` lets a case declare a length that differs from the payload, which is what an
    // interrupted recording looks like.
    put32(c, 4, size.value_or(std::uint32_t(payload.size())));
    c.append(payload);
    if (payload.size() % 2 && std::string_view(id, 4) != "data")
        c.append('\0');
    return c;
}

// 16-bit stereo at 8 kHz: block align 4.
QByteArray format(std::uint16_t blockAlign = 4) {
    // Standard "fmt " fields: format tag 1 (PCM) at 0, channels at 2, sample rate at 4, byte rate
    // at 8, block align at 12 and bits per sample at 14. The high bytes not set here stay zero.
    QByteArray f(16, 0);
    f[0] = 1;
    f[2] = 2;
    put32(f, 4, 8000);
    put32(f, 8, 8000 * blockAlign);
    f[12] = char(blockAlign & 0xFF);
    f[13] = char(blockAlign >> 8);
    f[14] = 16;
    return f;
}

// The RIFF size is written as given, right or wrong; a correct one is the file length minus 8.
// With a 16-byte format chunk directly before the data, the data size field sits at offset 40 and
// the samples start at 44.
QByteArray wav(std::uint32_t riffSize, const QByteArray& chunks, const char* form = "WAVE") {
    QByteArray w("RIFF", 4);
    w.append(QByteArray(4, 0)).append(form, 4).append(chunks);
    put32(w, 4, riffSize);
    return w;
}

class WavRepairTest : public ::testing::Test {
protected:
    // The repair reports through the crash reporter, so it has to be running before a file is
    // repaired.
    void SetUp() override { CrashReporter::start({}); }
    void TearDown() override { CrashReporter::close(); }

    // Repairs the bytes as a file and gives the bytes afterwards.
    QByteArray repaired(const QByteArray& bytes) {
        // The file is closed before the repair so that the bytes have left the buffer, and opened
        // again afterwards to read what is on disk.
        const QString path = dir.filePath(QStringLiteral("track.wav"));
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(bytes);
        f.close();
        InterruptedRecordings::repairWAVHeaderIfNeeded(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    qsizetype repairReports() const {
        return tessarine::testing::crashReportTexts().count(
            QStringLiteral("Repaired WAV header of an interrupted recording"));
    }
    QTemporaryDir dir;
};

}  // namespace

TEST_F(WavRepairTest, RewritesSizesToTheWholeFramesOnDisk) {
    struct Case {
        const char* why;
        QByteArray bytes;
        std::uint32_t dataSize, riffSize;  // expected after the repair
    };
    const QByteArray samples32000(32000, '\x01');
    // The expected RIFF size is the data size plus the 44 header bytes minus 8, so 32000 gives
    // 32036. With block align 4, 32003 bytes hold 8000 whole frames, and the three spare bytes
    // count in neither size. The "junk" chunk adds 8 + 3 + 1 = 12 bytes before the data, hence
    // 32048.
    const Case cases[] = {
        {"sizes never written", wav(0, chunk("fmt ", format()) + chunk("data", samples32000, 0)),
         32000, 32036},
        {"a partial frame at the end",
         wav(0, chunk("fmt ", format()) + chunk("data", samples32000 + "abc", 0)), 32000, 32036},
        {"placeholder size",
         wav(0xFFFFFFFF, chunk("fmt ", format()) + chunk("data", samples32000, 0xFFFFFFFF)), 32000,
         32036},
        // Samples after the declared data, not a chunk: zero bytes are not text.
        {"declared short of the samples",
         wav(16036, chunk("fmt ", format()) + chunk("data", QByteArray(24000, 0), 16000)), 24000,
         24036},
        // Float samples that happen to read as four letters, with a "size" beyond the file.
        {"printable samples after the declared data",
         wav(16036, chunk("fmt ", format()) +
                        chunk("data",
                              QByteArray(16000, 0) + "ABCD" + QByteArray("\xff\xff\x00\x40", 4) +
                                  QByteArray(7992, 0),
                              16000)),
         24000, 24036},
        {"block align 0 counts as 1",
         wav(0, chunk("fmt ", format(0)) + chunk("data", samples32000 + "abc", 0)), 32003, 32039},
        // An odd chunk is followed by a pad byte; the data starts one byte further on.
        {"odd chunk before the data",
         wav(0, chunk("fmt ", format()) + chunk("junk", "xyz") + chunk("data", samples32000, 0)),
         32000, 32048},
    };
    for (const Case& c : cases) {
        const qsizetype reportsBefore = repairReports();
        const QByteArray after = repaired(c.bytes);
        // The length must stay the same even with a partial frame at the end: the repair shrinks
        // the declared size and does not truncate the file.
        ASSERT_EQ(after.size(), c.bytes.size()) << c.why;
        // The size field follows the first "data" in the file: offset 40 in most cases, 52 behind
        // the "junk" chunk.
        const qsizetype dataAt = after.indexOf("data") + 4;
        EXPECT_EQ(get32(after, dataAt), c.dataSize) << c.why;
        EXPECT_EQ(get32(after, 4), c.riffSize) << c.why;
        // Only the two size fields changed.
        QByteArray expected = c.bytes;
        put32(expected, dataAt, c.dataSize);
        put32(expected, 4, c.riffSize);
        EXPECT_EQ(after, expected) << c.why;
        EXPECT_EQ(repairReports(), reportsBefore + 1) << c.why;
    }
    // The newest report belongs to the last case of the list, so a case added after it changes the
    // numbers expected here. The report names the file without its directory.
    const QJsonObject report = tessarine::testing::crashReports().back();
    const QJsonObject context =
        report.value(u"contexts").toObject().value(u"wav_repair").toObject();
    EXPECT_EQ(context.value(u"file").toString(), u"track.wav");
    EXPECT_EQ(context.value(u"actual_data_size").toInteger(), 32000);
    EXPECT_EQ(context.value(u"recorded_data_size").toInteger(), 0);
}

TEST_F(WavRepairTest, LeavesAloneWhatIsRightOrNotOurs) {
    QByteArray list = chunk("LIST", QByteArray(20, 'i'));
    struct Case {
        const char* why;
        QByteArray bytes;
    };
    // A wrong RIFF size alone does not trigger a repair. The "LIST" chunk ends exactly where the
    // file does, which tells it from the "ABCD" samples of the other test, whose size reaches past
    // the end.
    const Case cases[] = {
        {"data size right, riff size wrong",
         wav(7, chunk("fmt ", format()) + chunk("data", QByteArray(400, 1)))},
        {"a real chunk follows the data",
         wav(16000 + 36 + list.size(),
             chunk("fmt ", format()) + chunk("data", QByteArray(16000, 1)) + list)},
        {"header only", wav(36, chunk("fmt ", format()) + chunk("data", {}, 0))},
        {"not riff",
         QByteArray("RIFX") +
             wav(0, chunk("fmt ", format()) + chunk("data", QByteArray(100, 1), 0)).mid(4)},
        {"another form",
         wav(0, chunk("fmt ", format()) + chunk("data", QByteArray(100, 1), 0), "AVI ")},
        {"no data chunk", wav(0, chunk("fmt ", format()) + chunk("junk", QByteArray(100, 1)))},
        // Its block align would be read from the data chunk's header and samples (257 here).
        {"a format chunk too short for the block align",
         wav(0, chunk("fmt ", {}, 0) + chunk("data", QByteArray(400, 1), 0))},
    };
    const qsizetype reportsBefore = repairReports();
    for (const Case& c : cases)
        EXPECT_EQ(repaired(c.bytes), c.bytes) << c.why;
    // Counted once after the loop, so no case may have reported anything.
    EXPECT_EQ(repairReports(), reportsBefore);

    // A missing file is not created; a file of 4 GiB is not touched (sparse, so this is cheap).
    InterruptedRecordings::repairWAVHeaderIfNeeded(dir.filePath("missing.wav"));
    EXPECT_FALSE(QFile::exists(dir.filePath("missing.wav")));
    const QString big = dir.filePath("big.wav");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(wav(0, chunk("fmt ", format()) + chunk("data", {}, 0)));
        // 4 GiB is one more than a 32-bit size field can hold. The qint64 is needed because
        // shifting a plain int by 32 is undefined.
        ASSERT_TRUE(f.resize(qint64(1) << 32));
    }
    InterruptedRecordings::repairWAVHeaderIfNeeded(big);
    QFile f(big);
    f.open(QIODevice::ReadOnly);
    // Just the 44 header bytes are read, as the whole file would need 4 GiB of memory; the data
    // size at offset 40 must still be 0.
    EXPECT_EQ(get32(f.read(44), 40), 0u);
}
