#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

#include "localai/OnDeviceEngine.h"

namespace tessarine {

// The language model of Private Mode on this computer: a set made here from its publisher's
// checkpoint (a GGUF file and its manifest), and the engine that answers for it, a child process
// (scripts/run-language-model) that serves chat completions on a loopback port behind a secret
// key. The engine runs only while Private Mode is on, the set is made and the provider is the
// Custom one this service points at its address; the key goes to that address and nowhere else.
// GUI thread only.
class LocalLanguageModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application's one language model is handed to the views.")
    Q_PROPERTY(QString stateName READ stateName NOTIFY stateChanged)
    Q_PROPERTY(double progress READ progress NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)
    Q_PROPERTY(QString engineName READ engineName NOTIFY engineChanged)
    Q_PROPERTY(QString engineMessage READ engineMessage NOTIFY engineChanged)
    Q_PROPERTY(QString title READ title NOTIFY stateChanged)
    Q_PROPERTY(QString origin READ origin NOTIFY stateChanged)
    Q_PROPERTY(qint64 downloadBytes READ downloadBytes NOTIFY stateChanged)
    Q_PROPERTY(qint64 setBytes READ setBytes NOTIFY stateChanged)
    Q_PROPERTY(bool isOurs READ isOurs NOTIFY engineChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY stateChanged)
    Q_PROPERTY(QString percentText READ percentText NOTIFY stateChanged)
    Q_PROPERTY(QString engineText READ engineText NOTIFY engineChanged)

public:
    enum class State { NotDownloaded, Downloading, Failed, Downloaded };
    enum class Engine { Stopped, Starting, Running, Failed };

    // What the service asks of the model hub's module; the hub's own unless a test gives others.
    struct Hub {
        // The bytes the download fetches, by the hub's listing; blocking, throws when unlisted.
        std::function<qint64(std::stop_token)> downloadBytes;
        // Makes the set in its folder (fraction 0..1 on the library's threads); blocking, throws
        // std::exception with one sentence; a stop request ends it, keeping what arrived.
        std::function<void(const std::filesystem::path& folder,
                           const std::function<void(double)>& progress, std::stop_token)>
            make;
        // Removes what the download fetched beside the set (the checkpoint); never throws.
        std::function<void()> removeFetched;

        static Hub huggingFace(QString repository, QString precision);
    };

    struct Options {
        // The publisher's checkpoint on the hub and the precision the set is made at.
        QString repository = QStringLiteral("HuggingFaceTB/SmolLM3-3B");
        QString precision = QStringLiteral("q4_k_m");
        // The set's folder; empty: the speech library's models folder, named after both above.
        QString setFolder;
        // The engine's command; empty: $TESSARINE_RUN_LANGUAGE_MODEL, else run-language-model in
        // the application's lib/tessarine folder (/usr/lib/tessarine when installed).
        QString runner;
        // What the set takes on disk before it is made, for the size shown first.
        qint64 approximateSetBytes = 1'920'000'000;
        // An engine that ends this many times within a minute is left stopped with its reason.
        int restartLimit = 3;
        // How long the engine has to print its address.
        int startTimeoutMs = 300'000;
        // The tokens the engine holds for one call, prompt and reply together: what a 40-minute
        // meeting's notes need in one pass (SmolLM3 3B's server holds about 2.7 GB with them).
        // Longer prompts are cut to fit.
        int contextTokens = 12288;
        // How long a stop waits after SIGTERM before the engine is killed.
        int stopGraceMs = 5'000;
        Hub hub;
    };

    explicit LocalLanguageModel(Options options, QObject* parent = nullptr);
    ~LocalLanguageModel() override;

