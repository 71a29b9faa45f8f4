/*
 * Opens a WebSocket to the room server, takes the first message on it as the answer to a join or
 * resume, and passes later messages and the loss of the socket to the owner's callbacks. Both
 * entry points await open(), which shares a Handshake record with the socket's slots: received()
 * fills in the answer, lost() or close() a failure, and handshakeFinished wakes the waiting
 * coroutine. After the answer, messages are held until deliverHeldMessages() is called. Every
 * connection is taken down through close(), and open() begins with it, so there is at most one
 * current socket.
 */
#include "platform/room/SignalClient.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>
#include <QWebSocket>

#include "foundation/AsyncTimeout.h"
#include "foundation/SignalWait.h"

namespace tessarine::room {

namespace {

// What the client tells the server about itself; the protocol version decides which messages the
// server may send (pong_resp, leave actions).
constexpr int protocolVersion = 9;

// Nothing is looked up: besides the name localhost, only literal addresses count. Another host
// name does not parse, leaves a null address and is treated as remote, even if it would resolve to
// this machine.
bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

// What one open attempt waits for: the first message, or the reason it failed.
struct SignalClient::Handshake {
    // Each writer first checks that both fields are empty, so the first outcome stands and at most
    // one field is ever set.
    std::optional<SignalResponse> first;
    std::optional<QString> failure;
};

SignalClient::SignalClient(QObject* parent) : QObject(parent) {
    pongDeadline_.setSingleShot(true);
    connect(&pingTimer_, &QTimer::timeout, this, [this] {
        send(Ping{QDateTime::currentMSecsSinceEpoch(), 0});
        // A running deadline is not restarted by later pings, or frequent pings would put it off
        // for ever. With a ping every 5 s and a 15 s timeout, silence from the first ping at 5 s
        // on is reported at 20 s.
        if (!pongDeadline_.isActive())
            pongDeadline_.start();
    });
    connect(&pongDeadline_, &QTimer::timeout, this,
            [this] { lost(QStringLiteral("The room server stopped answering.")); });
}

SignalClient::~SignalClient() {
    close();
}

QUrl SignalClient::rtcUrl(const QString& serverUrl, bool autoSubscribe,
                          const std::optional<QString>& resumeSid) {
    QUrl url(serverUrl.trimmed());
    QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        scheme = QStringLiteral("wss");
    if (scheme == QLatin1String("http"))
        scheme = QStringLiteral("ws");
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("wss") && scheme != QLatin1String("ws")))
        throw RoomError(
            QStringLiteral("The practice room's address is not a room server address."));
    // The access token travels in a header of the upgrade request, so over plain ws it would cross
    // the network readable.
    if (scheme == QLatin1String("ws") && !isLoopbackHost(url.host()))
        throw RoomError(
            QStringLiteral("The practice room's address is not secure (wss:// is required)."));
    url.setScheme(scheme);
    // A path /base becomes /base/rtc and an empty one /rtc. A query or fragment in the given
    // address is replaced further down.
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("rtc"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("auto_subscribe"),
                       autoSubscribe ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("protocol"), QString::number(protocolVersion));
    query.addQueryItem(QStringLiteral("os"), QStringLiteral("linux"));
    if (resumeSid) {
        query.addQueryItem(QStringLiteral("reconnect"), QStringLiteral("1"));
        query.addQueryItem(QStringLiteral("sid"), *resumeSid);
    }
    url.setQuery(query);
    url.setFragment({});
    return url;
}

QCoro::Task<JoinResponse> SignalClient::join(QString serverUrl, QString token,
                                             double timeoutSeconds) {
    // A bad address throws here, before open() closes the connection that is already there.
    const QUrl url = rtcUrl(serverUrl, true, std::nullopt);
    // The client may be destroyed while the coroutine is suspended, so its members may be touched
    // after the co_await only if this pointer still holds.
    QPointer<SignalClient> self(this);
    const SignalResponse first = co_await open(url, token, timeoutSeconds);
    if (!self)
        throw RoomError(QStringLiteral("The practice room connection was closed."));
    if (const auto* join = std::get_if<JoinResponse>(&first)) {
        startKeepAlive(join->pingInterval, join->pingTimeout);
        co_return *join;
    }
    close();
    if (std::holds_alternative<LeaveRequest>(first))
        throw RoomError(QStringLiteral("The practice room turned the call away."));
    throw RoomError(QStringLiteral("The practice room answered the join with something else."));
}

