#pragma once

// The cloud-mode engines of summaries and titles: the hosted backend's edge functions
// "meeting-summarize" and "meeting-title". Both hold no state of their own; calls may run at
// once from any task on the client's thread.

#include "foundation/Error.h"
#include "shared/Summarizer.h"

namespace tessarine {

class BackendClient;

enum class RemoteSummaryErrorKind { NotAuthenticated };
// Nobody is signed in: nothing was sent. Failures of the call itself stay the client's own
// BackendError, so a caller's fallback can show what went wrong.
using RemoteSummarizerError = KindError<RemoteSummaryErrorKind>;
using RemoteTitleGeneratorError = KindError<RemoteSummaryErrorKind>;

class RemoteSummarizer final : public Summarizer {
public:
    explicit RemoteSummarizer(BackendClient& client) : client_(client) {}
    using Summarizer::summarize;

    QCoro::Task<QString> summarize(QString transcript, QString notes,
                                   std::optional<QUuid> meetingId = std::nullopt) override;
    // Title, attendees and scheduled minutes from the calendar context.
    QCoro::Task<QString> summarize(QString transcript, QString notes,
                                   std::optional<CalendarContext> calendarContext,
                                   std::optional<QUuid> meetingId) override;
    QCoro::Task<QString> summarize(QString transcript, QString notes,
                                   std::optional<QString> meetingTitle,
                                   std::optional<QStringList> attendees,
                                   std::optional<qint64> scheduledDurationMinutes,
                                   std::optional<QUuid> meetingId) override;

    static QString notSignedInText() {
        return QStringLiteral("You must be signed in to generate a summary");
    }

private:
    BackendClient& client_;
};

class RemoteTitleGenerator final : public TitleGenerator {
public:
    explicit RemoteTitleGenerator(BackendClient& client) : client_(client) {}

    // The transcript goes whole; the title comes back as written, the empty one included.
    QCoro::Task<QString> generateTitle(QString transcript, CancellationToken token = {}) override;

    static QString notSignedInText() {
        return QStringLiteral("You must be signed in to generate a title");
    }

private:
    BackendClient& client_;
};

}  // namespace tessarine