    // The application's one, over the hub; made on first use.
    static LocalLanguageModel& shared();
    // Until the engine of this computer that the Custom provider points at has started: at once
    // unless the provider is the service's and its engine is starting, else once the engine names
    // its address, fails or is no longer wanted (its start deadline bounds the wait). A call made
    // meanwhile would go to the address the last run wrote, where no engine of ours answers (and
    // another program may listen by now), or to none on a first launch. On the service's thread;
    // from any other it returns at once.
    static QCoro::Task<> untilOwnEngineStarted();
    // The secret of the engine that answers at `url` when it is the one a service of this process
    // owns (same scheme, host and port, below its path); none for any other address. Any thread.
    static std::optional<QString> keyFor(const QUrl& url);
    // The tokens that engine holds for one call (prompt and reply); none for any other address.
    static std::optional<int> contextFor(const QUrl& url);

    State state() const { return state_; }
    QString stateName() const;
    double progress() const { return progress_; }
    QString message() const { return message_; }
    Engine engine() const { return engine_; }
    QString engineName() const;
    QString engineMessage() const { return engineMessage_; }
    // The model's name, of the set on disk once made (its manifest names the checkpoint it was
    // made from), else of the checkpoint the download makes it from.
    QString title() const { return titleOf(repository()); }
    // "made on this computer from <repository>".
    QString origin() const;
    // That checkpoint's repository on the hub.
    QString repository() const;
    // A model's name as the user reads it: its repository's name with spaces for the hyphens
    // ("HuggingFaceTB/SmolLM2-135M-Instruct": "SmolLM2 135M Instruct").
    static QString titleOf(const QString& repository);
    // -1 until the listing answered (or when it could not).
    qint64 downloadBytes() const { return downloadBytes_; }
    // What the set takes: its files once made, else the approximate size.
    qint64 setBytes() const { return setBytes_; }
    QString setFolder() const { return setFolder_; }
    QString runner() const;
    // The chat-completions base address and model of the running engine; empty otherwise.
    QUrl address() const { return address_; }
    QString modelName() const { return modelName_; }

    // Before the download what it fetches and what stays; once made, what the set takes.
    QString sizeText() const;
    QString percentText() const;
    // Whether the engine answers, and where; its failure when it does not.
    QString engineText() const;

    // The provider is the Custom one at this service's address (or at none yet).
    bool isOurs() const;
    // The set is on disk whole: its manifest and its model file.
    bool isMade() const;

    // The first launch: a user who never chose a provider gets the Custom one pointed at this
    // service. Fetches nothing.
    void writeFirstLaunchDefaults();
    // The settings changed (mode, provider, address): the engine starts or stops to match.
    Q_INVOKABLE void settingsChanged();
    // Asks the hub's listing for the download's size once (in the background).
    Q_INVOKABLE void fetchDownloadSize();
    // Starts making the set unless it runs or is made.
    Q_INVOKABLE void download();
    Q_INVOKABLE void cancelDownload();
    // Stops the engine and a running download, then removes the set and the fetched checkpoint.
    Q_INVOKABLE void deleteDownload();
    // Stops the engine; waits for it to end (SIGTERM, then a kill after the grace).
    void stopEngine();

signals:
    void stateChanged();
    void engineChanged();
    // The engine printed its address (also after a restart).
    void engineReady();

private:
    struct Run;

    void setState(State state, double progress = 0, QString message = {});
    void setEngine(Engine engine, QString message = {});
    void refreshFromDisk();
    QCoro::Task<> runDownload(std::shared_ptr<Run> run);
    void startEngine();
    void engineOutput();
    void engineEnded();
    void engineTimedOut();
    bool wanted() const;
    void forgetAddress();
    void adoptAddress(const QUrl& address, const QString& model);

    Options options_;
    QString setFolder_;
    State state_ = State::NotDownloaded;
    double progress_ = 0;
    QString message_;
    qint64 downloadBytes_ = -1;
    qint64 setBytes_ = 0;
    // The repository the made set's manifest names; empty until made or when it names none.
    QString madeFrom_;
    bool sizeAsked_ = false;
    std::shared_ptr<Run> run_;

    Engine engine_ = Engine::Stopped;
    QString engineMessage_;
    QPointer<QProcess> process_;
    QByteArray pendingOutput_;
    QString key_;
    QUrl address_;
    QString modelName_;
    QList<qint64> recentEnds_;
    QTimer startDeadline_;
    bool stopping_ = false;
};

}  // namespace tessarine
