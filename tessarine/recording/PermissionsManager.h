#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <QCoroTask>
#include <functional>

namespace tessarine {

// What the application knows of its audio permissions. On this system nothing asks the user:
// the microphone counts as allowed when the sound server answers with an input device (a
// source that is not the monitor of an output), and system audio when the default output has
// a monitor to record. The on-device language model does not exist here. One shared instance
// on the main thread; the checks ask the server off the main thread and the properties follow
// when it answered.
class PermissionsManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one shared instance, held by the application state")
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY changed)
    Q_PROPERTY(bool systemAudioGranted READ systemAudioGranted NOTIFY changed)
    Q_PROPERTY(QString microphoneStatus READ microphoneStatus NOTIFY changed)
    Q_PROPERTY(QString systemAudioStatus READ systemAudioStatus NOTIFY changed)
    Q_PROPERTY(QString aiModelStatus READ aiModelStatus NOTIFY changed)
    Q_PROPERTY(bool aiModelReady READ aiModelReady NOTIFY changed)
    Q_PROPERTY(bool allGranted READ allGranted NOTIFY changed)
    Q_PROPERTY(bool canOpenSettings READ canOpenSettings CONSTANT)

public:
    static PermissionsManager& shared();
    explicit PermissionsManager(QObject* parent = nullptr);

    bool microphoneGranted() const { return microphoneGranted_; }
    bool systemAudioGranted() const { return systemAudioGranted_; }
    const QString& microphoneStatus() const { return microphoneStatus_; }
    const QString& systemAudioStatus() const { return systemAudioStatus_; }
    const QString& aiModelStatus() const { return aiModelStatus_; }
    bool aiModelReady() const { return aiModelReady_; }
    bool allGranted() const { return microphoneGranted_ && systemAudioGranted_; }
    // A sound-settings program is installed (the "Open Settings" buttons show only then).
    bool canOpenSettings() const;

    // Checks the microphone, then system audio.
    QCoro::Task<> refresh();
    Q_INVOKABLE void startRefresh();
    QCoro::Task<> refreshModelStatus();
    QCoro::Task<> requestMicrophoneAccess();
    // Throws RecordingError::microphonePermissionDenied when no input device answers; then
    // the sound settings are opened, where one can be turned on.
    QCoro::Task<> ensureMicrophoneAccess();
    // A short real capture into a temporary file, removed afterwards.
    QCoro::Task<> requestSystemAudioAccess();
    void markSystemAudioAuthorized();
    void markSystemAudioNotAuthorized();
    Q_INVOKABLE bool openSoundSettings();

    // Replaced by tests: asks whether an input device answers / a monitor exists.
    std::function<bool()> probeMicrophone;
    std::function<bool()> probeSystemAudio;
    std::function<bool()> openSettings;

signals:
    void changed();

private:
    QCoro::Task<bool> resolveMicrophoneAccess();
    QCoro::Task<bool> runProbe(std::function<bool()> probe);
    void setMicrophone(bool granted, const QString& status);
    void setSystemAudio(bool granted, const QString& status);

    bool microphoneGranted_ = false;
    bool systemAudioGranted_ = false;
    QString microphoneStatus_ = QStringLiteral("Unknown");
    QString systemAudioStatus_ = QStringLiteral("Unknown");
    QString aiModelStatus_ = QStringLiteral("Checking…");
    bool aiModelReady_ = false;
};

}  // namespace tessarine
