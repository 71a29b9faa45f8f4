#include "platform/room/WebRtcTransport.h"

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/webrtc/webrtc.h>

#include <QUrl>

#include <atomic>
#include <future>

#include "platform/RoomClient.h"
#include "platform/room/MediaEngine.h"

namespace tessarine::room {

namespace {

const char* rawCaps = "audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved";

// webrtcbin hands every packet that arrives from the ICE source's thread to a queue's thread
// before decryption. The queue holds packets back until the secure connection is up; after
// that it only costs a thread wake-up per packet, which here cost about as much as the
// decryption, the RTP session and the jitter buffer's intake together (0.008 CPU-s per second
// of call). Once the connection is up, the ICE source feeds decryption directly, as a plain RTP
// receiver's socket feeds its jitter buffer. The queue is found by where it sits (between the
// ICE source and decryption inside the transport's receive bin); with no such queue, nothing
// changes.
void feedDecryptionDirectly(GstElement* webrtc) {
    struct Bypass {
        GstPad* queueSink;
        GstPad* queueSrc;
        GstPad* decryption;
    };
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstPtr<GstElement> element(GST_ELEMENT(g_value_dup_object(&item)));
        g_value_reset(&item);
        GstElementFactory* factory = gst_element_get_factory(element.get());
        GstPtr<GstObject> parent(gst_object_get_parent(GST_OBJECT(element.get())));
        if (!factory || !g_str_equal(GST_OBJECT_NAME(factory), "queue") || !parent ||
            !g_str_equal(G_OBJECT_TYPE_NAME(parent.get()), "TransportReceiveBin"))
            continue;
        GstPtr<GstPad> queueSink(gst_element_get_static_pad(element.get(), "sink"));
        GstPtr<GstPad> queueSrc(gst_element_get_static_pad(element.get(), "src"));
        GstPtr<GstPad> ice(queueSink ? gst_pad_get_peer(queueSink.get()) : nullptr);
        GstPtr<GstPad> decryption(queueSrc ? gst_pad_get_peer(queueSrc.get()) : nullptr);
        if (!ice || !decryption)
            continue;  // already bypassed
        // Relinked between two of the ICE source's pushes, on its thread if one is under way.
        auto* bypass = new Bypass{queueSink.release(), queueSrc.release(), decryption.release()};
        gst_pad_add_probe(
            ice.get(), GST_PAD_PROBE_TYPE_IDLE,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                auto* b = static_cast<Bypass*>(data);
                gst_pad_unlink(pad, b->queueSink);
                gst_pad_unlink(b->queueSrc, b->decryption);
                if (gst_pad_link(pad, b->decryption) != GST_PAD_LINK_OK) {
                    gst_pad_link(pad, b->queueSink);  // the way it was
                    gst_pad_link(b->queueSrc, b->decryption);
                }
                return GST_PAD_PROBE_REMOVE;
            },
            bypass,
            [](gpointer data) {
                auto* b = static_cast<Bypass*>(data);
                for (GstPad* pad : {b->queueSink, b->queueSrc, b->decryption})
                    gst_object_unref(pad);
                delete b;
            });
    }
    g_value_unset(&item);
    gst_iterator_free(it);
}

}  // namespace

RemoteAudioJoin::RemoteAudioJoin(GstElement* bin, GstElement* output)
    : bin_(bin), outputSink_(gst_element_get_static_pad(output, "sink")) {}

bool RemoteAudioJoin::mixing() const {
    std::lock_guard lock(mutex_);
    return mixer_ != nullptr;
}

