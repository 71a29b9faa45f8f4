// The voice-moments pass end to end: recordings written by the recorder's WAV writer in a
// temporary data root, measured and encoded for real, sent to the local stand-in, and the
// document's voice part polled until it is final.

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>

#include <unistd.h>
#include <semaphore>

#include "BackendFixture.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "VoiceFixtures.h"
#include "VoiceFunctions.h"
#include "app/MeetingServicesOnBackend.h"
#include "foundation/Json.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "meetings/MeetingStore.h"
#include "platform/CrashReporter.h"
#include "shared/VoiceAnalysis.h"
#include "voice/VoiceClipEncoder.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// Shared by the names of the microphone, system and mixed recordings, which ties the three files
// to one meeting.
const QString stamp = QStringLiteral("20250304-101500");
// The `ran_at` of the seeded document. The store and the tests tell one run of the analysis from
// another by this text.
const QString firstRun = QStringLiteral("2025-03-04T10:30:00Z");

// Everything written on standard output (the store's log) while it lives.
class LogCapture {
public:
    // Flushing first sends text buffered earlier to the real output. The file must be open before
    // `handle()` gives a descriptor, and `dup` keeps the original output so that it can be put
    // back.
    LogCapture() {
        std::fflush(stdout);
        file_.open();
        saved_ = dup(STDOUT_FILENO);
        dup2(file_.handle(), STDOUT_FILENO);
    }
    ~LogCapture() { stop(); }
    // Ends the capture before reading, so nothing printed afterwards is included. The redirected
    // output shares its position with this file, which therefore stands at the end and must be
    // rewound.
    QByteArray text() {
        stop();
        file_.seek(0);
        return file_.readAll();
    }

private:
    // Runs once: a negative `saved_` marks the output as restored, so the destructor does nothing
    // after `text()`. The flush has to come before `dup2`, or buffered log lines would end up on
    // the real output.
    void stop() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

// A minute of meeting: the other side asks (0–5 s, 20–25 s), the user answers (5.5–20 s,
// 25–40 s); two chapters.
QJsonObject document(const QString& ranAt, const QJsonValue& voice = QJsonValue::Undefined) {
    const auto turn = [](const char* id, const char* speaker, double start, double end,
                         const char* text) {
        return QJsonObject{
            {"id", id}, {"speaker", speaker}, {"start", start}, {"end", end}, {"text", text}};
    };
    QJsonObject d{
        {"ran_at", ranAt},
        {"duration", 60},
        {"turns",
         QJsonArray{
             turn("t1", "Them", 0, 5, "What did you want to cover?"),
             turn("t2", "Me", 5.5, 20, "The roadmap, um, and one decision we need today."),
             turn("t3", "Them", 20, 25, "Which decision?"),
             turn("t4", "Me", 25, 40, "Whether we ship the beta to every customer in May.")}},
        {"chapters",
         QJsonArray{QJsonObject{{"n", 0}, {"title", "Opening"}, {"start", 0}, {"end", 30}},
                    QJsonObject{{"n", 1}, {"title", "Decision"}, {"start", 30}, {"end", 60}}}}};
    // Undefined leaves the key out altogether, which is how a document without a voice part looks;
    // any other value, null included, is stored.
    if (!voice.isUndefined())
        d.insert("voice", voice);
    return d;
}

// Runs a real store against the local backend. A store is built from `services`, so a test that
// swaps one of the functions calls `makeStore` again before it opens a meeting.
class VoicePass : public BackendTest {
protected:
    void SetUp() override {
        // The base comes first because the client and backend used below are its members. Removing
        // the page setting puts it back to its default, under which loading a document may start a
        // pass.
        BackendTest::SetUp();
        session = signIn(*client);
        UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
        functions = std::make_unique<localbackend::VoiceFunctions>(*backend);
        services = meetingServicesOnBackend(*client);
        makeStore();
    }
    void TearDown() override {
        // A pass still running holds the store: it must end before the store goes.
        if (store)
            waitFor([&] { return store->voiceInFlight().isEmpty(); }, 20000);
        store.reset();
        // Built on the backend, so it has to go before the base class tears that down.
        functions.reset();
        UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
        BackendTest::TearDown();
    }

