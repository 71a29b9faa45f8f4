#include "platform/ApplicationInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "foundation/Log.h"
#include "foundation/Paths.h"

namespace tessarine {

namespace {

constexpr Logger applicationInstanceLog{u"ApplicationInstance"};
// A link is a short line; anything longer is not one of ours.
constexpr qsizetype kMaxLineBytes = 16 * 1024;
constexpr qsizetype kMaxLinesPerConnection = 16;
// A line that carries a command instead of a link; links always begin with the scheme.
constexpr QStringView kCommandPrefix = u"command ";

// Whether the other end of a connected local socket runs as this user.
bool peerIsThisUser(const QLocalSocket& socket) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

// A folder only this user can enter: made 0700 when missing, tightened when it is the user's own
// and looser. A link, or a folder of someone else's (another user may have made it first in a
// shared place), is never used.
bool isPrivateFolder(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(name.constData(), 0700) != 0)
        return false;
    return true;
}

// The socket address of a name; false when the name does not fit one.
bool socketAddress(const QString& name, sockaddr_un& address) {
    const QByteArray path = QFile::encodeName(name);
    address = {};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return true;
}

// Whether a server accepts connections on the name now (a name too long for an address is
// left to Qt's socket to judge).
bool someoneListensOn(const QString& name) {
    sockaddr_un address;
    if (!socketAddress(name, address))
        return true;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true;
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    const int error = errno;
    ::close(probe);
    return connected || (error != ENOENT && error != ECONNREFUSED && error != ENOTDIR);
}

}  // namespace

QString ApplicationInstance::defaultServerName() {
    // A run on a data root of its own is an instance of its own.
    if (!qEnvironmentVariableIsEmpty("TESSARINE_DATA_ROOT"))
        return Paths::ensureDirectory(Paths::dataRoot()) + QStringLiteral("/instance.sock");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(runtime).exists())
        return runtime + QStringLiteral("/tessarine.sock");
    // The shared temporary folder is anyone's: the name lives in a folder of this user's own
    // there, else in the data folder, so no other user can take it and hear the links (a
    // sign-in code among them).
    const QString folder = QDir::tempPath() + QStringLiteral("/tessarine-%1").arg(::getuid());
    if (isPrivateFolder(folder))
        return folder + QStringLiteral("/instance.sock");
    return Paths::ensureDirectory(Paths::dataRoot()) + QStringLiteral("/instance.sock");
}

QStringList ApplicationInstance::linksFromArguments(const QStringList& arguments) {
    QStringList links;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments.at(i).startsWith(u"tessarine:", Qt::CaseInsensitive))
            links.append(arguments.at(i));
    return links;
}

QStringList ApplicationInstance::commandsFromArguments(const QStringList& arguments) {
    QStringList commands;
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments.at(i) == u"--quit-completely" && !commands.contains(quitCompletelyCommand))
            commands.append(quitCompletelyCommand);
    return commands;
}

ApplicationInstance::ApplicationInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

ApplicationInstance::~ApplicationInstance() {
    // The name is given up before the lock, so that the next instance's socket is its own.
    delete server_;
    if (claimedDescriptor_ >= 0) {
        ::close(claimedDescriptor_);
        ::unlink(QFile::encodeName(serverName_).constData());
    }
    if (lockDescriptor_ >= 0)
        ::close(lockDescriptor_);
}

bool ApplicationInstance::handToRunningInstance(const QStringList& links,
                                                const QStringList& commands, int timeoutMs) const {
    // Most launches find nobody: a plain connect says so at once, where Qt's socket would be
    // set up first (a tenth of the single-instance check).
    if (!someoneListensOn(serverName_))
        return false;
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // The links may carry a sign-in code: only an instance of this user's hears them.
    if (!peerIsThisUser(socket)) {
        applicationInstanceLog(
            QStringLiteral("the running instance belongs to another user; nothing handed over"));
        return false;
    }
    QByteArray message;
    for (const QString& link : links) {
        QString line = link;
        line.remove(u'\n').remove(u'\r');
        message += line.toUtf8() + '\n';
    }
    for (const QString& command : commands) {
        QString line = kCommandPrefix.toString() + command;
        line.remove(u'\n').remove(u'\r');
        message += line.toUtf8() + '\n';
    }
    if (message.isEmpty())
        message = "\n";  // an empty line only brings the window forward
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool ApplicationInstance::listen() {
    return claim() && serve();
}

bool ApplicationInstance::claim() {
    if (server_ || claimedDescriptor_ >= 0)
        return true;
    // The lock decides who runs: the kernel's lock on the file, which ends with the process
    // that holds it, so a socket file found while holding it was left by one that is gone. The
    // file itself holds nothing (the launch writes and syncs nothing to disk for it) and stays.
    const QByteArray lockPath = QFile::encodeName(serverName_ + QStringLiteral(".lock"));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return false;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return false;
    }
    const QByteArray path = QFile::encodeName(serverName_);
    sockaddr_un address;
    if (!socketAddress(serverName_, address)) {
        applicationInstanceLog(QStringLiteral("cannot listen for later launches: the name ") +
                               serverName_ + QStringLiteral(" is too long for a local socket"));
        ::close(lock);
        return false;
    }
    ::unlink(path.constData());
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Only this user may connect: the socket's mode before bind() is the file's on Linux, so the
    // name is never open to others, not even for a moment.
    const bool bound =
        socket >= 0 && ::fchmod(socket, 0600) == 0 &&
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!bound || ::chmod(path.constData(), 0600) != 0 || ::listen(socket, SOMAXCONN) != 0) {
        applicationInstanceLog(QStringLiteral("cannot listen for later launches: ") +
                               QString::fromLocal8Bit(std::strerror(errno)));
        if (socket >= 0)
            ::close(socket);
        if (bound)
            ::unlink(path.constData());
        ::close(lock);
        return false;
    }
    claimedDescriptor_ = socket;
    lockDescriptor_ = lock;
    return true;
}

bool ApplicationInstance::serve() {
    if (server_)
        return true;
    if (claimedDescriptor_ < 0)
        return false;
    auto* server = new QLocalServer(this);
    // The server takes the socket over and removes the name when it closes.
    if (!server->listen(qintptr(claimedDescriptor_))) {
        applicationInstanceLog(QStringLiteral("cannot listen for later launches: ") +
                               server->errorString());
        delete server;
        return false;
    }
    claimedDescriptor_ = -1;
    connect(server, &QLocalServer::newConnection, this, &ApplicationInstance::accept);
    server_ = server;
    return true;
}

bool ApplicationInstance::isListening() const {
    return server_ && server_->isListening();
}

void ApplicationInstance::accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        if (!peerIsThisUser(*socket)) {
            applicationInstanceLog(QStringLiteral("refused a connection from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setProperty("lines", 0);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (socket->bytesAvailable() > 0)
            read(socket);
    }
}

void ApplicationInstance::read(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        const QByteArray raw = socket->readLine(kMaxLineBytes + 2);
        int lines = socket->property("lines").toInt() + 1;
        socket->setProperty("lines", lines);
        if (lines > kMaxLinesPerConnection || !raw.endsWith('\n')) {
            socket->abort();
            return;
        }
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty())
            emit activationRequested();
        else if (line.startsWith(kCommandPrefix))
            emit commandReceived(line.mid(kCommandPrefix.size()));
        else
            emit linkReceived(line);
    }
    if (socket->bytesAvailable() > kMaxLineBytes)
        socket->abort();  // no line end in sight
}

}  // namespace tessarine

#include "moc_ApplicationInstance.cpp"
