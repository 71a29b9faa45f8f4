// libFuzzer target of the stand-in's HTTP framing and token check: any bytes as what a client
// sends on one connection, over real loopback TCP. The stand-in must answer with one HTTP/1.1
// response or close, never crash or hang, and never serve a file outside its storage folder.
//
// "{anon}" in the input becomes the public key and "{token}" a signed-in user's access token
// (both are signed with a secret made at start), so the fuzzer gets past the key check to the
// token check and what lies behind it.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ClientThread.h"
#include "LocalAuth.h"
#include "LocalBackend.h"

using namespace tessarine::localbackend;

namespace {

// Never destroyed: the process ends without tearing Qt down under the fuzzer's exit handlers.
QCoreApplication* app = nullptr;
LocalBackend* backend = nullptr;
QByteArray accessToken;
const QByteArray kOutside = "text of a file beside the storage folder";

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "stand-in http fuzzer: %s\n", what);
    std::abort();
}

// Sends `request`, closes the sending side and reads the answer to its end.
QByteArray exchange(const QByteArray& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(backend->url().port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fault("cannot connect");
    qsizetype sent = 0;
    while (sent < request.size()) {
        const ssize_t n =
            ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;  // the stand-in may answer and close before it has read everything
        sent += n;
    }
    ::shutdown(fd, SHUT_WR);
    QByteArray answer;
    char buffer[16 * 1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, n);
    ::close(fd);
    return answer;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    app = new QCoreApplication(*argc, *argv);
    backend = new LocalBackend();
    if (!backend->listen())
        fault("the stand-in cannot listen");
    // The stand-in is never destroyed, so its temporary folder would outlive every run.
    std::atexit([] { QDir(QFileInfo(backend->storageDir()).absolutePath()).removeRecursively(); });
    backend->putObject(QStringLiteral("avatars"), QStringLiteral("a/face.txt"), "a public object");
    QFile outside(QDir(backend->storageDir()).absoluteFilePath(QStringLiteral("../outside.txt")));
    if (!outside.open(QIODevice::WriteOnly) || outside.write(kOutside) != kOutside.size())
        fault("cannot write the file beside the storage folder");
    accessToken = backend->auth()
                      .createSession(QStringLiteral("ada@example.com"))
                      .value(u"access_token")
                      .toString()
                      .toLatin1();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray request(reinterpret_cast<const char*>(data), qsizetype(size));
    request.replace("{anon}", backend->anonKey().toLatin1()).replace("{token}", accessToken);
    static tessarine::fuzz::ClientThread* client = new tessarine::fuzz::ClientThread();
    QByteArray answer;
    if (!client->runServingEvents([&] { answer = exchange(request); }, [] { return true; },
                                  std::chrono::seconds(10)))
        fault("no answer and no close within 10 s");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    backend->clearRequests();
    if (!answer.isEmpty() && !answer.startsWith("HTTP/1.1 "))
        fault("the answer is not an HTTP/1.1 response");
    if (answer.contains(kOutside))
        fault("a file outside the storage folder was served");
    return 0;
}
