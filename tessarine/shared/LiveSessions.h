#pragma once

// How the capture paths hand audio to the live transcription sessions, kept in one place so the
// audio code needs no session header.

#include <QString>

#include <functional>
#include <memory>

#include "platform/AudioBufferView.h"

namespace tessarine {

class LiveTranscriptionSession;

// Audio thread: one buffer (mono float; anything else is dropped), or a stretch of silence. The
// feed neither allocates nor waits: it queues the audio on lock-free rings, and a feeding
// thread of the session's own appends it, in order, about every 50 ms. What does not fit in
// ten seconds of backlog is dropped.
using SessionAudioFeed = std::function<void(const AudioBufferView&)>;
using SessionSilenceFeed = std::function<void(uint32_t frames, const AudioFormat&)>;

// Both feeds of one session, sharing its queue (so audio and silence keep their order); empty
// functions for no session. The feeding thread ends, after appending what is queued, when the
// last copy of the feeds is gone.
struct SessionFeeds {
    SessionAudioFeed audio;
    SessionSilenceFeed silence;
};
SessionFeeds sessionFeeds(const std::shared_ptr<LiveTranscriptionSession>& session);
void cancelLiveSession(LiveTranscriptionSession& session);

// The on-device engine, set by its owner when the on-device recogniser is built in: it makes
// the pair (microphone, system audio). Unset, a recording on the on-device recogniser runs
// without a live transcript. The server sessions need no factory: the recorder makes them.
namespace LiveSessionFactories {
using OnDevice = std::function<std::pair<std::shared_ptr<LiveTranscriptionSession>,
                                         std::shared_ptr<LiveTranscriptionSession>>()>;
OnDevice& onDevice();
}  // namespace LiveSessionFactories

}  // namespace tessarine
