// The store end to end against the local stand-in of the backend.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>
#include <QTimer>

#include "BackendFixture.h"
#include "CustomProvider.h"
#include "LoopbackHttpServer.h"
#include "MeetingTestValues.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "app/MeetingServicesOnBackend.h"
#include "foundation/Json.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "localai/LocalInsightsGenerator.h"
#include "localai/LocalInsightsPrompts.h"
#include "localai/LocalInsightsTaxonomy.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingStore.h"
#include "meetings/PendingMeetingUploads.h"
#include "meetings/ProcessingRecoveryStore.h"
#include "platform/Analytics.h"
#include "platform/RecordingAnalyticsClient.h"
#include "shared/MeetingValues.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::FunctionRequest;
using localbackend::Response;

// Runs each test with a signed-in client, a recording analytics client and a store with short
// timings. Rows get into the backend through seed and updateRow, local meetings through the
// repository, and the tests then compare three places: the store's list, the backend's table and
// the files on disk. Everything is asynchronous on one event loop, so a timer or an unawaited task
// moves on only while a test waits in awaitTask, waitFor or spin.
class StoreTest : public BackendTest {
protected:
    void SetUp() override {
        // The base goes first, because signing in needs the client it provides.
        BackendTest::SetUp();
        session = signIn(*client);
        analytics = std::make_shared<RecordingAnalyticsClient>();
        setSharedAnalyticsClient(analytics);
        Analytics::setup();
        // Columns found missing are remembered for the whole process, so without this a test with
        // a narrower table would change the queries of the tests after it.
        MeetingStore::forgetMissingColumnsForTesting();
        // Both settings steer the store and outlive a test, so each test starts from their
        // defaults.
        UserDefaults::standard().remove(QStringLiteral("LocalAI.processingMode"));
        UserDefaults::standard().remove(QStringLiteral("chapteredMeetingPage"));
        store = makeStore();
    }

    void TearDown() override {
        // The store holds a plain pointer to the client and reports to the analytics client, so it
        // has to go before either is taken down.
        store.reset();
        Analytics::testing::resetConfigured();
        setSharedAnalyticsClient(nullptr);
        BackendTest::TearDown();
    }

    // The archive's own rows: the seeded demo meetings and their download have tests of their own.
    MeetingStoreServices withoutDemos() const {
        return meetingServicesOnBackend(*client).withoutDemoContent();
    }

    std::unique_ptr<MeetingStore> makeStore(
        std::optional<MeetingStoreServices> services = std::nullopt) {
        // The services are handed over at construction, so a test that wants its own builds a new
        // store. The client is passed as a raw pointer and must outlive what is returned here.
        auto s = std::make_unique<MeetingStore>(client.get(),
                                                services ? std::move(*services) : withoutDemos());
        // These are seconds. A poll turn takes 20 ms, so a test sees several turns within the 60
        // to 150 ms after which later() usually changes a row.
        s->timing.pollInterval = 0.02;
        s->timing.insightsPollDeadline = 5;
        s->timing.chapterPollDeadline = 5;
        s->timing.voicePollDeadline = 1;
        s->timing.saveTimeout = 5;
        s->timing.saveRetryPause = 0.05;
        return s;
    }

    // A row of the signed-in user, written the way the backend holds it.
    Meeting seed(const QString& title, const QDateTime& created, QJsonObject extra = {}) {
        // Created and updated start at the same time, so a row seeded in the past also counts as
        // last changed then, which the stall tests rely on.
        QJsonObject row{{"id", json::newUuidString()},
                        {"user_id", session.user.idString()},
                        {"title", title},
                        {"transcript", words(200)},
                        {"duration", 600},
                        {"source", "mac"},
                        {"created_at", json::formatIso8601(created)},
                        {"updated_at", json::formatIso8601(created)}};
        // Insert replaces a key that is already there, so extra can override a default as well as
        // add a column.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            row.insert(it.key(), it.value());
        // The meeting is decoded from the backend's reply and not from the row built above, so
        // tests start from what was stored.
        const QJsonValue stored =
            awaitTask(client->from("meetings").insert(row).select().single().execute());
        return Meeting::fromJson(stored.toObject(), MeetingDateStyle::Backend);
    }

    void updateRow(const QUuid& id, const QJsonObject& values) {
        (void)awaitTask(client->from("meetings").update(values).eq("id", id).execute());
    }

    // Runs `change` on the backend `ms` from now, while the store is waiting.
    void later(int ms, QJsonObject values, QUuid id) {
        // The closure runs after this function has returned, so it holds its own copies of the
        // values and the id. The update is started and not awaited; it completes while the test
        // waits for something else.
        QTimer::singleShot(ms, [this, values, id] {
            client->from("meetings").update(values).eq("id", id).execute();
        });
    }

    int requestsTo(const QString& pathPrefix) const {
        int n = 0;
        // The count covers the requests since the last clearRequests, including those made by seed
        // and updateRow, so tests clear the log right before the call they measure.
        for (const auto& r : backend->requests())
            n += r.path.startsWith(pathPrefix) ? 1 : 0;
        return n;
    }

    NewMeeting recording(const QString& title) {
        NewMeeting input;
        input.title = title;
        input.transcript = words(200);
        // The fraction lets a test tell cutting off from rounding: 1234.9 must be reported as
        // 1234, not 1235.
        input.duration = 1234.9;
        input.notes = QStringLiteral("my notes");
        // The note and the source file names are kept on this computer, so they show whether a
        // save carries over what the backend's answer does not bring back.
        input.processingNote = QStringLiteral("Summary failed: offline");
        input.sourceAudioFileNames = QStringList{"mic.wav", "system.wav"};
        return input;
    }

    AuthSession session;
    TempDataRoot root;
    std::shared_ptr<RecordingAnalyticsClient> analytics;
    // Members are destroyed in reverse order, so with the store last it would go before the folder
    // and the analytics client even if TearDown had not run.
    std::unique_ptr<MeetingStore> store;
};

TEST_F(StoreTest, ListingJoinsDemoArchiveAndRowsNewestFirstWithRecoveryLaidOver) {
    const QDateTime t = QDateTime(QDate(2025, 3, 4), QTime(10, 0), Qt::UTC);
    const Meeting older = seed("Older", t.addDays(-1));
    const Meeting same = seed("Backend at t", t);
    Meeting local;
    local.id = QUuid::createUuid();
    local.userId = LocalMeetingRepository::localUserID();
    local.title = QStringLiteral("Local at t");
    local.source = QStringLiteral("mac-local");
    // The local meeting gets the very time of a backend row, to pin down the order of a tie.
    local.createdAt = local.updatedAt = t;
    LocalMeetingRepository::save(local);
    Meeting demo = local;
    demo.id = QUuid::createUuid();
    demo.userId = QUuid();
    demo.title = QStringLiteral("Demo");
    demo.source = QStringLiteral("demo");
    demo.createdAt = t.addDays(-10);

    MeetingStoreServices services = withoutDemos();
    services.demoMeetings = [demo] { return QList<Meeting>{demo}; };
    // The demo source is read from the services, so the store from SetUp is replaced by one that
    // has it.
    store = makeStore(services);

    ProcessingRecoveryStore::Entry entry;
    entry.userId = session.user.idString();
    entry.note = QStringLiteral("Transcription failed: x");
    ProcessingRecoveryStore::saveEntry(entry, older.id);
    ProcessingRecoveryStore::setPendingSummary(QStringLiteral("kept summary"), older.id);
    ProcessingRecoveryStore::saveEntry(entry, QUuid::createUuid());  // a meeting that is gone
    // An entry written at the listing's own millisecond counts as newer than it and stays.
    QThread::msleep(2);

    awaitTask(store->loadMeetings());
    QStringList titles;
    for (const Meeting& m : store->meetings())
        titles.append(m.title);
    // Newest comes first. At the shared time t the local meeting precedes the backend's, "Older"
    // is a day back and the demo ten days.
    EXPECT_EQ(titles, (QStringList{"Local at t", "Backend at t", "Older", "Demo"}));
    EXPECT_TRUE(store->lastFetchSucceeded());
    EXPECT_FALSE(store->isLoading());
    // Neither value is in the row: the note and the summary come from the recovery entry laid over
    // it.
    const Meeting listed = *store->meeting(older.id);
    EXPECT_EQ(listed.processingNote, "Transcription failed: x");
    EXPECT_EQ(listed.summary, "kept summary");
    EXPECT_EQ(ProcessingRecoveryStore::loadAll().size(), 1);  // the gone meeting's entry was pruned
    (void)same;
}

// A backend whose table lacks a column refuses a query that names it. The listing must then leave
// the column out and still succeed, without showing an error.
TEST_F(StoreTest, ListingDropsMissingAnalysisColumnsOnceForTheProcess) {
    // "analysis_version" is the column held back here; the other analysis columns are present.
    QStringList columns = MeetingColumns::baseColumns();
    columns << "analysis_status"
            << "analysis_summary"
            << "meeting_analysis";
    backend->tables().setColumns("meetings", columns);
    seed("Row", QDateTime::currentDateTimeUtc());

    awaitTask(store->loadMeetings());
    EXPECT_EQ(store->count(), 1);
    EXPECT_FALSE(store->errorMessage());
    EXPECT_TRUE(MeetingStore::missingColumns().contains("analysis_version"));

    backend->clearRequests();
    awaitTask(store->loadMeetings());
    // One request is the proof: the first listing had to discover the missing column, while this
    // one leaves it out from the start.
    ASSERT_EQ(requestsTo("/rest/v1/meetings"), 1);
    EXPECT_FALSE(backend->requests().first().queryValue("select").contains("analysis_version"));
}

