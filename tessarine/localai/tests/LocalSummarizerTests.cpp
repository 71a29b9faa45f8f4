/*
 * Drives a meeting summarizer end to end against a scripted loopback HTTP server and checks the
 * exact prompts it sends, the notes it keeps and the progress it reports. Each test queues replies
 * in the order the calls are expected, awaits the summarizer's coroutine, then reads the recorded
 * requests back by index. The fixtures point process-wide settings at the server before a test and
 * undo them, with the tuning and the section cache, afterwards. The tests run from the pure text
 * helpers, through participant identification, sectioning and merging, to the retry, tightening
 * and verification passes. The last ones repeat the flow through the event stream, including a
 * reader that leaves early.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTimeZone>

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "foundation/NotificationHub.h"
#include "foundation/Text.h"
#include "foundation/UserDefaults.h"
#include "localai/BYOKEngine.h"
#include "localai/LocalSummarizer.h"

namespace tessarine::testing {
namespace {

using Tuning = LocalSummarizer::Tuning;
using Kind = SummaryStreamEvent::Kind;

// A model answer the shape check accepts: it opens with a heading, has bullets and is well over 40
// characters. Tests script it wherever a call should be kept as it is.
const QString goodNotes =
    QStringLiteral("## Action Items\n\n- Sam: send the deck by Friday\n- Dana: book the room");
const QString prose =
    QStringLiteral("The team talked about the deck for a while and agreed to meet again soon.");

// Builds the least a chat-completions answer needs for these tests, one choice holding one
// assistant message. The content goes in through QJsonObject, so quotes and line breaks in
// scripted replies are escaped correctly.
QByteArray chatReply(const QString& content) {
    const QJsonObject message{{"role", "assistant"}, {"content", content}};
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", message}}}}})
        .toJson();
}

// One chat-completions request as the model sees it.
struct Call {
    QString system;
    QString prompt;
    int maxTokens = 0;
    double temperature = 0;
};
// Relies on the system message being first and the user message second. A field the body lacks
// does not fail here: QJson turns it into an empty string or 0, and the comparison in the test
// then shows the gap.
Call callOf(const LoopbackHttpServer::Request& request) {
    const QJsonObject body = request.json();
    const QJsonArray messages = body.value("messages").toArray();
    return {messages.at(0).toObject().value("content").toString(),
            messages.at(1).toObject().value("content").toString(), body.value("max_tokens").toInt(),
            body.value("temperature").toDouble()};
}

// Drains a stream and keeps the events that came before an exception, so a test can check both.
// The stream is taken by value, which keeps it alive in the coroutine frame. The failure pointer
// is written only when something is thrown and is not cleared on success, so a caller that reuses
// it must know it is still null.
QCoro::Task<QList<SummaryStreamEvent>> collect(SummaryStream stream, std::exception_ptr* failure) {
    QList<SummaryStreamEvent> events;
    try {
        QCORO_FOREACH(const SummaryStreamEvent& event, stream) {
            events.append(event);
        }
    } catch (...) {
        *failure = std::current_exception();
    }
    co_return events;
}

// A custom provider without a key on a loopback server: every model call is one chat-completions
// request whose reply the test scripts.
class LocalSummarizerTest : public ::testing::Test, protected AnalyticsRecording {
protected:
    void SetUp() override {
        startRecordingAnalytics();
        BYOKSettings::setProvider(BYOKProvider::Custom);
        BYOKSettings::setCustomServerURL(server.address() + "/v1");
        BYOKSettings::setModel("llama", BYOKProvider::Custom);
        NotificationHub::instance().observe(
            Notifications::localAIProgress, &receiver,
            [this](const QVariantMap& info) { progress.append(info.value("message").toString()); });
    }
    // The tuning, the section cache and the provider settings are process-wide, so whatever a test
    // leaves here would change the next one. Clearing the cache also drops callbacks that may hold
    // a reference to a local variable of the finished test.
    void TearDown() override {
        LocalSummarizer::setTuning(Tuning{});
        LocalSummarizer::setSectionCache({}, {});
        UserDefaults::standard().remove(BYOKSettings::providerKey);
        UserDefaults::standard().remove(BYOKSettings::customServerURLKey);
        UserDefaults::standard().remove("BYOK.model.custom");
        stopRecordingAnalytics();
    }

    // The index counts from the start of the test, not from the latest scriptReplies. After six
    // earlier requests, the next one is call(6).
    Call call(size_t i) const { return callOf(server.requests().at(i)); }
    // Starts from the defaults each time, so a second tune() replaces the first one instead of
    // adding to it. A test that changes one more field must repeat the fields it still needs.
    static void tune(const std::function<void(Tuning&)>& change) {
        Tuning t;
        change(t);
        LocalSummarizer::setTuning(t);
    }
    // Awaits a task while stdout is captured and hands the text back through log. The task is
    // created by the caller before the capture starts, and a QCoro::Task begins running at once,
    // so text printed before its first suspension is not in the log. The messages tested here
    // follow a network reply and are therefore caught.
    template <typename T>
    T captured(QCoro::Task<T>&& task, QString* log) {
        ::testing::internal::CaptureStdout();
        // The exception is held back so that the capture is closed on both paths. GoogleTest
        // allows one stdout capturer at a time, and an open one would break the next call.
        std::exception_ptr failure;
        std::optional<T> value;
        try {
            value = awaitTask(std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        *log = QString::fromStdString(::testing::internal::GetCapturedStdout());
        // Rethrown after log has been filled, so a test can catch the error and still compare what
        // was printed.
        if (failure)
            std::rethrow_exception(failure);
        return *value;
    }

    // Declared first, so it is constructed before the server and the summarizer and destroyed
    // after them.
    TempDataRoot root_;
    LoopbackHttpServer server;
    LocalSummarizer summarizer;
    QObject receiver;
    // Progress texts in the order they arrived. Nothing empties the list between two runs in one
    // test; a test that compares the second run clears it itself.
    QStringList progress;
};

// --- tuning, transcript lines and speakers

TEST_F(LocalSummarizerTest, TuningDefaultsAndItsJSONForm) {
    const Tuning defaults;
    EXPECT_EQ(defaults.sectionTargetLength, 6000);
    EXPECT_EQ(defaults.singlePassThreshold, 200000);
    EXPECT_EQ(defaults.notesMaxTokens, 2048);
    EXPECT_FLOAT_EQ(defaults.notesTemperature, 0.3f);
    EXPECT_TRUE(defaults.relabelSpeakersWithNames);
    EXPECT_FALSE(defaults.tightenEnabled || defaults.verifyPassEnabled ||
                 defaults.stripTranscriptNoise);
    // Also shows that no earlier test in the process has left its own tuning behind.
    EXPECT_EQ(LocalSummarizer::tuning(), defaults);

    // The twelve plain fields always; an override only when set.
    EXPECT_EQ(defaults.toJson().size(), 12);
    Tuning custom;
    custom.mapTemperature = 0.5f;
    custom.systemPromptOverride = "Be brief.";
    custom.relabelSpeakersWithNames = false;
    const QJsonObject written = custom.toJson();
    // The temperature and the relabelling flag are plain fields, so changing them alters values
    // and not the count. The prompt override adds the thirteenth key.
    EXPECT_EQ(written.size(), 13);
    EXPECT_EQ(Tuning::fromJson(written), custom);

    // Missing keys and nulls keep the defaults (relabelling stays on).
    EXPECT_EQ(Tuning::fromJson({}), defaults);
    EXPECT_EQ(Tuning::fromJson({{"relabelSpeakersWithNames", QJsonValue::Null},
                                {"mapMaxTokens", QJsonValue::Null}}),
              defaults);
    EXPECT_EQ(Tuning::fromJson({{"NotesMaxTokens", 5}}), defaults);  // keys are case-sensitive
    // A value of the wrong type is an error, unlike a null or an unknown key. Nothing is coerced:
    // "900" is no integer, 1 is no boolean, and 1.5 is not cut down to 1.
    for (const QJsonObject& wrong :
         {QJsonObject{{"mapMaxTokens", "900"}}, QJsonObject{{"tightenEnabled", 1}},
          QJsonObject{{"systemPromptOverride", 3}}, QJsonObject{{"mapMaxTokens", 1.5}}}) {
        EXPECT_THROW(Tuning::fromJson(wrong), DecodingError)
            << QJsonDocument(wrong).toJson().constData();
    }
}

// A transcript counts as labelled when "Me:" occurs in it, in exactly that case and at any
// position. "Them:" alone is not enough, which is why the later tests with "Them: hi" expect no
// identification call.
TEST_F(LocalSummarizerTest, SpeakerLabelsAndRelabelling) {
    EXPECT_TRUE(LocalSummarizer::hasSpeakerLabels("Them: hi\nMe: hello"));
    EXPECT_TRUE(LocalSummarizer::hasSpeakerLabels("notes about Me: anywhere counts"));
    EXPECT_FALSE(LocalSummarizer::hasSpeakerLabels("Them: hi\nThem: still me"));
    EXPECT_FALSE(LocalSummarizer::hasSpeakerLabels("me: lower case\nME: upper"));

    // Holds the awkward places for a label: alone on its line with the speech below it, in the
    // middle of a line, and with no space after the colon. The one in "said Me: later" must
    // survive, because labels are replaced only at the start of a line.
    const QString transcript = "Me: Hi\nThem: Hello\n\nMe:\nsaid Me: later\nThem:x";
    struct Case {
        std::optional<QString> me;
        QStringList them;
        QString expected;
    };
    // With no name known for the other side, "Them" becomes "Other participant"; with one name it
    // becomes that name. With two names it stays "Them", since one label cannot tell which of the
    // two spoke. A missing name for "Me" leaves that label alone.
    const Case cases[] = {
        {"Dana",
         {},
         "Dana: Hi\nOther participant: Hello\n\nDana:\nsaid Me: later\nOther participant:x"},
        {std::nullopt, {"Ana"}, "Me: Hi\nAna: Hello\n\nMe:\nsaid Me: later\nAna:x"},
        {"Dana", {"Ana", "Ben"}, "Dana: Hi\nThem: Hello\n\nDana:\nsaid Me: later\nThem:x"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalSummarizer::relabelSpeakers(transcript, c.me, c.them), c.expected);

    // The single-pass body: relabelled only when labelled and the tuning asks for it.
    EXPECT_EQ(LocalSummarizer::prepareTranscript("Them: Hello", false, std::nullopt, {}),
              "Them: Hello");
    EXPECT_EQ(LocalSummarizer::prepareTranscript("Me: Hi", true, "Dana", {}), "Dana: Hi");
    tune([](Tuning& t) { t.relabelSpeakersWithNames = false; });
    EXPECT_EQ(LocalSummarizer::prepareTranscript("Me: Hi", true, "Dana", {}), "Me: Hi");
}

// Three outcomes must stay apart. nullopt means the line is dropped, because every word left in it
// is noise. A string means the line stays, perhaps with a stock phrase cut out, as in "Them: , see
// you Monday". When the cut leaves no words at all the line is kept as "Them: ", and a blank line
// comes back empty, not dropped.
TEST_F(LocalSummarizerTest, NoiseLinesGoOnlyWhenEveryWordIsNoise) {
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"Them: Thank you.", std::nullopt},
        {"Me: okay, yeah, sure", std::nullopt},
        {"Them: mm-hmm", std::nullopt},
        {"Them: mm-hmm, let's ship it", "Them: mm-hmm, let's ship it"},
        {"Them: thanks for watching, see you Monday", "Them: , see you Monday"},
        {"Them: Thanks For Watching", "Them: "},
        {"Them: Please SUBSCRIBE and like and subscribe!", std::nullopt},  // "and" is left
        {"Them: MBC 뉴스 이덕영입니다", "Them: "},
        {"Me:", "Me:"},
        {"Them: 42 17", "Them: 42 17"},
        {"", ""},
        {" \t ", ""},
        {"okay no", std::nullopt},
        {"okay nope", "okay nope"},
        {"Them: café", "Them: café"},
        {"Them: no\u0308", "Them: no\u0308"},  // a mark belongs to its letter: "nö", not "no"
        {"Them: 👍 yes", std::nullopt},
    };
    for (const auto& [line, expected] : cases)
        EXPECT_EQ(LocalSummarizer::cleanNoiseLine(line), expected) << line.toStdString();

    // A dropped line takes its line break with it, while the blank line between the speakers
    // stays.
    EXPECT_EQ(LocalSummarizer::removeNoiseLines(
                  "Me: Hi there\nThem: yeah\n\nMe: bye-bye\nThem: the plan"),
              "Me: Hi there\n\nThem: the plan");

    // Off by default; on, it runs before the relabelling.
    EXPECT_EQ(LocalSummarizer::prepareTranscript("Me: ok\nThem: plan", true, "Dana", {"Sam"}),
              "Dana: ok\nSam: plan");
    // Whether the text is labelled is passed in and not looked up again after the cleaning. "Them"
    // is therefore still renamed to Sam although the only "Me:" line has just been removed.
    tune([](Tuning& t) { t.stripTranscriptNoise = true; });
    EXPECT_EQ(LocalSummarizer::prepareTranscript("Me: ok\nThem: plan", true, "Dana", {"Sam"}),
              "Sam: plan");
}

// A name is accepted only with a quotation that contains it and that the transcript contains too,
// which keeps invented names out of the notes. Both values are trimmed first, and the word "null"
// in any case counts as no name.
TEST_F(LocalSummarizerTest, NamesNeedEvidenceThatIsInTheTranscript) {
    // Given in lower case, while names and evidence come in mixed case. The accented letters make
    // sure that folding goes beyond ASCII: "ÇA VA, ÜNAL?" has to match, and the name is returned
    // in the spelling it came with.
    const QString excerpt =
        QStringLiteral("them: thanks, sam, that helps\nme: i'm dana. ça va, ünal?");
    struct Case {
        std::optional<QString> name;
        std::optional<QString> evidence;
        std::optional<QString> expected;
    };
    // Only the start of long evidence is compared. In the second case the first 24 characters are
    // "Them: Thanks, Sam, that ", which the excerpt has, so the invented words after them do no
    // harm. Punctuation counts: without the comma, "Thanks Sam" is not found.
    const Case cases[] = {
        {"Sam", "Them: Thanks, Sam", "Sam"},
        {" Sam\n", "  Them: Thanks, Sam, that helps and more words past the first 24  ", "Sam"},
        {"Sam", "Them: Thanks Sam", std::nullopt},          // not what the transcript says
        {"Sam", "Them: Thanks, that helps", std::nullopt},  // the evidence does not hold the name
        {"null", "Them: Thanks, Sam", std::nullopt},
        {"NULL", "Them: Thanks, Sam", std::nullopt},
        {"  ", "Them: Thanks, Sam", std::nullopt},
        {"Sam", "Sam", std::nullopt},  // three characters are no evidence
        {"Sam", std::nullopt, std::nullopt},
        {std::nullopt, "Them: Thanks, Sam", std::nullopt},
        {"ÜNAL", "ME: I'M DANA. ÇA VA, ÜNAL?", "ÜNAL"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocalSummarizer::validatedName(c.name, c.evidence, excerpt), c.expected)
            << c.name.value_or("<none>").toStdString() << " / "
            << c.evidence.value_or("<none>").toStdString();
}

TEST_F(LocalSummarizerTest, IdentificationAsksOnceAndReadsTheReplyLeniently) {
    ASSERT_EQ(LocalSummarizer::identificationInstruction.size(), 679);
    const QString closing = QStringLiteral(
        " Always use these names. Never call anyone \"the prospect\", \"the speaker\", \"the "
        "interviewer\", or \"the "
        "user\" in place of their name.");
    // Stands in the prompt when no name for the other side is proven, so that the model does not
    // give that person the name of somebody who was merely mentioned.
    const QString notStated = QStringLiteral(
        "The other participant's name is not stated. Refer to them as \"the other participant\" or "
        "by role if the "
        "transcript makes it clear; never assign them a name that belongs to someone merely "
        "mentioned.");

    // The excerpt: the first two sections, at most 9,000 characters (a flag is one character).
    const QString flags = QString("🇩🇪").repeated(10000);
    // Each letter here is two code units, 4,000 in all. The first 3,000 units are sent, which are
    // 1,500 whole letters.
    const QString userContext = QString("e\u0301").repeated(2000);
    server.scriptReplies({{200, chatReply("{}")}});
    awaitTask(LocalSummarizer::identifyParticipants(
        {"Me: one", flags, "Them: three"}, QStringList{"Ana <a@x.io>", "Ben"}, userContext));
    const Call sent = call(0);
    EXPECT_EQ(sent.system, LocalSummarizer::identificationInstruction +
                               "\nCalendar attendees: Ana <a@x.io>, Ben" +
                               "\nThe user (\"Me\") is described here:\n" + userContext.left(3000));
    // "Me: one" and its line break take 8 of the 9,000 characters, which leaves 8,992 flags of
    // four code units each. The third section does not appear.
    EXPECT_EQ(sent.prompt, "Me: one\n" + flags.left(4 * 8992));
    EXPECT_EQ(sent.maxTokens, 200);
    EXPECT_DOUBLE_EQ(sent.temperature, 0.1);
    EXPECT_EQ(analytics->events("byok_generation").back().properties->value("call_name"),
              "summary");

    // No attendees and no context: the instruction alone.
    server.scriptReplies({{200, chatReply("{}")}});
    awaitTask(LocalSummarizer::identifyParticipants({"Me: hi"}, QStringList{}, QString()));
    EXPECT_EQ(call(1).system, LocalSummarizer::identificationInstruction);

    const QString excerpt =
        "Them: Thanks, Sam, that helps\nMe: I'm Dana\nThem: Ana here, and Ben too";
    struct Case {
        const char* what;
        LoopbackHttpServer::Reply reply;
        LocalSummarizer::Participants expected;
    };
    // Two kinds of empty result differ. When no JSON object can be read, or the call fails, the
    // result is empty and adds nothing to the prompt. When an object is read but proves no name,
    // the paragraph is still written, with the "not stated" wording. Evidence belongs to a name by
    // position, so Ben without a second entry is dropped, and a single number in the list of names
    // voids the whole list.
    const Case cases[] = {
        {"fenced, names proven",
         {200,
          chatReply(
              "```json\n{\"me\": \"Dana\", \"me_evidence\": \"Me: I'm Dana\", \"them\": [\"Ana\", "
              "\"Ben\"], "
              "\"them_evidence\": [\"Them: Ana here\", \"Them: Ana here, and Ben too\"]}\n```")},
         {"Dana",
          {"Ana", "Ben"},
          "\n\nParticipants: \"Me\" is Dana. \"Them\" is Ana and Ben." + closing}},
        {"text around, one name without evidence",
         {200, chatReply("Sure! {\"me\": null, \"them\": [\"Sam\", \"Ben\"], \"them_evidence\": "
                         "[\"Them: Thanks, Sam\"]} "
                         "Hope that helps {x}")},
         {std::nullopt, {"Sam"}, "\n\nParticipants: \"Them\" is Sam." + closing}},
        {"nothing proven",
         {200,
          chatReply("{\"me\": \"Sam\", \"me_evidence\": \"Them: Thanks Sam\", \"them\": \"Ana\"}")},
         {std::nullopt, {}, "\n\nParticipants: " + notStated + closing}},
        {"mistyped lists",
         {200, chatReply("{\"them\": [\"Ana\", 3], \"them_evidence\": [\"Them: Ana here\"]}")},
         {std::nullopt, {}, "\n\nParticipants: " + notStated + closing}},
        {"no object", {200, chatReply("I could not tell who is speaking.")}, {}},
        {"unreadable object", {200, chatReply("{\"me\": Dana}")}, {}},
        {"a list at the top: its first object",
         {200, chatReply("[{\"me\": \"Dana\"}]")},
         {std::nullopt, {}, "\n\nParticipants: " + notStated + closing}},
        {"HTML 502", {502, "<html><body>Bad gateway</body></html>"}, {}},
        {"2xx without JSON", {200, "<html>ok</html>"}, {}},
    };
    // The two HTTP cases must not throw: failing to learn the names is no reason to lose the
    // notes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.scriptReplies({c.reply});
        EXPECT_EQ(
            awaitTask(LocalSummarizer::identifyParticipants({excerpt}, std::nullopt, QString())),
            c.expected);
    }
}

// --- the notes request

TEST_F(LocalSummarizerTest, FixedTextsHaveTheirLengths) {
    // The lengths pin the prompt texts, so an edit to one has to be made here as well. Rewording
    // the distillation instruction has a further effect: the system text is part of the section
    // cache key, so summaries cached under the old wording are no longer found.
    EXPECT_EQ(LocalSummarizer::speakerLabelNote.size(), 219);
    EXPECT_EQ(LocalSummarizer::distillationInstruction.size(), 704);
    EXPECT_EQ(LocalSummarizer::mergeInstruction.size(), 628);
    EXPECT_EQ(LocalSummarizer::tighteningInstruction.size(), 438);
    EXPECT_EQ(LocalSummarizer::verificationInstruction.size(), 547);
    EXPECT_TRUE(LocalSummarizer::notesStyleRules.startsWith(
        "\n\nNotes Style (required, overrides anything softer above)\n\n- "));
    EXPECT_TRUE(
        LocalSummarizer::notesStyleRules.contains("\n\nAttribution and truth (required)\n\n- "));

    // The analyst instruction's headings stand alone, in order, between blank lines.
    const QString& analyst = LocalSummarizer::analystInstruction;
    qsizetype at = 0;
    for (const char* heading : {"Input Format", "Output Format", "Bullet Point Style", "Guidelines",
                                "Attribution", "Tone & Style", "Accuracy & Integrity",
                                "Handling User Notes", "Edge Cases", "Length", "What NOT to Do"}) {
        const qsizetype found = analyst.indexOf("\n\n" + QString(heading) + "\n\n", at);
        EXPECT_GT(found, at) << heading;
        // A missing heading gives -1 and fails the check above. Taking the larger value keeps the
        // last good position, so the remaining headings are still checked in order.
        at = std::max(at, found);
    }
    for (const char* label :
         {"\nMeeting metadata: ", "\nTranscript: ", "\nUser notes (optional): ",
          "\nGood examples:\n", "\nBad examples:\n", "\nRules for bullets:\n",
          "\nShort meetings (<5 min): ", "\nNo clear decisions or action items: ",
          "\nMultiple meetings merged: ", "\nSensitive content: "})
        EXPECT_TRUE(analyst.contains(label)) << label;
    // The parts of the system text are joined without a separator, and each following part brings
    // its own blank line. A line break at the end would add to it.
    EXPECT_FALSE(analyst.endsWith(u'\n'));
    EXPECT_FALSE(LocalSummarizer::notesStyleRules.endsWith(u'\n'));
}

// A labelled meeting from its calendar context: the names first, then the notes; a prose answer
// is asked again, warmer.
TEST_F(LocalSummarizerTest, LocalMeetingNotesIdentifyThenWriteThenRetryProse) {
    const QString transcript =
        "Them: Hi, I'm Sam from Acme.\nMe: Thanks, Sam. I'm Dana.\nThem: Let's ship the deck by "
        "Friday.";
    server.scriptReplies({
        {200, chatReply("{\"me\": \"Dana\", \"me_evidence\": \"Me: Thanks, Sam. I'm Dana.\", "
                        "\"them\": [\"Sam\"], "
                        "\"them_evidence\": [\"Them: Hi, I'm Sam from Acme.\"]}")},
        {200, chatReply(prose)},
        {200, chatReply(goodNotes)},
    });
    // The meeting ends 1,859 seconds after it starts. The prompt says 30 minutes, so the spare 59
    // seconds are cut off; rounding would give 31.
    const QDateTime start(QDate(2025, 3, 4), QTime(10, 0), QTimeZone::utc());
    const CalendarContext context("evt", "Weekly sync", {"Ana <ana@x.io>", "Ben"}, start,
                                  start.addSecs(30 * 60 + 59));
    QString log;
    EXPECT_EQ(captured(summarizer.summarize(transcript, "ship deck", context, std::nullopt), &log),
              goodNotes);

    ASSERT_EQ(server.requests().size(), 3u);
    const Call identification = call(0);
    EXPECT_EQ(identification.system, LocalSummarizer::identificationInstruction +
                                         "\nCalendar attendees: Ana <ana@x.io>, Ben");
    // The names are not known yet at this point, so the call sees the labels "Me" and "Them". The
    // evidence it quotes has to match this same text.
    EXPECT_EQ(identification.prompt, transcript);

    const QString participants =
        "\n\nParticipants: \"Me\" is Dana. \"Them\" is Sam. Always use these names. Never call "
        "anyone \"the prospect\", \"the speaker\", \"the interviewer\", or \"the user\" in "
        "place of their name.";
    // The order is fixed: instruction, style rules, the user's notes, the note on speaker labels,
    // then the participants.
    const QString system =
        LocalSummarizer::analystInstruction + LocalSummarizer::notesStyleRules +
        "\n\nThe user took these notes during the meeting — use them to inform your summary (e.g. "
        "prioritize topics the user noted, capture action items they wrote down):\nship deck" +
        LocalSummarizer::speakerLabelNote + participants;
    const QString prompt =
        "Meeting metadata:\nTitle: Weekly sync\nAttendees: Ana <ana@x.io>, Ben\nScheduled "
        "duration: "
        "30 minutes\n\nTranscript:\nSam: Hi, I'm Sam from Acme.\nDana: Thanks, Sam. I'm "
        "Dana.\nSam: "
        "Let's ship the deck by Friday.";
    // The retry repeats the request word for word; only the temperature differs.
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(call(i).system, system);
        EXPECT_EQ(call(i).prompt, prompt);
        EXPECT_EQ(call(i).maxTokens, 2048);
    }
    // The retry adds 0.2 to the tuned temperature. These comparisons also need the request to
    // carry a plain 0.3: the float 0.3f widened to double is about 0.30000001 and would fail.
    EXPECT_DOUBLE_EQ(call(1).temperature, 0.3);
    EXPECT_DOUBLE_EQ(call(2).temperature, 0.5);
    EXPECT_EQ(log, "[LocalSummarizer] first output failed shape validation\n");
    EXPECT_TRUE(progress.isEmpty())
        << progress.join(" | ").toStdString();  // a single pass reports nothing
    EXPECT_EQ(eventCount("byok_generation"), 3u);
}

TEST_F(LocalSummarizerTest, PromptsOfEachFormAndTheirMetadata) {
    const QString base = LocalSummarizer::analystInstruction + LocalSummarizer::notesStyleRules;
    const QString notesLead = LocalSummarizer::notesParagraphLead;
    const QDateTime start(QDate(2025, 3, 4), QTime(10, 0), QTimeZone::utc());
    struct Case {
        const char* what;
        // Holds the whole call, so that one table can cover the short form, the calendar form and
        // the form with explicit fields. The task is created only when the loop runs the case,
        // after its reply has been scripted.
        std::function<QCoro::Task<QString>(LocalSummarizer&)> run;
        QString system;
        QString prompt;
    };
    const Case cases[] = {
        {"empty transcript", [](LocalSummarizer& s) { return s.summarize("", ""); }, base,
         "Transcript:\n"},
        {"blank notes count", [](LocalSummarizer& s) { return s.summarize("Them: hi", "  "); },
         base + notesLead + "  ", "Transcript:\nThem: hi"},
        {"start without end, empty attendee list",
         [start](LocalSummarizer& s) {
             // A duration needs both ends, and an empty attendee list writes no line, so the title
             // is all that remains.
             return s.summarize("Them: hi", "",
                                CalendarContext("e", "Plan", {}, start, std::nullopt),
                                std::nullopt);
         },
         base, "Meeting metadata:\nTitle: Plan\n\nTranscript:\nThem: hi"},
        {"untitled event",
         [start](LocalSummarizer& s) {
             // An empty title is left out as well. The end lies 90 seconds before the start, which
             // becomes -1 minutes because the division cuts toward zero; rounding down would give
             // -2.
             return s.summarize("Them: hi", "",
                                CalendarContext("e", "", {"Ana"}, start, start.addSecs(-90)),
                                std::nullopt);
         },
         base,
         "Meeting metadata:\nAttendees: Ana\nScheduled duration: -1 minutes\n\nTranscript:\nThem: "
         "hi"},
        {"explicit fields",
         [](LocalSummarizer& s) {
             // A duration of zero is a value and is printed; a missing one leaves the line out.
             return s.summarize("Them: hi", "", QString("T"), std::nullopt, qint64(0),
                                std::nullopt);
         },
         base,
         "Meeting metadata:\nTitle: T\nScheduled duration: 0 minutes\n\nTranscript:\nThem: hi"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Requests pile up over the loop, so the count before the run is the index of this case's
        // call.
        const size_t before = server.requests().size();
        server.scriptReplies({{200, chatReply(goodNotes)}});
        EXPECT_EQ(awaitTask(c.run(summarizer)), goodNotes);
        ASSERT_EQ(server.requests().size(), before + 1);  // unlabelled: no identification call
        EXPECT_EQ(call(before).system, c.system);
        EXPECT_EQ(call(before).prompt, c.prompt);
    }

    // Long input: ten megabytes are cut to 120,032 characters and still go in one pass; the
    // speaker note follows even when no name is found.
    const QString huge = "Me: " + QString("word ").repeated(2 * 1024 * 1024);
    // The text has "Me:", so identification comes first. Its reply holds no JSON object, so no
    // participants paragraph is added to the system text.
    server.scriptReplies({{200, chatReply("no names")}, {200, chatReply(goodNotes)}});
    EXPECT_EQ(awaitTask(summarizer.summarize(huge, "")), goodNotes);
    const Call notes = call(server.requests().size() - 1);
    EXPECT_EQ(notes.prompt, "Transcript:\n" + LocalTranscriptTruncator::truncate(huge));
    // 12 is the length of "Transcript:" with its line break. The remaining 120,032 characters are
    // under the default threshold of 200,000, which fits the single pass.
    EXPECT_EQ(notes.prompt.size(), 12 + 120032);
    EXPECT_EQ(notes.system, base + LocalSummarizer::speakerLabelNote);
    EXPECT_EQ(call(server.requests().size() - 2).prompt.size(), 9000);

    // Line breaks only: one pass, unlabelled.
    server.scriptReplies({{200, chatReply(goodNotes)}});
    // Line breaks alone yield no sections, as the sections test shows for fifty of them. The notes
    // call has to go out all the same, and its reply is the only one scripted.
    EXPECT_EQ(awaitTask(summarizer.summarize(QString(300000, u'\n'), "")), goodNotes);
}

TEST_F(LocalSummarizerTest, SectionsPackLinesThenSentences) {
    tune([](Tuning& t) {
        t.singlePassThreshold = 10;
        t.sectionTargetLength = 10;
    });
    const auto sections = [](const QString& text) { return LocalSummarizer::sections(text); };
    // Exactly ten characters, equal to the threshold and not over it, so the text comes back
    // whole.
    EXPECT_EQ(sections("short text"), QStringList{"short text"});
    // "aaaa" and "bbbb" join to nine characters, and the blank line between them is lost. Adding
    // "cc" would make 9 + 2 = 11, over the target, so a new section starts. The run of d's is
    // longer than the target but not longer than twice the target, so it is left uncut.
    EXPECT_EQ(sections("aaaa\n\nbbbb\ncc\ndddddddddddddd\ne"),
              (QStringList{"aaaa\nbbbb", "cc", "dddddddddddddd", "e"}));
    // A section over twice the target is cut at ". ", and the cut loses its ". ".
    EXPECT_EQ(sections("One two. Three four. Five. Six seven eight"),
              (QStringList{"One two", "Three four", "Five", "Six seven eight"}));
    EXPECT_EQ(sections("aaaaaaaaaaaaaaaaaaaaaaaaa"),
              QStringList{"aaaaaaaaaaaaaaaaaaaaaaaaa"});  // no ". " to cut at
    EXPECT_EQ(sections(QString(50, u'\n')), QStringList{});
    // Characters, not code units: combining marks and emoji count once.
    const QString accented = QString("e\u0301").repeated(4);
    // Nine characters but 17 code units. Counted in units the text would be over the limit and
    // fall apart into two sections.
    EXPECT_EQ(sections(accented + "\n" + accented), QStringList{accented + "\n" + accented});
    // Eleven characters, over the threshold, so this text really is packed. Five in hand plus five
    // in the next line make ten, which still fits; the line break that joins them is not part of
    // that sum, so a section can end up one character over the target.
    EXPECT_EQ(sections(QString("👩‍👩‍👧").repeated(5) + "\n" +
                       QString("👩‍👩‍👧").repeated(5)),
              QStringList{QString("👩‍👩‍👧").repeated(5) + "\n" +
                          QString("👩‍👩‍👧").repeated(5)});

    // A 200,000-character line without ". " stays one section under the defaults' target.
    tune([](Tuning& t) { t.singlePassThreshold = 1000; });
    EXPECT_EQ(sections(QString(200000, u'x')).size(), 1);
}

// A tuning that cuts a 7,000-character meeting into three sections.
class SectionedSummaryTest : public LocalSummarizerTest {
protected:
    // The base setup must run first, since it points the settings at the server. The meeting is
    // then built longer than the 5,000-character threshold, so that it has to be sectioned.
    void SetUp() override {
        LocalSummarizerTest::SetUp();
        tune([](Tuning& t) {
            t.singlePassThreshold = 5000;
            t.sectionTargetLength = 3000;
        });
        // Seventy lines of 99 characters: sections of 30, 30 and 10 lines.
        for (int i = 0; i < 70; ++i)
            transcript +=
                QString("%1: line %2 ").arg(i % 2 ? "Me" : "Them").arg(i).leftJustified(99, u'x') +
                "\n";
        // Computed after tune(), because sections() reads the tuning in force. Thirty lines of 99
        // characters with 29 line breaks make 2,999; one more line would pass 3,000, so the cut
        // comes after every thirtieth line.
        expectedSections = LocalSummarizer::sections(transcript);
    }
    QString transcript;
    QStringList expectedSections;
};

TEST_F(SectionedSummaryTest, SectionsAreDistilledThenMerged) {
    ASSERT_EQ(expectedSections.size(), 3);
    // One reply for each call in order: identification, three distillations, the merge, the notes.
    // "{}" is a readable object without names, so the "not stated" paragraph goes into the later
    // prompts.
    server.scriptReplies({{200, chatReply("{}")},
                          {200, chatReply("one")},
                          {200, chatReply("two")},
                          {200, chatReply("three")},
                          {200, chatReply("the whole meeting")},
                          {200, chatReply(goodNotes)}});
    EXPECT_EQ(awaitTask(summarizer.summarize(transcript, "")), goodNotes);
    ASSERT_EQ(server.requests().size(), 6u);
    const QString notStatedPrompt = QStringLiteral(
        "\n\nParticipants: The other participant's name is not stated. Refer to them as \"the "
        "other participant\" or "
        "by role if the transcript makes it clear; never assign them a name that belongs to "
        "someone merely mentioned. "
        "Always use these names. Never call anyone \"the prospect\", \"the speaker\", \"the "
        "interviewer\", or \"the "
        "user\" in place of their name.");
    EXPECT_EQ(call(0).prompt, expectedSections[0] + "\n" + expectedSections[1]);
    for (int i = 0; i < 3; ++i) {
        const Call distill = call(1 + i);
        EXPECT_EQ(distill.system, LocalSummarizer::distillationInstruction +
                                      LocalSummarizer::speakerLabelNote + notStatedPrompt);
        EXPECT_EQ(distill.prompt, expectedSections[i]);  // raw, not relabelled
        EXPECT_EQ(distill.maxTokens, 900);
        EXPECT_DOUBLE_EQ(distill.temperature, 0.2);
    }
    const Call merge = call(4);
    // The merge gets the participants but not the note on speaker labels, as it reads summaries
    // and no longer the labelled lines.
    EXPECT_EQ(merge.system, LocalSummarizer::mergeInstruction + notStatedPrompt);
    EXPECT_EQ(merge.prompt, "Section 1:\none\n\nSection 2:\ntwo\n\nSection 3:\nthree");
    EXPECT_EQ(merge.maxTokens, 3000);
    EXPECT_DOUBLE_EQ(merge.temperature, 0.2);
    // The heading tells the model that it reads a distilled text and not the transcript itself.
    EXPECT_EQ(call(5).prompt,
              "Transcript (distilled into a faithful narrative; treat it as the complete record of "
              "the meeting):\n"
              "the whole meeting");
    // Identification reports nothing, so the first message belongs to the first section.
    EXPECT_EQ(progress, (QStringList{"Summarizing section 1 of 3", "Summarizing section 2 of 3",
                                     "Summarizing section 3 of 3", "Combining 3 sections",
                                     "Writing meeting notes"}));

    // Few enough sections: joined, not merged.
    tune([](Tuning& t) {
        t.singlePassThreshold = 5000;
        t.sectionTargetLength = 3000;
        t.skipReduceWhenSectionsAtMost = 5;
    });
    progress.clear();
    server.scriptReplies({{200, chatReply("{}")},
                          {200, chatReply("one")},
                          {200, chatReply("two")},
                          {200, chatReply("three")},
                          {200, chatReply(goodNotes)}});
    EXPECT_EQ(awaitTask(summarizer.summarize(transcript, "")), goodNotes);
    ASSERT_EQ(server.requests().size(), 11u);
    // Three sections are within the limit of five, so the merge is skipped and the run takes five
    // calls: 6 + 5 = 11, with the notes at index 10. The summaries are joined by blank lines,
    // without "Section" headings.
    EXPECT_TRUE(call(10).prompt.endsWith(":\none\n\ntwo\n\nthree"));
    EXPECT_EQ(progress.last(), "Writing meeting notes");
    EXPECT_FALSE(progress.contains("Combining 3 sections"));
}

TEST_F(SectionedSummaryTest, AFailedDistillationEndsTheRunAndTheCacheSkipsKnownSections) {
    // The 429 answers the second distillation. Unlike the notes call, a distillation is not tried
    // again: the error reaches the caller after three requests.
    server.scriptReplies({{200, chatReply("{}")}, {200, chatReply("one")}, {429, "slow down"}});
    try {
        awaitTask(summarizer.summarize(transcript, ""));
        ADD_FAILURE() << "the run succeeded";
    } catch (const BYOKError& error) {
        EXPECT_EQ(error.kind(), BYOKErrorKind::HttpError);
        EXPECT_EQ(error.status(), 429);
    }
    EXPECT_EQ(server.requests().size(), 3u);
    // The message goes out before its call, so the section that failed is the last one reported.
    EXPECT_EQ(progress.last(), "Summarizing section 2 of 3");

    // The key of section 1 under the system text the distillations were sent with.
    const QString distillationSystem = call(1).system;
    const QString key = LocalSummarizer::sectionCacheKey(expectedSections[0], distillationSystem);
    EXPECT_EQ(key.size(), 64);
    EXPECT_EQ(key, key.toLower());
    QStringList stored;
    // The first callback looks a key up and the second one stores a new summary. This lookup knows
    // section 1 alone, so the other two have to be asked for.
    LocalSummarizer::setSectionCache(
        [key](const QString& k) {
            return k == key ? std::optional<QString>("cached one") : std::nullopt;
        },
        [&stored](const QString& k, const QString& d) { stored.append(k + "=" + d); });
    // Identification is not cached and runs again. Its reply must be "{}" as before: other names
    // would change the system text and with it the key, and section 1 would be missed. There is no
    // reply for section 1, so the requests after the first three are identification, sections 2
    // and 3, merge and notes.
    server.scriptReplies({{200, chatReply("{}")},
                          {200, chatReply("two")},
                          {200, chatReply("three")},
                          {200, chatReply("merged")},
                          {200, chatReply(goodNotes)}});
    EXPECT_EQ(awaitTask(summarizer.summarize(transcript, "")), goodNotes);
    ASSERT_EQ(server.requests().size(), 8u);
    EXPECT_EQ(call(4).prompt, expectedSections[1]);
    EXPECT_EQ(call(6).prompt, "Section 1:\ncached one\n\nSection 2:\ntwo\n\nSection 3:\nthree");
    // Only fresh summaries are stored; a hit is not written back.
    EXPECT_EQ(stored.size(), 2);
    EXPECT_FALSE(stored.join(",").contains(key));

    // Every input of a distillation is in its key.
    const QString other[] = {
        LocalSummarizer::sectionCacheKey(expectedSections[1], distillationSystem),
        LocalSummarizer::sectionCacheKey(expectedSections[0], distillationSystem + " "),
        (BYOKSettings::setModel("qwen", BYOKProvider::Custom),
         LocalSummarizer::sectionCacheKey(expectedSections[0], distillationSystem)),
        (BYOKSettings::setProvider(BYOKProvider::OpenAI),
         LocalSummarizer::sectionCacheKey(expectedSections[0], distillationSystem)),
    };
    // A braced list is evaluated from left to right, so the two entries that change the model and
    // the provider must come last. Placed earlier, they would also change the keys after them, and
    // those entries would no longer test one input alone. TearDown undoes both settings.
    for (const QString& changed : other)
        EXPECT_NE(changed, key);
}

// --- the notes call and its passes

TEST_F(LocalSummarizerTest, ShapeCheck) {
    const QString heading = "## Notes\n- " + QString(32, u'x');  // 43 characters
    // Notes need at least 40 characters after trimming, counted as characters and not code units:
    // seven for "## A" and the bullet mark plus 32 is 39 and fails, 33 passes. They also need a
    // heading or a bullet at the start of some line, or "TL;DR" in capitals. Text that reads like
    // the model thinking aloud is refused even when it has good notes in it.
    const std::pair<QString, bool> cases[] = {
        {"## A\n- " + QString(32, u'x'), false},  // 39 characters
        {"## A\n- " + QString(33, u'x'), true},
        {"  \n## A\n- " + QString(32, u'x') + " \n\n", false},  // trimmed first
        {"## A\n- " + QString("e\u0301").repeated(32), false},  // 39 characters in 71 code units
        {heading, true},
        {"- " + QString(40, u'x'), true},
        {"Intro line\n## Section\n" + QString(30, u'x'), true},
        {"Intro line\n- bullet\n" + QString(30, u'x'), true},
        {"Thinking about it...\n" + heading, false},
        {"THINKING\n" + heading, false},
        {heading + "\nMy thinking PROCESS was", false},
        {heading + "\nWait, one more check", false},
        {prose, false},
        {prose + " TL;DR: ship it", true},
        {prose + " tl;dr: ship it", false},
        {QString("word ").repeated(200000), false},  // a megabyte of prose
    };
    // The message is cut to 80 characters, as one case is a megabyte long.
    for (const auto& [text, shaped] : cases)
        EXPECT_EQ(LocalSummarizer::isNotesShaped(text), shaped) << text.left(80).toStdString();
}

TEST_F(LocalSummarizerTest, NotesRetryOnceThenGiveUp) {
    const LocalSummarizer::NotesRequest request{"sys", "Transcript:\nThem: hi", ""};
    QString log;

    // Two prose answers: the provider's empty answer, two log lines.
    server.scriptReplies(
        {{200, chatReply(prose)}, {200, chatReply(QString("prose ").repeated(170000))}});
    try {
        captured(LocalSummarizer::generateNotes(request), &log);
        ADD_FAILURE() << "prose passed";
    } catch (const BYOKError& error) {
        // Text did arrive, twice, but none of it was usable as notes, so the caller gets the same
        // error as for an empty answer.
        EXPECT_EQ(error.kind(), BYOKErrorKind::EmptyResponse);
        EXPECT_EQ(error.provider(), BYOKProvider::Custom);
    }
    EXPECT_EQ(log,
              "[LocalSummarizer] first output failed shape validation\n"
              "[LocalSummarizer] retry output failed shape validation\n");

    // A refused first call, then good notes.
    server.scriptReplies({{429, "rate limited"}, {200, chatReply(goodNotes)}});
    // A failed call uses up the first attempt just as prose does, and one good second answer is
    // enough.
    EXPECT_EQ(captured(LocalSummarizer::generateNotes(request), &log), goodNotes);
    EXPECT_TRUE(log.startsWith("[LocalSummarizer] first generation failed: ")) << log.toStdString();
    EXPECT_EQ(log.count('\n'), 1);

    // Two failures: the second one is thrown; an HTML 502 and a 2xx without JSON.
    server.scriptReplies({{200, "<html>ok</html>"}, {502, "<html>Bad gateway</html>"}});
    try {
        captured(LocalSummarizer::generateNotes(request), &log);
        ADD_FAILURE() << "failures passed";
    } catch (const BYOKError& error) {
        // The status tells the two errors apart: 502 belongs to the second call, so the first
        // failure survives only in the log.
        EXPECT_EQ(error.status(), 502);
    }
    EXPECT_TRUE(log.contains("[LocalSummarizer] retry generation failed: ")) << log.toStdString();
    EXPECT_EQ(server.requests().size(), 6u);

    // A warm tuning: the retry stops at 1.
    tune([](Tuning& t) { t.notesTemperature = 0.9f; });
    server.scriptReplies({{200, chatReply(prose)}, {200, chatReply(goodNotes)}});
    EXPECT_EQ(captured(LocalSummarizer::generateNotes(request), &log), goodNotes);
    EXPECT_DOUBLE_EQ(call(6).temperature, 0.9);
    // 0.9 + 0.2 would be 1.1, which is held at 1.
    EXPECT_DOUBLE_EQ(call(7).temperature, 1.0);
}

TEST_F(LocalSummarizerTest, TighteningRunsOnlyForLongNotes) {
    const QString P = "\n\nParticipants: X.";
    // Makes a bullet of the given number of words, where the dash counts as one: bullet(16) is the
    // dash and fifteen times "w".
    const auto bullet = [](int words) {
        return "-" + QString(" w").repeated(words - 1);
    };  // dash included
    // Sits on both limits at once, with a bullet of 16 words and 2 + 16 + 282 = 300 words in all.
    // Neither is over, so no tightening call is sent for it.
    const QString under =
        "## A\n\n" + bullet(16) + "\n" + QString("word ").repeated(282);  // 300 words in all
    const QString longBullet = "## A\n\n" + bullet(17);
    // The bullet is short here, so the total of 2 + 2 + 319 words alone triggers the pass.
    const QString manyWords = "## A\n\n- x\n" + QString("word ").repeated(319);  // 323 words

    // Off by default: nothing is sent.
    EXPECT_EQ(awaitTask(LocalSummarizer::tightenNotes(longBullet, P)), longBullet);
    tune([](Tuning& t) { t.tightenEnabled = true; });
    EXPECT_EQ(awaitTask(LocalSummarizer::tightenNotes(under, P)), under);
    EXPECT_TRUE(server.requests().empty());

    server.scriptReplies({{200, chatReply(goodNotes)}, {200, chatReply(prose)}});
    EXPECT_EQ(awaitTask(LocalSummarizer::tightenNotes(longBullet, P)), goodNotes);
    EXPECT_EQ(awaitTask(LocalSummarizer::tightenNotes(manyWords, P)),
              manyWords);  // a prose answer keeps the notes
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(call(0).system, LocalSummarizer::tighteningInstruction + P);
    EXPECT_EQ(call(0).prompt, longBullet);
    EXPECT_EQ(call(0).maxTokens, 1200);
    EXPECT_DOUBLE_EQ(call(0).temperature, 0.2);
    // One message for each call that was sent; the notes that needed no tightening reported
    // nothing.
    EXPECT_EQ(progress, (QStringList{"Tightening notes", "Tightening notes"}));

    // A failed tightening is a failed attempt: a new notes call follows.
    const LocalSummarizer::NotesRequest request{"sys", "prompt", P};
    // The extra bullet is needed: longBullet alone has 39 characters and would fail the shape
    // check before it got to the tightening. With it the first answer passes, the tightening call
    // gets the 500, and the third reply serves the new notes call.
    server.scriptReplies({{200, chatReply(longBullet + "\n- and more")},
                          {500, "down"},
                          {200, chatReply(goodNotes)}});
    QString log;
    EXPECT_EQ(captured(LocalSummarizer::generateNotes(request), &log), goodNotes);
    EXPECT_TRUE(log.startsWith("[LocalSummarizer] first generation failed: ")) << log.toStdString();
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(LocalSummarizerTest, VerificationChecksTheNotesAgainstTheTranscript) {
    tune([](Tuning& t) { t.verifyPassEnabled = true; });
    const QString checked = goodNotes + "\n- checked";
    // The second reply is a remark and not notes. It fails the shape check, so the notes that went
    // in are returned unchanged.
    server.scriptReplies({{200, chatReply(checked)}, {200, chatReply("Everything is fine.")}});
    EXPECT_EQ(awaitTask(LocalSummarizer::verifyNotes(goodNotes, "Transcript:\nMe: hi",
                                                     "\n\nParticipants: X.")),
              checked);
    EXPECT_EQ(awaitTask(LocalSummarizer::verifyNotes(goodNotes, "Transcript:\nMe: hi", "")),
              goodNotes);
    const Call sent = call(0);
    EXPECT_EQ(sent.system, LocalSummarizer::verificationInstruction + "\n\nParticipants: X.");
    // The check gets the same prompt the notes were written from, so it compares them with exactly
    // what the model had seen.
    EXPECT_EQ(sent.prompt, "Transcript:\nMe: hi\n\nNotes to check:\n" + goodNotes);
    EXPECT_EQ(sent.maxTokens, 2048);
    EXPECT_DOUBLE_EQ(sent.temperature, 0.1);
    EXPECT_EQ(progress.first(), "Checking notes against the transcript");
}

// --- the stream

TEST_F(LocalSummarizerTest, StreamCarriesTheRawAnswerThenTheKeptNotes) {
    // Shared by the runs below and not reset by collect(). Each successful run asserts that it is
    // still null, and the run that is meant to fail comes last.
    std::exception_ptr failure;

    // A good answer: the piece as the provider client gave it (its HTTP clients trim), then the
    // notes; no replace.
    server.scriptReplies({{200, chatReply(goodNotes + "\n\n")}});
    auto events = awaitTask(
        collect(summarizer.summarizeStream("Them: hi", "", std::nullopt, std::nullopt), &failure));
    ASSERT_FALSE(failure) << describe(failure).toStdString();
    EXPECT_EQ(events, (QList<SummaryStreamEvent>{SummaryStreamEvent::delta(goodNotes),
                                                 SummaryStreamEvent::done(goodNotes)}));

    // Prose: rewritten through the plain path.
    server.scriptReplies({{200, chatReply(prose)}, {200, chatReply(goodNotes)}});
    events = awaitTask(
        collect(summarizer.summarizeStream("Them: hi", "", std::nullopt, std::nullopt), &failure));
    ASSERT_FALSE(failure) << describe(failure).toStdString();
    EXPECT_EQ(events,
              (QList<SummaryStreamEvent>{
                  SummaryStreamEvent::delta(prose), SummaryStreamEvent::status("Rewriting notes"),
                  SummaryStreamEvent::replace(goodNotes), SummaryStreamEvent::done(goodNotes)}));
    // Request 0 was the good stream, 1 is the streamed prose and 2 the rewrite. The rewrite does
    // not count the stream as a first attempt, or it would have been sent at 0.5.
    EXPECT_DOUBLE_EQ(call(1).temperature, 0.3);
    EXPECT_DOUBLE_EQ(call(2).temperature, 0.3);  // the rewrite starts with its own first attempt

    // Verification on: its status comes before its call.
    tune([](Tuning& t) { t.verifyPassEnabled = true; });
    server.scriptReplies({{200, chatReply(goodNotes)}, {200, chatReply(goodNotes + "\n- ok")}});
    events = awaitTask(
        collect(summarizer.summarizeStream("Them: hi", "", std::nullopt, std::nullopt), &failure));
    ASSERT_FALSE(failure) << describe(failure).toStdString();
    // The reader has already been given the unchecked text, so changed notes arrive as a
    // replacement before the closing event. In the first run above nothing changed and no
    // replacement was sent.
    EXPECT_EQ(events, (QList<SummaryStreamEvent>{
                          SummaryStreamEvent::delta(goodNotes),
                          SummaryStreamEvent::status("Checking notes against the transcript"),
                          SummaryStreamEvent::replace(goodNotes + "\n- ok"),
                          SummaryStreamEvent::done(goodNotes + "\n- ok")}));

    // The streamed call has no retry: its failure ends the stream.
    server.scriptReplies({{502, "<html>Bad gateway</html>"}});
    events = awaitTask(
        collect(summarizer.summarizeStream("Them: hi", "", std::nullopt, std::nullopt), &failure));
    EXPECT_TRUE(events.isEmpty());
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), BYOKError);
}

TEST_F(LocalSummarizerTest, StreamReportsSectionsAndStopsWhenDropped) {
    // The two lines have 20 and 21 characters, so each becomes a section of its own. There is no
    // "Me:" in them, hence no identification call, and four replies are enough.
    tune([](Tuning& t) {
        t.singlePassThreshold = 20;
        t.sectionTargetLength = 20;
    });
    const QString transcript = "Them: the first part\nThem: the second part";
    std::exception_ptr failure;
    server.scriptReplies({{200, chatReply("one")},
                          {200, chatReply("two")},
                          {200, chatReply("merged")},
                          {200, chatReply(goodNotes)}});
    const auto events = awaitTask(
        collect(summarizer.summarizeStream(transcript, "", std::nullopt, std::nullopt), &failure));
    ASSERT_FALSE(failure) << describe(failure).toStdString();
    EXPECT_EQ(events,
              (QList<SummaryStreamEvent>{SummaryStreamEvent::status("Summarizing section 1 of 2"),
                                         SummaryStreamEvent::status("Summarizing section 2 of 2"),
                                         SummaryStreamEvent::status("Combining 2 sections"),
                                         SummaryStreamEvent::status("Writing meeting notes"),
                                         SummaryStreamEvent::delta(goodNotes),
                                         SummaryStreamEvent::done(goodNotes)}));
    EXPECT_EQ(progress.size(), 4);  // the same texts as notifications

    // The reader leaves after the first event, while the first distillation waits: that call is
    // cancelled and nothing else is sent.
    server.scriptReplies({{-2, {}}});
    // The stream is a by-value parameter, so it is destroyed with the coroutine, and that is how
    // the reader leaves. The lambda needs a name: its captured this lives in the closure object
    // and not in the coroutine frame, so the closure has to outlive the run.
    const auto firstOnly = [this](SummaryStream stream) -> QCoro::Task<SummaryStreamEvent> {
        auto it = co_await stream.begin();
        // Copied, because the value has to survive the stream it came from.
        const SummaryStreamEvent first = *it;
        // Four requests came from the run above, so the fifth is this distillation. Without the
        // wait the stream could be dropped before the call was sent, and there would be nothing to
        // cancel.
        EXPECT_TRUE(server.waitForRequests(5));  // the distillation is under way
        co_return first;
    };
    EXPECT_EQ(awaitTask(firstOnly(
                  summarizer.summarizeStream(transcript, "", std::nullopt, std::nullopt))),
              SummaryStreamEvent::status("Summarizing section 1 of 2"));
    // The cancellation may be recorded after the reader has returned, so it is waited for. Five
    // generations with the last one cancelled means that the open call was ended and not merely
    // forgotten.
    ASSERT_TRUE(waitFor([&] {
        const auto calls = analytics->events("byok_generation");
        return calls.size() == 5 && calls.back().properties->value("error_class") == "cancelled";
    }));
    // Lets the event loop run a little longer, so that a request sent by mistake after the
    // cancellation would show up in the count.
    spin(100);
    EXPECT_EQ(server.requests().size(), 5u);
}

}  // namespace
}  // namespace tessarine::testing
