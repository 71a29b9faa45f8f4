#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QTimer>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <stop_token>

#include "localai/OnDeviceEngine.h"

namespace tessarine {

// The state of the on-device model set on this computer.
struct LocalModelState {
    enum class Kind { Downloading, Failed, NotDownloaded, Downloaded };

    static LocalModelState downloading(double progress) {
        return {Kind::Downloading, progress, {}};
    }
    static LocalModelState failed(QString message) { return {Kind::Failed, 0, std::move(message)}; }
    static LocalModelState notDownloaded() { return {Kind::NotDownloaded, 0, {}}; }
    static LocalModelState downloaded() { return {Kind::Downloaded, 0, {}}; }

    Kind kind = Kind::NotDownloaded;
    double progress = 0;  // downloading only
    QString message;      // failed only

    // "downloading", "failed", "notDownloaded", "downloaded".
    QString name() const;
    bool operator==(const LocalModelState&) const = default;
};

// Keeps the state of the on-device model set for the user interface: notices a set already on
// disk, downloads one with progress, deletes it, and on a suitable computer sets the recogniser
// up unasked at the first launch. The files themselves are the transcriber's; this drives it and
// reports to analytics. GUI thread only.
class LocalModelManager : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's one model manager is handed to the views.")
    Q_PROPERTY(QString stateName READ stateName NOTIFY parakeetStateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY parakeetStateChanged)
    Q_PROPERTY(QString message READ message NOTIFY parakeetStateChanged)
    Q_PROPERTY(bool isDownloading READ isDownloading NOTIFY parakeetStateChanged)

public:
    // What the manager asks of the transcriber that owns the model set.
    struct Transcriber {
        std::function<QString()> modelFolder;
        std::function<bool()> modelsExist;
        // Reports come on the library's threads; a stop request ends the work with a failure.
        std::function<QCoro::Task<>(OnDevice::Progress, std::stop_token)> downloadModels;
        // Forgets the loaded set (its memory goes with the last borrower).
        std::function<void()> unloadModels;

        // The shared ParakeetTranscriber's.
        static Transcriber parakeet();
    };

    // Starts from the disk at once (refresh).
    explicit LocalModelManager(Transcriber transcriber, QObject* parent = nullptr);
    ~LocalModelManager() override;

    // The one instance, over the shared transcriber; made on first use.
    static LocalModelManager& shared();

    const LocalModelState& parakeetState() const { return state_; }
    QString stateName() const { return state_.name(); }
    double progress() const { return state_.progress; }
    QString message() const { return state_.message; }
    bool isDownloading() const { return run_ != nullptr; }
    // The bytes the model set on disk takes, read when the set is found downloaded; 0 otherwise.
    qint64 installedBytes() const { return installedBytes_; }

    // State and the stored downloaded flag from the disk; a running download keeps its state.
    Q_INVOKABLE void refresh();
    // The first launch's set-up: on a suitable computer with room to spare and no stored choice,
    // takes a model set already on disk into use or downloads one.
    void autoSetup();
    // Starts a download unless one runs. `autoSelected`: the set-up's download, which also
    // chooses the on-device model when it succeeds.
    Q_INVOKABLE void download(bool autoSelected);
    // Stops a running download and waits for it to end, then unloads and removes the set and
    // goes back to the default transcription. Whatever the stopped download gives back is dropped.
    QCoro::Task<> deleteDownload();

    // Progress reports are applied at most once per this interval (the latest one wins).
    static constexpr int progressFrameMs = 16;
    // The value of "model" in the events about the on-device model.
    static QString analyticsModelName() { return QStringLiteral("parakeet-v3"); }
    static constexpr qint64 autoSetupFreeSpaceBound = 10'000'000'000;

signals:
    void parakeetStateChanged();
    // A download task ended, its outcome applied or (after a delete) dropped.
    void downloadEnded();

private:
    struct Run;
    struct ProgressBox;

    void setState(LocalModelState state);
    QCoro::Task<> runDownload(std::shared_ptr<Run> run, bool autoSelected);
    OnDevice::Progress progressHandler(const std::shared_ptr<Run>& run);
    void progressArrived(const std::shared_ptr<ProgressBox>& box);
    void applyProgress();

    Transcriber transcriber_;
    LocalModelState state_;
    qint64 installedBytes_ = 0;
    std::shared_ptr<Run> run_;
    int deletesRunning_ = 0;
    QTimer progressFrame_;
};

}  // namespace tessarine