TEST_F(StoreTest, AFailedListingKeepsEarlierRowsAndShowsTheErrorOnlyInCloudMode) {
    seed("Shown before", QDateTime::currentDateTimeUtc());
    awaitTask(store->loadMeetings());
    // The last two values are the delay in milliseconds and the number of uses. With -1 the fault
    // stays, so the listing in private mode below runs under it too.
    backend->addFault({{},
                       "/rest/v1/meetings",
                       Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"message", "database is down"}}),
                       0,
                       -1});
    awaitTask(store->loadMeetings());
    // The row from the first listing is still shown, so a failed refresh does not empty the list.
    EXPECT_EQ(store->count(), 1);
    EXPECT_EQ(store->errorMessage(), "database is down");
    EXPECT_FALSE(store->lastFetchSucceeded());

    UserDefaults::standard().set(QStringLiteral("LocalAI.processingMode"),
                                 QStringLiteral("privateOffline"));
    // In private mode the same broken backend is no error to the user. The message of the failed
    // cloud listing is cleared and the row stays.
    awaitTask(store->loadMeetings());
    EXPECT_FALSE(store->errorMessage());
    EXPECT_EQ(store->count(), 1);
    UserDefaults::standard().remove(QStringLiteral("LocalAI.processingMode"));
}

TEST_F(StoreTest, ALateListingAfterSignOutNeverShowsThePreviousUsersMeetings) {
    seed("Previous user's meeting", QDateTime::currentDateTimeUtc());
    // The listing's answer (the previous user's rows) arrives after the user signed out.
    backend->addFault({"GET", "/rest/v1/meetings", Fault::Kind::Respond,
                       Response::json(200, backend->tables().rows("meetings")), 300, 1});
    auto load = store->loadMeetings();
    QTimer::singleShot(50, [this] { store->reset(); });
    awaitTask(std::move(load));
    EXPECT_EQ(store->count(), 0);
    EXPECT_FALSE(store->isLoading());
    EXPECT_FALSE(store->isLoading());
}

// A long archive shows its newest meetings first, as the top of the whole list, while the rest
// decodes. A sign-out meanwhile, or a list already on show, takes no part of it.
TEST_F(StoreTest, ALongArchiveShowsItsNewestMeetingsFirstAsTheTopOfTheWholeList) {
    const QDateTime start = QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC);
    // Twenty files above the limit make the listing deliver in batches; a shorter archive would
    // come in one piece and prove nothing here.
    const int files = int(MeetingStore::listingInBatchesFrom) + 20;
    // Stepping by 37 hours and wrapping at the number of files keeps the order of saving apart
    // from the order in time, so a listing that did not sort would fail.
    saveLocalMeetings(files,
                      [&](int i) { return start.addSecs(3600 * ((i * 37) % files)); });  // shuffled
    // One backend row is newer than every local file and one is older than all of them, so the two
    // sources meet at both ends of the list.
    const Meeting newest = seed("Backend, newest", start.addSecs(3600 * (files + 5)));
    const Meeting oldest = seed("Backend, oldest", start.addDays(-3));
    const auto ids = [](const QList<Meeting>& list) {
        QList<QUuid> out;
        for (const Meeting& m : list)
            out.append(m.id);
        return out;
    };
    QList<QList<QUuid>> shown;
    // Each change signal stores a snapshot of the ids, so the test can check how often the list
    // changed and what it held in between.
    QObject::connect(store.get(), &MeetingStore::meetingsChanged,
                     [&] { shown.append(ids(store->meetings())); });

    // The reset comes before the event loop has run again, so the listing is cut at its earliest
    // point. Signals are allowed, but each must show an empty list.
    auto cut = store->loadMeetings();
    store->reset();
    awaitTask(std::move(cut));
    EXPECT_EQ(store->count(), 0);
    for (const QList<QUuid>& list : shown)
        EXPECT_TRUE(list.isEmpty());

    // Files that had settled before the cut listing began were kept decoded, and a listing of
    // kept files comes in one piece (a slow machine gets there): touched, they are decoded again
    // as the files of a new archive are.
    for (const QFileInfo& info :
         QDir(LocalMeetingRepository::directory()).entryInfoList(QDir::Files)) {
        QFile file(info.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime);
    }
    shown.clear();
    awaitTask(store->loadMeetings());
    const QList<QUuid> whole = ids(store->meetings());
    ASSERT_EQ(whole.size(), files + 2);
    EXPECT_EQ(whole.first(), newest.id);
    EXPECT_EQ(whole.last(), oldest.id);
    // Two signals are expected: the first batch and then the whole list.
    ASSERT_EQ(shown.size(), 2);
    // The batch size counts the archive's files; the extra one is the newest row of the backend.
    EXPECT_EQ(shown[0].size(), MeetingStore::listingFirstBatch + 1);
    // The first batch must be an exact prefix of the final list, so that nothing already on screen
    // moves when the rest arrives.
    EXPECT_EQ(shown[0], whole.first(shown[0].size()));
    EXPECT_EQ(shown[1], whole);

    // With a list already on show the batch is skipped: one signal brings the whole list, which
    // never shrinks to its top for a moment.
    shown.clear();
    awaitTask(store->loadMeetings());
    EXPECT_EQ(shown, QList<QList<QUuid>>{whole});
}

// A window closed mid-listing takes its store with it: the listing still ends, and neither the
// backend's answer, the first batch, the decode nor the join wakes into the gone store.
TEST_F(StoreTest, AListingOutlivesItsStoreWithoutTouchingIt) {
    const QDateTime start = QDateTime(QDate(2025, 6, 1), QTime(9, 0), Qt::UTC);
    saveLocalMeetings(int(MeetingStore::listingInBatchesFrom) + 20,
                      [&](int i) { return start.addSecs(3600 * i); });
    seed("Backend", start);
    // The first listing's answer is held for 150 ms, and this fault is used up after that one
    // request.
    backend->addFault({"GET", "/rest/v1/meetings", Fault::Kind::Respond,
                       Response::json(200, backend->tables().rows("meetings")), 150, 1});
    // Each round starts a listing in a new store and destroys that store at a different moment,
    // from the first turn of the event loop to 400 ms later.
    for (const int goneAfterMs : {0, 60, 200, 400}) {
        std::unique_ptr<MeetingStore> gone = makeStore();
        auto load = gone->loadMeetings();
        // The store is also the timer's context, so a store that is already gone cancels the
        // timer. That matters because the closure refers to a variable of this round.
        QTimer::singleShot(goneAfterMs, gone.get(), [&] { gone.reset(); });
        // The task must finish even though its store is gone; a listing that waited for the store
        // would hang here.
        awaitTask(std::move(load));
        gone.reset();
    }
    awaitTask(store->loadMeetings());
    // Twenty files above the limit plus the one backend row make 21. The rounds above left nothing
    // missing or doubled.
    EXPECT_EQ(store->count(), int(MeetingStore::listingInBatchesFrom) + 21);
}

// A save whose answer, or failure, comes after its store is gone never touches the store.
TEST_F(StoreTest, ASaveOutlivesItsStoreWithoutTouchingIt) {
    // Both ends of a save are tried: an answer with the row, and a refusal for an expired sign-in.
    for (const int status : {200, 401}) {
        SCOPED_TRACE(status);
        std::unique_ptr<MeetingStore> gone = makeStore();
        const Meeting m = seed("Before", QDateTime::currentDateTimeUtc());
        awaitTask(gone->loadMeetings());
        Meeting renamed = *gone->meeting(m.id);
        renamed.title = QStringLiteral("After");
        const QJsonValue answer = status == 200
                                      ? QJsonValue(backend->tables().rows("meetings").first())
                                      : QJsonValue(QJsonObject{{"message", "JWT expired"}});
        // The reply is held for 150 ms, while the store is destroyed after 20 ms, so the request
        // is still under way when its owner goes.
        backend->addFault(
            {"PATCH", "/rest/v1/meetings", Fault::Kind::Respond,
             Response::json(status, answer.isObject() ? answer.toObject() : QJsonObject()), 150,
             1});
        auto save = gone->updateMeeting(renamed);
        QTimer::singleShot(20, gone.get(), [&] { gone.reset(); });
        // The save is not awaited. The test first makes sure that the store is gone, and the 400
        // ms that follow outlast the held reply.
        ASSERT_TRUE(waitFor([&] { return !gone; }));
        spin(400);  // the answer arrives, into nothing
    }
}

// The backend's row does not hold every field of a new meeting. What it lacks must reach both the
// returned meeting and the recovery file, or the note and the source recordings would be lost with
// the next listing.
TEST_F(StoreTest, CreateSavesWithUpsertAndCarriesTheProcessingFieldsOver) {
    const auto saved = awaitTask(store->createMeeting(recording("Standup")));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->userId, session.user.id);
    EXPECT_EQ(saved->processingNote, "Summary failed: offline");
    EXPECT_EQ(store->count(), 1);
    EXPECT_FALSE(store->lastCreateWasQueued());
    const QJsonArray rows = backend->tables().rows("meetings");
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows.first().toObject().contains("processing_note"));  // kept on this machine only
    // Recovery entries are keyed by the id as json::uuidString writes it, so a lookup has to use
    // the same form.
    EXPECT_EQ(
        ProcessingRecoveryStore::loadAll().value(json::uuidString(saved->id)).sourceAudioFileNames,
        (QStringList{"mic.wav", "system.wav"}));
    const auto created = analytics->events("meeting_created");
    ASSERT_EQ(created.size(), 1u);
    // The event reports whole seconds, with 1234.9 cut to 1234.
    EXPECT_EQ(created.front().properties->value("duration_seconds").toLongLong(), 1234);
    EXPECT_EQ(analytics->events("processing_note_set").size(), 1u);
}

