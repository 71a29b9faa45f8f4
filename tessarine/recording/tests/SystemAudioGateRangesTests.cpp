/*
 * Checks which stretches of a track count as sound, and what the diagnostics report about a track
 * file. The range cases write a synthetic signal to a WAV in a temporary directory and compare the
 * returned spans with times worked out from the 4096-frame block. Missing, empty and non-audio
 * files must give empty or reduced answers.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "AudioFixtures.h"
#include "recording/AudioDiagnostics.h"
#include "recording/CaptureBuffers.h"

using namespace tessarine;
using namespace tessarine::testing;

namespace {

const AudioFormat regionsMono48{48000, 1, SampleType::Float32, true};
constexpr double block = 4096.0 / 48000.0;

// A constant level (the RMS of a square wave of that amplitude) inside the spans.
Signal levelBetween(std::vector<std::tuple<double, double, float>> spans) {
    // The spans are captured by copy because the signal is used after this call returns. The sign
    // flips every millisecond, so a block wholly inside a span has an RMS equal to its level; `to`
    // itself lies outside.
    return [spans](std::uint32_t, double t) {
        for (const auto& [from, to, level] : spans)
            if (t >= from && t < to)
                return (std::fmod(t * 1000, 2) < 1) ? level : -level;
        return 0.0f;
    };
}

}  // namespace

TEST(SystemAudioGateRanges, HysteresisOverBlocks) {
    QTemporaryDir dir;
    const auto regions = [&](double seconds, const Signal& s) {
        return SystemAudioGate::activeRanges(
            writeWav(dir.filePath("s.wav"), regionsMono48, seconds, s));
    };
    EXPECT_TRUE(regions(3, silence()).isEmpty());
    EXPECT_TRUE(regions(3, levelBetween({{0.5, 2.5, 0.0009f}})).isEmpty());  // never opens

    // Sound from 1 s to 3 s: from the start of the block holding 1.0 to the end of the last
    // block with sound.
    auto r = regions(10, levelBetween({{1.0, 3.0, 0.1f}}));
    // A block lasts about 0.0853 s: 1.0 falls in block 11, which starts at 0.9387, and 3.0 in
    // block 35, which ends at 3.072.
    ASSERT_EQ(r.size(), 1);
    EXPECT_NEAR(r[0].lower, std::floor(1.0 / block) * block, 1e-9);
    EXPECT_NEAR(r[0].upper, std::ceil(3.0 / block) * block, 1e-9);

    // Less than 0.8 s between bursts: one region, also when the gap is quietly "alive".
    EXPECT_EQ(regions(6, levelBetween({{1, 2, 0.1f}, {2.5, 3, 0.1f}})).size(), 1);
    // A level of 0.0008 keeps an open region alive although even 0.0009 cannot open one, so just
    // the 0.5 s of silence before 4.5 counts as a gap.
    EXPECT_EQ(regions(8, levelBetween({{1, 2, 0.1f}, {2, 4, 0.0008f}, {4.5, 5, 0.1f}})).size(), 1);
    EXPECT_EQ(regions(6, levelBetween({{1, 2, 0.1f}, {3.2, 4, 0.1f}})).size(), 2);

    // Running to the end: the last region ends with the file.
    r = regions(2, levelBetween({{1.5, 2.5, 0.1f}}));
    // The 2 s file stops inside its 24th block, so the region ends at 2.0 and not at that block's
    // full end, 2.048.
    ASSERT_EQ(r.size(), 1);
    EXPECT_NEAR(r[0].upper, 2.0, 1e-9);

    EXPECT_TRUE(SystemAudioGate::activeRanges(dir.filePath("missing.wav")).isEmpty());
    QFile text(dir.filePath("t.wav"));
    text.open(QIODevice::WriteOnly);
    text.write("no audio here");
    text.close();
    EXPECT_TRUE(SystemAudioGate::activeRanges(text.fileName()).isEmpty());
    EXPECT_TRUE(
        SystemAudioGate::activeRanges(writeWav(dir.filePath("e.wav"), regionsMono48, 0, silence()))
            .isEmpty());

    EXPECT_EQ(SystemAudioGate::shiftedRanges({{1.0, 2.0}, {5.0, 6.5}}, 2.5),
              (QList<TimeRange>{{3.5, 4.5}, {7.5, 9.0}}));
}

TEST(AudioDiagnostics, DescribesWhatIsThere) {
    QTemporaryDir dir;
    EXPECT_EQ(describeAudioFile(std::nullopt), (QVariantMap{{"exists", false}}));
    const QVariantMap missing = describeAudioFile(dir.filePath("gone.wav"));
    EXPECT_EQ(missing, (QVariantMap{{"file_name", "gone.wav"}, {"exists", false}}));

    QFile text(dir.filePath("notes.wav"));
    text.open(QIODevice::WriteOnly);
    text.write("hello");
    text.close();
    EXPECT_EQ(
        describeAudioFile(text.fileName()),
        (QVariantMap{{"file_name", "notes.wav"}, {"exists", true}, {"size_bytes", qint64(5)}}));

    const QString wav = writeWav(dir.filePath("m.wav"), regionsMono48, 2, silence());
    const QVariantMap d = describeAudioFile(wav);
    EXPECT_EQ(d.value("sample_rate").toDouble(), 48000.0);
    EXPECT_EQ(d.value("channels").toInt(), 1);
    EXPECT_EQ(d.value("frames").toLongLong(), 96000);
    EXPECT_EQ(d.value("duration_seconds").toDouble(), 2.0);
    // 44 header bytes plus 96000 mono frames of 4-byte floats: 384044.
    EXPECT_EQ(d.value("size_bytes").toLongLong(), 44 + 96000 * 4);
}
