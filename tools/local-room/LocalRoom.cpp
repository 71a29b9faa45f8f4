/*
 * Runs a one-machine voice room: a plain TCP listener checks each handshake's token, a WebSocket
 * server carries the signalling, and GStreamer moves the audio. An accepted socket becomes a
 * RoomSession, which decodes requests and owns a ServerMedia with one WebRTC connection per
 * direction. Audio from the client reaches appendHeard(), while fillVoice() supplies the agent's
 * speech, an echo or silence. GStreamer calls both from its own threads, so what they share with
 * the room's thread sits behind mutex_. A session outlives its socket for a limited time, so a
 * client can return with its sid.
 */
#include "LocalRoom.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <QDateTime>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include "RoomAccessToken.h"
#include "SpeechLikeSignal.h"
#include "platform/room/GstSupport.h"

namespace tessarine::localroom {

using namespace room;

namespace {

constexpr const char* loopback = "127.0.0.1";

// Id128 gives 32 hex digits without braces or dashes, of which 12 are kept, so "PA_" yields a sid
// of 15 characters.
QString randomSid(const char* prefix) {
    return QString::fromLatin1(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

}  // namespace

// Keeps the signal generator together with its running state, so successive buffers continue one
// signal. fillVoice() uses it with mutex_ held.
struct LocalRoom::Voice {
    SpeechLikeSignal signal = agentVoice();
};

// The media of one client: "send" carries the agent's voice to the client's subscribing
// connection, "recv" takes the client's published microphone.
class ServerMedia {
public:
    // The poster is shared because the promise callbacks keep their own copy, which may outlive
    // this object's.
    ServerMedia(LocalRoom& room, QObject* context)
        : room_(room), poster_(std::make_shared<MainThreadPoster>(context)) {}
    ~ServerMedia() { close(); }

    std::function<void(SignalTarget, const QString&)> onCandidate;
    std::function<void(const QString&)> onSubscriberOffer;
    std::function<void(const QString&)> onPublisherAnswer;

    bool start() {
        // 480 samples at 48 kHz make one buffer 10 ms long, so the queue's limit of 20000000 ns
        // holds two of them. The live source sets the pace for everything behind it. The valve
        // sits after the payloader, so while it drops, encoding goes on and sequence numbers keep
        // counting: the client sees lost packets, not a paused stream.
        const QString description =
            QStringLiteral(
                "webrtcbin name=send bundle-policy=max-bundle latency=40 "
                "webrtcbin name=recv bundle-policy=max-bundle latency=40 "
                "audiotestsrc is-live=true wave=silence samplesperbuffer=480 ! "
                "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved ! queue "
                "name=voice max-size-time=20000000 ! "
                "opusenc bitrate=32000 frame-size=%1 ! rtpopuspay pt=111 ! valve name=sendvalve ! "
                "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! "
                "send.")
                .arg(agentOpusFrameMs);
        GError* error = nullptr;
        pipeline_ = gst_parse_launch(description.toUtf8().constData(), &error);
        if (!pipeline_) {
            qWarning("[LocalRoom] pipeline: %s", qPrintable(takeError(error)));
            return false;
        }
        disableUpnp(pipeline_);
        // Each lookup by name returns a new reference, which close() gives back.
        send_ = gst_bin_get_by_name(GST_BIN(pipeline_), "send");
        recv_ = gst_bin_get_by_name(GST_BIN(pipeline_), "recv");
        sendValve_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sendvalve");
        for (GstElement* webrtc : {send_, recv_}) {
            GstWebRTCICE* ice = nullptr;
            g_object_get(webrtc, "ice-agent", &ice, nullptr);
            gboolean added = FALSE;
            if (ice) {
                // Once a local address is given, the ICE agent gathers host candidates from it
                // instead of from every network interface.
                g_signal_emit_by_name(ice, "add-local-ip-address", loopback, &added);
                gst_object_unref(ice);
            }
            // The handlers are connected before the pipeline plays, so no early candidate or
            // negotiation signal is missed.
            g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(&ServerMedia::candidate), this);
        }
        // The agent's voice replaces the silence of the paced source, buffer by buffer.
        GstPtr<GstElement> voice(gst_bin_get_by_name(GST_BIN(pipeline_), "voice"));
        GstPtr<GstPad> voicePad(gst_element_get_static_pad(voice.get(), "sink"));
        // The probe sits on the queue's input, so speak() runs on the source's streaming thread
        // once per 10 ms buffer, before anything is encoded.
        gst_pad_add_probe(voicePad.get(), GST_PAD_PROBE_TYPE_BUFFER, &ServerMedia::speak, this,
                          nullptr);
        g_signal_connect(send_, "on-negotiation-needed", G_CALLBACK(&ServerMedia::negotiate), this);
        g_signal_connect(recv_, "pad-added", G_CALLBACK(&ServerMedia::padAdded), this);
        // The client's microphone arrives here.
        GstCaps* caps = gst_caps_from_string(
            "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111");
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        // Declares the receiving audio line before an offer arrives. The returned reference is
        // ours to drop; the element keeps its own.
        g_signal_emit_by_name(recv_, "add-transceiver",
                              GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &transceiver);
        if (transceiver)
            gst_object_unref(transceiver);
        gst_caps_unref(caps);
        // A live pipeline normally answers with "no preroll" or "async" rather than plain success,
        // so only an outright failure counts as one.
        return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    }

    // The order matters: the poster closes first, then the NULL state stops the streaming threads
    // that call speak() and heard() with this object, and only then are handlers and references
    // released. A second call, as from the destructor, finds no pipeline and returns. It also
    // cleans up after a start() that failed halfway.
    void close() {
        poster_->close();
        if (!pipeline_)
            return;
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        for (GstElement* e : {send_, recv_, sendValve_})
            if (e) {
                g_signal_handlers_disconnect_by_data(e, this);
                gst_object_unref(e);
            }
        send_ = recv_ = sendValve_ = nullptr;
        gst_object_unref(std::exchange(pipeline_, nullptr));
    }

    // Answers the client's offer in three chained steps: set the remote description, create an
    // answer from it, set that answer as the local description. Each step starts in the promise
    // callback of the one before, since an answer can't be created until the offer is in place.
    // The text is then posted, because these callbacks may run on a GStreamer thread while the
    // socket belongs to the room's.
    void setPublisherOffer(const QString& sdp) {
        if (!pipeline_)
            return;
        auto poster = poster_;
        auto* self = this;
        applyRemoteDescription(
            recv_, true, sdp,
            makePromise(recv_, [poster, self](GstElement* webrtc, const GstStructure*) {
                g_signal_emit_by_name(
                    webrtc, "create-answer", nullptr,
                    makePromise(webrtc, [poster, self](GstElement* w, const GstStructure* r) {
                        const QString answer = applyLocalDescription(w, r, "answer");
                        // With no usable answer the exchange ends here and the client is sent
                        // nothing.
                        if (answer.isEmpty())
                            return;
                        poster->post([self, answer] {
                            if (self->onPublisherAnswer)
                                self->onPublisherAnswer(answer);
                        });
                    }));
            }));
    }

    // Completes the exchange that negotiate() began: here the room made the offer and the client
    // answers.
    void setSubscriberAnswer(const QString& sdp) {
        if (pipeline_)
            applyRemoteDescription(send_, false, sdp);
    }

    void addCandidate(SignalTarget target, const QString& init) {
        if (!pipeline_)
            return;
        const std::optional<IceCandidate> candidate = parseCandidateInit(init);
        if (!candidate)
            return;
        // Only loopback candidates are used: nothing of this room's traffic leaves the machine.
        if (candidateAddress(candidate->line) != QLatin1String(loopback)) {
            room_.noteCandidate(false, candidate->line);
            return;
        }
        // Targets are named from the client's side, so its publisher connection ends at recv_ and
        // its subscriber connection at send_.
        g_signal_emit_by_name(target == SignalTarget::Publisher ? recv_ : send_,
                              "add-ice-candidate", guint(candidate->mlineIndex),
                              candidate->line.toUtf8().constData());
    }

    // Only the outgoing packets stop here. Incoming audio is discarded in heard(), which asks the
    // room instead.
    void setStopped(bool stopped) {
        if (sendValve_)
            g_object_set(sendValve_, "drop", gboolean(stopped), nullptr);
    }

private:
    // Runs when send_ has a stream to negotiate. The room makes the offer for this direction, and
    // the client's reply comes back through setSubscriberAnswer().
    static void negotiate(GstElement* webrtc, gpointer data) {
        auto* self = static_cast<ServerMedia*>(data);
        auto poster = self->poster_;
        g_signal_emit_by_name(
            webrtc, "create-offer", nullptr,
            makePromise(webrtc, [poster, self](GstElement* w, const GstStructure* r) {
                const QString offer = applyLocalDescription(w, r, "offer");
                if (offer.isEmpty())
                    return;
                poster->post([self, offer] {
                    if (self->onSubscriberOffer)
                        self->onSubscriberOffer(offer);
                });
            }));
    }

    // Called on a GStreamer thread for each local candidate. One with another address is passed
    // over without being noted; a loopback one is recorded at once, under the room's lock, and
    // posted for sending.
    static void candidate(GstElement* webrtc, guint mline, gchar* text, gpointer data) {
        auto* self = static_cast<ServerMedia*>(data);
        const QString candidate = QString::fromUtf8(text);
        if (candidateAddress(candidate) != QLatin1String(loopback))
            return;
        const SignalTarget target =
            webrtc == self->send_ ? SignalTarget::Subscriber : SignalTarget::Publisher;
        const QString init = candidateInitJson({candidate, int(mline)});
        self->room_.noteCandidate(true, candidate);
        self->poster_->post([self, target, init] {
            if (self->onCandidate)
                self->onCandidate(target, init);
        });
    }

    // Overwrites the silent buffer in place, keeping its timestamps and size. A 10 ms buffer has
    // 960 bytes, which is 480 mono 16-bit frames.
    static GstPadProbeReturn speak(GstPad*, GstPadProbeInfo* info, gpointer data) {
        auto* self = static_cast<ServerMedia*>(data);
        // This call takes over the probe's reference and may return a copy, so the result must be
        // put back into the probe info; otherwise the pipeline would go on with a buffer it no
        // longer owns.
        GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            self->room_.fillVoice(reinterpret_cast<int16_t*>(map.data), map.size / sizeof(int16_t));
            gst_buffer_unmap(buffer, &map);
        }
        return GST_PAD_PROBE_OK;
    }

