#pragma once

// How the capture paths hand audio to the live transcription sessions, kept in one place so the
// audio code needs no session header.

#include <QString>

#include <functional>
#include <memory>

#include "platform/AudioBufferView.h"

namespace tessarine {

class LiveTranscriptionSession;

// Audio thread: one buffer (mono preferred), or a stretch of silence. Each feed keeps a buffer
// of its own, made here, so feeding allocates nothing.
using SessionAudioFeed = std::function<void(const AudioBufferView&)>;
using SessionSilenceFeed = std::function<void(uint32_t frames, const AudioFormat&)>;

// Empty functions for no session.
SessionAudioFeed audioFeed(const std::shared_ptr<LiveTranscriptionSession>& session);
SessionSilenceFeed silenceFeed(const std::shared_ptr<LiveTranscriptionSession>& session);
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
