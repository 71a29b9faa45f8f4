/*
 * Drives LocalInsightsGenerator::generate end to end against a loopback HTTP server whose replies
 * each test scripts in advance. A run first asks for a classification, then for an analysis built
 * from its result, and asks for the analysis once more if the reply cannot be read. The fixture
 * gathers what a run leaves behind: the requests received, the progress messages, the analytics
 * events, the thrown error and the diagnostic files. Expected prompts are built with the same
 * LocalInsightsSpec functions, so these tests check which arguments reach them, not their wording.
 * Requests and progress pile up within a test, so later counts include earlier runs.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>

#include "CustomProvider.h"
#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "foundation/UserDefaults.h"
#include "localai/BYOKEngine.h"
#include "localai/LocalInsightsFillerWords.h"
#include "localai/LocalInsightsGenerator.h"
#include "localai/LocalInsightsPrompts.h"
#include "localai/LocalInsightsTaxonomy.h"
#include "meetings/LocalMeetingRepository.h"
#include "shared/InsightsError.h"
#include "shared/Summarizer.h"

namespace tessarine::testing {
namespace {

namespace Insights = LocalInsightsSpec;

// Serves as the classification reply wherever a test is about the analysis that follows. This type
// and role ask for a meeting close and the coachingDevelopment block, so those parts of
// fullAnalysis survive into the document.
const QString oneOnOneManager = R"({"meeting_type": "one_on_one", "meeting_role": "manager"})";

// A reply of every section, agenda included although a 1:1 asks for none.
const QString fullAnalysis = R"({
  "agenda_setting": {"had_agenda": true, "timestamp": 5, "agenda_text": "let's start",
                     "clarity": "clear", "assessment": "strong", "coaching_note": "Keep it."},
  "meeting_close": {"had_summary": true, "had_action_items": true, "had_next_steps": false,
                    "close_timestamp": "1:10", "close_text": "Sure",
                    "action_items": [{"text": "Send notes", "timestamp": 70}],
                    "assessment": "adequate", "coaching_note": "Name owners."},
  "dynamic_blocks": [{"id": "coachingDevelopment", "title": "Coaching & Development",
                      "assessment": "solid", "score": 4, "summary": "Open questions.",
                      "evidence": [{"timestamp": 5, "quote": "let's start", "takeaway": "Good"}],
                      "next_step": "Ask one more."}],
  "recommendations": [{"type": "tip", "priority": 1, "title": "Pause", "body": "Breathe.",
                       "style": "growth", "timestamp": 5}]
})";

// Every test gets a new fixture, so the server's request list, the progress list and the recorded
// analytics start empty each time. Within one test nothing resets them.
class LocalInsightsGeneratorTest : public ::testing::Test, protected AnalyticsRecording {
protected:
    void SetUp() override {
        startRecordingAnalytics();
        // The provider has to point at the loopback server before any test body calls generate,
        // otherwise the scripted replies would not be the ones it reads.
        useCustomProvider(server);
        NotificationHub::instance().observe(
            Notifications::localAIProgress, &receiver,
            [this](const QVariantMap& info) { progress.append(info.value("message").toString()); });
    }
    // Undoes SetUp in reverse order, so that neither the provider setting nor the analytics
    // recording carries over into the next test.
    void TearDown() override {
        forgetCustomProvider();
        stopRecordingAnalytics();
    }

    // The new random id matters because diagnostic file names are built from it: two meetings
    // never share a file. A duration of 0 stands for an unknown length, which the generator then
    // has to estimate from the words.
    static Meeting plainMeeting(const QString& transcript, double duration = 0) {
        Meeting m;
        m.id = QUuid::createUuid();
        m.transcript = transcript;
        m.duration = duration;
        return m;
    }

    // Me first, then the other side: the transcript the user's own lines are marked in.
    static Meeting labelledMeeting() {
        // The plain transcript stays empty, so the text sent can come only from the segments. The
        // 1800 seconds are where the 30 minutes in the expected prompts come from.
        Meeting m = plainMeeting({}, 1800);
        m.timestampedTranscript = QList<TranscriptSegment>{
            TranscriptSegment::make(TranscriptSegment::Speaker::Me, "So um, let's start", 5, 9),
            TranscriptSegment::make(TranscriptSegment::Speaker::Them, "Sure", 70, 71)};
        return m;
    }

    // Waits for the task to end and lets whatever it threw pass through, which failureOf relies
    // on. The defaults describe a run with no known people, no job and no text about the user.
    MeetingInsightsResponse generate(const Meeting& meeting,
                                     const QList<DetectedPerson>& people = {},
                                     const std::optional<JobInsightsContext>& job = std::nullopt,
                                     const QString& userContext = {}) {
        return awaitTask(LocalInsightsGenerator::generate(meeting, people, job, userContext));
    }

    // What the run threw, as "InsightsError <kind>", "BYOKError <kind>" or another type's name.
    std::string failureOf(const Meeting& meeting) {
        // The document itself is discarded; only the outcome counts. C++ takes the first handler
        // that matches, so the two specific types must stand before the general Error. Anything
        // else thrown escapes to the test framework and fails the test.
        try {
            generate(meeting);
        } catch (const InsightsError& error) {
            lastError = error.description();
            return "InsightsError " + std::to_string(int(error.kind()));
        } catch (const BYOKError& error) {
            lastError = error.description();
            return "BYOKError " + std::to_string(int(error.kind()));
        } catch (const Error& error) {
            lastError = error.description();
            return "Error";
        }
        // On this path lastError is not cleared, so it still holds the text of an earlier failure,
        // if there was one.
        return "none";
    }

    QByteArray diagnosticFile(const Meeting& meeting, int attempt) const {
        // The marker tells a file that cannot be opened apart from one that exists but is empty.
        QFile file(LocalInsightsGenerator::diagnosticFilePath(meeting.id, attempt));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // The index counts from the start of the test, not of the run: after one run of two requests,
    // the next run's classification is request 2.
    QString requestSystem(size_t i) const { return systemText(server.requests().at(i).json()); }
    QString requestUser(size_t i) const { return userText(server.requests().at(i).json()); }

    // Members are built in the order written and destroyed in reverse, so the data root exists
    // before the server and outlives everything declared below it.
    TempDataRoot root_;
    LoopbackHttpServer server;
    QObject receiver;
    QStringList progress;
    QString lastError;
};

// Also used as a marker in HostileRepliesEndInADocumentOrAnError, where a case with this outcome
// gets a second analysis reply.
const std::string decodeFailure =
    "InsightsError " + std::to_string(int(InsightsErrorKind::DecodingError));

TEST_F(LocalInsightsGeneratorTest, ClassifiesThenAnalysesTheLabelledTranscriptWithItsContext) {
    Meeting meeting = labelledMeeting();
    meeting.title = "Weekly sync";
    meeting.notes = "Ask about the launch";
    meeting.attendees = QStringList{"Ana Lima <ana@example.com>", "bob@example.com"};
    const QDateTime start(QDate(2025, 5, 6), QTime(9, 0), Qt::UTC);
    meeting.scheduledStart = start;
    meeting.scheduledEnd = start.addSecs(30 * 60 + 59);  // cut toward zero: 30 minutes

    DetectedPerson ana;
    ana.id = "ana@example.com";
    ana.displayName = "Ana";
    // Only the first two values show up in the expected people section; the count, the list and
    // the last number do not reach the prompt.
    ana.enrichedInsights = EnrichedPersonInsights{"Direct", "- Prefers written updates", 2, {}, 1};
    DetectedPerson bob;  // present, but nothing known of him yet
    bob.id = "bob@example.com";
    bob.displayName = "Bob";
    DetectedPerson carol = ana;  // known, but not at this meeting
    carol.id = "carol@example.com";
    carol.displayName = "Carol";
    const JobInsightsContext job{{"job_id", "j1"},
                                 {"title", "Staff Engineer"},
                                 {"company", "Acme"},
                                 {"brief_markdown", "Own the platform."},
                                 {"questions", QJsonArray{}}};

    // The classification comes wrapped in a code fence with a line feed after "json", which must
    // be read as if the fence were not there. Without that line feed a reply counts as unreadable,
    // as later tests show.
    server.scriptReplies({{200, chatReply("```json\n" + oneOnOneManager + "\n```")},
                          {200, chatReply(fullAnalysis)}});
    // Carol comes first in the list, so simply taking the leading entries would put the wrong
    // person in the prompt.
    const MeetingInsightsResponse document =
        generate(meeting, {carol, ana, bob}, job, "I lead the platform team.");

    EXPECT_EQ(progress, (QStringList{LocalInsightsGenerator::classifyingMessage,
                                     LocalInsightsGenerator::analyzingMessage}));
    ASSERT_EQ(server.requests().size(), 2u);
    // Each line is the speaker, the start time as minutes and seconds, then the text. A start of
    // 70 seconds becomes [1:10]; the end times are not written.
    const QString transcript = "Me: [0:05] So um, let's start\nThem: [1:10] Sure";
    // Both requests open with these same sections, in this order: metadata, people, job. Bob
    // attends but has no insights, so the people section is expected to hold Ana alone.
    const QString sections =
        Insights::meetingMetadataSection(QString("Weekly sync"), meeting.attendees, 30) +
        Insights::peopleContextSection(
            {KnownPersonContext{"Ana", "Direct", "- Prefers written updates"}}) +
        Insights::jobContextSection(job);
    EXPECT_TRUE(sections.contains("Scheduled duration: 30 minutes\n"));
    EXPECT_FALSE(sections.contains("Carol"));
    EXPECT_FALSE(sections.contains("Bob\n"));

    EXPECT_EQ(requestSystem(0), Insights::classificationPrompt(true, "Ask about the launch", 30));
    EXPECT_EQ(requestUser(0), sections + "Classify this meeting transcript:\n\n" + transcript);
    const auto specs = Insights::dynamicBlockSpecs("one_on_one", QString("manager"));
    // The last two arguments say whether the agenda and the meeting close are asked for. A
    // one-on-one wants only the close, which is why the agenda in the reply is dropped further
    // down.
    EXPECT_EQ(requestSystem(1),
              Insights::analysisPrompt(true, "Ask about the launch", "I lead the platform team.",
                                       "one_on_one", 30, QString("manager"), specs, false, true));
    EXPECT_EQ(requestUser(1),
              sections +
                  "Analyze this meeting for role-specific coaching insights. Lines beginning with "
                  "\"Me:\" are the user's own speech and are the only evidence you may coach on; "
                  "treat them as the <user_speech_only> content.\n\n<full_meeting_transcript>\n" +
                  transcript + "\n</full_meeting_transcript>");

    // Looked for in the raw body, so the check depends on compact JSON with no space after the
    // colon. It matches a prefix: further digits after 0.1 or 0.3 would pass too.
    const char* const temperatures[] = {"\"temperature\":0.1", "\"temperature\":0.3"};
    for (size_t i = 0; i < 2; ++i) {
        const auto& request = server.requests()[i];
        EXPECT_EQ(request.json().value("max_tokens").toInt(), 16000);
        EXPECT_TRUE(request.body.contains(temperatures[i])) << request.body.left(300).constData();
    }
    // Each call to the provider records one event, in the order of the calls, and its call_name is
    // what tells the two steps apart.
    const auto events = analytics->events("byok_generation");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].properties->value("call_name"), "insights_classify");
    EXPECT_EQ(events[1].properties->value("call_name"), "insights_analyze");
    EXPECT_EQ(events[0].properties->value("thinking"), true);
    EXPECT_EQ(events[1].properties->value("thinking"), true);

    EXPECT_EQ(document.meetingType, "one_on_one");
    EXPECT_EQ(document.meetingRole, "manager");
    EXPECT_FALSE(document.agendaSetting);  // a 1:1's standard blocks hold no agenda
    ASSERT_TRUE(document.meetingClose);
    // The reply gave this time as the text "1:10", which has to be turned into seconds: 1 * 60 +
    // 10 = 70. Elsewhere in the same reply times are plain numbers.
    EXPECT_EQ(document.meetingClose->closeMoment->timestamp, 70);
    ASSERT_EQ(document.dynamicBlocks.size(), 1);
    EXPECT_EQ(document.dynamicBlocks[0].id, "coachingDevelopment");
    ASSERT_EQ(document.recommendations.size(), 1);
    // The rate is compared with the same function's result over 1800 seconds, so the generator
    // must hand on the recorded length and the current locale's name.
    const FillerWordsAnalysis fillers =
        Insights::fillerWordsSummary(transcript, QLocale().name(), 1800);
    ASSERT_TRUE(document.fillerWords);
    EXPECT_EQ(document.fillerWords->totalCount, 1);  // the user's "um", not the other side's
    EXPECT_EQ(document.fillerWords->countPerMinute, fillers.countPerMinute);
}

// With no duration the meeting's length comes from the whole transcript's word count (time
// stamps included), even when the prompts carry only its cut form.
TEST_F(LocalInsightsGeneratorTest, PlainTranscriptsGetThePlainRequestAndAnEstimatedLength) {
    // Joins without a space at either end, so n is exactly the number of words when the text is
    // split at spaces.
    const auto repeated = [](const QString& word, int n) {
        QStringList list;
        for (int i = 0; i < n; ++i)
            list.append(word);
        return list.join(u' ');
    };
    struct Case {
        QString transcript;
        double duration;
        double minutes;
    };
    // The estimate is 150 words a minute with a floor of one minute, and the "[0:00]" put in front
    // counts as a word. With 99 words, 100 / 150 of a minute is 40 seconds, so the floor applies.
    // A given duration skips both steps: 90 seconds stay 1.5 minutes. In the last case 50,000
    // two-letter words, 49,999 spaces and the 7 characters in front make 150,006.
    const Case cases[] = {
        {repeated("word", 299), 0, 2},              // 300 pieces with "[0:00]": 120 seconds
        {repeated("word", 298), 0, 299 / 150.0},    // just under two minutes
        {repeated("word", 99), 0, 1},               // 40 seconds, raised to 60
        {repeated("word", 10), 90, 1.5},            // a duration given wins
        {repeated("um", 50000), 0, 50001 / 150.0},  // 150,006 characters, cut for the prompts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transcript.size());
        server.scriptReplies({{200, chatReply(R"({"meeting_type": "general"})")},
                              {200, chatReply(R"({"recommendations": []})")}});
        // The server keeps the requests of earlier cases, so this case's classification is at
        // index before and its analysis at before + 1.
        const size_t before = server.requests().size();
        const MeetingInsightsResponse document = generate(plainMeeting(c.transcript, c.duration));
        const QString full = "[0:00] " + c.transcript;
        // For the short cases this is expected to match what is sent just as for the long one;
        // only the length estimate is worked out from the full text.
        const QString sent = LocalTranscriptTruncator::truncate(full);
        EXPECT_EQ(requestSystem(before), Insights::classificationPrompt(false, {}, c.minutes));
        // With no title, attendees, people or job there are no sections, so the user text starts
        // straight with the instruction. An unlabelled transcript also gets neither the sentence
        // about "Me:" lines nor the surrounding tags.
        EXPECT_EQ(requestUser(before), "Classify this meeting transcript:\n\n" + sent);
        EXPECT_EQ(requestUser(before + 1),
                  "Analyze this meeting for role-specific coaching insights:\n\n" + sent);
        // Fillers are counted in the text as sent, after the cut, but the rate divides by the
        // length of the whole meeting.
        const FillerWordsAnalysis fillers =
            Insights::fillerWordsSummary(sent, QLocale().name(), c.minutes * 60);
        ASSERT_TRUE(document.fillerWords);
        EXPECT_EQ(document.fillerWords->totalCount, fillers.totalCount);
        EXPECT_EQ(document.fillerWords->countPerMinute, fillers.countPerMinute);
    }
    EXPECT_EQ(progress.size(), 10);  // two per run
}

TEST_F(LocalInsightsGeneratorTest, AnUnreadableClassificationAnalysesAGeneralMeeting) {
    // Just two replies are scripted: prose in place of a classification does not lead to a second
    // request for one.
    server.scriptReplies(
        {{200, chatReply("This sounds like a one-on-one to me.")}, {200, chatReply(fullAnalysis)}});
    Meeting meeting = labelledMeeting();
    const MeetingInsightsResponse document = generate(meeting);
    // Only the type and role fall back. The transcript is still labelled, so the first argument
    // stays true, and the length is still the 30 minutes of the recording.
    EXPECT_EQ(requestSystem(1),
              Insights::analysisPrompt(true, {}, {}, "general", 30, std::nullopt,
                                       Insights::dynamicBlockSpecs("general", std::nullopt), false,
                                       false));
    EXPECT_EQ(document.meetingType, "general");
    EXPECT_FALSE(document.meetingRole);
    // Sections the general type does not ask for are dropped, whatever the model sent.
    EXPECT_FALSE(document.agendaSetting);
    EXPECT_FALSE(document.meetingClose);
    // The reply did hold a coachingDevelopment block, but blocks are kept only when the type's
    // specs ask for them, and the general type does not ask for this one.
    EXPECT_TRUE(document.dynamicBlocks.isEmpty());
}

TEST_F(LocalInsightsGeneratorTest, AnUnreadableAnalysisIsKeptAndAskedOnceMoreWarmer) {
    const Meeting meeting = labelledMeeting();
    // An older copy of the same name is replaced, not appended to.
    QFile old(LocalInsightsGenerator::diagnosticFilePath(meeting.id, 1));
    // Opening a file for writing does not create its folder, so the log folder has to be there
    // already at this point.
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Far longer than the reply that takes its place, so a write that did not truncate would leave
    // a tail of x and fail the comparison below.
    old.write(QByteArray(4000, 'x'));
    old.close();

    // The last visible sign is an emoji with a combining accent. It counts as one character, which
    // makes 25 in the log line; counted in UTF-16 units the text would be 27 long, so the two ways
    // of counting give different results.
    const QString prose = QString::fromUtf8(u8"Sorry \u2014 I can\u2019t do that \U0001F642\u0301");
    server.scriptReplies({{200, chatReply(oneOnOneManager)},
                          {200, chatReply(prose)},
                          {200, chatReply(fullAnalysis)}});
    ::testing::internal::CaptureStdout();
    const MeetingInsightsResponse document = generate(meeting);
    // Ends the capture before any check runs, so that failure messages go to the real output.
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(document.dynamicBlocks.size(), 1);
    EXPECT_EQ(diagnosticFile(meeting, 1), prose.toUtf8());
    // The mask leaves just the two read rights of group and others, and neither may be set. The
    // older copy was created above without restricting them, so replacing a file has to tighten
    // its rights as well.
    EXPECT_EQ(QFileInfo(LocalInsightsGenerator::diagnosticFilePath(meeting.id, 1)).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
    // The second reply could be read, and only replies that could not be read are saved.
    EXPECT_EQ(diagnosticFile(meeting, 2), "<missing>");
    EXPECT_NE(out.find("[LocalInsightsGenerator] analysis attempt 1 did not parse (25 chars)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("attempt 2"), std::string::npos) << out;
    ASSERT_EQ(server.requests().size(), 3u);
    // The first analysis call uses 0.3. The repeat raises it while the messages stay identical, so
    // the unreadable reply is not shown to the model.
    EXPECT_TRUE(server.requests()[2].body.contains("\"temperature\":0.5"));
    EXPECT_EQ(server.requests()[2].json().value("messages"),
              server.requests()[1].json().value("messages"));
    // The repeat is silent: listeners see one analysing message however many attempts are made.
    EXPECT_EQ(progress.count(LocalInsightsGenerator::analyzingMessage), 1);
    EXPECT_TRUE(QFileInfo(LocalInsightsGenerator::diagnosticFilePath(meeting.id, 1))
                    .fileName()
                    .startsWith("insights-" + meeting.id.toString(QUuid::WithoutBraces).toUpper() +
                                "-analysis-attempt1.txt"));
}

TEST_F(LocalInsightsGeneratorTest, TwoUnreadableAnalysesFailWithTheDecodeError) {
    const Meeting meeting = labelledMeeting();
    // The third reply holds valid JSON, but its fence has no line feed after "json", so it fails
    // like the prose before it. Its length is 7 characters of fence and 23 of JSON, the 30 in the
    // log line.
    server.scriptReplies({{200, chatReply(oneOnOneManager)},
                          {200, chatReply("No JSON here.")},
                          {200, chatReply("```json{\"recommendations\": []}")}});
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(failureOf(meeting), decodeFailure);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(lastError,
              "Failed to parse insights: The analysis could not be read. Try regenerating, or pick "
              "a different model in Settings.");
    // Each attempt has its own file, so the second unreadable reply does not overwrite the first.
    EXPECT_EQ(diagnosticFile(meeting, 1), "No JSON here.");
    EXPECT_EQ(diagnosticFile(meeting, 2), "```json{\"recommendations\": []}");
    EXPECT_NE(out.find("analysis attempt 1 did not parse (13 chars)"), std::string::npos) << out;
    EXPECT_NE(out.find("analysis attempt 2 did not parse (30 chars)"), std::string::npos) << out;
    // One classification and two analyses: there is no third attempt.
    EXPECT_EQ(server.requests().size(), 3u);

    // Logs cannot be made (a file holds its name): the attempts and their outcome are the same.
    for (int attempt : {1, 2})
        QFile::remove(LocalInsightsGenerator::diagnosticFilePath(meeting.id, attempt));
    // The folder must be gone before a plain file can take its name. With that file in place the
    // folder cannot be made again, so saving a reply has to fail.
    ASSERT_TRUE(QDir(Paths::logs()).removeRecursively());
    QFile blocker(Paths::dataRoot() + "/Logs");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    server.scriptReplies({{200, chatReply(oneOnOneManager)},
                          {200, chatReply("No.")},
                          {200, chatReply("Still no.")}});
    EXPECT_EQ(failureOf(meeting), decodeFailure);
    // Three requests from the first run and three from this one: failing to save the first reply
    // does not stop the second attempt.
    EXPECT_EQ(server.requests().size(), 6u);
}

TEST_F(LocalInsightsGeneratorTest, AFailedCallOrNoTranscriptEndsTheRunAtOnce) {
    // The numeric kind is put into the text just as failureOf does it, so the two strings compare
    // equal.
    const std::string http = "BYOKError " + std::to_string(int(BYOKErrorKind::HttpError));
    const Meeting meeting = labelledMeeting();

    // No transcript: nothing announced, nothing asked.
    EXPECT_EQ(failureOf(plainMeeting({})),
              "InsightsError " + std::to_string(int(InsightsErrorKind::MissingTranscript)));
    // The transcript is checked before the first progress message and the first request, so
    // listeners never see a run begin that cannot go on.
    EXPECT_EQ(lastError, "Meeting has no transcript to analyze");
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_TRUE(server.requests().empty());

    // The classification is not retried.
    server.scriptReplies({{401, "bad key"}});
    // A classification that arrives but cannot be read falls back to a general meeting; one whose
    // call fails ends the run.
    EXPECT_EQ(failureOf(meeting), http);
    EXPECT_EQ(server.requests().size(), 1u);
    // Compares the whole list, which works only because the run before this one announced nothing.
    EXPECT_EQ(progress, QStringList{LocalInsightsGenerator::classifyingMessage});

    // The first analysis call fails: no second attempt.
    server.scriptReplies({{200, chatReply(oneOnOneManager)}, {429, "slow down"}});
    EXPECT_EQ(failureOf(meeting), http);
    EXPECT_EQ(server.requests().size(), 3u);
    // A failed call yields no model text, so there is nothing to save. This check must come before
    // the next run, which uses the same meeting and does write that file.
    EXPECT_EQ(diagnosticFile(meeting, 1), "<missing>");

    // The second fails after an unreadable first: that failure, and the first reply kept.
    server.scriptReplies(
        {{200, chatReply(oneOnOneManager)}, {200, chatReply("Hmm.")}, {500, "overloaded"}});
    EXPECT_EQ(failureOf(meeting), http);
    // The error that reaches the caller is the one from the last call, with its HTTP status, not
    // the decode error of the first attempt.
    EXPECT_TRUE(lastError.contains("500")) << lastError.toStdString();
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(diagnosticFile(meeting, 1), "Hmm.");
    EXPECT_EQ(diagnosticFile(meeting, 2), "<missing>");
}

// Whatever the provider sends, the run ends in a document or an error, never in a crash or hang.
TEST_F(LocalInsightsGeneratorTest, HostileRepliesEndInADocumentOrAnError) {
    // The brackets balance, so the text is well formed and only its depth of 100,000 is unusual.
    // It must come back as an unreadable reply instead of exhausting the stack.
    const auto nested = [] {
        return "{\"recommendations\": " + QString(100000, u'[') + QString(100000, u']') + "}";
    };
    const std::string empty = "BYOKError " + std::to_string(int(BYOKErrorKind::EmptyResponse));
    const std::string http = "BYOKError " + std::to_string(int(BYOKErrorKind::HttpError));
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::string outcome;  // "none": a document
    };
    // The outcome depends on the layer that gives up: a bad status is an HttpError, a body that is
    // not JSON a plain Error, an empty answer an EmptyResponse, and model text that cannot be read
    // a decode error. Cut-off replies are closed at the last cut point: after "Ask more" that
    // gives complete JSON and a document, after the key "body" it does not. Numbers out of range
    // and values of the wrong type still give a document.
    const Case cases[] = {
        {"empty", 200, chatReply(""), empty},
        {"a megabyte of prose", 200, chatReply(QString(1 << 20, u'a')), decodeFailure},
        {"deep brackets", 200, chatReply(nested()), decodeFailure},
        {"fence without a line feed", 200, chatReply("```{\"recommendations\": []}"),
         decodeFailure},
        {"braces in strings", 200,
         chatReply(R"({"recommendations": [{"title": "Use {curly} }} braces", "body": "{"}]})"),
         "none"},
        // Cut inside a value: the last cut point is its key's closing quote, which leaves a key
        // without a value.
        {"cut-off string", 200,
         chatReply(R"({"recommendations": [{"title": "Pause", "body": "Try a breath bef)"),
         decodeFailure},
        {"cut off after a value", 200,
         chatReply(R"({"recommendations": [{"title": "Pause"}, {"title": "Ask more", "bo)"),
         "none"},
        {"1e308 and a score past 64 bits", 200,
         chatReply(R"({"dynamic_blocks": [{"id": "coachingDevelopment", "score": 1e308,
           "evidence": [{"timestamp": 1e308, "quote": "q"}]},
           {"id": "psychologicalSafety", "score": 123456789012345678901234567890}],
           "recommendations": [{"priority": 1e308, "timestamp": -1e308}]})"),
         "none"},
        {"invalid UTF-8", 200,
         R"({"choices": [{"message": {"content": "{\"recommendations\": [{\"title\": \"caf)"
         "\xC3\x28\xFF"
         R"(\"}]}"}}]})",
         "Error"},  // the provider's body is no JSON
        {"an HTML 502", 502, "<html><body>Bad gateway</body></html>", http},
        {"HTML with 200", 200, "<html><body>ok</body></html>", "Error"},
        {"wrong types and missing fields", 200,
         chatReply(R"({"meeting_close": {"had_summary": "yes", "action_items": [{"text": 5}, 7]},
           "agenda_setting": [], "dynamic_blocks": "none",
           "recommendations": [{"priority": "high"}, {}]})"),
         "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.scriptReplies({{200, chatReply(oneOnOneManager)}, {c.status, c.body}});
        // This second call adds to the queue. The extra reply is scripted only where a second
        // attempt will use it up, so none is left over for the next case's classification.
        if (c.outcome == decodeFailure)  // only an unreadable reply is asked for again
            server.scriptReplies({{c.status, c.body}});
        // Each case gets a meeting with a new id. When a case expected to throw does not, the
        // printed lastError may come from an earlier case.
        EXPECT_EQ(failureOf(labelledMeeting()), c.outcome) << lastError.toStdString();
    }
}

}  // namespace
}  // namespace tessarine::testing
