// The notes call and what guards it: a shape check on every answer, one retry, and the
// optional tightening and verification passes; and the summarizer interfaces on top, plain and
// streamed.

#include <QObject>

#include <cmath>
#include <deque>

#include "foundation/BYOKSettings.h"
#include "foundation/Log.h"
#include "foundation/SignalWait.h"
#include "foundation/Text.h"
#include "localai/BYOKEngine.h"
#include "localai/LocalSummarizer.h"

namespace tessarine {

namespace {

constexpr Logger localSummarizerLog{u"LocalSummarizer"};
// Shared by the stream's status event and the progress report in verifyNotes, so both routes show
// the same words.
const QString checkingNotes = QStringLiteral("Checking notes against the transcript");

constexpr int tighteningMaxTokens = 1200;
constexpr float tighteningTemperature = 0.2f;
constexpr float verificationTemperature = 0.1f;
// Counted in graphemes after trimming: an answer of 39 fails the shape check, one of 40 goes on to
// its other tests.
constexpr qsizetype shortestNotes = 40;
// This limit and the next are inclusive. A bullet of the dash and 15 words counts 16 and passes,
// one more word makes it too long; notes of 320 words pass, 321 do not.
constexpr qsizetype longestBulletWords = 16;  // the dash counts as a word
constexpr qsizetype mostNotesWords = 320;

// The events of one streamed run, buffered without bound between the task that makes them and
// the consumer that reads them. Main thread.
class StreamChannel : public QObject {
    Q_OBJECT
public:
    void push(SummaryStreamEvent event) {
        events.push_back(std::move(event));
        emit changed();
    }
    // A null error means a normal end. The failure is stored before the flag and the flag before
    // the signal, so a reader woken by changed() finds both in place.
    void finish(std::exception_ptr error) {
        failure = std::move(error);
        finished = true;
        emit changed();
    }

