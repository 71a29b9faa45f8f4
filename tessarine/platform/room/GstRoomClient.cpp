/*
 * Runs one practice-room call: it joins over signalling, builds a WebRTC transport from the
 * answer, and feeds captured microphone audio both to local renderers and to that transport.
 * Server messages enter through handle(), which passes them to the transport or records them and
 * emits progressed(), the signal publishMicrophone() waits on. Losses reported by the server, the
 * transport or the media watch lead to reconnect(), which swaps the transport while the media
 * engine and track keep running. tearDown() ends every path and raises generation_, so a coroutine
 * resuming after a wait must check that the room still exists and the generation is unchanged
 * before touching anything.
 */
#include "platform/room/GstRoomClient.h"

#include <QPointer>
#include <QUuid>

#include <cstring>

#include "foundation/AsyncTimeout.h"
#include "foundation/Log.h"
#include "foundation/SignalWait.h"
#include "foundation/UserDefaults.h"
#include "platform/room/MediaEngine.h"
#include "platform/room/SignalClient.h"
#include "platform/room/WebRtcTransport.h"

namespace tessarine::room {

namespace {

const Logger roomLog{u"RoomClient"};

// Capture that falls this far behind the clock is a gap, filled with silence; less is the sound
// server's ordinary burstiness.
constexpr double gapToleranceSeconds = 0.1;

// Waits on the room's `progressed` signal until `done` holds, under a time limit.
template <typename Done>
QCoro::Task<> waitFor(GstRoom* room, double seconds, QString stage, Done done) {
    // The wait ends in one of three ways: done() holds, the time limit passes, or waitUntil
    // reports false, which becomes a RoomError.
    co_await AsyncTimeout::run(seconds, std::move(stage), [room, done]() -> QCoro::Task<> {
        if (!co_await waitUntil(room, &GstRoom::progressed, done))
            throw RoomError(QStringLiteral("The practice room was closed."));
    });
}

}  // namespace

RoomClientSettings RoomClientSettings::fromSettings() {
    RoomClientSettings settings;
    // The environment variable wins over the stored setting; an empty one counts as unset.
    QString addresses = qEnvironmentVariable("TESSARINE_ROOM_ICE_ADDRESSES");
    if (addresses.isEmpty())
        addresses =
            UserDefaults::standard().value(QStringLiteral("Room.localIceAddresses")).toString();
    for (const QString& address : addresses.split(QLatin1Char(','), Qt::SkipEmptyParts))
        settings.localIceAddresses.append(address.trimmed());
    return settings;
}

// ---- the microphone track

void GstLocalAudioTrack::addAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) {
    // A null renderer or one already in the list is ignored, so no renderer gets a buffer twice.
    std::lock_guard lock(renderMutex_);
    if (renderer && std::find(renderers_.begin(), renderers_.end(), renderer) == renderers_.end())
        renderers_.push_back(renderer);
}

void GstLocalAudioTrack::removeAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) {
    // Delivery holds this lock for the whole call into the renderers, so taking it waits out a
    // running call; a renderer removing itself from inside its call holds it already.
    std::lock_guard lock(renderMutex_);
    std::erase(renderers_, renderer);
}

size_t GstLocalAudioTrack::rendererCount() const {
    std::lock_guard lock(renderMutex_);
    return renderers_.size();
}

// Without this, the time between two calls would look like lost capture and be filled with silence
// at the start of the next one.
void GstLocalAudioTrack::restartTimeline() {
    std::lock_guard lock(renderMutex_);
    origin_.reset();
    timelineFrames_ = 0;
}

void GstLocalAudioTrack::render(const AudioBufferView& view) {
    // Runs with renderMutex_ held by deliver(). The mutex is recursive, so a renderer may add or
    // remove renderers from inside its call; the copy keeps this loop valid when it does, and
    // keeps each target alive until the round ends. One added during the round starts with the
    // next buffer.
    const std::vector<std::shared_ptr<AudioRenderer>> targets = renderers_;
    for (const auto& renderer : targets) {
        // One removed by an earlier renderer of this round gets no more calls.
        if (std::find(renderers_.begin(), renderers_.end(), renderer) != renderers_.end())
            renderer->render(view);
    }
}

