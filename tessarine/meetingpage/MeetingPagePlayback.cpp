/*
 * Plays the page's one recording either freely or as a moment with a stop time. Playback starts
 * through the player, while positions fed back to `stopIfPastEnd` end a moment. The moment's id
 * and its stop are written together through `setMoment`, and free playback clears both.
 */
#include "meetingpage/MeetingPagePlayback.h"

#include <cmath>

namespace tessarine {

MeetingPagePlayback::MeetingPagePlayback(AudioPlayerViewModel* player, QObject* parent)
    : QObject(parent), player_(player) {}

void MeetingPagePlayback::setPlayer(AudioPlayerViewModel* player) {
    if (player_ || !player)
        return;  // given once, never replaced
    player_ = player;
    Q_EMIT playerChanged();
}

bool MeetingPagePlayback::canPlay() const {
    return player_ && player_->duration() > 0;
}

void MeetingPagePlayback::playFrom(double seconds) {
    // A time that is not a number is no place in the recording.
    if (!canPlay() || !std::isfinite(seconds))
        return;
    // The old stop goes before the seek, so a position reported by the seek is not measured
    // against it.
    setMoment(std::nullopt, std::nullopt);
    player_->seek(seconds);
    // The player is started by a toggle, which would pause it if it were already playing.
    if (!player_->isPlaying())
        player_->togglePlayback();
}

void MeetingPagePlayback::togglePlayback() {
    if (!canPlay())
        return;
    setMoment(std::nullopt, std::nullopt);
    player_->togglePlayback();
}

void MeetingPagePlayback::playMoment(qint64 id, double start, double end) {
    if (!canPlay())
        return;
    // With `stopDelay` at 0.8, a moment ending at 12.0 gets its stop at 12.8.
    setMoment(id, end + stopDelay);
    player_->seek(start);
    if (!player_->isPlaying())
        player_->togglePlayback();
}

void MeetingPagePlayback::toggleMoment(qint64 id, double start, double end) {
    if (!canPlay())
        return;
    if (momentPlaying_ == id && player_->isPlaying()) {
        player_->togglePlayback();
        return;
    }
    // Paused within its span: resumes where the player stands, without seeking to `start`.
    if (momentPlaying_ == id && stopAt_) {
        player_->togglePlayback();
        return;
    }
    playMoment(id, start, end);
}

bool MeetingPagePlayback::isPlayingMoment(qint64 id) const {
    return momentPlaying_ == id && player_ && player_->isPlaying() && stopAt_.has_value();
}

void MeetingPagePlayback::stopIfPastEnd(double position) {
    if (!stopAt_ || position < *stopAt_)
        return;
    if (player_ && player_->isPlaying())
        player_->togglePlayback();
    setMoment(std::nullopt, std::nullopt);
}

void MeetingPagePlayback::setMoment(std::optional<qint64> id, std::optional<double> stopAt) {
    // Stored before the early return, so replaying the same id with another end still moves the
    // stop, without a signal.
    stopAt_ = stopAt;
    if (momentPlaying_ == id)
        return;
    momentPlaying_ = id;
    Q_EMIT momentPlayingChanged();
}

QVariant MeetingPagePlayback::momentPlayingValue() const {
    return momentPlaying_ ? QVariant(*momentPlaying_) : QVariant();
}

}  // namespace tessarine

#include "moc_MeetingPagePlayback.cpp"
