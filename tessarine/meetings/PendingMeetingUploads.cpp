/*
 * Keeps each queued meeting as a compact JSON file whose name comes from the meeting's id, so the
 * folder itself is the queue and no index has to be kept in step. Writing, finding and removing a
 * meeting all go through the same path function. Loading parses each file with the simdjson-based
 * decoder, in the same date style the writer used; the two must change together.
 */
#include "meetings/PendingMeetingUploads.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include "foundation/Error.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Paths.h"
#include "foundation/StateFile.h"

namespace tessarine::PendingMeetingUploads {

namespace {

// The folder path without creating it: listing a queue that was never written creates nothing.
QString folder() {
    return Paths::dataRoot() + QStringLiteral("/PendingMeetingUploads");
}

}  // namespace

QString fileURL(const QUuid& meetingId) {
    return folder() + u'/' + json::uuidString(meetingId) + QStringLiteral(".json");
}

// Queuing the same meeting again replaces its earlier file, since the path depends on the id
// alone. The folder is created here, on the first write.
void write(const Meeting& meeting) {
    Paths::ensureDirectory(folder());
    const QByteArray bytes =
        QJsonDocument(meeting.toJson(MeetingDateStyle::OwnFiles)).toJson(QJsonDocument::Compact);
    if (const auto failed = StateFile::write(fileURL(meeting.id), bytes))
        throw Error(QStringLiteral("The meeting could not be queued: ") + failed->message);
}

QList<Meeting> loadAll() {
    QList<Meeting> meetings;
    const QDir dir(folder());
    if (!dir.exists())
        return meetings;
    const QStringList names = dir.entryList(QDir::Files, QDir::NoSort);
    for (const QString& name : names) {
        // suffix() is the part after the last dot, so a name such as x.json.tmp is passed over.
        if (QFileInfo(name).suffix() != u"json")
            continue;
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // The try sits inside the loop so that one undecodable file does not end the loading of
        // the rest.
        try {
            meetings.append(Meeting::fromJsonText(file.readAll(), MeetingDateStyle::OwnFiles));
        } catch (const std::exception& e) {
            logLine(u"PendingMeetingUploads", QStringLiteral("Failed to decode ") + name +
                                                  QStringLiteral(": ") +
                                                  QString::fromUtf8(e.what()));
        }
    }
    return meetings;
}

void remove(const QUuid& meetingId) {
    QFile::remove(fileURL(meetingId));
}

bool exists(const QUuid& meetingId) {
    return QFileInfo::exists(fileURL(meetingId));
}

// Goes by file names alone: a file that loadAll() cannot decode still makes the queue non-empty.
bool isEmpty() {
    return QDir(folder()).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty();
}

}  // namespace tessarine::PendingMeetingUploads
