// Both voice services against the local stand-in: its voice functions for the main paths, and
// scripted answers for every way a reply can go wrong.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>
#include <stdexcept>

#include "BackendFixture.h"
#include "RestStore.h"
#include "TestSupport.h"
#include "VoiceFunctions.h"
#include "foundation/Json.h"
#include "shared/InsightsError.h"
#include "voice/VoiceAnalysisService.h"
#include "voice/VoiceMomentsService.h"

namespace tessarine::testing {
namespace {

using localbackend::Fault;
using localbackend::Response;

// A moment in its wire form. The tests use it both as the backend's reply and as the expected
// request, so a field renamed on one side shows up.
QJsonObject momentJson(const QString& id, double start, double end) {
    return {{"id", id},
            {"startTime", start},
            {"endTime", end},
            {"title", "Title " + id},
            {"rationale", "Why " + id},
            {"transcriptExcerpt", "Said " + id}};
}

// Signs in a user, gives that user one meeting and puts the voice functions on the local backend.
// Tests either let those functions answer or override them with answerWith, then inspect the
// recorded requests.
class VoiceServices : public BackendTest {
protected:
    // The base comes first because it provides the client and backend used below, and the sign-in
    // precedes the row because the row carries the user's id.
    void SetUp() override {
        BackendTest::SetUp();
        session = signIn(*client);
        functions = std::make_unique<localbackend::VoiceFunctions>(*backend);
        moments = std::make_unique<VoiceAnalysisService>(*client);
        meetingId = QUuid::createUuid();
        backend->tables().insertRow("meetings", {{"id", json::uuidString(meetingId)},
                                                 {"user_id", session.user.idString()},
                                                 {"title", "Weekly"}});
    }
    // The service and the functions were built on the base's client and backend, so they are
    // released before the base tears those down.
    void TearDown() override {
        moments.reset();
        functions.reset();
        BackendTest::TearDown();
    }

    // Makes every function POST get this reply in place of the voice functions. The old faults are
    // cleared first, so in a loop each case is answered by its own reply and not by the one
    // before.
    void answerWith(Response response) {
        backend->clearFaults();
        backend->addFault(
            {"POST", "/functions/v1/", Fault::Kind::Respond, std::move(response), 0, -1});
    }

    // Counts function calls alone, so the requests made by signing in or out do not disturb a
    // check for zero.
    int functionCalls() const {
        int n = 0;
        for (const auto& r : backend->requests())
            n += r.path.startsWith("/functions/v1/") ? 1 : 0;
        return n;
    }

    // Later matches overwrite earlier ones, so this is the most recent request. It is an empty
    // object when the function was not called or its body is no JSON object.
    QJsonObject lastBody(const QString& function) const {
        QJsonObject body;
        for (const auto& r : backend->requests()) {
            if (r.path == "/functions/v1/" + function)
                body = QJsonDocument::fromJson(r.body).object();
        }
        return body;
    }

    // Runs the task and hands back the VoiceAnalysisError it throws. Any other exception passes
    // through and fails the test.
    template <typename T>
    VoiceAnalysisError failure(QCoro::Task<T>&& task) {
        try {
            if constexpr (std::is_void_v<T>) {
                awaitTask(std::move(task));
            } else {
                (void)awaitTask(std::move(task));
            }
        } catch (const VoiceAnalysisError& e) {
            return e;
        }
        // ADD_FAILURE records the failure and carries on, which a function with a return value
        // needs, as FAIL() returns void. The error returned next merely gives the caller something
        // to compare.
        ADD_FAILURE() << "expected a VoiceAnalysisError";
        return VoiceAnalysisError::serverError({});
    }

    // The id "m1" matches the first moment the selection returns. The bytes have just the look of
    // a WAV start, since these tests check how a clip is sent and not how it sounds.
    QList<VoiceAnalysisService::Clip> oneClip() const {
        return {{"m1",
                 QString::fromLatin1(
                     QByteArray("RIFF....WAVEfmt ").append(QByteArray(40, 0)).toBase64()),
                 "audio/wav"}};
    }

