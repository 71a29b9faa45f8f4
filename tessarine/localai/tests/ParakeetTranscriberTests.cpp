#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <limits>
#include <mutex>

#include "GeneratedModelHub.h"
#include "TestSupport.h"
#include "TinyModels.hpp"
#include "foundation/Cancellation.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Paths.h"
#include "localai/OnDeviceSetup.h"
#include "localai/ParakeetTranscriber.h"
#include "localai/VoiceActivityModel.h"
#include "platform/WavFileWriter.h"
#include "recording/RecordingTranscription.h"
#include "shared/LiveSessions.h"

using namespace tessarine;
using tessarine::testing::awaitTask;
using Speaker = TranscriptSegment::Speaker;

namespace {

// Generated audio: frame t (1280 samples) holds the level frameTokens[t] / 100, which the
// generated model set reads as token frameTokens[t] ("▁he" "llo" "▁wor" "ld").
QString writeWav(const QString& path, const std::vector<int>& frameTokens) {
    const std::vector<float> audio = murmeltide::testing::tdtAudioForFrameTokens(frameTokens);
    WavFileWriter writer(path, 16000, 1);
    writer.write(audio.data(), audio.size());
    writer.close();
    return path;
}

// "hello" at the start and "world" after 20 silent frames (1.6 s): two segments.
std::vector<int> helloPauseWorld() {
    std::vector<int> frames{1, 2};
    frames.insert(frames.end(), 20, 0);
    frames.insert(frames.end(), {3, 4, 0});
    return frames;
}

class ParakeetTranscriberTest : public ::testing::Test {
protected:
    void SetUp() override {
        murmeltide::testing::writeTdtModelSet(
            Paths::localModels().toStdString(),
            murmeltide::testing::tdtFixtureFor("parakeet-tdt-0.6b-v3"));
    }
    void TearDown() override { transcriber().unloadModels(); }

    static ParakeetTranscriber& transcriber() { return ParakeetTranscriber::shared(); }
    QString file(const QString& name) const { return root.path() + QLatin1Char('/') + name; }

    tessarine::testing::TempDataRoot root;
    // The speech library's own models folder (the voice-activity model's) inside the test's.
    murmeltide::testing::ScopedEnv dataHome{"XDG_DATA_HOME",
                                            (root.path() + QStringLiteral("/xdg")).toStdString()};
};

OnDevice::Word word(const char* text, double start, double end) {
    return {QString::fromUtf8(text), start, end};
}

}  // namespace

TEST(ParakeetSegments, PausesAndLengthCutSegments) {
    struct Case {
        const char* name;
        std::vector<OnDevice::Word> words;
        QStringList texts;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<OnDevice::Word> monologue;
    for (int i = 0; i < 80; ++i)
        monologue.push_back(word("word", i * 0.3, i * 0.3 + 0.2));  // 5 counted each
    const Case cases[] = {
        {"1.25 s apart stays one segment", {word("a", 0, 1), word("b", 2.25, 3)}, {"a b"}},
        {"1.26 s apart is two", {word("a", 0, 1), word("b", 2.26, 3)}, {"a", "b"}},
        {"a pause that is no number never cuts", {word("a", 0, nan), word("b", 9, 10)}, {"a b"}},
        {"blank words are dropped", {word(" ", 0, 1), word("b", 5, 6)}, {"b"}},
        {"times out of order never cut",
         {word("a", 5, 6), word("b", 1, 2), word("c", 2.5, 3)},
         {"a b c"}},
    };
    for (const Case& c : cases) {
        QStringList texts;
        for (const TranscriptSegment& s :
             ParakeetTranscriber::buildSegments(c.words, Speaker::Them)) {
            texts.append(s.text);
            EXPECT_EQ(s.speaker, Speaker::Them) << c.name;
        }
        EXPECT_EQ(texts, c.texts) << c.name;
    }
    // Five counted per word: after 70 words the count is 350, not above it, so the 71st joins
    // and is the last of its segment.
    const QList<TranscriptSegment> segments =
        ParakeetTranscriber::buildSegments(monologue, Speaker::Me);
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0].text.split(u' ').size(), 71);
    EXPECT_EQ(segments[0].startTime, 0);
    EXPECT_DOUBLE_EQ(segments[0].endTime, 70 * 0.3 + 0.2);
    EXPECT_EQ(segments[1].text.split(u' ').size(), 9);
    // Each segment keeps its words' own times, for a tapped word to play from.
    ASSERT_TRUE(segments[1].words);
    ASSERT_EQ(segments[1].words->size(), 9);
    EXPECT_DOUBLE_EQ(segments[1].words->at(0).startTime, 71 * 0.3);
    EXPECT_DOUBLE_EQ(segments[1].words->at(8).endTime, 79 * 0.3 + 0.2);
    EXPECT_EQ(ParakeetTranscriber::buildSegments({word(" ", 0, 1), word("b", 5, 6)}, Speaker::Me)
                  .constFirst()
                  .words,
              (QList<TranscriptSegment::Word>{{u"b"_qs, 5, 6}}))
        << "a blank word has no time of its own";
}

