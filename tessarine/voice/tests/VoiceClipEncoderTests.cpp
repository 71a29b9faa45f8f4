#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VoiceFixtures.h"
#include "shared/AudioFile.h"
#include "voice/VoiceClipEncoder.h"

namespace tessarine {
namespace {

using namespace testing;
using Chapter = MeetingAnalysis::Chapter;
using Turn = MeetingAnalysis::Turn;

Chapter chapter(qint64 n, double start, double end) {
    Chapter c;
    c.n = n;
    c.start = start;
    c.end = end;
    return c;
}

Turn me(double start, double end, const char* speaker = "Me") {
    return {.id = QStringLiteral("t"),
            .speaker = QString::fromUtf8(speaker),
            .start = start,
            .end = end};
}

// Every test runs with the temporary folder pointed at a folder of its own, which must be empty
// again when the encoder returns or throws.
class ClipEncoder : public ::testing::Test {
protected:
    void SetUp() override {
        saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
    }
    void TearDown() override {
        EXPECT_TRUE(
            QDir(tmp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            << "a clip was left in the temporary folder";
        qputenv("TMPDIR", saved);
    }

    QTemporaryDir tmp;
    QTemporaryDir scratch;
    QByteArray saved;
};

TEST_F(ClipEncoder, ChoosesTheChaptersWhereTheUserSpoke) {
    const std::vector<float> samples = render(16000, 20, sineBetween(200, 0, 20, 0.2f));
    const QList<Chapter> chapters = {
        chapter(0, 0, 5),   // "Me" for 2.9 s: skipped
        chapter(1, 5, 10),  // 3.0 s exactly: kept
        chapter(2, 10,
                1210),  // 20 minutes: the clip ends 540 s in, the samples at the recording's end
        chapter(3, 25, 40),  // after the recording: no samples
        chapter(4, 18, 30),  // speech enough, but two seconds of samples
    };
    const QList<Turn> turns = {me(0, 2.9), me(5, 7),   me(8, 9),          me(10, 15),
                               me(25, 40), me(17, 20), me(0, 20, "Them"), me(std::nan(""), 20)};
    const VoiceClipEncoder::Output out =
        VoiceClipEncoder::encodeChapterClips(samples, chapters, turns);
    ASSERT_EQ(out.clips.size(), 2u);
    EXPECT_EQ(out.clips[0].chapter, 1);
    EXPECT_EQ(out.clips[0].start, 5);
    EXPECT_EQ(out.clips[0].end, 10);
    EXPECT_EQ(out.clips[1].chapter, 2);
    EXPECT_EQ(out.clips[1].end, 550);
    EXPECT_EQ(out.clips[1].mimeType, "audio/mp4");
    EXPECT_TRUE(out.droppedChapters.empty());
    EXPECT_EQ(out.encodedBytes.size(), 2u);
    EXPECT_EQ(out.encodedBytes.at(1), QByteArray::fromBase64(out.clips[0].audioBase64).size());
    EXPECT_EQ(QJsonDocument(out.clips[0].toJson()).object().keys(),
              (QStringList{"audioBase64", "chapter", "end", "mimeType", "start"}));

    EXPECT_TRUE(VoiceClipEncoder::encodeChapterClips(samples, {}, turns).clips.empty());
    const auto none = VoiceClipEncoder::encodeChapterClips(samples, chapters, {me(0, 20, "Them")});
    EXPECT_TRUE(none.clips.empty() && none.droppedChapters.empty() && none.encodedBytes.empty());
}

// The file is AAC-LC at 16 kHz, mono, 32 kbit/s in MPEG-4, and holds the samples it was given.
TEST_F(ClipEncoder, ClipsReadBackAsTheirSamples) {
    const std::vector<float> samples = render(16000, 12, sineBetween(300, 2, 10, 0.25f));
    const QByteArray bytes = VoiceClipEncoder::writeClip(samples, 2 * 16000, 10 * 16000);
    const QString path = QDir(scratch.path()).filePath("clip.m4a");
    ASSERT_TRUE(writeFile(path, bytes));

    QProcess ffprobe;
    ffprobe.start("ffprobe",
                  {"-v", "error", "-show_entries",
                   "format=format_name:stream=codec_name,profile,channels,sample_rate,bit_rate",
                   "-of", "json", path});
    ASSERT_TRUE(ffprobe.waitForFinished(20000));
    const QJsonObject probed = QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
    const QJsonObject stream = probed["streams"].toArray().first().toObject();
    EXPECT_EQ(stream["codec_name"].toString(), "aac");
    EXPECT_EQ(stream["profile"].toString(), "LC");
    EXPECT_EQ(stream["channels"].toInt(), 1);
    EXPECT_EQ(stream["sample_rate"].toString(), "16000");
    EXPECT_NEAR(stream["bit_rate"].toString().toDouble(), 32000, 4000);
    EXPECT_TRUE(probed["format"].toObject()["format_name"].toString().contains("mp4"));

    double rate = 0;
    const std::vector<std::vector<float>> decoded = readAllFrames(path, &rate);
    ASSERT_EQ(rate, 16000);
    EXPECT_NEAR(double(decoded[0].size()), 8 * 16000, 1024);
    EXPECT_NEAR(rmsBetween(decoded[0], rate, 1, 7), 0.25 / std::sqrt(2.0), 0.02);
}

TEST_F(ClipEncoder, TheCapDropsTheLongestClipsFirst) {
    const auto clip = [](qint64 n, double start, double end, qsizetype characters) {
        return VoiceClipEncoder::Clip{n, start, end, "audio/mp4", QByteArray(characters, 'A')};
    };
    const struct {
        std::vector<VoiceClipEncoder::Clip> clips;
        qint64 cap;
        std::vector<qint64> dropped;
    } cases[] = {
        {{clip(0, 0, 100, 60), clip(1, 100, 400, 40)}, 100, {}},   // exactly the cap
        {{clip(0, 0, 100, 60), clip(1, 100, 400, 41)}, 100, {1}},  // one over: the longest goes
        {{clip(0, 0, 300, 60), clip(1, 300, 600, 41)}, 100, {1}},  // equals: the later one
        {{clip(0, 0, 500, 10), clip(1, 500, 600, 95), clip(2, 600, 640, 10)}, 100, {0, 1}},
        {{clip(0, 0, 10, 200)}, 100, {0}},
        {{}, 0, {}},
    };
    for (const auto& c : cases) {
        std::vector<VoiceClipEncoder::Clip> clips = c.clips;
        EXPECT_EQ(VoiceClipEncoder::dropToFit(clips, c.cap), c.dropped);
        EXPECT_EQ(clips.size() + c.dropped.size(), c.clips.size());
    }
    // The bytes of a dropped chapter stay counted, and the rest keep their order.
    const std::vector<float> samples = render(16000, 30, sineBetween(200, 0, 30, 0.2f));
    const auto out = VoiceClipEncoder::encodeChapterClips(
        samples, {chapter(0, 0, 8), chapter(1, 8, 20), chapter(2, 20, 30)}, {me(0, 30)}, 100);
    EXPECT_EQ(out.droppedChapters, (std::vector<qint64>{1, 2, 0}));
    EXPECT_TRUE(out.clips.empty());
    EXPECT_EQ(out.encodedBytes.size(), 3u);
}

// Every way out of a clip leaves the temporary folder empty (checked in TearDown); a failure
// ends the whole encoding with the first chapter's error.
TEST_F(ClipEncoder, FailuresLeaveNoClipBehind) {
    std::vector<float> samples = render(16000, 10, sineBetween(200, 0, 10, 0.2f));
    samples[5 * 16000] = std::numeric_limits<float>::quiet_NaN();  // the encoder refuses it
    EXPECT_THROW(VoiceClipEncoder::writeClip(samples, 0, std::int64_t(samples.size())),
                 AudioFileError);
    EXPECT_THROW(VoiceClipEncoder::encodeChapterClips(
                     samples, {chapter(0, 0, 4), chapter(1, 4, 10)}, {me(0, 10)}),
                 AudioFileError);
    EXPECT_EQ(
        VoiceClipEncoder::encodeChapterClips(samples, {chapter(0, 0, 4)}, {me(0, 10)}).clips.size(),
        1u);

    // No temporary folder to write in.
    qputenv("TMPDIR", QDir(tmp.path()).filePath("gone").toUtf8());
    try {
        VoiceClipEncoder::writeClip(samples, 0, 16000 * 4);
        ADD_FAILURE() << "a clip without a folder";
    } catch (const AudioFileError& error) {
        EXPECT_TRUE(error.description().startsWith("Could not create voice-chapter-"))
            << error.what();
        EXPECT_TRUE(error.description().endsWith(".m4a: No such file or directory"))
            << error.what();
    }
    qputenv("TMPDIR", tmp.path().toUtf8());
}

}  // namespace
}  // namespace tessarine
