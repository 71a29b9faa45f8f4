#pragma once

// The one road every request of the backend client takes: a Qt Network request under a time
// limit and the caller's cancellation, turned into a status, headers and body, or a
// BackendError. Also the streamed form, for answers read while they arrive (server-sent events).

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <QCoroTask>
#include <limits>
#include <memory>
#include <optional>

#include "backend/BackendError.h"
#include "foundation/Cancellation.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace tessarine {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest {
    QByteArray verb = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // The whole exchange, from sending to the last byte (for a stream: until the answer's head).
    double timeoutSeconds = 30;
    // Who answers, as a failure's description names it.
    QString peer = BackendError::defaultPeer();
};

struct HttpResult {
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name, compared without letter case.
    std::optional<QByteArray> header(QByteArrayView name) const;
    bool isSuccess() const { return status >= 200 && status < 300; }
};

// Sends one request and waits for its whole answer. Throws BackendError (Transport, Timeout,
// Cancelled); any HTTP status, 4xx and 5xx included, is a result for the caller to judge.
QCoro::Task<HttpResult> exchange(QNetworkAccessManager* network, HttpRequest request,
                                 CancellationToken token = {});

// An answer read while it arrives. Dropping it aborts the transfer.
class StreamedResponse {
public:
    static constexpr qint64 kDefaultMaxLineBytes = 8 * 1024 * 1024;

    ~StreamedResponse();
    StreamedResponse(const StreamedResponse&) = delete;
    StreamedResponse& operator=(const StreamedResponse&) = delete;

    int status() const { return status_; }
    const HttpHeaders& headers() const { return headers_; }
    std::optional<QByteArray> header(QByteArrayView name) const;

    // The next bytes as they come; nullopt at the end of the body. Throws BackendError when the
    // transfer breaks, when nothing arrives for the idle limit, or on cancellation.
    QCoro::Task<std::optional<QByteArray>> readChunk();
    // The next line without its terminator (LF, CR or CR LF); nullopt at the end of the body.
    // A last line without a terminator is still returned. A line longer than `maxLineBytes`
    // (its terminator not counted) throws BackendError of kind Decoding and ends the reading,
    // so a peer that never ends a line cannot fill the memory.
    QCoro::Task<std::optional<QByteArray>> readLine(qint64 maxLineBytes = kDefaultMaxLineBytes);
    // The rest of the body, cut at `maxBytes` (the rest is not read).
    QCoro::Task<QByteArray> readAll(qint64 maxBytes = std::numeric_limits<qint64>::max());

private:
    friend QCoro::Task<std::unique_ptr<StreamedResponse>> openStream(QNetworkAccessManager*,
                                                                     HttpRequest, double,
                                                                     CancellationToken);
    StreamedResponse() = default;
    static QCoro::Task<std::unique_ptr<StreamedResponse>> open(QNetworkAccessManager* network,
                                                               HttpRequest request,
                                                               double idleSeconds,
                                                               CancellationToken token,
                                                               CancellationToken inner);
    QCoro::Task<bool> fill();  // false at the end of the body
    // Drops the bytes before readPos_, which lines already handed out.
    void compact();

    QPointer<QNetworkReply> reply_;
    QString peer_;
    int status_ = 0;
    HttpHeaders headers_;
    QByteArray buffer_;
    // Lines are handed out by moving readPos_ and cut away only now and then, so a chunk of many
    // short lines costs one pass, not one copy of the rest per line. scanPos_: where the search
    // for the next terminator goes on, so a long line arriving in pieces is scanned once.
    qsizetype readPos_ = 0;
    qsizetype scanPos_ = 0;
    bool ended_ = false;
    bool pendingCR_ = false;  // a CR ended the last line; a following LF belongs to it
    double idleSeconds_ = 300;
    CancellationToken token_;
    CancellationSubscription cancelSubscription_;
};

// Sends the request and returns once the answer's head is in (status and headers), within the
// request's time limit; later reads may each wait up to `idleSeconds` for more bytes.
QCoro::Task<std::unique_ptr<StreamedResponse>> openStream(QNetworkAccessManager* network,
                                                          HttpRequest request, double idleSeconds,
                                                          CancellationToken token = {});

}  // namespace tessarine
