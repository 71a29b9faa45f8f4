#include <gtest/gtest.h>

#include <QCoroSignal>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include "AudioFixtures.h"
#include "StandInFixture.h"
#include "recording/ServerTranscription.h"
#include "shared/AudioFile.h"

using namespace tessarine;
using localbackend::Fault;
using localbackend::Response;
using tessarine::testing::awaitTask;

namespace {

const QString serverTranscription = tessarine::testing::StandInTest::transcriptionPath;

// By default one request gets this reply and the one after it is answered normally, which is what
// lets a retry succeed.
Fault reply(Response response, int times = 1) {
    return Fault("POST", serverTranscription, Fault::Kind::Respond, std::move(response), 0, times);
}

class ServerTranscriptionTest : public tessarine::testing::StandInTest {
protected:
    // The live sessions' clock: each tick ends one wait of the flush loop.
    QCoro::Task<bool> sleep(std::chrono::nanoseconds, CancellationToken token) {
        // Cancelling fires the same timer that a tick does. Without this a cancelled session would
        // stay in its wait until the next tick, which may never come. The requested duration is
        // ignored.
        auto wake = token.onCancelled([this] { ticker.start(0); });
        co_await qCoro(&ticker, &QTimer::timeout);
        co_return !token.isCancelled();
    }
    std::shared_ptr<RemoteLiveTranscriptionSession> session(const char* speaker = "them") {
        auto s = RemoteLiveTranscriptionSession::make(
            *client, QString::fromLatin1(speaker),
            [this](std::chrono::nanoseconds d, CancellationToken t) {
                return sleep(d, std::move(t));
            });
        // The callback holds a plain pointer to the fixture, so the session must not report after
        // the test has ended.
        s->onUpdate = [this](const LiveTranscriptionOutput& o) { updates.append(o); };
        return s;
    }
    // Runs one flush of the loop and waits until the session has sent `requests` in all and
    // reported `reports` updates; then a moment more, so that nothing unexpected goes unseen.
    void tick(qsizetype requests, qsizetype reports) {
        // The timer fires once the event loop runs, which happens inside waitFor. The wait accepts
        // more than was asked for, and the exact comparison after the pause then catches any extra
        // request or update.
        ticker.start(0);
        EXPECT_TRUE(tessarine::testing::waitFor(
            [&] { return requestOffsets().size() >= requests && updates.size() >= reports; }));
        tessarine::testing::spin(100);
        EXPECT_EQ(requestOffsets().size(), requests);
        EXPECT_EQ(updates.size(), reports);
    }
    static AudioPCMBuffer buffer(double seconds, float level, double rate = 48000) {
        const auto frames = std::uint32_t(seconds * rate);
        AudioPCMBuffer b(AudioFormat::floatPlanar(rate, 1), frames);
        b.setFrameLength(frames);
        // A square wave that changes sign every 24 frames, which is 1 kHz at 48000 frames per
        // second. A level of 0 gives silence that still arrives as audio.
        for (std::uint32_t i = 0; i < frames; ++i)
            b.floatChannelData(0)[i] = (i / 24) % 2 ? level : -level;
        return b;
    }
    QList<double> requestOffsets() const {
        QList<double> offsets;
        for (const auto& r : backend->requests())
            if (r.path == serverTranscription)
                offsets
                    << QJsonDocument::fromJson(r.body).object().value("offset_seconds").toDouble();
        return offsets;
    }

    // The live tests make it single-shot first. A repeating timer started with 0 would fire on
    // every pass of the event loop and flush without a tick.
    QTimer ticker;
    QList<LiveTranscriptionOutput> updates;
};

}  // namespace

