#pragma once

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
// and the retries of a failed transcription or summary.
class MeetingProcessing : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)

public:
    using QObject::QObject;

    virtual std::optional<QUuid> analyzingAfterSave() const = 0;
    virtual QHash<QUuid, QString> preparingStages() const = 0;
    virtual QString statusMessage() const = 0;
    virtual QCoro::Task<> retrySummary(Meeting meeting) = 0;
    virtual QCoro::Task<> retryTranscription(Meeting meeting) = 0;

signals:
    void analyzingAfterSaveChanged();
    void preparingStagesChanged();
    void statusMessageChanged();
};

}  // namespace tessarine
