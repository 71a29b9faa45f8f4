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

// The engines behind the sessions, set by their owners: the server session (for a speaker
// label, already started) and the on-device pair (microphone, system audio). Unset factories
// make no sessions.
namespace LiveSessionFactories {
using Remote = std::function<std::shared_ptr<LiveTranscriptionSession>(const QString& speakerLabel)>;
using OnDevice = std::function<std::pair<std::shared_ptr<LiveTranscriptionSession>,
                                         std::shared_ptr<LiveTranscriptionSession>>()>;
Remote& remote();
OnDevice& onDevice();
}  // namespace LiveSessionFactories

}  // namespace tessarine
