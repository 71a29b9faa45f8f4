/*
 * Runs HTTP requests on QNetworkAccessManager and lets coroutines wait for Qt's reply signals. A
 * whole answer comes from exchange, which waits until the reply has finished; openStream returns
 * as soon as the head is in, and the stream then pulls bytes from the reply into its own buffer on
 * demand. Both run their opening wait through limited, which turns a passed time limit or a
 * cancellation into a BackendError. Cancelling aborts the reply, which wakes the waiting
 * coroutine, and throwIfBroken then decides what to report. HTTP error statuses are results here,
 * not exceptions.
 */
#include "backend/HttpExchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <coroutine>

#include "backend/BackendError.h"
#include "foundation/AsyncTimeout.h"

namespace tessarine {

namespace {

// The first match wins. An absent header gives nullopt, which differs from a header that is
// present but empty.
std::optional<QByteArray> findHeader(const HttpHeaders& headers, QByteArrayView name) {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

// Failures below HTTP: the answer is missing or broken, whatever status line came before it.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    // Qt numbers its network and proxy errors below ContentAccessDenied. A 404 or a 500 also sets
    // an error on the reply, but outside this test, so such answers reach the caller with their
    // status and body.
    return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolFailure;
}

// Suspends until the reply does anything (head, bytes, end, destruction) and resumes the
// caller from the event loop, never from inside the reply's own signal.
struct ReplyActivity {
    QPointer<QNetworkReply> reply;

    // A finished reply sends no further signal, so suspending on it could wait forever.
    bool await_ready() const { return !reply || reply->isFinished(); }

    void await_suspend(std::coroutine_handle<> handle) {
        // Shared by the four connections below, whichever of them fires first.
        struct Wake {
            std::coroutine_handle<> handle;
            bool fired = false;
            QList<QMetaObject::Connection> connections;
        };
        auto wake = std::make_shared<Wake>();
        wake->handle = handle;
        auto fire = [wake] {
            // One network event can raise several signals, such as the head and the first bytes
            // together. Only the first may count, because resuming a coroutine twice is undefined.
            if (wake->fired)
                return;
            wake->fired = true;
            for (const auto& connection : wake->connections)
                QObject::disconnect(connection);
            // The resumed code may abort or delete the reply, so it must not run while the reply
            // is still emitting.
            QTimer::singleShot(0, [h = wake->handle] { h.resume(); });
        };
        QNetworkReply* r = reply.data();
        wake->connections << QObject::connect(r, &QNetworkReply::metaDataChanged, fire)
                          << QObject::connect(r, &QIODevice::readyRead, fire)
                          << QObject::connect(r, &QNetworkReply::finished, fire)
                          << QObject::connect(r, &QObject::destroyed, fire);
    }