    // Builds the decoding chain once the client's audio first appears as a new source pad. Pads of
    // the other direction are ignored.
    static void padAdded(GstElement*, GstPad* pad, gpointer data) {
        auto* self = static_cast<ServerMedia*>(data);
        if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
            return;
        // TRUE exposes the queue's unlinked input as a pad named "sink" on the bin. The appsink
        // needs emit-signals for heard() to be called at all, and sync=false hands samples over on
        // arrival instead of waiting for the clock.
        GstElement* bin = gst_parse_bin_from_description(
            "queue ! rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
            "audio/x-raw,format=F32LE,rate=48000,channels=1,layout=interleaved ! appsink "
            "name=heard emit-signals=true sync=false",
            TRUE, nullptr);
        if (!bin)
            return;
        // The bin has to be inside the pipeline before linking, since pads link only within a
        // common parent. The pipeline takes ownership of it.
        gst_bin_add(GST_BIN(self->pipeline_), bin);
        GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(bin), "heard"));
        g_signal_connect(sink.get(), "new-sample", G_CALLBACK(&ServerMedia::heard), self);
        GstPtr<GstPad> sinkPad(gst_element_get_static_pad(bin, "sink"));
        gst_pad_link(pad, sinkPad.get());
        // A bin added to a running pipeline starts out stopped, and without this it would not
        // process the audio pushed into it.
        gst_element_sync_state_with_parent(bin);
    }

    static GstFlowReturn heard(GstElement* sink, gpointer data) {
        auto* self = static_cast<ServerMedia*>(data);
        // The sample is pulled even while media is stopped; left in place, samples would pile up
        // in the sink.
        GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
        if (!sample)
            return GST_FLOW_OK;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            if (!self->room_.mediaStopped())
                self->room_.appendHeard(reinterpret_cast<const float*>(map.data),
                                        map.size / sizeof(float));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    // The callbacks on streaming threads reach the room only through methods that take its mutex_.
    LocalRoom& room_;
    std::shared_ptr<MainThreadPoster> poster_;
    GstElement* pipeline_ = nullptr;
    GstElement* send_ = nullptr;
    GstElement* recv_ = nullptr;
    GstElement* sendValve_ = nullptr;
};