    AuthSession session;
    std::unique_ptr<localbackend::VoiceFunctions> functions;
    std::unique_ptr<VoiceAnalysisService> moments;
    QUuid meetingId;
};

TEST_F(VoiceServices, SelectionKeepsTheFirstFiveInReplyOrderAndAnalysisSendsMatchedClips) {
    // Seven moments, from m1 at 10 to 15 s up to m7 at 70 to 75 s. The first five must come back
    // in that order, so m6 and m7 are dropped.
    QJsonArray seven;
    for (int i = 1; i <= 7; ++i)
        seven.append(momentJson(QString("m%1").arg(i), i * 10.0, i * 10.0 + 5));
    functions->selectedMoments = seven;
    const QList<VoiceMoment> chosen = awaitTask(moments->selectMoments(meetingId));
    // An ASSERT, because first() and last() below need a list that is not empty.
    ASSERT_EQ(chosen.size(), 5);
    EXPECT_EQ(chosen.first().id, "m1");
    EXPECT_EQ(chosen.last().id, "m5");
    EXPECT_EQ(lastBody("voice-moments-select"),
              (QJsonObject{{"meetingId", json::uuidString(meetingId)}}));

    // An empty list is a valid answer and gives no moments. A reply without the "moments" key is
    // an error, as the table of failed replies checks.
    functions->selectedMoments = QJsonArray();
    EXPECT_TRUE(awaitTask(moments->selectMoments(meetingId)).isEmpty());

    // chosen still holds the first selection, so this sends m1 together with the clip for m1.
    awaitTask(moments->analyzeMoments(meetingId, {chosen.first()}, oneClip()));
    const QJsonObject sent = lastBody("voice-analyze");
    EXPECT_EQ(sent.value("meetingId").toString(), json::uuidString(meetingId));
    EXPECT_EQ(sent.value("mode").toString(), "async");
    // The moment went from reply to VoiceMoment and back into a request. Comparing the whole
    // object shows that no field was lost or renamed on the way.
    EXPECT_EQ(sent.value("moments").toArray(), QJsonArray{momentJson("m1", 10, 15)});
    EXPECT_EQ(sent.value("clips").toArray().first().toObject().keys(),
              (QStringList{"audioBase64", "mimeType", "momentId"}));
    // The stand-in took it: the verdict is in the row.
    const QJsonObject row = backend->tables().rows("meetings").first().toObject();
    EXPECT_EQ(row.value("voice_analysis_status").toString(), "ready");
    EXPECT_EQ(row.value("voice_analysis").toObject().value("moments").toArray().size(), 1);
}

TEST_F(VoiceServices, SignedOutOrWithoutClipsNothingIsSent) {
    awaitTask(client->auth().signOut());
    EXPECT_EQ(failure(moments->selectMoments(meetingId)).kind(),
              VoiceAnalysisErrorKind::NotAuthenticated);
    // A clip is given, so the missing sign-in is the reason for the refusal and not an empty
    // request.
    const VoiceAnalysisError signedOut = failure(moments->analyzeMoments(meetingId, {}, oneClip()));
    EXPECT_EQ(signedOut.kind(), VoiceAnalysisErrorKind::NotAuthenticated);
    EXPECT_EQ(signedOut.description(), "You must be signed in to analyze your delivery");
    EXPECT_EQ(functionCalls(), 0);

    // Signing in again is needed to get past the sign-in check and reach the check for clips.
    session = signIn(*client);
    // The refusal depends on the clips: other tests here send an empty list of moments with one
    // clip, and that request goes out.
    const VoiceAnalysisError none = failure(moments->analyzeMoments(meetingId, {}, {}));
    EXPECT_EQ(none.kind(), VoiceAnalysisErrorKind::NoMoments);
    EXPECT_EQ(none.description(), "No notable moments of your speech were found to analyze");
    EXPECT_EQ(functionCalls(), 0);
}

TEST_F(VoiceServices, EveryFailedReplyBecomesItsOwnErrorWithItsText) {
    using K = VoiceAnalysisErrorKind;
    const QByteArray html = "<html><body>Bad gateway</body></html>";
    const QByteArray noStart =
        R"({"moments": [{"id": "m", "endTime": 3, "title": "t", "rationale": "r",
                                                "transcriptExcerpt": "e"}]})";
    // The start is a number written as text. It must be refused and not converted to 12.
    const QByteArray textStart =
        R"({"moments": [{"id": "m", "startTime": "12", "endTime": 3, "title": "t",
                                                  "rationale": "r", "transcriptExcerpt": "e"}]})";
    // select chooses the call under test: selectMoments when true, analyzeMoments when false.
    struct Case {
        const char* why;
        Response response;
        K kind;
        QString text;  // empty: only the kind is checked
        bool select = true;
    };
    // For a failed status, the reply's "error" is shown when it is text, and otherwise the message
    // names the HTTP status. A "message" key or a numeric "error" does not count. The relay header
    // makes a reply a network error even with status 200 and a valid body.
    const Case cases[] = {
        {"error text", Response::json(422, QJsonObject{{"error", "Meeting too short"}}),
         K::ServerError, "Meeting too short"},
        {"not JSON", Response::text(500, "oops", "text/plain"), K::ServerError,
         "Server error (HTTP 500)"},
        {"HTML 409", Response::text(409, html, "text/html"), K::ServerError,
         "Server error (HTTP 409)"},
        {"message only", Response::json(400, QJsonObject{{"message", "nope"}}), K::ServerError,
         "Server error (HTTP 400)"},
        {"error not text", Response::json(502, QJsonObject{{"error", 7}}), K::ServerError,
         "Server error (HTTP 502)"},
        {"relay",
         Response::json(200, QJsonObject{{"moments", QJsonArray()}})
             .withHeader("x-relay-error", "true"),
         K::NetworkError, "Network error: Relay Error invoking the Edge Function"},
        {"empty 2xx", Response::text(200, "", "application/json"), K::DecodingError, {}},
        {"non-JSON 2xx", Response::text(200, "moments!", "text/plain"), K::DecodingError, {}},
        {"no moments", Response::json(200, QJsonObject()), K::DecodingError, {}},
        {"moment without start",
         Response::text(200, noStart, "application/json"),
         K::DecodingError,
         {}},
        {"text start", Response::text(200, textStart, "application/json"), K::DecodingError, {}},
        {"status missing", Response::json(200, QJsonObject()), K::DecodingError, {}, false},
        {"status a number",
         Response::json(200, QJsonObject{{"status", 3}}),
         K::DecodingError,
         {},
         false},
        {"analysis error text", Response::json(422, QJsonObject{{"error", "Clips too short"}}),
         K::ServerError, "Clips too short", false},
    };
    for (const Case& c : cases) {
        // Adds the case's name to any failure in this pass of the loop.
        SCOPED_TRACE(c.why);
        answerWith(c.response);
        const VoiceAnalysisError e =
            c.select ? failure(moments->selectMoments(meetingId))
                     : failure(moments->analyzeMoments(meetingId, {}, oneClip()));
        EXPECT_EQ(e.kind(), c.kind) << e.description().toStdString();
        if (!c.text.isEmpty())
            EXPECT_EQ(e.description(), c.text);
        // What follows the prefix depends on which part of the reply was wrong, so the prefix
        // alone is checked.
        if (c.kind == K::DecodingError)
            EXPECT_TRUE(e.description().startsWith("Failed to parse voice analysis: "));
    }
    // The counterpart of the two status cases above: "status" must be present and be text, but its
    // wording does not matter.
    answerWith(Response::json(200, QJsonObject{{"status", "any text at all"}}));
    awaitTask(moments->analyzeMoments(meetingId, {}, oneClip()));

    // A dropped connection gives no HTTP reply at all, and must still arrive as a
    // VoiceAnalysisError.
    backend->clearFaults();
    backend->addFault({"POST", "/functions/v1/", Fault::Kind::Drop, {}, 0, -1});
    const VoiceAnalysisError dropped = failure(moments->selectMoments(meetingId));
    EXPECT_EQ(dropped.kind(), K::NetworkError);
    EXPECT_TRUE(dropped.description().startsWith("Network error: "));
}

