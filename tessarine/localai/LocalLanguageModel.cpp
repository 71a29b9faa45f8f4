#include "localai/LocalLanguageModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>
#include <QCoroSignal>
#include <atomic>
#include <cstdio>

#include "foundation/BYOKSettings.h"
#include "foundation/Json.h"
#include "foundation/LocalAISettings.h"
#include "foundation/Log.h"
#include "foundation/NotificationHub.h"
#include "foundation/UserDefaults.h"
#include "localai/BYOKKeychain.h"
#include "localai/TranscriptionSettingsModel.h"

namespace tessarine {

namespace {

const Logger modelLog{u"LocalLanguageModel"};

// The address this service last wrote as the Custom server, and the model it named: while the
// settings still hold them, the provider is the service's and follows the engine's new port.
constexpr QLatin1String writtenURLKey{"LocalLanguageModel.serverURL"};
constexpr QLatin1String writtenModelKey{"LocalLanguageModel.model"};

// The engine a service of this process runs: its address and its secret, for the one request
// path that may carry the secret (BYOKEngine's Custom provider at that very address).
struct Owned {
    QMutex mutex;
    QUrl address;
    QString key;
    int contextTokens = 0;
};

// Whether `url` lies at the owned engine's address (same scheme, host and port, below its path).
// The caller holds the mutex.
bool atOwnedAddress(const Owned& o, const QUrl& url) {
    if (o.address.isEmpty() || o.key.isEmpty())
        return false;
    if (url.scheme() != o.address.scheme() || url.host() != o.address.host() ||
        url.port() != o.address.port() || !url.userInfo().isEmpty())
        return false;
    QString base = o.address.path();
    if (!base.endsWith(u'/'))
        base += u'/';
    return url.path().startsWith(base);
}
Owned& owned() {
    static Owned value;
    return value;
}

// The service of this process (the application has one), while it lives.
QPointer<LocalLanguageModel>& service() {
    static QPointer<LocalLanguageModel> value;
    return value;
}

QString modelsFolder() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return dataHome + QStringLiteral("/Murmeltide/Models");
}

// Where the speech library's converter puts a language model's set: the repository's name in
// lower case, then the precision ("HuggingFaceTB/SmolLM3-3B" at "q4_k_m": "smollm3-3b/q4_k_m").
QString setFolderName(const QString& repository, const QString& precision) {
    return repository.section(u'/', -1).toLower() + u'/' + precision;
}

// A secret of 256 bits, as text an HTTP header carries.
QString newKey() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          bytes.size() / int(sizeof(quint32)));
    return QString::fromLatin1(bytes.toHex());
}

// The engine's one line: "language-model: http://127.0.0.1:PORT/v1 MODEL". Anything but a plain
// http address on this computer's loopback with a port is refused: the key goes there.
std::optional<std::pair<QUrl, QString>> readAddressLine(const QString& line) {
    static const QString prefix = QStringLiteral("language-model: ");
    if (!line.startsWith(prefix))
        return std::nullopt;
    const QStringList parts = line.mid(prefix.size()).split(u' ', Qt::SkipEmptyParts);
    if (parts.size() != 2)
        return std::nullopt;
    const QUrl url(parts[0], QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http" || url.host() != u"127.0.0.1" ||
        url.port() <= 0 || !url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return std::pair{url, parts[1]};
}

// The checkpoint a made set's manifest says it was made from ("repository", as the converter
// writes it), when that reads as a hub repository: an owner and a name of letters, digits and
// "._-". The card shows it; anything else in the file is not taken for a name.
QString manifestRepository(const QString& folder) {
    const QString path = folder + QStringLiteral("/manifest.json");
    QFile file(path);
    if (QFileInfo(path).isSymLink() || !file.open(QIODevice::ReadOnly))
        return {};
    // A manifest is a few kilobytes; a file far larger is none.
    const QJsonObject manifest = QJsonDocument::fromJson(file.read(1 << 20)).object();
    static const QRegularExpression shape(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,95}/[A-Za-z0-9][A-Za-z0-9._-]{0,95}$"));
    const QString repository = json::string(manifest, u"repository").value_or(QString());
    return shape.match(repository).hasMatch() ? repository : QString();
}

qint64 folderBytes(const QString& folder) {
    qint64 bytes = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        bytes += files.fileInfo().size();
    }
    return bytes;
}

}  // namespace

struct LocalLanguageModel::Run {
    std::stop_source stop;
    std::atomic<double> latest{0};
    std::atomic<bool> pending{false};
    bool cancelled = false;
};