    void await_resume() const {}
};

// The status attribute is set once a status line has arrived, so this can hold long before the
// body is complete.
bool hasHead(QNetworkReply* reply) {
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

QNetworkReply* send(QNetworkAccessManager* network, const HttpRequest& request) {
    QNetworkRequest networkRequest(request.url);
    // setRawHeader replaces an earlier value of the same name, so the last entry in the list wins.
    for (const auto& [key, value] : request.headers)
        networkRequest.setRawHeader(key, value);
    // Redirects of an API answer are followed only where they stay as safe.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::NoLessSafeRedirectPolicy);
    return network->sendCustomRequest(networkRequest, request.verb, request.body);
}

// Cancellation may come from any thread; the abort runs on the reply's own.
CancellationSubscription abortOnCancel(const CancellationToken& token, QNetworkReply* reply) {
    QPointer<QNetworkReply> weak(reply);
    return token.onCancelled([weak] {
        if (QNetworkReply* r = weak.data()) {
            // Queued even on the reply's own thread, so abort() does not run inside the
            // canceller's call. The pointer is tested again on arrival because the reply may have
            // gone in between.
            QMetaObject::invokeMethod(
                r,
                [weak] {
                    if (weak)
                        weak->abort();
                },
                Qt::QueuedConnection);
        }
    });
}

void throwIfBroken(QNetworkReply* reply, const CancellationToken& token, const QString& peer) {
    // Comes first because abort() leaves an error in the transport range, and a cancelled request
    // would otherwise be reported as a lost connection.
    if (token.isCancelled())
        throw BackendError::cancelled();
    if (isTransportFailure(reply->error()) || !hasHead(reply)) {
        throw BackendError::transport(reply->errorString(), reply->error(), peer);
    }
}

QCoro::Task<HttpResult> rawExchange(QNetworkAccessManager* network, HttpRequest request,
                                    CancellationToken token) {
    QPointer<QNetworkReply> reply = send(network, request);
    auto subscription = abortOnCancel(token, reply);
    // A wake may mean only a head or some bytes, so the state is tested anew each time. The reply
    // can also be deleted during the wait, which clears the pointer and ends the loop.
    while (reply && !reply->isFinished())
        co_await ReplyActivity{reply};
    subscription.reset();
    if (!reply)
        throw BackendError::transport(QStringLiteral("The connection was closed."), 0,
                                      request.peer);
    // Scheduled before the check so that a throw frees the reply too. Deletion waits for the event
    // loop, and nothing below suspends, so the reads still find it.
    reply->deleteLater();
    throwIfBroken(reply, token, request.peer);
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.headers = reply->rawHeaderPairs();
    result.body = reply->readAll();
    co_return result;
}

// Runs `operation` under the request's limit; the limit and the caller's cancellation come back
// as the client's own error kinds.
template <typename Op>
auto limited(double seconds, QString peer, const CancellationToken& token, Op operation)
    -> decltype(operation(CancellationToken{})) {
    // Errors of other types, such as a transport failure thrown by the operation, pass through
    // unchanged. The token is a reference, which both callers keep alive in their own coroutine
    // while they await this.
    try {
        co_return co_await AsyncTimeout::run(seconds, QStringLiteral("Backend request"),
                                             std::move(operation), token);
    } catch (const AsyncTimeoutError&) {
        throw BackendError::timeout(seconds, peer);
    } catch (const CancelledError&) {
        throw BackendError::cancelled();
    }
}

}  // namespace

std::optional<QByteArray> HttpResult::header(QByteArrayView name) const {
    return findHeader(headers, name);
}

QCoro::Task<HttpResult> exchange(QNetworkAccessManager* network, HttpRequest request,
                                 CancellationToken token) {
    // Copied out first, because the request is moved into the lambda within the same call that
    // needs these two values.
    const double seconds = request.timeoutSeconds;
    const QString peer = request.peer;
    co_return co_await limited(seconds, peer, token,
                               [network, request = std::move(request)](CancellationToken inner) {
                                   return rawExchange(network, request, inner);
                               });
}

// --- streamed answers ---------------------------------------------------------------------

StreamedResponse::~StreamedResponse() {
    // Cancellation is unhooked before the reply is stopped. The abort ends a download that was not
    // read to its end.
    cancelSubscription_.reset();
    if (reply_) {
        reply_->abort();
        reply_->deleteLater();
    }
}

std::optional<QByteArray> StreamedResponse::header(QByteArrayView name) const {
    return findHeader(headers_, name);
}

// Adds the bytes at hand to buffer_ and returns true, or returns false at the end of the answer.
// Waiting bytes are taken before the finished state is looked at, so data received ahead of a
// dropped connection is handed out before the error is thrown.
QCoro::Task<bool> StreamedResponse::fill() {
    for (;;) {
        if (ended_)
            co_return false;
        if (!reply_)
            throw BackendError::transport(QStringLiteral("The connection was closed."), 0, peer_);
        if (reply_->bytesAvailable() > 0) {
            buffer_ += reply_->readAll();
            co_return true;
        }
        if (reply_->isFinished()) {
            throwIfBroken(reply_, token_, peer_);
            ended_ = true;
            co_return false;
        }
        QPointer<QNetworkReply> reply = reply_;
        // The limit starts afresh on each wait, so a stream may run far longer than idleSeconds_
        // as long as something keeps arriving. A cancelled token aborts the reply, which ends this
        // wait, and the next round reports it.
        try {
            co_await AsyncTimeout::run(
                idleSeconds_, QStringLiteral("Stream read"),
                [reply]() -> QCoro::Task<> { co_await ReplyActivity{reply}; });
        } catch (const AsyncTimeoutError&) {
            if (reply_)
                reply_->abort();
            // After a timeout, later reads see the end of the stream and do not wait a second
            // time.
            ended_ = true;
            throw BackendError::timeout(idleSeconds_, peer_);
        }
    }
}

void StreamedResponse::compact() {
    if (readPos_ == 0)
        return;
    buffer_.remove(0, readPos_);
    // The scan position moves with the bytes: with 10 consumed and 25 scanned, it becomes 15 and
    // the read position 0.
    scanPos_ = std::max<qsizetype>(0, scanPos_ - readPos_);
    readPos_ = 0;
}

// Bytes left over from earlier line reads come first; only an empty buffer waits for the network.
// The chunk size is whatever has arrived, and nullopt means the end.
QCoro::Task<std::optional<QByteArray>> StreamedResponse::readChunk() {
    compact();
    if (buffer_.isEmpty() && !co_await fill())
        co_return std::nullopt;
    scanPos_ = 0;
    co_return std::exchange(buffer_, QByteArray());
}

// A line ends at LF, CR or CRLF and is returned without its ending. When CR is the last byte at
// hand, the line goes out at once and pendingCR_ remembers to skip an LF that may follow: "a\r"
// and then "\nb\n" give "a" and "b", with no empty line between.
QCoro::Task<std::optional<QByteArray>> StreamedResponse::readLine(qint64 maxLineBytes) {
    const auto tooLong = [maxLineBytes] {
        constexpr qint64 mebibyte = 1024 * 1024;
        const QString limit = maxLineBytes % mebibyte == 0
                                  ? QStringLiteral("%1 MiB").arg(maxLineBytes / mebibyte)
                                  : QStringLiteral("%1 bytes").arg(maxLineBytes);
        return BackendError::decoding(QStringLiteral("the server sent a line longer than ") +
                                      limit);
    };
    for (;;) {
        if (pendingCR_ && readPos_ < buffer_.size()) {
            if (buffer_.at(readPos_) == '\n')
                ++readPos_;
            pendingCR_ = false;
            scanPos_ = readPos_;
        }
        // Still pending here means that no unread byte is left, so there is nothing to scan before
        // the next fill.
        if (!pendingCR_) {
            const char* data = buffer_.constData();
            const qsizetype size = buffer_.size();
            // Resumes where the last scan stopped, so a long line arriving in small pieces is not
            // searched from its start each time.
            qsizetype i = std::max(scanPos_, readPos_);
            while (i < size && data[i] != '\n' && data[i] != '\r')
                ++i;
            if (i < size) {
                // The ending is not counted, and a line of exactly maxLineBytes passes.
                if (i - readPos_ > maxLineBytes)
                    throw tooLong();
                QByteArray line(data + readPos_, i - readPos_);
                qsizetype next = i + 1;
                if (data[i] == '\r') {
                    if (next < size) {
                        if (data[next] == '\n')
                            ++next;
                    } else {
                        pendingCR_ = true;
                    }
                }
                readPos_ = next;
                scanPos_ = next;
                // Cut the handed-out part away once it outweighs what is left.
                if (readPos_ > 65536 && readPos_ * 2 > size)
                    compact();
                co_return line;
            }
            scanPos_ = size;
            // Checked on unfinished lines too, or a peer that sends no line ending could make the
            // buffer grow without bound.
            if (size - readPos_ > maxLineBytes)
                throw tooLong();
        }
        compact();
        if (!co_await fill()) {
            // The answer has ended. A last line without an ending is still returned, so "a\nb"
            // gives "a", "b" and then nullopt, while "a\n" gives only "a" before it.
            pendingCR_ = false;
            scanPos_ = 0;
            if (buffer_.isEmpty())
                co_return std::nullopt;
            co_return std::exchange(buffer_, QByteArray());
        }
    }
}

QCoro::Task<QByteArray> StreamedResponse::readAll(qint64 maxBytes) {
    compact();
    // Stops filling once the limit is reached. With a limit of 1000 and pieces of 600 and 700
    // bytes, 1300 are buffered, the first 1000 are returned and the other 300 are discarded.
    while (buffer_.size() < maxBytes && co_await fill()) {
    }
    QByteArray all = std::exchange(buffer_, QByteArray());
    scanPos_ = 0;
    if (all.size() > maxBytes)
        all.truncate(maxBytes);
    co_return all;
}

QCoro::Task<std::unique_ptr<StreamedResponse>> StreamedResponse::open(
    QNetworkAccessManager* network, HttpRequest request, double idleSeconds,
    CancellationToken token, CancellationToken inner) {
    std::unique_ptr<StreamedResponse> stream(new StreamedResponse());
    stream->idleSeconds_ = idleSeconds;
    stream->peer_ = request.peer;
    // The caller's token stays with the stream for its later reads, while the inner one covers
    // only the opening.
    stream->token_ = std::move(token);
    // Owned by the stream from here on: a stream dropped at the time limit takes it along.
    stream->reply_ = send(network, request);
    QPointer<QNetworkReply> reply = stream->reply_;
    auto subscription = abortOnCancel(inner, reply);
    // Ends at the head, with the body perhaps still on its way. A reply that finishes without a
    // head also ends the loop and is rejected below.
    while (reply && !reply->isFinished() && !hasHead(reply))
        co_await ReplyActivity{reply};
    subscription.reset();
    if (!reply)
        throw BackendError::transport(QStringLiteral("The connection was closed."), 0,
                                      request.peer);
    if (reply->isFinished() || inner.isCancelled())
        throwIfBroken(reply, inner, request.peer);
    stream->status_ = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    stream->headers_ = reply->rawHeaderPairs();
    co_return stream;
}

QCoro::Task<std::unique_ptr<StreamedResponse>> openStream(QNetworkAccessManager* network,
                                                          HttpRequest request, double idleSeconds,
                                                          CancellationToken token) {
    // This limit covers only the time until the head arrives; after that, idleSeconds bounds each
    // wait for bytes.
    const double seconds = request.timeoutSeconds;
    const QString peer = request.peer;
    auto opened = co_await limited(
        seconds, peer, token,
        [network, request = std::move(request), idleSeconds, token](CancellationToken inner) {
            return StreamedResponse::open(network, request, idleSeconds, token, inner);
        });
    // The subscription made while opening has ended by now, so the caller's token is tied to the
    // reply again for as long as the stream lives.
    opened->cancelSubscription_ = abortOnCancel(token, opened->reply_);
    co_return opened;
}

}  // namespace tessarine