bool RemoteAudioJoin::add(GstPad* decoded) {
    std::lock_guard lock(mutex_);
    if (!single_ && !mixer_) {
        if (gst_pad_link(decoded, outputSink_.get()) != GST_PAD_LINK_OK)
            return false;
        single_.reset(GST_PAD(gst_object_ref(decoded)));
        return true;
    }
    if (!mixer_) {
        GstElement* mixer = gst_element_factory_make("audiomixer", nullptr);
        if (!mixer)
            return false;
        gst_bin_add(GST_BIN(bin_), mixer);
        // Playing before anything reaches it: a track pushing into a stopped pad would stop.
        gst_element_sync_state_with_parent(mixer);
        mixer_ = mixer;
        // The track that played alone moves over to the mixer between two of its buffers, on
        // its own thread if one is on its way now; this one (another track's) waits for that.
        struct Move {
            GstPad* output;
            GstElement* mixer;
            std::promise<bool> done;
        };
        auto* move = new Move{outputSink_.get(), mixer, {}};
        std::future<bool> moved = move->done.get_future();
        gst_pad_add_probe(
            single_.get(), GST_PAD_PROBE_TYPE_IDLE,
            [](GstPad* pad, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                auto* m = static_cast<Move*>(data);
                gst_pad_unlink(pad, m->output);
                GstPtr<GstPad> src(gst_element_get_static_pad(m->mixer, "src"));
                GstPtr<GstPad> in(gst_element_request_pad_simple(m->mixer, "sink_%u"));
                m->done.set_value(gst_pad_link(src.get(), m->output) == GST_PAD_LINK_OK && in &&
                                  gst_pad_link(pad, in.get()) == GST_PAD_LINK_OK);
                return GST_PAD_PROBE_REMOVE;
            },
            move, [](gpointer data) { delete static_cast<Move*>(data); });
        const bool ok = moved.get();
        single_.reset();
        if (!ok)
            return false;
    }
    GstPtr<GstPad> in(gst_element_request_pad_simple(mixer_, "sink_%u"));
    return in && gst_pad_link(decoded, in.get()) == GST_PAD_LINK_OK;
}

struct WebRtcTransport::Peer {
    WebRtcTransport* owner = nullptr;
    SignalTarget target = SignalTarget::Publisher;
    GstElement* webrtc = nullptr;
    std::atomic<bool> connected{false};
};

WebRtcTransport::WebRtcTransport(TransportSettings settings, MediaEngine& media, QObject* context)
    : settings_(std::move(settings)),
      media_(media),
      poster_(std::make_shared<MainThreadPoster>(context)),
      publisher_(std::make_unique<Peer>()),
      subscriber_(std::make_unique<Peer>()) {
    publisher_->owner = this;
    publisher_->target = SignalTarget::Publisher;
    subscriber_->owner = this;
    subscriber_->target = SignalTarget::Subscriber;
}

WebRtcTransport::~WebRtcTransport() {
    close();
}

bool WebRtcTransport::offersOpusAudio(const QString& sdp) {
    bool audio = false;
    for (const QString& line : sdp.split(QLatin1Char('\n'))) {
        const QString l = line.trimmed();
        if (l.startsWith(QLatin1String("m=audio ")) && !l.startsWith(QLatin1String("m=audio 0 ")))
            audio = true;
        if (audio && l.startsWith(QLatin1String("a=rtpmap:")) &&
            l.contains(QLatin1String("opus/48000"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

GstElement* WebRtcTransport::makePeer(Peer& peer, const char* name) {
    GstElement* webrtc = gst_element_factory_make("webrtcbin", name);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 guint(settings_.jitterBufferMs), nullptr);
    for (const IceServer& server : settings_.iceServers) {
        for (const QString& url : server.urls) {
            // "stun:host:port" and "turn:host:port?transport=udp" as the room names them.
            const QString address =
                url.section(QLatin1Char(':'), 1).section(QLatin1Char('?'), 0, 0);
            if (url.startsWith(QLatin1String("stun:"))) {
                g_object_set(webrtc, "stun-server", ("stun://" + address).toUtf8().constData(),
                             nullptr);
            } else if (url.startsWith(QLatin1String("turn:")) ||
                       url.startsWith(QLatin1String("turns:"))) {
                const QString scheme = url.section(QLatin1Char(':'), 0, 0);
                const QString turn = scheme + QStringLiteral("://") +
                                     QUrl::toPercentEncoding(server.username) + QLatin1Char(':') +
                                     QUrl::toPercentEncoding(server.credential) + QLatin1Char('@') +
                                     address;
                gboolean added = FALSE;
                g_signal_emit_by_name(webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
            }
        }
    }
    GstWebRTCICE* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        for (const QString& address : settings_.localIceAddresses) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", address.toUtf8().constData(),
                                  &added);
        }
        gst_object_unref(ice);
    }
    peer.webrtc = webrtc;
    g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(&WebRtcTransport::onIceCandidate),
                     &peer);
    g_signal_connect(webrtc, "notify::ice-connection-state",
                     G_CALLBACK(&WebRtcTransport::onIceState), &peer);
    g_signal_connect(webrtc, "notify::connection-state",
                     G_CALLBACK(+[](GstElement* element, GParamSpec*, gpointer) {
                         GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
                         g_object_get(element, "connection-state", &state, nullptr);
                         if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED)
                             feedDecryptionDirectly(element);
                     }),
                     nullptr);
    return webrtc;
}

