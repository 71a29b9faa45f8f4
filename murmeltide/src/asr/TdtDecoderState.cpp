#include "murmeltide/asr/TdtDecoderState.hpp"

#include "TdtModelSet.hpp"

#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"

namespace murmeltide {

namespace {

MLMultiArrayPtr stateArray(int layers) {
    return ANEMemoryUtils::createAlignedArray({layers, 1, ASRConstants::decoderHiddenSize},
                                              MLMultiArrayDataType::float32, true);
}

}  // namespace

TdtDecoderState::TdtDecoderState(int decoderLayers)
    : hiddenState(stateArray(decoderLayers)), cellState(stateArray(decoderLayers)) {}

TdtDecoderState TdtDecoderState::make(int decoderLayers) {
    // Running out of memory here is reported to the caller like any other allocation failure
    // rather than ending the process: a recorder must be able to keep its recording.
    return TdtDecoderState(decoderLayers);
}

void TdtDecoderState::reset() {
    hiddenState->fill(0);
    cellState->fill(0);
    lastToken.reset();
    predictorOutput.reset();
    timeJump.reset();
}

void TdtDecoderState::applyDecoderOutputs(const MLFeatureProvider& result) {
    if (auto h = result.multiArray(TdtModelSet::Decoder::hiddenOut)) {
        hiddenState = std::move(h);
    }
    if (auto c = result.multiArray(TdtModelSet::Decoder::cellOut)) {
        cellState = std::move(c);
    }
}

}  // namespace murmeltide