TEST_F(ServerTranscriptionTest, ChunkRepliesBecomeUnitsOnTheCallersTimeline) {
    ticker.setSingleShot(true);
    // 3200 bytes are 1600 frames, or 0.1 s. The audio itself does not matter while the replies are
    // fixed in advance.
    const QByteArray wav = wavFileBytes({16000, 1, SampleType::Int16, true}, QByteArray(3200, 0));
    const auto call = [&] { return requestChunk(*client, wav, "me", "S", 10, 16000, 1); };

    // An empty list is a valid answer and gives no words; only a missing list is an error, as
    // shown below.
    backend->addFault(reply(Response::json(200, QJsonObject{{"segments", QJsonArray()}})));
    EXPECT_TRUE(awaitTask(call()).isEmpty());
    // The chunk starts at 10 s, so 1.5 becomes 11.5 and 2 becomes 12, while the start of -0.5 is
    // raised to 0 and lands on 10. The extra members "conf" and "model" are ignored.
    backend->addFault(reply(Response::json(
        200, QJsonDocument::fromJson(
                 R"({"segments":[{"text":"hi","start_time":1.5,"duration":0.5,"conf":1},
                                         {"text":"early","start_time":-0.5,"duration":0.2},
                                         {"text":"back","start_time":2,"duration":-1}],"model":"x"})")
                 .object())));
    // Every segment is kept, in order: a start before the audio or a negative length is taken
    // as 0, so its words stay at the start of the audio sent.
    EXPECT_EQ(awaitTask(call()),
              (QList<LiveTranscriptionWordSegment>{
                  {"hi", 11.5, 0.5, false}, {"early", 10, 0.2, false}, {"back", 12, 0, false}}));

    struct Case {
        const char* why;
        Response response;
    };
    // Status 200 is not enough: one segment with a missing or mistyped member fails the whole
    // reply. A missing duration is an error, whereas a negative one was taken as 0 above.
    const Case failures[] = {
        {"no duration",
         Response::json(
             200,
             QJsonDocument::fromJson(R"({"segments":[{"text":"a","start_time":1}]})").object())},
        {"no segments", Response::json(200, QJsonObject{{"text", "a"}})},
        {"text of the wrong type",
         Response::json(200, QJsonDocument::fromJson(
                                 R"({"segments":[{"text":1,"start_time":1,"duration":1}]})")
                                 .object())},
        {"an html page", Response::text(200, "<html>gateway</html>", "text/html")},
        {"server error", Response::json(500, QJsonObject{{"error", "x"}})},
    };
    for (const Case& c : failures) {
        // One failing reply is enough to make the call throw, so requestChunk does not try again
        // by itself. The retry tested further down belongs to the file transcriber.
        backend->addFault(reply(c.response));
        EXPECT_THROW(awaitTask(call()), BackendError) << c.why;
    }
    // The request as the function sees it.
    const auto real = awaitTask(requestChunk(
        *client,
        wavFileBytes({16000, 1, SampleType::Int16, true},
                     tessarine::testing::samples({16000, 1, SampleType::Int16, true}, 1.0,
                                                 tessarine::testing::toneBetween(0.5, 1.0))),
        "me", "S", 4, 16000, 1));
    ASSERT_EQ(real.size(), 1);
    // The tone starts 0.5 s into the chunk and the chunk at 4 s, which gives 4.5 s.
    EXPECT_NEAR(real[0].startTime, 4.5, 0.011);
    const QByteArray sent = backend->requests().last().body;
    const QJsonObject body = QJsonDocument::fromJson(sent).object();
    // Every member, in the request's own order.
    const char* order[] = {"audio_base64",   "speaker",     "session_id", "locale",
                           "offset_seconds", "sample_rate", "channels"};
    // Each key has to appear after the one before it. A missing key gives -1 and fails too, and
    // the first passes because the opening brace takes position 0. The quotes and colon in the
    // pattern keep it from matching inside the base64 text.
    qsizetype at = 0;
    for (const char* key : order) {
        const qsizetype next = sent.indexOf(QByteArray("\"") + key + "\":");
        EXPECT_GT(next, at) << key;
        at = next;
    }
    EXPECT_EQ(body.size(), 7);
    EXPECT_EQ(body.value("offset_seconds").toDouble(), 4);
    EXPECT_EQ(body.value("sample_rate").toDouble(), 16000);
    // The decoded audio is a complete WAV file with its header and not bare samples.
    EXPECT_EQ(QByteArray::fromBase64(body.value("audio_base64").toString().toLatin1()).left(4),
              QByteArray("RIFF"));
    EXPECT_EQ(body.value("speaker").toString(), u"me");
    EXPECT_EQ(body.value("session_id").toString(), u"S");
    EXPECT_TRUE(body.value("locale").isString());
    EXPECT_EQ(body.value("channels").toInt(), 1);
}