// A failed answer does not tell whether the row was written. The lookup settles that before
// anything is sent a second time.
TEST_F(StoreTest, AFailedSaveLooksTheRowUpBeforeSavingAgain) {
    // The 503 is used once, so the second POST goes through.
    backend->addFault({"POST", "/rest/v1/meetings", Fault::Kind::Respond,
                       Response::json(503, QJsonObject{{"message", "upstream timeout"}}), 0, 1});
    const auto saved = awaitTask(store->createMeeting(recording("Retried")));
    ASSERT_TRUE(saved);
    QStringList verbs;
    for (const auto& r : backend->requests()) {
        // The sign-in also talks to the backend, so only the requests to the table are compared.
        if (r.path.startsWith("/rest/v1/meetings"))
            verbs.append(QString::fromLatin1(r.method));
    }
    EXPECT_EQ(verbs, (QStringList{"POST", "GET", "POST"}));  // save, lookup (nothing), save
    EXPECT_EQ(backend->tables().rows("meetings").size(), 1);
    EXPECT_EQ(store->count(), 1);
}

// This is the state after a save that landed while its answer was lost: the row exists and the
// file is still in the queue.
TEST_F(StoreTest, AQueuedMeetingAlreadyInTheTableIsAdoptedWithoutASecondSave) {
    Meeting m = seed("Saved but unanswered", QDateTime::currentDateTimeUtc());
    PendingMeetingUploads::write(m);
    // Seeding the row made a request of its own, which must not count below.
    backend->clearRequests();
    const QList<Meeting> sent = awaitTask(store->uploadPendingMeetings());
    // The adopted meeting is reported as sent, and its file leaves the queue, so the next run does
    // not look it up again.
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(requestsTo("/rest/v1/meetings"), 1);  // the lookup only
    EXPECT_FALSE(PendingMeetingUploads::exists(m.id));
}

TEST_F(StoreTest, WhileTheBackendIsDownANewMeetingIsQueuedAndSentLater) {
    // An empty method and the short path drop every request to the tables until the faults are
    // cleared.
    backend->addFault({{}, "/rest/v1/", Fault::Kind::Drop, {}, 0, -1});
    const auto saved = awaitTask(store->createMeeting(recording("Offline")));
    // A queued meeting is not a saved one: the call returns nothing, and lastCreateWasQueued tells
    // this case from a plain failure.
    EXPECT_FALSE(saved);
    EXPECT_TRUE(store->lastCreateWasQueued());
    ASSERT_TRUE(store->errorMessage());
    EXPECT_TRUE(store->errorMessage()->endsWith(
        " The meeting is kept on this computer and will be saved when the connection is back."));
    ASSERT_EQ(PendingMeetingUploads::loadAll().size(), 1);
    EXPECT_EQ(analytics->events("meeting_save_deferred").size(), 1u);

    // Still down: the run stops at the first network failure and the file stays.
    EXPECT_TRUE(awaitTask(store->uploadPendingMeetings()).isEmpty());
    EXPECT_EQ(PendingMeetingUploads::loadAll().size(), 1);

    backend->clearFaults();
    // The foreign meeting copies the queued one and changes its id and owner, so nothing but the
    // owner can be why it is held back.
    Meeting foreign = PendingMeetingUploads::loadAll().first();
    foreign.id = QUuid::createUuid();
    foreign.userId = QUuid::createUuid();  // another account's meeting waits for that account
    PendingMeetingUploads::write(foreign);
    // One of the two queued files is sent. The other has to stay in the queue, neither uploaded
    // under this account nor thrown away.
    const QList<Meeting> sent = awaitTask(store->uploadPendingMeetings());
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().title, "Offline");
    // The note is not a column of the row, so it has survived in the queued file.
    EXPECT_EQ(sent.first().processingNote, "Summary failed: offline");
    EXPECT_EQ(store->count(), 1);
    EXPECT_EQ(backend->tables().rows("meetings").size(), 1);
    const QList<Meeting> left = PendingMeetingUploads::loadAll();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left.first().id, foreign.id);
}

// A queued meeting waits for its owner to be signed in. Without a user there is no owner to write
// into the file, so the call fails without leaving one.
TEST_F(StoreTest, CreatingWhileSignedOutQueuesNothing) {
    awaitTask(client->auth().signOut());
    const auto saved = awaitTask(store->createMeeting(recording("Nobody")));
    EXPECT_FALSE(saved);
    EXPECT_EQ(store->errorMessage(), "Not authenticated");
    EXPECT_TRUE(PendingMeetingUploads::loadAll().isEmpty());
}

TEST_F(StoreTest, PrivateModeSavesToTheArchive) {
    NewMeeting input = recording("Private");
    input.processingMode = AIProcessingMode::PrivateOffline;
    // The empty list and the calendar's one address disagree on purpose. Giving a list, even an
    // empty one, settles the attendees; leaving the field unset would be another case.
    input.attendees = QStringList{};
    input.calendar = MeetingCalendarFields{std::nullopt, std::nullopt, QStringLiteral("evt"),
                                           QStringList{"a@b.c"}};
    const auto saved = awaitTask(store->createMeeting(input));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->source, "mac-local");
    EXPECT_FALSE(saved->attendees);  // an empty list given does not fall back to the calendar
    EXPECT_TRUE(LocalMeetingRepository::load(saved->id));
    // Private mode must not reach the backend's tables at all, even though a user is signed in
    // here.
    EXPECT_EQ(requestsTo("/rest/v1/"), 0);
}

TEST_F(StoreTest, UpdateWritesTheEditableColumnsAndKeepsTheCallersProcessingFields) {
    Meeting m = seed("Before", QDateTime::currentDateTimeUtc());
    awaitTask(store->loadMeetings());
    // The pending summary stands for one that could not be saved earlier; the update below carries
    // a summary that can be.
    ProcessingRecoveryStore::setPendingSummary(QStringLiteral("pending"), m.id);
    m.title = QStringLiteral("After");
    m.summary = QStringLiteral("A summary");
    m.processingNote =
        QStringLiteral("Summary could not be saved: x. Tap Summarize again to save it.");
    m.speakerNames = QMap<QString, QString>{{"S1", "Ada"}};
    m.sourceAudioFileNames = QStringList{"mic.wav"};
    EXPECT_TRUE(awaitTask(store->updateMeeting(m)));
    const Meeting listed = *store->meeting(m.id);
    EXPECT_EQ(listed.title, "After");
    // Saving the summary settles the note that said it could not be saved. The note disappears
    // from the list, and the pending summary goes with it, or the next listing would lay it over
    // the row again.
    EXPECT_FALSE(listed.processingNote);
    EXPECT_EQ(listed.speakerNames, m.speakerNames);
    EXPECT_EQ(listed.sourceAudioFileNames, m.sourceAudioFileNames);
    EXPECT_FALSE(store->processingRecovery(m.id));
    const QJsonObject row = backend->tables().rows("meetings").first().toObject();
    EXPECT_EQ(row.value("summary").toString(), "A summary");
    // The row holds the key with a null: an update writes an unset job explicitly.
    EXPECT_TRUE(row.contains("job_id") && row.value("job_id").isNull());
}

// A table without the column that marks a type as chosen by the user must not keep the type itself
// from being saved. The store drops the flag, sends the type again and shows no error.
TEST_F(StoreTest, RetypeRetriesWithoutTheUserFlagColumn) {
    QStringList columns = MeetingColumns::baseColumns();
    columns << "analysis_status"
            << "analysis_version"
            << "analysis_summary";
    backend->tables().setColumns("meetings", columns);
    const Meeting m = seed("Typed", QDateTime::currentDateTimeUtc());
    awaitTask(store->loadMeetings());
    awaitTask(store->updateMeetingType(QStringLiteral("interview"), m));
    EXPECT_FALSE(store->errorMessage());
    EXPECT_EQ(store->meeting(m.id)->meetingType, "interview");
    // The time of the change is noted for each meeting as well, and that happens on the retried
    // path too.
    EXPECT_TRUE(store->meetingTypeChangedAt().contains(m.id));
    EXPECT_EQ(
        backend->tables().rows("meetings").first().toObject().value("meeting_type").toString(),
        "interview");
}

TEST_F(StoreTest, DeleteRemovesOnlyBareNamedRecordingsAndNeverTheDemoAudio) {
    const QString folder = Paths::recordings();
    for (const char* name : {"mix.m4a", "mic.wav", "src.wav", "demo_presentation.m4a"}) {
        QFile(folder + u'/' + name).open(QIODevice::WriteOnly);
    }
    // This file lies outside the recordings folder. The meeting names "../keep.txt" both as its
    // microphone file and as a source file, and a deletion that simply joined folder and name
    // could reach it.
    const QString outside = root.path() + "/data/keep.txt";
    QFile(outside).open(QIODevice::WriteOnly);

    Meeting m = seed("Delete me", QDateTime::currentDateTimeUtc(),
                     {{"audio_file_name", "mix.m4a"}, {"mic_audio_file_name", "../keep.txt"}});
    awaitTask(store->loadMeetings());
    m = *store->meeting(m.id);
    // The source files are not part of the seeded row, so they are set on the copy that is passed
    // to the deletion.
    m.sourceAudioFileNames = QStringList{"src.wav", "../keep.txt"};
    // A copy left in the upload queue would be sent again later and bring the deleted meeting
    // back, so the deletion has to remove it as well.
    PendingMeetingUploads::write(m);
    awaitTask(store->deleteMeeting(m));
    EXPECT_FALSE(store->meeting(m.id));
    EXPECT_FALSE(QFile::exists(folder + "/mix.m4a"));
    EXPECT_FALSE(QFile::exists(folder + "/src.wav"));
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_FALSE(PendingMeetingUploads::exists(m.id));
    EXPECT_TRUE(backend->tables().rows("meetings").isEmpty());

    // The demo is a copy with an id and a source of its own, and its audio has a bare name that
    // would otherwise be deleted. It exists in no table, so no request is made for it.
    Meeting demo = m;
    demo.id = QUuid::createUuid();
    demo.source = QStringLiteral("demo");
    demo.audioFileName = QStringLiteral("demo_presentation.m4a");
    backend->clearRequests();
    awaitTask(store->deleteMeeting(demo));
    EXPECT_TRUE(QFile::exists(folder + "/demo_presentation.m4a"));
    EXPECT_EQ(requestsTo("/rest/v1/"), 0);
}