TEST_F(ParakeetTranscriberTest, TranscribesATrackIntoSegmentsAndText) {
    const QString path = writeWav(file("track.wav"), helloPauseWorld());
    const QList<TranscriptSegment> segments =
        awaitTask(transcriber().transcribeSegments(path, Speaker::Them));
    ASSERT_EQ(segments.size(), 2);
    EXPECT_EQ(segments[0].text, QStringLiteral("hello"));
    EXPECT_EQ(segments[1].text, QStringLiteral("world"));
    EXPECT_LT(segments[0].endTime, segments[1].startTime);
    EXPECT_EQ(segments[1].speaker, Speaker::Them);
    EXPECT_FALSE(segments[0].confidence.has_value());
    // The plain text joins the segments with one blank, no line break.
    EXPECT_EQ(awaitTask(transcriber().transcribe(path)), QStringLiteral("hello world"));
    EXPECT_TRUE(LocalAISettings::parakeetDownloaded());
}

TEST_F(ParakeetTranscriberTest, MutedRangesDropWordsByTheirMidpoints) {
    const QString path = writeWav(file("mic.wav"), helloPauseWorld());
    const QList<TranscriptSegment> plain =
        awaitTask(transcriber().transcribeSegments(path, Speaker::Me));
    ASSERT_EQ(plain.size(), 2);
    const double hello = (plain[0].startTime + plain[0].endTime) * 0.5;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        QList<TimeRange> muted;
        QStringList texts;
        int mutedWords;
    };
    const Case cases[] = {
        {"a range ending on the midpoint holds it", {{hello - 0.5, hello}}, {"world"}, 1},
        {"a range starting on it too", {{hello, hello + 0.01}}, {"world"}, 1},
        {"a range just past it does not", {{hello + 0.001, hello + 0.2}}, {"hello", "world"}, 0},
        {"a reversed range mutes nothing", {{hello + 1, hello - 1}}, {"hello", "world"}, 0},
        {"a range that is no number mutes nothing", {{nan, nan}, {0, nan}}, {"hello", "world"}, 0},
        {"a short range inside a long one, given in any order, leaves the long one whole",
         {{hello - 0.4, hello - 0.3}, {1000, 1001}, {hello - 0.5, hello + 0.5}},
         {"world"},
         1},
        {"every word muted", {{0, 1000}}, {}, 2},
    };
    for (const Case& c : cases) {
        QStringList texts;
        for (const TranscriptSegment& s :
             awaitTask(transcriber().transcribeSegmentsWithTerms(path, Speaker::Me, c.muted)))
            texts.append(s.text);
        EXPECT_EQ(texts, c.texts) << c.name;
        EXPECT_EQ(transcriber().lastMutedWordCount(), c.mutedWords) << c.name;
    }
    // A call without ranges leaves the count of the last call with ranges.
    awaitTask(transcriber().transcribeSegments(path, Speaker::Me));
    EXPECT_EQ(transcriber().lastMutedWordCount(), 2);
}

