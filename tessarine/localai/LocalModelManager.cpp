#include "localai/LocalModelManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "foundation/Error.h"
#include "foundation/LocalAISettings.h"
#include "foundation/SignalWait.h"
#include "localai/LocalModelCatalog.h"
#include "localai/ParakeetTranscriber.h"
#include "platform/Analytics.h"

namespace tessarine {

namespace {
const QString autoSetupStartedEvent = QStringLiteral("parakeet_auto_setup_started");
const QString downloadStartedEvent = QStringLiteral("local_model_download_started");
const QString downloadCompletedEvent = QStringLiteral("local_model_download_completed");
const QString downloadFailedEvent = QStringLiteral("local_model_download_failed");
}  // namespace

QString LocalModelState::name() const {
    switch (kind) {
        case Kind::Downloading:
            return QStringLiteral("downloading");
        case Kind::Failed:
            return QStringLiteral("failed");
        case Kind::NotDownloaded:
            return QStringLiteral("notDownloaded");
        case Kind::Downloaded:
            return QStringLiteral("downloaded");
    }
    return {};
}

QString LocalModelState::phaseName() const {
    switch (phase) {
        case Phase::Fetching:
            return QStringLiteral("fetching");
        case Phase::Making:
            return QStringLiteral("making");
        case Phase::Loading:
            return QStringLiteral("loading");
    }
    return {};
}

// The latest report of one download, written on the library's threads. `pending` holds while
// a hop to the GUI thread is under way, so a burst of reports costs one hop and one change.
struct LocalModelManager::ProgressBox {
    std::mutex turn;
    OnDevice::DownloadReport latest;
    std::atomic<bool> pending{false};
};

struct LocalModelManager::Run {
    std::stop_source stop;
    std::shared_ptr<ProgressBox> progress = std::make_shared<ProgressBox>();
    bool ended = false;
    bool autoSelected = false;
    bool cancelled = false;
};

LocalModelManager::Transcriber LocalModelManager::Transcriber::parakeet() {
    return {
        &ParakeetTranscriber::modelFolder,
        &ParakeetTranscriber::modelsExist,
        [](OnDevice::DownloadProgress progress, std::stop_token stop) {
            return ParakeetTranscriber::shared().downloadModels(std::move(progress),
                                                                std::move(stop));
        },
        [] { ParakeetTranscriber::shared().unloadModels(); },
        // The hub's module alone: no model runtime is mapped to look at files.
        []() -> qint64 {
            OnDevice::Downloads* hub = OnDevice::downloads();
            return hub ? hub->keptRecogniserBytes(ParakeetTranscriber::modelFolder().toStdString())
                       : 0;
        },
        [] {
            if (OnDevice::Downloads* hub = OnDevice::downloads())
                hub->removeRecogniserCheckpoint();
        },
    };
}

LocalModelManager::LocalModelManager(Transcriber transcriber, QObject* parent)
    : QObject(parent), transcriber_(std::move(transcriber)) {
    progressFrame_.setSingleShot(true);
    progressFrame_.setInterval(progressFrameMs);
    connect(&progressFrame_, &QTimer::timeout, this, &LocalModelManager::applyProgress);
    // Quitting stops a running download at once: the transfer ends where it is, keeps what
    // arrived for the next launch, and the teardown's wait for the worker it runs on is short.
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (run_)
                run_->stop.request_stop();
        });
    }
    countsKept_ = false;
    refresh();
    countsKept_ = true;
}

LocalModelManager::~LocalModelManager() {
    if (run_)
        run_->stop.request_stop();
}

LocalModelManager& LocalModelManager::shared() {
    static auto* manager = new LocalModelManager(Transcriber::parakeet());
    return *manager;
}

void LocalModelManager::setState(LocalModelState state) {
    // A few files, summed once whenever the set is found on disk (or gone).
    qint64 bytes = 0;
    if (state.kind == LocalModelState::Kind::Downloaded && transcriber_.modelFolder) {
        QDirIterator files(transcriber_.modelFolder(), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            files.next();
            bytes += files.fileInfo().size();
        }
    }
    // What a download that did not finish left, for the page to show and to remove.
    qint64 kept = 0;
    // (Not at the launch's first look, which maps no module to count files of a page not shown.)
    if (countsKept_ && !run_ && state.kind != LocalModelState::Kind::Downloaded &&
        state.kind != LocalModelState::Kind::Downloading && transcriber_.keptBytes)
        kept = std::max<qint64>(transcriber_.keptBytes(), 0);
    if (state == state_ && bytes == installedBytes_ && kept == keptBytes_)
        return;
    state_ = std::move(state);
    installedBytes_ = bytes;
    keptBytes_ = kept;
    emit parakeetStateChanged();
}

void LocalModelManager::refresh() {
    if (run_)
        return;
    const bool exists = transcriber_.modelsExist();
    setState(exists ? LocalModelState::downloaded() : LocalModelState::notDownloaded());
    LocalAISettings::setParakeetDownloaded(exists);
}

void LocalModelManager::autoSetup() {
    if (LocalAISettings::hasStoredTranscriptionModel())
        return;
    if (!LocalModelCatalog::isEligible() ||
        LocalModelCatalog::availableDiskBytes() <= autoSetupFreeSpaceBound)
        return;
    if (transcriber_.modelsExist()) {
        LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::ParakeetV3);
        LocalAISettings::setParakeetDownloaded(true);
        refresh();
        return;
    }
    if (run_)
        return;
    Analytics::capture(autoSetupStartedEvent);
    download(true);
}

