/*
 * Checks the live brief from its labels and request body to the model's timing, locking and error
 * handling. The plain tests build requests and decode replies without a network. The LiveBriefRun
 * tests drive a model against a local backend: say() adds a finished line and tells the model,
 * waitIdle() waits for requests and postponed refreshes, and the backend's record shows what was
 * sent. Time is a test-owned clock that moves by hand or by the length of a completed sleep, so
 * waits of many seconds pass in milliseconds.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QJsonArray>
#include <QJsonDocument>

#include "BackendFixture.h"
#include "LiveFunctions.h"
#include "TestSupport.h"
#include "app/AppState.h"
#include "app/LiveRecordingForPage.h"
#include "foundation/Error.h"
#include "livemeeting/LiveBrief.h"
#include "livemeeting/LiveBriefModel.h"
#include "shared/CalendarContext.h"

namespace tessarine::testing {
namespace {

using Speaker = TranscriptSegment::Speaker;
using namespace std::chrono_literals;

// The counter runs on through the whole process, so every line made here has its own id, even
// across tests.
LiveTranscriptLine line(Speaker speaker, QString text, bool tentative = false) {
    static int n = 0;
    return {QString::number(n++), speaker, std::move(text), 0, tentative, 0};
}

// An identifier in the tables gives its label; an unknown one is shown with its underscores as
// spaces. Roles are looked up under their meeting type, so the same role can read differently:
// "participant" is "Giving an update" in a standup and "Participant" in research.
TEST(LiveBriefTaxonomy, LabelsFallBackToSpacedIdentifiers) {
    namespace T = LiveBriefTaxonomy;
    EXPECT_EQ(T::meetingTypes().size(), 12);
    EXPECT_EQ(T::typeLabel(u"weekly_team_meeting"_qs), u"Team meeting"_qs);
    EXPECT_EQ(T::typeLabel(u"design_review"_qs), u"design review"_qs);
    EXPECT_EQ(T::typeLabel(std::nullopt), QString());
    EXPECT_EQ(T::roleLabel(u"participant"_qs, u"standup"_qs), u"Giving an update"_qs);
    EXPECT_EQ(T::roleLabel(u"participant"_qs, u"research"_qs), u"Participant"_qs);
    EXPECT_EQ(T::roleLabel(u"account_owner"_qs, u"interview"_qs), u"account owner"_qs)
        << "listed under another type only";
    EXPECT_EQ(T::roleLabel(std::nullopt, u"standup"_qs), QString());
    EXPECT_EQ(T::roleLabel(u"participant"_qs, std::nullopt), QString());
    EXPECT_TRUE(T::roles(u"general"_qs).isEmpty());
    EXPECT_TRUE(T::roles(u"Standup"_qs).isEmpty()) << "identifiers are case-sensitive";
    EXPECT_EQ(LiveBriefModel::symbolForKind(u"decision"_qs), u"arrow.triangle.branch"_qs);
    // Kinds are compared with their case, so "Probe" gets the fallback symbol, as does an empty
    // kind.
    EXPECT_EQ(LiveBriefModel::symbolForKind(u"Probe"_qs), u"questionmark.circle"_qs);
    EXPECT_EQ(LiveBriefModel::symbolForKind(QString()), u"questionmark.circle"_qs);
}

TEST(LiveBriefRequest, FingerprintAndTheTwoHundredCharacterMinimum) {
    AppState state;
    LiveRecordingForPage recording{state};
    LiveBriefModel model;
    const QString ninetyFive(95, u'a');
    state.setLiveTranscript({line(Speaker::Me, ninetyFive), line(Speaker::Them, ninetyFive),
                             line(Speaker::Me, u"not yet final"_qs, true)});
    // Two finished lines of 95 characters make 190; speaker prefixes and the tentative line are
    // not counted.
    EXPECT_EQ(TranscriptFingerprint::of(state.liveTranscript()), (TranscriptFingerprint{2, 190}));
    ASSERT_TRUE(model.makeRequest(recording));
    // The transcript does count the prefixes: 4 for "Me: " + 95 + 1 line break + 6 for "Them: " +
    // 95 = 201, just above the minimum.
    EXPECT_EQ(model.makeRequest(recording)->transcript.size(), 201);

    // "Me: " + 195 characters is 199; one more (an emoji of several code points counts once) is
    // 200.
    const QString family = u"👩‍👩‍👧"_qs;
    state.setLiveTranscript({line(Speaker::Me, QString(195, u'b'))});
    EXPECT_FALSE(model.makeRequest(recording));
    state.setLiveTranscript({line(Speaker::Me, QString(195, u'b') + family)});
    EXPECT_TRUE(model.makeRequest(recording));
    // The fingerprint leaves out the prefix, so 195 letters and one joined emoji give 196,
    // although the emoji takes several UTF-16 units.
    EXPECT_EQ(TranscriptFingerprint::of(state.liveTranscript()).characters, 196);
    state.setLiveTranscript({line(Speaker::Me, QString(150, u'c') + u"e\u0301\u0301"_qs, false)});
    EXPECT_EQ(TranscriptFingerprint::of(state.liveTranscript()).characters, 151)
        << "combining marks join";

    // With nothing finished, the fingerprint equals a default one and the text is empty, as if
    // nobody had spoken.
    state.setLiveTranscript({line(Speaker::Them, u"only tentative"_qs, true)});
    EXPECT_EQ(TranscriptFingerprint::of(state.liveTranscript()), TranscriptFingerprint{});
    EXPECT_EQ(livebrief::finishedTranscript(state.liveTranscript()), QString());
}

// The counter reads only the lines that changed since its last call; whatever the edit, it
// must agree with a full count.
TEST(LiveBriefRequest, TheKeptFingerprintEqualsAFullCountOverEdits) {
    QList<LiveTranscriptLine> lines = {line(Speaker::Me, u"Hello there 👋"_qs),
                                       line(Speaker::Them, u"e\u0301t\u00e9 👩‍👩‍👧"_qs),
                                       line(Speaker::Me, u"not final yet"_qs, true)};
    // The order matters, as each edit works on the list the one before left. The first append
    // makes row 3 exist for the later replacement; after the insertion and both removals, row 0 is
    // the inserted line.
    const std::function<void()> edits[] = {
        [&] { lines.append(line(Speaker::Them, u"a new line"_qs)); },
        [&] { lines[2].isTentative = false; },       // the tentative line becomes final
        [&] { lines[2].text += u" after all"_qs; },  // a line grows in place
        [&] { lines[1].text[0] = u'E'; },            // same length, changed in place
        [&] { lines[0].text = QString(lines[0].text.size(), u'x'); },  // same length, new string
        [&] { lines[3].text = u"a new line"_qs; },                     // an equal text, not shared
        [&] { lines.insert(1, line(Speaker::Me, u"c\u0327a"_qs)); },   // every later row moves
        [&] { lines.removeLast(); },
        [&] { lines.removeFirst(); },
        [&] { lines[0].isTentative = true; },
        [&] { lines.clear(); },
        [&] {
            // Refills the list after it was cleared, so results kept for the earlier rows 0 and 1
            // must not be reused for the new text. The two flags are four code points that count
            // as two characters.
            lines = {line(Speaker::Them, u"again"_qs), line(Speaker::Me, u"🇩🇪🇫🇷"_qs)};
        },
    };
    // One counter lives through all edits; a fresh one each time would have nothing kept that
    // could go stale.
    TranscriptFingerprintCounter counter;
    EXPECT_EQ(counter.of(lines), TranscriptFingerprint::of(lines));
    int step = 0;
    for (const auto& edit : edits) {
        edit();
        EXPECT_EQ(counter.of(lines), TranscriptFingerprint::of(lines)) << "after edit " << step;
        // The second call sees no change at all and must still return the full total, not just
        // what was added since the last call.
        EXPECT_EQ(counter.of(lines), TranscriptFingerprint::of(lines))
            << "counted twice, edit " << step;
        ++step;
    }
}

TEST(LiveBriefRequest, ValuesKeyByKey) {
    const QDateTime start = QDateTime::fromString(u"2026-03-02T10:00:00Z"_qs, Qt::ISODate);
    // Builds an event from its length in minutes; a negative length puts the end before the start.
    const auto context = [&](double minutes, QStringList attendees) {
        return std::optional(CalendarContext(u"e"_qs, u"Sync"_qs, std::move(attendees), start,
                                             start.addMSecs(qint64(minutes * 60000))));
    };
    EXPECT_EQ(livebrief::scheduledMinutes(context(45, {})), 45);
    // Part minutes are cut off, not rounded: 44.9 gives 44. A length of zero or less counts as no
    // schedule.
    EXPECT_EQ(livebrief::scheduledMinutes(context(44.9, {})), 44);
    EXPECT_EQ(livebrief::scheduledMinutes(context(0, {})), std::nullopt);
    EXPECT_EQ(livebrief::scheduledMinutes(context(-5, {})), std::nullopt);
    EXPECT_EQ(livebrief::attendeeCount(context(30, {})), std::nullopt);
    EXPECT_EQ(livebrief::attendeeCount(context(30, {u"a"_qs, u"b"_qs, u"c"_qs})), 3);
    // Seconds are cut off too: 59,900 ms is 59. Without a start time the elapsed time is 0.
    EXPECT_EQ(livebrief::elapsedSeconds(start, start.addMSecs(59900)), 59);
    EXPECT_EQ(livebrief::elapsedSeconds(std::nullopt, start), 0);
    // A whole number keeps its ".0", and a sum with a rounding error shows all the digits needed
    // to read the same double back.
    EXPECT_EQ(livebrief::formatProbability(1), u"1.0"_qs);
    EXPECT_EQ(livebrief::formatProbability(0.8), u"0.8"_qs);
    EXPECT_EQ(livebrief::formatProbability(0.1 + 0.2), u"0.30000000000000004"_qs);

    AppState state;

    LiveRecordingForPage recording{state};
    LiveBriefModel model;
    // The model's clock stands 90 seconds after the start, which gives the elapsedSeconds expected
    // below.
    model.now = [&] { return start.addSecs(90); };
    state.setRecordingStartTime(start);
    // The two lines make 4 + 100 + 1 + 6 + 100 = 211 characters with prefixes and line break,
    // enough for makeRequest() to return a request.
    state.setLiveTranscript(
        {line(Speaker::Me, QString(100, u'm')), line(Speaker::Them, QString(100, u't'))});
    const QJsonObject first = model.makeRequest(recording)->toJson();
    // QJsonObject returns its keys sorted, so the expected lists here are alphabetical, whatever
    // order the request writes them in.
    EXPECT_EQ(first.keys(),
              (QStringList{u"elapsedSeconds"_qs, u"lockType"_qs, u"locked"_qs, u"notes"_qs,
                           u"sessionId"_qs, u"title"_qs, u"transcript"_qs}))
        << "absent values are left out, never null";
    EXPECT_EQ(first.value(u"elapsedSeconds").toInteger(), 90);
    EXPECT_EQ(first.value(u"sessionId").toString(),
              model.sessionId().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_TRUE(first.value(u"transcript").toString().startsWith(u"Me: mmm"));
    EXPECT_TRUE(first.value(u"transcript").toString().contains(u"\nThem: ttt"));

    livebrief::Request request = *model.makeRequest(recording);
    // Only a headline and one item are filled in. The empty "why", summary and tracked lists must
    // still appear as keys, unlike the absent optional values of the request itself.
    request.previous = livebrief::Brief{u"H"_qs, {{u"todo"_qs, u"Send it"_qs, QString()}}, {}, {}};
    const QJsonObject previous = request.toJson().value(u"previous").toObject();
    EXPECT_EQ(previous.keys(),
              (QStringList{u"headline"_qs, u"now"_qs, u"summary"_qs, u"tracked"_qs}));
    EXPECT_EQ(previous.value(u"tracked").toObject().keys(),
              (QStringList{u"deadlines"_qs, u"decisions"_qs, u"questions"_qs, u"todos"_qs}));
    EXPECT_EQ(previous.value(u"now").toArray()[0].toObject().keys(),
              (QStringList{u"kind"_qs, u"text"_qs, u"why"_qs}));
    EXPECT_TRUE(localbackend::LiveFunctions::briefRequestProblem(request.toJson()).isEmpty());
}

// The body goes out as written text, not through Qt's writer: for any text it must be the very
// bytes Qt writes of the request's object, so both backends read the same request.
TEST(LiveBriefRequest, WrittenBodyIsWhatQtWritesForHostileText) {
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls += QChar(c);
    // The two halves of one surrogate pair. Alone or in reverse order they are not valid text, and
    // the writer must treat them just as Qt does.
    const QChar high(char16_t(0xd83d)), low(char16_t(0xde00));
    const QList<QPair<const char*, QString>> texts{
        {"empty", QString()},
        {"quotes and backslashes", u"say \"hi\" \\ C:\\path\\ / </script>"_qs},
        {"every control character", controls + QChar(char16_t(0x7f))},
        {"emoji, ZWJ and combining", u"👍 👩‍👩‍👧 é ñ 🇩🇪"_qs},
        {"line and paragraph separators", u"a\u2028b\u2029c\ufeff\uffff"_qs},
        {"lone high surrogate at the end", u"end "_qs + high},
        {"lone low surrogate first", QString(low) + u" start"_qs},
        {"reversed pair and a high before a pair",
         QString(low) + high + u"x"_qs + high + high + low},
        {"RTL and CJK", u"שלום مرحبا 会议"_qs},
    };
    AppState state;
    LiveRecordingForPage recording{state};
    LiveBriefModel model;
    // Long enough (4 + 210 characters) for makeRequest() to succeed; the loop then overwrites the
    // fields with the text under test.
    state.setLiveTranscript({line(Speaker::Me, QString(210, u'x'))});
    for (const auto& [name, text] : texts) {
        // Each text runs twice: first with the optional values absent, then with every one of them
        // set.
        for (bool full : {false, true}) {
            livebrief::Request r = *model.makeRequest(recording);
            r.transcript = u"Me: "_qs + text + u"\nThem: "_qs + text;
            r.title = text;
            r.notes = text + text;
            // This is 2^53 + 1, the first whole number a double cannot hold. If it went through a
            // double on the way, its last digit would change.
            r.elapsedSeconds = full ? 9007199254740993LL : 0;
            r.locked = full;
            if (full) {
                r.attendeeCount = 3;
                r.scheduledMinutes = 45;
                r.meetingType = text;
                r.meetingRole = text;
                r.lockType = true;
                // Mixes filled, empty and blank entries, so separators and empty lists are
                // compared as well as the escaping.
                r.previous = livebrief::Brief{text,
                                              {{text, text, text}, {u"todo"_qs, QString(), text}},
                                              {text, QString()},
                                              {{text}, {text, text}, {}, {QString()}}};
            }
            const QByteArray qt = QJsonDocument(r.toJson()).toJson(QJsonDocument::Compact);
            const QByteArray written = r.encoded();
            EXPECT_EQ(written, qt) << name << (full ? " (every key)" : "");
            QJsonParseError error{};
            const QJsonDocument back = QJsonDocument::fromJson(written, &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << name;
            EXPECT_EQ(back.object(), r.toJson()) << name;
            // Equal bytes would not show a loss that both writers share; reading the title back
            // does.
            EXPECT_EQ(back.object().value(u"title").toString(), text) << name;
        }
    }
}

// A complete reply that decodes as it stands. Callers pass another classification or change single
// keys, so a refusal can be traced to that one change.
QJsonObject reply(QJsonObject classification = {{"meetingType", "standup"},
                                                {"typeProbability", 0.8},
                                                {"meetingRole", "participant"},
                                                {"roleProbability", 0.8}}) {
    const QJsonObject brief{
        {"headline", "Plans"},
        {"now", QJsonArray{QJsonObject{{"kind", "probe"}, {"text", "Ask why"}, {"why", "Open"}}}},
        {"summary", QJsonArray{"One"}},
        {"tracked", QJsonObject{{"todos", QJsonArray{}},
                                {"questions", QJsonArray{}},
                                {"decisions", QJsonArray{}},
                                {"deadlines", QJsonArray{}}}}};
    return {{"classification", classification},
            {"brief", brief},
            {"usage", QJsonObject{{"calls", QJsonArray{}}, {"cost", 0}}},
            {"warnings", QJsonArray{}}};
}

TEST(LiveBriefReply, RequiredKeysAndTypesDecideTheWholeReply) {
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> change;
        bool accepted;
    };
    // set() and drop() return functions that edit an object; inClassification() and inBrief()
    // apply such an edit one level down.
    const auto set = [](const char* key, QJsonValue v) {
        return [=](QJsonObject& o) { o.insert(QLatin1String(key), v); };
    };
    const auto drop = [](const char* key) {
        return [=](QJsonObject& o) { o.remove(QLatin1String(key)); };
    };
    const auto inClassification = [](std::function<void(QJsonObject&)> f) {
        return [=](QJsonObject& o) {
            // value() returns a copy, so the edited object has to be inserted again to take
            // effect. inBrief() does the same.
            QJsonObject c = o.value(u"classification").toObject();
            f(c);
            o.insert(u"classification", c);
        };
    };
    const auto inBrief = [](std::function<void(QJsonObject&)> f) {
        return [=](QJsonObject& o) {
            QJsonObject b = o.value(u"brief").toObject();
            f(b);
            o.insert(u"brief", b);
        };
    };
    // The brief, the meeting type and the role may be null or left out. Usage, warnings and the
    // probabilities are required, and a wrong type anywhere below refuses the whole reply, not
    // just its own part.
    const Case cases[] = {
        {"whole", [](QJsonObject&) {}, true},
        {"null brief", set("brief", QJsonValue::Null), true},
        {"no brief", drop("brief"), true},
        {"unknown keys and kinds", set("extra", "x"), true},
        {"null meetingType", inClassification(set("meetingType", QJsonValue::Null)), true},
        {"no meetingRole", inClassification(drop("meetingRole")), true},
        {"no usage", drop("usage"), false},
        {"no warnings", drop("warnings"), false},
        {"warnings of numbers", set("warnings", QJsonArray{1}), false},
        {"no typeProbability", inClassification(drop("typeProbability")), false},
        {"probability as text", inClassification(set("typeProbability", "0.8")), false},
        {"meetingType a number", inClassification(set("meetingType", 3)), false},
        {"brief a list", set("brief", QJsonArray{}), false},
        {"headline missing", inBrief(drop("headline")), false},
        {"tracked missing", inBrief(drop("tracked")), false},
        {"now item without why",
         inBrief(set("now", QJsonArray{QJsonObject{{"kind", "x"}, {"text", "y"}}})), false},
        {"usage calls of text", set("usage", QJsonObject{{"calls", QJsonArray{"c"}}, {"cost", 0}}),
         false},
    };
    for (const Case& c : cases) {
        // A new body for each case, so changes do not add up.
        QJsonObject body = reply();
        c.change(body);
        bool accepted = true;
        try {
            (void)livebrief::decodeResponse(body);
        } catch (const DecodingError&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.name;
    }
    // An empty result and an exception are different outcomes: null means there is nothing to
    // show, while any other value that is not an object, such as 42, throws.
    EXPECT_FALSE(livebrief::decodeResponse(QJsonValue(QJsonValue::Null)))
        << "JSON null is no reply, no failure";
    EXPECT_THROW((void)livebrief::decodeResponse(QJsonValue(42)), DecodingError);
}

// A model on a wall clock the test moves and a sleep that moves it by what was slept.
class LiveBriefRun : public BackendTest {
protected:
    // The default client is set before the model is made. The recording starts at the test clock's
    // present time, so the elapsed time begins at 0.
    void SetUp() override {
        BackendTest::SetUp();
        live = std::make_unique<localbackend::LiveFunctions>(*backend);
        LiveBriefModel::setDefaultClient(client.get());
        model = std::make_unique<LiveBriefModel>();
        model->now = [this] { return clock; };
        model->sleep = [this](std::chrono::nanoseconds d, CancellationToken t) {
            return fakeSleep(this, d, t);
        };
        model->isPrivateMode = [this] { return privateMode; };
        model->log = [this](const QString& line) { logLines.append(line); };
        state.setRecordingStartTime(clock);
        state.setRecording(true);
    }
    // The model goes first, while the client and the backend it may still be using exist.
    void TearDown() override {
        model.reset();
        LiveBriefModel::setDefaultClient(nullptr);
        live.reset();
        BackendTest::TearDown();
    }
    // A static function with `self` as a parameter, because a coroutine keeps copies of its
    // parameters but not the captures of the lambda that called it.
    static QCoro::Task<bool> fakeSleep(LiveBriefRun* self, std::chrono::nanoseconds d,
                                       CancellationToken t) {
        self->sleeps.append(std::chrono::duration<double>(d).count());
        // Sleeps 20 ms in real time whatever was asked, which leaves a test time to cancel. The
        // clock moves by the requested length only if the sleep ran to its end.
        const bool done = co_await cancellableSleep(20ms, t);
        if (done)
            self->clock = self->clock.addMSecs(
                std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
        co_return done;
    }
    // One more finished line; long enough from the first.
    void say(const QString& text, Speaker speaker = Speaker::Them) {
        // The whole transcript is put into the state first and then announced, as the model
        // compares the full list with what it last sent.
        lines.append(line(speaker, text));
        state.setLiveTranscript(lines);
        model->transcriptChanged(state.liveTranscript(), recording);
    }
    // Both must be over: a postponed refresh is not yet refreshing while it waits, and a running
    // one may leave another behind it.
    void waitIdle() {
        ASSERT_TRUE(
            waitFor([&] { return !model->isRefreshing() && !model->hasTrailingTask(); }, 5000));
    }
    void respondWith(const QJsonObject& body, int delayMs = 0) {
        backend->addFault({"POST", u"/functions/v1/live-brief"_qs,
                           localbackend::Fault::Kind::Respond,
                           localbackend::Response::json(200, body), delayMs});
    }
    // Counts what reached the backend, so a request whose reply was dropped is counted too.
    qsizetype briefCalls() const {
        qsizetype n = 0;
        for (const auto& r : backend->requests())
            n += r.path == u"/functions/v1/live-brief" ? 1 : 0;
        return n;
    }

    std::unique_ptr<localbackend::LiveFunctions> live;
    std::unique_ptr<LiveBriefModel> model;
    AppState state;
    LiveRecordingForPage recording{state};
    QList<LiveTranscriptLine> lines;
    QDateTime clock = QDateTime::fromString(u"2026-03-02T10:00:00Z"_qs, Qt::ISODate);
    QList<double> sleeps;
    QStringList logLines;
    bool privateMode = false;
};

// 104 characters. Said once by the other side it makes 110 with its prefix, too few for a request;
// a second time by the user adds 1 + 4 + 104 and gives 219. This is why the tests below say it
// twice before they expect a request.
const QString longLine =
    u"We decided to ship the standup notes on Friday, and I will follow up with the team today about blockers."_qs;

TEST_F(LiveBriefRun, SpacingFoldsChangesIntoOneTrailingRefresh) {
    model->setPaneVisible(true, recording);
    say(u"Short"_qs);
    EXPECT_EQ(briefCalls(), 0);
    EXPECT_EQ(logLines.last(),
              u"[LiveBrief] refresh skipped: 11 chars of finished transcript, need 200"_qs);
    // The count grows by a line break, the prefix and the text: 11 + 1 + 6 + 17 = 35.
    say(u"Another short one"_qs);
    EXPECT_TRUE(logLines.last().contains(u" 35 chars"_qs))
        << "no spacing applies before a first request";

    say(longLine, Speaker::Me);
    // The line before brings the transcript to 144 characters; this one brings it to 255 and
    // starts the first request.
    say(longLine);
    ASSERT_TRUE(model->isRefreshing());
    say(u"More while it runs."_qs);
    EXPECT_TRUE(model->pendingRefresh());
    clock = clock.addSecs(8);  // the reply comes 8 s after the start
    waitIdle();
    EXPECT_EQ(briefCalls(), 2) << "the pending change ran once the spacing was met";
    ASSERT_EQ(sleeps.size(), 1);
    // Requests start at least 30 seconds apart, counted from start to start: 8 have passed, so 22
    // remain.
    EXPECT_DOUBLE_EQ(sleeps[0], 22);
    EXPECT_TRUE(model->hasBrief());
    EXPECT_EQ(model->refreshCount(), 2);

    clock = clock.addSecs(10);
    say(u"Ten seconds later."_qs);
    say(u"And again."_qs);
    EXPECT_TRUE(model->hasTrailingTask());
    EXPECT_EQ(sleeps.size(), 2) << "one trailing task only";
    // The fake sleep moved the clock to the second request's start; 10 seconds later, 20 of the 30
    // remain. The second line joins the wait already running.
    EXPECT_DOUBLE_EQ(sleeps[1], 20);
    waitIdle();
    EXPECT_EQ(briefCalls(), 3);

    const qsizetype before = briefCalls();
    // Announces the same transcript again, with no line added.
    model->transcriptChanged(state.liveTranscript(), recording);
    spin(60);
    EXPECT_EQ(briefCalls(), before) << "an unchanged fingerprint sends nothing";
    const QJsonObject last = live->briefRequests.last();
    EXPECT_TRUE(last.contains(u"previous"));
    EXPECT_EQ(last.value(u"sessionId").toString(),
              model->sessionId().toString(QUuid::WithoutBraces).toUpper());
}

TEST_F(LiveBriefRun, HidingThePaneCancelsTheWaitAndShowingAsksOnlyWhenChanged) {
    model->setPaneVisible(true, recording);
    say(longLine);
    say(longLine, Speaker::Me);
    waitIdle();
    clock = clock.addSecs(5);
    say(u"Later."_qs);
    // Five seconds after the request the spacing is not yet met, so the change is waiting in a
    // trailing task.
    ASSERT_TRUE(model->hasTrailingTask());
    model->setPaneVisible(false, recording);
    EXPECT_FALSE(model->hasTrailingTask());
    // Four times the real length of a fake sleep, so a wait that had not been cancelled would have
    // sent its request by now.
    spin(80);
    EXPECT_EQ(briefCalls(), 1);
    EXPECT_TRUE(logLines.contains(u"[LiveBrief] pane visible: false"_qs));
    say(u"Said while hidden."_qs);
    EXPECT_EQ(briefCalls(), 1);
    // Well past the spacing, so showing the pane can ask at once for what was said while it was
    // hidden.
    clock = clock.addSecs(60);
    model->setPaneVisible(true, recording);
    waitIdle();
    EXPECT_EQ(briefCalls(), 2);
    model->setPaneVisible(false, recording);
    model->setPaneVisible(true, recording);
    spin(60);
    EXPECT_EQ(briefCalls(), 2) << "shown again without a change: no request";
}

TEST_F(LiveBriefRun, PrivateModeSendsNothingOnAnyPath) {
    privateMode = true;
    EXPECT_FALSE(model->isAvailable());
    model->setPaneVisible(true, recording);
    say(longLine);
    say(longLine, Speaker::Me);
    // The user's choice otherwise skips the spacing, so it is tried here as a separate way to a
    // request, once with a role and once without.
    model->setMeetingType(u"general"_qs, std::nullopt, recording);
    model->setMeetingType(u"standup"_qs, u"facilitator"_qs, recording);
    spin(80);
    EXPECT_EQ(briefCalls(), 0);
    EXPECT_EQ(model->chipText(), u"Standup · Running it"_qs) << "the choice itself still shows";

    state.setRecording(false);
    model->setMeetingType(u"general"_qs, std::nullopt, recording);
    spin(60);
    EXPECT_EQ(briefCalls(), 0) << "nor once the recording has stopped";
}

// The user's choice is the one path that does not look at the recording: once it has stopped,
// a choice still asks for a brief of the transcript there is.
TEST_F(LiveBriefRun, AChoiceAfterTheRecordingStoppedStillRefreshes) {
    model->setPaneVisible(true, recording);
    say(longLine);
    say(longLine, Speaker::Me);
    waitIdle();
    ASSERT_EQ(briefCalls(), 1);
    state.setRecording(false);
    // Ends any work left over, so that the next line is judged by the stopped recording alone.
    model->cancel();
    say(u"Said after the stop."_qs);
    spin(60);
    EXPECT_EQ(briefCalls(), 1) << "a transcript change after the stop sends nothing";

    // The line said after the stop is part of this request, since the choice sends the transcript
    // as it stands.
    model->setMeetingType(u"standup"_qs, u"facilitator"_qs, recording);
    ASSERT_TRUE(model->isRefreshing());
    waitIdle();
    EXPECT_EQ(briefCalls(), 2);
    EXPECT_EQ(live->briefRequests.last().value(u"meetingType").toString(), u"standup"_qs);
}

TEST_F(LiveBriefRun, UserChoiceForcesARefreshAndGuidesTheClassification) {
    model->setPaneVisible(true, recording);
    say(longLine);
    say(longLine, Speaker::Me);
    waitIdle();
    ASSERT_EQ(briefCalls(), 1);

    // At once despite the spacing; "general" has no roles and locks.
    model->setMeetingType(u"general"_qs, std::nullopt, recording);
    EXPECT_TRUE(model->locked());
    waitIdle();
    EXPECT_EQ(briefCalls(), 2);
    // The backend's reply brings its own classification, but a locked one stays as chosen.
    EXPECT_EQ(model->classification()->meetingType, u"general"_qs)
        << "replies only update the brief";
    EXPECT_EQ(live->briefRequests.last().value(u"lockType").toBool(), true);

    // A type with roles stays open: another type's reply keeps the user's type; the same type's is
    // taken whole.
    respondWith(
        reply({{"meetingType", "one_on_one"}, {"typeProbability", 0.9}, {"roleProbability", 0.0}}));
    model->setMeetingType(u"standup"_qs, std::nullopt, recording);
    EXPECT_FALSE(model->locked());
    waitIdle();
    // The user's type counts as certain (1.0) and has no role yet. The reply's one_on_one at 0.9
    // changes none of it.
    EXPECT_EQ(*model->classification(),
              (livebrief::Classification{u"standup"_qs, 1.0, std::nullopt, 0.0}));
    // One second more than the spacing, so the next line is sent without a trailing wait.
    clock = clock.addSecs(31);
    respondWith(reply());
    say(u"Next."_qs);
    waitIdle();
    // Taken whole means that the probability falls as well, from the user's 1.0 to the reply's
    // 0.8, and the role is filled in.
    EXPECT_EQ(*model->classification(),
              (livebrief::Classification{u"standup"_qs, 0.8, u"participant"_qs, 0.8}));
    EXPECT_EQ(model->chipText(), u"Standup · Giving an update"_qs);

    // The choice made during a request drops that request's reply.
    clock = clock.addSecs(31);
    respondWith(reply({{"meetingType", "interview"},
                       {"typeProbability", 0.99},
                       {"meetingRole", "interviewer"},
                       {"roleProbability", 0.99}}),
                300);
    // This request's reply is held back for 300 ms, so the choice below falls while it is running.
    // The spin of 400 ms lets the late reply arrive before the check.
    say(u"More."_qs);
    ASSERT_TRUE(model->isRefreshing());
    model->setMeetingType(u"sales_call"_qs, u"seller"_qs, recording);
    waitIdle();
    spin(400);
    EXPECT_EQ(model->classification()->meetingType, u"sales_call"_qs);
}

TEST_F(LiveBriefRun, LockRules) {
    // The elapsed time is in seconds since the start of the recording; 12 minutes are 720 and 25
    // minutes are 1500.
    struct Step {
        qint64 elapsed;
        QJsonObject classification;
        bool lockedAfter;
    };
    const QJsonObject standup{{"meetingType", "standup"},
                              {"typeProbability", 0.8},
                              {"meetingRole", "participant"},
                              {"roleProbability", 0.8}};
    const QJsonObject interview{{"meetingType", "interview"},
                                {"typeProbability", 0.65},
                                {"meetingRole", "interviewer"},
                                {"roleProbability", 0.7}};
    const QJsonObject weakSales{{"meetingType", "sales_call"},
                                {"typeProbability", 0.5},
                                {"meetingRole", "seller"},
                                {"roleProbability", 0.5}};
    const QJsonObject weakBrainstorm{{"meetingType", "brainstorm"},
                                     {"typeProbability", 0.4},
                                     {"meetingRole", "participant"},
                                     {"roleProbability", 0.4}};
    const QJsonObject undecided{
        {"meetingType", QJsonValue::Null}, {"typeProbability", 0.1}, {"roleProbability", 0.0}};
    struct Run {
        const char* name;
        QList<Step> steps;
        std::optional<QString> finalType;
    };
    // The same interview reply locks at 800 s but not at 700 s. In the last run two agreeing
    // replies at 0.5 are too weak to lock; at 1600 s sales_call has two replies against one each
    // for interview and brainstorm, so it wins over the newest reply.
    const Run runs[] = {
        {"two agreeing replies early",
         {{100, standup, false}, {200, standup, true}},
         u"standup"_qs},
        {"confident enough after 12 minutes", {{800, interview, true}}, u"interview"_qs},
        {"not before 12 minutes", {{700, interview, false}}, u"interview"_qs},
        {"the most frequent after 25 minutes",
         {{100, weakSales, false},
          {200, weakSales, false},
          {300, interview, false},
          {1500, undecided, false},
          {1600, weakBrainstorm, true}},
         u"sales_call"_qs},
    };
    for (const Run& run : runs) {
        // Replies already counted, the lock and the transcript must not carry over into the next
        // run.
        model->reset();
        lines.clear();
        backend->clearRequests();
        model->setPaneVisible(true, recording);
        for (const Step& step : run.steps) {
            // Moves the start back instead of the clock forward, so the model sees the wanted
            // elapsed time while the spacing between requests stays under the test's control.
            state.setRecordingStartTime(clock.addSecs(-step.elapsed));
            respondWith(reply(step.classification));
            say(longLine + QString::number(lines.size()));
            // The first line alone is below the minimum of 200 characters, so the first step needs
            // a second one. Later steps add one line and send one request each.
            if (lines.size() == 1)
                say(longLine, Speaker::Me);
            waitIdle();
            EXPECT_EQ(model->locked(), step.lockedAfter) << run.name << " at " << step.elapsed;
            clock = clock.addSecs(31);
        }
        ASSERT_TRUE(model->classification()) << run.name;
        EXPECT_EQ(model->classification()->meetingType, run.finalType) << run.name;
    }
    EXPECT_TRUE(logLines.contains(
        u"[LiveBrief] refresh 2: type=standup p=0.8 role=participant p=0.8 warnings=[]"_qs));
}

TEST_F(LiveBriefRun, FailuresWarningsAndEmptyRepliesReachLastError) {
    model->setPaneVisible(true, recording);
    // A page of HTML with status 200: the transport succeeds and the decoding fails, which must
    // count as a failed request.
    backend->addFault({"POST", u"/functions/v1/live-brief"_qs, localbackend::Fault::Kind::Respond,
                       localbackend::Response::text(200, "<html>oops</html>", "text/html")});
    say(longLine);
    say(longLine, Speaker::Me);
    waitIdle();
    EXPECT_TRUE(model->hasError());
    EXPECT_FALSE(model->hasBrief());
    EXPECT_EQ(model->refreshCount(), 0);
    EXPECT_TRUE(std::any_of(logLines.begin(), logLines.end(), [](const QString& l) {
        return l.startsWith(u"[LiveBrief] request failed: ");
    }));
    const qsizetype sent = briefCalls();
    model->transcriptChanged(state.liveTranscript(), recording);
    spin(50);
    // The failed attempt keeps its fingerprint, so announcing the same text does not start a loop
    // of retries.
    EXPECT_EQ(briefCalls(), sent) << "a failed transcript is not sent again until it changes";

    clock = clock.addSecs(31);
    QJsonObject warned = reply();
    warned.insert(u"warnings", QJsonArray{"Audio was quiet", "second"});
    respondWith(warned);
    say(u"Next"_qs);
    waitIdle();
    // The first warning becomes the error text, while the brief that came with it is still shown.
    EXPECT_EQ(model->lastError(), u"Audio was quiet"_qs);
    EXPECT_TRUE(model->hasBrief());

    clock = clock.addSecs(31);
    backend->addFault({"POST", u"/functions/v1/live-brief"_qs, localbackend::Fault::Kind::Respond,
                       localbackend::Response::text(200, "null", "application/json")});
    say(u"Then"_qs);
    waitIdle();
    EXPECT_FALSE(model->hasError()) << "an empty reply clears the error";
    // The null reply is not counted as a refresh: the count stays at the 1 of the warned reply.
    EXPECT_EQ(model->refreshCount(), 1);

    // cancel() keeps what is shown; reset() clears it and renews the session.
    const QUuid session = model->sessionId();
    model->cancel();
    EXPECT_TRUE(model->hasBrief());
    model->reset();
    EXPECT_FALSE(model->hasBrief());
    EXPECT_FALSE(model->classification());
    EXPECT_NE(model->sessionId(), session);
}

TEST_F(LiveBriefRun, HostileRepliesShowAsTextOrAClearError) {
    model->setPaneVisible(true, recording);
    // Ten thousand items of an unknown kind, with markup in their text, all have to be kept.
    QJsonArray manyNow;
    for (int i = 0; i < 10000; ++i)
        manyNow.append(QJsonObject{{"kind", "weird"},
                                   {"text", u"<img src=\"http://x/a.png\"> %1"_qs.arg(i)},
                                   {"why", ""}});
    // Neither the type nor the role is in the tables, so the chip shows both as spaced
    // identifiers.
    QJsonObject big = reply({{"meetingType", "made_up_type"},
                             {"typeProbability", 0.9},
                             {"meetingRole", "boss"},
                             {"roleProbability", 0.9}});
    QJsonObject brief = big.value(u"brief").toObject();
    brief.insert(u"now", manyNow);
    brief.insert(u"headline", QString(1 << 20, u'h'));
    big.insert(u"brief", brief);
    respondWith(big);
    say(longLine);
    say(longLine, Speaker::Me);
    waitIdle();
    ASSERT_TRUE(model->hasBrief());
    EXPECT_EQ(model->nowItems().size(), 10000);
    EXPECT_EQ(model->chipText(), u"made up type · boss"_qs);
    EXPECT_EQ(model->nowItems()[0].toMap().value(u"symbol"_qs), u"questionmark.circle"_qs);
}

TEST(LiveBriefStandIn, RefusesBodiesThatBreakTheRequestShape) {
    // A body with every required key and no optional ones. Each case below replaces or adds a
    // single key, so a refusal is due to that key.
    QJsonObject good{{"transcript", "Me: hi"},
                     {"title", ""},
                     {"notes", ""},
                     {"elapsedSeconds", 3},
                     {"locked", false},
                     {"lockType", false},
                     {"sessionId", "0F8FAD5B-D9CB-469F-A165-70867728950E"}};
    EXPECT_EQ(localbackend::LiveFunctions::briefRequestProblem(good), QString());
    // The session id must be in upper case, seconds must be whole, an optional value is left out
    // and not null, and a previous brief needs all its keys, not just the headline.
    const std::pair<const char*, QJsonValue> bad[] = {
        {"sessionId", "0f8fad5b-d9cb-469f-a165-70867728950e"},
        {"elapsedSeconds", 1.5},
        {"attendeeCount", QJsonValue::Null},
        {"locked", "no"},
        {"previous", QJsonObject{{"headline", "h"}}},
        {"meetingType", 4}};
    for (const auto& [key, value] : bad) {
        QJsonObject body = good;
        body.insert(QLatin1String(key), value);
        EXPECT_FALSE(localbackend::LiveFunctions::briefRequestProblem(body).isEmpty()) << key;
    }
}

}  // namespace
}  // namespace tessarine::testing
