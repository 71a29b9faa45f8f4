// The notes import against the loopback notes API of tools/local-backend, with the key in the
// test Secret Service.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <QQuickItem>

#include "BackendFixture.h"
#include "NotesFunctions.h"
#include "QmlView.h"
#include "TestSupport.h"
#include "app/MeetingServicesOnBackend.h"
#include "app/ServicesForSettings.h"
#include "design/Palette.h"
#include "foundation/LocalAISettings.h"
#include "foundation/UserDefaults.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingStore.h"
#include "settings/GranolaImporter.h"
#include "settings/ProfileSettingsModel.h"

namespace tessarine::testing {
namespace {

namespace G = GranolaImporter;
using localbackend::NotesServer;

// The text needs its own offset, here a "Z": Qt reads an ISO date without one as local time, and
// the expected instants would then shift with the machine's time zone.
QDateTime at(const char* text) {
    return QDateTime::fromString(QString::fromUtf8(text), Qt::ISODate);
}

// Each test starts with a listening server, a stored key equal to the one the server is given, and
// no legacy import list. The importer finds the server through the environment, so that variable
// has to be set before a run.
class GranolaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen());
        qputenv("TESSARINE_GRANOLA_API_URL", server.url().toString().toUtf8());
        server.apiKey = QStringLiteral("grn_test_key");
        ASSERT_TRUE(awaitTask(G::saveAPIKey(QStringLiteral("grn_test_key"))));
        // UserDefaults::standard() is shared between tests. A list left by another one would
        // switch on the removal of duplicates, so it is cleared both here and in TearDown.
        UserDefaults::standard().remove(G::legacyImportListKey);
    }
    void TearDown() override {
        awaitTask(G::deleteAPIKey());
        UserDefaults::standard().remove(G::legacyImportListKey);
        qunsetenv("TESSARINE_GRANOLA_API_URL");
    }

    // Waits for the whole import and rethrows its error. Progress is emptied first, so the texts
    // belong to the latest run alone, and the callback may hold this because the run has ended
    // before the function returns.
    G::ImportResult run(const QList<Meeting>& existing = {}) {
        progress.clear();
        return awaitTask(
            G::importMeetings(existing, [this](QString text) { progress.append(text); }));
    }
    // The description of the error a run fails with.
    QString failure(const QList<Meeting>& existing = {}) {
        // A run that succeeds is recorded with ADD_FAILURE, since the fatal ASSERT macros cannot
        // be used in a function that returns a value. The empty string then fails the caller's
        // comparison as well.
        try {
            run(existing);
        } catch (const std::exception&) {
            return describe(std::current_exception());
        }
        ADD_FAILURE() << "the run succeeded";
        return {};
    }
    // Path and query of each request since the last clearRequests(), in order of arrival and still
    // percent-encoded, so tests can check both the sequence and the encoding.
    QStringList targets() const {
        QStringList list;
        for (const auto& request : server.requests())
            list.append(QString::fromUtf8(request.target));
        return list;
    }
    // Adds n0, n1 and so on, dated one day apart from 2024-05-01. Ids restart at n0 on each call,
    // so a second call needs server.notes cleared first or the ids come twice.
    void seed(int count, int segments = 3) {
        for (int i = 0; i < count; ++i)
            server.notes.append(NotesServer::makeNote(
                QStringLiteral("n%1").arg(i), QStringLiteral("Note %1").arg(i),
                at("2024-05-01T10:00:00Z").addDays(i), segments));
    }

    TempDataRoot root;
    NotesServer server;
    QStringList progress;
};

// --- the key ---------------------------------------------------------------------------------

TEST_F(GranolaTest, KeyIsStoredTrimmedAndBadTextsLeaveTheStoredKey) {
    // Blanks and line breaks around the key are cut off before it is stored, while those inside it
    // lead to a refusal, as the next cases show.
    ASSERT_TRUE(awaitTask(G::saveAPIKey(QStringLiteral("  grn_new\n"))));
    EXPECT_EQ(awaitTask(G::loadAPIKey()), u"grn_new");
    // Four refusals: nothing left after trimming, a line break inside, which would start another
    // header line in the request, a control character, and a text that is too long at 9000
    // characters. Each returns false and leaves the earlier key readable.
    for (const QString& bad : {QStringLiteral(" \n\t "), QStringLiteral("grn\r\nX-Other: 1"),
                               QStringLiteral("grn\x01"), QString(9000, u'k')}) {
        EXPECT_FALSE(awaitTask(G::saveAPIKey(bad))) << bad.left(20).toStdString();
        EXPECT_EQ(awaitTask(G::loadAPIKey()), u"grn_new") << "the stored key stays";
    }

    awaitTask(G::deleteAPIKey());
    EXPECT_FALSE(awaitTask(G::hasAPIKey()));
    // The missing key is noticed before the first progress text and before the list is asked for.
    EXPECT_EQ(failure(), GranolaError::missingKey().description());
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_TRUE(server.requests().isEmpty()) << "no request without a key";
}

