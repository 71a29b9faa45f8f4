/*
 * Answers HTTP on a loopback port from handlers keyed by path, and provides scoped helpers that
 * redirect the log, set environment variables and create a temporary folder. One thread accepts
 * connections and hands each to a worker thread, which reads the request head, records it, picks a
 * handler and sends the reply. Routes, recorded requests and the worker list share one mutex,
 * which is released before a handler runs. A reply may carry its body in memory or name a file on
 * disk, and may ask to be cut short after its full length was announced.
 */
#include "LoopbackHubServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide::testing {
namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char can hold, hence the
               // casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 302:
            return "Found";
        case 304:
            return "Not Modified";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // send may take only part of the data, so the loop continues with the rest. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Sends up to `size` bytes of the file from `offset` on; false when the client went away.
bool sendFile(int fd, const std::filesystem::path& path, std::uint64_t offset, std::uint64_t size) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    auto position = static_cast<off_t>(offset);
    bool sent = true;
    while (size > 0) {
        // sendfile advances position itself. The cap of 1 GiB per call keeps the count within what
        // one call can transfer; larger files take several rounds.
        const ssize_t n = ::sendfile(fd, file, &position, std::min<std::uint64_t>(size, 1 << 30));
        // Zero means the file ended before size bytes were sent, for instance because it shrank
        // meanwhile.
        if (n <= 0) {
            sent = false;
            break;
        }
        size -= static_cast<std::uint64_t>(n);
    }
    ::close(file);
    return sent;
}

// The answer to a GET of a file of `size` bytes: 206 from the first byte the "Range" asks for
// when "If-Range" is absent or matches, 416 when that byte lies beyond the end, else 200 with
// the whole file. The body is left for the caller to fill from `from` on.
HubReply fileHead(const HubRequest& request, std::uint64_t size, const std::string& etag,
                  std::uint64_t& from) {
    from = 0;
    const auto range = request.header("Range");
    const auto ifRange = request.header("If-Range");
    if (range && range->rfind("bytes=", 0) == 0 && (!ifRange || *ifRange == etag)) {
        from = std::stoull(range->substr(6));
        // For 10 bytes, "bytes=5-" gives "bytes 5-9/10". An empty file has no first byte, so even
        // "bytes=0-" ends in 416.
        if (from >= size) {
            return HubReply{
                416, {{"Content-Range", "bytes */" + std::to_string(size)}}, "", {}, {}};
        }
        HubReply reply{206, {}, "", {}, {}};
        reply.with("ETag", etag)
            .with("Content-Range", "bytes " + std::to_string(from) + "-" +
                                       std::to_string(size - 1) + "/" + std::to_string(size));
        return reply;
    }
    HubReply reply{200, {}, "", {}, {}};
    reply.with("ETag", etag);
    return reply;
}

}  // namespace

std::optional<std::string> HubRequest::header(const std::string& name) const {
    // When a header is repeated, the first one received wins.
    for (const auto& [k, v] : headers) {
        if (equalsIgnoringCase(k, name))
            return v;
    }
    return std::nullopt;
}

bool HubRequest::clientHungUp() const {
    // A negative descriptor stands for no connection, which counts as not hung up.
    if (connection_ < 0)
        return false;
    // The zero timeout makes this a check that does not wait. POLLRDHUP reports that the peer
    // closed its sending side without reading any data from the socket.
    pollfd p{connection_, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

LoopbackHubServer::LoopbackHubServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, so several servers can run side by side;
    // getsockname below reads back the number for baseUrl.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 64) != 0) {
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, since the thread uses listenFd_ at once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackHubServer::~LoopbackHubServer() {
    // Set before the shutdown that wakes accept, so the loop finds the flag and returns. The
    // listening socket is closed only after the join, when accept can no longer be using its
    // descriptor.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptThread_.join();
    ::close(listenFd_);
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        // With the accept thread gone no worker can be added. They are joined outside the lock
        // because a worker still reading its request needs mutex_ to record it. A worker ends only
        // once its client has closed the connection or receiving fails.
        workers.swap(workers_);
    }
    for (auto& w : workers)
        w.join();
}

std::string LoopbackHubServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void LoopbackHubServer::on(const std::string& path, Handler handler) {
    std::lock_guard lock(mutex_);
    // A request that has already copied the earlier handler still finishes with it.
    routes_[path] = std::move(handler);
}

void LoopbackHubServer::otherwise(Handler handler) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(handler);
}

