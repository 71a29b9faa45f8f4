#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QVariantList>

#include "meetingpage/AudioPlayerViewModel.h"

namespace tessarine {

// The filler-words card's "Play all": each moment in turn from one second before it, paused
// after `momentWait`, then `gapWait` of silence before the next; paused after the last. Every
// start and stop begins a new generation, and a step of an older generation writes nothing, so
// a stopped run never touches the card again and two runs never drive the player at once.
class PlayAllRun : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        tessarine::AudioPlayerViewModel* player READ player WRITE setPlayer NOTIFY playerChanged)
    // The moments' times in the card's order, read when a run starts.
    Q_PROPERTY(QVariantList times READ times WRITE setTimes NOTIFY timesChanged)
    Q_PROPERTY(bool isPlayingAll READ isPlayingAll NOTIFY stateChanged)
    // The position being played or just paused; -1 while idle or before the first step.
    Q_PROPERTY(int currentPlayingIndex READ currentPlayingIndex NOTIFY stateChanged)
    Q_PROPERTY(int count READ count NOTIFY stateChanged)
    Q_PROPERTY(int momentWait MEMBER momentWait_ NOTIFY waitsChanged)  // ms
    Q_PROPERTY(int gapWait MEMBER gapWait_ NOTIFY waitsChanged)        // ms

public:
    explicit PlayAllRun(QObject* parent = nullptr);

    AudioPlayerViewModel* player() const { return player_; }
    void setPlayer(AudioPlayerViewModel* player);
    QVariantList times() const { return times_; }
    void setTimes(const QVariantList& times);
    bool isPlayingAll() const { return running_; }
    int currentPlayingIndex() const { return index_; }
    int count() const { return int(run_.size()); }
    quint64 generation() const { return generation_; }

    // Nothing without moments.
    Q_INVOKABLE void start();
    // Ends any run and pauses the player, whatever started its audio.
    Q_INVOKABLE void stop();

Q_SIGNALS:
    void playerChanged();
    void timesChanged();
    void stateChanged();
    void waitsChanged();

private:
    void step(quint64 generation, qsizetype i);
    void afterMoment(quint64 generation, qsizetype i);
    void finish(quint64 generation);
    void setState(bool running, int index);

    QPointer<AudioPlayerViewModel> player_;
    QVariantList times_;
    QList<double> run_;
    quint64 generation_ = 0;
    bool running_ = false;
    int index_ = -1;
    int momentWait_ = 3000;
    int gapWait_ = 500;
};

}  // namespace tessarine
