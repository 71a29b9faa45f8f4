#pragma once

#include <memory>

#include "meetingpage/AudioPlaybackEngine.h"

namespace tessarine {

// The application's audio file player. It lives in a module of its own (MediaPlayerEngine,
// built as libtessarine_player.so): Qt Multimedia and the sound server's client library behind it
// bring some dozen shared libraries that only playing a recording needs. The module is opened
// with the first player and kept; when it cannot be opened (the reason is logged once), the
// player refuses every file, as it does a file that cannot be played.
std::unique_ptr<AudioPlaybackEngine> makeMediaPlayerEngine();

}  // namespace tessarine