LocalLanguageModel::Hub LocalLanguageModel::Hub::huggingFace(QString repository,
                                                             QString precision) {
    const std::string repo = repository.toStdString();
    const std::string precise = precision.toStdString();
    // The hub's module is opened with the first of these calls, never at launch.
    const auto hub = [] {
        QString error;
        OnDevice::Downloads* downloads = OnDevice::downloads(&error);
        if (!downloads)
            throw std::runtime_error("The model hub's module cannot be opened: " +
                                     error.toStdString());
        return downloads;
    };
    return {
        [hub, repo](std::stop_token stop) -> qint64 {
            return hub()->languageModelDownloadBytes(repo, stop);
        },
        [hub, repo, precise](const std::filesystem::path& folder,
                             const std::function<void(double)>& progress, std::stop_token stop) {
            hub()->makeLanguageModel(repo, precise, folder, progress, stop);
        },
        [repo] {
            if (OnDevice::Downloads* downloads = OnDevice::downloads())
                downloads->removeLanguageModelCheckpoint(repo);
        },
    };
}

LocalLanguageModel::LocalLanguageModel(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {
    service() = this;
    setFolder_ =
        options_.setFolder.isEmpty()
            ? modelsFolder() + u'/' + setFolderName(options_.repository, options_.precision)
            : options_.setFolder;
    startDeadline_.setSingleShot(true);
    connect(&startDeadline_, &QTimer::timeout, this, &LocalLanguageModel::engineTimedOut);
    // A write of the mode or the provider is seen at once; the address field's keystrokes reach
    // settingsChanged from the page.
    NotificationHub::instance().observe(QString(LocalAISettings::changedNotification), this,
                                        [this](const QVariantMap&) { settingsChanged(); });
    if (auto* app = QCoreApplication::instance()) {
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (run_)
                run_->stop.request_stop();
            stopEngine();
        });
    }
    refreshFromDisk();
}

LocalLanguageModel::~LocalLanguageModel() {
    if (run_)
        run_->stop.request_stop();
    stopEngine();
}

LocalLanguageModel& LocalLanguageModel::shared() {
    static auto* model = [] {
        Options options;
        options.hub = Hub::huggingFace(options.repository, options.precision);
        return new LocalLanguageModel(std::move(options));
    }();
    return *model;
}

QCoro::Task<> LocalLanguageModel::untilOwnEngineStarted() {
    const QPointer<LocalLanguageModel> model = service();
    if (!model || model->thread() != QThread::currentThread())
        co_return;
    while (model && model->engine_ == Engine::Starting && model->isOurs())
        co_await qCoro(model.data(), &LocalLanguageModel::engineChanged);
}

std::optional<QString> LocalLanguageModel::keyFor(const QUrl& url) {
    Owned& o = owned();
    QMutexLocker lock(&o.mutex);
    if (!atOwnedAddress(o, url))
        return std::nullopt;
    return o.key;
}

std::optional<int> LocalLanguageModel::contextFor(const QUrl& url) {
    Owned& o = owned();
    QMutexLocker lock(&o.mutex);
    if (!atOwnedAddress(o, url) || o.contextTokens <= 0)
        return std::nullopt;
    return o.contextTokens;
}

QString LocalLanguageModel::stateName() const {
    switch (state_) {
        case State::NotDownloaded:
            return QStringLiteral("notDownloaded");
        case State::Downloading:
            return QStringLiteral("downloading");
        case State::Failed:
            return QStringLiteral("failed");
        case State::Downloaded:
            return QStringLiteral("downloaded");
    }
    return {};
}

QString LocalLanguageModel::engineName() const {
    switch (engine_) {
        case Engine::Stopped:
            return QStringLiteral("stopped");
        case Engine::Starting:
            return QStringLiteral("starting");
        case Engine::Running:
            return QStringLiteral("running");
        case Engine::Failed:
            return QStringLiteral("failed");
    }
    return {};
}

QString LocalLanguageModel::repository() const {
    return madeFrom_.isEmpty() ? options_.repository : madeFrom_;
}

QString LocalLanguageModel::titleOf(const QString& repository) {
    return repository.section(u'/', -1).replace(u'-', u' ');
}

QString LocalLanguageModel::origin() const {
    return QStringLiteral("made on this computer from ") + repository();
}

QString LocalLanguageModel::sizeText() const {
    const auto size = &TranscriptionSettingsModel::fileSizeText;
    if (state_ == State::Downloaded)
        return tr("%1 on this computer").arg(size(setBytes_));
    if (downloadBytes_ >= 0)
        return tr("Fetches %1; about %2 stays on this computer")
            .arg(size(downloadBytes_), size(options_.approximateSetBytes));
    return tr("About %1 stays on this computer").arg(size(options_.approximateSetBytes));
}

