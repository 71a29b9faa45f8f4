#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "murmeltide/asr/ASRConfig.hpp"
#include "murmeltide/asr/TdtDecoderState.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/Language.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

using Vocabulary = std::unordered_map<int, std::string>;

// The greedy token-and-duration decoder. One value serves one decode call.
class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config);

    // Decodes one window of encoder frames, reading and updating `state`.
    TdtHypothesis decodeWithTimings(const MLMultiArrayPtr& encoderOutput, int encoderSequenceLength,
                                    int actualAudioFrames, const MLModel& decoderModel,
                                    const MLModel& jointModel, TdtDecoderState& state,
                                    int contextFrameAdjustment, bool isLastChunk,
                                    int globalFrameOffset, std::optional<Language> language,
                                    const Vocabulary* vocabulary,
                                    std::optional<int> emitFromGlobalFrame,
                                    std::optional<int> startFrameOverride);

    AppLogger logger;
    ASRConfig config;
    // The decoder's own prediction options (output backings are bound per call).
    MLPredictionOptions predictionOptions;
};

// The decoder of the versions whose blank id is 1024; it decodes through TdtDecoderV3 without
// language, vocabulary or frame limits.
class TdtDecoderV2 {
public:
    explicit TdtDecoderV2(const ASRConfig& config);

    TdtHypothesis decodeWithTimings(const MLMultiArrayPtr& encoderOutput, int encoderSequenceLength,
                                    int actualAudioFrames, const MLModel& decoderModel,
                                    const MLModel& jointModel, TdtDecoderState& state,
                                    int contextFrameAdjustment, bool isLastChunk,
                                    int globalFrameOffset) const;

    ASRConfig config;
};

}  // namespace murmeltide
