#pragma once

// What both on-device live sessions do alike: the session object is the recorder's handle on
// its worker (LiveSessionWorker), which does all the work and outlives the handle as long as it
// runs.

#include <memory>

#include "localai/ondevice/LiveSessionWorker.h"
#include "shared/TranscriptionService.h"

namespace tessarine::OnDevice {

class OnDeviceLiveSession : public LiveTranscriptionSession {
public:
    // Cancels, unless finish() was called: its result is still awaited and comes.
    ~OnDeviceLiveSession() override;

    // Ends the input and waits, on the caller's event loop, for the worker's result.
    QCoro::Task<LiveTranscriptionOutput> finish() override;
    // Returns at once; the worker stops at its next step and gives no result.
    void cancel() override;

protected:
    OnDeviceLiveSession() = default;
    // Starts `worker`, made for this session, which it then fronts.
    void startWorker(std::shared_ptr<LiveSessionWorker> worker);

private:
    std::shared_ptr<LiveSessionWorker> worker_;
    bool finishing_ = false;
};

}  // namespace tessarine::OnDevice