    void makeStore() {
        // The new store is built before the assignment destroys the old one, so for a moment both
        // exist. Timing set on an earlier store is lost and starts again from the values below.
        store = std::make_unique<MeetingStore>(client.get(), services);
        // A poll every 20 ms lets a test see several polls within a wait of 100 ms.
        store->timing.pollInterval = 0.02;
        store->timing.voiceMomentsPollDeadline = 60;
        // The offset is read at each call, so a test moves the store's time forward by setting
        // `clockOffset`, without waiting.
        store->clock = [this] { return QDateTime::currentDateTimeUtc().addSecs(clockOffset); };
    }

    // The user's voice on the microphone track and the other side's on its own track.
    void writeRecordings() {
        QDir().mkpath(Paths::recordings());
        writeRecorderWav(Paths::recordings() + "/mic-" + stamp + ".wav", 16000, 1,
                         render(16000, 60, [](std::uint32_t c, double t) {
                             // These spans are the turns t2 and t4 of `document`; the track is
                             // silent elsewhere. Change them together, or the audio no longer
                             // matches the turns it is measured against.
                             const bool mine = (t >= 5.5 && t < 20) || (t >= 25 && t < 40);
                             return mine ? sineBetween(140, 0, 60, 0.3f)(c, t) : 0.0f;
                         }));
        writeRecorderWav(Paths::recordings() + "/system-" + stamp + ".wav", 16000, 1,
                         render(16000, 60, [](std::uint32_t c, double t) {
                             // The other side's turns t1 and t3. From 5 to 5.5 s both tracks are
                             // silent.
                             const bool theirs = t < 5 || (t >= 20 && t < 25);
                             return theirs ? sineBetween(220, 0, 60, 0.2f)(c, t) : 0.0f;
                         }));
    }

    // Inserts a meeting through the signed-in client and returns its id. The version column is
    // taken from the document's `ran_at`, so the row and its document agree unless `extra` says
    // otherwise.
    QUuid seed(const QJsonObject& analysis, QJsonObject extra = {}) {
        QJsonObject row{{"id", json::newUuidString()},
                        {"user_id", session.user.idString()},
                        {"title", "Weekly"},
                        {"transcript", "Them: What did you want to cover? Me: The roadmap."},
                        {"source", "mac"},
                        {"duration", 60},
                        {"analysis_status", "ready"},
                        {"analysis_version", analysis.value("ran_at")},
                        {"meeting_analysis", analysis},
                        {"mic_audio_file_name", "mic-" + stamp + ".wav"},
                        {"audio_file_name", "recording-" + stamp + ".m4a"},
                        {"created_at", json::formatIso8601(QDateTime::currentDateTimeUtc())},
                        {"updated_at", json::formatIso8601(QDateTime::currentDateTimeUtc())}};
        // Applied last, so `extra` can replace any default above as well as add columns.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            row.insert(it.key(), it.value());
        const QJsonValue stored =
            awaitTask(client->from("meetings").insert(row).select().single().execute());
        return QUuid::fromString(stored.toObject().value("id").toString());
    }

    // Lists the meetings and loads the document, which starts the pass when one is due.
    void open(const QUuid& id) {
        awaitTask(store->loadMeetings());
        awaitTask(store->fetchAnalysisDocument(id));
    }

    // Empty in three cases: the store does not hold the meeting, the meeting has no document, or
    // the document has no voice part.
    std::optional<MeetingAnalysis::VoiceAnalysis> voice(const QUuid& id) const {
        const auto m = store->meeting(id);
        return m && m->meetingAnalysis ? m->meetingAnalysis->voice : std::nullopt;
    }
    QString reason(const QUuid& id) const {
        const auto v = voice(id);
        return !v ? QStringLiteral("<none>") : v->reason ? v->reason->toString() : QString();
    }
    // Also true at once when no pass was ever started, so tests first wait for the pass to be
    // listed or for its request to arrive.
    bool passEnded(const QUuid& id) {
        return waitFor([&] { return !store->voiceInFlight().contains(id); }, 30000);
    }
    // Reads the backend's request log, so the count runs on through a whole test, across stores
    // and meetings, and includes requests that were answered with an error.
    QList<QJsonObject> kickoffs() const {
        QList<QJsonObject> bodies;
        for (const auto& r : backend->requests())
            if (r.path == "/functions/v1/voice-moments-analyze")
                bodies.append(QJsonDocument::fromJson(r.body).object());
        return bodies;
    }
    // Changes the document on the backend behind the store's back, as a new analysis run would.
    // The callback edits a copy, which is then written back whole.
    void updateDocument(const QUuid& id, const std::function<void(QJsonObject&)>& change) {
        QJsonObject row;
        for (const QJsonValue& v : backend->tables().rows("meetings"))
            if (QUuid::fromString(v.toObject().value("id").toString()) == id)
                row = v.toObject();
        QJsonObject d = row.value("meeting_analysis").toObject();
        change(d);
        backend->tables().updateRow("meetings", json::uuidString(id), {{"meeting_analysis", d}});
    }

