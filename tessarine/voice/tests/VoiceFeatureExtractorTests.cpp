#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "VoiceFixtures.h"
#include "foundation/ParallelFor.h"
#include "voice/VoiceFeatureExtractor.h"

namespace tessarine {
namespace {

using namespace testing;
using Turn = MeetingAnalysis::Turn;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// GoldenMeasurement's record, checked value by value when it was taken: the floor is the
// silence (a quarter of the frames); the first frames mix silence with the faint other side
// (−26 dB) and the voice (0.3 peak: −13.5 dB); 9 words in 2 s are 270 a minute; um, I mean,
// basically and you know are 4 fillers, 120 a minute; the voice starts 0.1 s into the turn;
// the pitch is the user's own median throughout.
constexpr const char* goldenMeasurement =
    R"({"baseline":{"db":-13.5,"fillers_per_min":120,"pitch_high":0,"pitch_low":0,"rate":270},)"
    R"("floor":-100,"frame":0.5,"has_them_track":false,)"
    R"("series":{"pitch":[null,0,0,0,0,0,null],"rate":[null,270,270,270,270,270,null],)"
    R"("them_db":[null,null,null,null,null,null,null],"you_db":[-46.9,-30.8,-13.5,-13.5,-13.5,-98.3,-100]},)"
    R"("turns":[{"db":-13.5,"end":2.5,"fillers":4,"ghost":false,"id":"me-1","latency":0.1,"overlap":0,)"
    R"("pauses":[],"pitch":0,"pitch_end_slope":0,"rate":270,"seconds":2,"start":0.5,"words":9}]})";

Turn extractorTurn(const char* speaker, double start, double end, const QString& text = {}) {
    static int next = 0;
    return {.id = QStringLiteral("t%1").arg(++next),
            .speaker = QString::fromUtf8(speaker),
            .start = start,
            .end = end,
            .text = text};
}

// A constant of 0.1 on the sample spans given, silence elsewhere: a 10 ms level frame is voiced
// exactly when its 320-sample window touches a span (the floor is the silence, −100 dB).
Signal dcOn(std::vector<std::pair<double, double>> spans, float value = 0.1f) {
    return [=](std::uint32_t, double t) {
        for (const auto& [from, to] : spans)
            if (t >= from && t < to)
                return value;
        return 0.0f;
    };
}

class FeatureExtractor : public ::testing::Test {
protected:
    QString wav(const QString& name, double seconds, const Signal& signal) {
        return writeWav(QDir(dir.path()).filePath(name), AudioFormat::floatPlanar(16000, 1),
                        seconds, signal);
    }
    VoiceFeatureExtractor::Result extract(const QString& mic, const QList<Turn>& turns,
                                          double duration, std::optional<QString> system = {},
                                          std::optional<QString> mixed = {}, double offset = 0) {
        return VoiceFeatureExtractor::extract(mic, system, mixed, turns, duration, offset);
    }
    // The one measured turn of the user in `turns`.
    VoiceMeasurements::Turn only(const QString& mic, const QList<Turn>& turns) {
        const auto result = extract(mic, turns, 10);
        EXPECT_EQ(result.measurements.turns.size(), 1u);
        return result.measurements.turns.empty() ? VoiceMeasurements::Turn{}
                                                 : result.measurements.turns.front();
    }