// Compares the frames handed on so far with what the steady clock says should have come, and fills
// a shortfall with silence before passing on the new buffer. The first buffer after a restart sets
// the origin, so it can never follow a gap.
void GstLocalAudioTrack::deliver(const int16_t* samples, uint32_t frames, double rate,
                                 uint32_t channels) {
    std::lock_guard lock(renderMutex_);
    const auto now = std::chrono::steady_clock::now();
    if (!origin_)
        origin_ = now;
    // Frames the clock says capture should have delivered before this buffer.
    auto elapsed = std::chrono::duration<double>(now - *origin_).count();
    // Capture that ran ahead of the clock (the sound server hands over what it buffered at the
    // start, or after a stall) gives no credit against later losses: the clock starts later.
    if (double(timelineFrames_) / rate > elapsed) {
        *origin_ = now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(double(timelineFrames_) / rate));
        elapsed = double(timelineFrames_) / rate;
    }
    // At 48000 Hz, suppose 48000 frames (1 s) are out and a 480-frame buffer arrives at 1.5 s.
    // Then 72000 - 480 = 71520 frames were due, and the 23520 missing exceed the tolerance of
    // 4800. They go out as 49 silent chunks of 480, and with the new buffer the timeline stands at
    // 72000, exactly 1.5 s.
    const auto expected = (long long)(elapsed * rate) - (long long)frames;
    if (expected - timelineFrames_ > (long long)(gapToleranceSeconds * rate)) {
        long long missing = expected - timelineFrames_;
        const auto chunk = uint32_t(rate / 100);  // 10 ms
        std::vector<int16_t> silence(size_t(chunk) * channels, 0);
        while (missing > 0) {
            // The last chunk may be shorter; all of them share the one silent block.
            const auto n = uint32_t(std::min<long long>(missing, chunk));
            AudioBufferView view;
            view.format = AudioFormat{rate, channels, SampleType::Int16, true};
            view.frames = n;
            view.planes[0] = silence.data();
            render(view);
            missing -= n;
            timelineFrames_ += n;
            filled_ += n;
        }
    }
    AudioBufferView view;
    view.format = AudioFormat{rate, channels, SampleType::Int16, true};
    view.frames = frames;
    view.planes[0] = samples;
    render(view);
    // The timeline counts real and silent frames alike, while delivered_ counts only captured ones
    // and filled_ only silence.
    timelineFrames_ += frames;
    delivered_ += frames;
}

// ---- participant and publication

class GstRoom::Publication final : public TrackPublication {
public:
    explicit Publication(std::shared_ptr<RoomTrack> track) : track_(std::move(track)) {}
    std::shared_ptr<RoomTrack> track() const override { return track_; }

private:
    std::shared_ptr<RoomTrack> track_;
};

class GstRoom::Participant final : public LocalParticipant {
public:
    // The room owns its participant, so this reference lasts as long as the object does.
    explicit Participant(GstRoom& room) : room_(room) {}
    QCoro::Task<std::shared_ptr<TrackPublication>> setMicrophoneEnabled(bool enabled) override {
        if (!enabled)
            co_return std::shared_ptr<TrackPublication>();
        co_return co_await room_.publishMicrophone();
    }
    std::shared_ptr<RoomTrack> firstAudioTrack() const override {
        return room_.microphonePublished_ ? std::static_pointer_cast<RoomTrack>(room_.track_)
                                          : nullptr;
    }

private:
    GstRoom& room_;
};

// ---- the room