// The backend's answer has to come before the files are touched. If the recordings went first, a
// refused deletion would leave a meeting whose audio is gone.
TEST_F(StoreTest, AFailedDeleteKeepsTheMeetingAndItsFiles) {
    QFile(Paths::recordings() + "/mix.m4a").open(QIODevice::WriteOnly);
    const Meeting m =
        seed("Stays", QDateTime::currentDateTimeUtc(), {{"audio_file_name", "mix.m4a"}});
    awaitTask(store->loadMeetings());
    backend->addFault({"DELETE", "/rest/v1/meetings", Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"message", "no"}}), 0, 1});
    awaitTask(store->deleteMeeting(*store->meeting(m.id)));
    EXPECT_TRUE(store->meeting(m.id));
    EXPECT_TRUE(QFile::exists(Paths::recordings() + "/mix.m4a"));
    EXPECT_EQ(store->errorMessage(), "no");
}

TEST_F(StoreTest, ProcessingNotesLiveInTheRecoveryFile) {
    const Meeting m = seed("Noted", QDateTime::currentDateTimeUtc());
    awaitTask(store->loadMeetings());
    store->setProcessingNote(QStringLiteral("Transcription failed: x"), m.id);
    EXPECT_EQ(store->meeting(m.id)->processingNote, "Transcription failed: x");
    EXPECT_TRUE(ProcessingRecoveryStore::loadAll().contains(json::uuidString(m.id)));
    // Clearing the note empties its entry, and an empty entry is removed rather than kept.
    store->setProcessingNote(std::nullopt, m.id);
    EXPECT_TRUE(ProcessingRecoveryStore::loadAll().isEmpty());
    // Two calls were made and one event counted: setting a note is reported, clearing it is not.
    EXPECT_EQ(analytics->events("processing_note_set").size(), 1u);

    store->keepPendingSummary(QStringLiteral("kept"), m.id);
    // A second store knows nothing of the first one's memory, so what it shows must come from the
    // recovery file, as after a restart.
    auto restarted = makeStore();
    awaitTask(restarted->loadMeetings());
    EXPECT_EQ(restarted->meeting(m.id)->summary, "kept");
    EXPECT_EQ(restarted->processingRecovery(m.id), "kept");
}

// --- polls and kickoffs ----------------------------------------------------------------------

// A listing that read the row before this computer's rename of it landed (answered here, after
// the rename, with the row as it was) keeps the new title, so no later whole save sends the old
// one back; a listing read after every write takes the row as it is.
TEST_F(StoreTest, ARowReadBeforeAnEditLandedKeepsTheEdit) {
    const QString dated = QStringLiteral("Meeting 28 Dec 2026 at 06:37:12");
    const Meeting m = seed(dated, QDateTime::currentDateTimeUtc().addSecs(-60));
    awaitTask(store->loadMeetings());
    // This is the row as it was before the rename; the fault below plays it back later.
    const QJsonArray before = backend->tables().rows("meetings");
    backend->addFault(
        Fault("GET", "/rest/v1/meetings", Fault::Kind::Respond, Response::json(200, before), 500));
    // The listing starts first and is answered 500 ms later, so the rename lands between its
    // question and its answer.
    auto listing = store->loadMeetings();
    MeetingEdit edit;
    edit.title = QStringLiteral("Launch plan");
    ASSERT_TRUE(awaitTask(store->updateMeetingFields(m.id, edit)));
    awaitTask(std::move(listing));
    EXPECT_EQ(store->meeting(m.id)->title, u"Launch plan");
    // A whole save sends the title along with the summary. Had the late listing put the old title
    // back into the list, this save would have written it over the new one.
    Meeting summarized = *store->meeting(m.id);
    summarized.summary = QStringLiteral("We agreed.");
    ASSERT_TRUE(awaitTask(store->updateMeeting(summarized)));
    EXPECT_EQ(backend->tables().rows("meetings").first().toObject().value("title").toString(),
              u"Launch plan");

    // This listing starts after every write of this computer has finished, so the row is newer
    // than the local edit and a title from elsewhere wins.
    updateRow(m.id, {{"title", "Renamed elsewhere"}});
    awaitTask(store->loadMeetings());
    EXPECT_EQ(store->meeting(m.id)->title, u"Renamed elsewhere");
}

// The kickoff's answer says no more than that the run has started. The result arrives in the row,
// so the store has to read it again until the status is final.
TEST_F(StoreTest, InsightsKickoffPollsUntilTheRowIsReady) {
    const Meeting m = seed("Insights", QDateTime::currentDateTimeUtc());
    QJsonValue sent;
    backend->registerFunction("meeting-analyze-insights", [&](const FunctionRequest& request) {
        sent = request.json;
        // The row turns ready after 100 ms, while the store polls every 20 ms, so some reads find
        // it unfinished first.
        later(100,
              {{"insights_status", "ready"},
               {"insights", QJsonObject{{"meetingType", "one_on_one"}}}},
              m.id);
        return Response::json(200, QJsonObject{{"status", "started"}});
    });
    awaitTask(store->loadMeetings());
    // The poll replaces the listed meeting with a row that holds no note, so setting one first
    // shows whether it is put back.
    store->setProcessingNote(QStringLiteral("Summary failed: x"), m.id);
    awaitTask(store->startInsights(*store->meeting(m.id)));
    EXPECT_EQ(sent.toObject().value("mode").toString(), "async");
    EXPECT_EQ(sent.toObject().value("meetingId").toString(), json::uuidString(m.id));
    const Meeting listed = *store->meeting(m.id);
    EXPECT_EQ(listed.insightsStatus, InsightsStatus::Ready);
    EXPECT_TRUE(listed.insights);
    EXPECT_EQ(listed.processingNote, "Summary failed: x");  // restored from the recovery file
    EXPECT_EQ(analytics->events("insights_completed").size(), 1u);
}

// When the kickoff fails, no run exists that could finish the row. The store writes the failed
// status itself, to the list and to the backend, so that another computer does not wait for it.
TEST_F(StoreTest, AFailedInsightsKickoffMarksTheRowFailed) {
    const Meeting m = seed("Insights", QDateTime::currentDateTimeUtc());
    backend->registerFunction("meeting-analyze-insights", [](const FunctionRequest&) {
        return Response::json(500, QJsonObject{{"error", "model overloaded"}});
    });
    awaitTask(store->loadMeetings());
    awaitTask(store->startInsights(*store->meeting(m.id)));
    // The message is the "error" text of the function's reply.
    EXPECT_EQ(store->errorMessage(), "model overloaded");
    EXPECT_EQ(store->meeting(m.id)->insightsStatus, InsightsStatus::Failed);
    EXPECT_EQ(
        backend->tables().rows("meetings").first().toObject().value("insights_status").toString(),
        "failed");
    EXPECT_EQ(analytics->events("insights_failed").size(), 1u);
}

// Follows one run from kickoff to loaded document. The poll sees the final status first, and the
// document is then fetched into the listed meeting.
TEST_F(StoreTest, ChapterAnalysisRunsToItsDocumentAndLoadsIt) {
    const Meeting m = seed("Chapters", QDateTime::currentDateTimeUtc());
    int kickoffs = 0;
    backend->registerFunction("meeting-analyze-chapters", [&](const FunctionRequest&) {
        ++kickoffs;
        later(100,
              {{"analysis_status", "ready"},
               {"analysis_version", "v2"},
               {"updated_at", json::formatIso8601(QDateTime::currentDateTimeUtc())},
               {"meeting_analysis", QJsonObject{{"ran_at", "r1"}, {"chapters", QJsonArray{}}}},
               {"meeting_type", "interview"}},
              m.id);
        return Response::json(
            200, QJsonObject{{"status", "started"}, {"meetingId", json::uuidString(m.id)}});
    });
    awaitTask(store->loadMeetings());
    // The first run is left unawaited, so the second call meets it in flight. It returns without a
    // kickoff of its own, which the count of 1 confirms further down.
    auto first = store->startChapterAnalysis(*store->meeting(m.id));
    awaitTask(
        store->startChapterAnalysis(*store->meeting(m.id)));  // already in flight: returns at once
    EXPECT_TRUE(store->chapterInFlight().contains(m.id));
    // The status changes as soon as the run starts, before the backend has written anything to the
    // row.
    EXPECT_EQ(store->meeting(m.id)->analysisStatus, InsightsStatus::Analyzing);
    awaitTask(std::move(first));
    EXPECT_EQ(kickoffs, 1);
    EXPECT_FALSE(store->chapterInFlight().contains(m.id));
    const Meeting listed = *store->meeting(m.id);
    ASSERT_TRUE(listed.meetingAnalysis);
    EXPECT_EQ(listed.analysisVersion, "v2");
    EXPECT_EQ(listed.meetingType, "interview");
    // What is kept is the row's own updated_at and not the time of the fetch. The same value in
    // row and record means that the document is current, so it is not loaded again.
    EXPECT_EQ(store->analysisDocumentFetchedAt().value(m.id), listed.updatedAt);
    EXPECT_FALSE(store->shouldLoadAnalysisDocument(listed));
}

