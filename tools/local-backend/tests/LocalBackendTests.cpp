// The stand-in's own rules, spoken to over raw HTTP: what the client never sends on purpose.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <gtest/gtest.h>

#include "AnalysisFunctions.h"
#include "CalendarFunctions.h"
#include "LocalAuth.h"
#include "LocalBackend.h"
#include "RestStore.h"

namespace tessarine::localbackend {
namespace {

// What a test keeps of a reply once the reply itself is deleted. `status` stays 0 when no HTTP
// response arrived, for instance after a timeout, so a comparison with a real status fails.
// `location` is the raw, still encoded header.
struct Answer {
    int status = 0;
    QByteArray body;
    QByteArray location;
    // Gives an empty object when the body is not a JSON object, so looking up a key then yields an
    // undefined value rather than an error; check `status` first where that difference matters.
    QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
};

// GoogleTest builds a new fixture for each test, so rows, sessions, registered functions and
// faults do not carry over from one test to the next. Tests that need other options call `start`
// again on top of the default one from `SetUp`.
class StandInTest : public ::testing::Test {
protected:
    void SetUp() override { start({}); }

    void start(Options options) {
        backend = std::make_unique<LocalBackend>(options);
        ASSERT_TRUE(backend->listen());
        network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    // `pathAndQuery` must begin with a slash: `mid(1)` drops it because the backend's URL already
    // ends in one. The URL is read anew on each call, so a restart on another port, or with a
    // secret in the path, needs no change in the tests. `withKey` is false for requests a browser
    // would make.
    Answer call(const QByteArray& method, const QString& pathAndQuery, const QByteArray& body = {},
                Headers headers = {}, bool withKey = true) {
        QNetworkRequest request(QUrl(backend->url().toString() + pathAndQuery.mid(1)));
        if (withKey)
            request.setRawHeader("apikey", backend->anonKey().toUtf8());
        // These go in after the key, and setting a raw header replaces an earlier one of the same
        // name, so a test can override `apikey` too.
        for (const auto& [k, v] : headers)
            request.setRawHeader(k, v);
        // JSON is only the default for a body. The sign-in form passes its own Content-Type, which
        // has to win.
        if (!body.isEmpty() && !request.hasRawHeader("Content-Type")) {
            request.setRawHeader("Content-Type", "application/json");
        }
        // The network manager hands the reply over to the caller; the smart pointer deletes it on
        // return, after the values have been copied out below.
        std::unique_ptr<QNetworkReply> reply(network.sendCustomRequest(request, method, body));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // Ends the wait after five seconds if the reply never finishes, so a hanging request fails
        // its test instead of blocking the run. The loop is also the timer's context: once it is
        // destroyed, a timer still pending does nothing.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->readAll(), reply->rawHeader("Location")};
    }

    // Runs the browser part of a sign-in and returns the code.
    QString codeFor(const QString& challenge, const QString& method) {
        // Two requests stand in for the browser: the first loads the sign-in page, the second
        // posts its form, and the code is then read from the redirect. Neither carries the public
        // key.
        const Answer page =
            call("GET",
                 "/auth/v1/authorize?provider=google&redirect_to=" +
                     QUrl::toPercentEncoding("tessarine://auth/callback") +
                     "&code_challenge=" + challenge + "&code_challenge_method=" + method,
                 {}, {}, false);
        const auto match = QRegularExpression("name=\"flow_id\" value=\"([^\"]+)\"")
                               .match(QString::fromUtf8(page.body));
        // No form means the authorize request was refused. The empty code makes the caller's
        // assertion or its later exchange fail.
        if (!match.hasMatch())
            return {};
        const Answer back =
            call("POST", "/auth/v1/local/sign-in",
                 "flow_id=" + match.captured(1).toUtf8() + "&email=ada%40example.com",
                 {{"Content-Type", "application/x-www-form-urlencoded"}}, false);
        // The code is in the query of the redirect target, which is readable here only because
        // redirects are not followed.
        return QUrlQuery(QUrl::fromEncoded(back.location)).queryItemValue("code");
    }

    // The S256 transformation of PKCE: SHA-256 of the verifier, in URL-safe base64 without
    // padding. The 32 hash bytes become 43 characters, none of which needs escaping, so `codeFor`
    // can put the result into its query as it is.
    static QString challengeOf(const QByteArray& verifier) {
        return QString::fromLatin1(
            QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    }

    Answer exchange(const QString& code, const QByteArray& verifier) {
        return call("POST", "/auth/v1/token?grant_type=pkce",
                    QJsonDocument(QJsonObject{{"auth_code", code},
                                              {"code_verifier", QString::fromLatin1(verifier)}})
                        .toJson());
    }

    std::unique_ptr<LocalBackend> backend;
    QNetworkAccessManager network;
};

// Sixty characters lie within the 43 to 128 that PKCE allows for a verifier.
const QByteArray verifier = QByteArray(60, 'v');

TEST_F(StandInTest, PkceCodesNeedTheRightVerifierAndWorkOnce) {
    const QString code = codeFor(challengeOf(verifier), "S256");
    ASSERT_FALSE(code.isEmpty());
    // The wrong verifier has the same valid length as the right one, so it is the comparison with
    // the challenge that fails, as the error code confirms.
    const Answer wrong = exchange(code, QByteArray(60, 'w'));
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.object().value("error_code").toString(), "bad_code_verifier");
    // A failed try uses the code up, so guessing verifiers gets nowhere.
    EXPECT_EQ(exchange(code, verifier).status, 404);

    // A new sign-in is needed because the failed try spent the first code. The lower-case method
    // name must be accepted just like "S256" above.
    const QString fresh = codeFor(challengeOf(verifier), "s256");
    const Answer good = exchange(fresh, verifier);
    EXPECT_EQ(good.status, 200);
    EXPECT_FALSE(good.object().value("refresh_token").toString().isEmpty());
    EXPECT_EQ(exchange(fresh, verifier).status, 404);

    // The plain method compares the verifier itself; too short a verifier never passes.
    EXPECT_EQ(exchange(codeFor(QString::fromLatin1(verifier), "plain"), verifier).status, 200);
    // Challenge and verifier are equal here, so a plain comparison alone would let them through;
    // the refusal has to come from the length.
    EXPECT_EQ(exchange(codeFor("short", "plain"), "short").status, 400);
}

TEST_F(StandInTest, SignInSendsTheBrowserOnlyToTheApplicationOrThisMachine) {
    // A foreign site, a script URL, and an address without a scheme, which a browser would
    // complete with the scheme of the current page.
    for (const char* target :
         {"https://evil.example.com/steal", "javascript:alert(1)", "//evil.example.com"}) {
        SCOPED_TRACE(target);
        const Answer page = call(
            "GET",
            "/auth/v1/"
            "authorize?provider=google&code_challenge=x&code_challenge_method=s256&redirect_to=" +
                QUrl::toPercentEncoding(target),
            {}, {}, false);
        EXPECT_EQ(page.status, 400);
    }
    // The sign-in page shows request text only escaped.
    const Answer page = call(
        "GET",
        "/auth/v1/"
        "authorize?provider=%3Cscript%3E&code_challenge=x&code_challenge_method=s256&redirect_to=" +
            QUrl::toPercentEncoding("tessarine://auth/callback"),
        {}, {}, false);
    // The 200 matters: an error page would also lack the tag, and the next check would then prove
    // nothing about escaping.
    EXPECT_EQ(page.status, 200);
    EXPECT_FALSE(page.body.contains("<script>"));
}

TEST_F(StandInTest, TheCalendarConsentPageHandsTheNonceBackToTheApplication) {
    // A local of the test body, so it is destroyed before the fixture's backend that it was given.
    CalendarFunctions calendar(*backend);
    const QJsonObject session = backend->auth().createSession("ada@example.com");
    const Headers bearer{
        {"Authorization", "Bearer " + session.value("access_token").toString().toUtf8()}};
    // The first of two calls to the same function: without a body it starts the connection and
    // returns the consent address and a nonce; with the action "claim" it finishes it.
    const Answer started = call("POST", "/functions/v1/google-calendar-connect", {}, bearer);
    ASSERT_EQ(started.status, 200);
    const QUrl consent(started.object().value("url").toString());
    const QString nonce = started.object().value("nonce").toString();
    ASSERT_FALSE(nonce.isEmpty());

    // The browser holds no token and no key.
    const Answer page = call("GET", consent.path() + "?" + consent.query(), {}, {}, false);
    ASSERT_EQ(page.status, 302);
    const QUrl back = QUrl::fromEncoded(page.location);
    EXPECT_EQ(back.scheme(), "tessarine");
    EXPECT_EQ(back.host(), "calendar-connected");
    // The application can match the browser's return to the connection it started only if the
    // nonce comes back unchanged.
    EXPECT_EQ(QUrlQuery(back).queryItemValue("nonce"), nonce);

    // Claims with the nonce taken from the redirect, as the application would, and with the bearer
    // of the user who started the connection.
    const Answer claimed =
        call("POST", "/functions/v1/google-calendar-connect",
             QJsonDocument(QJsonObject{{"action", "claim"},
                                       {"nonce", QUrlQuery(back).queryItemValue("nonce")}})
                 .toJson(),
             bearer);
    EXPECT_EQ(claimed.status, 200);
    EXPECT_EQ(claimed.object().value("email").toString(), calendar.dedicatedAccountEmail);
}

TEST_F(StandInTest, ApiCallsNeedThePublicKey) {
    EXPECT_EQ(call("GET", "/rest/v1/meetings?select=*", {}, {}, false).status, 401);
    // The default key is switched off, so the wrong one is the only `apikey` in the request.
    EXPECT_EQ(call("GET", "/rest/v1/meetings?select=*", {}, {{"apikey", "wrong"}}, false).status,
              401);
    // With the key but no user, rows exist for nobody.
    EXPECT_EQ(call("GET", "/rest/v1/meetings?select=*").body, "[]");
    // Reading without a user gives an empty list, but writing is refused, as there is nobody to
    // own the row.
    EXPECT_EQ(call("POST", "/rest/v1/meetings", R"({"title":"x"})").status, 401);
    // A forged token is refused, not treated as anonymous.
    EXPECT_EQ(
        call("GET", "/rest/v1/meetings?select=*", {}, {{"Authorization", "Bearer a.b.c"}}).status,
        401);
}

TEST_F(StandInTest, PublicStorageNeverLeavesItsFolder) {
    ASSERT_TRUE(backend->putObject("demo", "clips/a.wav", "RIFF"));
    QFile secret(backend->storageDir() + "/../secret.txt");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();
    // The link's own path lies inside the bucket and only its target lies outside, so comparing
    // path text would not catch it.
    ASSERT_TRUE(QFile::link(backend->storageDir() + "/../secret.txt",
                            backend->storageDir() + "/demo/link.txt"));

    // Shows that an ordinary object is served from this address form, without a key, before the
    // variants below are expected to fail.
    const Answer ok = call("GET", "/storage/v1/object/public/demo/clips/a.wav", {}, {}, false);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "RIFF");
    for (const char* path :
         {"/storage/v1/object/public/demo/../secret.txt",
          "/storage/v1/object/public/demo/%2e%2e/secret.txt",
          "/storage/v1/object/public/demo/..%2fsecret.txt",
          "/storage/v1/object/public/demo/link.txt", "/storage/v1/object/public/demo/clips",
          "/storage/v1/object/public/%2e%2e/secret.txt"}) {
        SCOPED_TRACE(path);
        const Answer refused = call("GET", path, {}, {}, false);
        EXPECT_NE(refused.status, 200);  // 404, or a path the client itself resolved elsewhere
        EXPECT_FALSE(refused.body.contains("secret"));
    }
}

TEST_F(StandInTest, AFailingFunctionHandlerIsAServerErrorNotACrash) {
    backend->registerFunction("broken", [](const FunctionRequest&) -> Response {
        throw std::runtime_error("handler bug");
    });
    backend->registerFunction("echo", [](const FunctionRequest& request) {
        return Response::json(200, request.json.toObject());
    });
    const Answer broken = call("POST", "/functions/v1/broken", "{}",
                               {{"Authorization", "Bearer " + backend->anonKey().toUtf8()}});
    EXPECT_EQ(broken.status, 500);
    const Answer echo = call("POST", "/functions/v1/echo", R"({"a":1})",
                             {{"Authorization", "Bearer " + backend->anonKey().toUtf8()}});
    EXPECT_EQ(echo.object().value("a").toInt(), 1);
    // The relay refuses calls without a token it can verify.
    EXPECT_EQ(call("POST", "/functions/v1/echo", "{}").status, 401);
    // Decoded, the name would climb from /functions/v1/ to /rest. The token is valid, so the 404
    // is about the name and not about the caller.
    EXPECT_EQ(call("POST", "/functions/v1/..%2f..%2frest", "{}",
                   {{"Authorization", "Bearer " + backend->anonKey().toUtf8()}})
                  .status,
              404);
}

TEST_F(StandInTest, SessionsAndRowsSurviveARestartWithADataFolder) {
    QTemporaryDir data;
    Options options;
    options.dataDir = data.path();
    start(options);
    // Kept from before the restart, like the session below, to compare with what the second
    // backend gives.
    const QString anonKey = backend->anonKey();
    const QJsonObject session = backend->auth().createSession("ada@example.com");
    const QByteArray bearer = "Bearer " + session.value("access_token").toString().toUtf8();
    EXPECT_EQ(call("POST", "/rest/v1/goals", R"({"title":"Ship it","path":"ahead"})",
                   {{"Authorization", bearer}})
                  .status,
              201);

    start(options);
    EXPECT_EQ(backend->anonKey(), anonKey);
    // Uses the access token issued before the restart. It passes only if the new backend still
    // verifies tokens signed by the old one and has loaded the row.
    const Answer goals =
        call("GET", "/rest/v1/goals?select=title", {}, {{"Authorization", bearer}});
    EXPECT_EQ(goals.body, R"([{"title":"Ship it"}])");
    // The refresh token must have been stored as well; the access token is not sent along here.
    const Answer refreshed = call(
        "POST", "/auth/v1/token?grant_type=refresh_token",
        QJsonDocument(QJsonObject{{"refresh_token", session.value("refresh_token")}}).toJson());
    EXPECT_EQ(refreshed.status, 200);
}

TEST_F(StandInTest, SelectListsFollowJsonPathsIntoAColumn) {
    const QJsonObject session = backend->auth().createSession("ada@example.com");
    const QByteArray bearer = "Bearer " + session.value("access_token").toString().toUtf8();
    const QString userId = session.value("user").toObject().value("id").toString();
    const QJsonObject voice{{"available", false}, {"reason", "analyzing"}};
    // Written straight into the table, not over HTTP. `user_id` has to be that of the session, or
    // the selects below would not find the row.
    backend->tables().insertRow(
        "meetings",
        {{"id", "6F1C3A2E-0000-4000-8000-000000000001"},
         {"user_id", userId},
         {"updated_at", "2025-03-04T10:00:00Z"},
         {"meeting_analysis", QJsonObject{{"ran_at", "2025-03-04T09:00:00Z"},
                                          {"voice", voice},
                                          {"n", 3},
                                          {"list", QJsonArray{1, QJsonObject{{"k", "v"}}}}}}});
    // The list is percent-encoded so that its arrows, commas, spaces and quotes reach the parser
    // as one query value.
    const auto select = [&](const QString& list) {
        return call("GET", "/rest/v1/meetings?select=" + QUrl::toPercentEncoding(list), {},
                    {{"Authorization", bearer}});
    };
    const Answer status =
        select("voice:meeting_analysis->voice,ran_at:meeting_analysis->>ran_at,updated_at");
    ASSERT_EQ(status.status, 200) << status.body.toStdString();
    // Compares the whole row, so a column that was not asked for would fail the test. "->" keeps
    // `voice` a JSON object, while "->>" gives `ran_at` as text.
    EXPECT_EQ(QJsonDocument::fromJson(status.body).array().first().toObject(),
              (QJsonObject{{"voice", voice},
                           {"ran_at", "2025-03-04T09:00:00Z"},
                           {"updated_at", "2025-03-04T10:00:00Z"}}));
    // The last key names an unaliased path; "->>" gives any value as text; a path that leads
    // nowhere gives null.
    const Answer paths = select(
        "meeting_analysis->>n,meeting_analysis->list->1->>k,"
        "gone:meeting_analysis->missing->x,whole:meeting_analysis->list->>1");
    ASSERT_EQ(paths.status, 200) << paths.body.toStdString();
    // Array steps count from zero: in [1,{"k":"v"}] the path list->1->>k takes the second element
    // and then its key, giving "v" under the name `k`. With list->>1 that element itself becomes
    // the compact text {"k":"v"}, and the number 3 becomes "3".
    EXPECT_EQ(QJsonDocument::fromJson(paths.body).array().first().toObject(),
              (QJsonObject{
                  {"n", "3"}, {"k", "v"}, {"gone", QJsonValue::Null}, {"whole", R"({"k":"v"})"}}));
    // In turn: a step after "->>", which has already produced text; a missing key; a key with a
    // space; a quoted key. They must be refused with 400, not answered with null like a path that
    // leads nowhere.
    for (const char* bad : {"meeting_analysis->>ran_at->x", "meeting_analysis->",
                            "meeting_analysis->a b", "meeting_analysis->>'x'"}) {
        EXPECT_EQ(select(bad).status, 400) << bad;
    }
}

TEST_F(StandInTest, ALocalRunsDocumentTakesItsTurnsFromTheMeetingsTranscript) {
    AnalysisFunctions analysis(*backend);
    analysis.turnsFromTranscript = true;
    const QString id = "6F1C3A2E-0000-4000-8000-000000000002";
    const auto segment = [](const char* speaker, double start, double end, const char* text) {
        return QJsonObject{{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                           {"speaker", speaker},
                           {"startTime", start},
                           {"endTime", end},
                           {"text", text}};
    };
    // The owner can be any text, as this test reads the table directly and makes no request as a
    // user.
    backend->tables().insertRow(
        "meetings",
        {{"id", id},
         {"user_id", "u"},
         {"duration", 61.5},
         {"timestamped_transcript",
          QJsonObject{{"segments", QJsonArray{segment("Them", 0, 4, "Ready?"),
                                              segment("Me", 4.5, 20.25, "Yes, let's start.")}}}}});
    ASSERT_TRUE(analysis.finishChapterAnalysis(id));
    const QJsonObject document =
        backend->tables().rows("meetings").first().toObject().value("meeting_analysis").toObject();
    // The length comes from the meeting's own `duration`, not from the end of the last segment,
    // which would be 20.25.
    EXPECT_EQ(document.value("duration").toDouble(), 61.5);
    const QJsonArray turns = document.value("turns").toArray();
    ASSERT_EQ(turns.size(), 2);
    EXPECT_EQ(turns[0].toObject().value("speaker").toString(), "Them");
    // The turn's id is its position counted from one, so the second segment becomes "t2" and its
    // random id is dropped. `startTime` and `endTime` become `start` and `end`. Both times are
    // exact in binary, so comparing for equality is sound.
    EXPECT_EQ(turns[1].toObject(), (QJsonObject{{"id", "t2"},
                                                {"speaker", "Me"},
                                                {"start", 4.5},
                                                {"end", 20.25},
                                                {"text", "Yes, let's start."}}));
}

// Another account of the computer can reach the port but knows no secret: every kind of
// request, the browser's pages and public objects included, is refused before it is handled.
TEST_F(StandInTest, WithASecretOnlyRequestsUnderItAreAnswered) {
    Options options;
    options.secret = QString(43, u's');
    start(options);
    ASSERT_TRUE(backend->putObject("public_files", "a.txt", "content"));
    // Built by hand because `call` goes through the backend's URL, which already contains the
    // secret.
    const QString root = QStringLiteral("http://127.0.0.1:%1").arg(backend->url().port());
    EXPECT_EQ(backend->url().toString(), root + "/" + options.secret + "/");

    struct Case {
        QByteArray method;
        QString path;
    };
    const QList<Case> cases{
        {"GET",
         "/auth/v1/authorize?provider=google&code_challenge=x&code_challenge_method=plain"
         "&redirect_to=tessarine%3A%2F%2Fauth%2Fcallback"},
        {"POST", "/auth/v1/local/sign-in"},
        {"POST", "/auth/v1/token?grant_type=pkce"},
        {"GET", "/rest/v1/meetings?select=*"},
        {"GET", "/storage/v1/object/public/public_files/a.txt"},
        {"GET", "/functions/v1/auth-return?code=x"},
        {"GET", "/calendar/consent?nonce=x"},
        {"GET", "/"},
    };
    // In turn: no prefix, a wrong one of equal length, the secret one character short, one
    // character too long, and the secret as the second path segment. Only the exact first segment
    // may match, not a part of it or a later one.
    const QStringList wrongPrefixes{"", "/" + QString(43, u't'), "/" + options.secret.left(42),
                                    "/" + options.secret + "x", "/x/" + options.secret};
    for (const Case& item : cases) {
        for (const QString& prefix : wrongPrefixes) {
            SCOPED_TRACE((item.method + " " + prefix + item.path).toStdString());
            QNetworkRequest request(QUrl(root + prefix + item.path));
            // The right public key is sent, so the 403 can only come from the missing secret.
            request.setRawHeader("apikey", backend->anonKey().toUtf8());
            std::unique_ptr<QNetworkReply> reply(
                network.sendCustomRequest(request, item.method, QByteArray("flow_id=x")));
            QEventLoop loop;
            QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
            EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
            EXPECT_FALSE(reply->readAll().contains("content"));
        }
    }
    // Refused requests are not even recorded.
    EXPECT_TRUE(backend->requests().isEmpty());

    // Under the secret everything answers as before: the browser's sign-in through the form
    // (whose relative action keeps the secret), the code's exchange and public objects.
    const QString code = codeFor(challengeOf(verifier), "S256");
    ASSERT_FALSE(code.isEmpty());
    EXPECT_EQ(exchange(code, verifier).status, 200);
    const Answer object = call("GET", "/storage/v1/object/public/public_files/a.txt");
    EXPECT_EQ(object.body, "content");
    // The recorded path no longer has the secret in front, so code that looks at it sees the same
    // paths with and without one.
    EXPECT_EQ(backend->requests().last().path, "/storage/v1/object/public/public_files/a.txt");
}

// The link the browser gets holds a one-time ticket, not the secret: it leads on once, to an
// address under the secret, and only where the target stays below it.
TEST_F(StandInTest, AOneTimeBrowserLinkLeadsOnOnceUnderTheSecret) {
    Options options;
    options.secret = QString(43, u's');
    start(options);
    const QString ticket(40, u'k');
    // Has no leading slash, since it is appended to the slash that follows the secret.
    const QString target = "auth/v1/authorize?provider=google&redirect_to=http://127.0.0.1:1/x";
    ASSERT_TRUE(backend->addBrowserTicket(ticket, target));
    const QString root = QStringLiteral("http://127.0.0.1:%1").arg(backend->url().port());
    // The ticket's address lies outside the secret, so `call`, which would put the secret in
    // front, cannot be used.
    auto get = [&](const QString& path) {
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(root + path))));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        return Answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->readAll(), reply->rawHeader("Location")};
    };
    const Answer first = get("/once/" + ticket);
    EXPECT_EQ(first.status, 303);
    EXPECT_EQ(first.location, ("/" + options.secret + "/" + target).toLatin1());
    // A spent ticket and one that was never issued get the same status.
    EXPECT_EQ(get("/once/" + ticket).status, 403);
    EXPECT_EQ(get("/once/" + QString(40, u'u')).status, 403);

    // The target ends up in a Location header: a line break would start a header of its own there,
    // and a leading slash would make it more than a path below the secret. The ticket itself has a
    // valid length, so the target is what gets refused.
    for (const QString& bad : {QString("/evil"), QString("a b"), QString("a\r\nSet-Cookie: x"),
                               QString("a\"b"), QString()}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_FALSE(backend->addBrowserTicket(QString(40, u'm'), bad));
    }
    // Here it is the other way round: the target is acceptable and the ticket is too short.
    EXPECT_FALSE(backend->addBrowserTicket("short", "auth/v1/authorize"));
    // Without a secret there is nothing to hide and no ticket is taken.
    start({});
    // The same ticket and target were accepted above, so the missing secret is what makes the
    // difference.
    EXPECT_FALSE(backend->addBrowserTicket(ticket, target));
}

TEST_F(StandInTest, ScriptedFaultsAnswerInOrderThenStop) {
    Fault first;
    first.pathPrefix = "/rest/v1/";
    first.response = Response::json(503, QJsonObject{{"message", "first"}});
    // The fault answers two matching requests; the third reaches the tables and gets the normal
    // 200.
    first.times = 2;
    backend->addFault(first);
    EXPECT_EQ(call("GET", "/rest/v1/jobs?select=*").status, 503);
    EXPECT_EQ(call("GET", "/rest/v1/jobs?select=*").status, 503);
    EXPECT_EQ(call("GET", "/rest/v1/jobs?select=*").status, 200);
    // Requests answered by a fault are recorded too, so two faults and one normal answer make
    // three.
    EXPECT_EQ(backend->requests().size(), 3);
    EXPECT_EQ(backend->requests().first().queryValue("select"), "*");
}

}  // namespace
}  // namespace tessarine::localbackend

int main(int argc, char** argv) {
    // Has to exist before a fixture creates its network manager and event loops, and outlives all
    // tests.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
