/*
 * Gives the richer summarize calls, the event stream, the calendar fields and the transcript cut
 * one shared implementation each. Both wider summarize overloads drop their extras and end in the
 * three-argument form, the one an engine must supply. summaryStream relays an engine's own events
 * or builds them from a single awaited summary. The cut counts graphemes, not code units.
 */
#include "shared/Summarizer.h"

#include <QTextBoundaryFinder>

#include <cmath>
#include <vector>

namespace tessarine {

QCoro::Task<QString> Summarizer::summarize(QString transcript, QString notes,
                                           std::optional<CalendarContext>,
                                           std::optional<QUuid> meetingId) {
    co_return co_await summarize(std::move(transcript), std::move(notes), meetingId);
}

QCoro::Task<QString> Summarizer::summarize(QString transcript, QString notes,
                                           std::optional<QString>, std::optional<QStringList>,
                                           std::optional<qint64>, std::optional<QUuid> meetingId) {
    co_return co_await summarize(std::move(transcript), std::move(notes), meetingId);
}

SummaryStream summaryStream(Summarizer& summarizer, QString transcript, QString notes,
                            std::optional<CalendarContext> calendarContext,
                            std::optional<QUuid> meetingId) {
    if (auto* streaming = dynamic_cast<StreamingSummarizer*>(&summarizer)) {
        auto own = streaming->summarizeStream(std::move(transcript), std::move(notes),
                                              std::move(calendarContext), meetingId);
        QCORO_FOREACH(const SummaryStreamEvent& event, own) {
            co_yield SummaryStreamEvent(event);
        }
        // The strings were moved into the engine's stream, so control must not fall through to the
        // plain call below.
        co_return;
    }
    co_yield SummaryStreamEvent::status(QStringLiteral("Summarizing"));
    const QString summary = co_await summarizer.summarize(std::move(transcript), std::move(notes),
                                                          std::move(calendarContext), meetingId);
    // Both events carry the full text, so a receiver that acts on just one of them still gets the
    // whole summary.
    co_yield SummaryStreamEvent::replace(summary);
    co_yield SummaryStreamEvent::done(summary);
}

CalendarSummaryFields CalendarSummaryFields::from(const std::optional<CalendarContext>& context) {
    CalendarSummaryFields fields;
    if (!context)
        return fields;
    fields.title = context->title;
    fields.attendees = context->attendees;
    if (context->scheduledStart && context->scheduledEnd) {
        const double seconds =
            double(context->scheduledStart->msecsTo(*context->scheduledEnd)) / 1000;
        // 10:00:00 to 10:45:30 is 2730 s, or 45.5, giving 45. An end 90 s before the start gives
        // -1, as nothing clamps the value.
        fields.minutes = qint64(std::trunc(seconds / 60));
    }
    return fields;
}

namespace TranscriptTruncator {

QString truncate(const QString& transcript) {
    return truncate(transcript, longestWhole, headKept, tailKept);
}

// Expects head and tail to be non-negative and together at most `longest`; then both lookups stay
// in range and the kept parts never overlap.
QString truncate(const QString& transcript, qsizetype longest, qsizetype head, qsizetype tail) {
    // Cheap first: no text of fewer code units than the limit has more characters than it.
    if (transcript.size() <= longest)
        return transcript;
    std::vector<qsizetype> boundaries;  // the start of every character, and the end
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, transcript);
    // toNextBoundary gives -1 past the end, which stops the loop. An "e" with a combining accent,
    // then "x", yields 0, 2, 3: two characters.
    for (qsizetype at = 0; at >= 0; at = finder.toNextBoundary())
        boundaries.push_back(at);
    const qsizetype characters = qsizetype(boundaries.size()) - 1;
    if (characters <= longest)
        return transcript;
    const qsizetype headEnd = boundaries[size_t(head)];
    // With 12,001 characters and the default limits this is boundaries[8001], so exactly one
    // character is dropped.
    const qsizetype tailStart = boundaries[size_t(characters - tail)];
    return transcript.left(headEnd) + marker + transcript.mid(tailStart);
}

}  // namespace TranscriptTruncator

}  // namespace tessarine
