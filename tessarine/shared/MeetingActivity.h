#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

namespace tessarine {

// Whether a meeting is being recorded or processed now, for the screens whose changes a running
// recording or its processing must not see halfway (the private-mode switch locks meanwhile).
// The application hands one over its shared state.
class MeetingActivity : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application hands it to the screens")
    Q_PROPERTY(bool isRecordingOrProcessing READ isRecordingOrProcessing NOTIFY
                   isRecordingOrProcessingChanged)

public:
    using QObject::QObject;

    virtual bool isRecordingOrProcessing() const = 0;

signals:
    void isRecordingOrProcessingChanged();
};

}  // namespace tessarine