TEST_F(ParakeetTranscriberTest, AfterALiveSessionOnlyWhatItLeftIsRecognised) {
    // "hello" in frames 0-1, "world" in frames 22-23 (1.76 s), 2 s in all. The live words are
    // taken as they are (a word the file does not hold shows it was not recognised again);
    // what is recognised is the stretches the session left and the file past its audio.
    const QString path = writeWav(file("mic.wav"), helloPauseWorld());
    struct Case {
        const char* name;
        QList<TimeRange> unsettled;
        double settledSeconds;
        QList<TimeRange> muted;
        QStringList texts;
        double recognised;
        int mutedWords;
    };
    const Case cases[] = {
        {"everything settled: nothing recognised", {}, 2.0, {}, {"live"}, 0, 0},
        {"a failed stretch is recognised", {{1.6, 2.0}}, 2.0, {}, {"live", "world"}, 0.4, 0},
        {"the file past the session's audio", {}, 1.28, {}, {"live", "world"}, 0.72, 0},
        {"muted ranges apply to both", {{1.6, 2.0}}, 2.0, {{0, 0.5}, {1.7, 1.9}}, {}, 0.4, 2},
    };
    LiveSettledWords settled;
    settled.words = {{QStringLiteral("live"), 0.05, 0.15}};
    for (const Case& c : cases) {
        settled.unsettled = c.unsettled;
        settled.settledSeconds = c.settledSeconds;
        QStringList texts;
        for (const TranscriptSegment& s : awaitTask(
                 transcriber().transcribeSegmentsAfterLive(path, Speaker::Me, c.muted, settled)))
            texts.append(s.text);
        EXPECT_EQ(texts, c.texts) << c.name;
        EXPECT_NEAR(transcriber().lastRecognisedSeconds(), c.recognised, 1e-6) << c.name;
        if (!c.muted.isEmpty())
            EXPECT_EQ(transcriber().lastMutedWordCount(), c.mutedWords) << c.name;
    }
}

namespace {
// Speech the generated voice-activity model hears (it scores a chunk by its loudness) and the
// generated recogniser reads as "hello world" over and over: frames of 1280 samples at the
// token levels, with ±0.9 on alternate samples, which the recogniser's frame means cancel.
std::vector<float> loudSpeech(double seconds) {
    const auto n = static_cast<std::size_t>(seconds * 16000);
    const int cycle[] = {1, 2, 0, 3, 4, 0};
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = float(cycle[(i / 1280) % 6]) / 100.0f + (i % 2 == 0 ? 0.9f : -0.9f);
    return out;
}
}  // namespace

TEST_F(ParakeetTranscriberTest, TheStopKeepsTheLiveFinalsAndCaptionsTheOpenUtterance) {
    // The recording's own sessions, as a recording makes them when the voice-activity model is
    // here; the user still speaks at the stop.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(file("data")));
    murmeltide::testing::writeVadModel((file("data") + "/Murmeltide/Models").toStdString());
    OnDevice::installLiveSessionFactory();
    auto [mic, system] = LiveSessionFactories::onDevice()();
    ASSERT_TRUE(mic && mic->settlesWords());
    system->cancel();
    std::mutex lock;
    std::vector<LiveTranscriptionOutput> updates;
    mic->onUpdate = [&](const LiveTranscriptionOutput& output) {
        std::lock_guard guard(lock);
        updates.push_back(output);
    };

    std::vector<float> audio(16000, 0.0f);
    const auto add = [&](const std::vector<float>& part) {
        audio.insert(audio.end(), part.begin(), part.end());
    };
    add(loudSpeech(2));
    add(std::vector<float>(24000, 0.0f));
    add(loudSpeech(1.5));  // open at the stop
    const QString path = file("mic.wav");
    {
        WavFileWriter writer(path, 16000, 1);
        writer.write(audio.data(), audio.size());
        writer.close();
    }
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
        const std::size_t n = std::min<std::size_t>(1600, audio.size() - at);
        AudioPCMBuffer buffer(AudioFormat::floatPlanar(16000, 1), std::uint32_t(n));
        std::copy_n(audio.begin() + std::ptrdiff_t(at), n, buffer.floatChannelData(0));
        buffer.setFrameLength(std::uint32_t(n));
        mic->append(buffer);
    }

    RecordingSides sides;
    sides.micPath = path;
    sides.micLiveSession = mic;
    sides.duration = double(audio.size()) / 16000;
    sides.usesParakeet = true;
    sides.processingMode = AIProcessingMode::PrivateOffline;
    TranscriptionEnvironment env;
    env.makeFileTranscriber = [](AIProcessingMode) {
        return std::shared_ptr<TranscriptionService>(std::shared_ptr<void>(), &transcriber());
    };
    const RecordingTranscription t =
        awaitTask(RecordingTranscriptionStep::transcribeRecording(sides, env), 60000);
    qputenv("XDG_DATA_HOME", dataHome);

    // The open utterance's final caption was shown before the session ended.
    LiveTranscriptionOutput last;
    {
        std::lock_guard guard(lock);
        ASSERT_FALSE(updates.empty());
        last = updates.back();
    }
    ASSERT_EQ(last.wordSegments.size(), 2);
    EXPECT_FALSE(last.wordSegments[1].isTentative);
    EXPECT_GT(last.wordSegments[1].startTime, 3.0);
    EXPECT_FALSE(last.wordSegments[1].text.isEmpty());
    // The transcript is the live finals' words; nothing of the track was recognised again.
    QStringList texts;
    for (const TranscriptSegment& s : t.segments) {
        EXPECT_EQ(s.speaker, Speaker::Me);
        texts.append(s.text);
    }
    EXPECT_EQ(texts.join(u' '), last.text);
    ASSERT_EQ(t.segments.size(), 2) << "a pause of 1.5 s parts them";
    EXPECT_GT(t.segments[1].startTime, 3.0);
    EXPECT_EQ(transcriber().lastRecognisedSeconds(), 0);
}