// A small measured meeting: one turn of the user with a pause, a series with a gap.
VoiceMeasurements measured() {
    // The turn t2 matches the one setDocument stores, in id, start and end. Its rate fits its
    // words: 20 words in 7.7 s are 155.8 a minute, rounded to 156. Its pitch is left unset, so
    // that a test can look for the null.
    VoiceMeasurements m;
    m.floor = -61.5;
    m.hasThemTrack = true;
    m.series.youDb = {-30.2, std::nullopt, -28.0};
    m.series.themDb = {std::nullopt, -40.0, -41.5};
    m.series.pitch = {0.0, std::nullopt, 1.5};
    m.series.rate = {std::nullopt, 150, 150};
    m.baseline.db = -46.5;
    VoiceMeasurements::Turn turn;
    turn.id = "t2";
    turn.start = 12.345678;
    turn.end = 20.0;
    turn.words = 20;
    turn.seconds = 7.7;
    turn.rate = 156;
    turn.db = -29.9;
    turn.pauses = {{15.2, 1.1}};
    turn.latency = 0.4;
    m.turns = {turn};
    return m;
}

std::vector<VoiceClipEncoder::Clip> chapterClips() {
    // 300 bytes divide evenly by 3, so they become 400 base64 characters without padding.
    return {{0, 0, 30, "audio/mp4", QByteArray(300, 'a').toBase64()}};
}

