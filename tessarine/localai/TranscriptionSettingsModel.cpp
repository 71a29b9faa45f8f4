#include "localai/TranscriptionSettingsModel.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

#include "localai/ParakeetTranscriber.h"
#include "platform/Analytics.h"

namespace tessarine {

TranscriptionSettingsModel::TranscriptionSettingsModel(QObject* parent)
    : QObject(parent),
      transcriptionModel_(LocalAISettings::transcriptionModel()),
      isOfflineMode_(LocalAISettings::isPrivateMode()) {}

void TranscriptionSettingsModel::componentComplete() {
    if (!manager_)
        setManager(&LocalModelManager::shared());
}

void TranscriptionSettingsModel::setManager(LocalModelManager* manager) {
    if (manager_ == manager)
        return;
    disconnect(managerConnection_);
    manager_ = manager;
    if (manager_)
        managerConnection_ = connect(manager_, &LocalModelManager::parakeetStateChanged, this,
                                     &TranscriptionSettingsModel::changed);
    emit changed();
}

QString TranscriptionSettingsModel::stateName() const {
    return manager_ ? manager_->stateName() : LocalModelState::notDownloaded().name();
}

double TranscriptionSettingsModel::progress() const {
    return manager_ ? manager_->progress() : 0;
}

QString TranscriptionSettingsModel::failureMessage() const {
    return manager_ ? manager_->message() : QString();
}

bool TranscriptionSettingsModel::makesSetHere() const {
    // A download of this run that fetched the checkpoint says so for certain; before one, the
    // hub's address is all there is to go by.
    return (manager_ && manager_->sawSetMadeHere()) || ParakeetTranscriber::makesSetHere();
}

QString TranscriptionSettingsModel::downloadSizeText() const {
    using Kind = LocalModelState::Kind;
    using Phase = LocalModelState::Phase;
    // The set on disk by its own size: a set found on disk may have been made another way than
    // the next download would make it.
    if (manager_ && manager_->installedBytes() > 0)
        return tr("%1 on this computer").arg(fileSizeText(manager_->installedBytes()));
    const bool madeHere = makesSetHere();
    const QString kept = fileSizeText(madeHere ? ParakeetTranscriber::approximateConvertedBytes
                                               : ParakeetTranscriber::approximateDownloadBytes);
    if (manager_ && manager_->parakeetState().kind == Kind::Downloading) {
        const LocalModelState& state = manager_->parakeetState();
        switch (state.phase) {
            case Phase::Fetching:
                // The hub's listing gives the bytes of a checkpoint, which is made into the
                // compact set and then removed; a ready-made set is counted in files, and only
                // the estimate can be named then.
                if (state.totalBytes > 0)
                    return tr("%1 of %2 fetched; about %3 stays on this computer")
                        .arg(fileSizeText(std::max<qint64>(state.fetchedBytes, 0)),
                             fileSizeText(state.totalBytes),
                             fileSizeText(ParakeetTranscriber::approximateConvertedBytes));
                return tr("Fetching about %1; about %2 stays on this computer")
                    .arg(fileSizeText(madeHere ? ParakeetTranscriber::approximateCheckpointBytes
                                               : ParakeetTranscriber::approximateDownloadBytes),
                         kept);
            case Phase::Making:
                return tr("Making the model on this computer; about %1 stays there").arg(kept);
            case Phase::Loading:
                return tr("Loading the model");
        }
    }
    // What a download that did not finish left: shown, and removed by Delete Download.
    if (manager_ && manager_->keptBytes() > 0)
        return tr("%1 of an unfinished download is kept on this computer")
            .arg(fileSizeText(manager_->keptBytes()));
    // Nothing measured yet: the estimates, named as such.
    const QString fetched = fileSizeText(madeHere ? ParakeetTranscriber::approximateCheckpointBytes
                                                  : ParakeetTranscriber::approximateDownloadBytes);
    if (madeHere)
        return tr("Fetches about %1, makes the model on this computer and keeps about %2 there")
            .arg(fetched, kept);
    return tr("Fetches about %1 and keeps about %2 on this computer").arg(fetched, kept);
}

bool TranscriptionSettingsModel::showsDeleteMenu() const {
    if (!manager_)
        return false;
    const LocalModelState::Kind kind = manager_->parakeetState().kind;
    return kind == LocalModelState::Kind::Downloaded ||
           (kind != LocalModelState::Kind::Downloading && manager_->keptBytes() > 0);
}

QString TranscriptionSettingsModel::stoppedNote() const {
    if (!manager_ || manager_->parakeetState().kind != LocalModelState::Kind::NotDownloaded)
        return {};
    return manager_->message();
}

bool TranscriptionSettingsModel::parakeetActive() const {
    // Private Mode transcribes with the set on this computer whatever was chosen before it.
    return (transcriptionModel_ == TranscriptionModel::ParakeetV3 || isOfflineMode_) && manager_ &&
           manager_->parakeetState().kind == LocalModelState::Kind::Downloaded;
}

bool TranscriptionSettingsModel::showsParakeetUse() const {
    return transcriptionModel_ != TranscriptionModel::ParakeetV3 && !parakeetActive();
}

void TranscriptionSettingsModel::shown() {
    if (manager_)
        manager_->refresh();
    transcriptionModel_ = LocalAISettings::transcriptionModel();
    isOfflineMode_ = LocalAISettings::isPrivateMode();
    emit changed();
}

void TranscriptionSettingsModel::download() {
    if (manager_)
        manager_->download(false);
}

void TranscriptionSettingsModel::cancelDownload() {
    if (manager_)
        manager_->cancelDownload();
}

void TranscriptionSettingsModel::setChoice(TranscriptionModel model) {
    transcriptionModel_ = model;
    LocalAISettings::setTranscriptionModel(model);
    emit changed();
}

void TranscriptionSettingsModel::useParakeet() {
    setChoice(TranscriptionModel::ParakeetV3);
    Analytics::capture(QStringLiteral("local_model_selected"),
                       QVariantMap{{u"model"_qs, LocalModelManager::analyticsModelName()}});
}

void TranscriptionSettingsModel::useCloud() {
    setChoice(TranscriptionModel::AppleSpeech);
}

QCoro::Task<> TranscriptionSettingsModel::deleteDownloadTask() {
    QPointer<TranscriptionSettingsModel> self(this);
    if (QPointer<LocalModelManager> manager = manager_)
        co_await manager->deleteDownload();
    if (!self)
        co_return;
    transcriptionModel_ = LocalAISettings::transcriptionModel();
    emit changed();
}

QString TranscriptionSettingsModel::percentText(double fraction) {
    const double clamped = fraction > 0 ? std::min(fraction, 1.0) : 0.0;  // NaN counts as none
    const double percent = std::trunc(clamped * 100);
    return QString::number(int(percent)) + u'%';
}

QString TranscriptionSettingsModel::fileSizeText(qint64 bytes) {
    // Whole units up to megabytes, one decimal from gigabytes on, as file sizes are usually shown.
    const int decimals = bytes >= 1'000'000'000 ? 1 : 0;
    return QLocale(QLocale::English).formattedDataSize(bytes, decimals, QLocale::DataSizeSIFormat);
}

}  // namespace tessarine

#include "moc_TranscriptionSettingsModel.cpp"
