#include "platform/HttpPoster.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace tessarine {

class HttpPoster::Thread : public QThread {
public:
    explicit Thread(int transferTimeoutMs) : transferTimeoutMs_(transferTimeoutMs) {}

    void run() override {
        // Everything network-related is created and destroyed on this thread.
        QNetworkAccessManager network;
        QObject context;
        network_ = &network;
        context_ = &context;
        ready_.release();
        exec();
        stopping_ = true;
        // Replies still open are aborted here; their completions must not run any more.
        const auto replies = network.findChildren<QNetworkReply*>();
        for (QNetworkReply* reply : replies) {
            reply->disconnect();
            reply->abort();
        }
        context_ = nullptr;
        network_ = nullptr;
    }

    void waitUntilReady() { ready_.acquire(); }

    void post(QNetworkRequest request, QByteArray body, Completion completion) {
        QMetaObject::invokeMethod(
            context_,
            [this, request = std::move(request), body = std::move(body),
             completion = std::move(completion)]() mutable {
                request.setTransferTimeout(transferTimeoutMs_);
                QNetworkReply* reply = network_->post(request, body);
                QObject::connect(reply, &QNetworkReply::finished, reply,
                                 [this, reply, completion = std::move(completion)] {
                                     reply->deleteLater();
                                     if (stopping_)
                                         return;
                                     Response response;
                                     const QVariant status =
                                         reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
                                     response.status = status.isValid() ? status.toInt() : 0;
                                     response.transportError = response.status == 0;
                                     if (completion)
                                         completion(response);
                                 });
            },
            Qt::QueuedConnection);
    }

    void invoke(std::function<void()> work) {
        QMetaObject::invokeMethod(context_, std::move(work), Qt::QueuedConnection);
    }

    void every(int intervalMs, std::function<void()> work) {
        QMetaObject::invokeMethod(
            context_,
            [this, intervalMs, work = std::move(work)] {
                auto* timer = new QTimer(context_);
                QObject::connect(timer, &QTimer::timeout, context_, work);
                timer->start(intervalMs);
            },
            Qt::QueuedConnection);
    }

private:
    const int transferTimeoutMs_;
    QSemaphore ready_;
    QNetworkAccessManager* network_ = nullptr;
    QObject* context_ = nullptr;
    std::atomic<bool> stopping_{false};
};

QString HttpPoster::Response::describe() const {
    return transportError ? QStringLiteral("no answer")
                          : QStringLiteral("HTTP ") + QString::number(status);
}

HttpPoster::HttpPoster(const QString& threadName, int transferTimeoutMs)
    : thread_(std::make_unique<Thread>(transferTimeoutMs)) {
    thread_->setObjectName(threadName);
    thread_->start();
    thread_->waitUntilReady();
}

HttpPoster::~HttpPoster() {
    thread_->quit();
    thread_->wait();
}

void HttpPoster::post(QNetworkRequest request, QByteArray body, Completion completion) {
    thread_->post(std::move(request), std::move(body), std::move(completion));
}

void HttpPoster::invoke(std::function<void()> work) {
    thread_->invoke(std::move(work));
}

void HttpPoster::every(int intervalMs, std::function<void()> work) {
    thread_->every(intervalMs, std::move(work));
}

}  // namespace tessarine
