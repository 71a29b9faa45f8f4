#pragma once

#include <QtQml/qqmlregistration.h>
#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "shared/Meeting.h"

namespace tessarine {

// The application's processing of recorded meetings as the meeting page follows it: the meeting
// analyzed right after its save, the stages of meetings still being prepared, the status line,
// and the retries of a failed transcription or summary; and whether the application is busy
// with a meeting, which keeps the update banner out of the way.
class MeetingProcessing : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the meeting page")
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(bool isBusy READ isBusy NOTIFY isBusyChanged)

public:
    using QObject::QObject;

    virtual std::optional<QUuid> analyzingAfterSave() const = 0;
    virtual QHash<QUuid, QString> preparingStages() const = 0;
    virtual QString statusMessage() const = 0;
    // A meeting is being recorded, processed, or analysed right after its save.
    virtual bool isBusy() const = 0;
    virtual QCoro::Task<> retrySummary(Meeting meeting) = 0;
    virtual QCoro::Task<> retryTranscription(Meeting meeting) = 0;

signals:
    void analyzingAfterSaveChanged();
    void preparingStagesChanged();
    void statusMessageChanged();
    void isBusyChanged();
};

}  // namespace tessarine