QString LocalLanguageModel::percentText() const {
    return TranscriptionSettingsModel::percentText(progress_);
}

QString LocalLanguageModel::engineText() const {
    switch (engine_) {
        case Engine::Stopped:
            return {};
        case Engine::Starting:
            return engineMessage_.isEmpty() ? tr("Starting on this computer...") : engineMessage_;
        case Engine::Running:
            return tr("Answering on this computer at %1").arg(address_.toString());
        case Engine::Failed:
            return engineMessage_;
    }
    return {};
}

QString LocalLanguageModel::runner() const {
    if (!options_.runner.isEmpty())
        return options_.runner;
    const QString environment = qEnvironmentVariable("TESSARINE_RUN_LANGUAGE_MODEL");
    if (!environment.isEmpty())
        return environment;
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() +
           QStringLiteral("/../lib/tessarine/run-language-model");
}

bool LocalLanguageModel::isMade() const {
    const QDir folder(setFolder_);
    if (!QFileInfo(folder.filePath(QStringLiteral("manifest.json"))).isFile())
        return false;
    // The model file is the set's own, not a link to somewhere else.
    for (const QFileInfo& file :
         folder.entryInfoList({QStringLiteral("*.gguf")}, QDir::Files | QDir::NoSymLinks)) {
        if (file.size() > 0)
            return true;
    }
    return false;
}

bool LocalLanguageModel::isOurs() const {
    if (BYOKSettings::provider() != BYOKProvider::Custom)
        return false;
    const QString typed = BYOKSettings::customServerURL().trimmed();
    return typed.isEmpty() ||
           typed == UserDefaults::standard().string(writtenURLKey).value_or(QString());
}

void LocalLanguageModel::setState(State state, double progress, QString message) {
    const bool made = state == State::Downloaded;
    const qint64 bytes = made ? folderBytes(setFolder_) : options_.approximateSetBytes;
    QString madeFrom = made ? manifestRepository(setFolder_) : QString();
    if (state == state_ && progress == progress_ && message == message_ && bytes == setBytes_ &&
        madeFrom == madeFrom_)
        return;
    state_ = state;
    progress_ = progress;
    message_ = std::move(message);
    setBytes_ = bytes;
    madeFrom_ = std::move(madeFrom);
    emit stateChanged();
}

void LocalLanguageModel::setEngine(Engine engine, QString message) {
    if (engine == engine_ && message == engineMessage_)
        return;
    engine_ = engine;
    engineMessage_ = std::move(message);
    emit engineChanged();
}

void LocalLanguageModel::refreshFromDisk() {
    if (run_)
        return;
    setState(isMade() ? State::Downloaded : State::NotDownloaded);
}

void LocalLanguageModel::writeFirstLaunchDefaults() {
    // Only a user who never chose: a stored provider, whichever, is a choice and stays, and so
    // is a key saved for the provider an unset choice reads as (that user writes with it).
    if (!UserDefaults::standard().contains(BYOKSettings::providerKey) &&
        !BYOKKeychain::holdsKey(BYOKSettings::provider())) {
        modelLog(QStringLiteral("no provider chosen yet: Private Mode uses ") + title() +
                 QStringLiteral(" on this computer"));
        BYOKSettings::setProvider(BYOKProvider::Custom);
    }
    settingsChanged();
}

bool LocalLanguageModel::wanted() const {
    return LocalAISettings::isPrivateMode() && state_ == State::Downloaded && isOurs();
}

void LocalLanguageModel::settingsChanged() {
    const bool want = wanted();
    if (want && !process_ && engine_ != Engine::Failed) {
        recentEnds_.clear();
        startEngine();
    } else if (!want && (process_ || engine_ == Engine::Failed)) {
        stopEngine();
        setEngine(Engine::Stopped);
    }
    emit engineChanged();
}

void LocalLanguageModel::fetchDownloadSize() {
    if (sizeAsked_ || !options_.hub.downloadBytes)
        return;
    sizeAsked_ = true;
    QPointer<LocalLanguageModel> self(this);
    const auto measure = options_.hub.downloadBytes;
    [](QPointer<LocalLanguageModel> self,
       std::function<qint64(std::stop_token)> measure) -> QCoro::Task<> {
        const qint64 bytes = co_await QtConcurrent::run([measure]() -> qint64 {
            try {
                return measure({});
            } catch (const std::exception& error) {
                modelLog(QStringLiteral("the download's size is not known: ") +
                         QString::fromStdString(error.what()));
                return -1;
            }
        });
        if (!self)
            co_return;
        self->downloadBytes_ = bytes;
        // Asked again the next time the page shows, when the hub did not answer.
        self->sizeAsked_ = bytes >= 0;
        emit self->stateChanged();
    }(self, measure);
}

