#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace tessarine {

class MicrophoneEngine;
class AudioDataWatchdog;
class SystemAudioCapture;
class LiveTranscriptionSession;

// What one recording start has built so far, the stage it is in (named in failure and stall
// messages), and the tear-down of all of it when the start does not succeed. Main thread only.
class RecordingStartAttempt final {
public:
    QString stage = QStringLiteral("the microphone permission check");
    bool isAbandoned = false;
    int watchdogGeneration = 0;
    // The tracks this start writes, and whether one of them found the disk full meanwhile.
    QString micPath;
    QString systemPath;
    bool diskFull = false;
    std::shared_ptr<MicrophoneEngine> engine;
    std::shared_ptr<AudioDataWatchdog> micWatchdog;
    std::shared_ptr<SystemAudioCapture> systemCapture;
    std::vector<std::shared_ptr<LiveTranscriptionSession>> liveSessions;

    // Stops the watchdog, retires the engine, cancels the sessions and stops the capture
    // (without waiting for it). Leaves stage, isAbandoned and the generation alone.
    void tearDown();
    bool holdsNothing() const {
        return !engine && !micWatchdog && !systemCapture && liveSessions.empty();
    }
};

}  // namespace tessarine