void WebRtcTransport::start() {
    if (pipeline_)
        return;
    if (const auto missing = missingElement({"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc",
                                             "dtlssrtpdec", "opusenc", "opusdec", "rtpopuspay",
                                             "rtpopusdepay", "audiomixer", "appsink"}))
        throw RoomError(*missing);
    pipeline_ = gst_pipeline_new("room-transport");
    disableUpnp(pipeline_);
    gst_bin_add(GST_BIN(pipeline_), makePeer(*subscriber_, "subscriber"));
    gst_bin_add(GST_BIN(pipeline_), makePeer(*publisher_, "publisher"));
    g_signal_connect(subscriber_->webrtc, "pad-added", G_CALLBACK(&WebRtcTransport::onPadAdded),
                     this);
    g_signal_connect(publisher_->webrtc, "on-negotiation-needed",
                     G_CALLBACK(&WebRtcTransport::onNegotiationNeeded), publisher_.get());

    // The remote tracks' decoders, added as they come, end here (through a mixer once there
    // are two).
    GstElement* farSink = gst_element_factory_make("appsink", "far");
    GstCaps* raw = gst_caps_from_string(rawCaps);
    g_object_set(farSink, "sync", FALSE, "async", FALSE, "caps", raw, nullptr);
    gst_caps_unref(raw);
    gst_bin_add(GST_BIN(pipeline_), farSink);
    remoteAudio_ = std::make_unique<RemoteAudioJoin>(pipeline_, farSink);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = [](GstAppSink* appsink, gpointer self) {
        return onFarSample(GST_ELEMENT(appsink), self);
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(farSink), &callbacks, this, nullptr);

    GstPtr<GstBus> bus(gst_element_get_bus(pipeline_));
    gst_bus_set_sync_handler(
        bus.get(),
        [](GstBus*, GstMessage* message, gpointer self) -> GstBusSyncReply {
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                auto* transport = static_cast<WebRtcTransport*>(self);
                GError* e = nullptr;
                gst_message_parse_error(message, &e, nullptr);
                const QString text = takeError(e);
                transport->poster_->post([transport, text] {
                    if (transport->onFailure)
                        transport->onFailure(text);
                });
            }
            // A dropped message is ours to free; each one holds its source, so a leaked one keeps
            // the whole pipeline, its ICE agents and their threads alive after the call.
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        this, nullptr);
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        close();
        throw RoomError(QStringLiteral("The practice call's connection could not start."));
    }
}

void WebRtcTransport::close() {
    poster_->close();
    {
        // No push runs while this is held, so the pad is idle when it goes.
        std::lock_guard lock(micMutex_);
        if (micPad_) {
            gst_pad_set_active(micPad_, FALSE);
            if (GstPtr<GstPad> peer{gst_pad_get_peer(micPad_)})
                gst_pad_unlink(micPad_, peer.get());
            gst_object_unref(std::exchange(micPad_, nullptr));
        }
    }
    if (!pipeline_)
        return;
    // NULL joins every streaming and ICE thread of the pipeline; no callback of ours runs after.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    for (Peer* peer : {publisher_.get(), subscriber_.get()}) {
        if (peer->webrtc)
            g_signal_handlers_disconnect_by_data(peer->webrtc, peer);
    }
    if (subscriber_->webrtc)
        g_signal_handlers_disconnect_by_data(subscriber_->webrtc, this);
    GstPtr<GstBus> bus(gst_element_get_bus(pipeline_));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
    remoteAudio_.reset();
    publisher_->webrtc = nullptr;
    subscriber_->webrtc = nullptr;
    gst_object_unref(std::exchange(pipeline_, nullptr));
}

