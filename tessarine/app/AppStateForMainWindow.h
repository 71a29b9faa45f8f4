#pragma once

#include <QPointer>

#include "mainwindow/MainViewRecording.h"
#include "mainwindow/MainWindowState.h"

namespace tessarine {

class AppState;

// The main window's view of the shared state: the recording road, the meeting being prepared,
// the practice call and the pending link, each change forwarded as the window's signal.
class AppStateForMainWindow : public MainWindowState {
    Q_OBJECT

public:
    explicit AppStateForMainWindow(AppState& state, QObject* parent = nullptr);

    bool isRecording() const override;
    bool isStartingRecording() const override;
    bool isProcessingMeeting() const override;
    std::optional<QDateTime> recordingStartTime() const override;
    QString statusMessage() const override;
    void setStatusMessage(const QString& message) override;
    QString meetingNotes() const override;
    void setMeetingNotes(const QString& notes) override;
    void setMeetingProcessingErrorMessage(const QString& message) override;
    std::optional<QUuid> analyzingAfterSave() const override;
    std::optional<QString> preparingStage(const QUuid& meetingId) const override;
    std::optional<QString> meetingTitle(const QUuid& meetingId) const override;
    bool isRoleplayActive() const override;
    std::optional<RoleplayContext> roleplayContext() const override;
    void endPracticeCall() override;
    std::optional<DeepLinkDestination> takePendingDeepLink() override;
    QCoro::Task<> startRecording() override;
    QCoro::Task<> stopRecording(QString notes) override;
    QCoro::Task<> loadMeetings() override;
    QCoro::Task<> runStartWork() override;
    void processPendingUploads() override;

private:
    QPointer<AppState> state_;
};

// The main view's own view of the shared state and its pipeline: the recording's flag, level and
// status line, and the messages of the alerts and the processing notice.
class AppStateForMainView : public MainViewRecording {
    Q_OBJECT

public:
    explicit AppStateForMainView(AppState& state, QObject* parent = nullptr);

    bool isRecording() const override;
    float inputLevel() const override;
    QString statusMessage() const override;
    QString recordingStartErrorMessage() const override;
    void setRecordingStartErrorMessage(const QString& message) override;
    QString recordingStoppedMessage() const override;
    void setRecordingStoppedMessage(const QString& message) override;
    QString meetingProcessingErrorMessage() const override;
    void setMeetingProcessingErrorMessage(const QString& message) override;

private:
    QPointer<AppState> state_;
};

}  // namespace tessarine
