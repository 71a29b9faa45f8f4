// The loopback provider in-process, with the application's provider client pointed at it the
// way scripts/run-app points a local run: every call of the private-mode pipelines, sent as
// BYOKEngine sends it in both formats, gets a reply its caller can use.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "LocalModelProvider.h"
#include "TestSupport.h"
#include "foundation/UserDefaults.h"
#include "localai/BYOKEngine.h"
#include "localai/BYOKKeychain.h"
#include "localai/LocalInsightsDecoding.h"
#include "localai/LocalInsightsGenerator.h"
#include "localai/LocalInsightsPrompts.h"
#include "localai/LocalInsightsTaxonomy.h"
#include "localai/LocalSummarizer.h"
#include "localai/LocalTitleGenerator.h"
#include "shared/MeetingValues.h"

namespace tessarine::testing {
namespace {

using P = BYOKProvider;
using K = localprovider::CallKind;

// The same five variables the command-line tool prints. SetUp and TearDown both loop over this
// list, so a host added here is also cleared again.
const char* const hostVariables[] = {"TESSARINE_ANTHROPIC_API_URL", "TESSARINE_OPENAI_API_URL",
                                     "TESSARINE_GEMINI_API_URL", "TESSARINE_GROK_API_URL",
                                     "TESSARINE_OPENROUTER_API_URL"};

// Many expected values below come from this text: 5 seconds for the user's opening, 150 for the
// close at [2:30], the title words "review" and "launch", and "sync", which makes it a weekly team
// meeting.
const QString transcript = QStringLiteral(
    "Me: [0:05] Hi, I'm Dana. Let's review the launch plan for the sync.\n"
    "Them: [0:12] Thanks, Dana. I'm Sam, I own the rollout.\n"
    "Me: [1:05] We ship on Friday if the tests pass.\n"
    "Them: [2:30] Agreed, I'll send the checklist tomorrow.");

// The opening of the notes call's system text and the heading of its style rules.
const QString notesSystem = QStringLiteral(
    "You are an expert meeting analyst. Your job is to turn a raw meeting transcript into a clear, "
    "actionable summary.\n\nNotes Style (required, overrides anything softer above)\n\n- Every "
    "section heading is a markdown level-2 heading on its own line.");
const QString identificationSystem = QStringLiteral(
    "Identify the people who are actually speaking in this meeting transcript. \"Me\" is the user; "
    "\"Them\" is everyone else who speaks.\nRespond with a single JSON object and nothing else:");

// Each test gets its own provider on a free port. The environment, settings and keys that lead the
// client to it are shared by the whole process, so TearDown has to undo them.
class LocalModelProviderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must come first: the URLs used below contain the port, which is settled by listening. A
        // failure here ends the setup, and the test body does not run.
        ASSERT_TRUE(provider.listen());
        for (const char* variable : hostVariables)
            qputenv(variable, provider.url().toString().toUtf8());
        BYOKSettings::setCustomServerURL(provider.customServerURL().toString());
        BYOKSettings::setModel("local-model", P::Custom);
    }
    void TearDown() override {
        // The tuning is static and would carry over into the next test, where a changed threshold
        // alters which calls are made.
        LocalSummarizer::setTuning({});
        for (const char* variable : hostVariables)
            qunsetenv(variable);
        // Goes through all providers rather than the one chosen last, since a single test may have
        // saved keys for several.
        for (const P chosen : allBYOKProviders)
            awaitTask(BYOKKeychain::remove(chosen));
        UserDefaults::standard().remove(BYOKSettings::providerKey);
        UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
        UserDefaults::standard().remove("BYOK.model.custom");
    }