TEST_F(StoreTest, ChapterKickoffOutcomes) {
    const Meeting m = seed("Chapters", QDateTime::currentDateTimeUtc());
    Response answer;
    // The handler refers to the variable, so each step below sets a new reply without registering
    // the function again.
    backend->registerFunction("meeting-analyze-chapters",
                              [&](const FunctionRequest&) { return answer; });
    awaitTask(store->loadMeetings());

    answer = Response::json(400, QJsonObject{{"error", "Transcript too large"}});
    awaitTask(store->startChapterAnalysis(*store->meeting(m.id)));
    EXPECT_EQ(store->chapterError().value(m.id), "Transcript too large");
    EXPECT_EQ(store->meeting(m.id)->analysisStatus, InsightsStatus::Failed);

    // A verdict of "unanalyzable" ends the run as failed but is no error. The message left by the
    // refused kickoff above has to go.
    answer = Response::json(200, QJsonObject{{"status", "unanalyzable"}});
    awaitTask(store->startChapterAnalysis(*store->meeting(m.id)));
    EXPECT_FALSE(store->chapterError().contains(m.id));
    EXPECT_EQ(store->meeting(m.id)->analysisStatus, InsightsStatus::Failed);
    EXPECT_FALSE(store->chapterInFlight().contains(m.id));
}

TEST_F(StoreTest, AChapterRunThatStaysPendingEndsStaleOnTheClock) {
    const Meeting m =
        seed("Stuck", QDateTime::currentDateTimeUtc(), {{"analysis_status", "pending"}});
    // A 409 means that a run already exists, so the store follows that one instead of reporting a
    // failure.
    backend->registerFunction("meeting-analyze-chapters", [](const FunctionRequest&) {
        return Response::json(409, QJsonObject{{"error", "already running"}});
    });
    awaitTask(store->loadMeetings());
    // Each reading of the clock moves it 60 s on: the 420 s stall passes after a few reads.
    QDateTime fake = QDateTime::currentDateTimeUtc();
    // The deadline is set so far away that the stall rule is what ends the poll.
    store->timing.chapterPollDeadline = 100000;
    // The row was last changed at about the real time now, and seven readings of 60 s make 420, so
    // a handful of polls reaches the limit. The bound of 12 requests allows for the listing and
    // the seeding as well.
    store->clock = [&fake] { return fake = fake.addSecs(60); };
    awaitTask(store->startChapterAnalysis(*store->meeting(m.id)));
    EXPECT_FALSE(store->chapterInFlight().contains(m.id));
    EXPECT_EQ(store->meeting(m.id)->analysisStatus,
              InsightsStatus::Analyzing);  // pending shows as analyzing
    EXPECT_FALSE(store->chapterError().contains(m.id));
    EXPECT_LT(requestsTo("/rest/v1/meetings"), 12);
}

TEST_F(StoreTest, AResetStopsARunningPollAndItsResultNeverLands) {
    const Meeting m = seed("Polled", QDateTime::currentDateTimeUtc());
    backend->registerFunction("meeting-analyze-insights", [](const FunctionRequest&) {
        return Response::json(200, QJsonObject{{"status", "started"}});
    });
    awaitTask(store->loadMeetings());
    // With a deadline of 60 s and a turn of 0.2 s, the reset after 100 ms falls into the poll's
    // first wait. Only the reset can then end the task within the 3 s allowed.
    store->timing.insightsPollDeadline = 60;
    store->timing.pollInterval = 0.2;
    auto run = store->startInsights(*store->meeting(m.id));
    QTimer::singleShot(100, [this] { store->reset(); });
    awaitTask(std::move(run), 3000);  // far sooner than the poll's own deadline
    EXPECT_EQ(store->count(), 0);
    backend->clearRequests();
    // The wait is longer than one poll turn, so a poll that was still alive would show up as a
    // request.
    spin(300);
    EXPECT_EQ(requestsTo("/rest/v1/meetings"), 0);
}

// The store goes (the application's end, a test's) while its analyses wait on the backend: what
// answers later, a failed kickoff, a refused chapter run or a poll's next turn, ends them without
// a write or a look at the store.
TEST_F(StoreTest, AnalysesThatOutliveTheStoreEndWithoutTouchingIt) {
    const Meeting failed = seed("Refused", QDateTime::currentDateTimeUtc());
    const Meeting polled = seed("Polled", QDateTime::currentDateTimeUtc().addSecs(-60));
    const Meeting chaptered = seed("Chaptered", QDateTime::currentDateTimeUtc().addSecs(-120),
                                   {{"analysis_status", "pending"}});
    backend->registerFunction("meeting-analyze-chapters", [](const FunctionRequest&) {
        return Response::json(500, QJsonObject{{"error", "overloaded"}});
    });
    // One function serves both meetings: it refuses the one called "Refused" and starts the other.
    // The ids are compared as QUuid, so the case of their letters does not matter.
    backend->registerFunction("meeting-analyze-insights", [&](const FunctionRequest& r) {
        if (QUuid::fromString(r.json.toObject().value("meetingId").toString()) == failed.id)
            return Response::json(401, QJsonObject{{"error", "signed out"}});
        return Response::json(200, QJsonObject{{"status", "started"}});
    });
    awaitTask(store->loadMeetings());
    store->timing.pollInterval = 0.2;
    auto poll = store->startInsights(*store->meeting(polled.id));
    spin(50);  // the poll's kickoff answered, its first wait begun
    auto kickoff = store->startInsights(*store->meeting(failed.id));
    // By now the three tasks are at different points: one waits between two polls, and two have a
    // kickoff whose answer is still to come.
    auto chapters = store->startChapterAnalysis(*store->meeting(chaptered.id));
    store.reset();
    // Clearing here leaves just what is sent after the store's end. A failed status written back
    // or another poll would count, and the expected number is 0.
    backend->clearRequests();
    awaitTask(std::move(kickoff), 3000);
    awaitTask(std::move(chapters), 3000);
    awaitTask(std::move(poll), 3000);
    spin(300);
    EXPECT_EQ(requestsTo("/rest/v1/meetings"), 0);
}

TEST_F(StoreTest, DeletingOnTheBackendEndsThePollAtTheNextRead) {
    const Meeting m = seed("Gone", QDateTime::currentDateTimeUtc());
    awaitTask(store->loadMeetings());
    (void)awaitTask(client->from("meetings").remove().eq("id", m.id).execute());
    backend->clearRequests();
    // The store still lists the meeting, so the poll starts. Its first read finds no row, which
    // ends it at once instead of at the deadline.
    awaitTask(store->pollInsights(*store->meeting(m.id)));
    EXPECT_EQ(requestsTo("/rest/v1/meetings"), 1);
}

TEST_F(StoreTest, PracticeAnswersLandOnlyInTheRunTheyWereAskedFor) {
    const Meeting m =
        seed("Practice", QDateTime::currentDateTimeUtc(),
             {{"meeting_analysis", QJsonObject{{"ran_at", "r1"}, {"chapters", QJsonArray{}}}},
              {"analysis_status", "ready"}});
    Response answer = Response::json(
        200, QJsonObject{{"practice", QJsonArray{QJsonObject{{"title", "Push back"}}}}});
    QJsonObject body;
    backend->registerFunction("meeting-analyze-chapters", [&](const FunctionRequest& r) {
        body = r.json.toObject();
        return answer;
    });
    awaitTask(store->loadMeetings());
    // The request has to name the run it is for, and that id, "r1", comes from the analysis
    // document, so the document is loaded first.
    awaitTask(store->fetchAnalysisDocument(m.id));
    awaitTask(store->generatePracticeScenarios(*store->meeting(m.id)));
    EXPECT_EQ(body.value("mode").toString(), "practice");
    // The run's id goes out with the request, which ties the scenarios to the analysis they were
    // made from.
    EXPECT_EQ(body.value("ran_at").toString(), "r1");
    ASSERT_TRUE(store->meeting(m.id)->meetingAnalysis->practice);
    EXPECT_EQ(store->meeting(m.id)->meetingAnalysis->practice->value(0).title.toString(),
              "Push back");
    EXPECT_EQ(analytics->events("meeting_practice_generated").size(), 1u);

    // A conflict gets its own text, because waiting helps. The 500 below gets a general one, and
    // the server's "boom" is not shown.
    answer = Response::json(409, QJsonObject{{"error", "analyzing"}});
    awaitTask(store->generatePracticeScenarios(*store->meeting(m.id)));
    EXPECT_EQ(store->practiceError().value(m.id),
              "An analysis is running. Try again when it finishes.");
    answer = Response::json(500, QJsonObject{{"error", "boom"}});
    awaitTask(store->generatePracticeScenarios(*store->meeting(m.id)));
    EXPECT_EQ(store->practiceError().value(m.id), "The scenarios could not be made.");
    // The mark is cleared after a failure too; if it stayed, the meeting would look busy for good.
    EXPECT_FALSE(store->practiceInFlight().contains(m.id));
}

TEST_F(StoreTest, AnalysisDocumentLoadsRecordWhatTheyFound) {
    const QDateTime t = QDateTime(QDate(2025, 3, 4), QTime(10, 0), Qt::UTC);
    // The row says that its analysis is ready but holds no document, so the load is tried and
    // finds nothing.
    const Meeting m = seed("Doc", t, {{"analysis_status", "ready"}, {"meeting_type", "sales"}});
    awaitTask(store->loadMeetings());
    EXPECT_TRUE(store->shouldLoadAnalysisDocument(*store->meeting(m.id)));
    awaitTask(store->fetchAnalysisDocument(m.id));
    // The failure is stored with the row's updated_at, t. It therefore blocks this version of the
    // row and no later one.
    EXPECT_EQ(store->analysisLoadFailed().value(m.id), t);
    EXPECT_FALSE(store->shouldLoadAnalysisDocument(*store->meeting(m.id)));

    // A newer row version may be loaded again; a failure that is not a missing document waits
    // for the page's retry.
    updateRow(m.id, {{"updated_at", json::formatIso8601(t.addSecs(5))}});
    awaitTask(store->loadMeetings());
    EXPECT_TRUE(store->shouldLoadAnalysisDocument(*store->meeting(m.id)));
    backend->addFault({"GET", "/rest/v1/meetings", Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"message", "no"}}), 0, 1});
    awaitTask(store->fetchAnalysisDocument(m.id));
    // A server error says nothing about the document. It is kept apart from the missing ones and
    // blocks loading until it is cleared, whatever the version.
    EXPECT_TRUE(store->analysisLoadTransientFailure().contains(m.id));
    EXPECT_FALSE(store->shouldLoadAnalysisDocument(*store->meeting(m.id)));
    store->clearTransientAnalysisFailure(m.id);
    EXPECT_TRUE(store->shouldLoadAnalysisDocument(*store->meeting(m.id)));
}