GstRoom::GstRoom(RoomClientSettings settings)
    : settings_(std::move(settings)), participant_(std::make_unique<Participant>(*this)) {
    mediaWatch_.setInterval(1000);
    QObject::connect(&mediaWatch_, &QTimer::timeout, this, &GstRoom::watchMedia);
}

// Runs once a second and restarts the stall clock whenever a stall would mean nothing: not
// connected, no transport, or nobody else in the room.
void GstRoom::watchMedia() {
    if (state_ != RoomConnectionState::Connected || !transport_ || remotes_.isEmpty()) {
        sinceMedia_.restart();
        return;
    }
    const quint64 received = transport_->packetsReceived();
    // A stall needs at least one packet seen on this transport, so a room that has not sent
    // anything yet is not taken for a lost connection. With the default of 5 s and one check a
    // second, a stall is normally noticed 5 to 6 s after the last packet.
    if (received != packetsSeen_) {
        packetsSeen_ = received;
        sinceMedia_.restart();
    } else if (packetsSeen_ > 0 && sinceMedia_.elapsed() > settings_.mediaStallSeconds * 1000) {
        reconnect(true, QStringLiteral("no media from the room"));
    }
}

// The delegates go first, so nothing that happens during the tear-down can reach them.
GstRoom::~GstRoom() {
    delegates_.clear();
    tearDown();
}

void GstRoom::addDelegate(const std::shared_ptr<RoomDelegate>& delegate) {
    if (delegate)
        delegates_.push_back(delegate);
}

void GstRoom::removeDelegate(const std::shared_ptr<RoomDelegate>& delegate) {
    std::erase(delegates_, delegate);
}

LocalParticipant& GstRoom::localParticipant() {
    return *participant_;
}

// Works on a copy, so a delegate may add or remove delegates while it handles the event. Unlike
// the track's render(), a delegate removed during the round still gets this event.
template <typename F>
void GstRoom::notify(F&& event) {
    const auto targets = delegates_;
    for (const auto& delegate : targets)
        event(*delegate);
}

void GstRoom::setState(RoomConnectionState state) {
    if (state == state_)
        return;
    // The new state is stored before anyone hears of it, so a delegate that asks for the state
    // sees the new one. Setting the same state again is silent. The signal after the delegates
    // wakes coroutines in waitFor(), which is how a disconnect ends a pending publication.
    const RoomConnectionState previous = std::exchange(state_, state);
    notify([state, previous](RoomDelegate& d) {
        d.connectionStateChanged(int(state), int(previous));
    });
    emit progressed();
}

