/*
 * Checks the table side of BackendClient against the local backend: building queries, writing
 * rows, reading answers and reporting refusals. Queries start at client->from(), gather filters
 * and modifiers, and send nothing until execute() or executeText() is awaited. The fixture signs
 * in before each test, because the rows belong to the signed-in user and inserts rely on that.
 * Tests for bad answers put faults in front of the backend's real replies, and the faults stay in
 * force for later requests until used up or cleared.
 */
#include <QJsonArray>

#include "BackendFixture.h"
#include "RestStore.h"
#include "TestSupport.h"

namespace tessarine::testing {
namespace {

using Kind = BackendErrorKind;
using localbackend::Fault;
using localbackend::Response;

// Adds a signed-in session to the shared fixture, along with helpers that run a query and reduce
// its rows to titles.
class TableTest : public BackendTest {
protected:
    void SetUp() override {
        // The base set-up has to come first, since signing in already uses the client.
        BackendTest::SetUp();
        session = signIn(*client);
    }

    // toArray() turns anything that is not an array into an empty one. A check for emptiness
    // therefore cannot tell an empty list from a null reply, though a failed request still
    // surfaces through awaitTask.
    QJsonArray rows(TableQuery query) { return awaitTask(query.execute()).toArray(); }

    // Keeps the order of the rows, so a comparison checks sorting as well as content. A row
    // without a title adds an empty string, which still shows up as a mismatch.
    QStringList titles(const QJsonArray& array) {
        QStringList out;
        for (const QJsonValue& row : array)
            out.append(row.toObject().value(u"title").toString());
        return out;
    }

    // The values are picked so that filters give distinct results: one status is null, one title
    // holds a comma and brackets, and one time is written with a fraction and +00:00 instead of Z.
    // The order of insertion differs from the order of creation, as the last row is the oldest, so
    // a missing sort is noticed.
    void seedMeetings() {
        QJsonArray meetings;
        const struct {
            const char* title;
            double duration;
            const char* created;
            QJsonValue status;
        } seed[] = {
            {"Weekly sync", 1800, "2025-03-01T09:00:00Z", "ready"},
            {"Design review", 3600, "2025-03-02T09:00:00.250+00:00", "pending"},
            {"1:1 with Sam", 900, "2025-03-03T09:00:00Z", QJsonValue::Null},
            {"Budget, Q2 (draft)", 2700, "2025-02-28T09:00:00Z", "failed"},
        };
        for (const auto& m : seed) {
            meetings.append(
                QJsonObject{{"title", m.title},
                            {"duration", m.duration},
                            {"created_at", m.created},
                            {"insights_status", m.status},
                            {"insights", QJsonObject{{"filler_words", QJsonArray{"um", "like"}}}}});
        }
        // All four rows go in with one insert, as an array.
        awaitTask(client->from(QStringLiteral("meetings")).insert(meetings).execute());
    }

