#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace tessarine {

// What the player model needs of an audio file player: open a local file, play, pause, stop,
// read and move the position, and hear when the file has played to its end. Positions and the
// duration are in seconds. Main thread only.
class AudioPlaybackEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens a local file, paused at its start. False when the file cannot be played (missing,
    // empty, not a regular file, not audio); the engine is then empty. Never blocks on what
    // the path names (a folder, a FIFO).
    virtual bool open(const QString& path) = 0;
    // Stops and forgets the file.
    virtual void close() = 0;

    virtual double duration() const = 0;
    virtual double position() const = 0;
    virtual void setPosition(double seconds) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Whether it plays (true from `play` on, until `pause`, `close` or the end of the file).
    virtual bool isPlaying() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual void setRate(float rate) = 0;

Q_SIGNALS:
    // The file has played to its end; the engine is paused there.
    void finished();
    // The file that opened could not be played after all (a decoder failure found late).
    void failed();
};

using AudioPlaybackEngineFactory = std::function<std::unique_ptr<AudioPlaybackEngine>()>;

}  // namespace tessarine
