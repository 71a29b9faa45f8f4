#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace murmeltide::testing {

struct HubRequest {
    std::string method;
    // Path and query as sent.
    std::string target;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;

    std::optional<std::string> header(const std::string& name) const;
    // Whether the client closed its end of the connection: a handler that holds its answer back
    // learns that the client gave up waiting. Only while the handler runs; false on the copies
    // that requests() returns.
    bool clientHungUp() const;

private:
    friend class LoopbackHubServer;
    int connection_ = -1;
};

struct HubReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Close the connection after this many body bytes while Content-Length announces all.
    std::optional<std::size_t> dropAfter;
    // Runs after the dropAfter bytes went out, before the connection closes.
    std::function<void()> afterDrop;
    // When set, the body is this file from bodyOffset on, sent straight from disk: a set of
    // hundreds of megabytes is never held in memory, nor copied for each request.
    std::optional<std::filesystem::path> bodyFile = std::nullopt;
    std::uint64_t bodyOffset = 0;

    HubReply& with(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
};

// A model hub on 127.0.0.1 speaking HTTP/1.1, one thread per connection, "Connection: close".
// Routes match the path without its query; unknown paths answer 404.
class LoopbackHubServer {
public:
    using Handler = std::function<HubReply(const HubRequest&)>;

    LoopbackHubServer();
    ~LoopbackHubServer();
    LoopbackHubServer(const LoopbackHubServer&) = delete;
    LoopbackHubServer& operator=(const LoopbackHubServer&) = delete;

    std::string baseUrl() const;
    void on(const std::string& path, Handler handler);
    // Answers every path without a route of its own.
    void otherwise(Handler handler);
    // Answers the replies in turn; the last one repeats.
    void queue(const std::string& path, std::vector<HubReply> replies);

    std::vector<HubRequest> requests() const;
    std::size_t count(const std::string& path) const;
    // Blocks until `n` requests of that path arrived or the wait gives up; returns whether they
    // did.
    bool waitForRequests(const std::string& path, std::size_t n, int milliseconds);

    // A file with a strong ETag that honours "Range" with "If-Range" (206 when the validator
    // matches, else the whole file with 200).
    static HubReply file(const HubRequest& request, const std::string& content,
                         const std::string& etag);
    // The same for a file on disk.
    static HubReply fileOnDisk(const HubRequest& request, const std::filesystem::path& file,
                               const std::string& etag);
    static HubReply json(const std::string& body, int status = 200);

private:
    void acceptLoop();
    void serve(int fd);

    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::string, Handler> routes_;
    Handler fallback_;
    std::vector<HubRequest> requests_;
    std::vector<std::thread> workers_;
};

// Collects every log line of the process (all levels) from a private system-log socket.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines();
    // Whether some line contains the text.
    bool contains(const std::string& text);
    std::size_t countContaining(const std::string& text);

private:
    void drain();
    int fd_ = -1;
    std::string path_;
    std::string previousPath_;
    bool previousPersist_ = false;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::atomic<bool> stopping_{false};
    std::thread reader_;
};

// Sets or unsets an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A fresh folder under the system's temporary folder, removed afterwards.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace murmeltide::testing
