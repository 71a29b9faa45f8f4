#pragma once

#include <QHash>
#include <QString>

#include <algorithm>

#include "meetingpage/AudioPlaybackEngine.h"

namespace tessarine::testing {

// An audio file player on a clock the test moves: `advance` plays on by that much file time
// (times the rate) and reports the end of the file as the real player does. Files are the
// names in `durations`; any other name is refused.
class FakePlaybackEngine final : public AudioPlaybackEngine {
public:
    QHash<QString, double> durations;
    int opens = 0;
    float appliedRate = 1, appliedVolume = 1;

    bool open(const QString& path) override {
        ++opens;
        close();
        if (!durations.contains(path))
            return false;
        duration_ = durations.value(path);
        return true;
    }
    void close() override { duration_ = position_ = 0, playing_ = false; }
    double duration() const override { return duration_; }
    double position() const override { return position_; }
    void setPosition(double seconds) override { position_ = std::clamp(seconds, 0.0, duration_); }
    void play() override { playing_ = duration_ > 0; }
    void pause() override { playing_ = false; }
    bool isPlaying() const override { return playing_; }
    void setVolume(float volume) override { appliedVolume = volume; }
    void setRate(float rate) override { appliedRate = rate; }

    void advance(double seconds) {
        if (!playing_)
            return;
        position_ += seconds * appliedRate;
        if (position_ >= duration_) {
            position_ = duration_;
            playing_ = false;
            Q_EMIT finished();
        }
    }

private:
    double duration_ = 0, position_ = 0;
    bool playing_ = false;
};

}  // namespace tessarine::testing