void WebRtcTransport::publishMicrophone() {
    if (!pipeline_ || published_)
        return;
    published_ = true;
    const QString description =
        QStringLiteral(
            "opusenc bitrate=32000 frame-size=%1 ! rtpopuspay pt=111 ! "
            "capsfilter "
            "caps=application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000")
            .arg(settings_.opusFrameMs);
    GError* error = nullptr;
    GstElement* bin =
        gst_parse_bin_from_description(description.toUtf8().constData(), TRUE, &error);
    if (!bin) {
        if (onFailure)
            onFailure(takeError(error));
        return;
    }
    gst_bin_add(GST_BIN(pipeline_), bin);
    GstPtr<GstPad> src(gst_element_get_static_pad(bin, "src"));
    GstPtr<GstPad> encoderSink(gst_element_get_static_pad(bin, "sink"));
    GstPtr<GstPad> sink(gst_element_request_pad_simple(publisher_->webrtc, "sink_%u"));
    if (sink) {
        // The offer names Opus even before the first buffer has fixed the pad's caps.
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sink.get(), "transceiver", &transceiver, nullptr);
        if (transceiver) {
            GstCaps* caps = gst_caps_from_string(
                "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000");
            g_object_set(transceiver, "codec-preferences", caps, "direction",
                         GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
            gst_caps_unref(caps);
            gst_object_unref(transceiver);
        }
    }
    if (!sink || gst_pad_link(src.get(), sink.get()) != GST_PAD_LINK_OK) {
        if (onFailure)
            onFailure(QStringLiteral("The microphone could not be added to the call."));
        return;
    }
    gst_element_sync_state_with_parent(bin);
    // The media thread pushes the microphone straight into the encoder through a pad of ours:
    // a source element would hand every 10 ms buffer to a thread of its own first.
    GstPad* pad = gst_pad_new("microphone", GST_PAD_SRC);
    gst_object_ref_sink(pad);
    gst_pad_set_query_function(pad, [](GstPad*, GstObject*, GstQuery* query) -> gboolean {
        switch (GST_QUERY_TYPE(query)) {
            case GST_QUERY_CAPS: {
                GstCaps* caps = gst_caps_from_string(rawCaps);
                GstCaps* filter = nullptr;
                gst_query_parse_caps(query, &filter);
                if (filter) {
                    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
                    gst_caps_unref(caps);
                    caps = both;
                }
                gst_query_set_caps_result(query, caps);
                gst_caps_unref(caps);
                return TRUE;
            }
            case GST_QUERY_LATENCY:
                // A live source whose buffers leave as soon as they are captured.
                gst_query_set_latency(query, TRUE, 0, GST_CLOCK_TIME_NONE);
                return TRUE;
            default:
                return FALSE;
        }
    });
    // Upstream events (reconfigure, QoS, latency) have nothing to act on here.
    gst_pad_set_event_function(pad, [](GstPad*, GstObject*, GstEvent* event) -> gboolean {
        gst_event_unref(event);
        return TRUE;
    });
    gst_pad_set_active(pad, TRUE);
    if (!encoderSink || gst_pad_link(pad, encoderSink.get()) != GST_PAD_LINK_OK) {
        gst_pad_set_active(pad, FALSE);
        gst_object_unref(pad);
        if (onFailure)
            onFailure(QStringLiteral("The microphone could not be added to the call."));
        return;
    }
    // Sticky: they go ahead of the first buffer.
    gst_pad_push_event(pad, gst_event_new_stream_start("tessarine-microphone"));
    GstCaps* caps = gst_caps_from_string(rawCaps);
    gst_pad_push_event(pad, gst_event_new_caps(caps));
    gst_caps_unref(caps);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_push_event(pad, gst_event_new_segment(&segment));
    {
        std::lock_guard lock(micMutex_);
        micPad_ = pad;
    }
    // webrtcbin asked for negotiation once already, before there was anything to send, and does
    // not ask again until that one is done: the first offer is ours to start.
    poster_->post([this] { createOffer(); });
}

