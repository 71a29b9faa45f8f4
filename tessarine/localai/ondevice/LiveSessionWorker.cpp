#include "localai/ondevice/LiveSessionWorker.h"

#include <QCoroFuture>

#include <thread>

#include "foundation/Error.h"
#include "foundation/HeapTrim.h"
#include "foundation/Log.h"

namespace tessarine::OnDevice {

LiveSessionWorker::LiveSessionWorker(std::weak_ptr<LiveTranscriptionSession> session)
    : session_(std::move(session)), ended_(promise_.future()) {
    promise_.start();
}

void LiveSessionWorker::start(std::shared_ptr<LiveSessionWorker> worker) {
    // Detached: nobody waits for it. It ends at the end of input or at its next step after a
    // cancellation, and the last reference it drops frees the state on its own thread.
    std::thread([worker = std::move(worker)] {
        Outcome outcome;
        try {
            outcome = worker->run();
        } catch (...) {
            outcome.error = std::current_exception();
        }
        worker->promise_.addResult(std::move(outcome));
        worker->promise_.finish();
        // The session's recognitions freed their buffers into the arenas of this thread and its
        // helpers, which keep them after it ends: given back here, where no one waits for it.
        HeapTrim::releaseFreedMemory();
    }).detach();
}

QCoro::Task<LiveTranscriptionOutput> LiveSessionWorker::outcome(QFuture<Outcome> ended) {
    const Outcome result = co_await ended;
    if (result.error)
        std::rethrow_exception(result.error);
    co_return result.output;
}

void LiveSessionWorker::deliver(const LiveTranscriptionOutput& output) const {
    const auto session = session_.lock();
    if (!session)
        return;
    const auto handler = session->onUpdate;
    if (handler)
        handler(output);
}

void LiveSessionWorker::reportCaptionsOff(QStringView tag) const {
    if (cancelled())
        return;
    logLine(tag, QStringLiteral("model load failed, live captions off: ") +
                     describe(std::current_exception()));
}

}  // namespace tessarine::OnDevice