// Replies go out in order and the last one repeats: with 503 and 200 queued, the first request
// gets 503 and all later ones 200. The list needs at least one reply, since the handler takes the
// front without checking.
void LoopbackHubServer::queue(const std::string& path, std::vector<HubReply> replies) {
    // Shared because serve copies the handler for each request; a list held by value would start
    // over in each copy.
    auto state = std::make_shared<std::pair<std::mutex, std::vector<HubReply>>>();
    state->second = std::move(replies);
    on(path, [state](const HubRequest&) {
        std::lock_guard lock(state->first);
        HubReply reply = state->second.front();
        if (state->second.size() > 1)
            state->second.erase(state->second.begin());
        return reply;
    });
}

std::vector<HubRequest> LoopbackHubServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t LoopbackHubServer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        requests_.begin(), requests_.end(), [&](const HubRequest& r) { return r.path == path; }));
}

// Counts requests that arrived before the call as well, and returns false if fewer than n are
// there when the time is up. Arrival is recorded before the handler runs, so true does not mean
// that the answers were sent.
bool LoopbackHubServer::waitForRequests(const std::string& path, std::size_t n, int milliseconds) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
        return static_cast<std::size_t>(
                   std::count_if(requests_.begin(), requests_.end(),
                                 [&](const HubRequest& r) { return r.path == path; })) >= n;
    });
}