QCoro::Task<ReconnectResponse> SignalClient::resume(QString serverUrl, QString token,
                                                    QString participantSid, double timeoutSeconds) {
    const QUrl url = rtcUrl(serverUrl, true, participantSid);
    QPointer<SignalClient> self(this);
    const SignalResponse first = co_await open(url, token, timeoutSeconds);
    if (!self)
        throw RoomError(QStringLiteral("The practice room connection was closed."));
    if (const auto* reconnect = std::get_if<ReconnectResponse>(&first)) {
        // The answer brings no ping times, so those of the earlier join are used again, turned
        // from milliseconds back to seconds (5000 gives 5). Without an earlier join both are 0 and
        // startKeepAlive() takes its defaults.
        startKeepAlive(int(pingTimer_.interval() / 1000), int(pongDeadline_.interval() / 1000));
        co_return *reconnect;
    }
    close();
    if (std::holds_alternative<LeaveRequest>(first))
        throw ResumeRefusedError(QStringLiteral("The practice room no longer knows the call."));
    throw RoomError(QStringLiteral("The practice room could not resume the call."));
}

QCoro::Task<SignalResponse> SignalClient::open(QUrl url, QString token, double timeoutSeconds) {
    close();
    auto handshake = std::make_shared<Handshake>();
    handshake_ = handshake;
    socket_ = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket_->setMaxAllowedIncomingMessageSize(maxSignalMessageBytes);
    socket_->setMaxAllowedIncomingFrameSize(maxSignalMessageBytes);
    // The slots compare this pointer with socket_, so a signal of a socket that has since been
    // replaced is ignored.
    QWebSocket* socket = socket_;
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& m) { received(m); });
    // The protocol is binary; a text frame is not a message of it.
    connect(socket, &QWebSocket::textMessageReceived, this, [] {});
    // Why a socket failed: a refused upgrade names its HTTP status (401 and 403 are the token's
    // refusal); a socket that never opened was not reached.
    const auto failureText = [socket] {
        const QString why = socket->errorString();
        if (why.contains(QLatin1String("401")) || why.contains(QLatin1String("403")))
            return QStringLiteral("The practice room refused the call's access token.");
        if (socket->error() != QAbstractSocket::UnknownSocketError ||
            socket->state() != QAbstractSocket::ConnectedState)
            return QStringLiteral("The practice room could not be reached.");
        return QStringLiteral("The connection to the practice room closed.");
    };
    connect(socket, &QWebSocket::disconnected, this, [this, socket, failureText] {
        if (socket != socket_)
            return;
        if (handshake_ && !handshake_->first && !handshake_->failure)
            lost(failureText());
        else
            lost(QStringLiteral("The connection to the practice room closed."));
    });
    // One failure can raise both an error and a disconnect. The first calls lost(), which clears
    // socket_, so the second finds nothing to report.
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            [this, socket, failureText](QAbstractSocket::SocketError) {
                if (socket == socket_)
                    lost(failureText());
            });
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    socket->open(request);

    QPointer<SignalClient> self(this);
    std::optional<SignalResponse> first;
    std::exception_ptr failure;
    try {
        first = co_await AsyncTimeout::run(
            timeoutSeconds, QStringLiteral("Joining the practice room"),
            [this, handshake]() -> QCoro::Task<SignalResponse> {
                // The wait tests the shared record and not handshake_, which close() resets and a
                // later open() replaces.
                co_await waitUntil(this, &SignalClient::handshakeFinished,
                                   [handshake] { return handshake->first || handshake->failure; });
                if (!handshake->first && !handshake->failure)
                    throw RoomError(QStringLiteral("The practice room connection was closed."));
                if (handshake->failure)
                    throw RoomError(*handshake->failure);
                co_return *handshake->first;
            });
    } catch (...) {
        // Kept rather than handled here, so that the check for a destroyed client comes first for
        // both outcomes.
        failure = std::current_exception();
    }
    // Closed meanwhile, even after the answer had come: the caller has given this connection up.
    if (!self || (!failure && handshake_ != handshake))
        throw RoomError(QStringLiteral("The practice room connection was closed."));
    if (failure) {
        // Nothing of a failed join stays open, and the wait above is ended too.
        if (handshake_ == handshake)
            close();
        if (!handshake->first && !handshake->failure) {
            handshake->failure = QString();
            emit handshakeFinished();
        }
        std::rethrow_exception(failure);
    }
    // From here on a drop goes to onLost. One that came between the answer and this line has reset
    // handshake_ and became the exception above, so a loss is told in one way only.
    reportLoss_ = true;
    co_return std::move(*first);
}

