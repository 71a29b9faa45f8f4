/*
 * Runs generated WAV tracks through the mix and the single-track transcode and judges the
 * resulting files by their probed properties, their frame counts and their loudness in chosen time
 * windows. Silence and tones are laid out so that each window shows which track landed there.
 * Further tests read the breadcrumbs both calls leave in a crash report and cancel the work before
 * and during a run.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cmath>
#include <thread>

#include "AudioFixtures.h"
#include "TestSupport.h"
#include "platform/CrashReporter.h"
#include "recording/AudioDiagnostics.h"
#include "recording/RecordingAudio.h"
#include "shared/AudioFile.h"

using namespace tessarine;
using namespace tessarine::testing;
using RecordingAudio::mixTracks;
using RecordingAudio::transcodeTrack;

namespace {

const AudioFormat mono44{44100, 1, SampleType::Float32, true};
const AudioFormat mono48{48000, 1, SampleType::Float32, true};
const AudioFormat stereo48{48000, 2, SampleType::Float32, true};

// Zero means that no MixError was thrown; an exception of another type passes through to the test.
int mixErrorCode(const std::function<void()>& run) {
    try {
        run();
    } catch (const MixError& e) {
        return e.code();
    }
    return 0;
}

// GoogleTest builds a new fixture for each test, so each has its own empty directory and file
// names can repeat between tests. The directory goes when the fixture is destroyed.
class MixTest : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QTemporaryDir dir;
};

}  // namespace

// Microphone at 44.1 kHz, system audio at 48 kHz starting 0.5 s later, on its left channel
// only: a 48 kHz stereo mix whose left channel carries the system audio from 0.5 s on, and
// whose both channels carry the (mono) microphone equally.
TEST_F(MixTest, PlacesTheSystemTrackAtItsOffsetInAStereoMix) {
    // The microphone stays silent until 1.6 s and the system tone sounds in the mix from 0.5 to
    // 1.5 s, so the two never overlap and 1.5 to 1.6 s is a silent gap. The mix lasts as long as
    // the microphone, 2.0 s, since the system track ends at 1.5.
    const QString mic = writeWav(path("mic.wav"), mono44, 2.0, toneBetween(1.6, 2.0, 0.4f));
    const QString system = writeWav(path("system.wav"), stereo48, 1.0, toneBetween(0, 1, 0.5f, 0));
    EXPECT_EQ(mixTracks(mic, system, path("mix.m4a"), 0.5), path("mix.m4a"));

    const QJsonObject p = probe(path("mix.m4a"));
    EXPECT_EQ(p.value(u"codec_name").toString(), u"aac");
    EXPECT_EQ(p.value(u"channels").toInt(), 2);
    EXPECT_EQ(p.value(u"sample_rate").toString(), u"48000");
    EXPECT_NEAR(p.value(u"duration").toString().toDouble(), 2.0, 0.001);

    double rate = 0;
    const auto out = readAllFrames(path("mix.m4a"), &rate);
    // The RMS of a sine is its amplitude divided by the square root of two, here about 0.354. The
    // windows stay clear of the tone's edges, where silence would pull the average down.
    const float tone = 0.5f / std::sqrt(2.0f);
    EXPECT_LT(rmsBetween(out[0], rate, 0.05, 0.45), 0.01);
    EXPECT_NEAR(rmsBetween(out[0], rate, 0.55, 1.45), tone, 0.02);
    EXPECT_LT(rmsBetween(out[0], rate, 1.52, 1.58), 0.01);
    EXPECT_LT(rmsBetween(out[1], rate, 0.05, 1.5), 0.01);
    // The microphone, at unity on both channels.
    EXPECT_NEAR(rmsBetween(out[0], rate, 1.65, 1.95), 0.4f / std::sqrt(2.0f), 0.02);
    EXPECT_NEAR(rmsBetween(out[1], rate, 1.65, 1.95), 0.4f / std::sqrt(2.0f), 0.02);
}

// The length is the later of the microphone's end and the offset plus the system track's length. A
// negative offset skips the start of the system track, and NaN counts as 0, which gives 0 + 2 = 2
// s.
TEST_F(MixTest, RenderLengthCoversTheLaterEnd) {
    const QString mic = writeWav(path("mic.wav"), mono48, 1.0, silence());
    const QString system = writeWav(path("system.wav"), mono48, 2.0, toneBetween(0, 2));
    struct Case {
        double offset;
        double seconds;
    };
    // System end 2 + 2.5; a skip of 3 s leaves nothing of a 2-s track; a skip of 1.5 leaves
    // 0.5 s, shorter than the microphone.
    for (const Case c : {Case{2.5, 4.5}, Case{-3, 1.0}, Case{-1.5, 1.0}, Case{std::nan(""), 2.0}}) {
        const QString out = path("len.m4a");
        // The cases share one output path; without this, a file from the previous case could be
        // measured in place of the new one.
        QFile::remove(out);
        mixTracks(mic, system, out, c.offset);
        // The count is exact, with no encoder padding left in it: 4.5 s must read as 216000
        // frames.
        EXPECT_EQ(AudioFileReader::open(out)->length(), std::llround(c.seconds * 48000))
            << c.offset;
        const auto frames = readAllFrames(out);
        // Two mono sources still give a stereo mix.
        EXPECT_EQ(frames.size(), 2u);
        if (c.offset == -3)
            EXPECT_LT(rmsBetween(frames[0], 48000, 0, 1), 0.001);
        // What remains after the skip starts at the beginning of the mix, so the tone fills its
        // first 0.5 s.
        if (c.offset == -1.5)
            EXPECT_GT(rmsBetween(frames[0], 48000, 0.05, 0.45), 0.2);
    }
}

TEST_F(MixTest, WhatExistsDecidesTheRoad) {
    const QString system = writeWav(path("system.wav"), stereo48, 0.5, toneBetween(0, 1));
    // Neither track: no file at all.
    EXPECT_EQ(mixErrorCode([&] { mixTracks(std::nullopt, path("nope.wav"), path("none.m4a"), 0); }),
              MixError::NothingCaptured);
    // The refusal must also leave no output file behind.
    EXPECT_FALSE(QFile::exists(path("none.m4a")));
    // A microphone path without its file: the system track alone, with its own two channels.
    mixTracks(path("gone.wav"), system, path("sys.m4a"), 1.0);
    EXPECT_EQ(probe(path("sys.m4a")).value(u"channels").toInt(), 2);
    // The offset of 1.0 has no effect when the system track stands alone: the file lasts 0.5 s,
    // not 1.5.
    EXPECT_NEAR(probe(path("sys.m4a")).value(u"duration").toString().toDouble(), 0.5, 0.001);

    // Both tracks empty: nothing to render, a file without audio frames.
    const QString a = writeWav(path("a.wav"), mono48, 0, silence());
    const QString b = writeWav(path("b.wav"), mono48, 0, silence());
    mixTracks(a, b, path("empty.m4a"), 0);
    // Empty input is not an error here, unlike missing input: the container is still written, with
    // no frames in it.
    EXPECT_GT(QFileInfo(path("empty.m4a")).size(), 0);
    EXPECT_EQ(describeAudioFile(path("empty.m4a")).value("frames", 0).toLongLong(), 0);
}

TEST_F(MixTest, TranscodeKeepsOrConvertsTheRate) {
    struct Case {
        double rate;
        const char* out;
    };
    // 16000 and 22050 Hz are kept as they are, while 96000 comes down to 48000. The channel count
    // stays at one throughout.
    for (const Case c : {Case{16000, "16000"}, Case{96000, "48000"}, Case{22050, "22050"}}) {
        const QString src = writeWav(path("src.wav"), {c.rate, 1, SampleType::Int16, true}, 1.5,
                                     toneBetween(0, 2, 0.3f));
        const QString out = path("out.m4a");
        QFile::remove(out);
        transcodeTrack(src, out, QStringLiteral("mic-only"));
        const QJsonObject p = probe(out);
        EXPECT_EQ(p.value(u"sample_rate").toString(), QString::fromLatin1(c.out)) << c.rate;
        EXPECT_EQ(p.value(u"channels").toInt(), 1);
        EXPECT_NEAR(p.value(u"duration").toString().toDouble(), 1.5, 0.002) << c.rate;
        double rate = 0;
        EXPECT_NEAR(rmsBetween(readAllFrames(out, &rate)[0], rate, 0.2, 1.3), 0.3 / std::sqrt(2.0),
                    0.02);
    }
}

// The breadcrumbs are read from the report of a captured message, so the reporter has to start
// before the two audio calls and the message has to follow them.
TEST_F(MixTest, BreadcrumbsNameThePathAndTheOffsetUsed) {
    CrashReporter::start({});
    const QString mic = writeWav(path("mic.wav"), mono48, 0.2, silence());
    const QString system = writeWav(path("system.wav"), mono44, 0.2, silence());
    // An infinite offset cannot be placed on a timeline; the breadcrumb must show the 0 used in
    // its place.
    mixTracks(mic, system, path("m.m4a"), std::numeric_limits<double>::infinity());
    transcodeTrack(mic, path("t.m4a"), QStringLiteral("mic-only"));
    CrashReporter::captureMessage(QStringLiteral("probe"));
    CrashReporter::close();
    const QJsonArray crumbs =
        crashReports().back().value(u"breadcrumbs").toObject().value(u"values").toArray();
    // The mix and the transcode are the last two breadcrumbs in that order, so counting from the
    // end allows for earlier ones.
    ASSERT_GE(crumbs.size(), 2);
    const QJsonObject mix = crumbs[crumbs.size() - 2].toObject().value(u"data").toObject();
    EXPECT_EQ(mix.value(u"path").toString(), u"mic_system_mix");
    EXPECT_EQ(mix.value(u"system_offset_seconds").toDouble(), 0);
    EXPECT_EQ(mix.value(u"output_sample_rate").toDouble(), 48000);
    // Rendered frames count at the output rate, 0.2 s x 48000 = 9600, but the system frames at
    // that file's own rate, 0.2 s x 44100 = 8820.
    EXPECT_EQ(mix.value(u"render_frames").toInteger(), 9600);
    EXPECT_EQ(mix.value(u"system_frames").toInteger(), 8820);
    const QJsonObject transcode = crumbs.last().toObject().value(u"data").toObject();
    EXPECT_EQ(transcode.value(u"source").toString(), u"mic-only");
    EXPECT_EQ(transcode.value(u"path").toString(), u"single_file_transcode");
}

// A stage limit cancels the work from another thread; it ends at the next block.
TEST_F(MixTest, CancellationEndsTheWorkWithinABlock) {
    // Five minutes of silence, written straight as bytes.
    const AudioFormat format{48000, 1, SampleType::Int16, true};
    // 48000 frames x 300 s x 2 bytes make 28.8 million bytes of samples per track, long enough for
    // work to be still running when the cancel arrives.
    const QByteArray bytes = wavFileBytes(format, QByteArray(48000 * 300 * 2, 0));
    for (const char* name : {"mic.wav", "system.wav"}) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QString mic = path("mic.wav"), system = path("system.wav");
    CancellationSource source;
    source.cancel();
    // A token cancelled beforehand must stop the call too, not just one cancelled midway.
    EXPECT_THROW(mixTracks(mic, system, path("x.m4a"), 0, source.token()), CancelledError);

    for (const bool mix : {true, false}) {
        CancellationSource later;
        // The lambda holds references to this iteration's variables, so the wait in result() below
        // must come before they go out of scope.
        auto run = QtConcurrent::run([&] {
            try {
                if (mix)
                    mixTracks(mic, system, path("y.m4a"), 0, later.token());
                else
                    transcodeTrack(mic, path("y.m4a"), QStringLiteral("mic"), later.token());
            } catch (const CancelledError&) {
                return true;
            }
            // Reached when the work finished before the cancel took hold, which fails the
            // expectation below.
            return false;
        });
        // Gives the worker time to get going, so that the cancel meets running work rather than a
        // token that is already cancelled.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        later.cancel();
        // The clock starts after the cancel and result() blocks until the worker returns, so the
        // time measured is how long the work went on after being told to stop.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(run.result()) << mix;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << mix;
    }
}
