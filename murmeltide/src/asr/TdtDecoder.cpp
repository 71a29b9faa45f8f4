#include "murmeltide/asr/TdtDecoder.hpp"

#include "murmeltide/asr/ASRError.hpp"

namespace murmeltide {

TdtDecoderV3::TdtDecoderV3(ASRConfig config) : logger("TDT"), config(std::move(config)) {}

TdtDecoderV2::TdtDecoderV2(const ASRConfig& c) : config(c) {
    config.tdtConfig.blankId = 1024;
}

TdtHypothesis TdtDecoderV2::decodeWithTimings(const MLMultiArrayPtr& encoderOutput,
                                              int encoderSequenceLength, int actualAudioFrames,
                                              const MLModel& decoderModel,
                                              const MLModel& jointModel, TdtDecoderState& state,
                                              int contextFrameAdjustment, bool isLastChunk,
                                              int globalFrameOffset) const {
    TdtDecoderV3 decoder(config);
    return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames,
                                     decoderModel, jointModel, state, contextFrameAdjustment,
                                     isLastChunk, globalFrameOffset, std::nullopt, nullptr,
                                     std::nullopt, std::nullopt);
}

}  // namespace murmeltide