TEST_F(GranolaTest, TheKeyGoesOnlyInTheAuthorizationHeaderAndOnlyToSafeHosts) {
    seed(1);
    run();
    ASSERT_FALSE(server.requests().isEmpty());
    for (const auto& request : server.requests()) {
        EXPECT_EQ(request.authorization, "Bearer grn_test_key");
        EXPECT_FALSE(request.target.contains("grn_test_key"));
    }
    // Forgets the good run's requests, so the check after the loop sees just those made for the
    // refused addresses.
    server.clearRequests();
    // Each address breaks a different part of the rule: plain http to a host that is not this
    // computer, this computer but with another scheme, and a text without any scheme. The run
    // fails before a request is sent.
    for (const char* unsafe : {"http://example.com", "ftp://127.0.0.1", "not a url"}) {
        qputenv("TESSARINE_GRANOLA_API_URL", unsafe);
        EXPECT_EQ(failure(),
                  u"The Granola address is not an https address (or http on this computer).")
            << unsafe;
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

// --- replies and failures --------------------------------------------------------------------

TEST_F(GranolaTest, AFailedListPageFailsTheRunWithItsDescription) {
    // Longer than what the error text quotes: the 500 case expects the first 200 of these 1000
    // characters.
    const QByteArray longBody(1000, 'x');
    // The 401 and 403 texts are fixed, while other error statuses give the number and the start of
    // the body, with each invalid UTF-8 byte shown as U+FFFD. With status 200 the shape decides:
    // one element of "notes" that is no object spoils the page, even beside a good one.
    struct Case {
        int status;
        QByteArray body;
        QString description;
    } cases[] = {
        {401, "{\"error\":\"bad\"}",
         u"Granola rejected the API key. Generate a new key in the Granola app."_qs},
        {403, "",
         u"This Granola key is missing the notes scope, or the plan does not include API access."_qs},
        {500, longBody, u"Granola returned an error (500): "_qs + QString(200, u'x')},
        {502, "\xff\xfe oops", u"Granola returned an error (502): \uFFFD\uFFFD oops"_qs},
        {200, "[1,2]", u"Unexpected response from Granola: not a JSON object"_qs},
        {200, "{\"notes\":[{\"id\":\"a\"},\"b\"]}",
         u"Unexpected response from Granola: no notes array"_qs},
        {200, "{\"notes\":{}}", u"Unexpected response from Granola: no notes array"_qs},
    };
    for (const Case& c : cases) {
        // A scripted reply takes the place of the server's own for one request, so each round
        // scripts its own. The 403 case has an empty body and sends "{}" instead.
        server.script("/v1/notes", c.status, c.body.isEmpty() ? QByteArray("{}") : c.body);
        EXPECT_EQ(failure(), c.description) << c.status << " " << c.body.left(30).toStdString();
    }
    // A 2xx body that is not JSON at all.
    for (const QByteArray& body : {QByteArray("<html>oops</html>"), QByteArray(" ")}) {
        // Just the start of the message is compared, which leaves the details after it free to
        // differ by body.
        server.script("/v1/notes", 200, body);
        EXPECT_TRUE(failure().startsWith(u"Granola's reply could not be read as JSON"))
            << body.toStdString();
    }
}

TEST_F(GranolaTest, PagesFollowTheCursorAndEndWhenNoneComes) {
    seed(5);
    // Five notes in pages of two make three list requests, and the expected order shows that a
    // page's notes are fetched before the next page is asked for. The cursor "page+2" travels as
    // page%2B2, because a bare plus in a query can be read as a space.
    server.pageSize = 2;
    const G::ImportResult result = run();
    ASSERT_EQ(result.imported.size(), 5);
    EXPECT_EQ(result.imported[4].title, u"Note 4");
    EXPECT_EQ(
        targets(),
        (QStringList{u"/v1/notes"_qs, u"/v1/notes/n0?include=transcript"_qs,
                     u"/v1/notes/n1?include=transcript"_qs, u"/v1/notes?cursor=page%2B2"_qs,
                     u"/v1/notes/n2?include=transcript"_qs, u"/v1/notes/n3?include=transcript"_qs,
                     u"/v1/notes?cursor=page%2B4"_qs, u"/v1/notes/n4?include=transcript"_qs}));
    EXPECT_EQ(progress.first(), u"Fetching notes from Granola…");
    EXPECT_EQ(progress.last(), u"Importing Note 4…");

    // A cursor is read only beside a boolean "hasMore" that is true.
    for (const char* body :
         {R"({"notes":[],"hasMore":true})", R"({"notes":[],"hasMore":false,"cursor":"x"})",
          R"({"notes":[],"hasMore":"true","cursor":"x"})"}) {
        // The three bodies are more without a cursor, a cursor with no more to come, and "true" as
        // a string. Each ends the listing after one request, without an error.
        server.clearRequests();
        server.script("/v1/notes", 200, body);
        EXPECT_TRUE(run().imported.isEmpty());
        EXPECT_EQ(server.requests().size(), 1) << body;
    }
}

TEST_F(GranolaTest, ARepeatedCursorEndsTheListingInsteadOfLoopingForEver) {
    // The first page hands out "a b&c" and the page under that cursor hands it out again. The
    // importer notices on reading the second reply, so it stops after two requests and the run
    // fails. The space and the ampersand are encoded, or the cursor would be cut at the ampersand.
    server.script("/v1/notes", 200, R"({"notes":[],"hasMore":true,"cursor":"a b&c"})");
    server.script("/v1/notes?cursor=a%20b%26c", 200,
                  R"({"notes":[],"hasMore":true,"cursor":"a b&c"})");
    EXPECT_EQ(failure(), u"Unexpected response from Granola: the same page cursor came twice");
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(GranolaTest, ANoteTooLargeWithItsTranscriptIsFetchedWithoutAndItsTranscriptApart) {
    seed(2);
    // The server refuses this note when the transcript is asked for along with it, which forces
    // the path of three requests checked below.
    server.tooLargeWithTranscript = {u"n0"_qs};
    const G::ImportResult result = run();
    ASSERT_EQ(result.imported.size(), 2);
    // Three is the segment count seed() gives by default, so the transcript fetched on its own
    // arrived whole.
    EXPECT_EQ(result.imported[0].timestampedTranscript->size(), 3);
    // Entry 0 is the list request. After it come the note with its transcript, the note alone, and
    // the transcript alone.
    EXPECT_EQ(targets().mid(1, 3),
              (QStringList{u"/v1/notes/n0?include=transcript"_qs, u"/v1/notes/n0"_qs,
                           u"/v1/notes/n0/transcript"_qs}));

    // No separate transcript (404): the meeting comes without one. A transcript reply holding
    // both members gives "transcript".
    server.notes.clear();
    seed(2);
    server.clearRequests();
    server.script("/v1/notes/n0?include=transcript", 413);
    server.script("/v1/notes/n0/transcript", 404);
    // This reply succeeds but has no transcript member at all. That too leads to the separate
    // transcript request, not just a 413.
    server.script("/v1/notes/n1?include=transcript", 200, R"({"id":"n1","title":"T"})");
    server.script(
        "/v1/notes/n1/transcript", 200,
        R"({"segments":[{"text":"from segments"}],"transcript":[{"text":"from transcript"}]})");
    const G::ImportResult second = run();
    ASSERT_EQ(second.imported.size(), 2);
    // A missing transcript does not make the note a failure: it is imported with neither segments
    // nor text.
    EXPECT_FALSE(second.imported[0].timestampedTranscript);
    EXPECT_TRUE(second.imported[0].transcript.isEmpty());
    EXPECT_EQ(second.imported[1].transcript, u"Them: from transcript");
}

TEST_F(GranolaTest, AFailingNoteIsCountedAndTheOthersComeIn) {
    seed(3);
    // One note answers with an error status, the other with status 200 and an unreadable body.
    // Both add to the failed count, whereas the same faults on a list page end the whole run.
    server.script("/v1/notes/n1?include=transcript", 500);
    server.script("/v1/notes/n2?include=transcript", 200, "not json");
    const G::ImportResult result = run();
    EXPECT_EQ(result.imported.size(), 1);
    EXPECT_EQ(result.failed, 2);
    // The retry without the transcript is only for 413.
    EXPECT_EQ(targets().size(), 4);
}

// A fetched note is read from the reply's text, not through Qt's objects: the same rules must
// come out of both, on notes that lean on each fallback.
TEST_F(GranolaTest, AFetchedNoteBecomesTheMeetingMakeMeetingGivesForIt) {
    // Note a has empty texts, nameless attendees and every way of naming a segment's side. Note b
    // has a plain text transcript with a NUL and a date in milliseconds. In c a date without a
    // time gives way to started_at, and a transcript element is no object. Note d has a number too
    // large for a date and a null transcript. Note e has a start of 2^64, one past the largest
    // unsigned 64-bit integer, and an end below zero.
    const char* notes[] = {
        R"({"id":"a","title":"","summary":"","summary_markdown":"S","created_at":"2024-05-01T10:00:00.250+02:00",
            "attendees":[{"name":""},{"email":"e@x"},{"name":"N","email":"m@x"}],
            "transcript":[{"text":"hi","source":"microphone","diarization_label":"A","start_time":1,"end_time":2},
                          {"text":"hello","speaker":{"source":"speaker"},"diarization_label":"B","start":3},
                          {"text":"","source":"microphone"},{"text":7},
                          {"text":"again","start_time":"5","end":90},
                          {"text":"mic?","speaker":{"source":"system"},"source":"microphone"}]})",
        R"({"id":"b","title":"T","createdAt":1714557600000,"attendees":[],
            "transcript":"one two three ünïcödé \u0000 end"})",
        R"({"id":"c","date":"2024-05-01","started_at":1714557600,"attendees":["x","y"],
            "transcript":[{"text":"a"},"not an object"]})",
        R"({"id":"d","created_at":1e308,"attendees":[1],"transcript":null,
            "notes_markdown":"N","speaker":{"source":"microphone"}})",
        R"({"id":"e","transcript":[{"text":"big","start_time":18446744073709551616,"end_time":-1}]})",
    };
    QHash<QString, QJsonObject> served;
    for (const char* text : notes) {
        const QJsonObject note = QJsonDocument::fromJson(QByteArray(text)).object();
        // Text that does not parse yields an empty object, so a slip in the table stops the test
        // here instead of comparing two empty meetings.
        ASSERT_FALSE(note.isEmpty()) << text;
        served.insert(note.value(u"id").toString(), note);
        server.notes.append(note);
    }
    // Cuts the list entries down to id and title, so the remaining fields have to come from the
    // fetched notes. That is why a summary holding just the id is enough for the expected meeting.
    server.summaryKeys = {QStringLiteral("id"), QStringLiteral("title")};
    const G::ImportResult result = run();
    ASSERT_EQ(result.imported.size(), qsizetype(std::size(notes))) << result.failed;
    for (const QString& id : served.keys()) {
        // Looked up by id because QHash hands out its keys in no fixed order.
        const auto fetched =
            std::find_if(result.imported.begin(), result.imported.end(),
                         [&](const Meeting& m) { return m.id == G::meetingID(id); });
        ASSERT_NE(fetched, result.imported.end()) << id.toStdString();
        QJsonObject summary{{QStringLiteral("id"), id}};
        Meeting expected = G::makeMeeting(G::meetingID(id), served.value(id), summary);
        Meeting got = *fetched;
        // Segment ids are fresh in every mapping; dates without one are the time of mapping.
        if (got.timestampedTranscript && expected.timestampedTranscript) {
            // The sizes must match before the loop indexes both lists. If just one side has
            // segments this block is skipped, and the difference is left to the comparison at the
            // end.
            ASSERT_EQ(got.timestampedTranscript->size(), expected.timestampedTranscript->size());
            for (qsizetype i = 0; i < got.timestampedTranscript->size(); ++i)
                (*got.timestampedTranscript)[i].id = (*expected.timestampedTranscript)[i].id;
        }
        // Neither note has a usable date, so each mapping took the current time at its own moment.
        // The two must lie within a minute of each other, and are then made equal so the remaining
        // fields can be compared.
        if (id == u"d" || id == u"e") {
            EXPECT_LT(std::abs(got.createdAt.secsTo(expected.createdAt)), 60);
            got.createdAt = expected.createdAt;
            got.updatedAt = expected.updatedAt;
        }
        EXPECT_EQ(got, expected) << id.toStdString();
    }
}

