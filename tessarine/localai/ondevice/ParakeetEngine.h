#pragma once

// The module's engine: the speech library's model load, its batch recogniser, its live sessions
// and its voice-activity model, behind the application's seam.

#include "localai/OnDeviceEngine.h"

namespace tessarine::OnDevice {

class ParakeetEngine final : public Engine {
public:
    ModelSetPtr load(const std::filesystem::path& folder, const Progress& progress) override;
    std::shared_ptr<Recogniser> makeRecogniser(const ModelSetPtr& models) override;
    std::shared_ptr<LiveTranscriptionSession> makeLiveSession(LiveKind kind, AudioSide side,
                                                              ModelSetSource models) override;
    void prepareVoiceActivity() override;
};

}  // namespace tessarine::OnDevice