    // Set when signing in; its user id becomes the owner of each seeded row.
    AuthSession session;
    // Built with the fixture, before `SetUp` runs, so the store never sees another data root.
    TempDataRoot root;
    std::unique_ptr<localbackend::VoiceFunctions> functions;
    MeetingStoreServices services;
    std::unique_ptr<MeetingStore> store;
    // Seconds added to the real time that the store's clock reports.
    qint64 clockOffset = 0;
};

TEST_F(VoicePass, MeasuresTheRecordingSendsItAndShowsTheVoicePartUntilItIsFinal) {
    writeRecordings();
    const QUuid id = seed(document(firstRun));
    open(id);
    // `open` returns while the pass is still running, so the test can look at the states in
    // between.
    ASSERT_TRUE(waitFor([&] { return store->voiceInFlight().contains(id); }));
    // The store shows this reason on its own account, before the backend has been sent anything.
    EXPECT_EQ(reason(id), "analyzing");
    ASSERT_TRUE(voice(id)->startedAt);
    EXPECT_TRUE(voice(id)->startedAt->toString().endsWith(u'Z'));
    ASSERT_TRUE(waitFor([&] { return kickoffs().size() == 1; }, 30000));

    const QJsonObject sent = kickoffs().first();
    EXPECT_EQ(sent.value("meetingId").toString(), json::uuidString(id));
    EXPECT_EQ(sent.value("ran_at").toString(), firstRun);
    const QJsonObject measurements = sent.value("measurements").toObject();
    // The row names no system track, so the store has to find that file among the recordings.
    EXPECT_TRUE(measurements.value("has_them_track").toBool());  // the system track was found
    // One value every 0.5 s over 60 s, with both ends counted, gives 60 / 0.5 + 1 = 121.
    EXPECT_EQ(measurements.value("series").toObject().value("you_db").toArray().size(), 121);
    // The document has four turns, two of them the user's.
    EXPECT_EQ(measurements.value("turns").toArray().size(), 2);
    const QJsonArray clips = sent.value("clips").toArray();
    ASSERT_EQ(clips.size(), 2);
    EXPECT_EQ(clips[0].toObject().value("mimeType").toString(), "audio/mp4");
    EXPECT_EQ(clips[1].toObject().value("chapter").toInt(), 1);

    // The stand-in's "analyzing" is shown while the run goes on; its verdict ends the pass.
    spin(100);
    EXPECT_TRUE(store->voiceInFlight().contains(id));
    ASSERT_TRUE(functions->finishVoiceMoments(json::uuidString(id)));
    ASSERT_TRUE(passEnded(id));
    ASSERT_TRUE(voice(id));
    EXPECT_TRUE(voice(id)->available);
    // Falling back to an empty list makes a part without markers fail here instead of
    // dereferencing nothing.
    EXPECT_FALSE(
        voice(id)->markers.value_or(QList<MeetingAnalysis::VoiceAnalysis::Marker>()).isEmpty());
    // The row changed because of this pass: the document held is not out of date.
    const Meeting listed = *store->meeting(id);
    EXPECT_EQ(store->analysisDocumentFetchedAt().value(id), listed.updatedAt);
    EXPECT_FALSE(store->isAnalysisDocumentStale(listed));

    // A final voice part gets no second pass.
    store->startVoiceMoments(id);
    spin(100);
    EXPECT_FALSE(store->voiceInFlight().contains(id));
    EXPECT_EQ(kickoffs().size(), 1);
}

TEST_F(VoicePass, AnOldDocumentIsMarkedPendingAndReloadedAndOnlyANewOneRunsAgain) {
    writeRecordings();
    const QUuid id = seed(document(firstRun));
    // A 409 with `stale_document` is not treated as an error: the store remembers the refused
    // `ran_at` and loads the document again.
    backend->addFault({"POST", "/functions/v1/voice-moments-analyze", Fault::Kind::Respond,
                       Response::json(409, QJsonObject{{"error", "stale_document"}})});
    auto log = std::make_unique<LogCapture>();
    open(id);
    // Kept in a variable and asserted after the capture ends, because gtest prints failures on
    // standard output, where they would go into the captured file.
    const bool sent = waitFor([&] { return kickoffs().size() == 1; }, 30000);
    // The pass can end before its reload does, so both are waited for.
    const bool ended =
        passEnded(id) && waitFor([&] { return !store->analysisLoading().contains(id); });
    spin(100);
    const QByteArray logged = log->text();
    log.reset();
    ASSERT_TRUE(sent && ended);
    // This entry is what stops the reload from starting the pass again: the document that came
    // back has the same `ran_at`.
    EXPECT_EQ(store->voiceRejectedRanAt().value(id), firstRun);
    // The reload brought the same document: no second pass.
    EXPECT_EQ(kickoffs().size(), 1);
    EXPECT_FALSE(store->voiceInFlight().contains(id));
    EXPECT_TRUE(logged.contains("[MeetingStore] Voice request was for an old document (ran_at " +
                                firstRun.toUtf8() + "); reloading"));

    // A new document is another matter.
    updateDocument(id, [](QJsonObject& d) { d.insert("ran_at", "2025-03-05T08:00:00Z"); });
    awaitTask(store->fetchAnalysisDocument(id));
    ASSERT_TRUE(waitFor([&] { return kickoffs().size() == 2; }, 30000));
    EXPECT_EQ(kickoffs().last().value("ran_at").toString(), "2025-03-05T08:00:00Z");
    functions->finishVoiceMoments(json::uuidString(id));
    ASSERT_TRUE(passEnded(id));
    EXPECT_TRUE(voice(id)->available);
}

TEST_F(VoicePass, ADocumentReplacedDuringThePollIsFetchedAgain) {
    writeRecordings();
    const QUuid id = seed(document(firstRun));
    auto log = std::make_unique<LogCapture>();
    open(id);
    const bool sent = waitFor([&] { return kickoffs().size() == 1; }, 30000);
    // The voice part already in the row stays; just `ran_at` changes. The poll notices that the
    // document is no longer the one it sent and gives up on it.
    updateDocument(id, [](QJsonObject& d) { d.insert("ran_at", "2025-03-06T09:00:00Z"); });
    // The end of the pass alone does not prove the reload, so the test also waits until the store
    // holds the new `ran_at`.
    const bool reloaded = passEnded(id) && waitFor([&] {
                              const auto m = store->meeting(id);
                              return m && m->meetingAnalysis && m->meetingAnalysis->ranAt &&
                                     m->meetingAnalysis->ranAt->is(u"2025-03-06T09:00:00Z");
                          });
    const QByteArray logged = log->text();
    log.reset();
    ASSERT_TRUE(sent && reloaded);
    // The new document's voice part says "analyzing", freshly: no pass of its own yet.
    spin(100);
    EXPECT_EQ(kickoffs().size(), 1);
    EXPECT_TRUE(logged.contains("[MeetingStore] Document replaced during the voice pass for " +
                                json::uuidString(id).toUtf8() + "; reloading"));
}

TEST_F(VoicePass, APollThatSeesNoFinalPartTimesOutOnTheStoresClock) {
    writeRecordings();
    store->timing.voiceMomentsPollDeadline = 180;
    const QUuid id = seed(document(firstRun));
    open(id);
    ASSERT_TRUE(waitFor([&] { return kickoffs().size() == 1; }, 30000));
    ASSERT_TRUE(waitFor(
        [&] { return reason(id) == u"analyzing" && voice(id)->startedAt != std::nullopt; }));
    // Real time moves by a tenth of a second, far from the 180 s deadline, so the pass must still
    // be running.
    spin(100);
    EXPECT_TRUE(store->voiceInFlight().contains(id));
    // One second past the deadline of 180 s: the next poll sees the time as up.
    clockOffset = 181;
    ASSERT_TRUE(passEnded(id));
    EXPECT_EQ(reason(id), "error: timed out");
    // The start time belongs to a running pass, so the error part must not carry one.
    EXPECT_FALSE(voice(id)->startedAt);
}

TEST_F(VoicePass, ADeletedMeetingOrAnEndedSignInEndsThePassWithoutTouchingTheStore) {
    writeRecordings();
    // The measurement waits for the test, so that the meeting can go while it runs.
    auto gate = std::make_shared<std::binary_semaphore>(0);
    // The real function is kept aside so that each call of `gated` wraps it, and not an earlier
    // wrapper that would wait on the gate twice.
    const auto measure = services.measureVoiceMoments;
    const auto gated = [&] {
        services.measureVoiceMoments = [measure, gate](VoiceMomentsInput in) {
            // The test carries on while this blocks, so the measurement has to run on a thread
            // other than the test's.
            gate->acquire();
            return measure(std::move(in));
        };
        makeStore();
    };
    gated();

    // Deleted while measured: nothing is sent.
    const QUuid deleted = seed(document(firstRun));
    open(deleted);
    ASSERT_TRUE(waitFor([&] { return store->voiceInFlight().contains(deleted); }));
    awaitTask(store->deleteMeeting(*store->meeting(deleted)));
    // Released after the delete, so the pass has to discover once it has measured that its meeting
    // is gone.
    gate->release();
    ASSERT_TRUE(passEnded(deleted));
    EXPECT_TRUE(kickoffs().isEmpty());

    // Deleted while polled: the poll ends and the closing mark finds nothing.
    writeRecordings();
    // The gate is back at zero after the first pass, so a gated measurement would block here for
    // good.
    services.measureVoiceMoments = measure;
    makeStore();
    const QUuid polled = seed(document(firstRun));
    open(polled);
    ASSERT_TRUE(waitFor([&] { return kickoffs().size() == 1; }, 30000));
    awaitTask(store->deleteMeeting(*store->meeting(polled)));
    ASSERT_TRUE(passEnded(polled));
    EXPECT_FALSE(store->meeting(polled));

    // Signed out while measured: the pass belongs to a sign-in that has ended.
    writeRecordings();
    gated();
    const QUuid signedOut = seed(document(firstRun));
    open(signedOut);
    ASSERT_TRUE(waitFor([&] { return store->voiceInFlight().contains(signedOut); }));
    store->reset();
    gate->release();
    ASSERT_TRUE(passEnded(signedOut));
    // The one request is that of the polled meeting; the pass measured across the sign-out added
    // none.
    EXPECT_EQ(kickoffs().size(), 1);
}

TEST_F(VoicePass, AFailureAtAnyStepEndsInAnErrorPartAndLeavesNoPassBehind) {
    writeRecordings();
    // Named like a microphone track but filled with plain text, so the file is found and then
    // fails to be read.
    const QString unreadableMic = "mic-" + stamp + "-text.wav";
    QFile text(Paths::recordings() + "/" + unreadableMic);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a recording at all");
    text.close();
    const auto realMeasure = services.measureVoiceMoments;

    // `reason` is the full text shown in the voice part; `mic`, `measure` and `kickoff` pick the
    // step that fails.
    struct Case {
        const char* why;
        QString mic;
        std::function<VoiceMomentsMeasured(VoiceMomentsInput)> measure;
        std::optional<Response> kickoff;
        QString reason;
    };
    // Each case breaks a different step: reading, encoding, a refusal without usable text, and a
    // refusal that explains itself. The last two show that the backend's own error text is shown
    // when there is one, and the HTTP status otherwise.
    const Case cases[] = {
        {"unreadable recording", unreadableMic, realMeasure, std::nullopt,
         "error: Could not read the recording " + unreadableMic + "."},
        {"clip encoding", "mic-" + stamp + ".wav",
         [](VoiceMomentsInput) -> VoiceMomentsMeasured {
             throw VoiceClipEncoderError::fileUnavailable();
         },
         std::nullopt, "error: Could not write the audio clip."},
        {"kickoff refused", "mic-" + stamp + ".wav", realMeasure,
         Response::text(500, "<html>down</html>", "text/html"),
         "error: Voice analysis could not start (HTTP 500)."},
        {"kickoff error text", "mic-" + stamp + ".wav", realMeasure,
         Response::json(422, QJsonObject{{"error", "Recording too quiet"}}),
         "error: Recording too quiet"},
    };
    // Started before the cases and closed before its reports are read, so that one run covers them
    // all.
    CrashReporter::start({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Keeps a response meant for one case from answering the next.
        backend->clearFaults();
        if (c.kickoff)
            backend->addFault(
                {"POST", "/functions/v1/voice-moments-analyze", Fault::Kind::Respond, *c.kickoff});
        // Must be set before `makeStore`, which hands the services to the new store.
        services.measureVoiceMoments = c.measure;
        makeStore();
        const QUuid id = seed(document(firstRun), {{"mic_audio_file_name", c.mic}});
        auto log = std::make_unique<LogCapture>();
        open(id);
        const bool ended =
            waitFor([&] { return reason(id) != u"analyzing" && reason(id) != u"<none>"; }, 30000);
        const QByteArray logged = log->text();
        log.reset();
        ASSERT_TRUE(ended);
        EXPECT_EQ(reason(id), c.reason);
        // Checked without waiting: once the error part can be seen, the pass must already be off
        // the list.
        EXPECT_FALSE(store->voiceInFlight().contains(id));
        // `mid(7)` cuts the seven characters of "error: ", since the log and the crash report
        // carry the bare message: "error: Recording too quiet" becomes "Recording too quiet".
        EXPECT_TRUE(
            logged.contains("[MeetingStore] Voice moments failed: " + c.reason.mid(7).toUtf8()))
            << logged.toStdString();
        // A finished pass is not started again by the guarded start.
        store->startVoiceMoments(id);
        spin(50);
        EXPECT_FALSE(store->voiceInFlight().contains(id));
    }
    CrashReporter::close();
    const QStringList reported = crashReportTexts();
    for (const Case& c : cases)
        EXPECT_TRUE(reported.contains(c.reason.mid(7)))
            << c.why << ": " << reported.join(" | ").toStdString();
}

TEST_F(VoicePass, PollFetchFailuresAreLoggedAndThePollGoesOn) {
    writeRecordings();
    const QUuid id = seed(document(firstRun));
    open(id);
    ASSERT_TRUE(waitFor([&] { return kickoffs().size() == 1; }, 30000));
    // Added after the kickoff has arrived and limited to GET, so it strikes the poll's reads and
    // not the request that started the run.
    backend->addFault({"GET", "/rest/v1/meetings", Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"message", "busy"}}), 0, 3});
    // Ten poll intervals, time enough for the poll to run into the failures before the verdict is
    // written.
    spin(200);
    functions->finishVoiceMoments(json::uuidString(id));
    ASSERT_TRUE(passEnded(id));
    // An available part proves that the poll outlived the failed reads, as nothing else brings the
    // verdict into the store.
    EXPECT_TRUE(voice(id)->available);
}