    // The provider chosen, with a key of its own unless it is a custom server without one.
    static void choose(P chosen, bool withKey = true) {
        // Replaces the earlier choice, so one test can go through several providers in turn. Keys
        // saved for the earlier ones stay until TearDown.
        BYOKSettings::setProvider(chosen);
        if (withKey)
            ASSERT_TRUE(awaitTask(BYOKKeychain::save("any-key-" + toString(chosen), chosen)));
    }
    // Sends one call through the real client and waits for its text. The token limit and
    // temperature are fixed, as the loopback builds its replies from the system text and prompt
    // alone.
    static QString generate(const QString& callName, const QString& system, const QString& prompt,
                            bool thinking = false) {
        return awaitTask(BYOKEngine::generate(callName, system, prompt, 2048, 0.3f, thinking));
    }
    // The calls served since the last look, by name, so that a failure shows what was taken
    // for what.
    QStringList served() {
        // Taking the calls also empties the provider's list, so each check covers just the calls
        // made since the one before it.
        QStringList names;
        for (const K kind : provider.takeServedCalls())
            names.append(localprovider::callKindName(kind));
        return names;
    }
    // Uses the same names as served, so the two lists compare directly, order included.
    static QStringList kinds(std::initializer_list<K> list) {
        QStringList names;
        for (const K kind : list)
            names.append(localprovider::callKindName(kind));
        return names;
    }

