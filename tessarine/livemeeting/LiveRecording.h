#pragma once

#include <QtQml/qqmlregistration.h>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

#include "shared/CalendarContext.h"
#include "shared/LiveTranscript.h"
#include "shared/Person.h"

namespace tessarine {

// The recording under way as its page sees it: whether it runs, its live transcript, the title,
// notes, calendar event and people the user gives it, the processing after it stops, and the
// people the user knows. The page keeps none of it: the application hands it this over its
// shared state.
class LiveRecording : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("handed to the recording page by the application")
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isSavingCurrentPage READ isSavingCurrentPage NOTIFY savingCurrentPageChanged)
    Q_PROPERTY(QString liveMeetingTitle READ liveMeetingTitle WRITE setLiveMeetingTitle NOTIFY
                   liveMeetingTitleChanged)
    Q_PROPERTY(
        QString meetingNotes READ meetingNotes WRITE setMeetingNotes NOTIFY meetingNotesChanged)
    // The application that holds the microphone; empty when none is known.
    Q_PROPERTY(QString detectedApp READ detectedApp NOTIFY detectedAppChanged)
    Q_PROPERTY(float inputLevel READ inputLevel NOTIFY inputLevelChanged)
    // Invalid before a recording starts.
    Q_PROPERTY(
        QDateTime recordingStartTime READ recordingStartTimeValue NOTIFY recordingStartTimeChanged)
    Q_PROPERTY(tessarine::LiveTranscriptModel* liveTranscript READ liveTranscriptModel CONSTANT)

public:
    using QObject::QObject;

    virtual bool isRecording() const = 0;
    virtual const QList<LiveTranscriptLine>& liveTranscript() const = 0;
    virtual LiveTranscriptModel* liveTranscriptModel() const = 0;
    // "Me: …" / "Them: …" rows joined by line feeds.
    virtual QString liveTranscriptText() const = 0;
    virtual const std::optional<QDateTime>& recordingStartTime() const = 0;
    QDateTime recordingStartTimeValue() const { return recordingStartTime().value_or(QDateTime()); }
    virtual float inputLevel() const = 0;
    virtual QString detectedApp() const = 0;
    virtual bool isSavingCurrentPage() const = 0;
    // Stops the recording with the notes typed so far.
    virtual void stopRecording() = 0;

    virtual QString liveMeetingTitle() const = 0;
    virtual void setLiveMeetingTitle(const QString& title) = 0;
    virtual QString meetingNotes() const = 0;
    virtual void setMeetingNotes(const QString& notes) = 0;
    virtual const std::optional<CalendarContext>& liveCalendarContext() const = 0;
    virtual const QStringList& liveManualPersonEmails() const = 0;
    virtual void setLiveManualPersonEmails(const QStringList& emails) = 0;
    virtual void addLiveManualPersonEmail(const QString& email) = 0;
    virtual const QSet<QString>& liveRemovedAttendees() const = 0;
    virtual void insertLiveRemovedAttendee(const QString& attendee) = 0;

    // What follows a stopped recording: its processing, and the saved meeting the window waits
    // for while its stages run.
    virtual bool isProcessingMeeting() const = 0;
    virtual const std::optional<QUuid>& analyzingAfterSave() const = 0;
    virtual const QHash<QUuid, QString>& preparingStages() const = 0;
    // "Transcribing", "Saving the recording" or "Saving the meeting", from the status line.
    virtual QString processingPhaseLabel() const = 0;

    // The people the user knows, and whether they are the demo's.
    virtual const QList<DetectedPerson>& knownPeople() const = 0;
    virtual bool isShowingDemoPeople() const = 0;

signals:
    void isRecordingChanged();
    void liveTranscriptChanged();
    void recordingStartTimeChanged();
    void inputLevelChanged();
    void detectedAppChanged();
    void savingCurrentPageChanged();
    void liveMeetingTitleChanged();
    void meetingNotesChanged();
    void liveCalendarContextChanged();
    void liveManualPersonEmailsChanged();
    void liveRemovedAttendeesChanged();
    // The processing flag, the waited-for meeting, its stages or the status line changed.
    void processingChanged();
    void knownPeopleChanged();
};

}  // namespace tessarine
