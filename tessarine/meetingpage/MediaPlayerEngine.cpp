/*
 * Plays one local audio file through Qt's media player, hiding that loading and seeking finish
 * later than the calls that start them. Opening probes the file for its duration, then hands it to
 * the player, whose status signals all pass through one handler. Play, pause, seek and rate
 * requests made before the media is loaded are kept and applied once it is. A closed engine
 * ignores status signals, errors and transport calls.
 */
#include "meetingpage/MediaPlayerEngine.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

#include <cmath>

#include "meetingpage/AudioFileProbe.h"
#include "platform/MediaBackend.h"

namespace tessarine {

namespace {
// A seek that has not landed after this long will not; the player's own position holds again.
constexpr qint64 seekPatienceMilliseconds = 1000;

// The window is lopsided because playback runs on past the target between reads: a seek to 10
// counts as landed from 9.75 to 12.
bool landedNear(double reported, double target) {
    return reported >= target - 0.25 && reported <= target + 2;
}
}  // namespace

void MediaPlayerEngine::selectBackend() {
    selectMediaBackend();
}

MediaPlayerEngine::MediaPlayerEngine(std::optional<QAudioDevice> device, QObject* parent)
    : AudioPlaybackEngine(parent) {
    // Must precede the first QMediaPlayer, since Qt settles on its backend when multimedia is
    // first used.
    selectBackend();
    player_ = std::make_unique<QMediaPlayer>();
    output_ = std::make_unique<QAudioOutput>();
    if (device)
        output_->setDevice(*device);
    player_->setAudioOutput(output_.get());
    connect(player_.get(), &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) { onStatus(status); });
    connect(player_.get(), &QMediaPlayer::errorOccurred, this, [this] {
        if (!opened_)
            return;
        close();
        Q_EMIT failed();
    });
}

MediaPlayerEngine::~MediaPlayerEngine() {
    if (player_)
        player_->stop();
}

bool MediaPlayerEngine::open(const QString& path) {
    close();
    const auto info = probeAudioFile(path);
    if (!info)
        return false;
    duration_ = info->duration;
    opened_ = true;
    player_->setSource(QUrl::fromLocalFile(path));
    // The FFmpeg backend may have loaded the file within setSource.
    onStatus(player_->mediaStatus());
    // False if the status just handled was InvalidMedia, which closes the engine and emits
    // failed() before this returns.
    return opened_;
}

void MediaPlayerEngine::close() {
    const bool wasOpen = opened_;
    // Cleared before the player is stopped, so signals raised by stopping or unloading find the
    // engine closed and are dropped.
    opened_ = ready_ = playing_ = false;
    duration_ = 0;
    pendingPosition_ = 0;
    seekTarget_.reset();
    if (wasOpen) {
        player_->stop();
        player_->setSource(QUrl());
    }
}

void MediaPlayerEngine::onStatus(int status) {
    if (!opened_)
        return;
    switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
            becomeReady();
            break;
        case QMediaPlayer::EndOfMedia:
            if (!playing_)
                break;
            playing_ = false;
            Q_EMIT finished();
            break;
        case QMediaPlayer::InvalidMedia:
            close();
            Q_EMIT failed();
            break;
        default:
            break;
    }
}

void MediaPlayerEngine::becomeReady() {
    if (ready_)
        return;
    ready_ = true;
    output_->setVolume(volume_);
    player_->setPlaybackRate(rate_);
    // Seeks before playing, so that playback does not start at the beginning; 2.5 s becomes 2500
    // ms.
    if (pendingPosition_ > 0)
        player_->setPosition(qint64(std::llround(pendingPosition_ * 1000)));
    if (playing_)
        player_->play();
}

double MediaPlayerEngine::position() const {
    if (!opened_)
        return 0;
    if (!ready_)
        return pendingPosition_;
    const double reported = double(player_->position()) / 1000.0;
    if (seekTarget_) {
        // After a seek from 5 to 60 the player may still report 5; the target is returned instead,
        // so the position does not jump back.
        if (!landedNear(reported, *seekTarget_) && seekClock_.elapsed() < seekPatienceMilliseconds)
            return *seekTarget_;
        seekTarget_.reset();
    }
    return reported;
}

void MediaPlayerEngine::setPosition(double seconds) {
    if (!opened_)
        return;
    // NaN would pass through the clamp, so non-finite input becomes 0 first.
    seconds = std::clamp(std::isfinite(seconds) ? seconds : 0.0, 0.0, duration_);
    if (!ready_) {
        pendingPosition_ = seconds;
        return;
    }
    seekTarget_ = seconds;
    seekClock_.start();
    player_->setPosition(qint64(std::llround(seconds * 1000)));
}

void MediaPlayerEngine::play() {
    if (!opened_)
        return;
    // Before loading ends this only records the wish, which becomeReady() carries out.
    playing_ = true;
    if (ready_)
        player_->play();
}

void MediaPlayerEngine::pause() {
    if (!opened_)
        return;
    playing_ = false;
    if (ready_)
        player_->pause();
}

void MediaPlayerEngine::setVolume(float volume) {
    volume_ = volume;
    output_->setVolume(volume);
}

void MediaPlayerEngine::setRate(float rate) {
    rate_ = rate;
    if (ready_)
        player_->setPlaybackRate(rate);
}

}  // namespace tessarine
