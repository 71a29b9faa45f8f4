/*
 * Keeps published playback state in step with one audio engine. Loading opens a file in the
 * engine, and toggling starts or pauses it together with a timer whose ticks copy the engine's
 * position into the published time. Volume and rate are remembered here, so they can be set before
 * any file is loaded. The engine's end and failure signals come back through the event loop and
 * reset the state.
 */
#include "meetingpage/AudioPlayerViewModel.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

#include "meetingpage/MediaPlayerModule.h"

namespace tessarine {

AudioPlayerViewModel::AudioPlayerViewModel(QObject* parent)
    : AudioPlayerViewModel(&makeMediaPlayerEngine, parent) {}

AudioPlayerViewModel::AudioPlayerViewModel(AudioPlaybackEngineFactory makeEngine, QObject* parent)
    : QObject(parent), makeEngine_(std::move(makeEngine)) {
    // The timer is a member, so no tick outlives the model.
    timer_.setInterval(tickMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &AudioPlayerViewModel::tick);
}

AudioPlayerViewModel::~AudioPlayerViewModel() {
    unload();
}

AudioPlaybackEngine& AudioPlayerViewModel::engine() {
    // Made on first need and then kept for later files. `load` tests for a local URL first, so a
    // remote one does not create an engine.
    if (!engine_) {
        engine_ = makeEngine_();
        connect(engine_.get(), &AudioPlaybackEngine::finished, this, [this] {
            // Handled from the event loop, and only while this model still exists.
            QMetaObject::invokeMethod(this, &AudioPlayerViewModel::finished, Qt::QueuedConnection);
        });
        // Queued because `unload` closes the engine, which would otherwise happen while the engine
        // is still emitting this signal.
        connect(engine_.get(), &AudioPlaybackEngine::failed, this, [this] {
            QMetaObject::invokeMethod(this, &AudioPlayerViewModel::unload, Qt::QueuedConnection);
        });
    }
    return *engine_;
}

void AudioPlayerViewModel::load(const QUrl& url) {
    if (loaded_ && loadedURL_ == url)
        return;
    unload();
    if (!url.isLocalFile() || !engine().open(url.toLocalFile())) {
        publishDuration(0);
        return;
    }
    // The engine has not heard values set while nothing was loaded, since the setters then only
    // store them.
    engine_->setRate(playbackRate_);
    engine_->setVolume(volume_);
    loaded_ = true;
    loadedURL_ = url;
    publishDuration(engine_->duration());
    publishTime(0);
}

void AudioPlayerViewModel::unload() {
    if (engine_ && loaded_)
        engine_->close();
    timer_.stop();
    // Cleared before anything is published, so a slot that calls `seek` or `togglePlayback` from
    // one of the signals below finds no file and does nothing.
    loaded_ = false;
    loadedURL_.reset();
    publishPlaying(false);
    publishTime(0);
    publishDuration(0);
    publishMoment(std::nullopt);
}

void AudioPlayerViewModel::togglePlayback() {
    if (!loaded_)
        return;
    if (isPlaying_) {
        engine_->pause();
        timer_.stop();
    } else {
        engine_->setVolume(volume_);
        engine_->setRate(playbackRate_);
        engine_->play();
        timer_.start();
    }
    // Publishes the engine's own answer, so a `play` that did not take effect is not shown as
    // playing.
    publishPlaying(engine_->isPlaying());
}

void AudioPlayerViewModel::tick() {
    if (loaded_)
        publishTime(engine_->position());
}

void AudioPlayerViewModel::seek(double seconds) {
    if (!loaded_)
        return;
    double target = seconds > 0 ? seconds : 0;  // NaN also lands at 0
    // With a 60 second file, 75 lands at 60 and -3 at 0.
    target = std::min(target, engine_->duration());
    engine_->setPosition(target);
    publishTime(engine_->position());
    Q_EMIT seeked();
}

void AudioPlayerViewModel::skip(double offset) {
    if (!loaded_)
        return;
    // Counts from the engine's position, because the published time can be a tick old or have been
    // written by the scrubber.
    seek(engine_->position() + offset);
}

// The moment is published before the seek, so listeners to `seeked` already see it. Moment 12
// starts at 11, and moment 0.4 asks for -0.6, which `seek` raises to 0. Playback already running
// just continues from the new place.
void AudioPlayerViewModel::playMoment(double seconds) {
    publishMoment(seconds);
    if (loaded_)
        seek(seconds - 1);
    if (!isPlaying_)
        togglePlayback();
}

bool AudioPlayerViewModel::isPlayingMoment(double seconds) const {
    // An exact comparison: pass the same number that was given to `playMoment`, not a rounded one.
    return isPlaying_ && lastMomentTimestamp_ && *lastMomentTimestamp_ == seconds;
}

void AudioPlayerViewModel::setVolume(float volume) {
    if (volume_ != volume) {
        volume_ = volume;
        Q_EMIT volumeChanged();
    }
    if (loaded_)
        engine_->setVolume(volume);
}

void AudioPlayerViewModel::setRate(float rate) {
    if (playbackRate_ != rate) {
        playbackRate_ = rate;
        Q_EMIT playbackRateChanged();
    }
    if (loaded_)
        engine_->setRate(rate);
}

// Moves only the published time. The engine stays where it is until `seek`, and a tick in between
// overwrites this value.
void AudioPlayerViewModel::setCurrentTime(double seconds) {
    publishTime(seconds);
}

void AudioPlayerViewModel::finished() {
    // The call was queued, so the file may have been unloaded since the engine sent its signal.
    if (!loaded_)
        return;
    publishPlaying(false);
    publishTime(0);
    publishMoment(std::nullopt);
    timer_.stop();
    // Rewinds the engine too, so the next `togglePlayback` starts from the beginning.
    engine_->setPosition(0);
}

void AudioPlayerViewModel::publishPlaying(bool value) {
    if (isPlaying_ == value)
        return;
    isPlaying_ = value;
    Q_EMIT isPlayingChanged();
}

// Every read is published, even an unchanged one: the moment playback hears each position.
void AudioPlayerViewModel::publishTime(double value) {
    currentTime_ = value;
    Q_EMIT currentTimeChanged();
}

void AudioPlayerViewModel::publishDuration(double value) {
    if (duration_ == value)
        return;
    duration_ = value;
    Q_EMIT durationChanged();
}

void AudioPlayerViewModel::publishMoment(std::optional<double> value) {
    if (lastMomentTimestamp_ == value)
        return;
    lastMomentTimestamp_ = value;
    Q_EMIT lastMomentTimestampChanged();
}

QVariant AudioPlayerViewModel::lastMomentValue() const {
    return lastMomentTimestamp_ ? QVariant(*lastMomentTimestamp_) : QVariant();
}

QVariantList AudioPlayerViewModel::rateList() {
    QVariantList list;
    // These rates are all exact in binary, so the widened values compare equal to `playbackRate`
    // in QML.
    for (float r : rates)
        list.append(double(r));
    return list;
}

}  // namespace tessarine

#include "moc_AudioPlayerViewModel.cpp"
