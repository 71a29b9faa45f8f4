#include "localai/ondevice/OnDeviceLiveSession.h"

namespace tessarine::OnDevice {

OnDeviceLiveSession::~OnDeviceLiveSession() {
    if (!finishing_)
        cancel();
}

void OnDeviceLiveSession::startWorker(std::shared_ptr<LiveSessionWorker> worker) {
    worker_ = worker;
    LiveSessionWorker::start(std::move(worker));
}

QCoro::Task<LiveTranscriptionOutput> OnDeviceLiveSession::finish() {
    finishing_ = true;
    // The frame keeps the future alone: the session may be gone when the worker ends.
    auto ended = worker_->ended();
    worker_->endInput();
    co_return co_await LiveSessionWorker::outcome(std::move(ended));
}

void OnDeviceLiveSession::cancel() {
    worker_->cancel();
    worker_->endInput();
}

}  // namespace tessarine::OnDevice
