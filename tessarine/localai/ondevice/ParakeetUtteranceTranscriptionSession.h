#pragma once

// Live captions of one side of a call, one utterance at a time: the voice-activity detector
// cuts the audio into utterances and the batch recogniser transcribes each whole
// (UtteranceSegmenter). Used when the voice-activity model is on this computer.

#include <memory>

#include "localai/OnDeviceEngine.h"
#include "localai/VoiceActivityModel.h"
#include "localai/ondevice/OnDeviceLiveSession.h"

namespace tessarine::OnDevice {

class ParakeetUtteranceTranscriptionSession final : public OnDeviceLiveSession {
public:
    // The voice-activity model is in the speech library's models folder (a whole model, not a
    // folder that merely carries its name). Inline: the test is the application library's, and
    // the module itself never asks it, so it needs no such symbol from the program.
    static bool isAvailable() { return voiceActivityModelPresent(); }

    // The session with its worker started; the worker borrows the models through `models`.
    static std::shared_ptr<ParakeetUtteranceTranscriptionSession> start(ModelSetSource models);

    // Queues the buffer for the worker; a buffer without frames or with an invalid rate is
    // dropped.
    void append(const AudioPCMBuffer& buffer) override;
    // Every queued buffer is detected and an open utterance recognised up to the last sample;
    // the final captions, without the tentative one, and the words they settled. Never fails.
    bool settlesWords() const override { return true; }

    struct Worker;

private:
    ParakeetUtteranceTranscriptionSession() = default;
    std::shared_ptr<Worker> worker_;
};

}  // namespace tessarine::OnDevice