void LocalLanguageModel::download() {
    if (run_ || isMade())
        return refreshFromDisk();
    run_ = std::make_shared<Run>();
    setState(State::Downloading, 0);
    runDownload(run_);
}

QCoro::Task<> LocalLanguageModel::runDownload(std::shared_ptr<Run> run) {
    QPointer<LocalLanguageModel> self(this);
    const auto make = options_.hub.make;
    const std::filesystem::path folder = setFolder_.toStdString();
    // Reports come on the library's threads; a burst of them costs one hop to this thread.
    const auto progress = [self, run](double fraction) {
        run->latest = fraction;
        if (run->pending.exchange(true))
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, run] {
                run->pending = false;
                if (self && self->run_ == run && !run->cancelled)
                    self->setState(State::Downloading, run->latest);
            },
            Qt::QueuedConnection);
    };
    const std::stop_token stop = run->stop.get_token();
    const QString failure = co_await QtConcurrent::run([make, folder, progress, stop]() -> QString {
        try {
            if (!make)
                return QStringLiteral("This build cannot make the language model.");
            make(folder, progress, stop);
            return {};
        } catch (const std::exception& error) {
            const QString text = QString::fromStdString(error.what());
            return text.isEmpty() ? QStringLiteral("The language model could not be made.") : text;
        }
    });
    if (!self || self->run_ != run)
        co_return;
    self->run_.reset();
    if (run->cancelled) {
        self->setState(State::NotDownloaded, 0,
                       QStringLiteral("Download stopped; what arrived is kept for the next one."));
    } else if (failure.isEmpty() && self->isMade()) {
        modelLog(self->title() + QStringLiteral(" is made in ") + self->setFolder_);
        self->setState(State::Downloaded);
        self->settingsChanged();
    } else {
        // A converter that reported success without a whole set is a failure too: nothing
        // half-made is ever loaded.
        self->setState(State::Failed, 0,
                       failure.isEmpty()
                           ? QStringLiteral("The language model was not made whole; try again.")
                           : failure);
    }
}

void LocalLanguageModel::cancelDownload() {
    if (!run_)
        return;
    run_->cancelled = true;
    run_->stop.request_stop();
    // The state says so at once; the worker's end is dropped when it comes.
    const auto run = std::move(run_);
    setState(State::NotDownloaded, 0,
             QStringLiteral("Download stopped; what arrived is kept for the next one."));
}

void LocalLanguageModel::deleteDownload() {
    cancelDownload();
    stopEngine();
    setEngine(Engine::Stopped);
    // Only the set's own files: its manifest, the model files and the partial writes the
    // converter leaves beside them; a file the user put there stays, and so does the folder then.
    QDir folder(setFolder_);
    if (QFileInfo(setFolder_).isSymLink())
        return refreshFromDisk();
    for (const QFileInfo& file :
         folder.entryInfoList({QStringLiteral("manifest.json"), QStringLiteral("*.gguf"),
                               QStringLiteral("*.partial")},
                              QDir::Files | QDir::Hidden | QDir::System))
        QFile::remove(file.filePath());  // a link itself, never what it points at
    folder.rmdir(setFolder_);
    if (options_.hub.removeFetched)
        options_.hub.removeFetched();
    refreshFromDisk();
    emit engineChanged();
}

void LocalLanguageModel::startEngine() {
    const QString command = runner();
    if (!QFileInfo(command).isExecutable()) {
        setEngine(Engine::Failed,
                  QStringLiteral("The language model's engine is not installed on this computer."));
        return;
    }
    key_ = newKey();
    auto* process = new QProcess(this);
    process_ = process;
    pendingOutput_.clear();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The secret goes in the child's environment, which only this user can read.
    environment.insert(QStringLiteral("TESSARINE_LANGUAGE_MODEL_KEY"), key_);
    process->setProcessEnvironment(environment);
    // The engine's progress and failures are its standard error, the user's to read.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(process, &QProcess::readyReadStandardOutput, this, &LocalLanguageModel::engineOutput);
    connect(process, &QProcess::finished, this, [this, process] {
        if (process == process_)
            engineEnded();
        process->deleteLater();
    });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart && process == process_)
            engineEnded();
    });
    setEngine(Engine::Starting, engine_ == Engine::Starting ? engineMessage_ : QString());
    modelLog(QStringLiteral("starting ") + title() + QStringLiteral(" (") + command +
             QStringLiteral(")"));
    process->start(command, {QStringLiteral("--model"), setFolder_, QStringLiteral("--context"),
                             QString::number(options_.contextTokens)});
    startDeadline_.start(options_.startTimeoutMs);
}

