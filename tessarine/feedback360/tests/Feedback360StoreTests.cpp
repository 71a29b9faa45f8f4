/*
 * Drives Feedback360Store against a backend that the test itself controls and checks both ends:
 * what the store holds, and which requests and table rows the backend has. Tests mostly seed rows
 * straight into the tables, load them with fetchCycles(), await a store call and compare.
 * Feedback360Functions answers the e-mail calls and keeps the mails in an outbox, which readMail()
 * takes apart. Invitations run on after addParticipant() has finished, so tests wait for a log
 * line or a mail. Clock and service log belong to the fixture, which makes dates and log lines
 * predictable.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

#include "BackendFixture.h"
#include "Feedback360Functions.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "feedback360/Feedback360Store.h"
#include "foundation/Json.h"
#include "platform/CrashReporter.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// One e-mail of the outbox: unfolded headers and the body.
struct Mail {
    // A list and not a map: the order of the mail is kept, and a header that occurs twice stays
    // visible.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Names are compared without regard to case and the first match wins. A missing header gives
    // an empty array, which is what the check for an absent Bcc relies on.
    QByteArray header(const QByteArray& name) const {
        for (const auto& [k, v] : headers)
            if (k.compare(name, Qt::CaseInsensitive) == 0)
                return v;
        return {};
    }
    // An RFC 2047 B-encoded header, decoded.
    QString decoded(const QByteArray& name) const {
        QString out;
        static const QRegularExpression word(
            QStringLiteral("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]*)\\?="));
        // The bytes of all encoded words are joined before they are read as UTF-8, so a character
        // whose bytes are split between two words still comes out right.
        QByteArray bytes;
        // Text outside the encoded words is skipped. For a To header that leaves the display name
        // without the address in angle brackets, so the address has to be checked on the raw
        // header.
        for (auto m = word.globalMatch(QString::fromLatin1(header(name))); m.hasNext();)
            bytes += QByteArray::fromBase64(m.next().captured(1).toLatin1());
        return QString::fromUtf8(bytes);
    }
    // When the body holds no link the capture is empty and so is the URL, which makes isValid()
    // false for the caller to test.
    QUrl answerLink() const {
        static const QRegularExpression link(
            QStringLiteral("(http://\\S+/feedback360/answer\\?token=[0-9a-f]+)"));
        return QUrl(link.match(QString::fromUtf8(body)).captured(1));
    }
};

// Splits a mail file at the first blank line and checks its line ends on the way. The checks are
// EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a value.
Mail readMail(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray all = f.readAll();
    const qsizetype split = all.indexOf("\r\n\r\n");
    Mail mail;
    mail.body = all.mid(split + 4);
    // Two bytes past the split keep the CRLF of the last header line in `head`, so that this line
    // is covered by the counts too.
    const QByteArray head = all.left(split + 2);
    // A CRLF contains one LF and one CR, so both totals must equal the number of pairs. A line
    // break that slipped from a name into a header as a single character would upset one of them.
    EXPECT_EQ(head.count('\n'), head.count("\r\n"))
        << "every header line ends in CRLF, and no bare LF";
    EXPECT_EQ(head.count('\r'), head.count("\r\n")) << "no bare CR";
    // Cut without the final CRLF, which spares an empty last line. The last line then has no CR
    // left, hence the test before chopping.
    for (const QByteArray& l : all.left(split).split('\n')) {
        const QByteArray line = l.endsWith('\r') ? l.chopped(1) : l;
        // A line that begins with a blank continues the header before it. One blank is dropped and
        // the rest is joined to that value, so a long encoded name becomes one string again.
        if (line.startsWith(' ') || line.startsWith('\t')) {
            EXPECT_FALSE(mail.headers.isEmpty());
            mail.headers.last().second += line.mid(1);
            continue;
        }
        // The first colon ends the name; later ones, as in a link or a time, belong to the value.
        const qsizetype colon = line.indexOf(':');
        EXPECT_GT(colon, 0) << line.toStdString();
        mail.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return mail;
}

// Signs a user in, gives the store a fixed clock and a recorded log, and offers helpers that write
// rows behind the store's back and look up the requests it sent.
class Feedback360StoreTest : public BackendTest, public AnalyticsRecording {
protected:
    // The order matters: the base class provides the backend and the client, and the store is made
    // once the client is signed in. `userId` is taken from the session because rows seeded later
    // need it as their owner.
    void SetUp() override {
        BackendTest::SetUp();
        startRecordingAnalytics();
        functions = std::make_unique<localbackend::Feedback360Functions>(*backend);
        session = signIn(*client);
        userId = json::uuidString(session.user.id);
        store = makeStore(*client);
    }
    // The reverse of SetUp(): the store and the e-mail functions were built on the client and the
    // backend, so they go before the base class takes those down.
    void TearDown() override {
        store.reset();
        stopRecordingAnalytics();
        functions.reset();
        BackendTest::TearDown();
    }
    // Both callbacks capture the fixture, so a store made here must not outlive it. The clock
    // reads `now` at the time of the call, not a copy made here.
    std::unique_ptr<Feedback360Store> makeStore(BackendClient& c) {
        Feedback360Store::Options options;
        options.clock = [this] { return now; };
        options.serviceLog = [this](const QString& line) { logs.append(line); };
        return std::make_unique<Feedback360Store>(c, options);
    }

    // Writes straight into the backend's table: no request is recorded, and the store learns of
    // the cycle at its next load. Title and dates in `extra` win over the defaults, but the owner
    // does not: user_id is overwritten, so a foreign cycle needs the `owner` argument.
    QString addCycle(QJsonObject extra = {}, const QString& owner = {}) {
        const QString id =
            extra.contains("id") ? extra.value("id").toString() : json::newUuidString();
        extra.insert("id", id);
        extra.insert("user_id", owner.isEmpty() ? userId : owner);
        if (!extra.contains("title"))
            extra.insert("title", "Mid-year review");
        if (!extra.contains("created_at"))
            extra.insert("created_at", json::formatIso8601(now));
        if (!extra.contains("updated_at"))
            extra.insert("updated_at", json::formatIso8601(now));
        backend->tables().insertRow("feedback_360_cycles", extra);
        return id;
    }
    // The id and the cycle are set here whatever `extra` says. The default status is "invited",
    // unlike a participant added through the store, who starts as not sent.
    QString addParticipantRow(const QString& cycleId, QJsonObject extra = {}) {
        const QString id = json::newUuidString();
        extra.insert("id", id);
        extra.insert("feedback_360_id", cycleId);
        if (!extra.contains("full_name"))
            extra.insert("full_name", "Grace Hopper");
        if (!extra.contains("email"))
            extra.insert("email", "grace@example.com");
        if (!extra.contains("status"))
            extra.insert("status", "invited");
        backend->tables().insertRow("feedback_360_participants", extra);
        return id;
    }
    // Matches method and path exactly and keeps the order of arrival. Tests that count requests
    // call clearRequests() first when earlier steps used the same path.
    QList<localbackend::Request> requestsTo(const QByteArray& method, const QString& path) const {
        QList<localbackend::Request> out;
        for (const auto& r : backend->requests())
            if (r.method == method && r.path == path)
                out.append(r);
        return out;
    }
    static QJsonObject bodyOf(const localbackend::Request& r) {
        return QJsonDocument::fromJson(r.body).object();
    }
    // Compared without regard to case, because the tests pass ids both as seeded and in the
    // upper-case form of json::uuidString(). With no such row the result is an empty object, whose
    // values then fail the comparison of the caller.
    QJsonObject participantRowOf(const QString& id) const {
        for (const QJsonValue& row : backend->tables().rows("feedback_360_participants"))
            if (row.toObject().value("id").toString().compare(id, Qt::CaseInsensitive) == 0)
                return row.toObject();
        return {};
    }
    // For ids known to be well formed: the result of parseUuid() is dereferenced without a check.
    QUuid uuid(const QString& text) const { return *json::parseUuid(text); }

    std::unique_ptr<localbackend::Feedback360Functions> functions;
    AuthSession session;
    QString userId;
    // The 250 ms are there to be lost: dates sent by the store are expected as 09:15:30Z, without
    // a fraction.
    QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(9, 15, 30, 250), Qt::UTC);
    std::unique_ptr<Feedback360Store> store;
    QStringList logs;
};

TEST_F(Feedback360StoreTest, LoadsTheTwentyNewestOfTheUsersOwnWithTheirParticipants) {
    QStringList ids;
    // Created on days 0 to 21, with 21 the newest. A limit of twenty leaves out days 0 and 1, so
    // the list should run from ids[21] down to ids[2].
    for (int i = 0; i < 22; ++i)
        ids.append(addCycle({{"created_at", json::formatIso8601(now.addDays(i))}}));
    addParticipantRow(ids[21], {{"full_name", "Ada"}});
    addParticipantRow(ids[21], {{"full_name", "Bob"}});
    // Newer than any of the user's own cycles, so if the owner were ignored it would head the list
    // and not slip out through the limit.
    const QString foreign =
        addCycle({{"created_at", json::formatIso8601(now.addDays(99))}}, json::newUuidString());
    addParticipantRow(foreign);

    awaitTask(store->fetchCycles());
    ASSERT_EQ(store->count(), 20);
    EXPECT_EQ(json::uuidString(store->cycles().first().id), ids[21].toUpper());
    EXPECT_EQ(json::uuidString(store->cycles().last().id), ids[2].toUpper());
    ASSERT_EQ(store->cycles().first().participants.size(), 2);
    EXPECT_EQ(store->cycles().first().participants[1].fullName, "Bob") << "arrival order kept";
    EXPECT_FALSE(store->isLoading());
    EXPECT_FALSE(store->errorMessage());

    const auto gets = requestsTo("GET", "/rest/v1/feedback_360_cycles");
    // A single request has to bring cycles and participants together; the nested select checked
    // next is what makes that possible.
    ASSERT_EQ(gets.size(), 1);
    // Blanks are taken out before comparing, so the spacing of the select list is left open.
    EXPECT_EQ(gets[0].queryValue("select").remove(u' '), "*,feedback_360_participants(*)");
    EXPECT_EQ(gets[0].queryValue("order"), "created_at.desc.nullslast");
    EXPECT_EQ(gets[0].queryValue("limit"), "20");
}

TEST_F(Feedback360StoreTest, CreateSendsTheExactBodyAndPutsTheCycleFirst) {
    // Dated a year ahead, so a list sorted by creation time would keep this one on top. That the
    // new cycle comes first then shows that it was put there.
    addCycle({{"created_at", json::formatIso8601(now.addYears(1))}});
    awaitTask(store->fetchCycles());

    const auto created = awaitTask(store->createCycle("Q1 review", "", now));
    ASSERT_TRUE(created);
    ASSERT_EQ(store->count(), 2);
    EXPECT_EQ(store->cycles().first().id, created->id) << "first, whatever its creation time";
    EXPECT_EQ(created->status, Feedback360CycleStatus::draft);
    EXPECT_EQ(eventCount("feedback360-cycle-created"), 1u);

    awaitTask(store->createCycle("No due", "About me", std::nullopt));
    const auto posts = requestsTo("POST", "/rest/v1/feedback_360_cycles");
    ASSERT_EQ(posts.size(), 2);
    // The owner and the status are sent explicitly, and an empty description goes out as "" and is
    // not left out.
    EXPECT_EQ(bodyOf(posts[0]), (QJsonObject{{"user_id", userId},
                                             {"title", "Q1 review"},
                                             {"description", ""},
                                             {"status", "draft"},
                                             {"feedback_due_at", "2026-03-10T09:15:30Z"}}));
    EXPECT_EQ(userId, userId.toUpper());
    // Without a due date the key is missing from the body altogether, not sent as null.
    EXPECT_FALSE(bodyOf(posts[1]).contains("feedback_due_at"));
    EXPECT_FALSE(posts[0].body.contains("null"));
    EXPECT_EQ(posts[0].queryValue("select").remove(u' '), "*,feedback_360_participants(*)");
}

// Walks one cycle through five statuses in a chosen order: collecting and completed come first, so
// that the three changes after them could wipe the dates if they sent more than the status.
TEST_F(Feedback360StoreTest, StatusChangesSendOnlyTheirOwnDates) {
    const QString id = addCycle();
    awaitTask(store->fetchCycles());
    const QList<std::pair<Feedback360CycleStatus, QStringList>> cases{
        {Feedback360CycleStatus::collecting, {"date_started", "status"}},
        {Feedback360CycleStatus::completed, {"date_completed", "status"}},
        {Feedback360CycleStatus::reviewing, {"status"}},
        {Feedback360CycleStatus::draft, {"status"}},
        {Feedback360CycleStatus::archived, {"status"}},
    };
    for (const auto& [status, keys] : cases) {
        // Emptied in each round, so the PATCH found below belongs to this change alone.
        backend->clearRequests();
        awaitTask(store->updateCycleStatus(uuid(id), status));
        const auto patches = requestsTo("PATCH", "/rest/v1/feedback_360_cycles");
        ASSERT_EQ(patches.size(), 1);
        const QJsonObject body = bodyOf(patches[0]);
        // QJsonObject::keys() comes back sorted, so the expected lists must be in alphabetical
        // order, the date before "status". Comparing whole lists also catches a key that shouldn't
        // be there.
        EXPECT_EQ(body.keys(), keys);
        EXPECT_EQ(body.value("status").toString(), feedback360::raw(status));
        for (const QString& k : keys)
            if (k != "status")
                EXPECT_EQ(body.value(k).toString(), "2026-03-10T09:15:30Z");
        EXPECT_EQ(patches[0].queryValue("id"), "eq." + id.toUpper());
        EXPECT_EQ(store->cycles().first().status, status) << "patched in place";
    }
    // No change clears a stored date.
    EXPECT_TRUE(store->cycles().first().dateStarted);
    // Still set after reviewing, draft and archived: going back to draft doesn't make the cycle
    // look as if it had not been started.
    EXPECT_TRUE(store->cycles().first().dateCompleted);
    EXPECT_TRUE(requestsTo("GET", "/rest/v1/feedback_360_cycles").isEmpty()) << "nothing reloaded";
}

TEST_F(Feedback360StoreTest, AnAddressThatIsNotOneMailAddressIsNeitherStoredNorMailed) {
    const QString id = addCycle({{"title", "Eng review"}});
    awaitTask(store->fetchCycles());
    // The same kind of address that the entry form refuses, given to the store directly: the store
    // has to check for itself and not rely on the form.
    const auto p = awaitTask(store->addParticipant(
        uuid(id), "Eve", "x@example.com\r\nBcc: evil@example.com, other@example.com",
        Feedback360Role::peer, Feedback360Visibility::anonymous));
    EXPECT_FALSE(p);
    EXPECT_EQ(store->errorMessage().value_or(QString()),
              u"Enter one e-mail address, like jordan@company.com.");
    // Refused before any request, so there is no row that would have to be taken back.
    EXPECT_TRUE(requestsTo("POST", "/rest/v1/feedback_360_participants").isEmpty());
    EXPECT_TRUE(store->cycles().first().participants.isEmpty());
    // Something that must not happen can't be waited for, so the event loop gets a moment in which
    // a stray invitation could arrive.
    spin(100);
    EXPECT_TRUE(functions->outbox().isEmpty());
}

TEST_F(Feedback360StoreTest, AddingAParticipantInsertsItAndSendsTheInvitationInTheBackground) {
    const QString id = addCycle({{"title", "Eng review"}});
    awaitTask(store->fetchCycles());

    // Unlike the address, the name may hold anything, even a line break. It is stored as typed and
    // has to be encoded when the mail is written.
    const auto p = awaitTask(store->addParticipant(uuid(id), "Eve\r\nBcc: x@y", "eve@example.com",
                                                   Feedback360Role::managerExec,
                                                   Feedback360Visibility::ownerVisible));
    ASSERT_TRUE(p);
    // The request body carries no status, so this value comes from the row the backend returned.
    EXPECT_EQ(p->status, Feedback360ParticipantStatus::notSent) << "the column default";
    EXPECT_EQ(p->reminderCount, 0);
    ASSERT_EQ(store->cycles().first().participants.size(), 1);
    EXPECT_EQ(eventCount("feedback360-participant-added"), 1u);
    const auto posts = requestsTo("POST", "/rest/v1/feedback_360_participants");
    ASSERT_EQ(posts.size(), 1);
    EXPECT_EQ(bodyOf(posts[0]), (QJsonObject{{"feedback_360_id", id.toUpper()},
                                             {"full_name", "Eve\r\nBcc: x@y"},
                                             {"email", "eve@example.com"},
                                             {"role", "manager_exec"},
                                             {"visibility_bucket", "owner_visible"}}));
    EXPECT_EQ(posts[0].queryValue("select"), "*");

    // The log line is the sign that the background invitation has finished; the checks on the
    // call, the row and the outbox depend on waiting for it.
    const QString line =
        "[Feedback360Service] Invite sent for participant " + json::uuidString(p->id);
    ASSERT_TRUE(waitFor([&] { return logs.contains(line); })) << logs.join('\n').toStdString();
    const auto invites = requestsTo("POST", "/functions/v1/email-send-feedback360");
    ASSERT_EQ(invites.size(), 1);
    // The call names the participant by id alone; name and address are not in the body.
    EXPECT_EQ(bodyOf(invites[0]),
              (QJsonObject{{"action", "invite"}, {"participant_id", json::uuidString(p->id)}}));
    EXPECT_EQ(participantRowOf(json::uuidString(p->id)).value("status"), "invited");

    // The e-mail: the name encoded, no header injected, and a link that answers.
    const QStringList outbox = functions->outbox();
    ASSERT_EQ(outbox.size(), 1);
    const Mail mail = readMail(outbox[0]);
    // The line break comes back out of the decoded name, so it travelled inside the encoded word.
    // Had it been written raw, "Bcc: x@y" would have become a header line of its own.
    EXPECT_EQ(mail.decoded("To"), "Eve\r\nBcc: x@y");
    EXPECT_TRUE(mail.header("To").endsWith("<eve@example.com>"));
    EXPECT_TRUE(mail.header("Bcc").isEmpty());
    EXPECT_TRUE(mail.decoded("Subject").contains("Eng review"));
    const QUrl link = mail.answerLink();
    ASSERT_TRUE(link.isValid()) << mail.body.toStdString();

    // A plain network manager without the user's session: whoever answers has nothing but the
    // token in the link.
    QNetworkAccessManager net;
    auto get = [&](const QUrl& url) {
        std::unique_ptr<QNetworkReply> reply(net.get(QNetworkRequest(url)));
        // reply->isFinished() is polled while the event loop runs; the status code can be read
        // once the reply is complete. The unique_ptr frees the reply at the end of the call.
        EXPECT_TRUE(waitFor([&] { return reply->isFinished(); }));
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    EXPECT_EQ(get(link), 200);
    // Opening the link changes the row on the backend, and the store sees it after fetching the
    // cycle again. That first visit already marks the participant as in progress and sets the
    // start time.
    awaitTask(store->fetchCycle(uuid(id)));
    EXPECT_EQ(store->cycles().first().participants[0].status,
              Feedback360ParticipantStatus::inProgress);
    EXPECT_TRUE(store->cycles().first().participants[0].responseStartedAt);
    QUrl submit = link;
    // The token stays in the query and the flag is appended. The same link serves both steps, so
    // opening it doesn't use it up.
    submit.setQuery(link.query() + "&submit=1");
    EXPECT_EQ(get(submit), 200);
    awaitTask(store->fetchCycle(uuid(id)));
    // Looked up again after the fetch, because the fetch replaces the held cycle's data.
    const Feedback360Participant& answered = store->cycles().first().participants[0];
    EXPECT_EQ(answered.status, Feedback360ParticipantStatus::submitted);
    EXPECT_TRUE(answered.responseSubmittedAt);
    QUrl forged = link;
    forged.setQuery("token=00");
    EXPECT_EQ(get(forged), 404);
}

// The store has loaded nothing here, so it has no cycle to put the participant into. The insert,
// the event and the invitation have to go ahead all the same, and no entry for the cycle may
// appear in the list.
TEST_F(Feedback360StoreTest, AParticipantOfACycleNotHeldIsStillAddedAndInvited) {
    const QString id = addCycle();
    const auto p =
        awaitTask(store->addParticipant(uuid(id), "Ada", "ada@example.com", Feedback360Role::peer,
                                        Feedback360Visibility::anonymous));
    ASSERT_TRUE(p);
    EXPECT_EQ(store->count(), 0);
    EXPECT_EQ(eventCount("feedback360-participant-added"), 1u);
    EXPECT_TRUE(waitFor([&] { return functions->outbox().size() == 1; }));
}

TEST_F(Feedback360StoreTest, FailuresKeepTheListSetTheMessageAndAreReported) {
    // Its own logs folder: the crash reports of earlier runs and of other test programs stay out.
    TempDataRoot root;
    const QString id = addCycle();
    addParticipantRow(id);
    awaitTask(store->fetchCycles());
    // A copy for two uses: the list must equal it after each failure, and the removal case takes
    // its participant id from it.
    const Feedback360Cycle before = store->cycles().first();
    CrashReporter::start({});
    struct Case {
        const char* why;
        Fault fault;
        // A function and not a ready task, so that the request starts after the fault of its case
        // is in place. The closures live in `cases` until the task is done, which a lambda
        // coroutine needs, as its captures stay in the closure.
        std::function<QCoro::Task<>()> run;
    };
    // Used in two ways: cut off on the wire, where the transfer fails, and delivered whole, where
    // reading the row fails for want of created_at.
    const QJsonArray noCreatedAt{
        QJsonObject{{"id", id}, {"user_id", userId}, {"updated_at", "2026-03-10T09:00:00Z"}}};
    const QList<Case> cases{
        {"load 500",
         Fault("GET", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
               Response::json(500, QJsonObject{{"message", "boom"}})),
         [&]() -> QCoro::Task<> { co_await store->fetchCycles(); }},
        {"load cut body",
         Fault("GET", "/rest/v1/feedback_360_cycles", Fault::Kind::CutBody,
               Response::json(200, noCreatedAt)),
         [&]() -> QCoro::Task<> { co_await store->fetchCycles(); }},
        {"row without created_at",
         Fault("GET", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
               Response::json(200, noCreatedAt)),
         [&]() -> QCoro::Task<> { co_await store->fetchCycles(); }},
        {"status 500",
         Fault("PATCH", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
               Response::json(500, QJsonObject{{"message", "boom"}})),
         [&]() -> QCoro::Task<> {
             co_await store->updateCycleStatus(uuid(id), Feedback360CycleStatus::collecting);
         }},
        {"delete 500",
         Fault("DELETE", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
               Response::json(500, QJsonObject{{"message", "boom"}})),
         [&]() -> QCoro::Task<> { co_await store->deleteCycle(uuid(id)); }},
        {"remove 500",
         Fault("DELETE", "/rest/v1/feedback_360_participants", Fault::Kind::Respond,
               Response::json(500, QJsonObject{{"message", "boom"}})),
         [&]() -> QCoro::Task<> {
             co_await store->removeParticipant(before.participants[0].id, uuid(id));
         }},
        {"add 500",
         Fault("POST", "/rest/v1/feedback_360_participants", Fault::Kind::Respond,
               Response::json(500, QJsonObject{{"message", "boom"}})),
         [&]() -> QCoro::Task<> {
             co_await store->addParticipant(uuid(id), "A", "a@b", Feedback360Role::peer,
                                            Feedback360Visibility::anonymous);
         }},
        {"create 500",
         Fault("POST", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
               Response::json(500, QJsonObject{{"message", "boom"}})),
         [&]() -> QCoro::Task<> { co_await store->createCycle("T", "", std::nullopt); }},
    };
    int reports = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        backend->clearFaults();
        // Faults of the previous case are cleared first, so exactly one is in force in each round.
        backend->addFault(c.fault);
        awaitTask(c.run());
        // Fatal, since the message is dereferenced next. A failure must leave a message, end the
        // loading state and keep the list.
        ASSERT_TRUE(store->errorMessage());
        EXPECT_FALSE(store->errorMessage()->isEmpty());
        EXPECT_FALSE(store->isLoading());
        ASSERT_EQ(store->count(), 1);
        // Compares the whole cycle, so a status changed or a participant dropped before the
        // backend agreed would show.
        EXPECT_EQ(store->cycles().first(), before);
        ++reports;
    }
    backend->clearFaults();
    EXPECT_TRUE(functions->outbox().isEmpty()) << "no invitation for a participant not inserted";
    CrashReporter::close();
    // The reports are read after close(), and there must be one for each failed action: none
    // swallowed, none filed twice.
    EXPECT_EQ(int(crashReports().size()), reports);
    // Belongs to the row without created_at: the report has to carry the name of the missing key.
    EXPECT_TRUE(crashReportTexts().join('\n').contains("created_at"))
        << crashReportTexts().join('\n').toStdString();

    // fetchCycle leaves an earlier message standing; a later success elsewhere clears it.
    awaitTask(store->fetchCycle(uuid(id)));
    EXPECT_TRUE(store->errorMessage());
    awaitTask(store->fetchCycles());
    EXPECT_FALSE(store->errorMessage());
}

TEST_F(Feedback360StoreTest, FetchCycleNeverAddsAndSignedOutCreationSendsNothing) {
    const QString held = addCycle();
    awaitTask(store->fetchCycles());
    // Seeded after the load, so it exists on the backend but not in the store's list.
    const QString other = addCycle({{"title", "Not in the list"}});
    // The cycle comes back as the result while the list stays at one entry: fetchCycle() refreshes
    // a cycle already held and doesn't add a new one.
    const auto fetched = awaitTask(store->fetchCycle(uuid(other)));
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->title, "Not in the list");
    EXPECT_EQ(store->count(), 1);

    awaitTask(client->auth().signOut());
    // After the sign-out, so that its own traffic is gone and the check below sees what
    // createCycle() sends.
    backend->clearRequests();
    EXPECT_FALSE(awaitTask(store->createCycle("T", "", std::nullopt)));
    EXPECT_EQ(store->errorMessage(), "Not authenticated");
    EXPECT_TRUE(requestsTo("POST", "/rest/v1/feedback_360_cycles").isEmpty());
    (void)held;
}

TEST_F(Feedback360StoreTest, DeletingRemovesEveryEntryAndTheBackendDropsTheParticipants) {
    const QString id = addCycle();
    addParticipantRow(id);
    addParticipantRow(id);
    const QString kept = addCycle();
    const QString keptParticipant = addParticipantRow(kept);
    awaitTask(store->fetchCycles());
    ASSERT_EQ(store->count(), 2);
    awaitTask(store->deleteCycle(uuid(id)));
    ASSERT_EQ(store->count(), 1);
    EXPECT_EQ(json::uuidString(store->cycles().first().id), kept.toUpper());
    EXPECT_EQ(eventCount("feedback360-cycle-deleted"), 1u);
    // Read from the table itself, because the store's list would look right even if the rows had
    // stayed behind.
    const QJsonArray left = backend->tables().rows("feedback_360_participants");
    ASSERT_EQ(left.size(), 1) << "the cycle's participants went with it";
    EXPECT_EQ(left[0].toObject().value("id").toString(), keptParticipant);
    // The client sent no request to delete participants, so their removal is the backend's doing.
    EXPECT_TRUE(requestsTo("DELETE", "/rest/v1/feedback_360_participants").isEmpty());

    // The other way round: removing the last participant clears the row and the store's copy and
    // leaves the cycle in the list.
    awaitTask(store->removeParticipant(uuid(keptParticipant), uuid(kept)));
    EXPECT_TRUE(store->cycles().first().participants.isEmpty());
    EXPECT_TRUE(backend->tables().rows("feedback_360_participants").isEmpty());
}

TEST_F(Feedback360StoreTest, AnotherUsersCyclesAndParticipantsStayOutOfReach) {
    const QString mine = addCycle();
    const QString myParticipant = addParticipantRow(mine, {{"full_name", "Mine"}});

    BackendOptions separate = client->options();
    // A keychain entry of its own, so that signing in the second user doesn't replace the stored
    // session of the first.
    separate.keychainService += QStringLiteral(".other");
    auto otherClient = std::make_unique<BackendClient>(separate);
    signIn(*otherClient, "mallory@example.com");
    auto other = makeStore(*otherClient);
    awaitTask(other->fetchCycles());
    EXPECT_EQ(other->count(), 0);
    // Directly on the participants table, in either letter case.
    for (const QString& pid : {myParticipant.toUpper(), myParticipant.toLower()}) {
        // Goes round the store with a bare query, as the store's own filters could hide that the
        // backend gives the row away. Both letter cases are tried, since the owner check must not
        // depend on how an id is spelled.
        const QJsonValue rows = awaitTask(
            otherClient->from("feedback_360_participants").select().eq("id", pid).execute());
        EXPECT_TRUE(rows.toArray().isEmpty());
    }
    // An id known from elsewhere is not enough: the fetch ends without a cycle.
    EXPECT_FALSE(awaitTask(other->fetchCycle(uuid(mine))));
    // No participant into a cycle the caller does not own, and nobody invited.
    EXPECT_FALSE(awaitTask(other->addParticipant(
        uuid(mine), "Eve", "eve@x.y", Feedback360Role::peer, Feedback360Visibility::anonymous)));
    EXPECT_TRUE(other->errorMessage());
    EXPECT_EQ(backend->tables().rows("feedback_360_participants").size(), 1);
    // Neither call can be judged by its result here, so the tables are counted afterwards: one
    // participant and one cycle, as before.
    awaitTask(other->removeParticipant(uuid(myParticipant), uuid(mine)));
    awaitTask(other->deleteCycle(uuid(mine)));
    EXPECT_EQ(backend->tables().rows("feedback_360_participants").size(), 1);
    EXPECT_EQ(backend->tables().rows("feedback_360_cycles").size(), 1);
    // The e-mail function refuses ids of someone else's, in either case.
    for (const QJsonObject& body :
         {QJsonObject{{"action", "invite"}, {"participant_id", myParticipant.toLower()}},
          QJsonObject{{"action", "reminders"}, {"cycle_id", mine.toUpper()}}}) {
        const BackendError e =
            expectBackendError(otherClient->invoke("email-send-feedback360", body));
        // The function answers 404 for an id that exists but belongs to someone else, with a JSON
        // object that holds an "error" key.
        EXPECT_EQ(e.status(), 404);
        EXPECT_TRUE(QJsonDocument::fromJson(e.body()).object().contains("error"));
    }
    EXPECT_TRUE(functions->outbox().isEmpty());
    // The second store goes before its client is signed out and destroyed.
    other.reset();
    awaitTask(otherClient->auth().signOut());
}

TEST_F(Feedback360StoreTest, RemindersGoToThoseStillToAnswerAndFailuresThrow) {
    const QString id = addCycle({{"status", "collecting"}});
    const QString invited = addParticipantRow(id, {{"status", "invited"}});
    // Starts at two reminders, so the count of three below shows an increment and not a fixed
    // value.
    const QString started =
        addParticipantRow(id, {{"status", "in_progress"}, {"reminder_count", 2}});
    const QString submitted = addParticipantRow(id, {{"status", "submitted"}});
    const QString skipped = addParticipantRow(id, {{"status", "skipped"}});

    // Called on the service and not the store, because here failures are thrown and the tests
    // below catch them.
    awaitTask(store->service().sendReminders(uuid(id)));
    const auto calls = requestsTo("POST", "/functions/v1/email-send-feedback360");
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(bodyOf(calls[0]), (QJsonObject{{"action", "reminders"}, {"cycle_id", id.toUpper()}}));
    EXPECT_EQ(participantRowOf(invited).value("status"), "reminder_sent");
    EXPECT_EQ(participantRowOf(invited).value("reminder_count").toInt(), 1);
    EXPECT_EQ(participantRowOf(started).value("reminder_count").toInt(), 3);
    EXPECT_EQ(participantRowOf(submitted).value("status"), "submitted");
    EXPECT_EQ(participantRowOf(skipped).value("status"), "skipped");
    // Four participants, two mails: the invited one and the one in progress. Those who submitted
    // or were skipped get none, and their status is left alone.
    EXPECT_EQ(functions->outbox().size(), 2);

    // Meets both calls that follow, the reminders and the invitation, so that the two ways of
    // dealing with the same failure can be compared.
    backend->addFault(Fault("POST", "/functions/v1/email-send-feedback360", Fault::Kind::Respond,
                            Response::json(500, QJsonObject{{"error", "mail server down"}}), 0, 2));
    try {
        awaitTask(store->service().sendReminders(uuid(id)));
        ADD_FAILURE() << "expected a failure";
    } catch (const Feedback360Error& e) {
        // An error status from the function is reported as a network error, with the cause after
        // the fixed beginning of the text.
        EXPECT_EQ(e.kind(), Feedback360ErrorKind::networkError);
        EXPECT_TRUE(e.description().startsWith("Network error: ")) << e.description().toStdString();
    }
    // An invitation that fails is only logged.
    awaitTask(store->service().sendInvite(uuid(invited)));
    EXPECT_TRUE(logs.last().startsWith("[Feedback360Service] Invite failed for participant " +
                                       invited.toUpper() + ": "))
        << logs.join('\n').toStdString();

    // Signing out comes before the requests are cleared, so the last check can demand that neither
    // call reached the function.
    awaitTask(client->auth().signOut());
    backend->clearRequests();
    try {
        awaitTask(store->service().sendReminders(uuid(id)));
        ADD_FAILURE() << "expected a failure";
    } catch (const Feedback360Error& e) {
        // A kind of its own, found without asking the backend, so the caller can tell a missing
        // session from a failed request.
        EXPECT_EQ(e.kind(), Feedback360ErrorKind::notAuthenticated);
        EXPECT_EQ(e.description(), "You must be signed in to manage 360 feedback");
    }
    // No exception without a session either: the invitation is skipped with a log line, in keeping
    // with its background use.
    awaitTask(store->service().sendInvite(uuid(invited)));
    EXPECT_EQ(logs.last(), "[Feedback360Service] Not authenticated, skipping invite");
    EXPECT_TRUE(requestsTo("POST", "/functions/v1/email-send-feedback360").isEmpty());
}

TEST_F(Feedback360StoreTest, AResetDropsTheAnswerOfALoadStillUnderWay) {
    // A complete, readable row of the signed-in user: if the late answer were applied, the list
    // would hold one cycle.
    const QJsonArray rows{QJsonObject{{"id", json::newUuidString()},
                                      {"user_id", userId},
                                      {"created_at", "2026-03-10T09:00:00Z"},
                                      {"updated_at", "2026-03-10T09:00:00Z"}}};
    // The answer is held back, so that reset() runs while the load is still waiting.
    backend->addFault(Fault("GET", "/rest/v1/feedback_360_cycles", Fault::Kind::Respond,
                            Response::json(200, rows), 300));
    // Started but not awaited yet. The task runs up to its first wait at once, which is why
    // isLoading() is already true on the next line.
    auto load = store->fetchCycles();
    EXPECT_TRUE(store->isLoading());
    store->reset();
    // The load still has to be awaited to its end, since the answer could do harm after the reset.
    // The task is moved in because it can't be copied.
    awaitTask(std::move(load));
    EXPECT_EQ(store->count(), 0) << "the answer came after the sign-out";
    EXPECT_FALSE(store->isLoading());
}

}  // namespace
}  // namespace tessarine::testing
