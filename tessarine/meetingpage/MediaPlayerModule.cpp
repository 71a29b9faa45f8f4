#include "meetingpage/MediaPlayerModule.h"

#include <QLibrary>

#include "foundation/Log.h"
#include "foundation/Paths.h"

namespace tessarine {

namespace {

const Logger log{u"AudioPlayer"};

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
    static const Make make = []() -> Make {
        QLibrary module(Paths::module(QStringLiteral("tessarine_player")));
        // Every symbol now: a module that does not fit this program is refused here, not when a
        // recording is halfway through.
        module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
        const auto found = reinterpret_cast<Make>(module.resolve("tessarineMediaPlayerEngine"));
        if (!found) log(QStringLiteral("Recordings cannot be played: ") + module.errorString());
        return found;
    }();
    return make;
}

}  // namespace

std::unique_ptr<AudioPlaybackEngine> makeMediaPlayerEngine() {
    if (const Make make = moduleFactory()) return std::unique_ptr<AudioPlaybackEngine>(make());
    return std::make_unique<UnavailablePlayer>();
}

}  // namespace tessarine
