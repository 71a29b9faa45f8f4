#pragma once

#include <QPointer>

#include "livemeeting/LiveRecording.h"

namespace tessarine {

class AppState;

// The recording page's narrow view of the shared state: the recording under way with its live
// lists, the processing after it, and the people store the state keeps, with their signals.
class LiveRecordingForPage : public LiveRecording {
    Q_OBJECT

public:
    explicit LiveRecordingForPage(AppState& state, QObject* parent = nullptr);

    bool isRecording() const override;
    const QList<LiveTranscriptLine>& liveTranscript() const override;
    LiveTranscriptModel* liveTranscriptModel() const override;
    QString liveTranscriptText() const override;
    const std::optional<QDateTime>& recordingStartTime() const override;
    float inputLevel() const override;
    QString detectedApp() const override;
    bool isSavingCurrentPage() const override;
    void stopRecording() override;

    QString liveMeetingTitle() const override;
    void setLiveMeetingTitle(const QString& title) override;
    QString meetingNotes() const override;
    void setMeetingNotes(const QString& notes) override;
    const std::optional<CalendarContext>& liveCalendarContext() const override;
    const QStringList& liveManualPersonEmails() const override;
    void setLiveManualPersonEmails(const QStringList& emails) override;
    void addLiveManualPersonEmail(const QString& email) override;
    const QSet<QString>& liveRemovedAttendees() const override;
    void insertLiveRemovedAttendee(const QString& attendee) override;

    bool isProcessingMeeting() const override;
    const std::optional<QUuid>& analyzingAfterSave() const override;
    const QHash<QUuid, QString>& preparingStages() const override;
    QString processingPhaseLabel() const override;

    const QList<DetectedPerson>& knownPeople() const override;
    bool isShowingDemoPeople() const override;

private:
    // Gone only in tests that end the state before its views; then the view reads as idle.
    QPointer<AppState> state_;
};

}  // namespace tessarine