TEST_F(GranolaTest, ANoteIdIsOnePercentEncodedPathSegment) {
    // Without encoding, the slash, question mark and hash would split the first id into path,
    // query and fragment. "%2e" becomes %252e, so it is not decoded into a dot, and "ü n" is
    // encoded by its UTF-8 bytes. ".." has no character that encoding would change, so it has to
    // be refused, and no request is made for it.
    for (const char* id : {"a/b?c#d", "..", "%2e", "ü n"})
        server.notes.append(
            NotesServer::makeNote(QString::fromUtf8(id), u"Odd"_qs, at("2024-05-01T10:00:00Z"), 1));
    const G::ImportResult result = run();
    EXPECT_EQ(result.imported.size(), 3);
    EXPECT_EQ(result.failed, 1) << "\"..\" is refused: it would name the list";
    EXPECT_EQ(targets().mid(1), (QStringList{u"/v1/notes/a%2Fb%3Fc%23d?include=transcript"_qs,
                                             u"/v1/notes/%252e?include=transcript"_qs,
                                             u"/v1/notes/%C3%BC%20n?include=transcript"_qs}));
}

TEST_F(GranolaTest, SummariesWithoutAStringIdArePassedOver) {
    // A missing id, a number and an empty string are ignored, counting neither as failed nor as
    // skipped. The fourth entry is good apart from its title, and seed(1) supplies the note behind
    // it.
    server.script("/v1/notes", 200, R"({"notes":[{},{"id":12},{"id":""},{"id":"n0","title":7}]})");
    seed(1);
    const G::ImportResult result = run();
    EXPECT_EQ(result.imported.size(), 1);
    EXPECT_EQ(result.failed + result.skippedExisting, 0);
    EXPECT_EQ(progress.last(), u"Importing n0…") << "a title that is no string names the id";
}

