#pragma once

// What an on-device live session shares with its worker thread. The session object belongs to
// the recorder and may go at any moment (dropped, cancelled or finished); the worker holds this
// state, and through it everything its recognition uses, until it returns, so nothing it works
// on is freed under it. Recognisers are the worker's own and end on its thread: their
// destructors wait for their tasks, which must never hold the main thread.

#include <QFuture>
#include <QPromise>
#include <QStringView>

#include <QCoroTask>

#include <exception>
#include <memory>
#include <stop_token>

#include "shared/TranscriptionService.h"

namespace tessarine::OnDevice {

class LiveSessionWorker {
public:
    // What finish() gives: the final output, or the error it fails with.
    struct Outcome {
        LiveTranscriptionOutput output;
        std::exception_ptr error;
    };

    explicit LiveSessionWorker(std::weak_ptr<LiveTranscriptionSession> session);
    virtual ~LiveSessionWorker() = default;
    LiveSessionWorker(const LiveSessionWorker&) = delete;
    LiveSessionWorker& operator=(const LiveSessionWorker&) = delete;

    // Runs the worker on a thread of its own, which holds `worker` until run() returns.
    static void start(std::shared_ptr<LiveSessionWorker> worker);

    // Resolves once run() returned; finish() awaits it on the caller's event loop, never
    // blocking the caller's thread.
    static QCoro::Task<LiveTranscriptionOutput> outcome(QFuture<Outcome> ended);
    QFuture<Outcome> ended() const { return ended_; }

    // No more input: what was handed in is still recognised (unless cancelled), later audio
    // is dropped.
    virtual void endInput() = 0;
    // Asked by cancel() (and by the session's end): the worker stops at its next step, without
    // a result.
    void cancel() { cancellation_.request_stop(); }
    bool cancelled() const { return cancellation_.stop_requested(); }
    std::stop_token cancellation() const { return cancellation_.get_token(); }

protected:
    virtual Outcome run() = 0;

    // Hands `output` to the session's update handler, outside every lock, on the worker's
    // thread; nothing once the session is gone.
    void deliver(const LiveTranscriptionOutput& output) const;
    // The line that says the models could not be had, for the error being handled; a
    // cancelled worker says nothing.
    void reportCaptionsOff(QStringView tag) const;

private:
    const std::weak_ptr<LiveTranscriptionSession> session_;
    std::stop_source cancellation_;
    QPromise<Outcome> promise_;
    QFuture<Outcome> ended_;
};

}  // namespace tessarine::OnDevice
