#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "murmeltide/asr/ASRConfig.hpp"
#include "murmeltide/asr/TdtDecoderState.hpp"
#include "murmeltide/asr/TdtModelInference.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/Language.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

using Vocabulary = std::unordered_map<int, std::string>;

// The greedy token-and-duration decoder. One value serves one decode call: it rebinds its
// prediction options on every model call.
class TdtDecoderV3 {
public:
    explicit TdtDecoderV3(ASRConfig config);

    // Decodes one window of encoder frames, reading and updating `state` (the stream's carried
    // decoder state). Arguments in order: the encoder output, its valid length, the frames that
    // hold real audio, the two models, the state, frames added to the carried start, whether
    // this is the stream's last window (then the final flush runs), the global frame of the
    // window's frame 0, the language hint with the vocabulary of the token filters, the global
    // frame below which tokens are decoded but not kept, and a start frame that replaces the
    // carried one. `stop` is looked at before every model call (CancellationError).
    TdtHypothesis decodeWithTimings(const MLMultiArrayPtr& encoderOutput, int encoderSequenceLength,
                                    int actualAudioFrames, const MLModel& decoderModel,
                                    const MLModel& jointModel, TdtDecoderState& state,
                                    int contextFrameAdjustment, bool isLastChunk,
                                    int globalFrameOffset, std::optional<Language> language,
                                    const Vocabulary* vocabulary,
                                    std::optional<int> emitFromGlobalFrame,
                                    std::optional<int> startFrameOverride,
                                    std::stop_token stop = {});

    // The feature's multi-array, or ASRError::processingFailed(message).
    static MLMultiArrayPtr requiredMultiArray(const MLFeatureProvider& result,
                                              const std::string& name, const std::string& message);

    // With a language hint, a token whose piece is not written in the language's script is
    // replaced by the best top-K candidate that is (when there is one).
    static void applyScriptFilter(int& token, float& probability,
                                  const std::optional<std::vector<int>>& topKIds,
                                  const std::optional<std::vector<float>>& topKLogits,
                                  std::optional<Language> language, const Vocabulary* vocabulary,
                                  int blankId);
    // For Latin-script languages other than English: a listed token is replaced by the best
    // top-K candidate that is not listed and is written in Latin.
    static void applyTokenSuppression(int& token, float& probability,
                                      const std::vector<int>& topKIds,
                                      const std::vector<float>& topKLogits,
                                      const Vocabulary& vocabulary, int blankId);
    // A joint probability as a token confidence: 0 when not finite, else clamped into [0, 1].
    static float clampedConfidence(float probability) noexcept;
    // bins[index], or ASRError::processingFailed("Duration bin index out of range: <index>").
    static int durationForBin(int binIndex, const std::vector<int>& bins);
    static const std::unordered_set<int>& suppressedTokenIds();

    AppLogger logger;
    ASRConfig config;
    TdtModelInference modelInference;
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
                                    int globalFrameOffset, std::stop_token stop = {}) const;

    ASRConfig config;
};

}  // namespace murmeltide
