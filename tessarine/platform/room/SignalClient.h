#pragma once

// The signalling connection to a room server: a WebSocket to "<server>/rtc" carrying the room
// service's protocol-buffer messages. It joins with the participant token (sent in the
// Authorization header, never in the address, so it reaches no log), resumes a session after a
// dropped socket, keeps the connection alive with pings and leaves. Main thread only.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

#include "platform/RoomClient.h"
#include "platform/room/SignalMessages.h"

class QWebSocket;

namespace tessarine::room {

// The server no longer knows the session that was to be resumed.
class ResumeRefusedError : public RoomError {
public:
    using RoomError::RoomError;
};

class SignalClient : public QObject {
    Q_OBJECT

public:
    explicit SignalClient(QObject* parent = nullptr);
    ~SignalClient() override;

    // The signalling address of a room server address: wss://, or ws:// only to this machine
    // (the loopback room); http(s) is taken as its WebSocket twin. Throws RoomError otherwise.
    static QUrl rtcUrl(const QString& serverUrl, bool autoSubscribe,
                       const std::optional<QString>& resumeSid);

    // Opens the socket and waits for the server's JoinResponse, under `timeoutSeconds`. Throws
    // RoomError (refused token, unreachable or answering server, the server leaving at once) or
    // AsyncTimeoutError; nothing stays open after a failure.
    QCoro::Task<JoinResponse> join(QString serverUrl, QString token, double timeoutSeconds);
    // The same with the resume flag and the participant's sid: the server keeps the session and
    // answers with a ReconnectResponse.
    QCoro::Task<ReconnectResponse> resume(QString serverUrl, QString token, QString participantSid,
                                          double timeoutSeconds);

    // Messages that come after the join's answer wait until the caller is ready for them (it
    // builds its transport first), then go to onMessage in order.
    void deliverHeldMessages();

    void send(const SignalRequest& request);
    // Sends leave and closes; no message or loss is reported afterwards.
    void leave();
    // Closes without a word (for a socket already given up).
    void close();
    bool isOpen() const;

    // Every server message after the join; called on the main thread.
    std::function<void(const SignalResponse&)> onMessage;
    // The socket closed or failed, or the server stopped answering pings; once per connection.
    std::function<void(const QString& reason)> onLost;

signals:
    void handshakeFinished();

private:
    struct Handshake;
    QCoro::Task<SignalResponse> open(QUrl url, QString token, double timeoutSeconds);
    void received(const QByteArray& message);
    void lost(const QString& reason);
    void startKeepAlive(int intervalSeconds, int timeoutSeconds);

    QWebSocket* socket_ = nullptr;
    std::shared_ptr<Handshake> handshake_;
    QTimer pingTimer_;
    QTimer pongDeadline_;
    bool reportLoss_ = false;
    bool holding_ = false;
    QList<SignalResponse> held_;
};

}  // namespace tessarine::room
