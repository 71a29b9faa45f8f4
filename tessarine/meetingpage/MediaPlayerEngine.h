#pragma once

#include <QAudioDevice>
#include <QElapsedTimer>

#include <memory>
#include <optional>

#include "meetingpage/AudioPlaybackEngine.h"

class QAudioOutput;
class QMediaPlayer;

namespace tessarine {

// The audio file player on Qt Multimedia's FFmpeg backend (QMediaPlayer with a QAudioOutput),
// which plays WAV and AAC in .m4a to the sound server. A file is probed before it is handed to
// the player, so a file that cannot be played is refused at once and the length is known at
// once; the player itself loads in the background, and a position, rate, volume or play asked
// for meanwhile takes effect when it is ready. A rate other than 1 changes the pitch too.
class MediaPlayerEngine final : public AudioPlaybackEngine {
    Q_OBJECT
public:
    // `device`: where the sound goes; none: the system's default output.
    explicit MediaPlayerEngine(std::optional<QAudioDevice> device = std::nullopt,
                               QObject* parent = nullptr);
    ~MediaPlayerEngine() override;

    // The media backend this process uses; chosen once, before the first player exists, unless
    // the environment (QT_MEDIA_BACKEND) already names one.
    static void selectBackend();

    bool open(const QString& path) override;
    void close() override;
    double duration() const override { return duration_; }
    double position() const override;
    void setPosition(double seconds) override;
    void play() override;
    void pause() override;
    bool isPlaying() const override { return playing_; }
    void setVolume(float volume) override;
    void setRate(float rate) override;

private:
    void onStatus(int status);
    void becomeReady();

    std::unique_ptr<QMediaPlayer> player_;
    std::unique_ptr<QAudioOutput> output_;
    double duration_ = 0;
    bool opened_ = false;
    bool ready_ = false;  // the player has loaded the file
    bool playing_ = false;
    double pendingPosition_ = 0;
    // The backend seeks in the background and reports the old position until it has; a moment
    // asked for while the player is past the moment's end must not read that old position as
    // "past the end". The target stands in until the player reports a position near it.
    mutable std::optional<double> seekTarget_;
    QElapsedTimer seekClock_;
    float volume_ = 1;
    float rate_ = 1;
};

}  // namespace tessarine
