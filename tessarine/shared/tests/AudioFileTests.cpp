#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>

#include "AudioFixtures.h"
#include "recording/AudioEncoderSettings.h"
#include "shared/AudioFile.h"

using namespace tessarine;
using namespace tessarine::testing;

namespace {

void put32(QByteArray& b, qsizetype at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

QString writeBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

}  // namespace

TEST(AudioFileReader, ReadsWavTracksByTheirHeader) {
    QTemporaryDir dir;
    const AudioFormat stereo16{16000, 2, SampleType::Int16, true};
    const QByteArray wav = wavFileBytes(stereo16, samples(stereo16, 1.0, toneBetween(0, 1)));

    // Float and integer samples read alike.
    const QString floats = writeWav(dir.filePath("f.wav"), {48000, 1, SampleType::Float32, true},
                                    0.5, toneBetween(0, 1, 0.25f));
    double rate = 0;
    const auto f = readAllFrames(floats, &rate);
    EXPECT_EQ(rate, 48000);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].size(), 24000u);
    EXPECT_NEAR(rmsBetween(f[0], rate, 0, 0.5), 0.25 / std::sqrt(2.0), 1e-3);

    struct Case {
        const char* why;
        QByteArray bytes;
        std::int64_t frames;  // -1: does not open
    };
    QByteArray zeroSizes = wav;
    put32(zeroSizes, 4, 0);
    put32(zeroSizes, 40, 0);
    QByteArray placeholder = wav;
    put32(placeholder, 40, 0xFFFFFFFF);
    QByteArray rf64 = wav;
    rf64.replace(0, 4, "RF64");
    put32(rf64, 40, 0xFFFFFFFF);
    // An RF64 file keeps its sizes in a "ds64" chunk before the format.
    QByteArray ds64("ds64", 4);
    ds64.append(QByteArray(4, 0)).append(QByteArray(28, 0));
    put32(ds64, 4, 28);
    put32(ds64, 16, 64000);  // data size, low word
    rf64.insert(12, ds64);
    const Case cases[] = {
        {"plain", wav, 16000},
        {"cut short", wav.left(44 + 4 * 1000 + 3), 1000},
        {"sizes never written", zeroSizes, 0},
        {"placeholder size", placeholder, 16000},
        {"rf64", rf64, 16000},
        {"header only", wav.left(44), 0},
        {"zero-length file", QByteArray(), -1},
        {"text", QByteArray("not audio at all, not even close"), -1},
        {"riff without data", wav.left(36), -1},
    };
    for (const Case& c : cases) {
        const QString path = writeBytes(dir.filePath(QString::fromLatin1(c.why) + ".wav"), c.bytes);
        try {
            const auto reader = AudioFileReader::open(path);
            EXPECT_EQ(reader->length(), c.frames) << c.why;
            EXPECT_EQ(reader->channelCount(), 2u) << c.why;
        } catch (const AudioFileError& e) {
            EXPECT_EQ(c.frames, -1) << c.why << ": " << e.what();
        }
    }
}

TEST(AacFileWriter, WritesM4aWhoseLengthReadsBackWithoutThePriming) {
    QTemporaryDir dir;
    const QString path = dir.filePath("tone.m4a");
    {
        // Written over a file anyone could read.
        QFile earlier(path);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ReadOther);
        earlier.close();
        AacFileWriter writer(path, AudioEncoderSettings::aacSettings(2, 48000),
                             AacFileWriter::Naming::WhenFinished);
        AudioPCMBuffer block(AudioFormat::floatPlanar(48000, 2), 1000);
        block.setFrameLength(1000);
        for (int n = 0; n < 48; ++n) {  // 48000 frames in odd-sized blocks
            for (std::uint32_t c = 0; c < 2; ++c)
                for (int i = 0; i < 1000; ++i)
                    block.floatChannelData(c)[i] =
                        0.3f * float(std::sin(2 * M_PI * 440 * (n * 1000 + i) / 48000.0));
            writer.write(block);
            // Until it is finished, the file grows under its partial name and the earlier one
            // stays as it was.
            if (n == 0)
                EXPECT_TRUE(QFile::exists(path + ".part") && QFileInfo(path).size() == 0);
        }
        writer.close();
    }
    EXPECT_FALSE(QFile::exists(path + ".part"));
    {
        // A writer given up before its close leaves nothing behind, under either name.
        AacFileWriter abandoned(dir.filePath("abandoned.m4a"),
                                AudioEncoderSettings::aacSettings(1, 16000),
                                AacFileWriter::Naming::WhenFinished);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"tone.m4a"});
    // A recording is the user's alone, whatever FFmpeg's own default.
    EXPECT_EQ(QFileInfo(path).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser);
    const QJsonObject p = probe(path);
    EXPECT_EQ(p.value(u"codec_name").toString(), u"aac");
    EXPECT_EQ(p.value(u"channels").toInt(), 2);
    EXPECT_EQ(p.value(u"sample_rate").toString(), u"48000");
    EXPECT_NEAR(p.value(u"duration").toString().toDouble(), 1.0, 0.001);
    EXPECT_NEAR(p.value(u"bit_rate").toString().toDouble(), 128000, 20000);

    const auto reader = AudioFileReader::open(path);
    EXPECT_EQ(reader->length(), 48000);
    double rate = 0;
    const auto frames = readAllFrames(path, &rate);
    EXPECT_EQ(frames[0].size(), 48000u);
    EXPECT_NEAR(rmsBetween(frames[1], rate, 0.1, 0.9), 0.3 / std::sqrt(2.0), 0.02);
    // Frame i is the source's frame i: the priming is gone, not the start of the audio.
    for (int i = 2000; i < 46000; i += 997)
        EXPECT_NEAR(frames[0][std::size_t(i)], 0.3 * std::sin(2 * M_PI * 440 * i / 48000.0), 0.02)
            << i;

    // A seek lands on the frame asked for: the samples match the sequential read.
    AudioPCMBuffer buffer(reader->processingFormat(), 256);
    for (const std::int64_t at : {30000, 5000, 0, 47900}) {
        reader->setFramePosition(at);
        const std::uint32_t n = reader->read(buffer, 256);
        ASSERT_GT(n, 0u) << at;
        EXPECT_EQ(reader->framePosition(), at + n);
        for (std::uint32_t i = 0; i < n; i += 37)
            EXPECT_NEAR(buffer.floatChannelData(0)[i], frames[0][std::size_t(at) + i], 2e-3) << at;
    }
}
