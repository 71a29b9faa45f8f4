// libFuzzer target for the lines a later launch sends to the running application over its local
// socket: any bytes as one connection's stream, from a real client of the same user. Nothing
// may crash or hang; at most sixteen requests come out of one connection, each a line's text
// without its line end (a link trimmed and never empty), and an over-long line is never handed on.

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "ClientThread.h"
#include "FuzzCheck.h"
#include "platform/ApplicationInstance.h"

using namespace tessarine;

namespace {

constexpr const char* kTarget = "instance socket fuzzer";

// Never destroyed: the process ends without tearing Qt down under the fuzzer's exit handlers.
QCoreApplication* app = nullptr;
ApplicationInstance* instance = nullptr;
QLocalServer* server = nullptr;
QString socketPath;
QStringList received;
int connections = 0;

void send(const QByteArray& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fuzz::fault(kTarget, "cannot connect");
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;  // dropped by the application: too many lines or one too long
        sent += n;
    }
    ::close(fd);
}

void check(const QString& text) {
    if (text.contains(u'\n'))
        fuzz::fault(kTarget, "a request kept a line end");
    // A line holds at most 16 KiB before its line end (whose carriage return may come alone);
    // each of those bytes gives at most one character, invalid ones a replacement character.
    if (text.size() > 16 * 1024 + 1)
        fuzz::fault(kTarget, "an over-long line was handed on");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    app = new QCoreApplication(*argc, *argv);
    socketPath = fuzz::scratchDir().filePath(QStringLiteral("instance.sock"));
    instance = new ApplicationInstance(socketPath);
    if (!instance->listen())
        fuzz::fault(kTarget, "cannot listen");
    server = instance->findChild<QLocalServer*>();
    if (!server)
        fuzz::fault(kTarget, "no local server");
    QObject::connect(server, &QLocalServer::newConnection, [] { ++connections; });
    QObject::connect(instance, &ApplicationInstance::linkReceived, [](const QString& link) {
        check(link);
        if (link.isEmpty() || link != link.trimmed())
            fuzz::fault(kTarget, "an empty or untrimmed link");
        received.append(link);
    });
    QObject::connect(instance, &ApplicationInstance::commandReceived, [](const QString& command) {
        check(command);
        received.append(command);
    });
    QObject::connect(instance, &ApplicationInstance::activationRequested,
                     [] { received.append(QString()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::ClientThread* client = new fuzz::ClientThread();
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    received.clear();
    const int before = connections;
    // Done once the connection was taken and its socket has gone again.
    const bool done = client->runServingEvents(
        [&] { send(bytes); },
        [&] { return connections != before && server->findChildren<QLocalSocket*>().isEmpty(); },
        std::chrono::seconds(10));
    if (!done)
        fuzz::fault(kTarget, "the connection was not done within 10 s");
    if (received.size() > 16)
        fuzz::fault(kTarget, "more than sixteen requests from one connection");
    return 0;
}
