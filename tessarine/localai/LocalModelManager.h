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
    using Phase = OnDevice::DownloadReport::Phase;

    static LocalModelState downloading(double progress) {
        return {Kind::Downloading, progress, {}};
    }
    static LocalModelState downloading(const OnDevice::DownloadReport& report) {
        return {Kind::Downloading, report.fraction,     {},
                report.phase,      report.fetchedBytes, report.totalBytes};
    }
    static LocalModelState failed(QString message) { return {Kind::Failed, 0, std::move(message)}; }
    // `note`: what a download the user stopped left (its sentence), else empty.
    static LocalModelState notDownloaded(QString note = {}) {
        return {Kind::NotDownloaded, 0, std::move(note)};
    }
    static LocalModelState downloaded() { return {Kind::Downloaded, 0, {}}; }

    Kind kind = Kind::NotDownloaded;
    double progress = 0;  // downloading only
    QString message;      // failed, or notDownloaded after a stop
    // Downloading only: what it does, and the transfer's bytes (-1 while unknown).
    Phase phase = Phase::Fetching;
    qint64 fetchedBytes = -1;
    qint64 totalBytes = -1;

    // "downloading", "failed", "notDownloaded", "downloaded".
    QString name() const;
    // "fetching", "making", "loading".
    QString phaseName() const;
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
    Q_PROPERTY(QString phaseName READ phaseName NOTIFY parakeetStateChanged)
    Q_PROPERTY(qint64 fetchedBytes READ fetchedBytes NOTIFY parakeetStateChanged)
    Q_PROPERTY(qint64 totalBytes READ totalBytes NOTIFY parakeetStateChanged)
    // The first launch's set-up is downloading unasked: the user is told, and may stop it.
    Q_PROPERTY(bool autoSetupRunning READ autoSetupRunning NOTIFY parakeetStateChanged)
    Q_PROPERTY(qint64 keptBytes READ keptBytes NOTIFY parakeetStateChanged)

public:
    // What the manager asks of the transcriber that owns the model set.
    struct Transcriber {
        std::function<QString()> modelFolder;
        std::function<bool()> modelsExist;
        // Reports come on the library's threads; a stop request ends the work with a failure.
        std::function<QCoro::Task<>(OnDevice::DownloadProgress, std::stop_token)> downloadModels;
        // Forgets the loaded set (its memory goes with the last borrower).
        std::function<void()> unloadModels;
        // What a stopped download left for the next one to go on from, in bytes.
        std::function<qint64()> keptBytes;
        // Removes what the download fetched beside the set (the publisher's checkpoint).
        std::function<void()> removeFetched;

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
    QString phaseName() const { return state_.phaseName(); }
    qint64 fetchedBytes() const { return state_.fetchedBytes; }
    qint64 totalBytes() const { return state_.totalBytes; }
    bool autoSetupRunning() const;
    // The bytes the model set on disk takes, read when the set is found downloaded; 0 otherwise.
    qint64 installedBytes() const { return installedBytes_; }
    // What a stopped or failed download left for the next one (the set's partial files and the
    // publisher's checkpoint fetched into the library's cache), read whenever no set is on disk
    // and no download runs; 0 otherwise. deleteDownload removes it.
    qint64 keptBytes() const { return keptBytes_; }
    // Whether a download of this run was seen making the set on this computer from the
    // publisher's checkpoint (its transfer counted in the checkpoint's bytes, or the making).
    bool sawSetMadeHere() const { return sawSetMadeHere_; }

    // State and the stored downloaded flag from the disk; a running download keeps its state.
    Q_INVOKABLE void refresh();
    // The first launch's set-up: on a suitable computer with room to spare and no stored choice,
    // takes a model set already on disk into use or downloads one.
    // The download it starts is told (autoSetupRunning) before its first request goes out, which
    // waits for the next turn of the event loop.
    void autoSetup();
    // Starts a download unless one runs. `autoSelected`: the set-up's download, which also
    // chooses the on-device model when it succeeds.
    Q_INVOKABLE void download(bool autoSelected);
    // Stops a running download at once, the transfer or the making of the set; what arrived
    // stays for the next download, and the state goes back to notDownloaded with a sentence
    // that says whether anything was kept.
    Q_INVOKABLE void cancelDownload();
    // The first launch's notice's Stop: the set-up's download stops as cancelDownload does, and
    // the default transcription is stored as the choice, so that the set-up does not start again
    // unasked at the next launch. The Transcription page still offers the download.
    Q_INVOKABLE void stopAutoSetup();
    // Stops a running download and waits for it to end, then unloads and removes the set (or
    // what a stopped download left of it) and what the download fetched beside it, and goes back
    // to the default transcription. Whatever the stopped download gives back is dropped. A model
    // folder that is a link is left alone: what it points at is not the download's.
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
    OnDevice::DownloadProgress progressHandler(const std::shared_ptr<Run>& run);
    void progressArrived(const std::shared_ptr<ProgressBox>& box);
    void applyProgress();

    Transcriber transcriber_;
    LocalModelState state_;
    qint64 installedBytes_ = 0;
    qint64 keptBytes_ = 0;
    bool countsKept_ = true;
    bool sawSetMadeHere_ = false;
    std::shared_ptr<Run> run_;
    int deletesRunning_ = 0;
    QTimer progressFrame_;
};

}  // namespace tessarine