namespace {
QCoro::Task<int> countOfOwnCall(QString path, QList<TimeRange> muted) {
    co_await ParakeetTranscriber::shared().transcribeSegmentsWithTerms(path, Speaker::Me, muted);
    co_return ParakeetTranscriber::shared().lastMutedWordCount();
}
QCoro::Task<std::pair<int, int>> bothAtOnce(QString a, QList<TimeRange> mutedA, QString b,
                                            QList<TimeRange> mutedB) {
    auto first = countOfOwnCall(a, mutedA);
    auto second = countOfOwnCall(b, mutedB);
    const int one = co_await first;
    const int two = co_await second;
    co_return std::pair{one, two};
}
}  // namespace

TEST_F(ParakeetTranscriberTest, EachCallerReadsTheCountOfItsOwnCall) {
    const QString path = writeWav(file("mic.wav"), helloPauseWorld());
    // Loaded first, so that both calls run their recognitions side by side.
    awaitTask(transcriber().loadedManager());
    const auto [muting, notMuting] = awaitTask(bothAtOnce(path, {{0, 1000}}, path, {{500, 501}}));
    EXPECT_EQ(muting, 2);
    EXPECT_EQ(notMuting, 0);
}

TEST_F(ParakeetTranscriberTest, ConcurrentFirstCallersShareOneLoad) {
    auto first = transcriber().loadedManager();
    auto second = transcriber().loadedManager();
    const auto a = awaitTask(std::move(first));
    const auto b = awaitTask(std::move(second));
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    const OnDevice::ModelSetPtr lent = awaitTask(transcriber().ensureModels());
    EXPECT_TRUE(lent);
    EXPECT_EQ(transcriber().unloadModels(), lent);
}

// The set is some gigabytes in memory: it stays while on-device transcription is on, goes when it
// is turned off (once the last call and the last live session that borrowed it are done), and a
// load while a live session still holds it takes that set back rather than reading a second copy.
TEST_F(ParakeetTranscriberTest, TheSetIsHeldWhileOnDeviceTranscriptionIsOnAndNoLonger) {
    const QString path = writeWav(file("mic.wav"), helloPauseWorld());
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::ParakeetV3);
    LocalAISettings::setParakeetDownloaded(true);
    std::weak_ptr<const OnDevice::ModelSet> watched = awaitTask(transcriber().ensureModels());
    awaitTask(transcriber().transcribeSegments(path, Speaker::Me));
    LocalAISettings::setProcessingMode(AIProcessingMode::Cloud);
    tessarine::testing::spin(50);
    EXPECT_FALSE(watched.expired()) << "on: kept after a call and a settings write";

    // Turned off while a live session holds the set: the transcriber lets go, the session keeps
    // it, and the batch pass of that recording gets the same set back.
    OnDevice::ModelSetPtr borrowed = watched.lock();
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
    tessarine::testing::spin(50);
    EXPECT_EQ(awaitTask(transcriber().ensureModels()), borrowed) << "no second copy";
    EXPECT_EQ(awaitTask(transcriber().transcribeSegments(path, Speaker::Me)).size(), 2);
    borrowed.reset();
    EXPECT_TRUE(watched.expired()) << "off: the last call let it go";

    // Still off: a call loads the set for itself and lets it go when it returns.
    EXPECT_EQ(awaitTask(transcriber().transcribeSegments(path, Speaker::Me)).size(), 2);
    EXPECT_EQ(transcriber().unloadModels(), nullptr);
}