TEST_F(StoreTest, VoiceAnalysisRefusesWithoutAMicrophoneRecordingAndFailsWithoutClips) {
    Meeting m =
        seed("Voice", QDateTime::currentDateTimeUtc(), {{"mic_audio_file_name", "mic.wav"}});
    awaitTask(store->loadMeetings());
    // The row names a microphone file that is not on the disk. That is found out before any
    // function is called, so nothing is sent.
    awaitTask(store->startVoiceAnalysis(*store->meeting(m.id)));
    EXPECT_EQ(store->errorMessage(),
              "This meeting has no isolated microphone recording to analyze.");
    EXPECT_EQ(requestsTo("/functions/v1/"), 0);

    // An empty file is enough to pass the check for existence, so the run now gets as far as
    // choosing moments.
    QFile(Paths::recordings() + "/mic.wav").open(QIODevice::WriteOnly);
    backend->registerFunction("voice-moments-select", [](const FunctionRequest&) {
        return Response::json(
            200, QJsonObject{{"moments", QJsonArray{QJsonObject{{"id", "m1"},
                                                                {"startTime", 1},
                                                                {"endTime", 50},
                                                                {"title", "t"},
                                                                {"rationale", "r"},
                                                                {"transcriptExcerpt", "e"}}}}});
    });
    // The recording is an empty file: every moment fails to cut.
    awaitTask(store->startVoiceAnalysis(*store->meeting(m.id)));
    EXPECT_EQ(store->errorMessage(),
              "Couldn't prepare audio clips: Requested clip range is empty.");
    // The failure is written to the row as well as the list, as the check of the table below
    // shows.
    EXPECT_EQ(store->meeting(m.id)->voiceAnalysisStatus, InsightsStatus::Failed);
    EXPECT_EQ(backend->tables()
                  .rows("meetings")
                  .first()
                  .toObject()
                  .value("voice_analysis_status")
                  .toString(),
              "failed");
}

TEST_F(StoreTest, AQueuedRerunStartsAFreshRunInsteadOfReportingTheOldOne) {
    const Meeting m = seed("Rerun", QDateTime::currentDateTimeUtc());
    int kickoffs = 0;
    backend->registerFunction("meeting-analyze-chapters", [&](const FunctionRequest&) {
        ++kickoffs;
        // As the backend does: the row says analyzing at once, and its verdict comes later.
        later(0, {{"analysis_status", "analyzing"}}, m.id);
        // The first run's verdict is "failed" and the second's "ready". The values are built when
        // the kickoff arrives, so a later change of the counter does not alter a verdict already
        // under way.
        later(150,
              {{"analysis_status", kickoffs == 1 ? "failed" : "ready"},
               {"updated_at", json::formatIso8601(QDateTime::currentDateTimeUtc())}},
              m.id);
        return Response::json(200, QJsonObject{{"status", "started"}});
    });
    store->timing.pollInterval = 0.3;  // leaves room for the "analyzing" write to land first
    awaitTask(store->loadMeetings());
    auto run = store->startChapterAnalysis(*store->meeting(m.id));
    // The request for another run is placed while the first is under way. When the first one ends,
    // the store starts over instead of reporting its failure, so no error is left and the queue is
    // empty.
    store->chapterRerunQueued().insert(m.id);
    awaitTask(std::move(run));
    EXPECT_EQ(kickoffs, 2);
    EXPECT_FALSE(store->chapterError().contains(m.id));
    EXPECT_TRUE(store->chapterRerunQueued().isEmpty());
}

TEST_F(StoreTest, PrivateModeInsightsAreMadeOnThisMachine) {
    Meeting local;
    local.id = QUuid::createUuid();
    local.userId = LocalMeetingRepository::localUserID();
    local.title = QStringLiteral("Local");
    local.transcript = words(200);
    local.source = QStringLiteral("mac-local");
    local.createdAt = local.updatedAt = QDateTime::currentDateTimeUtc();
    LocalMeetingRepository::save(local);
    // The generator below does not look at the provider; the setting is there for the analytics
    // event, which has to name it.
    UserDefaults::standard().set(QStringLiteral("BYOK.provider"), QStringLiteral("openai"));
    MeetingStoreServices services = withoutDemos();
    bool fail = false;
    services.generateLocalInsights = [&fail](Meeting, KnownPeople,
                                             std::optional<JobInsightsContext>,
                                             QString) -> QCoro::Task<QJsonObject> {
        if (fail)
            throw Error(QStringLiteral("provider refused"));
        co_return QJsonObject{{"meetingType", "one_on_one"}};
    };
    store = makeStore(services);
    awaitTask(store->loadMeetings());
    awaitTask(store->startInsights(*store->meeting(local.id)));
    EXPECT_EQ(store->meeting(local.id)->insightsStatus, InsightsStatus::Ready);
    // The type is taken out of the generated document and stored on the meeting itself, and the
    // check reads it from the file, not from the list.
    EXPECT_EQ(LocalMeetingRepository::load(local.id)->meetingType, "one_on_one");
    const auto completed = analytics->events("insights_completed");
    ASSERT_EQ(completed.size(), 1u);
    EXPECT_EQ(completed.front().properties->value("mode").toString(), "private");
    EXPECT_EQ(completed.front().properties->value("provider").toString(), "openai");

    fail = true;
    awaitTask(store->startInsights(*store->meeting(local.id)));
    // The user sees the store's general text; the generator's "provider refused" does not reach
    // the message.
    EXPECT_EQ(store->errorMessage(), "Insights generation failed. Tap Regenerate to try again.");
    EXPECT_EQ(LocalMeetingRepository::load(local.id)->insightsStatus, InsightsStatus::Failed);
    EXPECT_EQ(requestsTo("/functions/v1/"), 0);
    UserDefaults::standard().remove(QStringLiteral("BYOK.provider"));
}