void LocalLanguageModel::engineOutput() {
    if (!process_)
        return;
    pendingOutput_ += process_->readAllStandardOutput();
    qsizetype end;
    while ((end = pendingOutput_.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pendingOutput_.left(end)).trimmed();
        pendingOutput_.remove(0, end + 1);
        if (const auto address = readAddressLine(line))
            adoptAddress(address->first, address->second);
    }
}

void LocalLanguageModel::adoptAddress(const QUrl& address, const QString& model) {
    startDeadline_.stop();
    address_ = address;
    modelName_ = model;
    {
        Owned& o = owned();
        QMutexLocker lock(&o.mutex);
        o.address = address;
        o.key = key_;
        o.contextTokens = options_.contextTokens;
    }
    // The Custom provider follows the new port while it is still the one this service wrote; a
    // server the user typed is theirs and stays. What this service wrote is noted first: a page
    // that shows the address hears of the write at once and asks isOurs() before this returns.
    if (isOurs()) {
        UserDefaults& defaults = UserDefaults::standard();
        defaults.set(writtenURLKey, address.toString());
        BYOKSettings::setCustomServerURL(address.toString());
        const QString storedModel =
            defaults.string(BYOKSettings::modelKeyPrefix + toString(BYOKProvider::Custom))
                .value_or(QString())
                .trimmed();
        if (storedModel.isEmpty() ||
            storedModel == defaults.string(writtenModelKey).value_or(QString())) {
            defaults.set(writtenModelKey, model);
            BYOKSettings::setModel(model, BYOKProvider::Custom);
        }
    }
    modelLog(title() + QStringLiteral(" answers at ") + address.toString());
    std::fprintf(stderr, "tessarine: Private Mode's notes are written by %s at %s (model %s)\n",
                 qPrintable(title()), qPrintable(address.toString()), qPrintable(model));
    setEngine(Engine::Running);
    emit engineReady();
}

void LocalLanguageModel::forgetAddress() {
    address_.clear();
    modelName_.clear();
    key_.clear();
    Owned& o = owned();
    QMutexLocker lock(&o.mutex);
    o.address.clear();
    o.key.clear();
    o.contextTokens = 0;
}

void LocalLanguageModel::engineEnded() {
    startDeadline_.stop();
    QPointer<QProcess> ended = process_;
    const int code = ended ? ended->exitCode() : -1;
    const bool crashed = !ended || ended->exitStatus() == QProcess::CrashExit;
    process_.clear();
    forgetAddress();
    if (stopping_ || !wanted()) {
        setEngine(Engine::Stopped);
        return;
    }
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    recentEnds_.append(now);
    while (!recentEnds_.isEmpty() && recentEnds_.first() < now - 60'000)
        recentEnds_.removeFirst();
    const QString how = crashed ? QStringLiteral("stopped unexpectedly")
                                : QStringLiteral("ended with code ") + QString::number(code);
    if (recentEnds_.size() >= options_.restartLimit) {
        modelLog(QStringLiteral("the engine ") + how + QStringLiteral(" again; leaving it off"));
        setEngine(Engine::Failed, QStringLiteral("The language model ") + how +
                                      QStringLiteral(" several times in a minute, so it is off "
                                                     "until Private Mode is turned on again."));
        return;
    }
    modelLog(QStringLiteral("the engine ") + how + QStringLiteral("; starting it again"));
    setEngine(Engine::Starting,
              QStringLiteral("The language model ") + how + QStringLiteral("; starting it again."));
    startEngine();
}

void LocalLanguageModel::engineTimedOut() {
    if (!process_)
        return;
    modelLog(QStringLiteral("the engine named no address in time; stopping it"));
    stopEngine();
    setEngine(Engine::Failed,
              QStringLiteral("The language model did not start in time, so it is off until "
                             "Private Mode is turned on again."));
}

void LocalLanguageModel::stopEngine() {
    startDeadline_.stop();
    QPointer<QProcess> process = process_;
    if (!process) {
        forgetAddress();
        return;
    }
    stopping_ = true;
    process->terminate();
    if (!process->waitForFinished(options_.stopGraceMs)) {
        process->kill();
        process->waitForFinished(1000);
    }
    stopping_ = false;
    if (process_ == process)
        process_.clear();
    forgetAddress();
}

}  // namespace tessarine

#include "moc_LocalLanguageModel.cpp"