// --- earlier imports -------------------------------------------------------------------------

TEST_F(GranolaTest, ASecondRunMakesNoNoteRequestAndRepairsOnlyDatesOffByMoreThanAMinute) {
    seed(4);
    const G::ImportResult first = run();
    ASSERT_EQ(first.imported.size(), 4);
    QList<Meeting> existing = first.imported;
    // The limit is exclusive: 61 seconds off is repaired, exactly 60 is left alone. Meeting 0
    // keeps its date and needs nothing.
    existing[1].createdAt = existing[1].createdAt.addSecs(61);
    existing[2].createdAt = existing[2].createdAt.addSecs(-60);
    // Kept in the hosted database: never repaired.
    existing[3].userId = QUuid::createUuid();
    existing[3].createdAt = existing[3].createdAt.addDays(3);

    server.clearRequests();
    const G::ImportResult second = run(existing);
    // One list request and no note request, so the repaired date is taken from the list entry
    // itself.
    EXPECT_EQ(targets(), QStringList{u"/v1/notes"_qs});
    EXPECT_TRUE(second.imported.isEmpty());
    ASSERT_EQ(second.repaired.size(), 1);
    EXPECT_EQ(second.repaired[0].id, first.imported[1].id);
    EXPECT_EQ(second.repaired[0].createdAt, first.imported[1].createdAt);
    // A repair sets updatedAt to the corrected creation date too, as a first import does.
    EXPECT_EQ(second.repaired[0].updatedAt, first.imported[1].createdAt);
    // A repaired meeting is not counted as skipped: four known notes less one repair gives three.
    EXPECT_EQ(second.skippedExisting, 3);
}

TEST_F(GranolaTest, LegacyDuplicatesOnlyWithTheOldListAndNoFailure) {
    seed(1);
    // An earlier local import the list no longer names, same title but for blanks and case.
    Meeting old = G::makeMeeting(G::meetingID(u"gone"_qs), QJsonObject{{"title", " note 0 "}}, {});
    Meeting withNotes =
        G::makeMeeting(G::meetingID(u"gone2"_qs), QJsonObject{{"title", "NOTE 0"}}, {});
    // Notes written by the user protect a meeting: its title matches just as well, yet it does not
    // turn up among the duplicates.
    withNotes.notes = u"mine"_qs;
    const QList<Meeting> existing{old, withNotes};

    EXPECT_TRUE(run(existing).removedDuplicates.isEmpty()) << "no legacy list";

    // The entry "x" matches no meeting here, so it is the presence of the list that matters and
    // not what it names.
    UserDefaults::standard().set(G::legacyImportListKey, QStringList{u"x"_qs});
    // Used up by the next run. The run after it gets the seeded note and has no failure, which
    // makes the removal possible.
    server.script("/v1/notes/n0?include=transcript", 500);
    EXPECT_TRUE(run(existing).removedDuplicates.isEmpty()) << "a note failed";

    const G::ImportResult result = run(existing);
    ASSERT_EQ(result.removedDuplicates.size(), 1);
    EXPECT_EQ(result.removedDuplicates[0].id, old.id);

    // The import merely reports duplicates. discardLegacyImports() is what deletes the file and
    // drops the legacy list, so the meeting must first exist on disk for the check to mean
    // anything.
    LocalMeetingRepository::save(old);
    G::discardLegacyImports(result.removedDuplicates);
    EXPECT_FALSE(LocalMeetingRepository::load(old.id));
    EXPECT_FALSE(G::hasLegacyImportList());
}

