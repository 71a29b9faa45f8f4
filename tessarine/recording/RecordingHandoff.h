#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tessarine {

// What the user typed or chose around a recording (on the live meeting page) and travels with
// the finished recording to the saved meeting. A plain value: copies never share state.
struct RecordingHandoff {
    // The empty hand-off: no page, no notes, no title, nobody added or removed.
    RecordingHandoff() = default;
    RecordingHandoff(std::optional<QUuid> pageToken, QString notes, QString title,
                     QStringList manualPersonEmails, QSet<QString> removedAttendees)
        : pageToken(std::move(pageToken)),
          notes(std::move(notes)),
          title(std::move(title)),
          manualPersonEmails(std::move(manualPersonEmails)),
          removedAttendees(std::move(removedAttendees)) {}

    std::optional<QUuid> pageToken;  // the live meeting page the recording belongs to
    QString notes;                   // typed while recording
    QString title;                   // as it stood at the end of the recording
    QStringList manualPersonEmails;  // people added by hand, in the order added
    QSet<QString> removedAttendees;  // calendar attendees the user took off the meeting

    bool operator==(const RecordingHandoff&) const = default;
};

}  // namespace tessarine
