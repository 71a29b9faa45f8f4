/*
 * Takes apart what a recording start has built, emptying each member as it goes, so a second call
 * finds nothing left to do.
 */
#include "recording/RecordingStartAttempt.h"

#include "recording/CaptureBuffers.h"
#include "recording/MicrophoneEngine.h"
#include "recording/SystemAudioCapture.h"
#include "shared/LiveSessions.h"

namespace tessarine {

namespace {
// The by-value pointer keeps the capture alive until its stop completes, after the attempt has let
// go of it.
QCoro::Task<> stopInBackground(std::shared_ptr<SystemAudioCapture> capture) {
    co_await capture->stopCapture();
}
}  // namespace

void RecordingStartAttempt::tearDown() {
    if (micWatchdog) {
        micWatchdog->stop();
        micWatchdog.reset();
    }
    if (engine) {
        retireAudioEngine(engine);
        engine.reset();
    }
    for (const auto& session : liveSessions)
        cancelLiveSession(*session);
    liveSessions.clear();
    if (systemCapture) {
        stopInBackground(std::exchange(systemCapture, nullptr));
    }
}

}  // namespace tessarine