// --- values ----------------------------------------------------------------------------------

TEST(GranolaValues, DatesAsSecondsMillisecondsAndInternetDateTimes) {
    const QDateTime instant = at("2024-05-01T10:00:00Z");
    const double seconds = double(instant.toSecsSinceEpoch());
    EXPECT_EQ(G::parseDate(seconds), instant);
    EXPECT_EQ(G::parseDate(seconds * 1000), instant);
    // Exactly 10^12 counts as seconds (beyond the year 9999, so no date); above it, milliseconds.
    EXPECT_FALSE(G::parseDate(1e12));
    // Read as milliseconds, 1,000,000,001,000 is 1,000,000,001 seconds.
    EXPECT_EQ(G::parseDate(1e12 + 1000), QDateTime::fromSecsSinceEpoch(1'000'000'001LL, Qt::UTC));
    // Negative numbers are valid and count back from 1970: minus 86400 is one day earlier.
    EXPECT_EQ(G::parseDate(-86400.0), at("1969-12-31T00:00:00Z"));
    // 12:00 at +02:00 is 10:00 UTC, and the quarter second is kept.
    EXPECT_EQ(G::parseDate(u"2024-05-01T12:00:00.250+02:00"_qs), instant.addMSecs(250));
    EXPECT_EQ(G::parseDate(u"2024-05-01T10:00:00Z"_qs), instant);
    // A date without a time, or a time without an offset, does not name one instant and is
    // refused, as are numbers beyond the range of dates and values of other types.
    for (const QJsonValue& none :
         {QJsonValue(u"2024-05-01"_qs), QJsonValue(u"2024-05-01T10:00:00"_qs), QJsonValue(u""_qs),
          QJsonValue(u"yesterday"_qs), QJsonValue(1e308), QJsonValue(-1e308), QJsonValue(),
          QJsonValue(QJsonObject{}), QJsonValue(QJsonArray{1})})
        EXPECT_FALSE(G::parseDate(none)) << QJsonDocument(QJsonArray{none}).toJson().toStdString();

    // The first member that reads as a date, in the fixed order.
    EXPECT_EQ(G::firstDate(QJsonObject{
                  {"date", "junk"}, {"meeting_date", seconds}, {"startTime", seconds + 60}}),
              instant.addSecs(60));
}

TEST(GranolaValues, TheMeetingIdIsTheDigestsFirstSixteenBytes) {
    const QUuid id = G::meetingID(u"not_1"_qs);
    EXPECT_EQ(id, G::meetingID(u"not_1"_qs));
    EXPECT_NE(id, G::meetingID(u"not_2"_qs));
    // The digest covers "granola:" followed by the note id, and its bytes go in unchanged, with no
    // UUID version bits set. Later runs recognise imported notes by this id, so a change to the
    // prefix, hash or cut would make every earlier import look new.
    EXPECT_EQ(id.toRfc4122(),
              QCryptographicHash::hash("granola:not_1", QCryptographicHash::Sha256).left(16));
}

Meeting make(const char* note, const char* summary = "{}") {
    return G::makeMeeting(QUuid::createUuid(), QJsonDocument::fromJson(note).object(),
                          QJsonDocument::fromJson(summary).object());
}

QString words(int count) {
    return QStringList(count, u"word"_qs).join(u' ');
}

TEST(GranolaValues, SegmentsSidesTimesAndLabels) {
    const Meeting m = make(R"({"transcript":[
        {"text":"hi","source":"microphone","diarization_label":"A","start_time":1,"end_time":2},
        {"text":"hello","speaker":{"source":"speaker"},"diarization_label":"B","start":3},
        {"text":"","source":"microphone"},
        {"text":"again","start_time":"5","end":9},
        {"text":"mic?","speaker":{"source":"system"},"source":"microphone"}]})");
    ASSERT_TRUE(m.timestampedTranscript);
    const auto& s = *m.timestampedTranscript;
    // Five segments go in and the one with empty text is dropped, which moves the later ones up by
    // one index.
    ASSERT_EQ(s.size(), 4);
    EXPECT_EQ(s[0].speaker, TranscriptSegment::Speaker::Me);
    EXPECT_FALSE(s[0].speakerLabel) << "the user's side keeps no label";
    EXPECT_EQ(s[1].speaker, TranscriptSegment::Speaker::Them);
    EXPECT_EQ(s[1].speakerLabel, u"B");
    EXPECT_EQ(s[1].startTime, 3);
    EXPECT_EQ(s[1].endTime, 3) << "no end: it ends where it starts";
    EXPECT_EQ(s[2].startTime, 0) << "a start given as text";
    EXPECT_EQ(s[2].endTime, 9);
    EXPECT_EQ(s[3].speaker, TranscriptSegment::Speaker::Them) << "the speaker object's source wins";
    // A line opens with the label if there is one, else with the side. Neighbouring segments of
    // the same speaker share a line, so "again" and "mic?" are joined.
    EXPECT_EQ(m.transcript, u"Me: hi\nB: hello\nThem: again mic?");
    // The last segment ends at 9 seconds, and a minute is the least a meeting lasts.
    EXPECT_EQ(m.duration, 60);
    EXPECT_EQ(m.source, u"granola");
    EXPECT_EQ(m.userId, LocalMeetingRepository::localUserID());
}

