/*
 * Plays a room from a script: each FakeRoom follows the FakeRoomScript it was built with and
 * records the calls made on it. Connecting, disconnecting and the agent controls change the room's
 * state first, then go through raise, which runs the delegates on a new thread once earlier events
 * are done. Switching the microphone on through the participant starts a separate feeder thread,
 * which delivers tone buffers to the track until disconnect or destruction. mutex_ guards the
 * delegate list and the event threads.
 */
#include "platform/FakeRoomClient.h"

#include <chrono>
#include <cmath>

namespace tessarine {

std::shared_ptr<Room> FakeRoomClient::createRoom() {
    // The room takes its own copy of the script, so later changes to it affect only rooms created
    // afterwards.
    auto room = std::make_shared<FakeRoom>(script);
    std::lock_guard lock(mutex_);
    rooms_.push_back(room);
    return room;
}

int FakeRoomClient::roomsCreated() const {
    std::lock_guard lock(mutex_);
    return int(rooms_.size());
}

std::shared_ptr<FakeRoom> FakeRoomClient::lastRoom() const {
    std::lock_guard lock(mutex_);
    return rooms_.empty() ? nullptr : rooms_.back();
}

class FakeRoom::Publication final : public TrackPublication {
public:
    explicit Publication(std::shared_ptr<RoomTrack> track) : track_(std::move(track)) {}
    std::shared_ptr<RoomTrack> track() const override { return track_; }

private:
    std::shared_ptr<RoomTrack> track_;
};

class FakeRoom::Participant final : public LocalParticipant {
public:
    explicit Participant(FakeRoom& room) : room_(room) {}
    QCoro::Task<std::shared_ptr<TrackPublication>> setMicrophoneEnabled(bool enabled) override {
        // Thrown before microphoneOn_ changes, so a scripted failure leaves the earlier state in
        // place.
        if (room_.script_.microphoneError)
            throw RoomError(*room_.script_.microphoneError);
        room_.microphoneOn_ = enabled && room_.script_.publishesMicrophone;
        // Switching off yields a null publication, but a feeder already running goes on until
        // disconnect or destruction.
        if (!room_.microphoneOn_)
            co_return std::shared_ptr<TrackPublication>();
        room_.startFeeding();
        co_return std::make_shared<Publication>(room_.track_);
    }
    std::shared_ptr<RoomTrack> firstAudioTrack() const override {
        return room_.microphoneOn_ ? std::static_pointer_cast<RoomTrack>(room_.track_) : nullptr;
    }

private:
    FakeRoom& room_;
};

// Participant only stores the reference here, which matters because track_ is constructed after
// it.
FakeRoom::FakeRoom(FakeRoomScript script)
    : script_(std::move(script)), participant_(std::make_unique<Participant>(*this)) {}

// Both kinds of thread must be joined first: destroying a joinable std::thread ends the process.
FakeRoom::~FakeRoom() {
    stopFeeding();
    flushEvents();
}

template <typename F>
void FakeRoom::raise(F&& event) {
    // One event at a time, in the order raised, as the client's own thread delivers them.
    flushEvents();
    std::lock_guard lock(mutex_);
    // The copy keeps the delegates alive and lets the event run without mutex_. A delegate removed
    // after this point still gets this event.
    const std::vector<std::shared_ptr<RoomDelegate>> targets = delegates_;
    eventThreads_.emplace_back([targets, event = std::forward<F>(event)] {
        for (const auto& delegate : targets)
            event(*delegate);
    });
}

void FakeRoom::flushEvents() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(eventThreads_);
    }
    // Joined outside the lock, so a delegate can call removeDelegate during its event without a
    // deadlock.
    for (std::thread& t : threads)
        t.join();
}

void FakeRoom::addDelegate(const std::shared_ptr<RoomDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegates_.push_back(delegate);
}

void FakeRoom::removeDelegate(const std::shared_ptr<RoomDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    // Removes every equal entry, so a delegate added twice goes in one call.
    std::erase(delegates_, delegate);
}

size_t FakeRoom::delegateCount() const {
    std::lock_guard lock(mutex_);
    return delegates_.size();
}

std::vector<std::shared_ptr<RoomDelegate>> FakeRoom::delegates() const {
    std::lock_guard lock(mutex_);
    return delegates_;
}

QCoro::Task<> FakeRoom::connect(QString url, QString token, ConnectOptions,
                                RoomOptions roomOptions) {
    ++connectCalls_;
    url_ = url;
    token_ = token;
    roomOptions_ = roomOptions;
    reportState(RoomConnectionState::Connecting, RoomConnectionState::Disconnected);
    if (script_.connectError)
        throw RoomError(*script_.connectError);
    if (script_.agentPresentAtConnect)
        remotes_ = 1;
    // Set before the event is raised, so delegates told of Connected already see isConnected() as
    // true.
    connected_ = true;
    reportState(RoomConnectionState::Connected, RoomConnectionState::Connecting);
    co_return;
}

QCoro::Task<> FakeRoom::disconnect() {
    ++disconnectCalls_;
    stopFeeding();
    microphoneOn_ = false;
    // Only the call that ends a connection reports it; repeated calls, or one after a failed
    // connect, just raise the count.
    if (connected_.exchange(false))
        reportState(RoomConnectionState::Disconnected, RoomConnectionState::Connected);
    co_return;
}

LocalParticipant& FakeRoom::localParticipant() {
    return *participant_;
}

void FakeRoom::agentJoins() {
    ++remotes_;
    raise([](RoomDelegate& d) { d.remoteParticipantConnected(); });
}

void FakeRoom::agentLeaves() {
    // The count stops at zero, yet the event is raised even then.
    if (remotes_ > 0)
        --remotes_;
    raise([](RoomDelegate& d) { d.remoteParticipantDisconnected(); });
}

void FakeRoom::reportState(RoomConnectionState state, RoomConnectionState previous) {
    raise([state, previous](RoomDelegate& d) {
        d.connectionStateChanged(int(state), int(previous));
    });
}

QString FakeRoom::url() const {
    return url_;
}
QString FakeRoom::token() const {
    return token_;
}
RoomOptions FakeRoom::roomOptions() const {
    return roomOptions_;
}

void FakeRoom::startFeeding() {
    if (feeding_.exchange(true))
        return;
    feeder_ = std::thread([this] {
        // At 48000 Hz and 10 ms this is 480 frames; a fraction is cut off. position runs on across
        // buffers, so the sine has no jump between them.
        const auto frames = std::uint32_t(script_.sampleRate * script_.bufferMilliseconds / 1000);
        std::vector<float> buffer(frames);
        long long position = 0;
        auto next = std::chrono::steady_clock::now();
        while (feeding_.load()) {
            for (std::uint32_t i = 0; i < frames; ++i, ++position)
                buffer[i] =
                    script_.amplitude * float(std::sin(2 * M_PI * script_.toneHz *
                                                       double(position) / script_.sampleRate));
            track_->deliver(
                AudioBufferView::interleavedFloat(buffer.data(), frames, script_.sampleRate, 1));
            framesFed_ += frames;
            // Advancing a fixed deadline, not sleeping a fixed time, keeps the time spent
            // delivering from adding up as drift.
            next += std::chrono::milliseconds(script_.bufferMilliseconds);
            std::this_thread::sleep_until(next);
        }
    });
}

void FakeRoom::stopFeeding() {
    feeding_ = false;
    // A thread cannot join itself, hence the id check. The loop reads feeding_ once per buffer, so
    // the join may wait out the current one.
    if (feeder_.joinable() && feeder_.get_id() != std::this_thread::get_id())
        feeder_.join();
}

}  // namespace tessarine
