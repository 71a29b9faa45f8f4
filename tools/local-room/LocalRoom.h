#pragma once

// A loopback stand-in of the room service for tests and local runs. It speaks the service's
// signalling on 127.0.0.1, checks the participant tokens the local backend's token server mints,
// and ends each client's two connections in webrtcbin peers of its own. Its agent, announced
// through participant updates, plays a known speech-like signal (or, in echo mode, what it
// hears back) and keeps what it receives.
//
// No packet leaves the loopback range: the room gathers only 127.0.0.1 candidates, ignores every
// other candidate a client trickles, and names no STUN or TURN server.
//
// Scriptable: the agent joins late, leaves, rejoins or never comes; sockets drop; media stops
// for a while; tokens are refused; the server sends leave; echo mode.

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/room/SignalMessages.h"

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tessarine::localroom {

class RoomSession;

class LocalRoom : public QObject {
    Q_OBJECT

public:
    struct Agent {
        std::atomic<bool> present{true};  // in the room when a client joins
        std::atomic<bool> echo{false};    // plays back what it hears instead of its own voice
    };

    explicit LocalRoom(QByteArray secret, QObject* parent = nullptr);
    ~LocalRoom() override;

    bool listen(quint16 port = 0);
    QUrl url() const;  // ws://127.0.0.1:<port>

    // ---- the script
    Agent agent;
    bool refuseTokens = false;  // every join is refused with 401, as a bad token is
    int pingIntervalSeconds = 2;
    int pingTimeoutSeconds = 6;
    // How long a dropped participant's session waits for a resume.
    int resumeWindowMs = 15000;
    void agentJoins();
    void agentLeaves();
    // Closes every client's socket at once, without a word (the network dropping it).
    void dropSockets();
    // Stops all media both ways for `ms`.
    void stopMedia(int ms);
    // Sends a leave to every client.
    void sendLeave(room::LeaveAction action,
                   room::DisconnectReason reason = room::DisconnectReason::ServerShutdown);

    // ---- what happened
    int clientCount() const;  // participants joined and not gone
    int joinsAccepted() const { return joins_; }
    int resumesAccepted() const { return resumes_; }
    int tokensRefused() const { return refused_; }
    // Every candidate the room offered and every one it was given (to check the address range).
    QStringList candidatesOffered() const;
    QStringList candidatesIgnored() const;
    // What the agent heard from the clients, mono 48 kHz, since the last clear.
    std::vector<float> heard() const;
    void clearHeard();
    // Frames of the agent's voice sent so far.
    long long framesSpoken() const;

    // For the sessions.
    void appendHeard(const float* samples, size_t n);
    void fillVoice(int16_t* out, size_t frames);
    bool mediaStopped() const;
    void noteCandidate(bool offered, const QString& candidate);
    const QByteArray& secret() const { return secret_; }

signals:
    void clientJoined();
    void clientLeft();
    void heardSomething();

private:
    friend class RoomSession;
    void accept();
    void upgrade(QTcpSocket* socket, const QByteArray& head);
    void startSession(QWebSocket* socket, const QString& identity, const QString& resumeSid);
    void broadcastAgent(bool present);
    void sessionGone(RoomSession* session);

    const QByteArray secret_;
    QTcpServer* tcp_ = nullptr;
    QWebSocketServer* ws_ = nullptr;
    std::vector<std::unique_ptr<RoomSession>> sessions_;
    // Upgrades whose token passed, by the client's port, until the WebSocket server has them.
    struct PendingUpgrade {
        quint16 port = 0;
        QString identity;
        QString resumeSid;
    };
    std::vector<PendingUpgrade> pendingUpgrades_;
    int joins_ = 0;
    int resumes_ = 0;
    int refused_ = 0;

    mutable std::mutex mutex_;  // guards what the media threads touch below
    std::vector<float> heard_;
    std::deque<float> echoRing_;
    long long spoken_ = 0;
    qint64 mediaStoppedUntil_ = 0;  // ms since the epoch
    QStringList offered_;
    QStringList ignored_;
    struct Voice;
    std::unique_ptr<Voice> voice_;
};

}  // namespace tessarine::localroom