// Words are counted in the transcript text, whose "Them:" is one of them.
TEST(GranolaValues, DurationFromSegmentsOrWords) {
    // The result is the largest of the segments' end, the words at 150 a minute, and 60 seconds.
    // 299 words plus "Them:" make 300, or 120 seconds, which beats the end at 45. 100 words give
    // 40 seconds, so the minimum holds. Plain text gets no "Them:", so 450 words make 180.
    struct Case {
        QByteArray note;
        double duration;
    } cases[] = {
        {R"({"transcript":[{"text":")" + words(299).toUtf8() + R"(","end_time":45}]})", 120},
        {R"({"transcript":[{"text":")" + words(99).toUtf8() + R"(","end_time":45}]})", 60},
        {R"({"transcript":[{"text":"a","end_time":61}]})", 61},
        {R"({"transcript":")" + words(450).toUtf8() + R"("})", 180},
        {R"({"transcript":""})", 60},
    };
    for (const Case& c : cases)
        EXPECT_EQ(make(c.note.constData()).duration, c.duration) << c.note.left(60).toStdString();
    const Meeting text = make(R"({"transcript":"We agreed."})");
    EXPECT_EQ(text.transcript, u"We agreed.");
    // A transcript given as one string is kept as text, without a speaker prefix and without
    // segments.
    EXPECT_FALSE(text.timestampedTranscript);
}

TEST(GranolaValues, TitleSummaryAttendeesAndDateFallBackInOrder) {
    const Meeting full =
        make(R"({"title":"","summary":"","summary_markdown":"S2","notes_markdown":"S3",
        "attendees":[{"name":"Ada","email":"a@x"},{"email":"g@x"},{"name":""},{}],"created_at":"2024-05-01T10:00:00Z"})",
             R"({"title":"From list","attendees":["Z"],"date":1})");
    // The note's own title is empty, so the list entry's is used. An empty string counts as absent
    // for the summary as well, and summary_markdown comes before notes_markdown.
    EXPECT_EQ(full.title, u"From list");
    EXPECT_EQ(full.summary, u"S2");
    // A name is preferred to an email address, and an attendee with neither is left out. The note
    // has a list of its own, so "Z" is not consulted.
    EXPECT_EQ(full.attendees, (QStringList{u"Ada"_qs, u"g@x"_qs}));
    EXPECT_EQ(full.createdAt, at("2024-05-01T10:00:00Z"));
    EXPECT_EQ(full.updatedAt, full.createdAt);

    const Meeting bare = make(R"({"attendees":[]})", R"({"attendees":["Z"],"date":86400})");
    EXPECT_EQ(bare.title, u"Granola meeting");
    EXPECT_FALSE(bare.attendees) << "an empty note list is taken, the summary's is not consulted";
    EXPECT_EQ(bare.createdAt, QDateTime::fromSecsSinceEpoch(86400, Qt::UTC));
    EXPECT_TRUE(bare.summary.isEmpty());

    // Mixed or other types count as absent: the summary's list is taken.
    EXPECT_EQ(make(R"({"attendees":["a",{"name":"b"}]})", R"({"attendees":["Z"]})").attendees,
              QStringList{u"Z"_qs});
    // A second of slack, so that a creation time without its milliseconds still passes.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    EXPECT_GE(make(R"({"date":"soon"})").createdAt, before) << "no date: now";

    // A title is one line and shown whole: a run of control characters, a NUL among them,
    // stands as one space instead of hiding what follows it; other characters stay as they are.
    struct Case {
        const char* json;
        QString title;
    };
    // CR, LF and tab in a row become one space. Just the control characters are replaced, and
    // ordinary spaces are not merged or trimmed: after "Red" the DEL turns into a space beside the
    // one already there, leaving two, and the escape character leaves one at the front.
    const Case titles[] = {
        {R"({"title":"Q3 planning\u0000with finance"})", u"Q3 planning with finance"_qs},
        {R"({"title":"Roadmap\r\n\treview"})", u"Roadmap review"_qs},
        {R"({"title":"\u001b[31mRed\u007f alert\u0085"})", u" [31mRed  alert "_qs},
        {R"({"title":"  Caf\u00e9 \ud83d\udc4b sync  "})", u"  Caf\u00e9 \U0001F44B sync  "_qs},
    };
    for (const Case& c : titles)
        EXPECT_EQ(make(c.json).title, c.title) << c.json;
    // A title taken from the list entry goes through the same replacement.
    EXPECT_EQ(make(R"({"title":""})", R"({"title":"List\u0000title"})").title, u"List title"_qs);
}

// --- saved by the real store, in the hosted database and on this computer ------------------

class GranolaStoreTest : public BackendTest {
protected:
    void SetUp() override {
        // Has to come first, because the store built below uses the client it sets up.
        BackendTest::SetUp();
        ASSERT_TRUE(notes.listen());
        qputenv("TESSARINE_GRANOLA_API_URL", notes.url().toString().toUtf8());
        ASSERT_TRUE(awaitTask(G::saveAPIKey(QStringLiteral("grn_store_key"))));
        // Starts from the default mode, in which imports go to the hosted database. Tests of the
        // local archive set the mode themselves.
        UserDefaults::standard().remove(LocalAISettings::processingModeKey);
        for (int i = 0; i < 3; ++i)
            notes.notes.append(NotesServer::makeNote(QStringLiteral("s%1").arg(i),
                                                     QStringLiteral("Stored %1").arg(i),
                                                     at("2024-06-01T09:00:00Z").addDays(i), 5));
        MeetingStoreServices services = meetingServicesOnBackend(*client);
        // Puts the real importer behind the store's service functions, so these tests run the
        // whole way from the notes API to the saved meeting.
        services.importGranola = G::importMeetings;
        services.hasLegacyImportList = G::hasLegacyImportList;
        services.discardLegacyImports = G::discardLegacyImports;
        store = std::make_unique<MeetingStore>(client.get(), services);
    }
    void TearDown() override {
        // The store holds a bare pointer to the client, so it has to go before the base class
        // tears down.
        store.reset();
        awaitTask(G::deleteAPIKey());
        UserDefaults::standard().remove(LocalAISettings::processingModeKey);
        qunsetenv("TESSARINE_GRANOLA_API_URL");
        BackendTest::TearDown();
    }
    // Unlike run() in the other fixture, this passes no list of existing meetings: the store
    // supplies its own.
    G::ImportResult import() {
        return awaitTask(store->importGranolaMeetings([](QString) {}));
    }
    qsizetype noteRequests() const {
        // The closing slash leaves out the list and its cursor pages. A separate transcript
        // request would be counted too, but these notes bring theirs along.
        return std::count_if(notes.requests().begin(), notes.requests().end(),
                             [](const auto& r) { return r.target.startsWith("/v1/notes/"); });
    }