QCoro::Task<> GstRoom::connect(QString url, QString token, ConnectOptions,
                               RoomOptions roomOptions) {
    if (state_ != RoomConnectionState::Disconnected)
        throw RoomError(QStringLiteral("The practice room is already connected."));
    // Both are needed after the wait: self tells whether the room still exists, generation whether
    // a tear-down happened meanwhile. self must be tested first, since generation_ is a member of
    // the room.
    QPointer<GstRoom> self(this);
    const quint64 generation = generation_;
    url_ = url;
    token_ = token;
    setState(RoomConnectionState::Connecting);
    std::exception_ptr failure;
    try {
        // A bad address fails before the microphone is opened.
        SignalClient::rtcUrl(url, true, std::nullopt);
        // The configured settings apply except for the three processing switches, which this
        // call's options decide.
        MediaSettings media = settings_.media;
        media.echoCancellation = roomOptions.echoCancellation;
        media.gainControl = roomOptions.autoGainControl;
        media.noiseSuppression = roomOptions.noiseSuppression;
        auto track = track_;
        media_ = std::make_unique<MediaEngine>(
            media, [this, track](const int16_t* samples, uint32_t frames, GstClockTime) {
                // Local renderers get the audio with or without a transport, so a recording goes
                // on during a reconnection. The lock is taken only afterwards, so a slow renderer
                // does not hold up dropTransport().
                track->deliver(samples, frames, mediaRate, mediaChannels);
                std::lock_guard lock(liveTransportMutex_);
                if (liveTransport_)
                    liveTransport_->pushMicrophone(samples, frames);
            });
        // Must come before the engine starts, or the first buffers would be measured against the
        // previous call's clock.
        track_->restartTimeline();
        media_->start();
        signal_ = std::make_unique<SignalClient>();
        signal_->onMessage = [this](const SignalResponse& m) { handle(m); };
        // Message handling runs directly, but a loss is deferred through later(), because
        // reconnecting acts on the very client that is reporting.
        signal_->onLost = [this](const QString& reason) {
            later([this, reason] { reconnect(true, reason); });
        };
        const JoinResponse join = co_await signal_->join(url, token, settings_.joinTimeoutSeconds);
        if (!self)
            co_return;
        // Disconnected while the answer was on its way: nothing of this attempt is left to use.
        if (generation != generation_)
            throw RoomError(QStringLiteral("The practice room connection was closed."));
        // sid_ has to be set before the participants are applied, since that is how the room's own
        // entry is left out.
        sid_ = join.participant.sid;
        applyParticipants(join.otherParticipants, true);
        buildTransport(join.iceServers);
        setState(RoomConnectionState::Connected);
        // Comes after buildTransport() because handle() drops offers and candidates while there is
        // no transport.
        signal_->deliverHeldMessages();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing of a failed connect stays running (unless a disconnect has ended it already).
        if (self && generation == generation_) {
            tearDown();
            setState(RoomConnectionState::Disconnected);
        }
        std::rethrow_exception(failure);
    }
}

