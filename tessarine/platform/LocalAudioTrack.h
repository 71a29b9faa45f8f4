#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/AudioBufferView.h"

namespace tessarine {

// Receives every microphone buffer of a room's local audio track, on the room client's audio
// thread; it must copy what it keeps and return quickly.
class AudioRenderer {
public:
    virtual ~AudioRenderer() = default;
    virtual void render(const AudioBufferView& pcmBuffer) = 0;
};

// A media track of a real-time room (RoomClient.h); the kinds below derive from it, so a track
// handed out by a room can be asked what it is.
class RoomTrack {
public:
    virtual ~RoomTrack() = default;
};

// The microphone track a real-time room client publishes: renderers are added to it and
// removed from it. The room client implements it; FakeLocalAudioTrack stands in until then.
class LocalAudioTrack : public RoomTrack {
public:
    virtual ~LocalAudioTrack() = default;
    virtual void addAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) = 0;
    virtual void removeAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) = 0;
};

// A track fed by hand: `deliver` hands a buffer to every renderer attached, on the caller's
// thread, as the room client does with what it captured.
class FakeLocalAudioTrack : public LocalAudioTrack {
public:
    void addAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) override {
        std::lock_guard lock(mutex_);
        renderers_.push_back(renderer);
    }
    void removeAudioRenderer(const std::shared_ptr<AudioRenderer>& renderer) override {
        std::lock_guard lock(mutex_);
        renderers_.erase(std::remove(renderers_.begin(), renderers_.end(), renderer),
                         renderers_.end());
    }
    void deliver(const AudioBufferView& buffer) {
        std::vector<std::shared_ptr<AudioRenderer>> targets;
        {
            std::lock_guard lock(mutex_);
            targets = renderers_;
        }
        for (const auto& renderer : targets)
            renderer->render(buffer);
    }
    size_t rendererCount() const {
        std::lock_guard lock(mutex_);
        return renderers_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<AudioRenderer>> renderers_;
};

}  // namespace tessarine