TEST_F(ServerTranscriptionTest, LiveSessionSendsRunsAndSkipsSilence) {
    ticker.setSingleShot(true);
    auto live = session();
    live->start();
    // Nothing yet: a flush sends nothing.
    tick(0, 0);
    // 2 s of audio, 1 s of silence (given in two parts), 3 s of audio: two requests.
    live->append(buffer(2, 0.2f));
    // Silence is counted in frames: two times 24000 at 48 kHz make one second. The runs therefore
    // cover 0 to 2 s and 3 to 6 s, and the silence between them is not sent.
    live->appendSilence(24000, AudioFormat::floatPlanar(48000, 1));
    live->appendSilence(24000, AudioFormat::floatPlanar(48000, 1));
    live->append(buffer(3, 0.2f));
    tick(2, 2);
    EXPECT_EQ(requestOffsets(), (QList<double>{0, 3}));
    ASSERT_EQ(updates.size(), 2);
    // Each update carries all words so far and not just those of the latest run.
    EXPECT_EQ(updates[1].wordSegments.size(), 2);
    EXPECT_EQ(updates[1].text,
              updates[1].wordSegments[0].text + " " + updates[1].wordSegments[1].text);
    EXPECT_NEAR(updates[1].wordSegments[1].startTime, 3.0, 0.02);

    // Only silence moves the timeline; a failed request loses its words but not its place.
    live->appendSilence(48000 * 4, AudioFormat::floatPlanar(48000, 1));
    // The second run ended at 6 s, so 4 s of silence move the timeline to 10 s with nothing to
    // send.
    tick(2, 2);
    backend->addFault(reply(Response::json(500, QJsonObject{{"error", "busy"}})));
    live->append(buffer(1, 0.2f));
    tick(3, 2);  // a failed request reports nothing
    tessarine::testing::spin(200);
    // Only appendSilence skips a stretch. A buffer of zeros is sent like other audio, at 11 s,
    // because the failed second from 10 s on still counts.
    live->append(buffer(1, 0.0f));  // silent audio: answered without words, reported anyway
    tick(4, 3);
    EXPECT_EQ(requestOffsets(), (QList<double>{0, 3, 10, 11}));
    EXPECT_EQ(updates.size(), 3);
    // Neither the failed run nor the silent one added words, so the new update equals the previous
    // one.
    EXPECT_EQ(updates[2], updates[1]);
    EXPECT_EQ(live->failedRuns(), 1);
    EXPECT_TRUE(tessarine::testing::crashReportTexts().join('\n').contains("500"));

    // Nothing is waiting any more, so finish() returns the collected words without another
    // request.
    const LiveTranscriptionOutput done = awaitTask(live->finish());
    EXPECT_EQ(done.wordSegments, updates[1].wordSegments);
    // Audio given after finish() is dropped. The second finish() returns the same result, and the
    // count stays at 4 requests.
    live->append(buffer(1, 0.2f));
    EXPECT_EQ(awaitTask(live->finish()), done);
    EXPECT_EQ(requestOffsets().size(), 4);
}

TEST_F(ServerTranscriptionTest, FinishSendsWhatIsLeftEvenAfterCancel) {
    ticker.setSingleShot(true);
    auto live = session("me");
    live->start();
    // With no audio appended, finish() gives an empty result and does not call the server.
    EXPECT_EQ(awaitTask(live->finish()), LiveTranscriptionOutput());
    EXPECT_TRUE(requestOffsets().isEmpty());

    auto other = session("me");
    other->start();
    other->append(buffer(1, 0.3f));
    // Cancelling stops the intake but keeps what was already appended. No tick has run yet, so
    // that second is still unsent when finish() is called.
    other->cancel();
    other->append(buffer(1, 0.3f));  // ignored
    const LiveTranscriptionOutput out = awaitTask(other->finish());
    EXPECT_EQ(out.wordSegments.size(), 1);
    EXPECT_EQ(requestOffsets(), (QList<double>{0}));
    EXPECT_EQ(QJsonDocument::fromJson(backend->requests().last().body)
                  .object()
                  .value("speaker")
                  .toString(),
              u"me");
}

