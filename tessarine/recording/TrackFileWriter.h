#pragma once

#include <QString>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/AudioBufferView.h"
#include "platform/AudioRing.h"

namespace tessarine {

class WavFileWriter;

// One recorded track: the audio thread hands interleaved float frames to a lock-free ring and
// returns at once; a writer thread of the track's own moves them into a crash-safe WAV file.
// The audio thread never waits on the disk.
class TrackFileWriter {
public:
    struct Problem {
        enum class Kind { Open, Write, Lost };
        Kind kind;
        QString message;      // the underlying description ("Could not write …")
        uint64_t count;       // failures (or lost frames) of this kind so far
        int errorNumber = 0;  // the system's error of an Open or Write problem

        // The file system has no room left for the track (or the user's quota is used up).
        bool diskFull() const { return errorNumber == ENOSPC || errorNumber == EDQUOT; }
    };
    using ProblemHandler = std::function<void(const Problem&)>;

    // `openNow`: create the file before returning (its failure is thrown); otherwise the file
    // is made with the first frames, and a failed attempt is tried again with the next ones.
    // Problems are reported on the writer thread: the first of each kind at once, later ones
    // at most every `reportIntervalSeconds`; lost frames only once.
    TrackFileWriter(QString path, AudioFormat format, ProblemHandler onProblem, bool openNow,
                    double reportIntervalSeconds = 30);
    ~TrackFileWriter();  // finish()
    TrackFileWriter(const TrackFileWriter&) = delete;
    TrackFileWriter& operator=(const TrackFileWriter&) = delete;

    // Audio thread. False when the ring is full or the writer finished: the frames are lost
    // (and counted).
    bool push(const float* interleaved, uint32_t frames);
    // Frames lost before they reached us (the sound server's own overruns).
    void noteLost(uint64_t frames);
    // Writes what is queued, closes the file with its exact sizes and stops the thread. Later
    // pushes are refused. Safe to call more than once.
    void finish();

    const QString& path() const { return path_; }
    const AudioFormat& format() const { return format_; }
    uint64_t lostFrames() const { return lostFrames_.load(); }
    uint64_t writtenFrames() const { return writtenFrames_.load(); }

private:
    void run();
    void drain();
    void report(Problem::Kind kind, const QString& message, int errorNumber);

    QString path_;
    AudioFormat format_;
    ProblemHandler onProblem_;
    double reportInterval_;
    AudioRing ring_;
    std::unique_ptr<WavFileWriter> file_;
    std::atomic<bool> finished_{false};
    std::atomic<uint64_t> lostFrames_{0};
    std::atomic<uint64_t> writtenFrames_{0};
    bool lostReported_ = false;
    struct KindState {
        uint64_t count = 0;
        double lastReport = -1e9;
    } kinds_[2];
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace tessarine
