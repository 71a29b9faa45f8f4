#pragma once

// The transport of one connection to the room: the publishing peer connection (we offer, it
// carries the processed microphone as Opus) and the subscribing one (the server offers the
// agent's audio, which is decoded, mixed and handed to the media engine's speakers). A reconnect
// drops this whole object and builds a new one; the media engine goes on.
//
// Methods are called on the main thread; the callbacks arrive there too, through the poster,
// and never after `close`.

#include <gst/gst.h>

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/room/GstSupport.h"
#include "platform/room/RoomMediaSettings.h"
#include "platform/room/SignalMessages.h"

namespace tessarine::room {

class MediaEngine;

struct TransportSettings {
    QStringList localIceAddresses;  // given to the ICE agent ("add-local-ip-address"); empty: all
    QList<IceServer> iceServers;    // from the join
    int jitterBufferMs = 40;        // webrtcbin's own default is 200 ms
    int opusFrameMs = 20;
};

// The remote tracks' decoded audio into one output: a single track goes straight there, and a
// mixer goes in between when a second one comes. A mixer runs a thread of its own that wakes
// every 10 ms and copies each buffer, for nothing while the room has one voice (a practice call's
// agent).
class RemoteAudioJoin {
public:
    // `output` has a "sink" pad and is in `bin`, which takes the tracks' elements too.
    RemoteAudioJoin(GstElement* bin, GstElement* output);
    // Links a track's decoded audio (the src pad of an element in `bin`); any thread. False
    // when it could not be linked.
    bool add(GstPad* decoded);
    bool mixing() const;

private:
    GstElement* const bin_;
    const GstPtr<GstPad> outputSink_;
    mutable std::mutex mutex_;
    GstPtr<GstPad> single_;        // the one track linked straight to the output
    GstElement* mixer_ = nullptr;  // owned by the bin
};

class WebRtcTransport {
public:
    WebRtcTransport(TransportSettings settings, MediaEngine& media, QObject* context);
    ~WebRtcTransport();

    // Throws RoomError when an element is missing or the pipeline does not start.
    void start();
    // Stops all media and callbacks; idempotent.
    void close();

    // Adds the microphone to the publishing connection, which then makes its offer (onOffer).
    void publishMicrophone();
    void setPublisherAnswer(const QString& sdp);
    // The server's offer for the subscribing connection; the answer comes through onAnswer.
    void setSubscriberOffer(const QString& sdp);
    // A trickled candidate of the server's ("candidateInit" JSON); malformed ones are ignored.
    void addRemoteCandidate(SignalTarget target, const QString& candidateInit);
    // The processed microphone, from the media thread, which also encodes and sends it.
    void pushMicrophone(const int16_t* samples, uint32_t frames);

    // webrtcbin's statistics: a promise answered on its thread, fine on demand, too costly to poll.
    TransportStats stats();
    // RTP packets the subscribing connection has handed out so far; cheap, any thread.
    quint64 packetsReceived() const { return packetsReceived_.load(std::memory_order_relaxed); }

    std::function<void(const QString& sdp)> onOffer;
    std::function<void(const QString& sdp)> onAnswer;
    std::function<void(SignalTarget, const QString& candidateInit)> onLocalCandidate;
    // ICE of either connection failed, or the pipeline reported an error.
    std::function<void(const QString& reason)> onFailure;
    // Whether both connections (or the subscriber alone, before publishing) carry media.
    std::function<void(bool connected)> onConnected;

    // The SDP checks of an answer or offer from the server: an audio section with Opus.
    static bool offersOpusAudio(const QString& sdp);

private:
    struct Peer;
    static void onNegotiationNeeded(GstElement* webrtc, gpointer peer);
    static void onIceCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer peer);
    static void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer self);
    static void onIceState(GstElement* webrtc, GParamSpec*, gpointer peer);
    static GstFlowReturn onFarSample(GstElement* sink, gpointer self);
    GstElement* makePeer(Peer& peer, const char* name);
    void createOffer();
    void createAnswer();
    void checkConnected();

    const TransportSettings settings_;
    MediaEngine& media_;
    std::shared_ptr<MainThreadPoster> poster_;
    GstElement* pipeline_ = nullptr;
    std::unique_ptr<RemoteAudioJoin> remoteAudio_;
    std::unique_ptr<Peer> publisher_;
    std::unique_ptr<Peer> subscriber_;
    std::mutex micMutex_;
    GstPad* micPad_ = nullptr;  // ours, feeding the encoder; under micMutex_
    bool published_ = false;
    std::atomic<quint64> packetsReceived_{0};
};

}  // namespace tessarine::room
