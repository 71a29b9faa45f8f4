// The moment clipper on recordings written by the recorder's WAV writer and by FFmpeg, read back
// with the application's reader and with ffprobe; every call leaves the temporary folder empty.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <cmath>
#include <cstring>
#include <limits>

#include "TestSupport.h"
#include "VoiceFixtures.h"
#include "foundation/PrivateTempFile.h"
#include "recording/AudioEncoderSettings.h"
#include "shared/AudioFile.h"
#include "voice/AudioClipper.h"

namespace tessarine::testing {
namespace {

// Returns the path so that a case table can write its file in place. A failed write is reported
// but does not stop the test.
QString writeBytes(const QString& path, const QByteArray& bytes) {
    EXPECT_TRUE(writeFile(path, bytes)) << path.toStdString();
    return path;
}

// Little-endian 16-bit samples of a clip's data chunk (the clipper writes the 44-byte header).
std::vector<std::int16_t> clipSamples(const QByteArray& wav) {
    // A result shorter than the header gives no samples instead of a negative size.
    std::vector<std::int16_t> out(std::size_t(std::max<qsizetype>(0, wav.size() - 44) / 2));
    std::memcpy(out.data(), wav.constData() + 44, out.size() * 2);
    return out;
}

// The temporary folder points at a folder of the test's own, which must be empty again after
// every call.
class ClipperTest : public ::testing::Test {
protected:
    // The old value is kept so that TearDown can put it back for later tests in the same process.
    void SetUp() override {
        previous = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("TMPDIR", previous); }

    QStringList leftovers() const {
        return QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    }

    // Sources go to dir, not tmp, so they never count as leftovers of a call.
    QString track(const QString& name, const AudioFormat& format, double seconds,
                  const Signal& signal) {
        return writeWav(dir.filePath(name), format, seconds, signal);
    }

    QTemporaryDir dir;
    QTemporaryDir tmp;
    QByteArray previous;
};

TEST_F(ClipperTest, CutsThirtySecondsOfAStereoRecordingInto16kMonoWav) {
    // 60 s at 48 kHz, the tone on the left only: the clip averages the channels.
    const QString source =
        track("mic.wav", {48000, 2, SampleType::Float32, true}, 60, toneBetween(0, 60, 0.5f, 0));
    const QByteArray wav = AudioClipper::clip(source, 12.5, 42.5);
    EXPECT_TRUE(leftovers().isEmpty());
    const QString out = writeBytes(dir.filePath("clip.wav"), wav);

    const QJsonObject probed = probe(out);
    EXPECT_EQ(probed.value("codec_name").toString(), "pcm_s16le");
    EXPECT_EQ(probed.value("sample_rate").toString(), "16000");
    EXPECT_EQ(probed.value("channels").toInt(), 1);
    EXPECT_NEAR(probed.value("duration").toString().toDouble(), 30.0, 0.01);
    // 30 s at 16000 samples a second is exactly 480000 samples of two bytes after the header.
    EXPECT_EQ(wav.size(), 44 + 480000 * 2);

    double rate = 0;
    const auto frames = readAllFrames(out, &rate);
    EXPECT_EQ(rate, 16000);
    ASSERT_EQ(frames.size(), 1u);
    // Amplitude 0.5 on one channel and silence on the other average to 0.25, an RMS of about
    // 0.177; a plain sum would give twice that. The first and last second are left out to keep the
    // clip's edges from affecting the level.
    EXPECT_NEAR(rmsBetween(frames[0], rate, 1, 29), 0.25 / std::sqrt(2.0), 2e-3);
}

TEST_F(ClipperTest, ClampsTheRangeToTheFileAndRefusesWhatLiesOutsideIt) {
    const QString mono16 =
        track("mono16.wav", {16000, 1, SampleType::Int16, true}, 10, toneBetween(0, 10));
    const QString stereo48 =
        track("stereo48.wav", {48000, 2, SampleType::Int16, true}, 10, toneBetween(0, 10));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* why;
        double start, end;
        qsizetype samples;  // -1: EmptyRange
    };
    // Both sources last 10 s, so 8 to 50 becomes 8 to 10, or 32000 samples. A NaN end means the
    // end of the file and a NaN start its beginning. The last case spans 10 µs, which is 0.16 of a
    // frame at 16 kHz and 0.48 at 48 kHz.
    const Case cases[] = {
        {"starts before 0", -2, 3, 48000},
        {"runs past the end", 8, 50, 32000},
        {"no end", 9, nan, 16000},
        {"no start", nan, 1, 16000},
        {"starts at the end", 10, 12, -1},
        {"starts after the end", 11, 12, -1},
        {"empty", 4, 4, -1},
        {"inverted", 5, 4, -1},
        {"less than a frame", 1, 1.00001, -1},
    };
    // One source already has the clip's format, the other needs resampling and mixing down; the
    // sample counts must agree exactly.
    for (const QString& source : {mono16, stereo48}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.why) + " " + QFileInfo(source).fileName().toStdString());
            try {
                const QByteArray wav = AudioClipper::clip(source, c.start, c.end);
                // A range that should have been refused fails here, because no size equals -1; a
                // wrongly refused one fails in the handler.
                EXPECT_EQ(c.samples, qsizetype(clipSamples(wav).size()));
            } catch (const AudioClipperError& e) {
                EXPECT_EQ(c.samples, -1) << e.description().toStdString();
                EXPECT_EQ(e.kind(), AudioClipperErrorKind::EmptyRange);
                EXPECT_EQ(e.description(), "Requested clip range is empty.");
            }
            EXPECT_TRUE(leftovers().isEmpty());
        }
    }
}

