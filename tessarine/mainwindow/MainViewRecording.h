#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

namespace tessarine {

// What the main view shows of the recording road itself: whether a recording runs (the practice
// pages lock their calls meanwhile), the level and status line a practice call shows, and the
// messages of its alerts and of the processing notice, each cleared once the user has seen it.
// The application hands the view one of these over its shared state.
class MainViewRecording : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the main view")
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(float inputLevel READ inputLevel NOTIFY inputLevelChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
    Q_PROPERTY(QString recordingStartErrorMessage READ recordingStartErrorMessage WRITE
                   setRecordingStartErrorMessage NOTIFY recordingStartErrorMessageChanged)
    Q_PROPERTY(QString recordingStoppedMessage READ recordingStoppedMessage WRITE
                   setRecordingStoppedMessage NOTIFY recordingStoppedMessageChanged)
    Q_PROPERTY(QString meetingProcessingErrorMessage READ meetingProcessingErrorMessage WRITE
                   setMeetingProcessingErrorMessage NOTIFY meetingProcessingErrorMessageChanged)

public:
    using QObject::QObject;

    virtual bool isRecording() const = 0;
    virtual float inputLevel() const = 0;
    virtual QString statusMessage() const = 0;
    // Empty: nothing to tell; an empty text clears the message.
    virtual QString recordingStartErrorMessage() const = 0;
    virtual void setRecordingStartErrorMessage(const QString& message) = 0;
    virtual QString recordingStoppedMessage() const = 0;
    virtual void setRecordingStoppedMessage(const QString& message) = 0;
    virtual QString meetingProcessingErrorMessage() const = 0;
    virtual void setMeetingProcessingErrorMessage(const QString& message) = 0;

signals:
    void isRecordingChanged();
    void inputLevelChanged();
    void statusMessageChanged();
    void recordingStartErrorMessageChanged();
    void recordingStoppedMessageChanged();
    void meetingProcessingErrorMessageChanged();
};

}  // namespace tessarine