TEST_F(ParakeetTranscriberTest, BadFilesAndModelsFailWithTheirMessage) {
    QFile empty(file("empty.wav"));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    QFile cut(file("cut.wav"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    cut.close();
    for (const QString& path : {file("empty.wav"), file("cut.wav"), file("missing.wav")}) {
        try {
            awaitTask(transcriber().transcribeSegments(path, Speaker::Me));
            ADD_FAILURE() << path.toStdString() << " was transcribed";
        } catch (const std::exception& e) {
            EXPECT_STRNE(e.what(), "") << path.toStdString();
        }
    }

    // A set whose model is garbage fails to load; the next call loads again once it is whole.
    transcriber().unloadModels();
    const QString encoder =
        ParakeetTranscriber::modelFolder() + QStringLiteral("/Encoder.mlmodelc/model.pt");
    QFile model(encoder);
    ASSERT_TRUE(model.open(QIODevice::WriteOnly | QIODevice::Truncate));
    model.write("not a model");
    model.close();
    EXPECT_TRUE(ParakeetTranscriber::modelsExist());
    EXPECT_THROW(awaitTask(transcriber().loadedManager()), std::exception);
    EXPECT_FALSE(ParakeetTranscriber::modelsExist()) << "a set that does not load counts as absent";
    SetUp();
    EXPECT_TRUE(awaitTask(transcriber().loadedManager()));
}

TEST_F(ParakeetTranscriberTest, ACancelledCallStopsWithCancellation) {
    const QString path = writeWav(file("mic.wav"), helloPauseWorld());
    CancellationSource source;
    source.cancel();
    EXPECT_THROW(
        awaitTask(transcriber().transcribeSegmentsWithTerms(path, Speaker::Me, {}, source.token())),
        CancelledError);
}

TEST_F(ParakeetTranscriberTest, TheVocabularyAloneMarksTheSetPresent) {
    EXPECT_TRUE(ParakeetTranscriber::modelsExist());
    QFile::remove(ParakeetTranscriber::modelFolder() + QStringLiteral("/parakeet_vocab.json"));
    EXPECT_FALSE(ParakeetTranscriber::modelsExist());
    EXPECT_EQ(ParakeetTranscriber::modelFolder(),
              Paths::localModels() + QStringLiteral("/parakeet-tdt-0.6b-v3"));
}

TEST_F(ParakeetTranscriberTest, ADiskThatFillsMidDownloadFailsAndLeavesNothingCountedAsDownloaded) {
    QDir(ParakeetTranscriber::modelFolder()).removeRecursively();
    tessarine::testing::GeneratedModelHub hub;
    hub.serve();

    // A limit on the size of written files stands for a full disk: a write past it fails
    // (EFBIG) where the disk would say ENOSPC.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const rlimit small{2000, previous.rlim_max};  // the generated models are some 2 kB each
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        awaitTask(transcriber().downloadModels({}, {}), 60000);
    } catch (const std::exception& error) {
        message = error.what();
    }
    setrlimit(RLIMIT_FSIZE, &previous);
    EXPECT_FALSE(message.empty()) << "the download reported success";
    EXPECT_FALSE(ParakeetTranscriber::modelsExist());
    EXPECT_FALSE(transcriber().unloadModels()) << "no set came into use";

    // With room again, the next download completes the set. Its progress only moves forward,
    // though the library counts each model of the set, and then the load, from 0 again.
    std::mutex lock;
    std::vector<double> fractions;
    awaitTask(transcriber().downloadModels(
                  [&](const OnDevice::DownloadReport& report) {
                      std::lock_guard guard(lock);
                      fractions.push_back(report.fraction);
                  },
                  {}),
              60000);
    ASSERT_FALSE(fractions.empty());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()))
        << ::testing::PrintToString(fractions);
    EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(ParakeetTranscriber::modelsExist());
    EXPECT_TRUE(awaitTask(transcriber().ensureModels()));
}

// The first recording after the download captions one utterance at a time: the download
// brings the voice-activity model with the recogniser, not the next launch.
TEST_F(ParakeetTranscriberTest, TheDownloadFetchesTheVoiceActivityModelWithTheRecogniser) {
    QDir(ParakeetTranscriber::modelFolder()).removeRecursively();
    ASSERT_FALSE(OnDevice::voiceActivityModelPresent());
    tessarine::testing::GeneratedModelHub hub;
    hub.serve();
    awaitTask(transcriber().downloadModels({}, {}), 60000);
    EXPECT_TRUE(ParakeetTranscriber::modelsExist());
    EXPECT_TRUE(OnDevice::voiceActivityModelPresent())
        << OnDevice::voiceActivityModelFolder().toStdString();

    OnDevice::installLiveSessionFactory();
    auto [mic, system] = LiveSessionFactories::onDevice()();
    ASSERT_TRUE(mic && system);
    EXPECT_TRUE(mic->settlesWords()) << "the utterance session, not the sliding window";
    mic->cancel();
    system->cancel();
}
