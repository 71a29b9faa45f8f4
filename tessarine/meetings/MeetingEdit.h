#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include "shared/Meeting.h"

namespace tessarine {

// One edit a user makes on a meeting's page: only the fields it names. The store applies it to
// its latest version of the meeting and writes exactly these columns, so an edit never carries
// back a field that changed since the page drew (a retried transcript, another edit's text).
struct MeetingEdit {
    std::optional<QString> title;
    std::optional<QString> notes;
    std::optional<QString> summary;
    // Outer optional: whether the edit sets the field; inner: the value, none clears it.
    std::optional<std::optional<QStringList>> manualPersonEmails;
    std::optional<std::optional<QUuid>> jobId;

    bool isEmpty() const;
    void applyTo(Meeting& meeting) const;
    // The row columns of the named fields ("title", "notes", "summary", "manual_person_emails",
    // "job_id"); cleared values are written as null.
    QJsonObject payload() const;
};

}  // namespace tessarine