    TempDataRoot root;
    NotesServer notes;
    std::unique_ptr<MeetingStore> store;
};

TEST_F(GranolaStoreTest, ImportedNotesBecomeRowsAndASecondRunAsksForNoNote) {
    // Without a signed-in user there would be no account for the rows to belong to.
    signIn(*client);
    const G::ImportResult first = import();
    ASSERT_EQ(first.imported.size(), 3);
    EXPECT_EQ(noteRequests(), 3);

    // A fresh store reads them back from the backend.
    auto reader = std::make_unique<MeetingStore>(client.get(), meetingServicesOnBackend(*client));
    awaitTask(reader->loadMeetings());
    QStringList titles;
    for (const Meeting& m : reader->meetings()) {
        if (m.source == u"granola") {
            titles.append(m.title);
            // value_or turns missing segments into an empty list, so their loss shows up as 0
            // against 5 instead of reading an empty optional.
            EXPECT_EQ(m.timestampedTranscript.value_or(QList<TranscriptSegment>()).size(), 5);
        }
    }
    titles.sort();
    EXPECT_EQ(titles, (QStringList{u"Stored 0"_qs, u"Stored 1"_qs, u"Stored 2"_qs}));

    notes.clearRequests();
    const G::ImportResult second = import();
    EXPECT_EQ(noteRequests(), 0);
    EXPECT_EQ(second.skippedExisting, 3);
    EXPECT_TRUE(second.imported.isEmpty());
}

TEST_F(GranolaStoreTest, InPrivateModeTheyBecomeFilesOfTheLocalArchive) {
    // Set before the import, and with no sign-in: in this mode the meetings are saved without an
    // account.
    UserDefaults::standard().set(LocalAISettings::processingModeKey,
                                 QStringLiteral("privateOffline"));
    ASSERT_EQ(import().imported.size(), 3);
    const QList<Meeting> files = LocalMeetingRepository::loadAll();
    ASSERT_EQ(files.size(), 3);
    for (const Meeting& m : files) {
        EXPECT_TRUE(LocalMeetingRepository::isLocalMeeting(m));
        // The title's last character is the note's number, so "Stored 2" leads back to the id
        // "s2".
        EXPECT_EQ(m.id, G::meetingID(u"s"_qs + m.title.right(1)));
    }
    // A new store (a later launch) finds them in the folder.
    store = std::make_unique<MeetingStore>(client.get(), [&] {
        MeetingStoreServices services = meetingServicesOnBackend(*client);
        services.importGranola = G::importMeetings;
        return services;
    }());
    notes.clearRequests();
    // loadMeetings() is not called here, yet the import knows all three from the folder and asks
    // for none of them.
    EXPECT_EQ(import().skippedExisting, 3);
    EXPECT_EQ(noteRequests(), 0);
}

// --- the card ---------------------------------------------------------------------------------

