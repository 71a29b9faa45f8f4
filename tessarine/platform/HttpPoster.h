#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

#include <functional>
#include <memory>

namespace tessarine {

// A thread of its own with a network manager, for reports that must leave the process without
// the GUI thread ever waiting on the network. Callers on any thread hand over a request; its
// completion runs on the poster's thread.
class HttpPoster {
public:
    struct Response {
        int status = 0;               // HTTP status; 0 when no answer arrived
        bool transportError = false;  // no connection, time-out, dropped answer
        bool delivered() const { return status >= 200 && status < 300; }
        // Worth another try later: no answer, a server error or "too many requests".
        bool retryable() const { return transportError || status >= 500 || status == 429; }
        // "HTTP 503" or "no answer", for log lines.
        QString describe() const;
    };
    using Completion = std::function<void(const Response&)>;

    // `transferTimeoutMs` ends a request whose peer stops answering.
    explicit HttpPoster(const QString& threadName, int transferTimeoutMs = 30000);
    // Stops the thread; requests still in flight are abandoned without their completion.
    ~HttpPoster();

    HttpPoster(const HttpPoster&) = delete;
    HttpPoster& operator=(const HttpPoster&) = delete;

    void post(QNetworkRequest request, QByteArray body, Completion completion);
    // Runs `work` on the poster's thread.
    void invoke(std::function<void()> work);
    // Runs `work` on the poster's thread every `intervalMs`, until the poster stops.
    void every(int intervalMs, std::function<void()> work);

private:
    class Thread;
    std::unique_ptr<Thread> thread_;
};

}  // namespace tessarine