// Publishing takes two steps, each with its own time limit: the server first confirms the track
// under the id sent here, then answers the transport's offer. Calling it when the microphone is
// already published returns a new publication of the same track and sends nothing.
QCoro::Task<std::shared_ptr<TrackPublication>> GstRoom::publishMicrophone() {
    if (state_ != RoomConnectionState::Connected || !signal_)
        throw RoomError(QStringLiteral("The practice room is not connected."));
    if (microphonePublished_)
        co_return std::make_shared<Publication>(track_);
    const QString cid =
        QStringLiteral("microphone-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Cleared before the request goes out, so that a result left from an earlier attempt cannot
    // satisfy the waits below.
    publishedCid_.reset();
    publisherAnswer_.reset();
    publishFailure_.reset();
    signal_->send(AddTrackRequest{cid, QStringLiteral("microphone"), TrackType::Audio, false,
                                  TrackSource::Microphone});
    co_await waitFor(this, settings_.publishTimeoutSeconds,
                     QStringLiteral("Publishing the microphone"), [this, cid] {
                         return publishedCid_ == cid || state_ == RoomConnectionState::Disconnected;
                     });
    // The wait also ends on a disconnect, so reaching this line does not yet mean the track was
    // accepted.
    if (state_ == RoomConnectionState::Disconnected)
        throw RoomError(QStringLiteral("The practice room closed the call."));
    // Set before the transport is looked at: if a reconnection has taken the transport away,
    // buildTransport() sees the flag and publishes on the new one.
    microphonePublished_ = true;
    if (transport_)
        transport_->publishMicrophone();
    co_await waitFor(this, settings_.publishTimeoutSeconds,
                     QStringLiteral("Publishing the microphone"), [this] {
                         return publisherAnswer_ || publishFailure_ ||
                                state_ == RoomConnectionState::Disconnected;
                     });
    if (publishFailure_) {
        // Taking the flag back lets a later call try again and keeps a rebuilt transport from
        // publishing.
        microphonePublished_ = false;
        throw RoomError(*publishFailure_);
    }
    co_return std::make_shared<Publication>(track_);
}

void GstRoom::handle(const SignalResponse& message) {
    if (const auto* offer = std::get_if<OfferResponse>(&message)) {
        if (transport_)
            transport_->setSubscriberOffer(offer->description.sdp);
    } else if (const auto* answer = std::get_if<AnswerResponse>(&message)) {
        // An answer without Opus is never given to the transport; it becomes the failure text that
        // publishMicrophone() throws. Either outcome has to emit progressed(), or that coroutine
        // would wait for its full time limit.
        if (!WebRtcTransport::offersOpusAudio(answer->description.sdp)) {
            publishFailure_ =
                QStringLiteral("The practice room accepts no audio codec this client can send.");
        } else if (transport_) {
            transport_->setPublisherAnswer(answer->description.sdp);
            publisherAnswer_ = answer->description.sdp;
        }
        emit progressed();
    } else if (const auto* trickle = std::get_if<TrickleRequest>(&message)) {
        if (transport_)
            transport_->addRemoteCandidate(trickle->target, trickle->candidateInit);
    } else if (const auto* update = std::get_if<ParticipantUpdate>(&message)) {
        applyParticipants(update->participants, false);
    } else if (const auto* published = std::get_if<TrackPublishedResponse>(&message)) {
        publishedCid_ = published->cid;
        emit progressed();
    } else if (const auto* leave = std::get_if<LeaveRequest>(&message)) {
        // Resume keeps the session, a reconnect joins as a new participant, and a leave that
        // allows neither ends the call.
        if (leave->action == LeaveAction::Resume)
            later([this] { reconnect(true, QStringLiteral("the room asked to resume")); });
        else if (leave->action == LeaveAction::Reconnect || leave->canReconnect)
            later([this] { reconnect(false, QStringLiteral("the room asked to reconnect")); });
        else
            later([this] { lostForGood(); });
    } else if (const auto* refresh = std::get_if<RefreshToken>(&message)) {
        // The stored token is the one later resumes and rejoins send, so a refresh matters only
        // after a loss; an empty one must not replace a usable one.
        if (!refresh->token.isEmpty())
            token_ = refresh->token;
    }
}

// What a callback of the signalling or the transport starts runs after it has returned, since it
// may replace the object the callback belongs to.
void GstRoom::later(std::function<void()> work) {
    // A zero timer runs the work on the next pass of the event loop. With the room as its context,
    // the work is dropped if the room is destroyed first.
    QTimer::singleShot(0, this, std::move(work));
}

// Brings remotes_ in line with the server and announces only real changes. With A and B known, a
// rejoin list of B and C announces C as connected and A as disconnected, and says nothing about B.
// A partial update removes only participants it marks as disconnected; absence from it means
// nothing.
void GstRoom::applyParticipants(const QList<ParticipantInfo>& participants, bool fullList) {
    QSet<QString> present;
    for (const ParticipantInfo& p : participants) {
        if (p.sid.isEmpty() || p.sid == sid_)
            continue;
        if (p.state == ParticipantState::Disconnected) {
            // remove() is true only for a known participant, so a repeated disconnect is reported
            // once.
            if (remotes_.remove(p.sid))
                notify([](RoomDelegate& d) { d.remoteParticipantDisconnected(); });
            continue;
        }
        present.insert(p.sid);
        if (!remotes_.contains(p.sid)) {
            // remotes_ changes before the event goes out, so a delegate asking for the participant
            // count gets the new number.
            remotes_.insert(p.sid);
            // The first list of a connection is the room as it was: no arrival to announce.
            if (!fullList || state_ == RoomConnectionState::Reconnecting)
                notify([](RoomDelegate& d) { d.remoteParticipantConnected(); });
        }
    }
    if (fullList) {
        // After a rejoin the list is the whole room: who is missing from it has gone.
        const QSet<QString> gone = remotes_ - present;
        // Iterates over the computed difference, since remotes_ itself shrinks inside the loop.
        for (const QString& sid : gone) {
            remotes_.remove(sid);
            notify([](RoomDelegate& d) { d.remoteParticipantDisconnected(); });
        }
    }
}

// Replaces the transport with a new one on the same media engine, so media_ must exist. The media
// thread learns of the transport last, once it is started and has the microphone set up.
void GstRoom::buildTransport(const QList<IceServer>& iceServers) {
    dropTransport();
    TransportSettings settings{settings_.localIceAddresses, iceServers, settings_.jitterBufferMs,
                               settings_.opusFrameMs};
    auto transport = std::make_unique<WebRtcTransport>(settings, *media_, this);
    transport->onOffer = [this](const QString& sdp) {
        if (signal_)
            signal_->send(OfferRequest{{QStringLiteral("offer"), sdp, 0}});
    };
    transport->onAnswer = [this](const QString& sdp) {
        if (signal_)
            signal_->send(AnswerRequest{{QStringLiteral("answer"), sdp, 0}});
    };
    transport->onLocalCandidate = [this](SignalTarget target, const QString& candidate) {
        if (signal_)
            signal_->send(TrickleRequest{candidate, target, false});
    };
    // Deferred because reconnect() destroys the transport this callback is running in.
    transport->onFailure = [this](const QString& reason) {
        later([this, reason] { reconnect(true, reason); });
    };
    transport->start();
    if (microphonePublished_)
        transport->publishMicrophone();
    transport_ = std::move(transport);
    // Back to zero so that the stall check waits for this connection's first packet.
    packetsSeen_ = 0;
    sinceMedia_.restart();
    mediaWatch_.start();
    std::lock_guard lock(liveTransportMutex_);
    liveTransport_ = transport_.get();
}

void GstRoom::dropTransport() {
    {
        // Taking the lock waits out a pushMicrophone() call already running on the media thread.
        // Once the pointer is null that thread cannot reach the transport, which may then be
        // closed and destroyed.
        std::lock_guard lock(liveTransportMutex_);
        liveTransport_ = nullptr;
    }
    if (transport_) {
        transport_->close();
        transport_.reset();
    }
}

// Within the default bound of 20 s, it tries to resume while more than 10 s remain, then rejoins
// until the time is used up. One loss often has several symptoms, such as a lost signal and a
// stalled transport; the first starts the work and the others return at once.
QCoro::Task<> GstRoom::reconnect(bool tryResume, QString reason) {
    if (reconnecting_ || state_ != RoomConnectionState::Connected)
        co_return;
    QPointer<GstRoom> self(this);
    const quint64 generation = generation_;
    // The room was released, disconnected or lost while this attempt waited: what it got back
    // (even a good answer) belongs to a call that is over.
    const auto over = [&] {
        return !self || generation != generation_ || state_ != RoomConnectionState::Reconnecting;
    };
    reconnecting_ = true;
    roomLog(QStringLiteral("connection lost (%1); reconnecting").arg(reason));
    setState(RoomConnectionState::Reconnecting);
    dropTransport();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(settings_.reconnectBoundSeconds);
    const auto remaining = [deadline] {
        return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    };
    bool resumed = false;
    // First resume the session (the server keeps the participant and its track), for up to half
    // the bound; then join again as new.
    for (int attempt = 0;
         tryResume && !resumed && remaining() > settings_.reconnectBoundSeconds / 2; ++attempt) {
        if (over() || !signal_)
            co_return;
        // C++ allows no co_await inside a catch block, so the handler only sets this flag and the
        // pause follows after it.
        bool retry = false;
        try {
            // The time limit lies between 1 and 5 s: 20 s left gives 5, 3 s left gives 3, 0.2 s
            // left still gives 1. The last rejoin below, limited the same way, can therefore end
            // slightly after the bound.
            const ReconnectResponse response = co_await signal_->resume(
                url_, token_, sid_, std::min(5.0, std::max(1.0, remaining())));
            if (over())
                co_return;
            buildTransport(response.iceServers);
            signal_->deliverHeldMessages();
            resumed = true;
        } catch (const ResumeRefusedError&) {
            if (over())
                co_return;
            tryResume = false;  // the server no longer knows the session: join again at once
        } catch (const std::exception& error) {
            if (over())
                co_return;
            roomLog(QStringLiteral("resume failed: %1").arg(QString::fromUtf8(error.what())));
            retry = true;
        }
        if (retry) {
            // The pause grows with each failure: 500 ms, 1000 ms, 1500 ms and so on.
            co_await cancellableSleep(std::chrono::milliseconds(500 * (attempt + 1)));
            if (over())
                co_return;
        }
    }
    while (!resumed && remaining() > 0) {
        if (over() || !signal_)
            co_return;
        try {
            const JoinResponse join =
                co_await signal_->join(url_, token_, std::min(5.0, std::max(1.0, remaining())));
            if (over())
                co_return;
            // A rejoin gives the room a new session id, which later resumes and the filtering of
            // its own entry depend on.
            sid_ = join.participant.sid;
            applyParticipants(join.otherParticipants, true);
            buildTransport(join.iceServers);
            // The server sees a new participant, so the track has to be announced again under a
            // fresh id. buildTransport() has already put the microphone on the new transport.
            if (microphonePublished_) {
                signal_->send(
                    AddTrackRequest{QStringLiteral("microphone-") +
                                        QUuid::createUuid().toString(QUuid::WithoutBraces),
                                    QStringLiteral("microphone"), TrackType::Audio, false,
                                    TrackSource::Microphone});
            }
            signal_->deliverHeldMessages();
            resumed = true;
        } catch (const std::exception& error) {
            if (over())
                co_return;
            roomLog(QStringLiteral("rejoin failed: %1").arg(QString::fromUtf8(error.what())));
        }
        if (!resumed) {
            co_await cancellableSleep(std::chrono::milliseconds(1000));
            if (over())
                co_return;
        }
    }
    // The early returns above leave this flag alone: the tear-down that made them return has
    // cleared it, and a newer call may have set it again.
    reconnecting_ = false;
    if (resumed) {
        setState(RoomConnectionState::Connected);
    } else {
        lostForGood();
    }
}

void GstRoom::lostForGood() {
    // Each remote participant is reported gone before the room itself, so nothing shows the
    // agent as present in a room that is no more.
    const int remotes = int(remotes_.size());
    // Emptied before the events, so each delegate already sees a count of zero.
    remotes_.clear();
    for (int i = 0; i < remotes; ++i)
        notify([](RoomDelegate& d) { d.remoteParticipantDisconnected(); });
    tearDown();
    setState(RoomConnectionState::Disconnected);
}

// Unlike lostForGood(), it forgets the remote participants without announcing each departure;
// delegates hear only the state change. It never suspends, so everything is done when the call
// returns.
QCoro::Task<> GstRoom::disconnect() {
    if (signal_)
        signal_->leave();
    remotes_.clear();
    tearDown();
    setState(RoomConnectionState::Disconnected);
    co_return;
}

// Works from any stage, including a half-finished connect, and can be repeated, since each part is
// checked before it is released. It neither changes the state nor tells delegates; callers that
// need this do it afterwards.
void GstRoom::tearDown() {
    ++generation_;
    reconnecting_ = false;
    mediaWatch_.stop();
    dropTransport();
    if (signal_) {
        // The callbacks go before close(), so closing cannot report a loss and start a
        // reconnection.
        signal_->onMessage = nullptr;
        signal_->onLost = nullptr;
        signal_->close();
        signal_.release()->deleteLater();  // it may be the caller
    }
    // Releases the microphone; the track stays valid for the recording that holds it.
    if (media_) {
        // The transport was built on this engine and is gone by now, so nothing is left using it.
        media_->stop();
        media_.reset();
    }
    microphonePublished_ = false;
}

}  // namespace tessarine::room

namespace tessarine::room {

TransportStats GstRoom::transportStats() {
    return transport_ ? transport_->stats() : TransportStats{};
}

}  // namespace tessarine::room
