// The utterance session on the generated models: the voice-activity model scores a chunk by its
// root mean square, so the fixture's speech is a loud alternating signal (silence is 0) whose
// frame means spell the recogniser's words.
#include <QDir>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>

#include "OnDeviceFixture.h"
#include "TestSupport.h"
#include "localai/VoiceActivityModel.h"
#include "localai/ondevice/ParakeetUtteranceTranscriptionSession.h"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

using namespace tessarine;
using namespace tessarine::testing;
using OnDevice::AudioSide;
using OnDevice::LiveKind;
using OnDevice::ParakeetUtteranceTranscriptionSession;

namespace {

constexpr double rate = 16000;

// `seconds` of speech: frames of 1280 samples at the levels of "hello world" (0.01 ... 0.04) with
// ±0.9 on alternate samples, which the detector hears and the recogniser's frame means cancel.
std::vector<float> speech(double seconds) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    const int cycle[] = {1, 2, 0, 3, 4, 0};
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<float>(cycle[(i / 1280) % 6]) / 100.0f + (i % 2 == 0 ? 0.9f : -0.9f);
    }
    return out;
}

std::vector<float> silence(double seconds) {
    return std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f);
}

std::vector<float> operator+(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class UtteranceSessionTest : public OnDeviceTest {
protected:
    void SetUp() override {
        OnDeviceTest::SetUp();
        writeVoiceActivityModel();
    }
    std::shared_ptr<LiveTranscriptionSession> session(OnDevice::ModelSetSource source) {
        auto s = engine->makeLiveSession(LiveKind::Utterance, AudioSide::System, std::move(source));
        s->onUpdate = updates.handler();
        return s;
    }
    static void feed(LiveTranscriptionSession& s, const std::vector<float>& samples) {
        appendInPieces(s, samples, 1600,
                       [](const std::vector<float>& piece) { return planarBuffer(piece); });
    }

    Updates updates;
};

struct Span {
    double start;
    double duration;
    bool tentative;
};

std::vector<Span> spans(const QList<LiveTranscriptionWordSegment>& captions) {
    std::vector<Span> out;
    for (const auto& c : captions)
        out.push_back({c.startTime, c.duration, c.isTentative});
    return out;
}

void expectSpans(const QList<LiveTranscriptionWordSegment>& captions,
                 const std::vector<Span>& expected) {
    const auto got = spans(captions);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].start, expected[i].start, 1e-9);
        EXPECT_NEAR(got[i].duration, expected[i].duration, 1e-9);
        EXPECT_EQ(got[i].tentative, expected[i].tentative);
    }
}

}  // namespace

TEST_F(UtteranceSessionTest, SilenceGivesNothing) {
    auto live = session(lendModels());
    feed(*live, silence(5));
    const auto output = awaitTask(live->finish());
    EXPECT_TRUE(output.text.isEmpty());
    EXPECT_TRUE(output.wordSegments.isEmpty());
    EXPECT_TRUE(updates.all().empty());
    expectWorkerEnds(live);
}

TEST_F(UtteranceSessionTest, TenSecondsOfSpeechShowTwoTentativeCaptionsThenOneFinal) {
    // Fed as a recording feeds it, the session keeping up: each piece reaches just past the
    // next tentative mark, and the next comes once its caption is shown.
    auto live = session(lendModels());
    const std::vector<float> audio = speech(10) + silence(2);
    const auto piece = [&](std::size_t from, std::size_t to) {
        return std::vector<float>(audio.begin() + std::ptrdiff_t(from),
                                  audio.begin() + std::ptrdiff_t(to));
    };
    feed(*live, piece(0, 70000));
    ASSERT_TRUE(waitFor([&] { return updates.all().size() == 1; }));
    feed(*live, piece(70000, 136000));
    ASSERT_TRUE(waitFor([&] { return updates.all().size() == 2; }));
    feed(*live, piece(136000, audio.size()));
    const auto output = awaitTask(live->finish());
    // Detected in the first chunk (4096 samples); tentative after 16 chunks more, each from the
    // start; the end after 0.7 s of silence, at the first silent chunk's end plus the padding
    // and the post-roll: 163840 + 1600 - 4096 + 2400 samples.
    const auto seen = updates.all();
    ASSERT_EQ(seen.size(), 3u);
    expectSpans(seen[0].wordSegments, {{0, 69632 / rate, true}});
    expectSpans(seen[1].wordSegments, {{0, 135168 / rate, true}});
    expectSpans(seen[2].wordSegments, {{0, 163744 / rate, false}});
    EXPECT_TRUE(seen[0].text.startsWith(QStringLiteral("hello world hello world")));
    EXPECT_EQ(output.text, seen[2].text);
    EXPECT_EQ(output.wordSegments, seen[2].wordSegments);
    EXPECT_EQ(output.text, output.wordSegments[0].text);
    expectWorkerEnds(live);
}