void LocalModelManager::download(bool autoSelected) {
    // A delete under way removes the folder once its wait ends: a download now would lose it.
    if (run_ || deletesRunning_ > 0)
        return;
    auto run = std::make_shared<Run>();
    run->autoSelected = autoSelected;
    run_ = run;
    setState(LocalModelState::downloading(0));
    Analytics::capture(downloadStartedEvent, QVariantMap{{u"model"_qs, analyticsModelName()}});
    if (!autoSelected) {
        runDownload(std::move(run), autoSelected);
        return;
    }
    // Unasked, the notice that names the download and offers to stop it is up first: the
    // transfer starts on the next turn, after observers have drawn it.
    QMetaObject::invokeMethod(
        this, [this, run = std::move(run)] { runDownload(run, true); }, Qt::QueuedConnection);
}

QCoro::Task<> LocalModelManager::runDownload(std::shared_ptr<Run> run, bool autoSelected) {
    QPointer<LocalModelManager> self(this);
    std::exception_ptr failure;
    try {
        co_await transcriber_.downloadModels(progressHandler(run), run->stop.get_token());
    } catch (...) {
        failure = std::current_exception();
    }
    run->ended = true;
    if (!self)
        co_return;
    // A delete took the run out and waits for this end; the outcome is no longer wanted, not
    // even a success that slipped in before the stop: the delete unloads and removes after it.
    if (run_ == run) {
        run_.reset();
        if (run->cancelled) {
            // Whatever the stopped work ended with (the library's stop error, or a success that
            // slipped in before it): the user asked for it to stop.
            const bool kept = transcriber_.keptBytes && transcriber_.keptBytes() > 0;
            setState(LocalModelState::notDownloaded(
                kept ? tr("Download stopped. What arrived is kept: the download goes on from "
                          "there next time.")
                     : tr("Download stopped. Nothing was kept.")));
            if (transcriber_.modelsExist())
                refresh();
        } else if (!failure) {
            setState(LocalModelState::downloaded());
            if (autoSelected)
                LocalAISettings::setTranscriptionModel(
                    LocalAISettings::TranscriptionModel::ParakeetV3);
            Analytics::capture(downloadCompletedEvent,
                               QVariantMap{{u"model"_qs, analyticsModelName()},
                                           {u"auto_selected"_qs, autoSelected}});
        } else {
            const QString message = describe(failure);
            setState(LocalModelState::failed(message));
            Analytics::capture(downloadFailedEvent, QVariantMap{{u"model"_qs, analyticsModelName()},
                                                                {u"error"_qs, message}});
        }
    }
    emit downloadEnded();
}

OnDevice::DownloadProgress LocalModelManager::progressHandler(const std::shared_ptr<Run>& run) {
    // The manager is looked at on the GUI thread only; the library's threads see the box.
    return [box = run->progress,
            self = QPointer<LocalModelManager>(this)](const OnDevice::DownloadReport& report) {
        {
            const std::lock_guard lock(box->turn);
            box->latest = report;
        }
        if (box->pending.exchange(true))
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [box, self] {
                if (self)
                    self->progressArrived(box);
            },
            Qt::QueuedConnection);
    };
}

void LocalModelManager::progressArrived(const std::shared_ptr<ProgressBox>& box) {
    // A report of a download that ended or was taken out by a delete is dropped.
    if (!run_ || run_->progress != box)
        return;
    if (!progressFrame_.isActive())
        progressFrame_.start();
}

void LocalModelManager::applyProgress() {
    if (!run_)
        return;
    ProgressBox& box = *run_->progress;
    box.pending.store(false);
    OnDevice::DownloadReport report;
    {
        const std::lock_guard lock(box.turn);
        report = box.latest;
    }
    if (report.phase == LocalModelState::Phase::Making ||
        (report.phase == LocalModelState::Phase::Fetching && report.totalBytes > 0))
        sawSetMadeHere_ = true;
    if (state_.kind == LocalModelState::Kind::Downloading && !run_->cancelled)
        setState(LocalModelState::downloading(report));
}

void LocalModelManager::cancelDownload() {
    if (!run_ || run_->cancelled)
        return;
    run_->cancelled = true;
    run_->stop.request_stop();
    emit parakeetStateChanged();  // the set-up's notice goes at once
}

void LocalModelManager::stopAutoSetup() {
    if (!autoSetupRunning())
        return;
    cancelDownload();
    if (!LocalAISettings::hasStoredTranscriptionModel())
        LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
}

bool LocalModelManager::autoSetupRunning() const {
    return run_ && run_->autoSelected && !run_->cancelled;
}

QCoro::Task<> LocalModelManager::deleteDownload() {
    QPointer<LocalModelManager> self(this);
    ++deletesRunning_;
    if (std::shared_ptr<Run> run = std::exchange(run_, nullptr)) {
        run->stop.request_stop();
        // Removing the folder under a transfer that still writes would leave a half set behind.
        const bool alive = co_await waitUntil(this, &LocalModelManager::downloadEnded,
                                              [run] { return run->ended; });
        if (!alive || !self)
            co_return;
    }
    transcriber_.unloadModels();
    // Nothing there, or a file that will not go: the refresh below shows what remains.
    if (const QString folder = transcriber_.modelFolder(); !QFileInfo(folder).isSymLink())
        QDir(folder).removeRecursively();
    if (transcriber_.removeFetched)
        transcriber_.removeFetched();
    LocalAISettings::setParakeetDownloaded(false);
    LocalAISettings::setTranscriptionModel(LocalAISettings::TranscriptionModel::AppleSpeech);
    --deletesRunning_;
    refresh();
}

}  // namespace tessarine

#include "moc_LocalModelManager.cpp"
