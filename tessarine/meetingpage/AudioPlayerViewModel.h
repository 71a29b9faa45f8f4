#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QVariantList>

#include <array>
#include <memory>
#include <optional>

#include "meetingpage/AudioPlaybackEngine.h"

namespace tessarine {

// Plays one local recording and publishes what the pages draw: whether it plays, where it is,
// how long the file is, volume, rate and the moment last asked for. A page owns one while it is
// shown, loads its recording into it and unloads it when it goes. Operations that need a loaded
// file do nothing without one. Main thread only.
class AudioPlayerViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    // Written directly by the scrubber, which then seeks.
    Q_PROPERTY(double currentTime READ currentTime WRITE setCurrentTime NOTIFY currentTimeChanged)
    Q_PROPERTY(double duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(float volume READ volume WRITE setVolume NOTIFY volumeChanged)
    Q_PROPERTY(float playbackRate READ playbackRate WRITE setRate NOTIFY playbackRateChanged)
    // A number, or undefined when no moment was asked for.
    Q_PROPERTY(QVariant lastMomentTimestamp READ lastMomentValue NOTIFY lastMomentTimestampChanged)
    Q_PROPERTY(QVariantList rates READ rateList CONSTANT)

public:
    static constexpr std::array<float, 6> rates{0.5f, 0.75f, 1.0f, 1.25f, 1.5f, 2.0f};
    static constexpr int tickMilliseconds = 100;

    // The application's player (Qt Multimedia), made when the first file loads.
    explicit AudioPlayerViewModel(QObject* parent = nullptr);
    explicit AudioPlayerViewModel(AudioPlaybackEngineFactory makeEngine, QObject* parent = nullptr);
    ~AudioPlayerViewModel() override;

    bool isPlaying() const { return isPlaying_; }
    double currentTime() const { return currentTime_; }
    double duration() const { return duration_; }
    float volume() const { return volume_; }
    float playbackRate() const { return playbackRate_; }
    const std::optional<double>& lastMomentTimestamp() const { return lastMomentTimestamp_; }
    const std::optional<QUrl>& loadedURL() const { return loadedURL_; }
    bool isTicking() const { return timer_.isActive(); }

    // Loads the file unless it is the one loaded (which then keeps playing where it is).
    Q_INVOKABLE void load(const QUrl& url);
    Q_INVOKABLE void unload();
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void seek(double seconds);
    Q_INVOKABLE void skip(double offset);
    // Remembers the moment and plays from one second before it.
    Q_INVOKABLE void playMoment(double seconds);
    Q_INVOKABLE bool isPlayingMoment(double seconds) const;
    void setVolume(float volume);
    void setRate(float rate);
    void setCurrentTime(double seconds);

Q_SIGNALS:
    void isPlayingChanged();
    void currentTimeChanged();
    void durationChanged();
    void volumeChanged();
    void playbackRateChanged();
    void lastMomentTimestampChanged();
    // After every `seek` (a moment's start included), never on a tick of playback.
    void seeked();

private:
    AudioPlaybackEngine& engine();
    void publishPlaying(bool value);
    void publishTime(double value);
    void publishDuration(double value);
    void publishMoment(std::optional<double> value);
    void tick();
    void finished();
    QVariant lastMomentValue() const;
    static QVariantList rateList();

    AudioPlaybackEngineFactory makeEngine_;
    std::unique_ptr<AudioPlaybackEngine> engine_;
    bool loaded_ = false;  // the engine holds `loadedURL_`
    QTimer timer_;
    std::optional<QUrl> loadedURL_;
    bool isPlaying_ = false;
    double currentTime_ = 0;
    double duration_ = 0;
    float volume_ = 1.0f;
    float playbackRate_ = 1.0f;
    std::optional<double> lastMomentTimestamp_;
};

}  // namespace tessarine
