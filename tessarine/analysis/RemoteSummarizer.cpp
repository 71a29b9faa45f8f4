/*
 * Asks the hosted backend for a summary or a title and returns the one string its reply holds. The
 * shorter summarize overloads only reshape their arguments and end in the longest one, which
 * builds the body and makes the call. Summary and title calls follow the same path: the session
 * test first, then the invoke, then stringMember to pull out the text. A BackendError of the
 * invoke passes through unchanged.
 */
#include "analysis/RemoteSummarizer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Json.h"

namespace tessarine {

namespace {

// Asks for the signed-in session only to learn that there is one; the client attaches the
// credentials to the call itself.
QCoro::Task<bool> signedIn(BackendClient& client) {
    // A BackendError of whatever kind counts as not signed in; an exception of another type passes
    // on to the caller.
    try {
        (void)co_await client.auth().session();
        co_return true;
    } catch (const BackendError&) {
        co_return false;
    }
}

// The one string member of a reply object; anything else is a reply that does not decode.
QString stringMember(const QJsonValue& reply, QStringView function, QStringView key) {
    // A reply that is no object yields an undefined value here, so both faults end in the same
    // error, for example: meeting-title answered without a "title" string. An empty string is
    // accepted.
    const QJsonValue value = reply.toObject().value(key);
    if (!reply.isObject() || !value.isString())
        throw BackendError::decoding(function.toString() +
                                     QStringLiteral(" answered without a \"") + key.toString() +
                                     QStringLiteral("\" string"));
    return value.toString();
}

}  // namespace

QCoro::Task<QString> RemoteSummarizer::summarize(QString transcript, QString notes,
                                                 std::optional<QUuid> meetingId) {
    // The empty optional is spelled with its type to select the calendar overload, which passes it
    // on through CalendarSummaryFields.
    co_return co_await summarize(std::move(transcript), std::move(notes),
                                 std::optional<CalendarContext>(), meetingId);
}

QCoro::Task<QString> RemoteSummarizer::summarize(QString transcript, QString notes,
                                                 std::optional<CalendarContext> context,
                                                 std::optional<QUuid> meetingId) {
    const CalendarSummaryFields fields = CalendarSummaryFields::from(context);
    co_return co_await summarize(std::move(transcript), std::move(notes), fields.title,
                                 fields.attendees, fields.minutes, meetingId);
}

QCoro::Task<QString> RemoteSummarizer::summarize(QString transcript, QString notes,
                                                 std::optional<QString> meetingTitle,
                                                 std::optional<QStringList> attendees,
                                                 std::optional<qint64> scheduledDurationMinutes,
                                                 std::optional<QUuid> meetingId) {
    if (!co_await signedIn(client_))
        throw RemoteSummarizerError(RemoteSummaryErrorKind::NotAuthenticated, notSignedInText());
    // The transcript and notes are sent even when empty; nothing here refuses an empty transcript.
    QJsonObject body{{QStringLiteral("transcript"), transcript}, {QStringLiteral("notes"), notes}};
    if (meetingTitle)
        body.insert(QStringLiteral("meetingTitle"), *meetingTitle);
    // Absent and empty differ: no value leaves the key out, while an empty list is sent as [].
    if (attendees)
        body.insert(QStringLiteral("attendees"), QJsonArray::fromStringList(*attendees));
    if (scheduledDurationMinutes)
        body.insert(QStringLiteral("scheduledDurationMinutes"), *scheduledDurationMinutes);
    if (meetingId)
        body.insert(QStringLiteral("meetingId"), json::uuidString(*meetingId));
    const QJsonValue reply = co_await client_.invoke(QStringLiteral("meeting-summarize"), body);
    co_return stringMember(reply, u"meeting-summarize", u"summary");
}

QCoro::Task<QString> RemoteTitleGenerator::generateTitle(QString transcript,
                                                         CancellationToken token) {
    if (!co_await signedIn(client_))
        throw RemoteTitleGeneratorError(RemoteSummaryErrorKind::NotAuthenticated,
                                        notSignedInText());
    // The token is handed to this call only; the session test before it runs without one.
    const QJsonValue reply = co_await client_.invoke(
        QStringLiteral("meeting-title"), QJsonObject{{QStringLiteral("transcript"), transcript}},
        {}, std::move(token));
    co_return stringMember(reply, u"meeting-title", u"title");
}

}  // namespace tessarine
