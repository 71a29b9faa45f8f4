#include "app/LocalBackendHelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRandomGenerator>

#include <sys/prctl.h>
#include <csignal>

#include "backend/SupabaseConfig.h"
#include "foundation/Log.h"
#include "settings/UpdateFeed.h"

namespace tessarine {

namespace {

const Logger helpersLog{u"LocalBackend"};

// 32 random bytes as base64url: a path segment and a header value without escaping.
QString newSecret() {
    QByteArray raw(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString program(const char* variable, const QString& name) {
    const QString named = qEnvironmentVariable(variable);
    if (!named.isEmpty())
        return named;
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../lib/tessarine/") + name);
}

// Reads the child's "NAME=value" lines up to the empty line that ends them (or the first line,
// when `first` is set). Empty when the child ends or stays silent until the deadline.
QList<QPair<QString, QString>> readSettings(QProcess& process, int timeoutMs, bool first) {
    QList<QPair<QString, QString>> settings;
    QByteArray pending;
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!process.canReadLine() && !process.waitForReadyRead(int(deadline.remainingTime())))
            return {};
        while (process.canReadLine()) {
            const QString line = QString::fromUtf8(process.readLine()).trimmed();
            if (line.isEmpty())
                return settings;
            const qsizetype equals = line.indexOf(u'=');
            if (equals > 0)
                settings.append({line.left(equals), line.mid(equals + 1)});
            if (first)
                return settings;
        }
    }
    return {};
}

std::unique_ptr<QProcess> launch(const QString& command, const QProcessEnvironment& environment,
                                 QIODevice::OpenMode mode = QIODevice::ReadOnly) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(command);
    process->setProcessEnvironment(environment);
    // Its failures are the user's to read beside ours; its settings are ours alone.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A helper never outlives the application, however it ends.
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start(mode);
    return process;
}

void end(std::unique_ptr<QProcess>& process, int graceMs) {
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(graceMs)) {
            process->kill();
            process->waitForFinished(graceMs);
        }
    }
    process.reset();
}

}  // namespace

bool LocalBackendHelpers::needed() {
    return qEnvironmentVariable("TESSARINE_BACKEND_URL").trimmed().isEmpty() &&
           !SupabaseConfig::detail::hasBuiltInAddress();
}

LocalBackendHelpers::Options LocalBackendHelpers::defaultOptions() {
    Options options;
    options.backendProgram =
        program("TESSARINE_LOCAL_BACKEND", QStringLiteral("tessarine-local-backend"));
    options.roomProgram = program("TESSARINE_LOCAL_ROOM", QStringLiteral("tessarine-local-room"));
    return options;
}

LocalBackendHelpers::LocalBackendHelpers(Options options) : options_(std::move(options)) {}

LocalBackendHelpers::~LocalBackendHelpers() {
    stop();
}

bool LocalBackendHelpers::start() {
    if (!QFileInfo(options_.backendProgram).isExecutable()) {
        helpersLog(
            QStringLiteral("No backend is configured and its local stand-in is not "
                           "installed, so cloud features are unavailable."));
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("TESSARINE_LOCAL_BACKEND_SECRET"));
    environment.remove(QStringLiteral("TESSARINE_ROOM_API_SECRET"));
    environment.remove(QStringLiteral("TESSARINE_LOCAL_ROOM_URL"));

    // The room first: the backend's token server names its address and signs with its secret.
    if (QFileInfo(options_.roomProgram).isExecutable()) {
        QProcessEnvironment roomEnvironment = environment;
        const QString roomSecret = newSecret();
        roomEnvironment.insert(QStringLiteral("TESSARINE_ROOM_API_SECRET"), roomSecret);
        room_ = launch(options_.roomProgram, roomEnvironment);
        const auto settings = readSettings(*room_, options_.startTimeoutMs, true);
        if (settings.size() == 1 && settings[0].first == u"TESSARINE_LOCAL_ROOM_URL") {
            environment.insert(QStringLiteral("TESSARINE_ROOM_API_SECRET"), roomSecret);
            environment.insert(settings[0].first, settings[0].second);
        } else {
            helpersLog(QStringLiteral("The local room of practice calls did not start."));
            end(room_, options_.stopGraceMs);
        }
    }

    environment.insert(QStringLiteral("TESSARINE_LOCAL_BACKEND_SECRET"), newSecret());
    // Its input stays open: the one-time links for the browser go there.
    backend_ = launch(options_.backendProgram, environment, QIODevice::ReadWrite);
    const auto settings = readSettings(*backend_, options_.startTimeoutMs, false);
    QString url;
    QString key;
    for (const auto& [name, value] : settings) {
        if (name == u"TESSARINE_BACKEND_URL")
            url = value;
        else if (name == u"TESSARINE_BACKEND_ANON_KEY")
            key = value;
    }
    if (SupabaseConfig::detail::parseBaseURL(url).isEmpty() || key.isEmpty()) {
        helpersLog(
            QStringLiteral("The local stand-in of the backend did not start, so cloud "
                           "features are unavailable."));
        stop();
        return false;
    }
    base_ = SupabaseConfig::detail::parseBaseURL(url);
    // The backend's own addresses, and those of the services it stands in for, unless this run
    // names others.
    for (const auto& [name, value] : settings) {
        const bool ours = name == u"TESSARINE_BACKEND_URL" ||
                          name == u"TESSARINE_BACKEND_ANON_KEY" ||
                          name == u"TESSARINE_PRACTICE_TOKEN_URL";
        // The stand-in's feed names this very build, so Help finds it current; a feed of the
        // build or the environment comes first.
        const bool feed =
            name == u"TESSARINE_UPDATE_FEED_URL" && UpdateFeed::feedAddress().isEmpty();
        const bool standIn =
            (name == u"TESSARINE_VIDEO_EMBED_URL" || name == u"TESSARINE_GRANOLA_API_URL") &&
            qEnvironmentVariableIsEmpty(name.toLatin1().constData());
        if (ours || feed || standIn)
            qputenv(name.toLatin1().constData(), value.toUtf8());
    }
    // The loopback room offers only 127.0.0.1; the client gathers there too.
    if (room_ && qEnvironmentVariableIsEmpty("TESSARINE_ROOM_ICE_ADDRESSES"))
        qputenv("TESSARINE_ROOM_ICE_ADDRESSES", "127.0.0.1");
    helpersLog(
        QStringLiteral("No backend is configured; signing in to the local stand-in on "
                       "127.0.0.1, which answers this user only."));
    return true;
}

void LocalBackendHelpers::stop() {
    end(backend_, options_.stopGraceMs);
    end(room_, options_.stopGraceMs);
    base_.clear();
}

QUrl LocalBackendHelpers::browserLink(const QUrl& url) {
    const QString base = base_.toString(QUrl::FullyEncoded);
    const QString address = url.toString(QUrl::FullyEncoded);
    if (base.isEmpty() || !backend_ || backend_->state() != QProcess::Running ||
        !address.startsWith(base)) {
        return url;
    }
    const QString ticket = newSecret();
    backend_->write("open " + ticket.toLatin1() + ' ' + address.mid(base.size()).toLatin1() + '\n');
    backend_->waitForBytesWritten(1000);
    QUrl link = base_;
    link.setPath(QStringLiteral("/once/") + ticket);
    return link;
}

}  // namespace tessarine