// The real generator on a loopback provider of the user's choice, into the meeting's own file.
TEST_F(StoreTest, PrivateModeInsightsComeFromTheChosenModelIntoTheMeetingFile) {
    LocalAISettings::setProcessingMode(AIProcessingMode::PrivateOffline);
    LoopbackHttpServer provider;
    useCustomProvider(provider);
    Meeting local;
    local.id = QUuid::createUuid();
    local.userId = LocalMeetingRepository::localUserID();
    local.title = QStringLiteral("Weekly 1:1");
    local.notes = QStringLiteral("Ask about the launch");
    local.duration = 600;
    // The start times of 5 s and 70 s turn up in the prompt as [0:05] and [1:10].
    local.timestampedTranscript = QList<TranscriptSegment>{
        TranscriptSegment::make(TranscriptSegment::Speaker::Me, "So um, how is it going", 5, 9),
        TranscriptSegment::make(TranscriptSegment::Speaker::Them, "Fine, thanks", 70, 71)};
    local.source = QStringLiteral("mac-local");
    local.createdAt = local.updatedAt = QDateTime::currentDateTimeUtc();
    LocalMeetingRepository::save(local);
    MeetingStoreServices services = withoutDemos();
    services.userContext = []() -> QCoro::Task<QString> {
        co_return QStringLiteral("I lead a team.");
    };
    services.generateLocalInsights = LocalInsightsGenerator::generateDocument;
    store = makeStore(services);
    awaitTask(store->loadMeetings());

    const QString classification = R"({"meeting_type": "one_on_one", "meeting_role": "manager"})";
    // The replies are used in order: the first request classifies the meeting, and the second
    // analyses it with the type and role found by the first.
    provider.scriptReplies(
        {{200, chatReply(classification)},
         {200, chatReply(R"({"meeting_close": {"had_summary": true, "assessment": "strong"},
                             "dynamic_blocks": [{"id": "coachingDevelopment", "score": 4}]})")}});
    awaitTask(store->startInsights(*store->meeting(local.id)));

    ASSERT_EQ(provider.requests().size(), 2u);
    const QString transcript = "Me: [0:05] So um, how is it going\nThem: [1:10] Fine, thanks";
    const QString metadata = "Meeting metadata:\nTitle: Weekly 1:1\n\n";
    // The 10 handed to both prompts is the meeting's length in minutes, from a duration of 600 s.
    EXPECT_EQ(systemText(provider.requests()[0].json()),
              LocalInsightsSpec::classificationPrompt(true, local.notes, 10));
    EXPECT_EQ(userText(provider.requests()[0].json()),
              metadata + "Classify this meeting transcript:\n\n" + transcript);
    EXPECT_EQ(
        systemText(provider.requests()[1].json()),
        LocalInsightsSpec::analysisPrompt(
            true, local.notes, "I lead a team.", "one_on_one", 10, QString("manager"),
            LocalInsightsSpec::dynamicBlockSpecs("one_on_one", QString("manager")), false, true));
    EXPECT_TRUE(
        userText(provider.requests()[1].json())
            .endsWith("<full_meeting_transcript>\n" + transcript + "\n</full_meeting_transcript>"));
    const std::optional<Meeting> saved = LocalMeetingRepository::load(local.id);
    ASSERT_TRUE(saved && saved->insights);
    EXPECT_EQ(saved->insightsStatus, InsightsStatus::Ready);
    EXPECT_EQ(saved->meetingType, "one_on_one");
    EXPECT_EQ(saved->meetingRole, "manager");
    const MeetingInsightsResponse document = MeetingInsightsResponse::fromJson(*saved->insights);
    // Neither scripted reply mentions filler words, so this number is worked out on this machine
    // from the transcript.
    EXPECT_EQ(document.fillerWords->totalCount, 1);
    ASSERT_TRUE(document.meetingClose);
    EXPECT_TRUE(document.meetingClose->hadSummary);
    ASSERT_EQ(document.dynamicBlocks.size(), 1);
    EXPECT_EQ(document.dynamicBlocks[0].score, 4);
    EXPECT_FALSE(store->errorMessage());

    // Two unreadable analyses: both kept in Logs, the meeting marked failed with the store's text.
    provider.scriptReplies({{200, chatReply(classification)},
                            {200, chatReply("I would rather not.")},
                            {200, chatReply("{\"unfinished\":")}});
    awaitTask(store->startInsights(*store->meeting(local.id)));
    // Two requests came from the first run. The second adds one classification and two attempts at
    // the analysis, which makes 5; after the second unreadable reply it gives up.
    EXPECT_EQ(provider.requests().size(), 5u);
    // Each attempt has a file of its own, numbered from 1, holding the model's reply unchanged.
    for (const auto& [attempt, reply] :
         {std::pair{1, QByteArray("I would rather not.")}, {2, QByteArray("{\"unfinished\":")}}) {
        QFile file(LocalInsightsGenerator::diagnosticFilePath(local.id, attempt));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << attempt;
        EXPECT_EQ(file.readAll(), reply);
    }
    EXPECT_EQ(store->errorMessage(), "Insights generation failed. Tap Regenerate to try again.");
    // The failed run replaces the earlier ready status both in the list and in the meeting's file.
    EXPECT_EQ(store->meeting(local.id)->insightsStatus, InsightsStatus::Failed);
    EXPECT_EQ(LocalMeetingRepository::load(local.id)->insightsStatus, InsightsStatus::Failed);
    EXPECT_EQ(requestsTo("/functions/v1/"), 0);
    forgetCustomProvider();
    UserDefaults::standard().remove(QStringLiteral("LocalAI.processingMode"));
}

TEST_F(StoreTest, VoiceAnalysisSendsTheClipsItCouldCutAndTakesTheReadyRow) {
    const Meeting m =
        seed("Voice", QDateTime::currentDateTimeUtc(), {{"mic_audio_file_name", "mic.wav"}});
    QFile(Paths::recordings() + "/mic.wav").open(QIODevice::WriteOnly);
    backend->registerFunction("voice-moments-select", [](const FunctionRequest&) {
        QJsonArray moments;
        // Both moments ask for the range from -2 to 90 s, which no clip can have as it stands.
        for (const char* id : {"keep", "bad"})
            moments.append(QJsonObject{{"id", id},
                                       {"startTime", -2},
                                       {"endTime", 90},
                                       {"title", "t"},
                                       {"rationale", "r"},
                                       {"transcriptExcerpt", "e"}});
        return Response::json(200, QJsonObject{{"moments", moments}});
    });
    QJsonObject analyzed;
    backend->registerFunction("voice-analyze", [&](const FunctionRequest& r) {
        analyzed = r.json.toObject();
        later(60,
              {{"voice_analysis_status", "ready"}, {"voice_analysis", QJsonObject{{"overall", 7}}}},
              m.id);
        return Response::json(200, QJsonObject{{"status", "started"}});
    });
    MeetingStoreServices services = withoutDemos();
    std::vector<std::pair<double, double>> ranges;
    services.clipAudio = [&ranges](QString, double start, double end) -> QByteArray {
        // The cutter records the range it was asked for and refuses the second call, which belongs
        // to the moment "bad".
        ranges.emplace_back(start, end);
        if (ranges.size() == 2)
            throw Error(QStringLiteral("cannot cut"));
        return QByteArray("RIFF");
    };
    store = makeStore(services);
    store->timing.voicePollDeadline = 5;
    awaitTask(store->loadMeetings());
    awaitTask(store->startVoiceAnalysis(*store->meeting(m.id)));
    // The start is raised to 0 before the length is capped at 30 s. The other order would have
    // ended the clip at 28.
    EXPECT_EQ(ranges.front(), std::make_pair(0.0, 30.0));
    // A moment whose clip could not be cut is dropped from both lists, so clips and moments stay
    // in step, and one failure does not end the run.
    ASSERT_EQ(analyzed.value("clips").toArray().size(), 1);
    EXPECT_EQ(analyzed.value("moments").toArray().first().toObject().value("id").toString(),
              "keep");
    // This is the Base64 form of the four bytes "RIFF".
    EXPECT_EQ(analyzed.value("clips").toArray().first().toObject().value("audioBase64").toString(),
              "UklGRg==");
    EXPECT_EQ(store->meeting(m.id)->voiceAnalysisStatus, InsightsStatus::Ready);
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(StoreTest, GranolaImportSavesNewMeetingsAsRowsAndDropsDuplicates) {
    Meeting existing;
    existing.id = QUuid::createUuid();
    existing.userId = LocalMeetingRepository::localUserID();
    existing.title = QStringLiteral("Dup");
    existing.source = QStringLiteral("granola");
    existing.createdAt = existing.updatedAt = QDateTime::currentDateTimeUtc().addDays(-3);
    LocalMeetingRepository::save(existing);
    // The note starts as a copy of the local meeting, so it arrives with the local owner and,
    // below, a foreign source. Both have to be replaced on import.
    Meeting note = existing;
    note.id = QUuid::createUuid();
    note.title = QStringLiteral("New from Granola");
    note.source = QStringLiteral("elsewhere");
    note.createdAt = note.updatedAt = QDateTime::currentDateTimeUtc();

    MeetingStoreServices services = withoutDemos();
    QList<Meeting> given;
    services.importGranola =
        [&](QList<Meeting> known,
            std::function<void(QString)> progress) -> QCoro::Task<GranolaImportResult> {
        // Keeping the list shows what the importer was told: the one meeting already known, which
        // it needs to find duplicates.
        given = known;
        progress(QStringLiteral("Fetching notes from Granola…"));
        GranolaImportResult result;
        result.imported = {note};
        result.removedDuplicates = {existing};
        result.skippedExisting = 4;
        co_return result;
    };
    store = makeStore(services);
    awaitTask(store->loadMeetings());
    QStringList texts;
    const GranolaImportResult result =
        awaitTask(store->importGranolaMeetings([&texts](QString text) { texts.append(text); }));
    ASSERT_EQ(given.size(), 1);
    // The first text comes from the importer and the second from the store as it saves the note,
    // both through the same callback.
    EXPECT_EQ(texts, (QStringList{"Fetching notes from Granola…", "Saving New from Granola…"}));
    ASSERT_EQ(result.imported.size(), 1);
    // The saved note belongs to the signed-in user and no longer to the local one.
    EXPECT_EQ(result.imported.first().userId, session.user.id);
    EXPECT_EQ(result.skippedExisting, 4);
    EXPECT_EQ(backend->tables().rows("meetings").first().toObject().value("source").toString(),
              "granola");
    EXPECT_TRUE(store->meeting(note.id));
    // The meeting that the importer named as a duplicate has left the list.
    EXPECT_FALSE(store->meeting(existing.id));
    EXPECT_EQ(analytics->events("granola_meetings_imported").size(), 1u);

    awaitTask(client->auth().signOut());
    try {
        awaitTask(store->importGranolaMeetings([](QString) {}));
        // Reaching this line means that nothing was thrown; without it the test would pass
        // silently.
        ADD_FAILURE() << "a signed-out import must fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.description(),
                  "Sign in to import Granola meetings, or turn on private mode to keep them on "
                  "this computer.");
    }
}

TEST_F(StoreTest, StallAndDocumentBookkeepingAcrossARefresh) {
    const QDateTime t = QDateTime(QDate(2025, 3, 4), QTime(10, 0), Qt::UTC);
    const Meeting m =
        seed("Analysed", t,
             {{"analysis_status", "ready"},
              {"analysis_version", "v1"},
              {"meeting_analysis", QJsonObject{{"ran_at", "r1"}, {"chapters", QJsonArray{}}}}});
    awaitTask(store->loadMeetings());
    // The document is loaded on its own, after the listing, so a later listing has to decide
    // whether it still fits the row.
    awaitTask(store->fetchAnalysisDocument(m.id));
    ASSERT_TRUE(store->meeting(m.id)->meetingAnalysis);

    // The same version refreshed keeps the loaded document; another version drops it.
    awaitTask(store->loadMeetings());
    EXPECT_TRUE(store->meeting(m.id)->meetingAnalysis);
    // The version changes in the table alone, as if another computer had run the analysis again.
    updateRow(m.id, {{"analysis_version", "v2"}});
    awaitTask(store->loadMeetings());
    EXPECT_FALSE(store->meeting(m.id)->meetingAnalysis);

    Meeting running = *store->meeting(m.id);
    running.analysisStatus = InsightsStatus::Analyzing;
    running.updatedAt = t;
    // The limit of 420 s is still within bounds: a run counts as stale from the first second after
    // it.
    EXPECT_FALSE(store->isChapterAnalysisStale(running, t.addSecs(420)));
    EXPECT_TRUE(store->isChapterAnalysisStale(running, t.addSecs(421)));
}

TEST_F(StoreTest, ResumingFollowsOnlyARunThatIsStillMoving) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Both rows claim to be analyzing and differ in when they were last changed: now, or 600 s
    // ago, which is beyond the 420 s limit.
    const Meeting fresh = seed("Running", now, {{"analysis_status", "analyzing"}});
    const Meeting stalled = seed("Stalled", now.addSecs(-600), {{"analysis_status", "analyzing"}});
    awaitTask(store->loadMeetings());
    later(60, {{"analysis_status", "ready"}}, fresh.id);
    backend->clearRequests();
    awaitTask(store->resumeChapterAnalysisPoll(stalled.id));
    // A stalled run is turned away from the row already in the list, without asking the backend.
    EXPECT_EQ(requestsTo("/rest/v1/meetings"), 0);
    awaitTask(store->resumeChapterAnalysisPoll(fresh.id));
    EXPECT_EQ(store->meeting(fresh.id)->analysisStatus, InsightsStatus::Ready);
    EXPECT_FALSE(store->chapterInFlight().contains(fresh.id));
}

TEST_F(StoreTest, AnInsightsPollThatTimesOutChangesNothing) {
    const Meeting m =
        seed("Slow", QDateTime::currentDateTimeUtc(), {{"insights_status", "analyzing"}});
    awaitTask(store->loadMeetings());
    QDateTime fake = QDateTime::currentDateTimeUtc();
    // With 50 s added at each reading of the clock, the fourth reading is already past the 180 s.
    store->timing.insightsPollDeadline = 180;
    store->clock = [&fake] { return fake = fake.addSecs(50); };
    backend->clearRequests();
    awaitTask(store->pollInsights(*store->meeting(m.id)));
    EXPECT_EQ(requestsTo("/rest/v1/meetings"), 3);  // reads at 50, 100 and 150 s of the fake clock
    // A timeout says nothing about the run itself, which may still finish. The status is left as
    // it was and no error is shown.
    EXPECT_EQ(store->meeting(m.id)->insightsStatus, InsightsStatus::Analyzing);
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(StoreTest, AVoicePollAtItsDeadlineTakesAReadyRowFromTheLastRead) {
    const Meeting m =
        seed("Voice", QDateTime::currentDateTimeUtc(), {{"voice_analysis_status", "analyzing"}});
    awaitTask(store->loadMeetings());
    QDateTime fake = QDateTime::currentDateTimeUtc();
    store->timing.voicePollDeadline = 180;
    // The clock passes the 180 s deadline at its second step, so the poll gets one regular read
    // and then the final one.
    store->clock = [&fake] { return fake = fake.addSecs(100); };
    // Becomes ready only after the poll's reads: the one last read finds it.
    backend->addFault({"GET", "/rest/v1/meetings", Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"message", "busy"}}), 0, 1});
    // The regular read fails with the 500, and the final one still finds the row analyzing, so
    // this time the poll gives up and marks the run as failed.
    awaitTask(store->pollVoiceAnalysis(*store->meeting(m.id)));
    EXPECT_EQ(store->errorMessage(), "Voice analysis timed out. Tap Re-analyze to try again.");
    EXPECT_EQ(store->meeting(m.id)->voiceAnalysisStatus, InsightsStatus::Failed);

    updateRow(m.id, {{"voice_analysis_status", "ready"}});
    // The same fault again, used once: the regular read is lost, but the final read sees the row
    // that is now ready.
    backend->addFault({"GET", "/rest/v1/meetings", Fault::Kind::Respond,
                       Response::json(500, QJsonObject{{"message", "busy"}}), 0, 1});
    backend->clearRequests();
    awaitTask(store->pollVoiceAnalysis(*store->meeting(m.id)));
    EXPECT_EQ(store->meeting(m.id)->voiceAnalysisStatus, InsightsStatus::Ready);
    // The two requests are the failed read and the final one. Writing a status would have made a
    // third.
    EXPECT_EQ(requestsTo("/rest/v1/meetings"), 2);  // no failed status was written back
}