// Adds the moments service and a meeting document with two turns and a version, against which the
// backend checks the version each request names.
class VoiceMomentsKickoff : public VoiceServices {
protected:
    // The base must run first: it inserts the meeting row that setDocument then updates. The
    // version set here is the one kickoffFailure sends by default.
    void SetUp() override {
        VoiceServices::SetUp();
        service = std::make_unique<VoiceMomentsService>(*client);
        setDocument(QJsonValue(u"2025-03-04T10:30:00Z"_qs));
    }
    void TearDown() override {
        service.reset();
        VoiceServices::TearDown();
    }

    // Replaces the whole meeting_analysis, including any voice part. A ranAt that is not text,
    // such as a null value, leaves "ran_at" out of the document.
    void setDocument(const QJsonValue& ranAt) {
        QJsonObject document{
            {"duration", 60},
            {"turns", QJsonArray{QJsonObject{{"id", "t1"},
                                             {"speaker", "Them"},
                                             {"start", 0},
                                             {"end", 12},
                                             {"text", "Over to you."}},
                                 QJsonObject{{"id", "t2"},
                                             {"speaker", "Me"},
                                             {"start", 12.345678},
                                             {"end", 20},
                                             {"text", "Thanks, so, the plan."}}}},
            {"chapters", QJsonArray{QJsonObject{{"n", 0}, {"start", 0}, {"end", 60}}}}};
        if (ranAt.isString())
            document.insert("ran_at", ranAt);
        backend->tables().updateRow("meetings", json::uuidString(meetingId),
                                    {{"meeting_analysis", document}});
    }

    // Reads the voice part of the single meeting's document. A key missing on the way gives an
    // empty object, so checks on it fail with a plain mismatch.
    QJsonObject voicePart() const {
        return backend->tables()
            .rows("meetings")
            .first()
            .toObject()
            .value("meeting_analysis")
            .toObject()
            .value("voice")
            .toObject();
    }

    // Error names the type the caller expects, and its handler stands first so that it wins over
    // the general one. Any other standard exception is reported and thrown on, so using this
    // helper already checks the type. With no error at all it throws, since no value can be made
    // for an arbitrary Error.
    template <typename Error>
    Error kickoffFailure(std::optional<QString> ranAt = u"2025-03-04T10:30:00Z"_qs) {
        try {
            awaitTask(service->analyze(meetingId, std::move(ranAt), measured(), chapterClips()));
        } catch (const Error& e) {
            return e;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "another error: " << e.what();
            throw;
        }
        ADD_FAILURE() << "expected a failure";
        throw std::runtime_error("no failure");
    }

    std::unique_ptr<VoiceMomentsService> service;
};