// One participant: its signalling socket (replaced when it resumes) and its media.
class RoomSession : public QObject {
public:
    // The timer starts when the socket is lost. If no attach() stops it within the resume window,
    // the session is removed from the room.
    RoomSession(LocalRoom& room, QString identity) : room_(room), identity_(std::move(identity)) {
        expiry_.setSingleShot(true);
        QObject::connect(&expiry_, &QTimer::timeout, this, [this] { room_.sessionGone(this); });
    }
    ~RoomSession() override {
        // Media goes first, as its callbacks use this session and its socket.
        media_.reset();
        if (socket_) {
            // The handlers are cut before abort(), which emits disconnected and would otherwise
            // run detach() on an object being destroyed.
            socket_->disconnect(this);
            socket_->abort();
            socket_->deleteLater();
        }
    }

    const QString& sid() const { return sid_; }
    bool attached() const { return socket_ != nullptr; }

    // Serves both a new join and a resume. A resume may arrive while the old socket still looks
    // alive, so that one is discarded first. The sid and identity stay, but media is built anew
    // either way, so both connections are negotiated again.
    void attach(QWebSocket* socket, bool resumed) {
        expiry_.stop();
        if (socket_) {
            socket_->disconnect(this);
            socket_->abort();
            socket_->deleteLater();
        }
        socket_ = socket;
        // The session now owns the socket, which until here belonged to the WebSocket server.
        socket->setParent(this);
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [this](const QByteArray& m) { received(m); });
        QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            // Only the current socket may detach the session; a replaced one has no say.
            if (socket == socket_)
                detach();
        });
        if (resumed) {
            send(ReconnectResponse{});
        } else {
            JoinResponse join;
            join.room = {QStringLiteral("RM_local"), QStringLiteral("practice")};
            join.participant = {sid_, identity_, ParticipantState::Joined, {}, {}, 1};
            if (room_.agent.present)
                join.otherParticipants.append(agentInfo(true));
            join.serverVersion = QStringLiteral("tessarine-local-room");
            join.pingInterval = room_.pingIntervalSeconds;
            join.pingTimeout = room_.pingTimeoutSeconds;
            send(join);
        }
        // Media comes after the join or reconnect reply, so the client gets that reply before any
        // offer or candidate.
        startMedia();
    }

    // Media ends at once, but the session stays in the room's list with its sid, waiting for a
    // resume until the timer fires.
    void detach() {
        media_.reset();
        if (socket_) {
            socket_->disconnect(this);
            socket_->deleteLater();
            socket_ = nullptr;
        }
        expiry_.start(room_.resumeWindowMs);
    }

    // Aborting raises disconnected, which leads to detach(), so to the room this looks like a lost
    // connection that can be resumed.
    void dropSocket() {
        if (socket_)
            socket_->abort();
    }
    // Closes after what was sent has gone out.
    void closeSocket() {
        if (!socket_)
            return;
        socket_->flush();
        socket_->close();
    }

    // While the session is detached the message is dropped, not queued.
    void send(const SignalResponse& response) {
        if (socket_)
            socket_->sendBinaryMessage(encodeResponse(response));
    }

    void setMediaStopped(bool stopped) {
        if (media_)
            media_->setStopped(stopped);
    }

    // Each call raises the version, so successive descriptions sent by one session carry 2, 3, 4
    // and so on. The counter is mutable because the method is const.
    ParticipantInfo agentInfo(bool present) const {
        ParticipantInfo agent{QStringLiteral("PA_agent"),
                              QStringLiteral("agent"),
                              present ? ParticipantState::Active : ParticipantState::Disconnected,
                              {TrackInfo{QStringLiteral("TR_agent_voice"),
                                         TrackType::Audio,
                                         QStringLiteral("voice"),
                                         false,
                                         TrackSource::Microphone,
                                         QStringLiteral("audio/opus"),
                                         {}}},
                              QStringLiteral("Coach"),
                              ++agentVersion_};
        return agent;
    }

    // Made once and kept across sockets: it is what a returning client must present.
    QString sid_ = randomSid("PA_");