TEST_F(StoreTest, RowsWithOddLenientColumnsAreListedAndADocumentOfTheWrongShapeIsDropped) {
    const Meeting m = seed("Odd", QDateTime::currentDateTimeUtc(),
                           {{"insights", "not an object"},
                            {"analysis_summary", "2"},
                            {"analysis_status", 3},
                            {"attendees", QJsonValue::Null},
                            {"timestamped_transcript", QJsonObject{{"items", QJsonArray{}}}},
                            {"meeting_analysis", QJsonArray{1, 2}},
                            {"analysis_version", "v1"}});
    // One row with bad optional columns must not fail the listing, since that would hide the
    // user's other meetings too.
    awaitTask(store->loadMeetings());
    ASSERT_FALSE(store->errorMessage()) << store->errorMessage()->toStdString();
    const Meeting listed = *store->meeting(m.id);
    EXPECT_FALSE(listed.insights);
    EXPECT_FALSE(listed.analysisSummary);
    // A status that is no text still reads as a status, namely pending, while the other odd
    // columns come out unset.
    EXPECT_EQ(listed.analysisStatus, InsightsStatus::Pending);
    // An object without "segments" is not taken for an empty transcript.
    EXPECT_FALSE(listed.timestampedTranscript);
    awaitTask(store->fetchAnalysisDocument(m.id));
    EXPECT_FALSE(store->meeting(m.id)->meetingAnalysis);
    // A document that is an array is recorded as a failed load, in the same place as a missing
    // one.
    EXPECT_TRUE(store->analysisLoadFailed().contains(m.id));
}

}  // namespace
}  // namespace tessarine::testing

namespace tessarine::testing {
namespace {

// The list holds the archive's meetings without their bulk; nothing written back loses it.
TEST_F(StoreTest, AMeetingListedWithoutItsBulkIsSavedWhole) {
    Meeting local;
    local.id = QUuid::createUuid();
    local.userId = LocalMeetingRepository::localUserID();
    local.source = LocalMeetingRepository::localSource.toString();
    local.title = QStringLiteral("Offline chat");
    local.transcript = QStringLiteral("Me: hello there\nThem: hi");
    local.timestampedTranscript = QList<TranscriptSegment>{
        TranscriptSegment::make(TranscriptSegment::Speaker::Me, QStringLiteral("hello there"), 0, 2,
                                0.9),
        TranscriptSegment::make(TranscriptSegment::Speaker::Them, QStringLiteral("hi"), 2, 3, 0.9)};
    local.insights =
        QJsonObject{{"recommendations", QJsonArray{QJsonObject{{"title", "Pause more"}}}}};
    local.meetingAnalysis = MeetingAnalysis::fromJson(QJsonObject{
        {"chapters",
         QJsonArray{QJsonObject{{"n", 0}, {"title", "Opening"}, {"verdict", "went_well"}}}}});
    local.createdAt = local.updatedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    // The whole meeting goes to disk, and the local variable stays as the reference for every
    // later comparison.
    LocalMeetingRepository::save(local);

    awaitTask(store->loadMeetings());
    ASSERT_TRUE(store->isListedWithoutBulk(local.id));
    const Meeting listed = *store->meeting(local.id);
    // The listed copy still knows that there was a transcript, although the words are gone. Code
    // that needs the text has to ask for the whole meeting.
    EXPECT_TRUE(listed.hasTranscript());
    EXPECT_NE(listed.transcript, local.transcript);
    EXPECT_TRUE(listed.timestampedTranscript->at(0).text.isEmpty());
    // The insights object itself stays and loses just its large parts.
    EXPECT_FALSE(listed.insights->contains("recommendations"));
    EXPECT_EQ(analysisCounts(listed), std::make_pair(qint64(0), qint64(1)));

    // Each call reads the file again and compares it with the original, and the text passed in
    // names the step that broke it.
    const auto intact = [&](const char* after) {
        const auto file = LocalMeetingRepository::load(local.id);
        ASSERT_TRUE(file) << after;
        EXPECT_EQ(file->timestampedTranscript->at(0).text, QStringLiteral("hello there")) << after;
        EXPECT_EQ(file->transcript, local.transcript) << after;
        EXPECT_EQ(file->insights, local.insights) << after;
        EXPECT_EQ(file->meetingAnalysis, local.meetingAnalysis) << after;
    };
    // The note is set on a listed copy whose texts are empty. Writing that copy to the file as it
    // stands would erase the transcript.
    store->setProcessingNote(QStringLiteral("Summary failed: offline"), local.id);
    intact("a processing note");
    EXPECT_TRUE(store->isListedWithoutBulk(local.id));

    const auto whole = awaitTask(store->wholeMeeting(local.id));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->timestampedTranscript->at(1).text, QStringLiteral("hi"));
    EXPECT_EQ(whole->transcript, local.transcript);
    // The whole meeting comes from the file and still carries the note that was set after the
    // listing.
    EXPECT_EQ(whole->processingNote, QStringLiteral("Summary failed: offline"));

    // This copy has empty texts as well. The update must take the title from it and the bulk from
    // the file.
    Meeting renamed = *store->meeting(local.id);
    renamed.title = QStringLiteral("Renamed");
    EXPECT_TRUE(awaitTask(store->updateMeeting(renamed)));
    intact("an update of the listed copy");
    EXPECT_EQ(LocalMeetingRepository::load(local.id)->title, QStringLiteral("Renamed"));
    EXPECT_FALSE(store->isListedWithoutBulk(local.id));  // the list now holds it whole

    // The update left the meeting whole in the list. Listing again takes the bulk away, so the
    // insights below are applied to a lean copy.
    awaitTask(store->loadMeetings());
    store->applyLocalInsights(*store->meeting(local.id), QJsonObject{{"meetingType", "standup"}});
    const auto file = LocalMeetingRepository::load(local.id);
    EXPECT_EQ(file->timestampedTranscript->at(0).text, QStringLiteral("hello there"));
    EXPECT_EQ(file->meetingAnalysis, local.meetingAnalysis);
    EXPECT_EQ(file->meetingType, QStringLiteral("standup"));
}

}  // namespace
}  // namespace tessarine::testing