TEST_F(ServerTranscriptionTest, AReleasedSessionEndsItsLoop) {
    ticker.setSingleShot(true);
    std::weak_ptr<RemoteLiveTranscriptionSession> weak;
    {
        auto live = session();
        live->start();
        live->append(buffer(1, 0.3f));
        weak = live;
    }
    // The waiting loop must not own the session. If it did, the session would live on after its
    // last user let go.
    EXPECT_TRUE(weak.expired());
    // The unsent second of audio went with the session, so waking the timer must lead to no
    // request and no update.
    tick(0, 0);
    tick(0, 0);
}

// --- the file transcriber --------------------------------------------------------------------

namespace {

// Tone bursts of 0.4 s every 10 s (at 1, 11, 21, ... s), silence between.
tessarine::testing::Signal bursts() {
    return [](std::uint32_t, double t) {
        // The position within the current 10-s period decides between tone and silence. A 600-s
        // track thus has 60 bursts, the last at 591 s.
        const double in = std::fmod(t, 10.0);
        return in >= 1.0 && in < 1.4 ? 0.3f * float(std::sin(2 * M_PI * 440 * t)) : 0.0f;
    };
}

}  // namespace

TEST_F(ServerTranscriptionTest, FileTranscriberPiecesATenMinuteTrack) {
    QTemporaryDir dir;
    const QString track = tessarine::testing::writeWav(
        dir.filePath("mic.wav"), {16000, 1, SampleType::Int16, true}, 600, bursts());
    // Slow answers keep several requests open together, which the check of the peak number below
    // needs.
    functions->transcriptionLatencyMs = 1200;  // longer than the retry's wait
    // The first request fails once and is tried again.
    backend->addFault(reply(Response::json(500, QJsonObject{{"error", "busy"}})));
    RemoteFileTranscriber transcriber(*client);
    const QList<TranscriptSegment> segments =
        awaitTask(transcriber.transcribeSegments(track, TranscriptSegment::Speaker::Me), 60000);

    const auto& calls = functions->transcriptionCalls();
    // 600 s in pieces of at most 120 s need at least five.
    EXPECT_GE(calls.size(), 5);
    int requests = 0;
    for (const auto& r : backend->requests())
        requests += r.path == serverTranscription;
    // The failed request was answered by the fault and never reached the function, so the backend
    // counts one more than the function does.
    EXPECT_EQ(requests, calls.size() + 1);
    for (const auto& c : calls) {
        EXPECT_LE(c.audioSeconds, 120.0);
        EXPECT_EQ(c.sampleRate, 16000);
        EXPECT_EQ(c.speaker, u"me");
        // All pieces of one track share a session id, although each is a request of its own.
        EXPECT_EQ(c.sessionId, calls.front().sessionId);
    }
    // The upper bound is the limit on parallel requests; the lower one shows that pieces are not
    // sent one after another.
    EXPECT_LE(functions->maxConcurrentTranscriptions(), 4);
    EXPECT_GE(functions->maxConcurrentTranscriptions(), 3);

    // Every burst once, at its time, even where pieces overlap by their lead-in.
    ASSERT_EQ(segments.size(), 60);
    // Pieces run in parallel and may be answered in any order, yet the segments have to come back
    // sorted by time.
    for (int i = 0; i < 60; ++i) {
        EXPECT_NEAR(segments[i].startTime, 1 + 10.0 * i, 0.05) << i;
        EXPECT_EQ(segments[i].speaker, TranscriptSegment::Speaker::Me);
    }
}