void WebRtcTransport::onNegotiationNeeded(GstElement*, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    peer->owner->poster_->post([transport = peer->owner] { transport->createOffer(); });
}

void WebRtcTransport::createOffer() {
    // Before the microphone is added there is nothing to offer.
    if (!pipeline_ || !published_)
        return;
    auto poster = poster_;
    g_signal_emit_by_name(
        publisher_->webrtc, "create-offer", nullptr,
        makePromise(publisher_->webrtc,
                    [this, poster](GstElement* webrtc, const GstStructure* reply) {
                        const QString text = applyLocalDescription(webrtc, reply, "offer");
                        if (text.isEmpty())
                            return;
                        poster->post([this, text] {
                            if (onOffer)
                                onOffer(text);
                        });
                    }));
}

void WebRtcTransport::setPublisherAnswer(const QString& sdp) {
    if (!pipeline_)
        return;
    applyRemoteDescription(publisher_->webrtc, false,
                           sdp);  // not an SDP: ignored, as any malformed message
}

void WebRtcTransport::setSubscriberOffer(const QString& sdp) {
    if (!pipeline_)
        return;
    auto poster = poster_;
    GstPromise* promise =
        makePromise(subscriber_->webrtc, [this, poster](GstElement* webrtc, const GstStructure*) {
            // The offer is set: answer it, on webrtcbin's thread as its examples do.
            g_signal_emit_by_name(
                webrtc, "create-answer", nullptr,
                makePromise(webrtc, [this, poster](GstElement* w, const GstStructure* reply) {
                    const QString text = applyLocalDescription(w, reply, "answer");
                    if (text.isEmpty())
                        return;
                    poster->post([this, text] {
                        if (onAnswer)
                            onAnswer(text);
                    });
                }));
        });
    applyRemoteDescription(subscriber_->webrtc, true, sdp, promise);
}

void WebRtcTransport::addRemoteCandidate(SignalTarget target, const QString& candidateInit) {
    if (!pipeline_)
        return;
    // An end-of-candidates marker, or something that is no candidate line: nothing to add.
    const std::optional<IceCandidate> candidate = parseCandidateInit(candidateInit);
    if (!candidate)
        return;
    GstElement* webrtc =
        target == SignalTarget::Publisher ? publisher_->webrtc : subscriber_->webrtc;
    g_signal_emit_by_name(webrtc, "add-ice-candidate", guint(candidate->mlineIndex),
                          candidate->line.toUtf8().constData());
}

void WebRtcTransport::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    const QString json = candidateInitJson({QString::fromUtf8(candidate), int(mline)});
    WebRtcTransport* transport = peer->owner;
    const SignalTarget target = peer->target;
    transport->poster_->post([transport, target, json] {
        if (transport->onLocalCandidate)
            transport->onLocalCandidate(target, json);
    });
}

void WebRtcTransport::onIceState(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* peer = static_cast<Peer*>(data);
    GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "ice-connection-state", &state, nullptr);
    WebRtcTransport* transport = peer->owner;
    if (state == GST_WEBRTC_ICE_CONNECTION_STATE_FAILED) {
        peer->connected = false;
        transport->poster_->post([transport] {
            if (transport->onFailure)
                transport->onFailure(QStringLiteral("The call's media connection failed."));
        });
        return;
    }
    peer->connected = state == GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED ||
                      state == GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED;
    transport->poster_->post([transport] { transport->checkConnected(); });
}

void WebRtcTransport::checkConnected() {
    const bool connected = subscriber_->connected && (!published_ || publisher_->connected);
    if (onConnected)
        onConnected(connected);
}

