/*
 * Applies a user's partial edit to a Meeting in memory and builds the matching column update; a
 * new field has to be added to all three methods, or the two results drift apart.
 */
#include "meetings/MeetingEdit.h"

#include <QJsonArray>

#include "foundation/Json.h"

namespace tessarine {

// An edit that only clears a field is not empty, because its outer optional is set.
bool MeetingEdit::isEmpty() const {
    return !title && !notes && !summary && !manualPersonEmails && !jobId;
}

void MeetingEdit::applyTo(Meeting& meeting) const {
    if (title)
        meeting.title = *title;
    if (notes)
        meeting.notes = *notes;
    if (summary)
        meeting.summary = *summary;
    // The dereference removes only the outer optional, so an inner none is assigned and clears the
    // list.
    if (manualPersonEmails)
        meeting.manualPersonEmails = *manualPersonEmails;
    if (jobId)
        meeting.jobId = *jobId;
}

QJsonObject MeetingEdit::payload() const {
    QJsonObject body;
    if (title)
        body.insert(QStringLiteral("title"), *title);
    if (notes)
        body.insert(QStringLiteral("notes"), *notes);
    if (summary)
        body.insert(QStringLiteral("summary"), *summary);
    if (manualPersonEmails) {
        body.insert(QStringLiteral("manual_person_emails"),
                    *manualPersonEmails
                        ? QJsonValue(QJsonArray::fromStringList(**manualPersonEmails))
                        : QJsonValue());
    }
    if (jobId) {
        body.insert(QStringLiteral("job_id"),
                    *jobId ? QJsonValue(json::uuidString(**jobId)) : QJsonValue());
    }
    return body;
}

}  // namespace tessarine