TEST_F(VoiceMomentsKickoff, SendsEveryKeyAndTheStandInWritesItsVerdictWhenItFinishes) {
    // The call returns once the analysis has started. Until finishVoiceMoments runs below, the row
    // says "analyzing", so the caller must not expect a verdict here.
    awaitTask(service->analyze(meetingId, u"2025-03-04T10:30:00Z"_qs, measured(), chapterClips()));
    EXPECT_EQ(voicePart().value("reason").toString(), "analyzing");

    // The body is kept as raw bytes because digits and nulls are to be checked as written. Of
    // several matching requests the last is taken.
    const QByteArray raw = [&] {
        QByteArray body;
        for (const auto& r : backend->requests())
            if (r.path == "/functions/v1/voice-moments-analyze")
                body = r.body;
        return body;
    }();
    // Turn times keep every digit; a gap of a series is null, in its place.
    EXPECT_TRUE(raw.contains("\"start\":12.345678")) << raw.left(400).toStdString();
    // -28.0 is written as -28, since whole numbers lose their fraction on the wire.
    EXPECT_TRUE(raw.contains("\"you_db\":[-30.2,null,-28]")) << raw.left(400).toStdString();
    const QJsonObject body = QJsonDocument::fromJson(raw).object();
    // Compared as the full list, so an extra key fails the test as well as a missing one.
    EXPECT_EQ(body.keys(), (QStringList{"clips", "measurements", "meetingId", "ran_at"}));
    EXPECT_EQ(body.value("meetingId").toString(), json::uuidString(meetingId));
    EXPECT_EQ(body.value("measurements").toObject(), measured().toJson());
    EXPECT_EQ(body.value("clips").toArray(), QJsonArray{chapterClips().front().toJson()});
    const QJsonObject turn =
        body.value("measurements").toObject().value("turns").toArray().first().toObject();
    // measured() gives the turn no pitch. The key must still be there, holding null.
    EXPECT_TRUE(turn.contains("pitch") && turn.value("pitch").isNull());

    // Plays the part of the background work: it writes the finished verdict into the row, built
    // from the measurements sent above.
    ASSERT_TRUE(functions->finishVoiceMoments(json::uuidString(meetingId)));
    const QJsonObject voice = voicePart();
    EXPECT_TRUE(voice.value("available").toBool());
    EXPECT_EQ(voice.value("floor").toDouble(), -61.5);
    EXPECT_EQ(voice.value("series").toObject().value("them_db").toArray().size(), 3);
    const QJsonArray markers = voice.value("markers").toArray();
    ASSERT_EQ(markers.size(), 2);  // the pause and the fastest turn; no overlap, no ghost
    EXPECT_EQ(markers[0].toObject().value("kind").toString(), "pause");
    // The chip shows the pause of 1.1 s that measured() puts at 15.2 s.
    EXPECT_EQ(
        markers[0].toObject().value("chips").toArray().first().toObject().value("value").toString(),
        "1.1 s");
    // The quote is the text of t1, the other speaker's turn just before the user's t2.
    EXPECT_EQ(markers[0].toObject().value("quote_them").toString(), "Over to you.");
    EXPECT_EQ(voice.value("chapter_lines").toArray().first().toObject().value("chapter").toInt(),
              0);
}

TEST_F(VoiceMomentsKickoff, WithoutADocumentVersionTheKeyIsLeftOutAndNoClipsAreAnEmptyList) {
    // Takes the version out of the stored document too. Against a document that has one, a request
    // without a version is refused as stale, as the next test shows.
    setDocument(QJsonValue());
    awaitTask(service->analyze(meetingId, std::nullopt, measured(), {}));
    const QJsonObject body = lastBody("voice-moments-analyze");
    EXPECT_FALSE(body.contains("ran_at"));
    // A missing key would read as undefined and not equal an empty array, so this also shows that
    // "clips" is present.
    EXPECT_EQ(body.value("clips"), QJsonArray());
}