private:
    void startMedia() {
        media_ = std::make_unique<ServerMedia>(room_, this);
        media_->onCandidate = [this](SignalTarget target, const QString& init) {
            send(TrickleRequest{init, target, false});
        };
        media_->onSubscriberOffer = [this](const QString& sdp) {
            send(OfferResponse{{QStringLiteral("offer"), sdp, 0}});
        };
        media_->onPublisherAnswer = [this](const QString& sdp) {
            send(AnswerResponse{{QStringLiteral("answer"), sdp, 0}});
        };
        // If the pipeline fails, media_ stays null and the session goes on with signalling alone,
        // which is why the other methods test media_. A new pipeline starts with its valve open,
        // so a stop already in force is applied to it here.
        if (!media_->start())
            media_.reset();
        else
            media_->setStopped(room_.mediaStopped());
    }

    void received(const QByteArray& bytes) {
        SignalRequest request;
        try {
            request = decodeRequest(bytes);
        } catch (const SignalDecodeError&) {
            return;  // a malformed message is dropped, as the service does
        }
        if (const auto* offer = std::get_if<OfferRequest>(&request)) {
            if (media_)
                media_->setPublisherOffer(offer->description.sdp);
        } else if (const auto* answer = std::get_if<AnswerRequest>(&request)) {
            if (media_)
                media_->setSubscriberAnswer(answer->description.sdp);
        } else if (const auto* trickle = std::get_if<TrickleRequest>(&request)) {
            if (media_)
                media_->addCandidate(trickle->target, trickle->candidateInit);
        } else if (const auto* add = std::get_if<AddTrackRequest>(&request)) {
            // The client's cid is returned unchanged so that it can match the reply to its track.
            // Nothing about the track is stored; audio arrives through the publisher offer.
            send(TrackPublishedResponse{add->cid, TrackInfo{randomSid("TR_"),
                                                            add->type,
                                                            add->name,
                                                            add->muted,
                                                            add->source,
                                                            QStringLiteral("audio/opus"),
                                                            {}}});
        } else if (const auto* ping = std::get_if<Ping>(&request)) {
            send(Pong{ping->timestamp, QDateTime::currentMSecsSinceEpoch()});
        } else if (std::holds_alternative<LeaveRequest>(request)) {
            // sessionGone() defers the deletion, so this object still exists when the call
            // returns.
            room_.sessionGone(this);
        }
    }

    LocalRoom& room_;
    QString identity_;
    // Null between detach() and the next attach().
    QWebSocket* socket_ = nullptr;
    std::unique_ptr<ServerMedia> media_;
    QTimer expiry_;
    mutable uint32_t agentVersion_ = 1;
};