void SignalClient::received(const QByteArray& message) {
    SignalResponse response;
    try {
        response = decodeResponse(message);
    } catch (const SignalDecodeError&) {
        return;  // a malformed message is dropped; the connection goes on
    }
    // Comes before the holding below, so a pong counts even while the owner is not yet ready for
    // messages.
    if (const auto* pong = std::get_if<Pong>(&response)) {
        Q_UNUSED(pong);
        pongDeadline_.stop();
    }
    if (handshake_ && !handshake_->first && !handshake_->failure) {
        handshake_->first = std::move(response);
        // Set before the signal, so that a message close behind the answer is held and does not
        // reach an unprepared owner.
        holding_ = true;
        emit handshakeFinished();
        return;
    }
    if (holding_) {
        // Bounds the memory: the first 1000 messages are kept and later ones dropped.
        if (held_.size() < 1000)
            held_.append(std::move(response));
        return;
    }
    if (onMessage)
        onMessage(response);
}

void SignalClient::lost(const QString& reason) {
    if (handshake_ && !handshake_->first && !handshake_->failure) {
        // The reason is set before close(), which would otherwise put its own general text there
        // and emit the signal itself.
        handshake_->failure = reason;
        close();
        emit handshakeFinished();
        return;
    }
    // Read first, because close() clears the flag. The callback runs last, when the client is
    // already reset.
    const bool report = reportLoss_;
    close();
    if (report && onLost)
        onLost(reason);
}

// Zero or negative values become 5 s and 15 s, and a timeout of 1 is raised to 2 s. The deadline
// is only set here; the first ping starts it.
void SignalClient::startKeepAlive(int intervalSeconds, int timeoutSeconds) {
    pingTimer_.start(std::max(1, intervalSeconds > 0 ? intervalSeconds : 5) * 1000);
    pongDeadline_.setInterval(std::max(2, timeoutSeconds > 0 ? timeoutSeconds : 15) * 1000);
}

void SignalClient::deliverHeldMessages() {
    holding_ = false;
    // A callback may close the client, which empties the list, or a new answer may set holding_
    // again; either ends the loop.
    while (!held_.isEmpty() && !holding_) {
        const SignalResponse next = held_.takeFirst();
        if (onMessage)
            onMessage(next);
    }
}

// Without a connected socket the request is dropped silently; nothing is queued for a later
// connection.
void SignalClient::send(const SignalRequest& request) {
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState)
        socket_->sendBinaryMessage(encodeRequest(request));
}

void SignalClient::leave() {
    send(LeaveRequest{false, DisconnectReason::ClientInitiated, LeaveAction::Disconnect});
    // Pushes the buffered leave message out before close() gives the socket up.
    if (socket_)
        socket_->flush();
    close();
}

void SignalClient::close() {
    // A join still waiting ends now, with an error.
    if (handshake_ && !handshake_->first && !handshake_->failure) {
        handshake_->failure = QStringLiteral("The practice room connection was closed.");
        emit handshakeFinished();
    }
    handshake_.reset();
    holding_ = false;
    held_.clear();
    // Stopping leaves the intervals as they were, which resume() relies on.
    pingTimer_.stop();
    pongDeadline_.stop();
    reportLoss_ = false;
    // socket_ is cleared and the signals are cut before closing, so the closing does not come back
    // as a loss. The deletion is deferred because this can run inside a slot called by that very
    // socket.
    if (QWebSocket* socket = std::exchange(socket_, nullptr)) {
        socket->disconnect(this);
        socket->close();
        socket->deleteLater();
    }
}

bool SignalClient::isOpen() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

}  // namespace tessarine::room