    // A raw exchange, for what BYOKEngine never sends.
    std::pair<int, QJsonObject> exchange(const QByteArray& verb, const QString& path,
                                         const QByteArray& body,
                                         const QList<std::pair<QByteArray, QByteArray>>& headers) {
        // The paths begin with a slash, so resolving keeps the host and port and replaces the
        // path.
        QNetworkRequest request(provider.url().resolved(QUrl(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        // Nothing but the given headers and the content type is set here, so a case without a key
        // header really is sent without one.
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        // A custom request takes the verb as data, which lets one helper send both the GET and the
        // POST cases.
        QNetworkReply* reply = network.sendCustomRequest(request, verb, body);
        // Server and client share this thread, so the wait has to keep the event loop running; a
        // plain block would keep the reply from ever arriving.
        waitFor([reply] { return reply->isFinished(); });
        // Reads as 0 when no HTTP answer came, which matches none of the expected statuses.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A body that is not a JSON object becomes an empty one, so the later lookups fail as
        // expectations and do not crash.
        const QJsonObject json = QJsonDocument::fromJson(reply->readAll()).object();
        reply->deleteLater();
        return {status, json};
    }

    // Members are built in this order and destroyed in reverse: the data root exists before the
    // provider and the network manager, and is released after both.
    TempDataRoot root_;
    localprovider::LocalModelProvider provider;
    QNetworkAccessManager network;
};

TEST_F(LocalModelProviderTest, NotesComeWithHeadingsAndQuoteTheTranscriptInEveryFormat) {
    // The metadata stands ahead of the "Transcript:" opening, so the checks below can tell whether
    // it was cut away before the first line was quoted.
    const QString prompt = "Meeting metadata:\nTitle: Launch\n\nTranscript:\n" + transcript;
    // The custom server is the one case without a key, which also shows that a chat call is served
    // without one.
    const std::pair<P, bool> cases[] = {{P::Anthropic, true},  {P::OpenAI, true},
                                        {P::Gemini, true},     {P::Grok, true},
                                        {P::OpenRouter, true}, {P::Custom, false}};
    for (const auto& [chosen, withKey] : cases) {
        SCOPED_TRACE(toString(chosen).toStdString());
        choose(chosen, withKey);
        // Thinking on: a messages reply then opens with a thinking block, which must not leak.
        const QString notes = generate("summary", notesSystem, prompt, true);
        EXPECT_TRUE(notes.startsWith("## ")) << notes.toStdString();
        EXPECT_TRUE(notes.contains("\n- "));
        EXPECT_GE(notes.size(), 40);
        EXPECT_TRUE(notes.contains("\"Me: [0:05] Hi, I'm Dana."));
        EXPECT_FALSE(notes.contains("Reading the request"));
        // Had the cut failed, the metadata heading would be the first line and so the one quoted.
        EXPECT_FALSE(notes.contains("Meeting metadata"));
    }
}

TEST_F(LocalModelProviderTest, TheTitleGeneratorGetsAShortLabelFromTheTranscript) {
    choose(P::Custom, false);
    const QString title = awaitTask(LocalTitleGenerator().generateTitle(transcript));
    // Checked before the second title is generated, so the list holds exactly one call.
    EXPECT_EQ(served(), kinds({K::Title}));
    // In the first line just "review" and "launch" have five or more letters; "Dana", "plan" and
    // "sync" have four. Two words are enough, so the later lines are not read.
    EXPECT_EQ(title, "Review Launch");
    // Nothing the generator would trim, and within the 2 to 5 words it asks for.
    EXPECT_EQ(LocalTitleGenerator::cleanedReply(title), title);
    // Speech without long words still gets a label.
    EXPECT_EQ(awaitTask(LocalTitleGenerator().generateTitle("Me: ok")), "Meeting Recap");
}

TEST_F(LocalModelProviderTest, ParticipantsAreNamedOnlyFromTheirOwnIntroductions) {
    choose(P::Grok);
    // The prompt is the bare transcript, as the reply is built from all the lines of the prompt.
    const QString reply = generate("summary", identificationSystem, transcript);
    const auto object = LocalInsightsSpec::extractJSONObject(reply);
    ASSERT_TRUE(object);
    const QJsonObject json = QJsonDocument::fromJson(object->toUtf8()).object();
    EXPECT_EQ(json.value("me"), "Dana");
    // The evidence has to be a line copied word for word, label and time included, or it would not
    // be found in the transcript.
    EXPECT_TRUE(transcript.contains(json.value("me_evidence").toString()));
    // "Thanks, Dana" names somebody without introducing them, so that line yields Sam alone.
    EXPECT_EQ(json.value("them").toArray(), QJsonArray{"Sam"});
    EXPECT_EQ(json.value("them_evidence").toArray().size(), 1);

    // Nobody introduced: nulls and empty lists, as the instruction asks.
    const QJsonObject none =
        QJsonDocument::fromJson(
            generate("summary", identificationSystem, "Me: hello\nThem: hi there").toUtf8())
            .object();
    // A missing key would be undefined and fail this check, so it proves that an explicit null was
    // sent.
    EXPECT_TRUE(none.value("me").isNull());
    EXPECT_EQ(none.value("them").toArray(), QJsonArray{});
}

TEST_F(LocalModelProviderTest, PassesOverNotesAndSectionsKeepTheirShape) {
    choose(P::OpenAI);
    // Two headings with bullets, so a reply that lost or reordered anything would differ from the
    // expected text.
    const QString notes = "## Decisions\n\n- Ship on Friday\n\n## Action Items\n\n- Sam: checklist";
    struct Case {
        const char* name;
        QString system;
        QString prompt;
        QString expected;  // empty: checked below
    };
    // Each system text carries the phrase its kind is known by, except the question, which matches
    // none and so falls through to the plain answer. The quoted line has 11 words of speech, or 13
    // with label and time, both under the limit of 20, so no ellipsis is expected.
    const Case cases[] = {
        {"tightening",
         "Rewrite these meeting notes so they read like quick notes, keeping the exact same "
         "headings.",
         notes, notes},
        {"verification",
         "You are checking meeting notes against the meeting transcript. For every bullet, find "
         "the lines.",
         "Transcript:\n" + transcript + "\n\nNotes to check:\n" + notes, notes},
        {"merge",
         "You will receive dense narratives of consecutive sections of one meeting, in order.",
         "Section 1:\nDana opened.\n\nSection 2:\nSam agreed.", "Dana opened. Sam agreed."},
        {"distillation",
         "You are distilling one section of a meeting transcript so that meeting notes can be "
         "written.",
         transcript,
         "The section opens with Me saying \"Hi, I'm Dana. Let's review the launch plan for the "
         "sync.\" and runs for 4 lines."},
        {"question", "You answer questions about the meeting so far.", transcript,
         "From the transcript: \"Me: [0:05] Hi, I'm Dana. Let's review the launch plan for the "
         "sync.\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(generate("summary", c.system, c.prompt), c.expected);
    }
}

// The classification and the analysis as the insights generator sends them, through both
// formats with thinking on, read by the generator's own decoders.
TEST_F(LocalModelProviderTest, ClassificationAndAnalysisDecodeIntoAnInsightsDocument) {
    using namespace LocalInsightsSpec;
    // Put ahead of both prompts, so the replies also depend on the transcript being cut out
    // correctly.
    const QString metadata = meetingMetadataSection(QStringLiteral("Launch"), std::nullopt, 30);
    // One provider for each wire format: Anthropic uses messages, OpenRouter uses chat
    // completions.
    for (const P chosen : {P::Anthropic, P::OpenRouter}) {
        SCOPED_TRACE(toString(chosen).toStdString());
        choose(chosen);
        const QString classified =
            generate("insights_classify", classificationPrompt(true, {}, 2.5),
                     metadata + "Classify this meeting transcript:\n\n" + transcript, true);
        const auto classification = parseClassification(classified);
        ASSERT_TRUE(classification);
        const QString type = normalizedMeetingType(classification->meeting_type);
        // The transcript contains "sync" and none of the hint words tried before it, which gives
        // this type with the role of participant.
        EXPECT_EQ(type, "weekly_team_meeting");
        const auto role = normalizedMeetingRole(type, classification->meeting_role);
        EXPECT_EQ(role, "participant");

        // The same specs are used to write the system text, to build the document and to check it,
        // so the expectations follow the taxonomy when it changes.
        const QList<DynamicBlockSpec> specs = dynamicBlockSpecs(type, role);
        ASSERT_FALSE(specs.isEmpty());
        // The two closing flags are true here and false for the general meeting below, where the
        // agenda and close sections must be absent.
        const QString system = analysisPrompt(true, {}, {}, type, 2.5, role, specs, true, true);
        // The speech stands between tags here. The general meeting's prompt has none and is cut at
        // "coaching insights:" instead, so both openings are covered.
        const QString prompt =
            metadata +
            "Analyze this meeting for role-specific coaching insights. Lines beginning with "
            "\"Me:\" "
            "are the user's own speech and are the only evidence you may coach on; treat them as "
            "the <user_speech_only> content.\n\n<full_meeting_transcript>\n" +
            transcript + "\n</full_meeting_transcript>";
        const QString reply = generate("insights_analyze", system, prompt, true);
        // Confirms that the reply is fenced, so the parse that follows also shows that the decoder
        // copes with the fence.
        EXPECT_TRUE(reply.startsWith("```json\n"));
        const auto analysis = parseAnalysis(reply);
        ASSERT_TRUE(analysis);
        const MeetingInsightsResponse document =
            makeInsightsResponse(*analysis, std::nullopt, type, role, specs, true, true);
        ASSERT_TRUE(document.agendaSetting && document.agendaSetting->agendaMoment);
        // From "Me: [0:05]", the user's first line.
        EXPECT_EQ(document.agendaSetting->agendaMoment->timestamp, 5);
        ASSERT_TRUE(document.meetingClose && document.meetingClose->closeMoment);
        // 2 minutes 30 is 150 seconds. The last line is spoken by "Them", as the close is taken
        // from whoever speaks last.
        EXPECT_EQ(document.meetingClose->closeMoment->timestamp, 150);
        // Asserted, not just expected, because the loop below reads the document's blocks by the
        // index of the specs.
        ASSERT_EQ(document.dynamicBlocks.size(), specs.size());
        for (qsizetype i = 0; i < specs.size(); ++i) {
            EXPECT_EQ(document.dynamicBlocks[i].id, specs[i].id);
            // The labels are read out of the numbered list in the system text. If its layout no
            // longer fitted the pattern, the title would fall back to the id.
            EXPECT_EQ(document.dynamicBlocks[i].title, specs[i].label);
        }
        // The reply holds a tip and an affirmation whatever the schema asks for.
        EXPECT_EQ(document.recommendations.size(), 2);
    }

    // A general meeting asks for neither standard section, and gets neither.
    choose(P::Gemini);
    // "We looked at numbers." contains no hint word, so the type is general and the role null.
    const auto general = parseClassification(
        generate("insights_classify", classificationPrompt(false, {}, 1),
                 "Classify this meeting transcript:\n\n[0:00] We looked at numbers.", true));
    ASSERT_TRUE(general);
    EXPECT_EQ(general->meeting_type, "general");
    EXPECT_FALSE(general->meeting_role);
    const QList<DynamicBlockSpec> specs = dynamicBlockSpecs("general", std::nullopt);
    const auto analysis = parseAnalysis(generate(
        "insights_analyze",
        analysisPrompt(false, {}, {}, "general", 1, std::nullopt, specs, false, false),
        "Analyze this meeting for role-specific coaching insights:\n\n[0:00] We looked at numbers.",
        true));
    ASSERT_TRUE(analysis);
    // These properties are not in the schema this time, so the reply has no such keys and the
    // decoded fields stay unset.
    EXPECT_FALSE(analysis->agenda_setting);
    EXPECT_FALSE(analysis->meeting_close);
    // Has to hold before the next line reads through the optional value.
    ASSERT_TRUE(analysis->dynamic_blocks);
    EXPECT_EQ(analysis->dynamic_blocks->size(), specs.size());
}

// The summarizer's own calls, with its own texts: each is taken for what it is, and every reply
// passes the summarizer's checks the first time (a second notes call would be the retry).
TEST_F(LocalModelProviderTest, EverySummarizerPassIsRecognisedAndItsReplyKept) {
    choose(P::Custom, false);
    LocalSummarizer summarizer;

    // The default tuning: one pass, the speakers named from their introductions.
    const QString notes = awaitTask(summarizer.summarize(transcript, QString()));
    // One identification and then one notes call. A rejected reply would add a second notes entry.
    EXPECT_EQ(served(), kinds({K::Participants, K::Notes}));
    EXPECT_TRUE(LocalSummarizer::isNotesShaped(notes)) << notes.toStdString();
    EXPECT_TRUE(notes.startsWith("## ")) << notes.toStdString();
    // The notes quote the transcript relabelled with the names the identification proved.
    EXPECT_TRUE(notes.contains("\"Dana: [0:05] Hi, I'm Dana.")) << notes.toStdString();
    // Comes from the closing bullet, so both ends of the transcript were relabelled before the
    // notes call.
    EXPECT_TRUE(notes.contains("\"Sam: [2:30] Agreed")) << notes.toStdString();

    // The streamed form the application uses: no rewrite after the streamed reply.
    std::exception_ptr failure;
    // Status texts are gathered because a rewrite would announce itself there; the text of the
    // last Done event is kept as the result.
    QStringList statuses;
    QString done;
    // The lambda captures by reference and is itself a temporary, so the coroutine has to finish
    // within this statement. Waiting for it here keeps the closure and the captured variables
    // alive.
    awaitTask([&]() -> QCoro::Task<> {
        auto stream =
            summarizer.summarizeStream(transcript, "Checklist owner?", std::nullopt, std::nullopt);
        // The exception is stored and checked afterwards, so a failed stream shows up as a failed
        // expectation and the remaining checks still run.
        try {
            QCORO_FOREACH(const SummaryStreamEvent& event, stream) {
                if (event.kind == SummaryStreamEvent::Kind::Status)
                    statuses.append(event.text);
                if (event.kind == SummaryStreamEvent::Kind::Done)
                    done = event.text;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }());
    EXPECT_FALSE(failure);
    // The same two calls as in the unstreamed run, taken from a list the check above had emptied.
    EXPECT_EQ(served(), kinds({K::Participants, K::Notes}));
    EXPECT_FALSE(statuses.contains("Rewriting notes")) << statuses.join(" | ").toStdString();
    EXPECT_TRUE(done.startsWith("## ")) << done.toStdString();

    // A tuning that cuts a long meeting into sections and checks the notes afterwards.
    LocalSummarizer::Tuning tuning;
    tuning.singlePassThreshold = 5000;
    tuning.sectionTargetLength = 3000;
    tuning.tightenEnabled = true;
    tuning.verifyPassEnabled = true;
    LocalSummarizer::setTuning(tuning);
    QString longTranscript = transcript;
    // Adds 70 lines of about 90 characters each, over 6,000 in all and so past the threshold of
    // 5000. The times go on from [3:00] in steps of ten seconds: i = 7 gives "Them: [4:10]" with
    // item 8, and the last line is at [14:30].
    for (int i = 0; i < 70; ++i)
        longTranscript += QStringLiteral(
                              "\n%1: [%2:%3] We went through item %4 of the plan and agreed who "
                              "follows it up and by when.")
                              .arg(i % 2 ? "Them" : "Me")
                              .arg(3 + i / 6)
                              .arg((i % 6) * 10, 2, 10, QChar(u'0'))
                              .arg(i + 1);
    // Asks the summarizer for its own split under the tuning just set, so the expected calls below
    // follow it without a fixed number.
    const qsizetype sections = LocalSummarizer::sections(longTranscript).size();
    // With fewer than two sections there would be nothing to merge and the list below would not
    // apply.
    ASSERT_GE(sections, 2);
    const QString sectioned = awaitTask(summarizer.summarize(longTranscript, QString()));
    QStringList expected = kinds({K::Participants});
    for (qsizetype i = 0; i < sections; ++i)
        expected += kinds({K::Distillation});
    // Order matters: sections are merged before the notes are written, and the notes exist before
    // they are checked.
    expected += kinds({K::Merge, K::Notes, K::Verification});
    EXPECT_EQ(served(), expected);
    // Written from the merged distillations, and the checked notes are the notes, not the
    // request they were checked against.
    EXPECT_TRUE(sectioned.startsWith("## ")) << sectioned.toStdString();
    // The notes quote the first eight words of the merged text, which reach past "saying".
    EXPECT_TRUE(sectioned.contains("\"The section opens with Me saying"))
        << sectioned.toStdString();
    // The verification request holds this marker, so finding it in the result would mean the
    // request was echoed instead of the notes after it.
    EXPECT_FALSE(sectioned.contains("Notes to check")) << sectioned.toStdString();
    EXPECT_FALSE(sectioned.contains("Transcript")) << sectioned.toStdString();

    // The loopback's notes are never wordy enough to be tightened; wordy notes are.
    const QString wordy =
        "## Discussion Highlights\n\n- The team went through every item of the launch plan one by "
        "one "
        "and agreed on owners for all of the follow-up work";
    // The loopback returns the notes as they came, so equal text alone would not show that a call
    // was made; the next check does.
    EXPECT_EQ(awaitTask(LocalSummarizer::tightenNotes(wordy, QString())), wordy);
    EXPECT_EQ(served(), kinds({K::Tightening}));
}

// The insights generator's own classification and analysis: one of each, the analysis read the
// first time (no second attempt, no diagnostic copy), the document typed as classified.
TEST_F(LocalModelProviderTest, TheInsightsGeneratorClassifiesOnceAndReadsTheFirstAnalysis) {
    using namespace LocalInsightsSpec;
    choose(P::Custom, false);
    Meeting labelled;
    labelled.id = QUuid::createUuid();
    labelled.title = QStringLiteral("Launch");
    labelled.duration = 180;
    labelled.notes = QStringLiteral("Ask Sam for the checklist");
    // Times are given as numbers here, not written into the text. The first line holds "sync",
    // which sets the expected type.
    labelled.timestampedTranscript = QList<TranscriptSegment>{
        TranscriptSegment::make(TranscriptSegment::Speaker::Me,
                                "Hi, so um, let's review the plan for the sync.", 5, 9),
        TranscriptSegment::make(TranscriptSegment::Speaker::Them, "Sure, I own the rollout.", 12,
                                15),
        TranscriptSegment::make(TranscriptSegment::Speaker::Me,
                                "We ship on Friday if the tests pass.", 65, 70),
        TranscriptSegment::make(TranscriptSegment::Speaker::Them,
                                "Agreed, I'll send the checklist.", 150, 154)};
    // Has a plain transcript with no speakers or times, and no hint word, so it has to come out as
    // general.
    Meeting plain;
    plain.id = QUuid::createUuid();
    plain.transcript = QStringLiteral("We looked at the quarter's numbers and the hiring plan.");

    struct Case {
        const char* name;
        Meeting meeting;
        QString type;
    };
    const Case cases[] = {{"labelled team meeting", labelled, "weekly_team_meeting"},
                          {"plain general meeting", plain, "general"}};
    // Both meetings run against the same provider; served empties the list in each round, so the
    // second starts from none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeetingInsightsResponse document = awaitTask(LocalInsightsGenerator::generate(
            c.meeting, {}, std::nullopt, QStringLiteral("Goal: run crisper team meetings.")));
        // A second analysis in the list would mean that the first reply could not be read.
        EXPECT_EQ(served(), kinds({K::Classification, K::Analysis}));
        EXPECT_FALSE(QFile::exists(LocalInsightsGenerator::diagnosticFilePath(c.meeting.id, 1)));
        EXPECT_EQ(document.meetingType, c.type);
        // The role comes from the document and the specs are worked out again from it, so the
        // blocks are compared with what that type and role call for.
        const auto role = normalizedMeetingRole(c.type, document.meetingRole);
        const QList<DynamicBlockSpec> specs = dynamicBlockSpecs(c.type, role);
        ASSERT_EQ(document.dynamicBlocks.size(), specs.size());
        for (qsizetype i = 0; i < specs.size(); ++i)
            EXPECT_EQ(document.dynamicBlocks[i].id, specs[i].id);
        // Every standard section the type asks for came back readable.
        const QStringList standard = standardBlocks(c.type);
        // Compared in both directions: a section that is missing and one that was not asked for
        // both fail.
        EXPECT_EQ(bool(document.agendaSetting), standard.contains("agendaSetting"));
        EXPECT_EQ(bool(document.meetingClose), standard.contains("meetingClose"));
        EXPECT_EQ(document.recommendations.size(), 2);
        // The loopback's replies have no field for filler words, so these are added on the
        // application's side, for both kinds of transcript.
        EXPECT_TRUE(document.fillerWords);
    }
}

TEST_F(LocalModelProviderTest, RequestsAProviderWouldRefuseAreRefusedInItsErrorShape) {
    // Valid bodies for the two formats. The messages one also needs max_tokens, which a case below
    // leaves out.
    const QByteArray chat = R"({"model":"m","messages":[{"role":"user","content":"hi"}]})";
    const QByteArray messages =
        R"({"model":"m","max_tokens":10,"messages":[{"role":"user","content":"hi"}]})";
    // The value is arbitrary; what counts for the messages format is that the header is there.
    const std::pair<QByteArray, QByteArray> key{"x-api-key", "k"};
    struct Case {
        const char* name;
        QByteArray verb;
        const char* path;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        int status;
        // Null marks a request that should succeed, and the error checks are then skipped.
        const char* errorType;  // as the format nests it
    };
    // Each refused case departs from a good request in one respect, so the status points to its
    // cause. The GET has no body either, yet expects 405 and not 400, so the method is judged
    // before the body. The last two cases are the good requests themselves, where chat needs no
    // key and messages does.
    const Case cases[] = {
        {"unknown path", "POST", "/v1/embeddings", chat, {}, 404, "not_found_error"},
        {"not a POST", "GET", "/v1/chat/completions", {}, {}, 405, "invalid_request_error"},
        {"no JSON", "POST", "/api/v1/chat/completions", "{nope", {}, 400, "invalid_request_error"},
        {"no model",
         "POST",
         "/v1/chat/completions",
         R"({"messages":[{"role":"user","content":"x"}]})",
         {},
         400,
         "invalid_request_error"},
        {"no user message",
         "POST",
         "/v1beta/openai/chat/completions",
         R"({"model":"m","messages":[{"role":"system","content":"x"}]})",
         {},
         400,
         "invalid_request_error"},
        {"messages without a key",
         "POST",
         "/v1/messages",
         messages,
         {},
         401,
         "authentication_error"},
        {"messages without max_tokens",
         "POST",
         "/v1/messages",
         R"({"model":"m","messages":[{"role":"user","content":"hi"}]})",
         {key},
         400,
         "invalid_request_error"},
        {"chat without a key", "POST", "/v1/chat/completions", chat, {}, 200, nullptr},
        {"messages with a key", "POST", "/v1/messages", messages, {key}, 200, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, json] = exchange(c.verb, c.path, c.body, c.headers);
        EXPECT_EQ(status, c.status);
        if (c.errorType) {
            // Both formats nest the type under "error", so one lookup serves all the refused
            // cases.
            EXPECT_EQ(json.value("error").toObject().value("type"), c.errorType);
            EXPECT_FALSE(json.value("error").toObject().value("message").toString().isEmpty());
        }
    }
}

}  // namespace
}  // namespace tessarine::testing
