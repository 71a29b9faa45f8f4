#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessarine {

// Where a meeting cited in an answer keeps its recording on this computer, so that its excerpt
// card can play it. The chat holds no meeting archive: the application hands it one of these
// over the archive it keeps.
class ChatMeetingRecordings : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The meeting's mixed recording when it is a file here now; none for a meeting that is not
    // known, has no recording, or whose file is gone.
    virtual std::optional<QString> recordingPath(const QUuid& meetingId) const = 0;

signals:
    // The archive changed: a cited meeting may have come in, or gained or lost its recording.
    void recordingsChanged();
};

}  // namespace tessarine
