/*
 * Turns one meeting into a JSON request and asks the backend to start working on it. startInsights
 * checks the session, then the transcript, has request build the body, sends it, and translates a
 * BackendError of that call into one of the InsightsErrors. formatTranscript serves both as the
 * test for a missing transcript and as the text that is sent, so the two cannot disagree.
 */
#include "analysis/InsightsService.h"

#include <QLocale>

#include "backend/AnalysisSignIn.h"
#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "backend/SupabaseConfig.h"
#include "foundation/Json.h"
#include "foundation/Text.h"
#include "shared/Meeting.h"
#include "shared/PeopleMatcher.h"

namespace tessarine {

InsightsService& InsightsService::shared() {
    // Built on the first call and kept until the program ends; C++ runs this initialisation once
    // even if several threads arrive together.
    static InsightsService service(SupabaseConfig::client());
    return service;
}

QString InsightsService::formatTranscript(const Meeting& meeting) {
    // Timed segments win over the plain text when both exist; a list that is present but empty
    // falls through to the plain text.
    if (meeting.timestampedTranscript && !meeting.timestampedTranscript->isEmpty()) {
        QStringList lines;
        lines.reserve(meeting.timestampedTranscript->size());
        for (const TranscriptSegment& s : *meeting.timestampedTranscript) {
            lines.append(toString(s.speaker) + QStringLiteral(": [") + minutesSeconds(s.startTime) +
                         QStringLiteral("] ") + s.text);
        }
        return lines.join(u'\n');
    }
    if (!meeting.transcript.isEmpty())
        return QStringLiteral("[0:00] ") + meeting.transcript;
    return QString();
}

QJsonObject InsightsService::request(const Meeting& meeting, const QList<DetectedPerson>& people,
                                     const std::optional<JobInsightsContext>& job,
                                     const QString& locale) {
    QJsonObject body{
        {QStringLiteral("transcript"), formatTranscript(meeting)},
        {QStringLiteral("duration"), meeting.duration},
        {QStringLiteral("notes"), meeting.notes},
        {QStringLiteral("locale"), locale},
        {QStringLiteral("mode"), QStringLiteral("async")},
        {QStringLiteral("meetingId"), json::uuidString(meeting.id)},
    };
    if (!meeting.title.isEmpty())
        body.insert(QStringLiteral("meetingTitle"), meeting.title);
    if (meeting.attendees)
        body.insert(QStringLiteral("attendees"), QJsonArray::fromStringList(*meeting.attendees));
    if (meeting.scheduledStart && meeting.scheduledEnd) {
        // The fraction is cut toward zero, not rounded: 59 seconds give 0.98 and so 0, and an end
        // 61 seconds before the start gives -1.02 and so -1.
        const double minutes =
            double(meeting.scheduledStart->msecsTo(*meeting.scheduledEnd)) / 60000.0;
        if (const auto whole = json::truncatedInteger(minutes)) {
            body.insert(QStringLiteral("scheduledDurationMinutes"), *whole);
        }
    }
    QJsonArray known;
    // A matched person may yield no context and is then skipped; if nobody is left, the key is
    // omitted rather than sent as an empty list.
    for (const DetectedPerson& person : PeopleMatcher::matchMeeting(meeting, people)) {
        if (const auto context = KnownPersonContext::from(person))
            known.append(context->toJson());
    }
    if (!known.isEmpty())
        body.insert(QStringLiteral("knownPeople"), known);
    if (job)
        body.insert(QStringLiteral("jobContext"), *job);
    return body;
}

// The arguments are taken by value so that they live in the coroutine's own frame while it is
// suspended.
QCoro::Task<> InsightsService::startInsights(Meeting meeting, QList<DetectedPerson> people,
                                             std::optional<JobInsightsContext> job) {
    if (!co_await analysis::signedInSession(*client_))
        throw InsightsErrors::notAuthenticated();
    if (formatTranscript(meeting).isEmpty())
        throw InsightsErrors::missingTranscript();
    QJsonValue reply;
    try {
        reply = co_await client_->invoke(QStringLiteral("meeting-analyze-insights"),
                                         request(meeting, people, job, QLocale().name()));
    } catch (const BackendError& e) {
        switch (e.kind()) {
            // The backend's own error text is preferred; a body without one, such as an HTML page,
            // gives "Server error (HTTP 502)".
            case BackendErrorKind::Http:
                throw InsightsErrors::server(InsightsErrors::errorMessage(e.body()).value_or(
                    QStringLiteral("Server error (HTTP %1)").arg(e.status())));
            case BackendErrorKind::Decoding:
                throw InsightsErrors::decoding(e.description());
            default:
                throw InsightsErrors::network(std::current_exception());
        }
    }
    // {"status": text}; the status itself is not interpreted.
    if (!reply.toObject().value(u"status").isString()) {
        throw InsightsErrors::decoding(reply.isObject()
                                           ? QStringLiteral("key \"status\": expected a text")
                                           : QStringLiteral("the reply is not a JSON object"));
    }
}

}  // namespace tessarine
