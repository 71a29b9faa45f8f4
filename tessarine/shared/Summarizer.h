#pragma once

// What every summary and title engine offers, and the wrappers above them: a summary of a
// meeting's transcript (plain, or as a stream of progress events) and a short title. The
// hosted engines (RemoteSummarizer, RemoteTitleGenerator) and the private-mode ones implement
// these; callers hold only the interfaces.

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include "foundation/Cancellation.h"
#include "shared/CalendarContext.h"

namespace tessarine {

// One event of a summary stream. `Done` carries the final summary and ends the stream; a stream
// may instead end with an error.
struct SummaryStreamEvent {
    enum class Kind { Status, Delta, Replace, Done };
    Kind kind = Kind::Status;
    QString text;  // the progress message, a piece of summary, the summary so far, the final one

    static SummaryStreamEvent status(QString t) { return {Kind::Status, std::move(t)}; }
    static SummaryStreamEvent delta(QString t) { return {Kind::Delta, std::move(t)}; }
    static SummaryStreamEvent replace(QString t) { return {Kind::Replace, std::move(t)}; }
    static SummaryStreamEvent done(QString t) { return {Kind::Done, std::move(t)}; }
    bool operator==(const SummaryStreamEvent&) const = default;
};

using SummaryStream = QCoro::AsyncGenerator<SummaryStreamEvent>;

// A summary engine. The meeting being summarised travels with each call (`meetingId`), never
// with the engine, so concurrent summaries of different meetings each carry their own.
class Summarizer {
public:
    virtual ~Summarizer() = default;

    virtual QCoro::Task<QString> summarize(QString transcript, QString notes,
                                           std::optional<QUuid> meetingId = std::nullopt) = 0;
    // The shared form ignores the calendar context.
    virtual QCoro::Task<QString> summarize(QString transcript, QString notes,
                                           std::optional<CalendarContext> calendarContext,
                                           std::optional<QUuid> meetingId);
    // The shared form ignores title, attendees and minutes.
    virtual QCoro::Task<QString> summarize(QString transcript, QString notes,
                                           std::optional<QString> meetingTitle,
                                           std::optional<QStringList> attendees,
                                           std::optional<qint64> scheduledDurationMinutes,
                                           std::optional<QUuid> meetingId);
};

// A summary engine with a stream of its own.
class StreamingSummarizer : public Summarizer {
public:
    virtual SummaryStream summarizeStream(QString transcript, QString notes,
                                          std::optional<CalendarContext> calendarContext,
                                          std::optional<QUuid> meetingId) = 0;
};

// The stream of any summarizer: its own when it streams, else "Summarizing", then the plain
// summary as `Replace` and `Done`; a failure of the plain call ends the stream with its error.
// The summarizer must outlive the stream.
SummaryStream summaryStream(Summarizer& summarizer, QString transcript, QString notes,
                            std::optional<CalendarContext> calendarContext,
                            std::optional<QUuid> meetingId);

// A title engine.
class TitleGenerator {
public:
    virtual ~TitleGenerator() = default;
    // Cancelling `token` ends the request at once with CancelledError.
    virtual QCoro::Task<QString> generateTitle(QString transcript,
                                               CancellationToken token = {}) = 0;
};

// What a summary request takes from the calendar event of its meeting: the title, the
// attendees and the scheduled length in whole minutes (cut toward zero), each absent without
// an event or, for the length, without both ends.
struct CalendarSummaryFields {
    std::optional<QString> title;
    std::optional<QStringList> attendees;
    std::optional<qint64> minutes;

    static CalendarSummaryFields from(const std::optional<CalendarContext>& context);
};

// Shortens a transcript for engines with a limited prompt: one of 12,001 characters or more
// keeps its first 8,000 and its last 4,000, with a marker between. Characters are the ones
// people see (grapheme clusters), so a cut never splits one.
namespace TranscriptTruncator {
inline constexpr qsizetype longestWhole = 12000;
inline constexpr qsizetype headKept = 8000;
inline constexpr qsizetype tailKept = 4000;
inline const QString marker = QStringLiteral("\n\n[...transcript truncated...]\n\n");
QString truncate(const QString& transcript);
// The same cut at other limits: a text of more than `longest` characters keeps its first
// `head` and its last `tail`.
QString truncate(const QString& transcript, qsizetype longest, qsizetype head, qsizetype tail);
}  // namespace TranscriptTruncator

// Private mode's models take long prompts: the same cut at ten times the limits (120,000
// characters whole; else the first 80,000 and the last 40,000).
namespace LocalTranscriptTruncator {
inline constexpr qsizetype longestWhole = 120000;
inline constexpr qsizetype headKept = 80000;
inline constexpr qsizetype tailKept = 40000;
inline QString truncate(const QString& transcript) {
    return TranscriptTruncator::truncate(transcript, longestWhole, headKept, tailKept);
}
}  // namespace LocalTranscriptTruncator

}  // namespace tessarine