TEST_F(UtteranceSessionTest, ATentativeForAudioAlreadyBehindIsSkipped) {
    // The utterance queues while the worker waits for the models. 10 s of speech and 2 s of
    // silence: at both marks (69632, 135168) more than a second waits behind, so the final
    // caption comes alone. Speech to the second mark and half a second after it: less than a
    // second waits there, so that tentative is shown; the final comes with the end of input.
    struct Case {
        double speech;
        double silence;
        std::vector<std::vector<Span>> updates;
    } cases[] = {
        {10, 2, {{{0, 163744 / rate, false}}}},
        {135168 / rate, 0.5, {{{0, 135168 / rate, true}}, {{0, 143168 / rate, false}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speech);
        Updates seen;
        std::promise<void> release;
        auto live = engine->makeLiveSession(
            LiveKind::Utterance, AudioSide::System,
            [lent = lendModels(), ready = release.get_future().share()](std::stop_token stop) {
                ready.wait();
                return lent(stop);
            });
        live->onUpdate = seen.handler();
        feed(*live, speech(c.speech) + silence(c.silence));
        release.set_value();
        awaitTask(live->finish());
        const auto all = seen.all();
        ASSERT_EQ(all.size(), c.updates.size());
        for (std::size_t i = 0; i < all.size(); ++i)
            expectSpans(all[i].wordSegments, c.updates[i]);
        expectWorkerEnds(live);
    }
}

TEST_F(UtteranceSessionTest, AFinalRecognisedAsTheSilenceBeganIsKeptOnlyIfTheSilenceHolds) {
    // Fed at ten times the capture's pace up to half a second past the pause, so that nothing
    // waits when the pause begins and the final is recognised there; the rest at once, so that
    // the final of the second silence is recognised when its end is heard. A pause of 0.4 s (one
    // silent chunk) is not an end: the final covers both halves. One of 1.5 s is: the first final
    // ends at the silence's first chunk (ending at 53248) plus the padding, less a chunk, plus the
    // post-roll; the second utterance starts at its first chunk that is mostly speech (ending at
    // 77824), less a chunk, the padding and the pre-roll, and ends as the first does (silence from
    // the chunk ending at 122880).
    struct Case {
        double pause;
        std::vector<Span> finals;
    } cases[] = {
        {0.4, {{0, (106496 + 1600 - 4096 + 2400) / rate, false}}},
        {1.5,
         {{0, 53152 / rate, false},
          {(77824 - 4096 - 1600 - 9600) / rate,
           (122880 + 1600 - 4096 + 2400 - (77824 - 4096 - 1600 - 9600)) / rate, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pause);
        Updates seen;
        auto live = engine->makeLiveSession(LiveKind::Utterance, AudioSide::System, lendModels());
        live->onUpdate = seen.handler();
        const std::vector<float> audio = speech(3) + silence(c.pause) + speech(3) + silence(2);
        const auto paced = static_cast<std::size_t>((3.5 + c.pause) * rate);
        for (std::size_t at = 0; at < audio.size(); at += 1600) {
            const auto end = std::min(audio.size(), at + 1600);
            live->append(planarBuffer(std::vector<float>(audio.begin() + std::ptrdiff_t(at),
                                                         audio.begin() + std::ptrdiff_t(end))));
            if (at < paced)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const auto output = awaitTask(live->finish());
        expectSpans(output.wordSegments, c.finals);
        for (const auto& caption : output.wordSegments)
            EXPECT_FALSE(caption.text.isEmpty());
        expectWorkerEnds(live);
    }
}

TEST_F(UtteranceSessionTest, TheFinishHandsOverTheWordsItSettled) {
    // Two utterances, the second open at the end of input: both finals' words, on the
    // session's timeline, each inside its caption; everything received is settled.
    auto live = session(lendModels());
    feed(*live, speech(2) + silence(2) + speech(1.5));
    const auto output = awaitTask(live->finish());
    ASSERT_EQ(output.wordSegments.size(), 2);
    ASSERT_TRUE(output.settled);
    EXPECT_TRUE(output.settled->unsettled.isEmpty());
    EXPECT_NEAR(output.settled->settledSeconds, 5.5, 1e-9);
    QStringList words;
    for (const TimedWord& word : output.settled->words) {
        words.append(word.text);
        const bool inOne = std::any_of(
            output.wordSegments.begin(), output.wordSegments.end(), [&](const auto& caption) {
                return word.start >= caption.startTime - 1e-6 &&
                       word.end <= caption.startTime + caption.duration + 1e-6;
            });
        EXPECT_TRUE(inOne) << word.text.toStdString() << " at " << word.start;
    }
    EXPECT_EQ(words.join(u' '), output.text);
    EXPECT_GT(output.settled->words.back().start, 4.0) << "the open utterance's words";
    expectWorkerEnds(live);

    // A session whose captions are off settles nothing: its side is transcribed whole.
    auto off = session(failingModels());
    feed(*off, speech(2));
    EXPECT_FALSE(awaitTask(off->finish()).settled);
    expectWorkerEnds(off);
}

TEST_F(UtteranceSessionTest, FiveMinutesWithoutAPauseAreCutEveryTwoMinutes) {
    auto live = session(lendModels());
    appendInPieces(*live, speech(300), 16000,
                   [](const std::vector<float>& s) { return planarBuffer(s); });
    const auto output = awaitTask(live->finish(), 300000);
    // Cut at the first chunk boundary past 120 s, each cut starting the next; the rest comes at
    // the end of input.
    expectSpans(output.wordSegments, {{0, 1921024 / rate, false},
                                      {1921024 / rate, 1921024 / rate, false},
                                      {3842048 / rate, (4800000 - 3842048) / rate, false}});
    for (const auto& caption : output.wordSegments)
        EXPECT_FALSE(caption.text.isEmpty());
    expectWorkerEnds(live);
}

TEST_F(UtteranceSessionTest, FinishKeepsTheOpenUtteranceAndCancelLosesIt) {
    // Speech from 1.024 s to the end: the start is 0.1 s of padding and 0.6 s of pre-roll
    // earlier; finish recognises it up to the last sample.
    auto finished = session(lendModels());
    feed(*finished, silence(1.024) + speech(2));
    const auto output = awaitTask(finished->finish());
    expectSpans(output.wordSegments,
                {{(16384 - 1600 - 9600) / rate, (16384 + 32000 - 5184) / rate, false}});
    EXPECT_FALSE(output.text.isEmpty());
    expectWorkerEnds(finished);

    Updates cancelledUpdates;
    auto cancelled =
        engine->makeLiveSession(LiveKind::Utterance, AudioSide::Microphone, lendModels());
    cancelled->onUpdate = cancelledUpdates.handler();
    feed(*cancelled, silence(1.024) + speech(2));
    cancelled->cancel();
    expectWorkerEnds(cancelled);
    for (const auto& update : cancelledUpdates.all()) {
        for (const auto& caption : update.wordSegments)
            EXPECT_TRUE(caption.isTentative);
    }
}

TEST_F(UtteranceSessionTest, ShortSpeechIsPaddedButKeepsItsLength) {
    // One chunk of speech at the very start: the stretch (start clamped to 0, end after the
    // post-roll: the first silent chunk's end plus the padding, less a chunk) is shorter than
    // the recogniser's 17600 samples.
    auto live = session(lendModels());
    feed(*live, speech(4096 / rate) + silence(2));
    const auto output = awaitTask(live->finish());
    expectSpans(output.wordSegments, {{0, (8192 + 1600 - 4096 + 2400) / rate, false}});
    expectWorkerEnds(live);
}

TEST_F(UtteranceSessionTest, TheTimeBaseIsTheConvertedAudio) {
    // 48 kHz interleaved stereo, 16-bit: a 1 kHz square wave is loud after conversion too; it
    // runs from 16384 to 65536 converted samples. Buffers that cannot be converted add no
    // time; samples that are not numbers count as silence.
    const double inRate = 48000;
    std::vector<float> input(static_cast<std::size_t>(6 * inRate), 0.0f);
    for (std::size_t i = 16384 * 3; i < 65536 * 3; ++i)
        input[i] = 0.02f + ((i / 24) % 2 == 0 ? 0.93f : -0.93f);
    std::fill(input.begin() + 4800, input.begin() + 9600, std::numeric_limits<float>::quiet_NaN());
    auto live = session(lendModels());
    live->append(planarBuffer(std::vector<float>(4800, 0.9f), 0));
    live->append(planarBuffer({}));
    appendInPieces(*live, input, 4800, [&](const std::vector<float>& s) {
        return interleavedInt16Buffer(s, inRate, 2);
    });
    const auto output = awaitTask(live->finish());
    // Start: the chunk at 16384, less padding and pre-roll; end: the first silent chunk's end
    // (69632) plus the padding, less a chunk, plus the post-roll.
    expectSpans(output.wordSegments, {{(20480 - 1600 - 4096 - 9600) / rate,
                                       (69632 + 1600 - 4096 + 2400 - 5184) / rate, false}});
    expectWorkerEnds(live);
}

TEST_F(UtteranceSessionTest, ModelsThatCannotBeHadTurnCaptionsOff) {
    struct Case {
        const char* name;
        bool voiceActivityModel;
        bool recogniserModels;
        const char* message;
    } cases[] = {
        {"no recogniser models", true, false, "no models here"},
        {"no voice-activity model", false, true, "silero-vad"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(root / "data");
        if (c.voiceActivityModel)
            writeVoiceActivityModel();
        Updates silent;
        ::testing::internal::CaptureStdout();
        auto live = engine->makeLiveSession(LiveKind::Utterance, AudioSide::Microphone,
                                            c.recogniserModels ? lendModels() : failingModels());
        live->onUpdate = silent.handler();
        feed(*live, speech(3));
        const auto output = awaitTask(live->finish());
        const std::string printed = ::testing::internal::GetCapturedStdout();
        const auto line =
            printed.find("[ParakeetUtterance] model load failed, live captions off: ");
        ASSERT_NE(line, std::string::npos) << printed;
        EXPECT_NE(printed.find(c.message, line), std::string::npos) << printed;
        EXPECT_TRUE(output.text.isEmpty());
        EXPECT_TRUE(output.wordSegments.isEmpty());
        EXPECT_TRUE(silent.all().empty());
        expectWorkerEnds(live);
    }
}

TEST_F(UtteranceSessionTest, DroppingASessionWhileItRecognises) {
    auto live = session(lendModels());
    feed(*live, speech(2) + silence(1) + speech(20));
    waitFor([&] { return !updates.all().empty(); });  // a recognition has run, more follow
    live.reset();
    expectWorkerEnds(live);
}

TEST_F(UtteranceSessionTest, TheVoiceActivityModelIsPresentOnlyAsAWholeModel) {
    // The folder is the library's own, also when XDG_DATA_HOME is relative (ignored by both).
    EXPECT_EQ(OnDevice::voiceActivityModelFolder().toStdString(),
              murmeltide::MLModelConfigurationUtils::defaultModelsDirectory(murmeltide::Repo::vad)
                  .string());
    const QByteArray absolute = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(OnDevice::voiceActivityModelFolder().toStdString(),
              murmeltide::MLModelConfigurationUtils::defaultModelsDirectory(murmeltide::Repo::vad)
                  .string());
    qputenv("XDG_DATA_HOME", absolute);

    EXPECT_TRUE(ParakeetUtteranceTranscriptionSession::isAvailable());
    const QString folder = OnDevice::voiceActivityModelFolder();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_FALSE(ParakeetUtteranceTranscriptionSession::isAvailable());  // no folder
    ASSERT_TRUE(
        QDir().mkpath(folder + QStringLiteral("/silero-vad-unified-256ms-v6.2.1.mlmodelc")));
    EXPECT_FALSE(ParakeetUtteranceTranscriptionSession::isAvailable());  // a download cut short
    QFile notAFolder(folder + QStringLiteral("/other.mlmodelc"));
    ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
    notAFolder.close();
    EXPECT_FALSE(ParakeetUtteranceTranscriptionSession::isAvailable());
    writeVoiceActivityModel();
    EXPECT_TRUE(ParakeetUtteranceTranscriptionSession::isAvailable());
}
