#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>

#include <QCoroQmlTask>
#include <QCoroTask>

#include "foundation/LocalAISettings.h"
#include "localai/LocalModelManager.h"

namespace tessarine {

// What the transcription settings page shows and does: the on-device model's state from the
// model manager, and the choice between it and the cloud transcription. The choice and the mode
// are read when the page is made and each time it is shown, not followed while it stays up.
class TranscriptionSettingsModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    // The shared manager unless one is given before the page completes.
    Q_PROPERTY(tessarine::LocalModelManager* manager READ manager WRITE setManager NOTIFY changed)
    Q_PROPERTY(QString stateName READ stateName NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)
    Q_PROPERTY(QString downloadSizeText READ downloadSizeText NOTIFY changed)
    Q_PROPERTY(QString stoppedNote READ stoppedNote NOTIFY changed)
    // The "…" menu with Delete Download: for a set on disk, and for what a download that did
    // not finish left there.
    Q_PROPERTY(bool showsDeleteMenu READ showsDeleteMenu NOTIFY changed)
    Q_PROPERTY(QString transcriptionModel READ transcriptionModelRaw NOTIFY changed)
    Q_PROPERTY(bool isOfflineMode READ isOfflineMode NOTIFY changed)
    Q_PROPERTY(bool parakeetActive READ parakeetActive NOTIFY changed)
    Q_PROPERTY(bool showsParakeetUse READ showsParakeetUse NOTIFY changed)
    Q_PROPERTY(bool cloudActive READ cloudActive NOTIFY changed)
    Q_PROPERTY(bool showsCloudUse READ showsCloudUse NOTIFY changed)

public:
    using TranscriptionModel = LocalAISettings::TranscriptionModel;

    explicit TranscriptionSettingsModel(QObject* parent = nullptr);

    void classBegin() override {}
    void componentComplete() override;

    LocalModelManager* manager() const { return manager_; }
    void setManager(LocalModelManager* manager);

    QString stateName() const;
    double progress() const;
    QString progressText() const { return percentText(progress()); }
    QString failureMessage() const;
    // The size line: before the download what it fetches and what stays on this computer,
    // during it what it does (the bytes fetched of all, then the making of the set) and what
    // stays, after it the set's own size, and after one that did not finish what it left.
    QString downloadSizeText() const;
    // What a download the user stopped left, in one sentence; empty otherwise.
    QString stoppedNote() const;
    bool showsDeleteMenu() const;
    QString transcriptionModelRaw() const { return LocalAISettings::toString(transcriptionModel_); }
    bool isOfflineMode() const { return isOfflineMode_; }
    bool parakeetActive() const;
    bool showsParakeetUse() const;
    bool cloudActive() const {
        return !isOfflineMode_ && transcriptionModel_ == TranscriptionModel::AppleSpeech;
    }
    bool showsCloudUse() const {
        return !isOfflineMode_ && transcriptionModel_ != TranscriptionModel::AppleSpeech;
    }

    // Each time the page appears: the state from the disk, the choice and the mode from the store.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void download();
    Q_INVOKABLE void cancelDownload();
    Q_INVOKABLE void useParakeet();
    Q_INVOKABLE void useCloud();
    // Unasked for confirmation; the choice shown afterwards is the stored one.
    Q_INVOKABLE QCoro::QmlTask deleteDownload() { return deleteDownloadTask(); }
    QCoro::Task<> deleteDownloadTask();

    // The fraction as a whole percentage, truncated: 0.4567 gives "45%".
    static QString percentText(double fraction);
    // A size in decimal units as files are shown: 495,000,000 gives "495 MB".
    static QString fileSizeText(qint64 bytes);

signals:
    void changed();

private:
    void setChoice(TranscriptionModel model);
    // Whether the next download makes the set on this computer from the publisher's checkpoint.
    bool makesSetHere() const;

    QPointer<LocalModelManager> manager_;
    QMetaObject::Connection managerConnection_;
    TranscriptionModel transcriptionModel_;
    bool isOfflineMode_;
};

}  // namespace tessarine