LocalRoom::LocalRoom(QByteArray secret, QObject* parent)
    : QObject(parent),
      secret_(std::move(secret)),
      tcp_(new QTcpServer(this)),
      ws_(new QWebSocketServer(QStringLiteral("tessarine-local-room"),
                               QWebSocketServer::NonSecureMode, this)),
      voice_(std::make_unique<Voice>()) {
    ensureGstreamer();
    QObject::connect(tcp_, &QTcpServer::newConnection, this, &LocalRoom::accept);
    // The WebSocket server never listens on a port itself. It receives sockets from upgrade() and
    // reports each here when its handshake is done.
    QObject::connect(ws_, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket* socket = ws_->nextPendingConnection()) {
            // The token was checked before the upgrade; its identity travels by the peer port.
            const auto it = std::find_if(
                pendingUpgrades_.begin(), pendingUpgrades_.end(),
                [socket](const PendingUpgrade& p) { return p.port == socket->peerPort(); });
            // A socket without a matching entry has no known identity and is cut off.
            if (it == pendingUpgrades_.end()) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            // Copied before the erase, which invalidates the iterator. Each entry serves one
            // connection.
            const PendingUpgrade upgrade = *it;
            pendingUpgrades_.erase(it);
            startSession(socket, upgrade.identity, upgrade.resumeSid);
        }
    });
}

