/*
 * Checks how VoiceFeatureExtractor turns recordings into mono samples at 16 kHz, and how it
 * answers files it cannot use. Each reader test writes its files into a temporary folder, through
 * the recorder's writer, the shared WAV writer or bytes with a bent header, then reads them back
 * and compares samples, length or level. Refusals are compared by error kind and, for named files,
 * by exact text. A last test, outside the fixture, covers finding a system track from the stamp in
 * a recording's name.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "TestSupport.h"
#include "VoiceFixtures.h"
#include "foundation/Paths.h"
#include "shared/AudioFile.h"
#include "voice/VoiceFeatureExtractor.h"

namespace tessarine {
namespace {

using namespace testing;
using Kind = VoiceFeatureExtractorErrorKind;

// GoogleTest builds a new fixture for each test, so each has its own folder and the same file name
// can be used in several tests.
class RecordingReader : public ::testing::Test {
protected:
    QString file(const QString& name) const { return QDir(dir.path()).filePath(name); }

    // The error `readSamples` throws for the file, or none when it reads.
    static std::optional<VoiceFeatureExtractorError> readError(const QString& path) {
        try {
            // An exception of another type is not caught here and fails the test, so a result of
            // none means the file was read.
            VoiceFeatureExtractor::readSamples(path);
        } catch (const VoiceFeatureExtractorError& error) {
            return error;
        }
        return std::nullopt;
    }

    // Root mean square over the half-open range from..to. The range must be non-empty and lie
    // inside x. Callers pass 1000 to 15000 of about 16000 samples to keep the resampler's and
    // codec's edges out of the level.
    static double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
        double sum = 0;
        for (std::size_t i = from; i < to; ++i)
            sum += double(x[i]) * x[i];
        return std::sqrt(sum / double(to - from));
    }

    QTemporaryDir dir;
};

TEST_F(RecordingReader, MonoAtTheAnalysisRateReadsUnchanged) {
    // Compared for exact equality: one channel at 16 kHz needs neither mixing nor resampling, so
    // not even rounding may differ.
    const std::vector<float> tone = render(16000, 1.0, sineBetween(110, 0, 1, 0.25f));
    writeRecorderWav(file("mic.wav"), 16000, 1, tone);
    EXPECT_EQ(VoiceFeatureExtractor::readSamples(file("mic.wav")), tone);
}

// Stereo at 48 kHz: the channels summed and scaled by 1/sqrt 2, then brought to 16 kHz, through
// both readers (plain WAV and FFmpeg's M4A).
TEST_F(RecordingReader, StereoIsSummedScaledAndResampled) {
    const auto leftOnly = [](std::uint32_t channel, double t) {
        return channel == 0 ? 0.5f * float(std::sin(2 * M_PI * 220 * t)) : 0.0f;
    };
    writeWav(file("left.wav"), AudioFormat::floatPlanar(48000, 2), 1.0, leftOnly);
    const std::vector<float> left = VoiceFeatureExtractor::readSamples(file("left.wav"));
    // 48000 frames at 48 kHz become 16000 at 16 kHz. The ASSERT also guards the fixed range that
    // rms reads next.
    ASSERT_NEAR(double(left.size()), 16000, 2);
    // A sine of amplitude 0.5 has an RMS of 0.5/sqrt 2, about 0.354. The silent right channel adds
    // nothing and the 1/sqrt 2 scale brings it to 0.25.
    EXPECT_NEAR(rms(left, 1000, 15000), 0.5 / std::sqrt(2.0) / std::sqrt(2.0), 1e-3);

    const auto both = [](std::uint32_t, double t) {
        return 0.25f * float(std::sin(2 * M_PI * 220 * t));
    };
    writeWav(file("both.wav"), AudioFormat::floatPlanar(48000, 2), 1.0, both);
    const std::vector<float> twice = VoiceFeatureExtractor::readSamples(file("both.wav"));
    // Two equal channels of 0.25 sum to 0.5 and scale to about 0.354, which is again an RMS of
    // 0.25. Averaging the channels instead would give about 0.177 and fail.
    EXPECT_NEAR(rms(twice, 1000, 15000), 0.25 / std::sqrt(2.0) * std::sqrt(2.0), 1e-3);

    // AAC is lossy and works in blocks, so the length and level below get wider tolerances than
    // the plain WAV.
    ASSERT_TRUE(ffmpeg({"-i", file("both.wav"), "-c:a", "aac", "-b:a", "96k", file("both.m4a")}));
    const std::vector<float> decoded = VoiceFeatureExtractor::readSamples(file("both.m4a"));
    EXPECT_NEAR(double(decoded.size()), 16000, 40);
    EXPECT_NEAR(rms(decoded, 1000, 15000), 0.25, 0.02);
}

TEST_F(RecordingReader, FilesWithoutFramesGiveNoSamples) {
    writeRecorderWav(file("empty.wav"), 48000, 2, {});
    EXPECT_TRUE(VoiceFeatureExtractor::readSamples(file("empty.wav")).empty());
    // The recorder's crash-safe header before its first size update declares no data.
    const QByteArray body(64000, '\0');
    // 64000 bytes do follow this header, so an empty result shows that a declared size of 0 is
    // taken at its word.
    writeFile(file("zero.wav"), wavBytes({.dataSize = 0}, body));
    EXPECT_TRUE(VoiceFeatureExtractor::readSamples(file("zero.wav")).empty());
}

TEST_F(RecordingReader, DeclaredSizesBeyondTheFileReadWhatIsThere) {
    const std::vector<float> tone = render(16000, 0.5, sineBetween(440, 0, 1));
    const QByteArray body(reinterpret_cast<const char*>(tone.data()), qsizetype(tone.size() * 4));
    // "To the end of the file", and a plain lie about a gigabyte of samples.
    for (const std::uint32_t declared : {0xFFFFFFFFu, 1u << 30}) {
        // The tone is 8000 samples, or 32000 bytes. Both declared sizes are far larger, and the
        // result must be exactly those 8000 samples, with no padding or error.
        writeFile(file("long.wav"), wavBytes({.dataSize = declared}, body));
        EXPECT_EQ(VoiceFeatureExtractor::readSamples(file("long.wav")), tone) << declared;
    }
}

// The damaged and the hostile: each gives its clear error, never a hang, crash or gigabytes.
TEST_F(RecordingReader, RefusesWhatIsNoRecording) {
    // One second of mono float silence is 64000 bytes, the size the headers below declare, so each
    // bent file is wrong in one respect.
    const QByteArray second(16000 * 4, '\0');
    // Thirty bytes end before a plain 44-byte WAV header is complete.
    writeFile(file("cut.wav"), wavBytes({.dataSize = 64000}, second).left(30));
    writeFile(file("notes.wav"),
              QByteArray("These are my meeting notes, not audio.\n").repeated(50));
    writeFile(file("nochannels.wav"), wavBytes({.channels = 0, .dataSize = 64000}, second));
    writeFile(file("norate.wav"), wavBytes({.sampleRate = 0, .dataSize = 64000}, second));
    // Opening a FIFO for reading normally blocks until someone opens it for writing. Nobody does
    // here, so the reader must refuse it by its file type instead of waiting.
    ASSERT_EQ(::mkfifo(QFile::encodeName(file("fifo.wav")).constData(), 0600), 0);
    const struct {
        const char* name;
        Kind kind;
        const char* text;
    } cases[] = {
        {"missing.wav", Kind::Unreadable, "Could not read the recording missing.wav."},
        {"cut.wav", Kind::Unreadable, "Could not read the recording cut.wav."},
        {"notes.wav", Kind::Unreadable, "Could not read the recording notes.wav."},
        {"nochannels.wav", Kind::Unreadable, "Could not read the recording nochannels.wav."},
        {"fifo.wav", Kind::Unreadable, "Could not read the recording fifo.wav."},
        {"norate.wav", Kind::ConverterUnavailable, "Could not set up the audio converter."},
    };
    for (const auto& c : cases) {
        const auto error = readError(file(c.name));
        // Must stop the test when there is no error, because the lines below dereference the
        // optional.
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->kind(), c.kind) << c.name;
        EXPECT_EQ(error->description(), QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(readError(dir.path()));  // a folder is no file either
}

// The scale is one over the square root of the channel count: 64 equal channels give 64/8 = 8
// times one channel. With a tone of 0.01 the sum peaks near 0.08, well inside the float range of
// -1 to 1.
TEST_F(RecordingReader, OddRatesAndManyChannelsStillRead) {
    // 64 channels of the same tone: summed and scaled by 1/8, so 8 times one channel.
    QByteArray wide;
    const std::vector<float> tone = render(16000, 0.25, sineBetween(300, 0, 1, 0.01f));
    for (const float v : tone)
        for (int c = 0; c < 64; ++c)
            wide.append(reinterpret_cast<const char*>(&v), 4);
    writeFile(file("wide.wav"),
              wavBytes({.channels = 64, .dataSize = std::uint32_t(wide.size())}, wide));
    const std::vector<float> summed = VoiceFeatureExtractor::readSamples(file("wide.wav"));
    ASSERT_EQ(summed.size(), tone.size());
    for (std::size_t i = 0; i < tone.size(); i += 97)
        EXPECT_NEAR(summed[i], 8 * tone[i], 1e-5);

    // 1 Hz: every frame becomes 16000 samples; 384 kHz: 24 frames make one.
    const std::vector<float> slow(100, 0.5f);
    writeFile(file("slow.wav"),
              wavBytes({.sampleRate = 1, .dataSize = 400},
                       QByteArray(reinterpret_cast<const char*>(slow.data()), 400)));
    // 100 frames at 1 Hz last 100 s, which is 1,600,000 samples at 16 kHz. The tolerance of 16000
    // is one input frame.
    EXPECT_NEAR(double(VoiceFeatureExtractor::readSamples(file("slow.wav")).size()), 1.6e6, 16000);
    const std::vector<float> fast = render(384000, 0.5, sineBetween(1000, 0, 1));
    writeRecorderWav(file("fast.wav"), 384000, 1, fast);
    // 0.5 s at 384 kHz is 192000 frames, and 192000/24 = 8000.
    EXPECT_NEAR(double(VoiceFeatureExtractor::readSamples(file("fast.wav")).size()), 8000, 4);
}

// A header that would decode to more than a day at 16 kHz is refused before anything is reserved.
TEST_F(RecordingReader, RefusesMoreThanADay) {
    // 400000 bytes are 100000 float frames, which at 1 Hz last 100000 s against the 86400 s of a
    // day. Converted, they would be 1.6 billion samples from a small file.
    const QByteArray body(4 * 100000, '\0');
    writeFile(file("day.wav"),
              wavBytes({.sampleRate = 1, .dataSize = std::uint32_t(body.size())}, body));
    const auto error = readError(file("day.wav"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::ConversionFailed);
    EXPECT_EQ(error->description(),
              "Audio conversion failed: the recording is longer than 24 hours");
}

TEST(SystemTrack, FoundByTheRecordingsStamp) {
    TempDataRoot root;
    const QDir recordings(Paths::recordings());
    // A single byte is enough, as the lookup goes by the file's name and presence and does not
    // need readable audio.
    writeFile(recordings.filePath("system-20240501-101500.wav"), "x");
    const struct {
        std::optional<QString> name;
        bool found;
    } cases[] = {
        {"recording-20240501-101500.wav", true},
        {"mixed-20240501-101500-then-20250101-000000.m4a", true},  // the first stamp counts
        {"recording-20240502-101500.wav", false},                  // no such track
        {"recording-2024050-101500.wav", false},                   // seven digits
        {"recording.wav", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        // A name gives a track when it holds a stamp of eight digits, a dash and six digits, and a
        // system file with that stamp exists. No name at all gives none.
        const auto url = VoiceFeatureExtractor::systemTrackURL(c.name);
        EXPECT_EQ(url.has_value(), c.found) << c.name.value_or("(none)").toStdString();
        if (url)
            EXPECT_EQ(*url, recordings.filePath("system-20240501-101500.wav"));
    }
}

}  // namespace
}  // namespace tessarine
