// The entry of the player module (libtessarine_player.so), opened by makeMediaPlayerEngine.
#include "meetingpage/MediaPlayerEngine.h"

extern "C" Q_DECL_EXPORT tessarine::AudioPlaybackEngine* tessarineMediaPlayerEngine() {
    return new tessarine::MediaPlayerEngine();
}