    QTemporaryDir dir;
};

TEST(FillerWords, FollowTheWordBoundaries) {
    const struct {
        const char* text;
        qint64 count;
    } cases[] = {
        {"Um, I mean, it's like basically done", 3},
        {"Ummm hmm", 2},
        {"hmmm", 0},
        {"like, so", 0},  // no boundary after the comma and the space
        {"like,so", 1},
        {"UH", 1},
        {"You Know, sort of kind of LITERALLY", 4},
        {"umbrella hummus erm", 1},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VoiceFeatureExtractor::fillerCount(QString::fromUtf8(c.text)), c.count) << c.text;
    // One shared expression, matched from several threads at once.
    const QString text = QStringLiteral("um, you know, I mean it is basically done ").repeated(200);
    std::atomic<int> wrong{0};
    parallelFor(
        64,
        [&](std::int64_t) {
            if (VoiceFeatureExtractor::fillerCount(text) != 800)
                wrong++;
        },
        8);
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(FeatureExtractor, WordsRateAndTheShortestTurn) {
    const QString mic = wav("mic.wav", 8, dcOn({{1, 3}}));
    const VoiceMeasurements::Turn ten = only(
        mic, {extractorTurn("Me", 1.0, 5.0, "one two three four five six seven eight nine ten")});
    EXPECT_EQ(ten.words, 10);
    EXPECT_EQ(ten.rate, 150);
    EXPECT_EQ(ten.seconds, 4.0);
    EXPECT_EQ(only(mic, {extractorTurn("Me", 1.0, 3.0, "four   words\nin  here")}).words, 4);
    // trunc(end × 100) − trunc(start × 100): 99 is too short, 100 is a turn.
    EXPECT_TRUE(extract(mic, {extractorTurn("Me", 2.0, 2.99)}, 8).measurements.turns.empty());
    const auto kept = extract(mic, {extractorTurn("Me", 2.0, 3.0)}, 8).measurements.turns;
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].start, 2.0);
    // Times travel unrounded.
    const VoiceMeasurements::Turn precise =
        only(mic, {extractorTurn("Me", 1.234567891, 2.987654321)});
    EXPECT_EQ(precise.start, 1.234567891);
    EXPECT_EQ(precise.end, 2.987654321);
    EXPECT_EQ(precise.seconds, 1.8);
}

TEST_F(FeatureExtractor, PausesInsideATurn) {
    const struct {
        double dcFrom1, dcTo1, dcFrom2;  // seconds; the second span ends at 3 s
        std::vector<std::pair<double, double>> pauses;
    } cases[] = {
        // 60 silent level frames (101 … 160) between speech: one pause at the first.
        {0.0, 1.0, 25760.0 / 16000, {{1.0, 0.6}}},
        {0.0, 1.0, 25600.0 / 16000, {}},  // 59 frames
        {0.0, 1.0, 3.0, {}},              // a silence up to the end is no pause
        {0.0, 0.0, 0.7, {{0.0, 0.7}}},    // silence at the start, then speech
    };
    int index = 0;
    for (const auto& c : cases) {
        const QString mic = wav(QStringLiteral("pause%1.wav").arg(index++), 6,
                                dcOn({{c.dcFrom1, c.dcTo1}, {c.dcFrom2, 3.0}}));
        const VoiceMeasurements::Turn measured = only(mic, {extractorTurn("Me", 0.0, 3.0)});
        std::vector<std::pair<double, double>> pauses;
        for (const auto& p : measured.pauses)
            pauses.emplace_back(p.at, p.seconds);
        EXPECT_EQ(pauses, c.pauses) << c.dcFrom2;
        EXPECT_FALSE(measured.latency);  // nobody spoke before
    }
}

TEST_F(FeatureExtractor, GhostsAreListedButCountForNothing) {
    // Frames 110 … 110 + w of the turn's 100 are voiced.
    const auto burst = [](int frames) {
        return dcOn({{17600.0 / 16000, (17600.0 + 160 * (frames - 1)) / 16000}});
    };
    const QString seven = wav("seven.wav", 4, burst(7));
    const QString eight = wav("eight.wav", 4, burst(8));
    const QString words = "one two three four five six seven eight";
    const auto ghost = extract(seven, {extractorTurn("Me", 1.0, 2.0, words)}, 4).measurements;
    ASSERT_EQ(ghost.turns.size(), 1u);
    EXPECT_TRUE(ghost.turns[0].ghost);
    EXPECT_TRUE(std::ranges::all_of(ghost.series.rate, [](const auto& r) { return !r; }));
    EXPECT_EQ(ghost.baseline.rate, 150);  // the default: no qualifying turn
    EXPECT_EQ(ghost.baseline.db, -85.0);  // floor + 15

    const auto heard = extract(eight, {extractorTurn("Me", 1.0, 2.0, words)}, 4).measurements;
    ASSERT_EQ(heard.turns.size(), 1u);
    EXPECT_FALSE(heard.turns[0].ghost);
    EXPECT_EQ(heard.turns[0].rate, 480);
    EXPECT_EQ(heard.baseline.rate, 480);
    // Frames 2 … 4 (1.0 s to 2.0 s, the end's frame included) carry the rate.
    const std::vector<std::optional<qint64>> rates = {std::nullopt, std::nullopt, 480,
                                                      480,          480,          std::nullopt,
                                                      std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(heard.series.rate, rates);
}

TEST_F(FeatureExtractor, LatencyAndOverlapAfterTheOtherSide) {
    const QString mic = wav("quiet.wav", 1, dcOn({}));
    const struct {
        double start;
        double overlap;
        bool latency;
    } cases[] = {
        {9.5, 0.5, true}, {9.75, 0, true},  {10.0, 0, true},  {6.0, 4.0, true},
        {5.75, 0, true},  {39.75, 0, true}, {40.0, 0, false},
    };
    for (const auto& c : cases) {
        const VoiceMeasurements::Turn measured = only(
            mic, {extractorTurn("Them", 5.0, 10.0), extractorTurn("Me", c.start, c.start + 2)});
        EXPECT_EQ(measured.overlap, c.overlap) << c.start;
        EXPECT_EQ(measured.latency.has_value(), c.latency) << c.start;
    }
    const auto first = extract(mic, {extractorTurn("Me", 0, 2), extractorTurn("Them", 2, 4)}, 4)
                           .measurements.turns;
    ASSERT_EQ(first.size(), 1u);
    EXPECT_FALSE(first[0].latency);
    EXPECT_EQ(first[0].overlap, 0);

    // The latency is the silence before the user's first voiced frame.
    const QString late = wav("late.wav", 20, dcOn({{12.3, 14}}));
    EXPECT_EQ(only(late, {extractorTurn("Them", 8, 12), extractorTurn("Me", 12.0, 14.0)}).latency,
              0.3);
    // Turns too short to measure, and turns without finite times, change nothing carried.
    const VoiceMeasurements::Turn after =
        only(late, {extractorTurn("Them", 8, 12), extractorTurn("Me", 12.1, 12.5),
                    extractorTurn("Them", kNaN, 13), extractorTurn("Me", 12.0, 14.0)});
    EXPECT_EQ(after.latency, 0.3);
}

TEST_F(FeatureExtractor, TheOtherSideFromItsTrackOrTheMix) {
    const QString mic = wav("mic.wav", 4, dcOn({{1, 3}}));
    const QString system = wav("system-20240501-101500.wav", 4, dcOn({{1, 4}}, 0.2f));
    const auto them = [](const VoiceMeasurements& m) { return m.series.themDb; };

    const auto aligned = extract(mic, {}, 4, system, {}, 0).measurements;
    EXPECT_TRUE(aligned.hasThemTrack);
    // Started 2 s after the microphone: its first 200 levels are no value.
    const auto later = extract(mic, {}, 4, system, {}, 2.0).measurements;
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(them(later)[i]) << i;
    EXPECT_EQ(them(later)[4], them(aligned)[0]);
    EXPECT_TRUE(later.hasThemTrack);
    // Started 1 s before: its first 100 levels are dropped.
    const auto earlier = extract(mic, {}, 4, system, {}, -1.0).measurements;
    EXPECT_EQ(them(earlier)[0], them(aligned)[2]);
    EXPECT_EQ(them(earlier)[1], them(aligned)[3]);

    // Only the mix: the user's turns, a short one too, blank every frame they touch.
    const QString mixWav = wav("mix.wav", 4, dcOn({{0, 4}}, 0.2f));
    const QString mix = QDir(dir.path()).filePath("mix.m4a");
    ASSERT_TRUE(ffmpeg({"-i", mixWav, "-c:a", "aac", "-b:a", "64k", mix}));
    const QList<Turn> turns = {extractorTurn("Me", 0.2, 0.5), extractorTurn("Them", 0.5, 2.0),
                               extractorTurn("Me", 2.0, 3.2)};
    for (const auto& missingSystem :
         {std::optional<QString>{}, std::optional<QString>{"/nowhere/system.wav"}}) {
        const auto mixed = extract(mic, turns, 3.5, missingSystem, mix).measurements;
        EXPECT_FALSE(mixed.hasThemTrack);
        const std::vector<bool> present = {false, false, true, true, false, false, false, true};
        ASSERT_EQ(them(mixed).size(), present.size());
        for (std::size_t i = 0; i < present.size(); ++i)
            EXPECT_EQ(them(mixed)[i].has_value(), present[i]) << i;
    }
    // Neither: no other side at all.
    const auto alone = extract(mic, turns, 4).measurements;
    EXPECT_FALSE(alone.hasThemTrack);
    EXPECT_TRUE(std::ranges::all_of(them(alone), [](const auto& v) { return !v; }));
}

TEST_F(FeatureExtractor, UnreadableOrEmptyRecordingsFailTheMeasurement) {
    const QString mic = wav("mic.wav", 2, dcOn({{0, 1}}));
    const QString empty = wav("empty.wav", 0, dcOn({}));
    const QString system = wav("system.wav", 2, dcOn({{0, 1}}));
    writeFile(QDir(dir.path()).filePath("broken.wav"), "not audio");
    const QString broken = QDir(dir.path()).filePath("broken.wav");
    const struct {
        QString mic;
        std::optional<QString> system, mixed;
        const char* error;
    } cases[] = {
        {empty, system, {}, "The recording has no audio."},
        {broken, system, {}, "Could not read the recording broken.wav."},
        {mic, broken, {}, "Could not read the recording broken.wav."},
        {mic, {}, broken, "Could not read the recording broken.wav."},
    };
    for (const auto& c : cases) {
        try {
            extract(c.mic, {}, 2, c.system, c.mixed);
            ADD_FAILURE() << c.error;
        } catch (const VoiceFeatureExtractorError& error) {
            EXPECT_EQ(error.description(), QString::fromUtf8(c.error));
        }
    }
}

TEST_F(FeatureExtractor, BaselineFromTheQualifyingTurns) {
    const QString mic = wav("mic.wav", 20, dcOn({{1, 5}, {10, 14}}));
    const auto measured =
        extract(
            mic,
            {extractorTurn("Me", 1.0, 5.0, "one two three four five six seven eight nine ten"),
             extractorTurn("Me", 10.0, 14.0, "um so I mean we could try one more thing here ok"),
             extractorTurn("Me", 15.0, 17.0, "too few words")},
            20)
            .measurements;
    ASSERT_EQ(measured.turns.size(), 3u);
    EXPECT_EQ(measured.turns[1].fillers, 2);
    EXPECT_EQ(measured.turns[1].rate, 180);
    EXPECT_EQ(measured.floor, -100.0);
    EXPECT_EQ(measured.baseline.rate, 165);
    EXPECT_EQ(measured.baseline.fillersPerMin, 15.0);
    EXPECT_EQ(measured.baseline.db, -20.0);
}

// A silent microphone has no pitch at all: null everywhere, no turn pitch, flat ends, the
// default band and level.
TEST_F(FeatureExtractor, NoPitchAnywhere) {
    const QString mic = wav("silent.wav", 6, dcOn({}));
    const auto measured =
        extract(mic,
                {extractorTurn("Them", 0, 1),
                 extractorTurn("Me", 1.0, 5.0, "one two three four five six seven eight nine ten")},
                6)
            .measurements;
    ASSERT_EQ(measured.turns.size(), 1u);
    EXPECT_FALSE(measured.turns[0].pitch);
    EXPECT_EQ(measured.turns[0].pitchEndSlope, 0);
    EXPECT_EQ(measured.turns[0].db, -100.0);
    EXPECT_TRUE(measured.turns[0].ghost);
    EXPECT_TRUE(std::ranges::all_of(measured.series.pitch, [](const auto& v) { return !v; }));
    EXPECT_EQ(measured.floor, -100.0);
    EXPECT_EQ(measured.baseline.pitchLow, -2.0);
    EXPECT_EQ(measured.baseline.pitchHigh, 2.0);
    EXPECT_EQ(measured.baseline.db, -85.0);
    EXPECT_EQ(measured.baseline.rate, 150);
    EXPECT_EQ(measured.baseline.fillersPerMin, 0.0);
}

// Documents outside the data model measure without failing: the series length follows the
// duration (none or negative: 0; at most a day), and turns the user never had stay unmeasured.
TEST_F(FeatureExtractor, OddDocumentsStillMeasure) {
    const QString mic = wav("mic.wav", 4, dcOn({{1, 3}}));
    QList<Turn> many;
    for (int i = 0; i < 100000; ++i)
        many.push_back(extractorTurn(i % 2 ? "Me" : "Them", i * 0.02, i * 0.02 + 1.5, "um yes"));
    const QString megabyte = QString("um like, ").repeated(1024 * 1024 / 9);
    const struct {
        QList<Turn> turns;
        double duration, offset;
        std::size_t frames, measured;
    } cases[] = {
        {{}, 10.2, 0, 22, 0},
        {{}, 0, 0, 1, 0},
        {many, 4, 0, 9, 50000},
        {{extractorTurn("me", 1, 3), extractorTurn("ME", 1, 3)}, 4, 0, 9, 0},
        {{extractorTurn("Me", 3, 1)}, 4, 0, 9, 0},
        {{extractorTurn("Me", 1, 3, megabyte)}, 4, 0, 9, 1},
        {{extractorTurn("Me", kNaN, 3),
          extractorTurn("Me", 1, std::numeric_limits<double>::infinity())},
         4,
         0,
         9,
         0},
        {{extractorTurn("Me", -1e300, 1e300)}, 4, 0, 9, 1},
        {{}, kNaN, kNaN, 1, 0},
        {{}, -5, 1e12, 1, 0},
        {{}, 1e12, -1e12, 172801, 0},
    };
    const QString system = wav("system.wav", 4, dcOn({{0, 4}}));
    for (const auto& c : cases) {
        const auto result = extract(mic, c.turns, c.duration, system, {}, c.offset).measurements;
        EXPECT_EQ(result.series.youDb.size(), c.frames) << c.duration;
        EXPECT_EQ(result.series.themDb.size(), c.frames);
        EXPECT_EQ(result.series.pitch.size(), c.frames);
        EXPECT_EQ(result.series.rate.size(), c.frames);
        EXPECT_EQ(result.turns.size(), c.measured) << c.duration;
    }
}

// One whole measurement, as the request carries it: a 110 Hz voice answering the other side.
TEST_F(FeatureExtractor, GoldenMeasurement) {
    const Signal voice = [](std::uint32_t, double t) {
        if (t >= 0.1 && t < 0.45)
            return 0.05f;  // the other side, heard faintly by the microphone
        if (t >= 0.6 && t < 2.5)
            return float(0.3 * std::sin(2 * M_PI * 110 * t));
        return 0.0f;
    };
    const QString mic = wav("mic.wav", 3, voice);
    QList<Turn> turns = {
        extractorTurn("Them", 0.0, 0.5, "Hello there"),
        extractorTurn("Me", 0.5, 2.5, "Um, I mean, it's like basically done, you know")};
    turns[1].id = QStringLiteral("me-1");
    const auto result = extract(mic, turns, 3.0);
    EXPECT_EQ(result.micSamples.size(), 48000u);
    const QByteArray json =
        QJsonDocument(result.measurements.toJson()).toJson(QJsonDocument::Compact);
    EXPECT_EQ(json, QByteArray(goldenMeasurement)) << json.toStdString();
}

}  // namespace
}  // namespace tessarine