TEST_F(VoicePass, OnlyMeetingsRecordedHereWithTheirMicrophoneFileAreMeasured) {
    // No recordings at all on this machine.
    const QUuid imported = seed(document(firstRun), {{"source", "granola"}});
    const QUuid noAudio = seed(document(firstRun));
    const QUuid demo = seed(document(firstRun));
    awaitTask(store->loadMeetings());
    // Switched off before the documents are fetched, so that no fetch starts a pass by itself.
    UserDefaults::standard().set(QStringLiteral("chapteredMeetingPage"), false);
    for (const QUuid& id : {imported, noAudio, demo})
        awaitTask(store->fetchAnalysisDocument(id));
    // The guarded start waits for the chaptered page; the retry runs the pass itself.
    store->startVoiceMoments(noAudio);
    spin(50);
    EXPECT_EQ(reason(noAudio), "<none>");
    // Called directly, the pass ignores the page setting. The row names a microphone file, but
    // none is on disk, which gives "no_audio".
    awaitTask(store->analyzeVoiceMoments(*store->meeting(noAudio)));
    EXPECT_EQ(reason(noAudio), "no_audio");
    awaitTask(store->analyzeVoiceMoments(*store->meeting(imported)));
    EXPECT_EQ(reason(imported), "imported");
    // A copy with another source; the row on the backend still says "mac". For a demo meeting the
    // pass leaves no mark at all, not even a reason.
    Meeting seeded = *store->meeting(demo);
    seeded.source = QStringLiteral("demo");
    awaitTask(store->analyzeVoiceMoments(seeded));
    EXPECT_EQ(reason(demo), "<none>");
    EXPECT_TRUE(kickoffs().isEmpty());
}

