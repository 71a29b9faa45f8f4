#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUuid>

#include <QCoroTask>
#include <optional>

#include "shared/DeepLinkRouter.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

// What the main window and its meetings page read of the application's state, and the few
// things they ask of it: the recording road (record button, layers, the in-progress card), the
// meeting whose coaching is being prepared, the practice call under way, and the link waiting
// to be opened. The application hands the window one of these over its shared state.
class MainWindowState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the window")

public:
    using QObject::QObject;

    virtual bool isRecording() const = 0;
    virtual bool isStartingRecording() const = 0;
    virtual bool isProcessingMeeting() const = 0;
    virtual std::optional<QDateTime> recordingStartTime() const = 0;
    virtual QString statusMessage() const = 0;
    virtual void setStatusMessage(const QString& message) = 0;
    virtual QString meetingNotes() const = 0;
    virtual void setMeetingNotes(const QString& notes) = 0;
    virtual void setMeetingProcessingErrorMessage(const QString& message) = 0;

    // The meeting saved a moment ago whose coaching is being built, and the stage it is at.
    virtual std::optional<QUuid> analyzingAfterSave() const = 0;
    virtual std::optional<QString> preparingStage(const QUuid& meetingId) const = 0;
    virtual std::optional<QString> meetingTitle(const QUuid& meetingId) const = 0;

    virtual bool isRoleplayActive() const = 0;
    virtual std::optional<RoleplayContext> roleplayContext() const = 0;
    // The practice call is over, stored or not.
    virtual void endPracticeCall() = 0;

    // The link to open once the window can; taking it clears it.
    virtual std::optional<DeepLinkDestination> takePendingDeepLink() = 0;

    // A manual recording; the start throws when it fails.
    virtual QCoro::Task<> startRecording() = 0;
    virtual QCoro::Task<> stopRecording(QString notes) = 0;
    // When the window opens: the meetings, then the queued uploads and the recovery of
    // interrupted recordings.
    virtual QCoro::Task<> loadMeetings() = 0;
    virtual QCoro::Task<> runStartWork() = 0;
    // When the application comes forward again.
    virtual void processPendingUploads() = 0;

signals:
    void isRecordingChanged();
    void isStartingRecordingChanged();
    void isProcessingMeetingChanged();
    void isRoleplayActiveChanged();
    void recordingStartTimeChanged();
    void statusMessageChanged();
    void analyzingAfterSaveChanged();
    void preparingStagesChanged();
    void pendingDeepLinkChanged();
};

}  // namespace tessarine