// Sessions go while the room's other members still exist, since their media threads call into the
// room until they are stopped.
LocalRoom::~LocalRoom() {
    sessions_.clear();
}

// Port 0 lets the system choose a free port, which url() then reports.
bool LocalRoom::listen(quint16 port) {
    return tcp_->listen(QHostAddress(QString::fromLatin1(loopback)), port);
}

QUrl LocalRoom::url() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(tcp_->serverPort()));
}

void LocalRoom::accept() {
    while (QTcpSocket* socket = tcp_->nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            // Only look: the WebSocket server reads the handshake itself once the token passed.
            const QByteArray head = socket->peek(16384);
            if (!head.contains("\r\n\r\n")) {
                if (head.size() >= 16384)
                    socket->abort();
                return;
            }
            // Further data belongs to the WebSocket server, so this handler must not run again.
            // The deleteLater connection has the socket itself as receiver and remains.
            socket->disconnect(this);
            upgrade(socket, head.left(head.indexOf("\r\n\r\n")));
        });
    }
}

// Decides on the peeked headers whether the socket may become a WebSocket. From "GET
// /rtc?access_token=abc HTTP/1.1" the second word is the target and abc the token.
void LocalRoom::upgrade(QTcpSocket* socket, const QByteArray& head) {
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    const QUrl target(QString::fromLatin1(requestLine.value(1)));
    QString token = QUrlQuery(target).queryItemValue(QStringLiteral("access_token"));
    for (const QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        // The match runs on a lower-cased copy, but the token is cut from the original line, as
        // its case matters. The prefix is 22 characters long, hence mid(22). A token found here
        // replaces the one from the query.
        if (trimmed.toLower().startsWith("authorization: bearer "))
            token = QString::fromLatin1(trimmed.mid(22).trimmed());
    }
    const auto refuse = [this, socket](int status, const QByteArray& why) {
        ++refused_;
        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                      (status == 401 ? " Unauthorized" : " Not Found") +
                      "\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(why.size()) + "\r\n\r\n" + why);
        // Pending bytes are still written before the connection closes, so the client can read the
        // reason.
        socket->disconnectFromHost();
    };
    // The path is tested before the token, so a wrong path gives 404 whatever the token. Only the
    // ending counts: "/a/rtc" passes as well.
    if (!target.path().endsWith(QLatin1String("/rtc")))
        return refuse(404, "not found");
    // This text is what the client reads when refuseTokens is set, as the token is then not
    // examined at all.
    QString why = QStringLiteral("tokens refused");
    const auto grant = refuseTokens
                           ? std::nullopt
                           : verifyRoomToken(token, secret_, QDateTime::currentDateTimeUtc(), &why);
    if (!grant)
        return refuse(401, "invalid token: " + why.toUtf8());
    const QUrlQuery query(target);
    // The entry must be in place before handleConnection(), because the newConnection handler
    // looks it up. The sid counts only together with reconnect=1; otherwise it stays empty, which
    // startSession() takes as a new join.
    pendingUpgrades_.push_back(
        {socket->peerPort(), grant->identity,
         query.queryItemValue(QStringLiteral("reconnect")) == QLatin1String("1")
             ? query.queryItemValue(QStringLiteral("sid"))
             : QString()});
    ws_->handleConnection(socket);
}

