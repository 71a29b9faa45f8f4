// libFuzzer target for the archive server's line framing: the input is sent to the read loop
// in pieces that split it at every byte (or at sizes the input picks), with a line limit the
// input picks too, and the replies must be byte for byte those of the same input read whole.
// Nothing may crash or hang, however lines, line ends and over-long lines fall across reads.
//
// Input: byte 0 picks the line limit (1 ... 256 bytes), byte 1 the pieces (0: one byte each,
// otherwise sizes cycling through bytes 2 ... 4, each 1 ... 256); the rest is the stream.

#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ClientThread.h"
#include "FuzzCheck.h"
#include "SanitizerOptions.h"
#include "archiveserver/MCPServer.h"
#include "foundation/Paths.h"

using namespace tessarine;

namespace {

constexpr const char* kTarget = "archive read loop fuzzer";

QByteArray contents(int fd) {
    QByteArray out;
    char buffer[4096];
    if (::lseek(fd, 0, SEEK_SET) != 0)
        fuzz::fault(kTarget, "cannot rewind the replies");
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    return out;
}

int replyFile() {
    const int fd = ::memfd_create("replies", 0);
    if (fd < 0)
        fuzz::fault(kTarget, "no memory file for the replies");
    return fd;
}

// The replies of the read loop when `stream` arrives in `pieces` (one read each: a packet
// socket keeps the writes' boundaries). The pieces are queued before the loop starts, as many as
// the socket holds (all of them where its buffer may grow to a few megabytes): with a writer
// beside it, a loop that had caught up waited for a wake-up at every piece. What does not fit
// goes to the writer thread, whose writes wait for room.
QByteArray repliesInPieces(const QByteArray& stream, const QList<qsizetype>& pieces,
                           qsizetype maxLine) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0)
        fuzz::fault(kTarget, "no socket pair");
    const int room = 8 * 1024 * 1024;  // the kernel caps it at net.core.wmem_max
    (void)::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    const int output = replyFile();
    qsizetype at = 0;
    qsizetype piece = 0;
    const auto write = [&](int flags) {
        for (; at < stream.size(); ++piece) {
            const qsizetype n = std::min(pieces[piece % pieces.size()], stream.size() - at);
            if (::send(pair[1], stream.constData() + at, size_t(n), flags | MSG_NOSIGNAL) != n)
                return;
            at += n;
        }
    };
    write(MSG_DONTWAIT);
    static fuzz::ClientThread* writer = new fuzz::ClientThread();
    const bool queued = at == stream.size();
    if (queued) {
        ::close(pair[1]);
    } else {
        writer->start([&] {
            write(0);
            ::close(pair[1]);
        });
    }
    MCPServer::readLoop(pair[0], output, maxLine);
    // The loop may stop early (never here: the replies always fit); the writer must not block.
    ::shutdown(pair[0], SHUT_RDWR);
    if (!queued)
        writer->wait();
    ::close(pair[0]);
    QByteArray replies = contents(output);
    ::close(output);
    return replies;
}

QByteArray repliesWhole(const QByteArray& stream, qsizetype maxLine) {
    const int input = replyFile();
    if (::write(input, stream.constData(), size_t(stream.size())) != stream.size() ||
        ::lseek(input, 0, SEEK_SET) != 0)
        fuzz::fault(kTarget, "cannot write the stream");
    const int output = replyFile();
    MCPServer::readLoop(input, output, maxLine);
    ::close(input);
    QByteArray replies = contents(output);
    ::close(output);
    return replies;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An empty archive of its own: the framing is under test, not the tools.
    Paths::setDataRootOverride(fuzz::scratchDir().path());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    const qsizetype maxLine = 1 + data[0];
    QList<qsizetype> pieces;
    if (data[1] == 0)
        pieces = {1};
    else
        pieces = {1 + qsizetype(data[2]), 1 + qsizetype(data[3]), 1 + qsizetype(data[4])};
    const QByteArray stream(reinterpret_cast<const char*>(data) + 5, qsizetype(size) - 5);
    if (repliesInPieces(stream, pieces, maxLine) != repliesWhole(stream, maxLine))
        fuzz::fault(kTarget, "the replies depend on how the input was split into reads");
    return 0;
}