TEST_F(VoicePass, TheGuardedStartRunsAPassOnlyForADocumentThatAsksForOne) {
    // Builds an unfinished voice part; the optional age places its start that many seconds before
    // now.
    const auto status = [](const char* reason,
                           std::optional<qint64> startedSecondsAgo = std::nullopt) {
        QJsonObject v{{"available", false}, {"reason", reason}};
        if (startedSecondsAgo)
            v.insert("started_at",
                     MeetingAnalysis::VoiceAnalysis::timestamp(
                         QDateTime::currentDateTimeUtc().addSecs(-*startedSecondsAgo)));
        return v;
    };
    // `voice` goes into the document, `row` overrides columns, and `before` changes the store just
    // ahead of the start. `due` says whether that start must run a pass.
    struct Case {
        const char* why;
        QJsonValue voice;
        bool due;
        QJsonObject row = {};
        std::function<void(MeetingStore&, const QUuid&)> before = {};
    };
    // A part with a final reason or a result is left alone; "pending", "skipped" or no reason asks
    // for a pass. "analyzing" holds a new pass back while its start is recent: at 100 s it does,
    // at 300 s it does not, and a missing or unreadable start counts as old. Reasons are compared
    // exactly, so "Pending" is not "pending".
    const Case cases[] = {
        {"no voice part", QJsonValue::Undefined, true},
        {"available", QJsonObject{{"available", true}}, false},
        {"analyzing 100 s ago", status("analyzing", 100), false},
        {"analyzing 300 s ago", status("analyzing", 300), true},
        {"analyzing without a start", status("analyzing"), true},
        {"analyzing with an unreadable start",
         QJsonObject{{"reason", "analyzing"}, {"started_at", "soon"}}, true},
        {"pending", status("pending"), true},
        {"skipped", status("skipped"), true},
        {"no reason", QJsonObject{{"available", false}}, true},
        {"no_audio", status("no_audio"), false},
        {"imported", status("imported"), false},
        {"error: timed out", status("error: timed out"), false},
        {"Pending in another case", status("Pending"), false},
        {"analysis not ready", QJsonValue::Undefined, false, {{"analysis_status", "analyzing"}}},
        {"already running",
         QJsonValue::Undefined,
         false,
         {},
         [](MeetingStore& s, const QUuid& id) { s.setVoiceInFlight({id}); }},
        {"refused for this document",
         QJsonValue::Undefined,
         false,
         {},
         [](MeetingStore& s, const QUuid& id) { s.voiceRejectedRanAt().insert(id, firstRun); }},
        {"refused for another document",
         QJsonValue::Undefined,
         true,
         {},
         [](MeetingStore& s, const QUuid& id) {
             // The refusal names another `ran_at` than the document's, so it does not hold this
             // pass back.
             s.voiceRejectedRanAt().insert(id, "2025-01-01T00:00:00Z");
         }},
        {"chaptered page off",
         QJsonValue::Undefined,
         false,
         {},
         [](MeetingStore&, const QUuid&) {
             UserDefaults::standard().set(QStringLiteral("chapteredMeetingPage"), false);
         }},
    };
    // Without a microphone file a started pass shows at once as "no_audio".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // With the page off, loading the document starts nothing; the setting is cleared again
        // below, so that the explicit start is the one being tested.
        UserDefaults::standard().set(QStringLiteral("chapteredMeetingPage"), false);
        const QUuid id = seed(document(firstRun, c.voice), c.row);
        awaitTask(store->loadMeetings());
        awaitTask(store->fetchAnalysisDocument(id));
        UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
        // Taken before the start, because a case that is not due must leave the reason exactly as
        // it was.
        const QString before = reason(id);
        if (c.before)
            c.before(*store, id);
        store->startVoiceMoments(id);
        spin(30);
        EXPECT_EQ(reason(id), c.due ? QStringLiteral("no_audio") : before);
        // The "already running" case lists a pass that does not exist and would never end, so
        // later cases and the wait in `TearDown` would be held up by it.
        store->setVoiceInFlight({});
    }
}

