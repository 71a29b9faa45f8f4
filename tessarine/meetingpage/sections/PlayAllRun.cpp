#include "meetingpage/sections/PlayAllRun.h"

#include <QTimer>

namespace tessarine {

PlayAllRun::PlayAllRun(QObject* parent) : QObject(parent) {}

void PlayAllRun::setPlayer(AudioPlayerViewModel* player) {
    if (player_ == player)
        return;
    player_ = player;
    emit playerChanged();
}

void PlayAllRun::setTimes(const QVariantList& times) {
    times_ = times;
    emit timesChanged();
}

void PlayAllRun::start() {
    if (times_.isEmpty())
        return;
    run_.clear();
    run_.reserve(times_.size());
    for (const QVariant& t : times_)
        run_ << t.toDouble();
    const quint64 generation = ++generation_;
    setState(true, -1);
    step(generation, 0);
}

void PlayAllRun::stop() {
    ++generation_;
    setState(false, -1);
    if (player_ && player_->isPlaying())
        player_->togglePlayback();
}

void PlayAllRun::step(quint64 generation, qsizetype i) {
    if (generation != generation_)
        return;
    setState(true, int(i));
    if (player_)
        player_->playMoment(run_[i]);
    QTimer::singleShot(momentWait_, this, [this, generation, i] { afterMoment(generation, i); });
}

void PlayAllRun::afterMoment(quint64 generation, qsizetype i) {
    if (generation != generation_)
        return;
    if (player_ && player_->isPlaying())
        player_->togglePlayback();
    if (i + 1 >= run_.size())
        return finish(generation);
    QTimer::singleShot(gapWait_, this, [this, generation, i] { step(generation, i + 1); });
}

void PlayAllRun::finish(quint64 generation) {
    if (generation != generation_)
        return;
    setState(false, -1);
}

void PlayAllRun::setState(bool running, int index) {
    if (running_ == running && index_ == index)
        return;
    running_ = running;
    index_ = index;
    emit stateChanged();
}

}  // namespace tessarine

#include "moc_PlayAllRun.cpp"