void LocalRoom::startSession(QWebSocket* socket, const QString& identity,
                             const QString& resumeSid) {
    if (!resumeSid.isEmpty()) {
        for (const auto& session : sessions_) {
            if (session->sid() == resumeSid) {
                ++resumes_;
                session->attach(socket, true);
                return;
            }
        }
        // No such session any more: the client is to join as new.
        socket->sendBinaryMessage(encodeResponse(
            LeaveRequest{false, DisconnectReason::StateMismatch, LeaveAction::Reconnect}));
        socket->close();
        socket->deleteLater();
        return;
    }
    ++joins_;
    auto session = std::make_unique<RoomSession>(*this, identity);
    RoomSession* raw = session.get();
    // The session is listed before it is attached, so sessionGone() can find it and clientCount()
    // includes it when clientJoined is emitted.
    sessions_.push_back(std::move(session));
    raw->attach(socket, false);
    emit clientJoined();
}

// Often called from the session's own timer or message handler, so the object can't be deleted on
// the spot. It leaves the list now and is released to deleteLater(), as the unique_ptr would
// destroy it on return. A second call for the same session finds nothing and emits nothing.
void LocalRoom::sessionGone(RoomSession* session) {
    const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                                 [session](const auto& s) { return s.get() == session; });
    if (it == sessions_.end())
        return;
    std::unique_ptr<RoomSession> gone = std::move(*it);
    sessions_.erase(it);
    gone.release()->deleteLater();
    emit clientLeft();
}

// Includes sessions that have lost their socket and are still within the resume window.
int LocalRoom::clientCount() const {
    return int(sessions_.size());
}

void LocalRoom::broadcastAgent(bool present) {
    for (const auto& session : sessions_)
        session->send(ParticipantUpdate{{session->agentInfo(present)}});
}

// Repeated calls do nothing, so clients get one update per change. The flag also switches
// fillVoice() from silence to sound.
void LocalRoom::agentJoins() {
    if (agent.present)
        return;
    agent.present = true;
    broadcastAgent(true);
}

void LocalRoom::agentLeaves() {
    if (!agent.present)
        return;
    agent.present = false;
    broadcastAgent(false);
}

// The loop can run over sessions_ directly, because losing a socket detaches a session without
// removing it from the list.
void LocalRoom::dropSockets() {
    for (const auto& session : sessions_)
        session->dropSocket();
}

// Works in two ways: the deadline makes heard() discard the client's audio and fillVoice() write
// silence, and the valves hold back outgoing packets. With ms = 500 the deadline passes by itself,
// while the valves need the timer to open them.
void LocalRoom::stopMedia(int ms) {
    {
        std::lock_guard lock(mutex_);
        mediaStoppedUntil_ = QDateTime::currentMSecsSinceEpoch() + ms;
    }
    for (const auto& session : sessions_)
        session->setMediaStopped(true);
    // The list is walked afresh when the timer fires, as sessions may have come or gone meanwhile.
    QTimer::singleShot(ms, this, [this] {
        for (const auto& session : sessions_)
            session->setMediaStopped(false);
    });
}

void LocalRoom::sendLeave(LeaveAction action, DisconnectReason reason) {
    // A copy of the pointers is needed because sessionGone() erases from sessions_ during the
    // loop. They stay valid, since deletion waits for the event loop.
    const auto targets = std::vector<RoomSession*>([this] {
        std::vector<RoomSession*> v;
        for (const auto& s : sessions_)
            v.push_back(s.get());
        return v;
    }());
    for (RoomSession* session : targets) {
        session->send(LeaveRequest{action != LeaveAction::Disconnect, reason, action});
        session->closeSocket();
        // Only Resume keeps the session. After any other action its sid is unknown, and a client
        // trying to resume with it is told to join as new.
        if (action != LeaveAction::Resume)
            sessionGone(session);
    }
}