TEST_F(VoicePass, DroppedChapterClipsAreNamedInTheLog) {
    writeRecordings();
    const auto measure = services.measureVoiceMoments;
    // Runs the real measurement and replaces just the list of dropped chapters, so the clips sent
    // are still genuine.
    services.measureVoiceMoments = [measure](VoiceMomentsInput in) {
        VoiceMomentsMeasured m = measure(std::move(in));
        m.droppedChapters = {3, 5};  // what the encoder's cap reports for a long meeting
        return m;
    };
    makeStore();
    const QUuid id = seed(document(firstRun));
    auto log = std::make_unique<LogCapture>();
    open(id);
    const bool sent = waitFor([&] { return kickoffs().size() == 1; }, 30000);
    // Read before the verdict is given: the line has to be logged by the time the request arrives.
    const QByteArray logged = log->text();
    log.reset();
    ASSERT_TRUE(sent);
    functions->finishVoiceMoments(json::uuidString(id));
    ASSERT_TRUE(passEnded(id));
    EXPECT_TRUE(logged.contains(
        "[MeetingStore] Voice clips dropped to fit the request: chapters [3, 5]\n"));
}

TEST_F(VoicePass, AnalyzingTheDeliveryCutsRealClipsOfTheSelectedMomentsAndTakesTheVerdict) {
    writeRecordings();
    // This analysis has a deadline of its own, apart from the one `makeStore` sets for the voice
    // moments.
    store->timing.voicePollDeadline = 20;
    const QUuid id = seed(document(firstRun));
    awaitTask(store->loadMeetings());
    awaitTask(store->startVoiceAnalysis(*store->meeting(id)));
    EXPECT_FALSE(store->errorMessage()) << store->errorMessageText().toStdString();
    const Meeting listed = *store->meeting(id);
    EXPECT_EQ(listed.voiceAnalysisStatus, InsightsStatus::Ready);
    const auto verdict = VoiceAnalysisResponse::of(listed);
    ASSERT_TRUE(verdict);
    // The stand-in picked the user's two turns; each clip is the turn's WAV at 16 kHz.
    ASSERT_EQ(verdict->moments.size(), 2);
    // The length follows from the turns: 20 − 5.5 = 14.5 s for t2 and 40 − 25 = 15.0 s for t4. A
    // clip cut at the wrong place or the wrong rate would change the text.
    EXPECT_EQ(verdict->moments[0].observation, "Listened to 14.5 s of you here.");
    EXPECT_EQ(verdict->moments[1].observation, "Listened to 15.0 s of you here.");

    // With the chaptered page off a meeting has no chapter analysis: the stand-in picks the
    // user's segments of the transcript.
    const auto segment = [](const char* speaker, double start, double end) {
        return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                           {"speaker", speaker},
                           {"text", "words"},
                           {"startTime", start},
                           {"endTime", end}};
    };
    // An empty document has no `ran_at`, so the row gets no version; the overrides then set the
    // document itself to null and the status to pending.
    const QUuid classic = seed(
        QJsonObject(),
        {{"meeting_analysis", QJsonValue::Null},
         {"analysis_status", "pending"},
         {"timestamped_transcript",
          QJsonObject{{"segments", QJsonArray{segment("Them", 0, 5), segment("Me", 5.5, 20)}}}}});
    awaitTask(store->loadMeetings());
    awaitTask(store->startVoiceAnalysis(*store->meeting(classic)));
    EXPECT_FALSE(store->errorMessage()) << store->errorMessageText().toStdString();
    const auto classicVerdict = VoiceAnalysisResponse::of(*store->meeting(classic));
    ASSERT_TRUE(classicVerdict);
    // The transcript holds one segment of the user's, from 5.5 to 20 s, so there is one moment,
    // and it starts where the segment does.
    ASSERT_EQ(classicVerdict->moments.size(), 1);
    EXPECT_EQ(classicVerdict->moments[0].startTime, 5.5);
}

}  // namespace
}  // namespace tessarine::testing
