#pragma once

// The engine's batch recogniser over one loaded model set.

#include "localai/OnDeviceEngine.h"
#include "murmeltide/asr/AsrManager.hpp"

namespace tessarine::OnDevice {

// A decoder state of `layers` zeroed layers. The library reports a state it cannot allocate by
// throwing; that becomes a std::runtime_error with a message, so a caller never aborts on it.
murmeltide::TdtDecoderState freshDecoderState(int layers);

class ParakeetRecogniser final : public Recogniser {
public:
    explicit ParakeetRecogniser(const murmeltide::AsrModels& models);
    Recognition transcribeFile(const QString& path, std::stop_token stop) override;
    StretchRecognition transcribeStretches(const QString& path,
                                           const std::vector<Stretch>& stretches,
                                           std::stop_token stop) override;

private:
    murmeltide::AsrManager manager_;
};

}  // namespace tessarine::OnDevice