TEST_F(GranolaStoreTest, TheCardSavesTheKeyImportsAndShowsTheOutcome) {
    UserDefaults::standard().set(LocalAISettings::processingModeKey,
                                 QStringLiteral("privateOffline"));
    // SetUp stored a key. It has to be gone before the view creates the model, so that the card
    // opens in its state without one.
    awaitTask(G::deleteAPIKey());
    QmlView view(QmlView::Source{QUrl(u"qrc:/test/General.qml"_qs),
                                 "import QtQuick\nimport Tessarine\n"
                                 "Item { width: 560; property alias model: settings\n"
                                 "  ProfileSettingsModel { id: settings }\n"
                                 "  GranolaCard { width: 520; model: settings } }\n",
                                 {}},
                 QSize(560, 200), design::Palette::paperSunken());
    auto* model = view.root()->property("model").value<ProfileSettingsModel*>();
    ASSERT_TRUE(model);
    MeetingsForGranolaImport archive(*store);
    model->setGranolaArchive(&archive);
    QQuickItem* save = view.find(u"granolaSaveKey"_qs);
    ASSERT_TRUE(save->isVisible()) << "no key yet";
    EXPECT_FALSE(view.find(u"granolaImport"_qs)->isVisible());
    EXPECT_EQ(view.find(u"granolaDescription"_qs)->property("text").toString(),
              ProfileSettingsModel::granolaDescription(false, true));
    view.screenshot(u"settings"_qs, u"GranolaCard-noKey"_qs);

    // Spaces and tabs alone keep Save disabled; line breaks enable it, and saving them changes
    // nothing.
    QQuickItem* field = view.find(u"granolaKeyField"_qs);
    field->setProperty("text", u" \t "_qs);
    EXPECT_FALSE(save->isEnabled());
    field->setProperty("text", u"\n"_qs);
    EXPECT_TRUE(save->isEnabled());
    view.click(save);
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives a
    // mistaken save time to show.
    spin(100);
    EXPECT_FALSE(model->granolaHasKey());
    EXPECT_FALSE(awaitTask(G::hasAPIKey()));
    EXPECT_EQ(field->property("text").toString(), u"\n") << "the refused text stays";

    field->setProperty("text", u"  grn_store_key  "_qs);
    view.click(save);
    // Saving runs in the background. Once it succeeds the model reports the key, which was stored
    // trimmed, and the field is emptied.
    ASSERT_TRUE(waitFor([&] { return model->granolaHasKey(); }));
    EXPECT_EQ(awaitTask(G::loadAPIKey()), u"grn_store_key");
    EXPECT_TRUE(field->property("text").toString().isEmpty());
    EXPECT_EQ(
        view.find(u"granolaDescription"_qs)->property("text").toString(),
        u"Import your Granola meetings. They are stored on this computer like recorded ones.");

    // The import shows its progress, then its outcome; a second window joins the run.
    notes.script(
        "/v1/notes", 200,
        R"({"notes":[{"id":"s0","title":"Stored 0"},{"id":"gone","title":"Gone"}],"hasMore":true,"cursor":"page+2"})");
    QStringList shown;
    // Collects each text once, in order of appearance, and just while the run is on, so the final
    // outcome is not among them.
    QObject::connect(model, &ProfileSettingsModel::granolaChanged, model, [&] {
        if (model->isImportingGranola() && !shown.contains(model->granolaStatus()))
            shown.append(model->granolaStatus());
    });
    // Started and joined before the loop runs again, so both are seen before the run ends.
    QMetaObject::invokeMethod(view.find(u"granolaImport"_qs), "clicked");
    EXPECT_EQ(view.find(u"granolaImport"_qs)->property("text").toString(), u"Importing…");
    EXPECT_FALSE(view.find(u"granolaImport"_qs)->isEnabled());
    // It has no archive set, so it could not have started an import of its own.
    ProfileSettingsModel reopened;
    reopened.startGranolaImport();
    EXPECT_TRUE(reopened.isImportingGranola()) << "joins the run without a store of its own";
    ASSERT_TRUE(waitFor([&] { return !model->isImportingGranola(); }));
    EXPECT_EQ(shown.first(), u"Connecting to Granola…");
    EXPECT_TRUE(shown.contains(u"Importing Gone…"_qs)) << shown.join(u'|').toStdString();
    // "s0" comes in from the scripted page, "gone" does not exist on the server and fails, and the
    // cursor "page+2" leads to the server's own list from its third note on, which adds "s2".
    EXPECT_EQ(model->granolaStatus(), u"Imported 2 meetings. 1 failed.");
    EXPECT_FALSE(reopened.isImportingGranola());
    EXPECT_EQ(reopened.granolaStatus(), model->granolaStatus());
    EXPECT_EQ(noteRequests(), 3) << "one run, not two";
    // Progress texts still queued when the run ended would arrive now and overwrite the outcome.
    spin(50);
    EXPECT_EQ(model->granolaStatus(), u"Imported 2 meetings. 1 failed.") << "no late progress text";
    view.screenshot(u"settings"_qs, u"GranolaCard-imported"_qs);

    // A rejected key: the importer's text in the status row.
    notes.script("/v1/notes", 401);
    model->startGranolaImport();
    ASSERT_TRUE(waitFor([&] { return !model->isImportingGranola(); }));
    EXPECT_EQ(view.find(u"granolaStatus"_qs)->property("text").toString(),
              u"Granola rejected the API key. Generate a new key in the Granola app.");
    view.screenshot(u"settings"_qs, u"GranolaCard-error"_qs);

    model->removeGranolaKey();
    // The status and the key field change at once, while the key itself is deleted in the
    // background, hence the wait below.
    EXPECT_FALSE(model->hasGranolaStatus());
    EXPECT_TRUE(view.find(u"granolaKeyField"_qs)->isVisible());
    ASSERT_TRUE(waitFor([&] { return !awaitTask(G::hasAPIKey()); }));
}

TEST(GranolaCardText, ResultMessages) {
    // The message depends on the lengths of the lists alone, so default meetings will do.
    const auto meetings = [](int n) { return QList<Meeting>(n); };
    // The imported count is given even when it is 0, while the other parts appear just when they
    // are above 0. In the fourth row all five appear, in the fixed order imported, repaired,
    // removed, skipped, failed.
    const struct {
        int imported, repaired, removed, skipped, failed;
        const char* text;
    } cases[] = {
        {0, 0, 0, 0, 0, "Imported 0 meetings."},
        {1, 0, 0, 2, 0, "Imported 1 meeting. 2 already imported."},
        {2, 0, 0, 0, 0, "Imported 2 meetings."},
        {3, 1, 2, 4, 1,
         "Imported 3 meetings. Fixed dates on 1. Removed 2 duplicates. 4 already imported. 1 "
         "failed."},
        {0, 0, 0, 5, 0, "Imported 0 meetings. 5 already imported."},
    };
    for (const auto& c : cases) {
        G::ImportResult r;
        r.imported = meetings(c.imported);
        r.repaired = meetings(c.repaired);
        r.removedDuplicates = meetings(c.removed);
        r.skippedExisting = c.skipped;
        r.failed = c.failed;
        EXPECT_EQ(ProfileSettingsModel::granolaResultMessage(r), QString::fromUtf8(c.text));
    }
}

TEST(GranolaCardText, DescriptionByKeyAndMode) {
    // The second argument is the private mode. Without a key it makes no difference to the text;
    // with one it decides which place of storage is described.
    EXPECT_EQ(ProfileSettingsModel::granolaDescription(false, true),
              ProfileSettingsModel::granolaDescription(false, false));
    EXPECT_TRUE(ProfileSettingsModel::granolaDescription(true, true).contains(u"this computer"));
    EXPECT_TRUE(
        ProfileSettingsModel::granolaDescription(true, false).contains(u"with insights and chat"));
}

}  // namespace
}  // namespace tessarine::testing