TEST_F(VoiceMomentsKickoff, AnOldDocumentIsToldApartFromEveryOtherFailure) {
    // The stand-in's own check against the document it holds.
    EXPECT_EQ(kickoffFailure<VoiceMomentsService::KickoffError>(u"2025-01-01T00:00:00Z"_qs).kind(),
              VoiceMomentsService::KickoffErrorKind::StaleDocument);
    // Naming no version does not get round the check: the stored document has one, so this counts
    // as stale too.
    EXPECT_EQ(kickoffFailure<VoiceMomentsService::KickoffError>(std::nullopt).kind(),
              VoiceMomentsService::KickoffErrorKind::StaleDocument);

    using K = InsightsErrorKind;
    struct Case {
        const char* why;
        Response response;
        K kind;
        QString text;  // empty: the kind and its prefix only
    };
    // A stale document needs both status 409 and the error text "stale_document". The first three
    // cases each have one without the other and must stay ordinary server errors.
    const Case cases[] = {
        {"409 other", Response::json(409, QJsonObject{{"error", "analyzing"}}), K::ServerError,
         "analyzing"},
        {"409 empty", Response::text(409, "", "application/json"), K::ServerError,
         "Voice analysis could not start (HTTP 409)."},
        {"400 stale text", Response::json(400, QJsonObject{{"error", "stale_document"}}),
         K::ServerError, "stale_document"},
        {"502 HTML", Response::text(502, "<html>Bad gateway</html>", "text/html"), K::ServerError,
         "Voice analysis could not start (HTTP 502)."},
        {"500 no error text", Response::json(500, QJsonObject{{"message", "x"}}), K::ServerError,
         "Voice analysis could not start (HTTP 500)."},
        {"relay", Response::json(200, QJsonObject()).withHeader("x-relay-error", "true"),
         K::NetworkError, "Network error: Relay Error invoking the Edge Function"},
        {"empty 2xx", Response::text(200, "", "application/json"), K::DecodingError, {}},
        {"non-JSON 2xx", Response::text(200, "started", "text/plain"), K::DecodingError, {}},
        {"status a number", Response::json(200, QJsonObject{{"status", 3}}), K::DecodingError, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        answerWith(c.response);
        // Asks for InsightsError, so a KickoffError thrown for one of these replies would be
        // reported as another error.
        const InsightsError e = kickoffFailure<InsightsError>();
        EXPECT_EQ(e.kind(), c.kind) << e.description().toStdString();
        if (!c.text.isEmpty())
            EXPECT_EQ(e.description(), c.text);
        if (c.kind == K::DecodingError)
            EXPECT_TRUE(e.description().startsWith("Failed to parse insights: "));
    }
    // Status and text together, so now the other error type is expected. The helper checks the
    // type, and its result is not needed.
    answerWith(Response::json(409, QJsonObject{{"error", "stale_document"}}));
    (void)kickoffFailure<VoiceMomentsService::KickoffError>();
    // A reply without a status and one with an unfamiliar text both count as started. A status
    // that is not text is refused, as the last case above shows.
    for (const QJsonObject& reply : {QJsonObject(), QJsonObject{{"status", "queued"}}}) {
        answerWith(Response::json(200, reply));
        awaitTask(
            service->analyze(meetingId, u"2025-03-04T10:30:00Z"_qs, measured(), chapterClips()));
    }
    // Clears the scripted reply first, so that the dropped connection is what the call meets.
    backend->clearFaults();
    backend->addFault({"POST", "/functions/v1/", Fault::Kind::Drop, {}, 0, -1});
    EXPECT_TRUE(kickoffFailure<InsightsError>().description().startsWith("Network error: "));
}

TEST(VoiceMomentsRequest, TheBodyReadsBackAsTheRecordsWroteThemWhateverTheClipsHold) {
    const QUuid id = QUuid::createUuid();
    VoiceMomentsPayload payload{measured(), chapterClips()};
    // Quotes, a line break and a control character would break the JSON if the clip's text were
    // put into the body unescaped.
    payload.clips.push_back({3, 540.25, 1080.5, "audio/mp4", "not \"base64\" at all\n\x7f"});
    // If the bytes were not valid JSON, the document would be null and its object empty, and the
    // comparison below would fail.
    const QJsonObject body =
        QJsonDocument::fromJson(VoiceMomentsService::requestBody(id, std::nullopt, payload))
            .object();
    QJsonArray clips;
    for (const auto& clip : payload.clips)
        clips.append(clip.toJson());
    // With no version given, the expected object has no "ran_at" key.
    EXPECT_EQ(body, (QJsonObject{{"meetingId", json::uuidString(id)},
                                 {"measurements", payload.measurements.toJson()},
                                 {"clips", clips}}));
}

TEST_F(VoiceMomentsKickoff, ARecordThatCannotBeWrittenOrNoSignInSendsNothing) {
    VoiceMeasurements broken = measured();
    // JSON has no form for NaN, and Qt would write null for it, which reads like a gap in the
    // measurements. The service must therefore refuse the record before sending.
    broken.floor = std::numeric_limits<double>::quiet_NaN();
    try {
        awaitTask(service->analyze(meetingId, u"2025-03-04T10:30:00Z"_qs, broken, chapterClips()));
        // Reached when nothing was thrown. Without it, a call that succeeds would pass the test
        // unnoticed.
        ADD_FAILURE() << "a record with NaN went out";
    } catch (const InsightsError& e) {
        // The refusal uses the network error kind although no request was made, so it is the text
        // that tells the two apart.
        EXPECT_EQ(e.kind(), InsightsErrorKind::NetworkError);
        EXPECT_TRUE(e.description().contains("not finite")) << e.description().toStdString();
    }
    EXPECT_EQ(functionCalls(), 0);

    awaitTask(client->auth().signOut());
    // Uses the sound record of measured(), so the missing sign-in is the one reason left to
    // refuse.
    const InsightsError signedOut = kickoffFailure<InsightsError>();
    EXPECT_EQ(signedOut.kind(), InsightsErrorKind::NotAuthenticated);
    EXPECT_EQ(signedOut.description(), "You must be signed in to generate insights");
    EXPECT_EQ(functionCalls(), 0);
}

}  // namespace
}  // namespace tessarine::testing