void WebRtcTransport::onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* transport = static_cast<WebRtcTransport*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar* encoding = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    const bool opus = encoding && g_ascii_strcasecmp(encoding, "OPUS") == 0;
    if (caps)
        gst_caps_unref(caps);
    // Anything but Opus audio (video, another codec) is received and dropped.
    // The jitter buffer's own thread decodes: a queue here would only add a thread hop per packet.
    const QByteArray description =
        opus ? QByteArray(
                   "rtpopusdepay ! opusdec plc=true ! audioconvert ! audioresample ! "
                   "capsfilter caps=") +
                   rawCaps
             : QByteArray("fakesink async=false sync=false");
    GstElement* bin = gst_parse_bin_from_description(description.constData(), TRUE, nullptr);
    if (!bin)
        return;
    gst_bin_add(GST_BIN(transport->pipeline_), bin);
    if (opus) {
        // Counts what the room sends, for the stall watch, without a statistics query per check.
        gst_pad_add_probe(
            pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
                const quint64 n = (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST)
                                      ? gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(info))
                                      : 1;
                static_cast<WebRtcTransport*>(data)->packetsReceived_.fetch_add(
                    n, std::memory_order_relaxed);
                return GST_PAD_PROBE_OK;
            },
            transport, nullptr);
    }
    GstPtr<GstPad> sink(gst_element_get_static_pad(bin, "sink"));
    const auto linked = gst_pad_link(pad, sink.get());
    Q_UNUSED(linked);
    if (opus) {
        GstPtr<GstPad> src(gst_element_get_static_pad(bin, "src"));
        transport->remoteAudio_->add(src.get());
    }
    gst_element_sync_state_with_parent(bin);
}

GstFlowReturn WebRtcTransport::onFarSample(GstElement* sink, gpointer data) {
    auto* transport = static_cast<WebRtcTransport*>(data);
    GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
    if (!sample)
        return GST_FLOW_OK;
    if (GstBuffer* buffer = gst_sample_get_buffer(sample)) {
        // The speakers' pipeline stamps it on arrival, on its own clock.
        GstBuffer* copy = gst_buffer_copy(buffer);
        GST_BUFFER_PTS(copy) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(copy) = GST_CLOCK_TIME_NONE;
        transport->media_.pushFarEnd(copy);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void WebRtcTransport::pushMicrophone(const int16_t* samples, uint32_t frames) {
    std::lock_guard lock(micMutex_);
    if (!micPad_)
        return;
    GstBuffer* buffer =
        gst_buffer_new_allocate(nullptr, frames * sizeof(int16_t) * mediaChannels, nullptr);
    gst_buffer_fill(buffer, 0, samples, frames * sizeof(int16_t) * mediaChannels);
    // Stamped with the transport's running time on arrival, as a live source stamps its capture.
    GST_BUFFER_PTS(buffer) = runningTime(pipeline_);
    GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, mediaRate);
    // Flushing while the transport closes, or an error its bus reports: nothing to do here.
    gst_pad_push(micPad_, buffer);
}

TransportStats WebRtcTransport::stats() {
    TransportStats result;
    for (Peer* peer : {publisher_.get(), subscriber_.get()}) {
        if (!peer->webrtc)
            continue;
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(peer->webrtc, "get-stats", nullptr, promise);
        if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
            const GstStructure* reply = gst_promise_get_reply(promise);
            gst_structure_foreach(
                reply,
                [](GQuark, const GValue* value, gpointer data) -> gboolean {
                    auto* r = static_cast<TransportStats*>(data);
                    if (!GST_VALUE_HOLDS_STRUCTURE(value))
                        return TRUE;
                    const GstStructure* s = gst_value_get_structure(value);
                    GstWebRTCStatsType type;
                    if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
                        return TRUE;
                    guint64 u = 0;
                    gint64 i = 0;
                    if (type == GST_WEBRTC_STATS_OUTBOUND_RTP &&
                        gst_structure_get_uint64(s, "packets-sent", &u))
                        r->packetsSent += u;
                    if (type == GST_WEBRTC_STATS_INBOUND_RTP) {
                        if (gst_structure_get_uint64(s, "packets-received", &u))
                            r->packetsReceived += u;
                        if (gst_structure_get_int64(s, "packets-lost", &i))
                            r->packetsLost += i;
                    }
                    if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP &&
                        gst_structure_get_int64(s, "packets-lost", &i))
                        r->remotePacketsLost += i;
                    return TRUE;
                },
                &result);
        }
        gst_promise_unref(promise);
    }
    return result;
}

}  // namespace tessarine::room