    std::deque<SummaryStreamEvent> events;
    std::exception_ptr failure;
    bool finished = false;

signals:
    void changed();
};

// Cancels the run when the stream that owns it goes, read to the end or not.
struct CancelOnDrop {
    // Null once this object has been moved from, which is what the check in the destructor relies
    // on.
    std::shared_ptr<CancellationSource> source;
    CancelOnDrop(std::shared_ptr<CancellationSource> s) : source(std::move(s)) {}
    // The guard is handed into the consumer's coroutine frame by move. The emptied temporary then
    // dies without cancelling, and declaring the move also removes the copy, so one guard alone
    // decides when the run stops.
    CancelOnDrop(CancelOnDrop&& other) noexcept = default;
    ~CancelOnDrop() {
        if (source)
            source->cancel();
    }
};

// Pushes each piece to the reader as it arrives, then judges the whole. Well-shaped text goes
// through tightening and verification; anything else is written again by generateNotes, which does
// its own checking and both passes. The reader has already seen the first draft by then, so a
// different final text is sent as a replacement.
QCoro::Task<QString> streamedNotes(LocalSummarizer::NotesRequest request, StreamChannel* channel,
                                   CancellationToken token) {
    const LocalSummarizer::Tuning tuning = LocalSummarizer::tuning();
    auto stream = co_await BYOKEngine::generateStream(LocalSummarizer::callName, request.system,
                                                      request.prompt, tuning.notesMaxTokens,
                                                      tuning.notesTemperature, token);
    QString accumulated;
    QCORO_FOREACH(const QString& piece, stream) {
        if (token.isCancelled())
            break;
        accumulated += piece;
        channel->push(SummaryStreamEvent::delta(piece));
    }
    const QString trimmed = accumulated.trimmed();
    QString final;
    if (LocalSummarizer::isNotesShaped(trimmed)) {
        const QString tightened =
            co_await LocalSummarizer::tightenNotes(trimmed, request.participantsPrompt, token);
        // verifyNotes reports only through reportProgress, which does not reach the channel, so
        // the stream's own status is pushed here, and only when the pass will run.
        if (LocalSummarizer::tuning().verifyPassEnabled)
            channel->push(SummaryStreamEvent::status(checkingNotes));
        final = co_await LocalSummarizer::verifyNotes(tightened, request.prompt,
                                                      request.participantsPrompt, token);
    } else {
        channel->push(SummaryStreamEvent::status(QStringLiteral("Rewriting notes")));
        final = co_await LocalSummarizer::generateNotes(request, token);
    }
    // Compared with the trimmed draft, so blanks around the streamed text alone do not cause a
    // replacement. With both optional passes off a well-shaped draft comes back unchanged and no
    // replace event is sent.
    if (final != trimmed)
        channel->push(SummaryStreamEvent::replace(final));
    co_return final;
}

// The task of one streamed run; it owns its inputs and outlives the stream when dropped early.
QCoro::Task<> runStream(std::shared_ptr<StreamChannel> channel, QString transcript, QString notes,
                        std::optional<CalendarContext> calendarContext, CancellationToken token) {
    try {
        const CalendarSummaryFields fields = CalendarSummaryFields::from(calendarContext);
        // A plain pointer is enough for the callback and streamedNotes: the shared pointer in this
        // frame keeps the channel alive until the run ends.
        StreamChannel* events = channel.get();
        const auto streamProgress = [events](const QString& text) {
            LocalSummarizer::reportProgress(text);
            events->push(SummaryStreamEvent::status(text));
        };
        const LocalSummarizer::NotesRequest request = co_await LocalSummarizer::prepareNotesRequest(
            transcript, notes, fields.title, fields.attendees, fields.minutes, streamProgress,
            token);
        const QString final = co_await streamedNotes(request, events, token);
        // The done event goes in before finish, and the consumer empties the queue before it looks
        // at the finished flag, so the final text is read before the stream closes.
        channel->push(SummaryStreamEvent::done(final));
        channel->finish({});
    } catch (...) {
        // Whatever ended the run ends the stream with it: a reader must never wait forever.
        channel->finish(std::current_exception());
    }
}

// Hands out queued events in order and sleeps only when there are none. The queue comes first on
// each turn: pieces pushed before a failure are still delivered, and only then is the failure
// rethrown to the reader.
SummaryStream consume(std::shared_ptr<StreamChannel> channel, CancelOnDrop cancel) {
    (void)cancel;  // held by the frame: it cancels the run when the stream is dropped
    while (true) {
        if (!channel->events.empty()) {
            // Taken out of the queue before the yield, because the run may push more events while
            // the reader holds this one.
            SummaryStreamEvent event = std::move(channel->events.front());
            channel->events.pop_front();
            co_yield event;
            continue;
        }
        if (channel->finished) {
            if (channel->failure)
                std::rethrow_exception(channel->failure);
            co_return;
        }
        // One signal serves both new events and the end, so the condition tests both; waiting for
        // events alone would hang on a run that finished with an empty queue.
        co_await waitUntil(channel.get(), &StreamChannel::changed,
                           [&channel] { return !channel->events.empty() || channel->finished; });
    }
}

}  // namespace

// --- the interfaces

QCoro::Task<QString> LocalSummarizer::summarize(QString transcript, QString notes,
                                                std::optional<QUuid> meetingId) {
    // Six arguments select the overload that does the work; with no calendar fields the request is
    // built from transcript and notes alone.
    co_return co_await summarize(std::move(transcript), std::move(notes), std::nullopt,
                                 std::nullopt, std::nullopt, meetingId);
}

QCoro::Task<QString> LocalSummarizer::summarize(QString transcript, QString notes,
                                                std::optional<CalendarContext> calendarContext,
                                                std::optional<QUuid> meetingId) {
    const CalendarSummaryFields fields = CalendarSummaryFields::from(calendarContext);
    co_return co_await summarize(std::move(transcript), std::move(notes), fields.title,
                                 fields.attendees, fields.minutes, meetingId);
}

QCoro::Task<QString> LocalSummarizer::summarize(QString transcript, QString notes,
                                                std::optional<QString> meetingTitle,
                                                std::optional<QStringList> attendees,
                                                std::optional<qint64> scheduledDurationMinutes,
                                                std::optional<QUuid>) {
    // No token is passed on this route, so the request and the notes call run with the default
    // one; only the streamed route has a source to cancel.
    const NotesRequest request = co_await prepareNotesRequest(
        std::move(transcript), std::move(notes), std::move(meetingTitle), std::move(attendees),
        scheduledDurationMinutes, &reportProgress);
    co_return co_await generateNotes(request);
}

SummaryStream LocalSummarizer::summarizeStream(QString transcript, QString notes,
                                               std::optional<CalendarContext> calendarContext,
                                               std::optional<QUuid>) {
    // Shared by the run and the consumer, since either may end first: a dropped stream leaves the
    // run still pushing, a finished run leaves events still to be read.
    auto channel = std::make_shared<StreamChannel>();
    auto source = std::make_shared<CancellationSource>();
    // Started now and left to run: it finishes on its own, and the channel outlives whichever
    // of the two ends last.
    (void)runStream(channel, std::move(transcript), std::move(notes), std::move(calendarContext),
                    source->token());
    return consume(channel, CancelOnDrop(source));
}

// --- the notes

bool LocalSummarizer::isNotesShaped(const QString& text) {
    // A cheap test of form, not of content. Length comes first, then signs of written-out
    // reasoning, matched without regard to case, and last the marks of notes.
    const QString trimmed = text.trimmed();
    if (graphemeCount(trimmed) < shortestNotes)
        return false;
    const QString lowered = trimmed.toLower();
    if (lowered.startsWith(u"thinking") || lowered.contains(u"thinking process") ||
        lowered.contains(u"wait, one more check"))
        return false;
    // Marks count only at the start of a line, hence the pairs of tests: one for the first line,
    // one after a line break. "### " alone does not match "## ", while "TL;DR" counts anywhere but
    // only in capitals.
    return trimmed.contains(u"\n## ") || trimmed.startsWith(u"## ") || trimmed.contains(u"\n- ") ||
           trimmed.startsWith(u"- ") || trimmed.contains(u"TL;DR");
}

QCoro::Task<QString> LocalSummarizer::tightenNotes(QString notes, QString participantsPrompt,
                                                   CancellationToken token) {
    // Each pass reads its own switch, so callers may chain both without checking the tuning; a
    // disabled pass returns its input without a model call.
    if (!tuning().tightenEnabled)
        co_return notes;
    qsizetype longest = 0;
    bool anyBullet = false;
    for (QStringView line : QStringView(notes).split(u'\n', Qt::SkipEmptyParts)) {
        // Only bullets at the very start of a line are measured; indented ones count towards the
        // total length alone.
        if (!line.startsWith(u"- "))
            continue;
        anyBullet = true;
        longest = std::max(longest, wordCount(line));
    }
    // Either reason is enough for the call: one long bullet in short notes, or more than 320 words
    // whatever the bullets look like.
    const bool wordy = anyBullet && longest > longestBulletWords;
    if (!wordy && wordCount(notes) <= mostNotesWords)
        co_return notes;

    reportProgress(QStringLiteral("Tightening notes"));
    const QString reply =
        co_await BYOKEngine::generate(callName, tighteningInstruction + participantsPrompt, notes,
                                      tighteningMaxTokens, tighteningTemperature, false, token);
    // A malformed rewrite is dropped and the input kept, so a poor reply cannot cost the notes
    // already in hand. A call that throws is not caught here and reaches the caller.
    co_return isNotesShaped(reply) ? reply : notes;
}

QCoro::Task<QString> LocalSummarizer::verifyNotes(QString notes, QString notesPrompt,
                                                  QString participantsPrompt,
                                                  CancellationToken token) {
    const Tuning t = tuning();
    if (!t.verifyPassEnabled)
        co_return notes;
    reportProgress(checkingNotes);
    // The full notes prompt goes first, so the model has the transcript to compare with. The reply
    // stands in for the whole notes, hence the same token limit as the notes call.
    const QString reply =
        co_await BYOKEngine::generate(callName, verificationInstruction + participantsPrompt,
                                      notesPrompt + QStringLiteral("\n\nNotes to check:\n") + notes,
                                      t.notesMaxTokens, verificationTemperature, false, token);
    co_return isNotesShaped(reply) ? reply : notes;
}

QCoro::Task<QString> LocalSummarizer::generateNotes(NotesRequest request, CancellationToken token) {
    // Read once, so both attempts share one token limit and one base temperature even if the
    // tuning is replaced between them.
    const Tuning t = tuning();
    struct Attempt {
        QString label;
        float temperature;
    };
    // The retry adds 0.2, capped at 1.0: the default 0.3 becomes 0.5, and 0.9 becomes 1.0 instead
    // of 1.1.
    const Attempt attempts[] = {
        {QStringLiteral("first"), t.notesTemperature},
        {QStringLiteral("retry"), std::min(1.0f, t.notesTemperature + 0.2f)},
    };
    // Holds the latest failure only. Each way of leaving an attempt without returning sets it, so
    // it is never null at the rethrow after the loop.
    std::exception_ptr failure;
    for (const Attempt& attempt : attempts) {
        // No co_await may sit in a handler, so each step hands its failure out as a value.
        std::optional<QString> reply;
        try {
            reply =
                co_await BYOKEngine::generate(callName, request.system, request.prompt,
                                              t.notesMaxTokens, attempt.temperature, false, token);
            if (!isNotesShaped(*reply)) {
                localSummarizerLog(attempt.label +
                                   QStringLiteral(" output failed shape validation"));
                // Kept as the provider's empty answer: callers already show that failure.
                failure =
                    std::make_exception_ptr(BYOKError::emptyResponse(BYOKSettings::provider()));
                continue;
            }
            // Both passes sit inside the try: an exception from either ends the attempt like a
            // failed notes call, and the retry starts again from a new answer.
            const QString tightened =
                co_await tightenNotes(*reply, request.participantsPrompt, token);
            const QString verified =
                co_await verifyNotes(tightened, request.prompt, request.participantsPrompt, token);
            co_return verified;
        } catch (const std::exception&) {
            failure = std::current_exception();
        }
        localSummarizerLog(attempt.label + QStringLiteral(" generation failed: ") +
                           describe(failure));
    }
    std::rethrow_exception(failure);
}

}  // namespace tessarine

#include "LocalSummarizerNotes.moc"
