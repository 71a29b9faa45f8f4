#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "VoiceFixtures.h"
#include "foundation/ParallelFor.h"
#include "voice/VoiceFeatureExtractor.h"
#include "voice/VoiceStats.h"
#include "voice/YinPitchTracker.h"

namespace tessarine {
namespace {

using namespace testing;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

MeetingAnalysis::Turn turn(const char* speaker, double start, double end, const char* text = "") {
    return {.id = QStringLiteral("t"),
            .speaker = QString::fromUtf8(speaker),
            .start = start,
            .end = end,
            .text = QString::fromUtf8(text)};
}

TEST(VoiceStats, FollowTheirFormulas) {
    const std::vector<double> four = {1, 2, 3, 4};
    EXPECT_DOUBLE_EQ(*VoiceStats::percentile(four, 50), 2.5);
    EXPECT_DOUBLE_EQ(*VoiceStats::percentile(std::vector<double>{4, 1, 3, 2, nan}, 35), 2.05);
    EXPECT_DOUBLE_EQ(*VoiceStats::percentile(std::vector<double>{10}, 90), 10);
    EXPECT_DOUBLE_EQ(*VoiceStats::percentile(four, 0), 1);
    EXPECT_DOUBLE_EQ(*VoiceStats::percentile(four, 100), 4);
    EXPECT_FALSE(VoiceStats::percentile(std::vector<double>{}, 20));
    EXPECT_FALSE(VoiceStats::percentile(std::vector<double>{nan, nan}, 20));

    EXPECT_DOUBLE_EQ(VoiceStats::median(std::vector<double>{3, 1, 2, 10}), 2.5);
    EXPECT_DOUBLE_EQ(VoiceStats::median(std::vector<double>{3, nan, 1, 2}), 2);
    EXPECT_TRUE(std::isnan(VoiceStats::median(std::vector<double>{nan})));
    EXPECT_TRUE(std::isnan(VoiceStats::mean(std::vector<double>{nan, nan})));
    EXPECT_DOUBLE_EQ(VoiceStats::mean(std::vector<double>{1, nan, 2}), 1.5);

    EXPECT_EQ(VoiceStats::slope(std::vector<double>{1}, std::vector<double>{5}), 0);
    EXPECT_EQ(VoiceStats::slope(std::vector<double>{2, 2, 2}, std::vector<double>{1, 2, 3}), 0);
    EXPECT_EQ(VoiceStats::slope(std::vector<double>{1, 2, 3}, std::vector<double>{1, 2}), 0);
    EXPECT_DOUBLE_EQ(
        VoiceStats::slope(std::vector<double>{0, 1, 2, 3}, std::vector<double>{1, 3, 5, 7}), 2);

    const struct {
        double in, out;
    } rounding[] = {{0.25, 0.2},   {0.15, 0.2},     {1.25, 1.2}, {-0.25, -0.2},
                    {12.36, 12.4}, {-62.45, -62.4}, {3, 3}};
    for (const auto& r : rounding)
        EXPECT_DOUBLE_EQ(VoiceStats::oneDecimal(r.in), r.out) << r.in;
}

// Indices taken by the caller and by pool helpers alike, each once; with every pool thread
// blocked the caller does all of them alone, and a failure comes back to the caller.
TEST(ParallelFor, RunsEveryIndexOnceEvenWithThePoolBusy) {
    std::vector<std::atomic<int>> hits(1000);
    parallelFor(1000, [&](std::int64_t i) { hits[std::size_t(i)]++; });
    for (const auto& h : hits)
        ASSERT_EQ(h.load(), 1);

    QThreadPool* pool = QThreadPool::globalInstance();
    std::atomic<bool> release{false};
    std::atomic<int> blocked{0};
    for (int t = 0; t < pool->maxThreadCount(); ++t)
        pool->start([&] {
            blocked++;
            while (!release)
                QThread::msleep(1);
        });
    while (blocked < pool->maxThreadCount())
        QThread::msleep(1);
    std::atomic<int> ran{0};
    parallelFor(
        64, [&](std::int64_t) { ran++; }, 4);
    EXPECT_EQ(ran.load(), 64);
    release = true;

    EXPECT_THROW(parallelFor(100,
                             [](std::int64_t i) {
                                 if (i == 50)
                                     throw std::runtime_error("block");
                             }),
                 std::runtime_error);
    pool->waitForDone();
}

// A 4 s recording: silence, a tone of `hertz` from 1 s to 3 s, silence.
std::vector<float> toneInSilence(double hertz) {
    return render(16000, 4.0, sineBetween(hertz, 1.0, 3.0, 0.3f));
}

TEST(YinPitchTracker, PureTonesInsideTheUsersTurn) {
    const std::vector<float> samples = toneInSilence(110);
    const std::vector<double> levels = VoiceFeatureExtractor::frameLevels(samples);
    const std::vector<double> pitch =
        YinPitchTracker::track(samples, levels, {turn("Me", 1.0, 3.0)});
    ASSERT_EQ(pitch.size(), 401u);
    // An octave above 55 Hz. The zero-extended window of the formulas reads a pure tone a little
    // sharp, by 0.03 to 0.11 semitones with the tone's phase in the window (numpy's float64 YIN
    // gives the same values).
    for (int i = 110; i < 290; ++i)
        EXPECT_NEAR(pitch[i], 12.07, 0.045) << i;
    for (int i = 0; i < 90; ++i)
        EXPECT_TRUE(std::isnan(pitch[i])) << i;  // silence is never pitched

    // 400 Hz sits exactly on lag 40: its frequency is 400 and the band is strict.
    const std::vector<float> high = toneInSilence(400);
    const std::vector<double> rejected = YinPitchTracker::track(
        high, VoiceFeatureExtractor::frameLevels(high), {turn("Me", 1.0, 3.0)});
    EXPECT_FLOAT_EQ(YinPitchTracker::pitchFrames(high, 16000, 48000)[100], 400.0f);
    EXPECT_TRUE(
        std::all_of(rejected.begin(), rejected.end(), [](double v) { return std::isnan(v); }));
}

TEST(YinPitchTracker, SpansFollowTheTurns) {
    const std::vector<float> samples = toneInSilence(110);
    const std::vector<double> levels = VoiceFeatureExtractor::frameLevels(samples);
    const auto pitched = [](const std::vector<double>& v) {
        return std::count_if(v.begin(), v.end(), [](double x) { return !std::isnan(x); });
    };
    // No "Me" turn: the whole recording; only the other side speaking counts as none of the user's.
    EXPECT_GT(pitched(YinPitchTracker::track(samples, levels, {turn("Them", 1.0, 3.0)})), 150);
    // Turns under 2048 samples with their margins, of another speaker, "me" in lower case, or
    // with times that are no numbers: nothing is analysed.
    for (const auto& turns : std::vector<QList<MeetingAnalysis::Turn>>{
             {turn("Me", 1.5, 1.6), turn("Them", 0, 4)},
             {turn("Me", nan, 3.0), turn("Me", 1.0, std::numeric_limits<double>::infinity())},
             {turn("Me", 3.0, 1.0)}}) {
        EXPECT_EQ(pitched(YinPitchTracker::track(samples, levels, turns)), 0);
    }
    // A turn from 0 and one past the end are cut to the recording.
    EXPECT_GT(pitched(YinPitchTracker::track(samples, levels, {turn("Me", 0, 1e9)})), 150);
    EXPECT_GT(pitched(YinPitchTracker::track(samples, levels, {turn("Me", -5, 2)})), 50);
    // No samples: one frame, no pitch.
    const std::vector<double> empty =
        YinPitchTracker::track({}, VoiceFeatureExtractor::frameLevels({}), {});
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_TRUE(std::isnan(empty[0]));
}

TEST(YinPitchTracker, LoudnessGateIsStrict) {
    const std::vector<float> samples = render(16000, 2.0, sineBetween(150, 0, 2, 0.3f));
    // Every level equal: the 35th percentile is that level and no frame is above it.
    EXPECT_TRUE(
        std::ranges::all_of(YinPitchTracker::track(samples, std::vector<double>(201, -20.0), {}),
                            [](double v) { return std::isnan(v); }));
    EXPECT_TRUE(
        std::ranges::all_of(YinPitchTracker::track(samples, std::vector<double>(201, nan), {}),
                            [](double v) { return std::isnan(v); }));
    EXPECT_TRUE(std::ranges::all_of(YinPitchTracker::track(samples, {}, {}),
                                    [](double v) { return std::isnan(v); }));
}

TEST(YinPitchTracker, OutliersAgainstTheUnfilteredNeighbourhood) {
    const auto filtered = [](std::vector<double> s) { return YinPitchTracker::removeOutliers(s); };
    std::vector<double> series(11, 12.0);
    series[5] = 19.0001;
    EXPECT_TRUE(std::isnan(filtered(series)[5]));
    series[5] = 19.0;  // exactly 7 away stays
    EXPECT_EQ(filtered(series)[5], 19.0);
    // Two neighbouring outliers: each is judged with the other still in place.
    series = {10, 10, 10, 10, 10, 30, 30, 10, 10, 10, 10, 10};
    const std::vector<double> out = filtered(series);
    EXPECT_TRUE(std::isnan(out[5]) && std::isnan(out[6]));
    // The median's window holds the neighbours that are numbers only.
    series = {nan, nan, 12, nan, 25, nan, 12};
    const std::vector<double> gaps = filtered(series);
    EXPECT_TRUE(std::isnan(gaps[4]));
    EXPECT_EQ(gaps[2], 12);
}

// The same recording through our float32 tracker and numpy's float64 formulas: levels agree to
// float rounding, the raw frequencies of clearly pitched frames and the user's contour too.
TEST(YinPitchTracker, AgreesWithTheFloat64Formulas) {
    QTemporaryDir dir;
    // Tones with harmonics, a glide, silence, a quiet passage and noise, with the user's turns.
    std::uint32_t noise = 12345;
    const Signal voice = [&](std::uint32_t, double t) {
        noise = noise * 1664525u + 1013904223u;
        const double hiss = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.02;
        if (t < 0.5)
            return float(hiss);
        if (t < 2.5) {
            const double f = 120 + 10 * std::sin(2 * M_PI * 3 * t);
            return float(0.3 * std::sin(2 * M_PI * f * t) + 0.1 * std::sin(4 * M_PI * f * t) +
                         hiss);
        }
        if (t < 3.0)
            return 0.0f;
        if (t < 5.0) {
            const double phase =
                2 * M_PI * (90 * (t - 3) + 40 * (t - 3) * (t - 3));  // 90 to 250 Hz
            return float(0.2 * std::sin(phase) + 0.05 * std::sin(3 * phase));
        }
        if (t < 6.0)
            return float(0.002 * std::sin(2 * M_PI * 210 * t));
        return float(hiss * 10);
    };
    const QString wav =
        writeWav(dir.filePath("voice.wav"), AudioFormat::floatPlanar(16000, 1), 7.0, voice);
    const std::vector<float> samples = VoiceFeatureExtractor::readSamples(wav);
    const QList<MeetingAnalysis::Turn> turns = {turn("Me", 0.4, 2.6), turn("Them", 2.6, 3.0),
                                                turn("Me", 3.0, 6.5)};
    writeFile(dir.filePath("samples.f32"), QByteArray(reinterpret_cast<const char*>(samples.data()),
                                                      qsizetype(samples.size() * 4)));
    writeFile(
        dir.filePath("turns.json"),
        R"([{"speaker": "Me", "start": 0.4, "end": 2.6}, {"speaker": "Them", "start": 2.6, "end": 3.0},
                  {"speaker": "Me", "start": 3.0, "end": 6.5}])");
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(VOICE_REFERENCE_SCRIPT), "measure", dir.filePath("samples.f32"),
                  dir.filePath("turns.json")});
    ASSERT_TRUE(python.waitForFinished(120000)) << "numpy reference did not finish";
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonObject reference = QJsonDocument::fromJson(python.readAllStandardOutput()).object();

    const std::vector<double> levels = VoiceFeatureExtractor::frameLevels(samples);
    const QJsonArray theirLevels = reference["levels"].toArray();
    ASSERT_EQ(std::size_t(theirLevels.size()), levels.size());
    for (std::size_t k = 0; k < levels.size(); ++k)
        ASSERT_NEAR(levels[k], theirLevels[k].toDouble(), 1e-4) << k;

    const std::vector<float> frames =
        YinPitchTracker::pitchFrames(samples, 0, std::int64_t(samples.size()));
    const QJsonArray theirFrames = reference["frames"].toArray();
    ASSERT_EQ(std::size_t(theirFrames.size()), frames.size());
    std::size_t close = 0, pitchedFrames = 0;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const double f = theirFrames[k].toDouble();
        if (f <= 65 || f >= 400)
            continue;
        ++pitchedFrames;
        if (std::abs(frames[k] - f) <= 1e-3 * f)
            ++close;
    }
    EXPECT_GT(pitchedFrames, 350u);
    EXPECT_GE(double(close), 0.99 * double(pitchedFrames));

    const std::vector<double> contour = YinPitchTracker::track(samples, levels, turns);
    const QJsonArray theirContour = reference["track"].toArray();
    ASSERT_EQ(std::size_t(theirContour.size()), contour.size());
    std::size_t same = 0, voiced = 0;
    for (std::size_t k = 0; k < contour.size(); ++k) {
        const bool ours = !std::isnan(contour[k]), theirs = !theirContour[k].isNull();
        voiced += theirs;
        if (ours == theirs && (!ours || std::abs(contour[k] - theirContour[k].toDouble()) < 0.02))
            ++same;
    }
    EXPECT_GT(voiced, 300u);
    EXPECT_GE(double(same), 0.99 * double(contour.size()));
}

}  // namespace
}  // namespace tessarine