TEST_F(ServerTranscriptionTest, FileTranscriberFailuresAndMutedTracks) {
    QTemporaryDir dir;
    RemoteFileTranscriber transcriber(*client);
    const AudioFormat format{16000, 1, SampleType::Int16, true};
    // The file is opened before anything is sent, so this is a file error and not a backend error.
    EXPECT_THROW(awaitTask(transcriber.transcribe(dir.filePath("missing.wav"))), AudioFileError);
    const QString empty = tessarine::testing::writeWav(dir.filePath("e.wav"), format, 0,
                                                       tessarine::testing::silence());
    EXPECT_TRUE(awaitTask(transcriber.transcribeSegments(empty, TranscriptSegment::Speaker::Them))
                    .isEmpty());
    const QString track = tessarine::testing::writeWav(dir.filePath("t.wav"), format, 40, bursts());
    // The muted range reaches past both ends of the 40-s track, so no audio is left to send.
    EXPECT_TRUE(awaitTask(transcriber.transcribeSegmentsWithTerms(
                              track, TranscriptSegment::Speaker::Me, {{-1, 50}}))
                    .isEmpty());
    EXPECT_EQ(functions->transcriptionCalls().size(), 0);

    // Muted spans send no audio: the burst at 11 s is gone, the others stay.
    const auto kept = awaitTask(transcriber.transcribeSegmentsWithTerms(
        track, TranscriptSegment::Speaker::Me, {{10.5, 12}}));
    QList<double> starts;
    for (const auto& s : kept)
        starts << std::round(s.startTime);
    EXPECT_EQ(starts, (QList<double>{1, 21, 31}));
    // Without muting, the bursts at 1, 11, 21 and 31 s each give one piece of text.
    EXPECT_EQ(awaitTask(transcriber.transcribe(track)).count("speech@"), 4);

    // Two failures end the call with the second one.
    backend->addFault(reply(Response::json(500, QJsonObject{{"error", "down"}}), 2));
    // A 40-s track is a single piece, so the first try and its only retry use up both replies.
    const BackendError e = tessarine::testing::expectBackendError(
        transcriber.transcribeSegments(track, TranscriptSegment::Speaker::Me));
    EXPECT_EQ(e.status(), 500);

    // A cancelled caller stops at once and does not try again.
    backend->clearFaults();
    // The request never gets an answer, so only the cancellation can end the call before the time
    // limit.
    backend->addFault(Fault("POST", serverTranscription, Fault::Kind::Hang));
    CancellationSource cancel;
    // The backend keeps the requests of the earlier calls too, so only the growth from here
    // counts.
    const qsizetype before = backend->requests().size();
    // Cancelled once the hanging request has reached the backend: a fixed delay could end the
    // call on a busy machine before its request was sent, and then nothing would be counted.
    QTimer reached;
    reached.setInterval(20);
    QObject::connect(&reached, &QTimer::timeout, [&] {
        if (backend->requests().size() > before) {
            // Stopped first, so that the cancellation is asked for once.
            reached.stop();
            cancel.cancel();
        }
    });
    reached.start();
    EXPECT_THROW(awaitTask(transcriber.transcribeSegmentsWithTerms(
                               track, TranscriptSegment::Speaker::Me, {}, cancel.token()),
                           5000),
                 CancelledError);
    EXPECT_EQ(backend->requests().size(), before + 1);
}

