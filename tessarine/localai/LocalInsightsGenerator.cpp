/*
 * Turns one meeting into a coaching document by preparing its text on a worker thread and then
 * calling the model in sequence. prepare fills a Preparation with the cut transcript, the filler
 * words and the context sections, and generate draws on it for both stages. The classification
 * reply settles the meeting type, the type settles which role and blocks apply, and these shape
 * the analysis prompt, its schema and the final response. The analysis is tried with each entry of
 * analysisAttempts until a reply parses. Replies that do not parse are written to diagnostic
 * files.
 */
#include "localai/LocalInsightsGenerator.h"

#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

#include <QCoroFuture>

#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "foundation/StateFile.h"
#include "foundation/Text.h"
#include "localai/BYOKEngine.h"
#include "localai/LocalInsightsDecoding.h"
#include "localai/LocalInsightsFillerWords.h"
#include "localai/LocalInsightsPrompts.h"
#include "localai/LocalInsightsSchemas.h"
#include "localai/LocalInsightsTaxonomy.h"
#include "meetings/LocalMeetingRepository.h"
#include "shared/InsightsError.h"
#include "shared/PeopleMatcher.h"
#include "shared/Summarizer.h"

namespace tessarine {

// The one case, unparseableAnalysis.
QString description(LocalInsightsDecodeError) {
    // The argument is ignored because the enum has a single value; a second value would get this
    // same text until a switch is written here.
    return QStringLiteral(
        "The analysis could not be read. Try regenerating, or pick a different model in Settings.");
}

namespace LocalInsightsGenerator {

namespace {

const Logger localInsightsGeneratorLog{u"LocalInsightsGenerator"};

// Speaking rate for guessing a length from the word count when the meeting has no duration: 3000
// words / 150 * 60 gives 1200 seconds.
constexpr double wordsPerMinute = 150;
constexpr double shortestEstimate = 60;  // seconds

// What the model calls need, worked out before the first of them.
struct Preparation {
    QString transcript;  // truncated
    bool hasSpeakerLabels = false;
    // At least 1 once prepare has run, which raises shorter meetings to one minute.
    double minutes = 1;
    FillerWordsAnalysis fillerWords;
    QString sections;  // metadata, people, job: each empty or ending in a blank line
};

// A label counts only at the start of a line, so "Tell Me:" inside a sentence does not match. The
// first test covers the opening line, which has no line break before it.
bool hasSpeakerLabels(const QString& transcript) {
    return transcript.startsWith(u"Me:") || transcript.contains(u"\nMe:");
}

// None unless both ends of the slot are known. The fraction of a minute is dropped, so a slot of
// 1,770,000 ms (29.5 minutes) gives 29.
std::optional<qint64> scheduledMinutes(const Meeting& meeting) {
    if (!meeting.scheduledStart || !meeting.scheduledEnd)
        return std::nullopt;
    return json::truncatedInteger(double(meeting.scheduledStart->msecsTo(*meeting.scheduledEnd)) /
                                  60000.0);
}

// Pure and possibly long (a whole day's transcript), so it runs on a worker. None when the
// meeting has no transcript at all.
std::optional<Preparation> prepare(const Meeting& meeting, const QList<DetectedPerson>& people,
                                   const std::optional<JobInsightsContext>& job,
                                   const QString& locale) {
    const QString full = LocalMeetingRepository::timestampedTranscript(meeting);
    if (full.isEmpty())
        return std::nullopt;
    Preparation p;
    p.transcript = LocalTranscriptTruncator::truncate(full);
    // Judged on the cut text because that is what the model reads: the prompts must not speak of
    // "Me:" lines that the cut removed.
    p.hasSpeakerLabels = hasSpeakerLabels(p.transcript);
    // The estimate reads the whole transcript: the cut keeps the prompt short, not the meeting.
    const double duration =
        meeting.duration > 0
            ? meeting.duration
            : std::max(double(wordCount(full)) / wordsPerMinute * 60, shortestEstimate);
    // A 45-second meeting is 0.75 minutes and is stated as 1 in the prompts. The filler summary
    // gets the seconds instead and applies its own one-minute floor.
    p.minutes = std::max(duration / 60, 1.0);
    p.fillerWords = LocalInsightsSpec::fillerWordsSummary(p.transcript, locale, duration);

    QList<KnownPersonContext> known;
    // A matched person who yields no context is left out, so the list may end up empty and the
    // people section with it.
    for (const DetectedPerson& person : PeopleMatcher::matchMeeting(meeting, people)) {
        if (auto context = KnownPersonContext::from(person))
            known.append(std::move(*context));
    }
    const std::optional<QString> title =
        meeting.title.isEmpty() ? std::nullopt : std::optional<QString>(meeting.title);
    p.sections = LocalInsightsSpec::meetingMetadataSection(title, meeting.attendees,
                                                           scheduledMinutes(meeting)) +
                 LocalInsightsSpec::peopleContextSection(known) +
                 LocalInsightsSpec::jobContextSection(job);
    return p;
}

void announce(const QString& message) {
    NotificationHub::instance().post(Notifications::localAIProgress,
                                     {{QStringLiteral("message"), message}});
}

// Best effort: a reply we cannot keep must not cost the user the next attempt.
void keepUnreadableReply(const QUuid& meetingId, int attempt, const QString& reply) {
    (void)StateFile::write(diagnosticFilePath(meetingId, attempt), reply.toUtf8());
}

}  // namespace

// The name depends on the meeting and the attempt alone, so the two attempts of one run stay apart
// while a later run of the same meeting uses the same names again.
QString diagnosticFilePath(const QUuid& meetingId, int attempt) {
    return Paths::logs() + QStringLiteral("/insights-") + json::uuidString(meetingId) +
           QStringLiteral("-analysis-attempt") + QString::number(attempt) + QStringLiteral(".txt");
}

// The parameters are taken by value because the coroutine suspends: references could outlive the
// caller's objects before the body resumes.
QCoro::Task<MeetingInsightsResponse> generate(Meeting meeting, QList<DetectedPerson> people,
                                              std::optional<JobInsightsContext> job,
                                              QString userContext) {
    // The worker gets its own (shared, cheap) copies: it must not reach into this frame.
    const std::optional<Preparation> prepared =
        co_await QtConcurrent::run([meeting, people, job, locale = QLocale().name()] {
            return prepare(meeting, people, job, locale);
        });
    if (!prepared)
        throw InsightsErrors::missingTranscript();
    // Refers into prepared, which lives in the coroutine frame and so stays valid across the
    // co_awaits below.
    const Preparation& p = *prepared;

    announce(classifyingMessage);
    const QString classificationSystem =
        LocalInsightsSpec::classificationPrompt(p.hasSpeakerLabels, meeting.notes, p.minutes);
    // The room depends on the length of the system prompt and sections, so the transcript is
    // fitted separately for each stage, both times from p.transcript and not from the text already
    // fitted here.
    const QString classified = BYOKEngine::fitted(
        p.transcript,
        BYOKEngine::transcriptRoom(classificationSystem + p.sections, ownEngineReplyTokens));
    const QString classificationReply = co_await BYOKEngine::generate(
        QStringLiteral("insights_classify"), classificationSystem,
        p.sections + QStringLiteral("Classify this meeting transcript:\n\n") + classified,
        maxOutputTokens, classificationTemperature, true, {},
        encodeJSON(LocalInsightsSpec::classificationSchema()));
    // An unreadable classification is no failure: the meeting is analysed as a general one.
    const auto classification = LocalInsightsSpec::parseClassification(classificationReply);
    const QString type = LocalInsightsSpec::normalizedMeetingType(
        classification ? classification->meeting_type : std::nullopt);
    // The type must be normalised first, since a role is judged against the type it belongs to.
    const std::optional<QString> role = LocalInsightsSpec::normalizedMeetingRole(
        type, classification ? classification->meeting_role : std::nullopt);
    const QList<LocalInsightsSpec::DynamicBlockSpec> specs =
        LocalInsightsSpec::dynamicBlockSpecs(type, role);
    const QStringList standard = LocalInsightsSpec::standardBlocks(type);
    const bool includeAgenda = standard.contains(u"agendaSetting");
    const bool includeClose = standard.contains(u"meetingClose");

    const QString system =
        LocalInsightsSpec::analysisPrompt(p.hasSpeakerLabels, meeting.notes, userContext, type,
                                          p.minutes, role, specs, includeAgenda, includeClose);
    const QString analysed = BYOKEngine::fitted(
        p.transcript, BYOKEngine::transcriptRoom(system + p.sections, ownEngineReplyTokens));
    const QString prompt =
        p.sections +
        (p.hasSpeakerLabels
             ? QStringLiteral("Analyze this meeting for role-specific coaching insights. Lines "
                              "beginning with \"Me:\" are the user's own speech and are the only "
                              "evidence you may coach on; treat them as the <user_speech_only> "
                              "content.\n\n<full_meeting_transcript>\n") +
                   analysed + QStringLiteral("\n</full_meeting_transcript>")
             : QStringLiteral("Analyze this meeting for role-specific coaching insights:\n\n") +
                   analysed);

    // The specs and both flags go unchanged into the prompt, this schema and makeInsightsResponse,
    // so that what is asked for, what is enforced and what is read back agree.
    const QString analysisSchema =
        encodeJSON(LocalInsightsSpec::analysisSchema(specs, includeAgenda, includeClose));
    announce(analyzingMessage);
    for (const AnalysisAttempt& attempt : analysisAttempts) {
        const QString reply = co_await BYOKEngine::generate(
            QStringLiteral("insights_analyze"), system, prompt, maxOutputTokens,
            attempt.temperature, true, {}, analysisSchema);
        // The first readable reply ends the run. An exception from the model call leaves the loop
        // at once, so the second attempt is spent only on a reply that arrived and did not parse.
        if (const auto analysis = LocalInsightsSpec::parseAnalysis(reply)) {
            co_return LocalInsightsSpec::makeInsightsResponse(*analysis, p.fillerWords, type, role,
                                                              specs, includeAgenda, includeClose);
        }
        keepUnreadableReply(meeting.id, attempt.number, reply);
        // Only the attempt number and the length are logged; the reply itself, which may quote the
        // meeting, goes to the diagnostic file.
        localInsightsGeneratorLog(QStringLiteral("analysis attempt %1 did not parse (%2 chars)")
                                      .arg(attempt.number)
                                      .arg(graphemeCount(reply)));
    }
    throw InsightsErrors::decoding(description(LocalInsightsDecodeError::UnparseableAnalysis));
}

QCoro::Task<QJsonObject> generateDocument(Meeting meeting, QList<DetectedPerson> people,
                                          std::optional<JobInsightsContext> job,
                                          QString userContext) {
    const MeetingInsightsResponse document = co_await generate(
        std::move(meeting), std::move(people), std::move(job), std::move(userContext));
    co_return document.toJson();
}

}  // namespace LocalInsightsGenerator

}  // namespace tessarine