TEST_F(ClipperTest, HoldsSamplesBeyondFullScaleAtTheLimitsInsteadOfWrapping) {
    const AudioFormat floats{16000, 1, SampleType::Float32, true};
    const float values[] = {
        1.5f, -1.5f, 1.0f, -1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN(), 1e30f, -1e30f};
    QByteArray data;
    // 2000 rounds of 8 values make 16000 samples, exactly the one second asked for. The source is
    // already 16 kHz mono, so each value can be checked on its own, with no resampling filter to
    // blend neighbours.
    for (int repeat = 0; repeat < 2000; ++repeat)
        data.append(reinterpret_cast<const char*>(values), sizeof values);
    const QString source = writeBytes(dir.filePath("loud.wav"), wavFileBytes(floats, data));
    const auto samples = clipSamples(AudioClipper::clip(source, 0, 1));
    ASSERT_GE(samples.size(), 8u);
    // Full scale is 32768 steps: -1.0 fits exactly, 1.0 would be one step too many and is held at
    // 32767, and 0.5 gives 16384. NaN becomes silence.
    const std::int16_t expected[] = {32767, -32768, 32767, -32768, 16384, 0, 32767, -32768};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(samples[i], expected[i]) << i;
}

TEST_F(ClipperTest, ReadsEveryRecordingKindAndFailsClearlyOnTheRest) {
    const AudioFormat mono16{16000, 1, SampleType::Int16, true};
    const QByteArray pcm = samples(mono16, 2, toneBetween(0, 2));
    const QByteArray wav = wavFileBytes(mono16, pcm);
    const WavHeader int16{
        .formatTag = 1, .bitsPerSample = 16, .dataSize = std::uint32_t(pcm.size())};
    // The recorder's crash-safe header: the sizes not written yet.
    const QByteArray placeholder =
        wavBytes({.formatTag = 1, .bitsPerSample = 16, .dataSize = 0xFFFFFFFF}, pcm);
    // Two seconds of samples follow, yet a stated size of 0 is taken at its word and leaves an
    // empty range, unlike the placeholder size above.
    const QByteArray noData = wavBytes({.formatTag = 1, .bitsPerSample = 16, .dataSize = 0}, pcm);
    WavHeader zeroRate = int16;
    // Only the rate is spoiled: the file still opens, and the failure must come as the clipper's
    // own read error.
    zeroRate.sampleRate = 0;
    const QByteArray rateZero = wavBytes(zeroRate, pcm);
    const AudioFormat wide{16000, 64, SampleType::Int16, true};
    const AudioFormat one{1, 1, SampleType::Int16, true};
    const AudioFormat fast{384000, 1, SampleType::Int16, true};
    const QString m4a = dir.filePath("mic.m4a");
    {
        // The writer is closed and gone before any case reads the file.
        AacFileWriter writer(m4a, AudioEncoderSettings::aacSettings(1, 16000));
        const QByteArray pcm = samples(AudioFormat::floatPlanar(16000, 1), 4, toneBetween(0, 4));
        const auto* p = reinterpret_cast<const float*>(pcm.constData());
        // One plane of 4-byte floats, so the byte count divided by 4 is the frame count.
        writer.write(&p, std::uint32_t(pcm.size() / 4));
        writer.close();
    }
    QString fifo = dir.filePath("fifo.wav");
    // Nothing ever writes to this FIFO, so a clipper that opened it for reading would hang the
    // test instead of failing it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // Empty and ReadFailed are the two kinds of AudioClipperError expected here; FileError stands
    // for an AudioFileError.
    enum Outcome { Clip, FileError, Empty, ReadFailed };
    struct Case {
        const char* why;
        QString path;
        double start, end;
        Outcome outcome;
        qsizetype samples = 0;
        double tolerance = 2;  // the resampler may keep back up to a source frame
    };
    // The files are written while this table is built, before the first clip. For rate 1, 60 bytes
    // are 30 frames of two bytes and so 30 s, or 480000 samples at 16 kHz; its tolerance of 16000
    // is one source frame at the output rate. For rate 384000, half a second gives 8000.
    const Case cases[] = {
        {"placeholder size", writeBytes(dir.filePath("placeholder.wav"), placeholder), 0, 1, Clip,
         16000},
        {"data size 0", writeBytes(dir.filePath("nodata.wav"), noData), 0, 1, Empty},
        {"rate 0", writeBytes(dir.filePath("rate0.wav"), rateZero), 0, 1, ReadFailed},
        {"64 channels",
         writeBytes(dir.filePath("wide.wav"),
                    wavFileBytes(wide, samples(wide, 1, toneBetween(0, 1)))),
         0, 1, Clip, 16000},
        {"rate 1", writeBytes(dir.filePath("one.wav"), wavFileBytes(one, QByteArray(60, 1))), 0, 30,
         Clip, 480000, 16000},
        {"rate 384000",
         writeBytes(dir.filePath("fast.wav"),
                    wavFileBytes(fast, samples(fast, 1, toneBetween(0, 1)))),
         0, 0.5, Clip, 8000},
        {"m4a", m4a, 1, 3, Clip, 32000},
        {"cut mid-header", writeBytes(dir.filePath("cut.wav"), wav.left(30)), 0, 1, FileError},
        {"text as wav", writeBytes(dir.filePath("text.wav"), "not audio at all, not even close"), 0,
         1, FileError},
        {"missing", dir.filePath("missing.wav"), 0, 1, FileError},
        {"fifo", fifo, 0, 1, FileError},
        {"folder", dir.path(), 0, 1, FileError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        try {
            const QByteArray clip = AudioClipper::clip(c.path, c.start, c.end);
            EXPECT_EQ(c.outcome, Clip);
            EXPECT_NEAR(double(clipSamples(clip).size()), double(c.samples), c.tolerance);
        } catch (const AudioClipperError& e) {
            // Every kind other than EmptyRange counts as ReadFailed, so a case that expects a clip
            // or a file error fails here.
            EXPECT_EQ(c.outcome, e.kind() == AudioClipperErrorKind::EmptyRange ? Empty : ReadFailed)
                << e.description().toStdString();
            if (e.kind() == AudioClipperErrorKind::ReadFailed)
                EXPECT_EQ(e.description(), "Could not read the source audio.");
        } catch (const AudioFileError& e) {
            // The reader's error reaches the caller as it is, not wrapped in a clipper error; its
            // wording is left open as long as there is some.
            EXPECT_EQ(c.outcome, FileError) << e.description().toStdString();
            EXPECT_FALSE(e.description().isEmpty());
        }
        EXPECT_TRUE(leftovers().isEmpty());
    }
}

TEST_F(ClipperTest, AClipFileThatCannotBeMadeFailsWithTheSystemsReasonAndLeavesNothing) {
    const QString source =
        track("mic.wav", {16000, 1, SampleType::Int16, true}, 2, toneBetween(0, 2));
    // This folder is never created, so the clip file cannot be made, while the source in dir stays
    // readable.
    qputenv("TMPDIR", QFile::encodeName(tmp.filePath("gone")));
    try {
        (void)AudioClipper::clip(source, 0, 1);
        ADD_FAILURE() << "expected the clip file to fail";
    } catch (const AudioClipperError&) {
        // Caught ahead of the general Error, so that a clipper error cannot pass for the system's.
        ADD_FAILURE() << "the system's error, not the clipper's";
    } catch (const Error& e) {
        // The file name has a part that changes with each call, so only the two ends of the
        // message are compared.
        EXPECT_TRUE(e.description().startsWith("Could not create voiceclip-"))
            << e.description().toStdString();
        EXPECT_TRUE(e.description().endsWith("No such file or directory"))
            << e.description().toStdString();
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(ClipperTest, TheClipFileIsTheOwnersAloneAndGoneWithItsCall) {
    QString path;
    {
        // The clipper's file is gone once clip returns, so its properties are checked on a
        // PrivateTempFile made here with the same prefix.
        PrivateTempFile file(QStringLiteral("voiceclip-"), QStringLiteral(".wav"));
        path = file.path();
        EXPECT_TRUE(QFileInfo(path).fileName().contains(
            QRegularExpression("^voiceclip-[0-9A-F-]{36}\\.wav$")));
        // Qt also reports what the current user may do, which repeats the owner's rights here;
        // those bits are masked out. What remains must be the owner's read and write alone, so any
        // right for the group or others fails.
        EXPECT_EQ(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        EXPECT_EQ(file.writeAndReadBack("RIFF"), "RIFF");
    }
    // The end of the block destroyed the object, and the file must have gone with it.
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
}  // namespace tessarine::testing
