/*
 * Looks up the player's entry point in the `tessarine_player` module and calls it for each player
 * asked for; when the lookup fails, a player that opens nothing is returned instead, so callers
 * need no case of their own for a missing module.
 */
#include "meetingpage/MediaPlayerModule.h"

#include "foundation/Log.h"
#include "foundation/Paths.h"

namespace tessarine {

namespace {

const Logger audioPlayerLog{u"AudioPlayer"};

// The player when the module cannot be opened: no file opens.
class UnavailablePlayer final : public AudioPlaybackEngine {
public:
    bool open(const QString&) override { return false; }
    void close() override {}
    double duration() const override { return 0; }
    double position() const override { return 0; }
    void setPosition(double) override {}
    void play() override {}
    void pause() override {}
    bool isPlaying() const override { return false; }
    void setVolume(float) override {}
    void setRate(float) override {}
};

using Make = AudioPlaybackEngine* (*)();

Make moduleFactory() {
    // The initializer of a local static runs once, even when first calls coincide, so a failed
    // lookup is neither repeated nor logged again.
    static const Make make = []() -> Make {
        QString error;
        // The cast is unchecked: the function found must take no arguments and return a new player
        // that the caller owns.
        const auto found = reinterpret_cast<Make>(Paths::moduleEntry(
            QStringLiteral("tessarine_player"), "tessarineMediaPlayerEngine", error));
        if (!found)
            audioPlayerLog(QStringLiteral("Recordings cannot be played: ") + error);
        return found;
    }();
    return make;
}

}  // namespace

std::unique_ptr<AudioPlaybackEngine> makeMediaPlayerEngine() {
    if (const Make make = moduleFactory())
        return std::unique_ptr<AudioPlaybackEngine>(make());
    return std::make_unique<UnavailablePlayer>();
}

}  // namespace tessarine
