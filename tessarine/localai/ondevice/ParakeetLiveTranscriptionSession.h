#pragma once

// Live captions of one side of a call on the speech library's sliding-window recogniser: the
// captured audio goes to the recogniser as it comes, and each window it reports turns its
// confirmed text and tentative tail into captions (SlidingWindowCaptions).

#include <memory>

#include "localai/OnDeviceEngine.h"
#include "localai/ondevice/OnDeviceLiveSession.h"

namespace tessarine::OnDevice {

class ParakeetLiveTranscriptionSession final : public OnDeviceLiveSession {
public:
    // The session with its worker started; the worker borrows the models through `models`.
    static std::shared_ptr<ParakeetLiveTranscriptionSession> start(AudioSide side,
                                                                   ModelSetSource models);

    // Hands the buffer to the recogniser's queue and counts its audio; a buffer without frames
    // or with an invalid rate is dropped and counts nothing.
    void append(const AudioPCMBuffer& buffer) override;
    // Recognises the rest of the audio and gives the recogniser's final text with the confirmed
    // pieces; fails with the recogniser's error. Empty when the models could not be had.

    struct Worker;

private:
    ParakeetLiveTranscriptionSession() = default;
    std::shared_ptr<Worker> worker_;
};

}  // namespace tessarine::OnDevice