TEST(FileTranscriberPlan, PiecesCutsAndMutedRanges) {
    using Piece = RemoteFileTranscriber::Piece;
    QTemporaryDir dir;
    const AudioFormat format{1000, 1, SampleType::Float32, true};  // 1 kHz keeps frames readable
    // Loud everywhere but one quiet quarter second at 115.0 s.
    const QString loud = tessarine::testing::writeWav(
        dir.filePath("l.wav"), format, 300, [](std::uint32_t, double t) {
            // The sign changes every 10 ms. No other stretch is quiet, which leaves one best place
            // to cut.
            return t >= 115.0 && t < 115.25 ? 0.0f : (std::fmod(t * 100, 2) < 1 ? 0.3f : -0.3f);
        });
    // The planner works in frames, so muted seconds are converted first, with the file's own
    // length and rate.
    const auto plan = [](const QString& path, const QList<TimeRange>& muted) {
        const auto file = AudioFileReader::open(path);
        return RemoteFileTranscriber::planPieces(
            *file,
            RemoteFileTranscriber::mutedFrameRanges(muted, file->length(), file->sampleRate()));
    };
    auto pieces = plan(loud, {});
    ASSERT_EQ(pieces.size(), 3u);
    // The cut falls in the middle of the quiet quarter second: 115000 + 125 = 115125.
    EXPECT_EQ(pieces[0], (Piece{0, 115125, 0}));
    EXPECT_EQ(pieces[1].from, 114125);  // one second of lead-in
    // The piece hears the second before the cut but owns only what follows it. Without this
    // border, words in the overlap would be reported twice.
    EXPECT_EQ(pieces[1].ownedFrom, 115125);
    EXPECT_EQ(pieces[2].to, 300000);

    const QString quiet = tessarine::testing::writeWav(dir.filePath("q.wav"), format, 300,
                                                       tessarine::testing::silence());
    EXPECT_EQ(plan(quiet, {}).front(), (Piece{0, 110125, 0}));  // the earliest of equal blocks
    // A track below the limit is not cut. Silence alone does not remove audio from the plan; only
    // muting does.
    const QString short90 = tessarine::testing::writeWav(dir.filePath("s.wav"), format, 90,
                                                         tessarine::testing::silence());
    EXPECT_EQ(plan(short90, {}), (std::vector<Piece>{{0, 90000, 0}}));

    const QString hundred = tessarine::testing::writeWav(dir.filePath("h.wav"), format, 100,
                                                         tessarine::testing::toneBetween(0, 100));
    EXPECT_EQ(plan(hundred, {{50, 53}}), (std::vector<Piece>{{0, 100000, 0}}));  // joined over 3 s
    EXPECT_EQ(plan(quiet, {{100, 112}}).size(), 3u);
    // The 12-s mute is too long to join over, so the next piece starts right behind it and has no
    // lead-in. The remaining 188 s exceed the limit and are cut once more, between 110 and 120 s
    // after 112 s.
    EXPECT_EQ(plan(quiet, {{100, 112}})[1].from, 112000);
    EXPECT_GE(plan(quiet, {{100, 112}})[1].to, 222000);
    EXPECT_LE(plan(quiet, {{100, 112}})[1].to, 232000);
    EXPECT_TRUE(plan(quiet, {{0, 300}}).empty());
    EXPECT_TRUE(
        plan(quiet, {{0, 100}, {100.05, 200}, {200, 300}}).empty());  // a 50-ms stretch is no piece

    // Silenced inside a joined piece, and converted to 16 kHz mono.
    const auto file = AudioFileReader::open(hundred);
    const auto muted = RemoteFileTranscriber::mutedFrameRanges({{50, 53}}, file->length(), 1000);
    // The piece spans the mute it was joined over, so the muted frames are passed again to be
    // silenced in the audio.
    const QByteArray wav = RemoteFileTranscriber::pieceAudio(*file, {0, 100000, 0}, muted);
    const QString out = dir.filePath("piece.wav");
    QFile f(out);
    f.open(QIODevice::WriteOnly);
    f.write(wav);
    f.close();
    double rate = 0;
    const auto frames = tessarine::testing::readAllFrames(out, &rate);
    EXPECT_EQ(rate, 16000);
    // 100 s at 16 kHz are 1600000 frames; converting the rate may add or lose a few.
    EXPECT_NEAR(double(frames[0].size()), 1600000, 16);
    // Measured 50 ms inside both edges, because the rate conversion can smear the tone a little
    // into the muted part.
    EXPECT_LT(tessarine::testing::rmsBetween(frames[0], rate, 50.05, 52.95), 1e-3);
    EXPECT_GT(tessarine::testing::rmsBetween(frames[0], rate, 40, 49), 0.2);

    // The ranges come back sorted, merged and limited to the file: 2 to 3 and 2.5 to 4 become 2000
    // to 4000, -1 is raised to 0, and 20 s is lowered to the end at 10000. The range from 5 to 4
    // is backwards and is dropped.
    EXPECT_EQ(
        RemoteFileTranscriber::mutedFrameRanges({{2, 3}, {-1, 0.5}, {2.5, 4}, {9, 20}, {5, 4}},
                                                10000, 1000),
        (std::vector<RemoteFileTranscriber::FrameRange>{{0, 500}, {2000, 4000}, {9000, 10000}}));
}