    AuthSession session;
};

// The title has 600 * 1024 = 614,400 characters, which puts the answer above half a megabyte
// (524,288 bytes). If the size is lowered below that, the test still passes but no longer reaches
// the worker pool.
TEST_F(TableTest, ALargeAnswerReadsTheSameAsASmallOne) {
    // Over half a megabyte the answer is parsed on the worker pool; a broken one fails alike.
    const QString big(600 * 1024, u'x');
    awaitTask(
        client->from(QStringLiteral("meetings")).insert(QJsonObject{{"title", big}}).execute());
    const QJsonArray answer =
        rows(client->from(QStringLiteral("meetings")).select(QStringLiteral("title")));
    ASSERT_EQ(answer.size(), 1);
    EXPECT_EQ(answer.first().toObject().value(u"title").toString(), big);
    // The broken text opens like a list, goes on with 614,400 spaces and fails only at the final
    // brace, so it is both large enough for the pool and invalid.
    backend->addFault(
        {"GET", "/rest/v1/meetings", Fault::Kind::Respond,
         Response::text(200, "[" + QByteArray(600 * 1024, ' ') + "{", "application/json")});
    const BackendError broken =
        expectBackendError(client->from(QStringLiteral("meetings")).select().execute());
    EXPECT_EQ(broken.kind(), Kind::Decoding);
    // The text as it came, which reads as execute() reads it, failures alike.
    backend->addFault(
        {"GET", "/rest/v1/meetings", Fault::Kind::Respond,
         Response::text(200, "[" + QByteArray(600 * 1024, ' ') + "{", "application/json")});
    // executeText() hands over the body without parsing it, so the broken text arrives without an
    // error and fails only when readAnswer() parses it.
    const QByteArray brokenText =
        awaitTask(client->from(QStringLiteral("meetings")).select().executeText());
    EXPECT_EQ(brokenText, "[" + QByteArray(600 * 1024, ' ') + "{");
    const BackendError brokenRead = expectBackendError(TableQuery::readAnswer(brokenText, false));
    EXPECT_EQ(brokenRead.kind(), Kind::Decoding);
    // Equal descriptions show that both routes report the failure in the same words, not merely
    // with the same kind.
    EXPECT_EQ(brokenRead.description(), broken.description());
    backend->clearFaults();
    const QByteArray text = awaitTask(
        client->from(QStringLiteral("meetings")).select(QStringLiteral("title")).executeText());
    EXPECT_EQ(awaitTask(TableQuery::readAnswer(text, false)).toArray(), answer);
    // The second argument says whether a single row is expected; with true, a list is refused even
    // though it is valid JSON.
    EXPECT_EQ(expectBackendError(TableQuery::readAnswer(text, true)).kind(), Kind::Decoding)
        << "a list is no single row";
}

TEST_F(TableTest, WritesComeBackAsTheStoredRows) {
    const QJsonArray inserted =
        rows(client->from(QStringLiteral("meetings"))
                 .insert(QJsonObject{{"title", "Kick-off"},
                                     {"insights", QJsonObject{{"a", QJsonArray{1, 2}}}}})
                 .select());
    ASSERT_EQ(inserted.size(), 1);
    const QJsonObject row = inserted.first().toObject();
    // The insert names no user_id, so the value read back was filled in from the session that made
    // the request.
    EXPECT_EQ(QUuid::fromString(row.value(u"user_id").toString()), session.user.id);
    EXPECT_EQ(row.value(u"insights").toObject().value(u"a").toArray(),
              (QJsonArray{1, 2}));  // JSON stays JSON
    const QString id = row.value(u"id").toString();

    const QJsonArray updated =
        rows(client->from(QStringLiteral("meetings"))
                 .update(QJsonObject{{"title", "Kick-off (renamed)"}})
                 .eq(QStringLiteral("id"), QUuid::fromString(id))  // upper-case form
                 .select(QStringLiteral("id, title")));
    ASSERT_EQ(updated.size(), 1);
    // QJsonObject::keys() returns sorted names, so this proves which columns came back but not the
    // order in which they were selected.
    EXPECT_EQ(updated.first().toObject().keys(), (QStringList{"id", "title"}));
    EXPECT_EQ(titles(updated), QStringList{"Kick-off (renamed)"});

    // Without select() nothing comes back.
    EXPECT_TRUE(awaitTask(client->from(QStringLiteral("meetings"))
                              .remove()
                              .eq(QStringLiteral("id"), id)
                              .execute())
                    .isNull());
    EXPECT_TRUE(rows(client->from(QStringLiteral("meetings")).select()).isEmpty());
}

TEST_F(TableTest, FiltersOrderAndRanges) {
    seedMeetings();
    // Each case needs a fresh query, because filters accumulate on the query they are called on.
    auto meetings = [&] {
        return client->from(QStringLiteral("meetings")).select(QStringLiteral("title"));
    };
    struct Case {
        const char* name;
        TableQuery query;
        QStringList expected;
    };
    // The queries are only built here and are sent in the loop below. In the "lte on times" case
    // the limit is the same instant as the "Weekly sync" row but ends in +00:00 where the row has
    // Z, so the row matches only if times are compared as times and not as text. The "range" case
    // counts from 0 and includes both ends: sorted by creation the rows are Budget, Weekly,
    // Design, 1:1, so 1 to 2 gives Weekly and Design.
    const QList<Case> cases{
        {"eq", meetings().eq("title", "Weekly sync"), {"Weekly sync"}},
        {"neq skips nulls",
         meetings().neq("insights_status", "ready").order("title"),
         {"Budget, Q2 (draft)", "Design review"}},
        {"gt on numbers",
         meetings().gt("duration", 1800).order("duration"),
         {"Budget, Q2 (draft)", "Design review"}},
        {"gte",
         meetings().gte("duration", 1800).order("duration"),
         {"Weekly sync", "Budget, Q2 (draft)", "Design review"}},
        {"lt", meetings().lt("duration", 1800), {"1:1 with Sam"}},
        {"lte on times",
         meetings().lte("created_at", "2025-03-01T09:00:00+00:00").order("created_at"),
         {"Budget, Q2 (draft)", "Weekly sync"}},
        {"like", meetings().like("title", "%sync"), {"Weekly sync"}},
        {"ilike", meetings().ilike("title", "design%"), {"Design review"}},
        {"is null", meetings().is("insights_status", IsValue::Null), {"1:1 with Sam"}},
        {"in with quoted items",
         meetings().in("title", {"Budget, Q2 (draft)", "1:1 with Sam"}).order("title"),
         {"1:1 with Sam", "Budget, Q2 (draft)"}},
        {"two filters",
         meetings().gte("duration", 900).lt("duration", 2000).order("duration", false),
         {"Weekly sync", "1:1 with Sam"}},
        {"order desc, nulls last",
         meetings().order("insights_status", false, false),
         {"Weekly sync", "Design review", "Budget, Q2 (draft)", "1:1 with Sam"}},
        {"order by time, newest first",
         meetings().order("created_at", false),
         {"1:1 with Sam", "Design review", "Weekly sync", "Budget, Q2 (draft)"}},
        {"limit", meetings().order("created_at").limit(2), {"Budget, Q2 (draft)", "Weekly sync"}},
        {"range", meetings().order("created_at").range(1, 2), {"Weekly sync", "Design review"}},
        {"quotes and ampersands are data", meetings().eq("title", "x' OR 1=1; --&select=*"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lists are compared in order. A case with several expected rows therefore has to sort its
        // query, or its result would hang on the order in which the backend stores them.
        EXPECT_EQ(titles(rows(c.query)), c.expected);
    }
}

TEST_F(TableTest, UpsertMergesOrIgnoresAndPlainInsertConflicts) {
    const QString id = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // The last argument asks for duplicates to be ignored. No profile row exists yet, so this
    // first call still inserts one.
    awaitTask(client->from(QStringLiteral("profiles"))
                  .upsert(QJsonObject{{"id", session.user.idString()}, {"full_name", "Ada"}},
                          QStringLiteral("id"), true)
                  .select()
                  .execute());
    // Ignoring a duplicate leaves the row as it was and returns nothing.
    const QJsonArray ignored =
        rows(client->from(QStringLiteral("profiles"))
                 .upsert(QJsonObject{{"id", session.user.idString()}, {"full_name", "Changed"}},
                         QStringLiteral("id"), true)
                 .select());
    EXPECT_TRUE(ignored.isEmpty());
    EXPECT_EQ(awaitTask(client->from(QStringLiteral("profiles")).select().single().execute())
                  .toObject()
                  .value(u"full_name")
                  .toString(),
              u"Ada");

    const QJsonObject meeting{{"id", id}, {"title", "First"}, {"notes", "keep"}};
    awaitTask(
        client->from(QStringLiteral("meetings")).upsert(meeting, QStringLiteral("id")).execute());
    // The id is sent in lower case while the stored one is upper case, and the two must count as
    // the same row. Merging changes only the columns that were sent: title becomes "Second" and
    // notes, which is left out, stays "keep".
    const QJsonArray merged = rows(
        client->from(QStringLiteral("meetings"))
            .upsert(QJsonObject{{"id", id.toLower()}, {"title", "Second"}}, QStringLiteral("id"))
            .select());
    ASSERT_EQ(merged.size(), 1);
    EXPECT_EQ(merged.first().toObject().value(u"title").toString(), u"Second");
    EXPECT_EQ(merged.first().toObject().value(u"notes").toString(), u"keep");
    EXPECT_EQ(rows(client->from(QStringLiteral("meetings")).select()).size(), 1);

    // A plain insert has no conflict target, so the existing id is refused with status 409 and
    // PostgreSQL's unique violation code, 23505. The details name the id that clashed.
    const BackendError conflict =
        expectBackendError(client->from(QStringLiteral("meetings")).insert(meeting).execute());
    EXPECT_EQ(conflict.kind(), Kind::Request);
    EXPECT_EQ(conflict.status(), 409);
    EXPECT_EQ(conflict.code(), u"23505");
    EXPECT_TRUE(conflict.details().value_or(QString()).contains(id));

    // A conflict target of two columns.
    const QJsonObject person{{"canonical_id", "sam@example.com"}, {"display_name", "Sam"}};
    // The two calls write the target with and without a space after the comma, and both must name
    // the same pair of columns. The body leaves out user_id although the target includes it. One
    // row at the end shows that the second call found the first call's row.
    awaitTask(client->from(QStringLiteral("people"))
                  .upsert(person, QStringLiteral("user_id, canonical_id"), true)
                  .execute());
    awaitTask(client->from(QStringLiteral("people"))
                  .upsert(person, QStringLiteral("user_id,canonical_id"), true)
                  .execute());
    EXPECT_EQ(rows(client->from(QStringLiteral("people")).select()).size(), 1);
}

TEST_F(TableTest, SingleRowReadsKeepTheBackendsErrorCode) {
    seedMeetings();
    const QJsonValue one = awaitTask(client->from(QStringLiteral("meetings"))
                                         .select()
                                         .eq(QStringLiteral("title"), "Weekly sync")
                                         .single()
                                         .execute());
    EXPECT_EQ(one.toObject().value(u"duration").toDouble(), 1800);

    // single() demands exactly one row and fails alike on both sides of that: the first title
    // matches none of the seeded rows, while the pattern "%" matches all four. Callers see status
    // 406 and PGRST116 either way.
    for (const char* title : {"No such meeting", "%"}) {
        SCOPED_TRACE(title);
        auto query = client->from(QStringLiteral("meetings")).select();
        // The title is wrapped in a QByteArray so that the text is compared; comparing the bare
        // char pointers would compare addresses.
        if (QByteArray(title) == "%")
            query.like(QStringLiteral("title"), title);
        else
            query.eq(QStringLiteral("title"), title);
        const BackendError miss = expectBackendError(query.single().execute());
        EXPECT_EQ(miss.kind(), Kind::Request);
        EXPECT_EQ(miss.status(), 406);
        EXPECT_EQ(miss.code(), u"PGRST116");
        EXPECT_TRUE(miss.details().has_value());
        EXPECT_FALSE(miss.message().isEmpty());
    }
}

TEST_F(TableTest, EmbeddedRelationsAndRowScoping) {
    const QJsonObject cycle = awaitTask(client->from(QStringLiteral("feedback_360_cycles"))
                                            .insert(QJsonObject{{"title", "Spring"}})
                                            .select()
                                            .single()
                                            .execute())
                                  .toObject();
    const QString cycleId = cycle.value(u"id").toString();
    awaitTask(
        client->from(QStringLiteral("feedback_360_participants"))
            .insert(QJsonArray{QJsonObject{{"feedback_360_id", cycleId}, {"full_name", "Kim"}},
                               QJsonObject{{"feedback_360_id", cycleId}, {"full_name", "Lee"}}})
            .execute());
    // The related rows come back nested in their cycle, as an array under the relation's name, so
    // one request fetches both tables. The link is the feedback_360_id set on the participants
    // above.
    const QJsonArray cycles = rows(client->from(QStringLiteral("feedback_360_cycles"))
                                       .select(QStringLiteral("*, feedback_360_participants(*)"))
                                       .order(QStringLiteral("created_at"), false, false)
                                       .limit(20));
    ASSERT_EQ(cycles.size(), 1);
    const QJsonArray participants =
        cycles.first().toObject().value(u"feedback_360_participants").toArray();
    ASSERT_EQ(participants.size(), 2);
    EXPECT_EQ(participants.at(1).toObject().value(u"full_name").toString(), u"Lee");

    // Another user sees none of it and cannot write as this one.
    auto other = makeClient();
    // The second client needs a keychain service name of its own; under a shared name its sign-in
    // would replace the first user's stored session. The options are copied, changed and used to
    // build a new client in place of the first one.
    BackendOptions separate = other->options();
    separate.keychainService += QStringLiteral(".other");
    other = std::make_unique<BackendClient>(separate);
    signIn(*other, QStringLiteral("grace@example.com"));
    EXPECT_TRUE(awaitTask(other->from(QStringLiteral("feedback_360_cycles")).select().execute())
                    .toArray()
                    .isEmpty());
    // The row claims the first user's id while the request carries the second user's token. The
    // backend refuses it with 42501, PostgreSQL's code for insufficient privilege.
    const BackendError denied =
        expectBackendError(other->from(QStringLiteral("meetings"))
                               .insert(QJsonObject{{"user_id", session.user.idString()}})
                               .execute());
    EXPECT_EQ(denied.code(), u"42501");
    awaitTask(other->auth().signOut());
}

TEST_F(TableTest, RequestsTheBackendRefusesKeepTheirErrorBody) {
    // The table is narrowed to five columns so that asking for analysis_status meets an unknown
    // column. The refusal has PostgreSQL's code 42703, and the description must still name the
    // column so that a log shows what was absent.
    backend->tables().setColumns(QStringLiteral("meetings"),
                                 {"id", "user_id", "title", "created_at", "updated_at"});
    const BackendError missingColumn =
        expectBackendError(client->from(QStringLiteral("meetings"))
                               .select(QStringLiteral("id, analysis_status"))
                               .execute());
    EXPECT_EQ(missingColumn.code(), u"42703");
    EXPECT_TRUE(missingColumn.description().contains(u"analysis_status"));

    struct Case {
        const char* name;
        TableQuery query;
        int status;
        const char* code;
    };
    // Names containing SQL must be refused as names and not run. An unknown table gives 404,
    // whereas text that does not parse as a filter or a column list gives 400 with PGRST100, and a
    // well-formed but unknown relation gives 400 with PGRST200.
    const QList<Case> cases{
        {"unknown table", client->from(QStringLiteral("secrets")).select(), 404, "PGRST205"},
        {"table name with SQL",
         client->from(QStringLiteral("meetings\"; DROP TABLE meetings; --")).select(), 404,
         "PGRST205"},
        {"column name with SQL",
         client->from(QStringLiteral("meetings"))
             .select()
             .eq(QStringLiteral("title) OR (1=1"), "x"),
         400, "PGRST100"},
        {"select with SQL",
         client->from(QStringLiteral("meetings")).select(QStringLiteral("id;drop")), 400,
         "PGRST100"},
        {"unknown relation",
         client->from(QStringLiteral("meetings")).select(QStringLiteral("*, jobs(*)")), 400,
         "PGRST200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const BackendError error = expectBackendError(c.query.execute());
        EXPECT_EQ(error.kind(), Kind::Request);
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.code(), QString::fromUtf8(c.code));
    }
    // The read would fail with an error if the table had been dropped by one of the names above;
    // an empty list means it exists and holds no rows.
    EXPECT_TRUE(rows(client->from(QStringLiteral("meetings")).select()).isEmpty());  // still there
}

TEST_F(TableTest, GarbageAnswersGiveAClearErrorWithinTheLimit) {
    client = makeClient(0.5);
    // The client is new, so its session is fetched here, before any fault is in place, and the
    // requests below start with it settled.
    awaitTask(client->auth().session());
    struct Case {
        const char* name;
        Fault fault;
        Kind kind;
    };
    // An object is valid JSON but not a list of rows, so it counts as a Decoding error unless
    // single() was asked for. A body cut off on the wire is a Transport error. Error statuses are
    // of kind Request here, even with an empty body, an HTML page or fields of the wrong type.
    const QList<Case> cases{
        {"html",
         {"GET", "/rest/v1/meetings", Fault::Kind::Respond,
          Response::text(200, "<html><body>Cloudflare</body></html>", "text/html")},
         Kind::Decoding},
        {"truncated json",
         {"GET", "/rest/v1/meetings", Fault::Kind::Respond,
          Response::text(200, "[{\"id\":", "application/json")},
         Kind::Decoding},
        {"an object where rows belong",
         {"GET", "/rest/v1/meetings", Fault::Kind::Respond,
          Response::json(200, QJsonObject{{"id", 1}})},
         Kind::Decoding},
        {"500 without a body",
         {"GET", "/rest/v1/meetings", Fault::Kind::Respond, Response::text(500, "", "text/plain")},
         Kind::Request},
        {"502 page",
         {"GET", "/rest/v1/meetings", Fault::Kind::Respond,
          Response::text(502, "<html>Bad gateway</html>", "text/html")},
         Kind::Request},
        {"error body of the wrong types",
         {"GET", "/rest/v1/meetings", Fault::Kind::Respond,
          Response::json(400, QJsonObject{{"code", QJsonArray{}}, {"message", 7}})},
         Kind::Request},
        {"dropped", {"GET", "/rest/v1/meetings", Fault::Kind::Drop}, Kind::Transport},
        {"cut mid-body",
         {"GET", "/rest/v1/meetings", Fault::Kind::CutBody,
          Response::json(200, QJsonArray{QJsonObject{{"title", QString(300, u'x')}}})},
         Kind::Transport},
        {"hung", {"GET", "/rest/v1/meetings", Fault::Kind::Hang}, Kind::Timeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fault fault = c.fault;
        fault.times = -1;  // resent requests meet the same fault
        backend->addFault(fault);
        const BackendError error =
            expectBackendError(client->from(QStringLiteral("meetings")).select().execute(), 3000);
        EXPECT_EQ(kindName(error.kind()), kindName(c.kind)) << error.description().toStdString();
        EXPECT_FALSE(error.description().isEmpty());
        // The fault repeats without end, so it has to be cleared before the next case adds its
        // own.
        backend->clearFaults();
        // None of these bodies holds a usable code: one is empty, one is HTML, and one has an
        // array as its code and a number as its message. The description falls back to the status,
        // so the 502 page begins with "Server error (HTTP ".
        if (c.kind == Kind::Request) {
            EXPECT_FALSE(error.code().has_value());
            EXPECT_TRUE(error.description().startsWith(u"Server error (HTTP "))
                << error.description().toStdString();
        }
    }
}

// The hang ensures that no answer can arrive first, so the request ends through the token, which
// is cancelled after 50 ms. The kind must be Cancelled, so callers can tell a request they stopped
// from one that ran out of time.
TEST_F(TableTest, ACancelledRequestStopsAtOnce) {
    backend->addFault({"GET", "/rest/v1/meetings", Fault::Kind::Hang});
    CancellationSource source;
    QTimer::singleShot(50, [source] { source.cancel(); });
    EXPECT_EQ(expectBackendError(
                  client->from(QStringLiteral("meetings")).select().execute(source.token()), 3000)
                  .kind(),
              Kind::Cancelled);
}

}  // namespace
}  // namespace tessarine::testing