bool LocalRoom::mediaStopped() const {
    std::lock_guard lock(mutex_);
    return QDateTime::currentMSecsSinceEpoch() < mediaStoppedUntil_;
}

// True records a candidate the room offers, false one from the client that it ignored. It is
// called from the room's thread and from GStreamer's, hence the lock.
void LocalRoom::noteCandidate(bool offered, const QString& candidate) {
    std::lock_guard lock(mutex_);
    (offered ? offered_ : ignored_).append(candidate);
}

QStringList LocalRoom::candidatesOffered() const {
    std::lock_guard lock(mutex_);
    return offered_;
}

QStringList LocalRoom::candidatesIgnored() const {
    std::lock_guard lock(mutex_);
    return ignored_;
}

// Runs on a streaming thread. heard_ grows until clearHeard(), while the echo buffer holds at most
// 48000 samples, one second at 48 kHz.
void LocalRoom::appendHeard(const float* samples, size_t n) {
    {
        std::lock_guard lock(mutex_);
        heard_.insert(heard_.end(), samples, samples + n);
        echoRing_.insert(echoRing_.end(), samples, samples + n);
        // Echo plays back what came in, never more than a second behind.
        while (echoRing_.size() > 48000)
            echoRing_.pop_front();
    }
    // The lock is released by now, and the queued call emits the signal on the room's own thread.
    QMetaObject::invokeMethod(
        this, [this] { emit heardSomething(); }, Qt::QueuedConnection);
}

// Returns a copy taken under the lock, so the caller can read it while more audio arrives.
std::vector<float> LocalRoom::heard() const {
    std::lock_guard lock(mutex_);
    return heard_;
}

void LocalRoom::clearHeard() {
    std::lock_guard lock(mutex_);
    heard_.clear();
}

// Counts frames from the generator or in echo mode, including echo frames that were silent for
// lack of input. Frames written while the agent is absent or media is stopped don't count. 48000
// frames are one second.
long long LocalRoom::framesSpoken() const {
    std::lock_guard lock(mutex_);
    return spoken_;
}

void LocalRoom::fillVoice(int16_t* out, size_t frames) {
    std::lock_guard lock(mutex_);
    // The deadline is compared directly because mediaStopped() would lock mutex_ a second time on
    // this thread.
    const bool stopped = QDateTime::currentMSecsSinceEpoch() < mediaStoppedUntil_;
    if (!agent.present || stopped) {
        std::fill(out, out + frames, int16_t(0));
        return;
    }
    if (agent.echo) {
        // What came in waits for the paced voice no longer than one frame of the client's and
        // one buffer of ours: whatever piled up once (the voice starting after the client's
        // first audio, a burst) would otherwise delay every echo after it by as much, and the
        // agent would time its own backlog rather than the call.
        const size_t keep = frames + 48 * 20;
        // For 480 frames keep is 480 + 960 = 1440 samples, or 30 ms. With 5000 waiting, the oldest
        // 3560 are dropped.
        if (echoRing_.size() > keep)
            echoRing_.erase(echoRing_.begin(), echoRing_.end() - long(keep));
        for (size_t i = 0; i < frames; ++i) {
            float v = 0.f;
            if (!echoRing_.empty()) {
                v = echoRing_.front();
                echoRing_.pop_front();
            }
            // Without the clamp a sample beyond full scale would overflow 16 bits. 1.0 becomes
            // 32767, 0.5 becomes 16384, and an empty ring gives 0.
            out[i] = int16_t(std::lround(std::clamp(v, -1.f, 1.f) * 32767));
        }
    } else {
        voice_->signal.fill(out, frames);
    }
    spoken_ += static_cast<long long>(frames);
}

}  // namespace tessarine::localroom
