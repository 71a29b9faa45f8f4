#pragma once

// The decoder of one model window behind one interface, chosen once when the recogniser's models
// load: every family of token-and-duration models (and each later family) adds one implementation
// here instead of another branch in the window run.

#include <memory>

#include "murmeltide/asr/ASRConfig.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/asr/TdtDecoderState.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// What a window's decoder reads: the encoder's output and frame counts, the decoder and joint
// networks, the vocabulary, and the window's settings.
struct AsrDecodeInput {
    const MLMultiArrayPtr& encoderOutput;
    int encoderFrames = 0;  // the encoder's sequence length
    int audioFrames = 0;    // frames of real audio
    const MLModel& decoder;
    const MLModel& joint;
    const Vocabulary* vocabulary = nullptr;
    const AsrWindowOptions& options;
};

class AsrWindowDecoder {
public:
    virtual ~AsrWindowDecoder() = default;
    // Decodes the window from `state`, which it updates.
    virtual TdtHypothesis decode(const AsrDecodeInput& input, TdtDecoderState& state) const = 0;

    // The decoder of `version`'s models, with the blank id and encoder width fitted to them.
    static std::shared_ptr<const AsrWindowDecoder> make(AsrModelVersion version,
                                                        const ASRConfig& config,
                                                        const AppLogger& logger);
};

}  // namespace murmeltide
