#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariant>

#include <optional>

#include "meetingpage/AudioPlayerViewModel.h"

namespace tessarine {

// Plays one moment of the page's recording (a chapter, a voice moment, a quoted passage) and
// stops by itself 0.8 s after the moment ends, while the recording can still be played freely.
// The page feeds every published position of its player to `stopIfPastEnd`, so a seek made on the
// player itself (the scrubber, a skip, a transcript row) keeps a playing moment's stop: one inside
// the moment still ends at its stop, one to or past the stop ends the moment. A moment is known
// only by the integer id its caller gives it. Everything but the two queries does nothing while
// no recording is loaded.
class MeetingPagePlayback : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Set once (QML: at creation); the page's player.
    Q_PROPERTY(
        tessarine::AudioPlayerViewModel* player READ player WRITE setPlayer NOTIFY playerChanged)
    // The id of the moment being played or paused within its span; undefined when free.
    Q_PROPERTY(QVariant momentPlaying READ momentPlayingValue NOTIFY momentPlayingChanged)

public:
    static constexpr double stopDelay = 0.8;

    explicit MeetingPagePlayback(AudioPlayerViewModel* player = nullptr, QObject* parent = nullptr);

    AudioPlayerViewModel* player() const { return player_; }
    void setPlayer(AudioPlayerViewModel* player);
    const std::optional<qint64>& momentPlaying() const { return momentPlaying_; }
    const std::optional<double>& stopAt() const { return stopAt_; }

    Q_INVOKABLE bool canPlay() const;
    // Free playback from a time; nothing for one that is not finite.
    Q_INVOKABLE void playFrom(double seconds);
    // Free play or pause; forgets any moment.
    Q_INVOKABLE void togglePlayback();
    Q_INVOKABLE void playMoment(qint64 id, double start, double end);
    // A moment's own button: pause it, resume it with the same stop, or play it from its start.
    Q_INVOKABLE void toggleMoment(qint64 id, double start, double end);
    Q_INVOKABLE bool isPlayingMoment(qint64 id) const;
    Q_INVOKABLE void stopIfPastEnd(double position);

Q_SIGNALS:
    void playerChanged();
    void momentPlayingChanged();

private:
    void setMoment(std::optional<qint64> id, std::optional<double> stopAt);
    QVariant momentPlayingValue() const;

    QPointer<AudioPlayerViewModel> player_;
    std::optional<qint64> momentPlaying_;
    std::optional<double> stopAt_;
};

}  // namespace tessarine