void LoopbackHubServer::acceptLoop() {
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_)
                return;
            continue;
        }
        std::lock_guard lock(mutex_);
        // Finished threads stay in the list until the destructor joins them.
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void LoopbackHubServer::serve(int fd) {
    // sendfile has no MSG_NOSIGNAL: a client that hangs up during a file from disk would end
    // the process. Blocked on this thread, the write fails with EPIPE instead.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::string data;
    char buffer[4096];
    std::size_t end = std::string::npos;
    // The head ends at the first blank line; end marks the line break that closes the last header
    // line.
    while ((end = data.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // A connection that closes before its head is complete is not recorded as a request.
        if (n <= 0) {
            ::close(fd);
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    HubRequest request;
    std::size_t lineEnd = data.find("\r\n");
    const std::string requestLine = data.substr(0, lineEnd);
    const std::size_t s1 = requestLine.find(' ');
    const std::size_t s2 = requestLine.find(' ', s1 + 1);
    request.method = requestLine.substr(0, s1);
    request.target = requestLine.substr(s1 + 1, s2 - s1 - 1);
    // Routes ignore the query: "/a?x=1" is looked up as "/a", while target keeps the whole text.
    // Without a question mark the path is the full target.
    request.path = request.target.substr(0, request.target.find('?'));
    std::size_t pos = lineEnd + 2;
    // The last header's line break sits at end, so pos then becomes end + 2 and the loop stops
    // before any request body.
    while (pos < end) {
        const std::size_t next = data.find("\r\n", pos);
        const std::string line = data.substr(pos, next - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(value.begin());
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        pos = next + 2;
    }

    // Copied out under the lock and run without it, so a handler may block or call back into the
    // server while other requests go on.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (auto it = routes_.find(request.path); it != routes_.end()) {
            handler = it->second;
        } else {
            handler = fallback_;
        }
    }
    // Wakes waitForRequests before the handler runs, so a test can wait for a request whose
    // handler is still holding the answer back.
    arrived_.notify_all();
    // Set after the request was recorded, so the copy in requests_ does not get a descriptor that
    // is closed at the end of this method.
    request.connection_ = fd;
    // A path with neither a route nor a fallback gets a 404.
    HubReply reply = handler ? handler(request) : HubReply{404, {}, "Not found", {}, {}};

    std::uint64_t fileBytes = 0;
    if (reply.bodyFile) {
        std::error_code ec;
        const std::uint64_t size = std::filesystem::file_size(*reply.bodyFile, ec);
        // An unreadable size or an offset past the end counts as 0, which also keeps the unsigned
        // subtraction from wrapping. A file of 100 bytes from offset 30 leaves 70.
        fileBytes = ec || size < reply.bodyOffset ? 0 : size - reply.bodyOffset;
    }
    const std::uint64_t announced = reply.bodyFile ? fileBytes : reply.body.size();
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    // A handler may set its own Content-Length, which then goes out in place of the computed one.
    bool hasLength = false;
    for (const auto& [k, v] : reply.headers) {
        if (equalsIgnoringCase(k, "Content-Length"))
            hasLength = true;
        head += k + ": " + v + "\r\n";
    }
    if (!hasLength)
        head += "Content-Length: " + std::to_string(announced) + "\r\n";
    head += "Connection: close\r\n\r\n";
    // Only the bytes sent are limited, not the announced length: 1000 announced with dropAfter 300
    // sends 300, and the client sees the body end early. A dropAfter beyond the body changes
    // nothing.
    const std::uint64_t bodyBytes =
        std::min<std::uint64_t>(announced, reply.dropAfter.value_or(announced));
    if (sendAll(fd, head.data(), head.size())) {
        const bool sent = reply.bodyFile
                              ? sendFile(fd, *reply.bodyFile, reply.bodyOffset, bodyBytes)
                              : sendAll(fd, reply.body.data(), bodyBytes);
        // Runs only when the shortened body was fully handed to the socket, and before the
        // shutdown below, so the client sees an open, silent connection for as long as it takes.
        if (sent && reply.dropAfter && reply.afterDrop)
            reply.afterDrop();
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes away.
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
}

HubReply LoopbackHubServer::file(const HubRequest& request, const std::string& content,
                                 const std::string& etag) {
    std::uint64_t from = 0;
    HubReply reply = fileHead(request, content.size(), etag, from);
    // On 416 the start lies at or past the end, and substr throws for one past it.
    if (reply.status != 416)
        reply.body = content.substr(from);
    return reply;
}

HubReply LoopbackHubServer::fileOnDisk(const HubRequest& request, const std::filesystem::path& file,
                                       const std::string& etag) {
    std::uint64_t from = 0;
    HubReply reply = fileHead(request, std::filesystem::file_size(file), etag, from);
    if (reply.status != 416) {
        reply.bodyFile = file;
        reply.bodyOffset = from;
    }
    return reply;
}

HubReply LoopbackHubServer::json(const std::string& body, int status) {
    HubReply reply{status, {}, body, {}, {}};
    reply.with("Content-Type", "application/json");
    return reply;
}

LogCapture::LogCapture() {
    // The process id and the object's address keep the sockets of captures alive at the same time
    // apart. A leftover file of that name is removed because bind fails on an existing path.
    path_ = (std::filesystem::temp_directory_path() /
             ("murmeltide-log-" + std::to_string(::getpid()) + "-" +
              std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".sock"))
                .string();
    ::unlink(path_.c_str());
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot bind log socket");
    }
    // The logger is redirected only once the socket is bound, and its earlier settings are kept
    // for the destructor.
    previousPath_ = AppLogger::systemLogSocketPath();
    previousPersist_ = AppLogger::persistDebugMessages();
    AppLogger::setSystemLogSocketPath(path_);
    AppLogger::setPersistDebugMessages(true);
    // A full socket queue would block the logging thread, so keep reading.
    reader_ = std::thread([this] {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms timeout lets the loop notice stopping_ even when nothing is logged.
            if (::poll(&p, 1, 20) > 0)
                drain();
        }
    });
}

LogCapture::~LogCapture() {
    // The logger is pointed back first, while the reader still empties the socket; the reader is
    // joined before the descriptor it polls is closed.
    AppLogger::setSystemLogSocketPath(previousPath_);
    AppLogger::setPersistDebugMessages(previousPersist_);
    stopping_ = true;
    reader_.join();
    ::close(fd_);
    ::unlink(path_.c_str());
}

// Runs on the reader thread and on the thread calling lines(). Holding the mutex for the whole
// loop keeps the messages in the order they were received.
void LogCapture::drain() {
    std::lock_guard lock(mutex_);
    char buffer[65536];
    while (true) {
        // Each datagram becomes one entry; MSG_DONTWAIT ends the loop when the queue is empty
        // instead of blocking with the mutex held.
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return;
        lines_.emplace_back(buffer, static_cast<std::size_t>(n));
    }
}

std::vector<std::string> LogCapture::lines() {
    // Fetches messages the reader has not picked up yet, so one queued just before the call is
    // included. drain locks mutex_ itself, so the lock here comes after it.
    drain();
    std::lock_guard lock(mutex_);
    return lines_;
}

bool LogCapture::contains(const std::string& text) {
    return countContaining(text) > 0;
}

// Counts messages, not occurrences: one message with the text twice counts once.
std::size_t LogCapture::countContaining(const std::string& text) {
    const auto all = lines();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(),
                      [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied into a string because the pointer from getenv may not survive the setenv below. A
    // variable that was not set leaves previous_ empty, so the destructor removes it instead of
    // setting it to an empty value.
    if (const char* old = std::getenv(name_.c_str()))
        previous_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Scopes for the same name must end in reverse order, as each restores the value it found.
ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "murmeltide-hub-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in pattern, so path_ is taken from it
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace murmeltide::testing
