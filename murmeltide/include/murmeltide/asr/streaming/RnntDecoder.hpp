#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

class RnntDecoderError : public MurmeltideError {
public:
    enum class Kind { missingOutput };
    // "RNNT decoder missing expected output: " + the name.
    static RnntDecoderError missingOutput(const std::string& name);
    Kind kind() const noexcept { return kind_; }
    const std::string& outputName() const noexcept { return outputName_; }

private:
    RnntDecoderError(Kind kind, std::string name);
    Kind kind_;
    std::string outputName_;
};

// Greedy RNN-T decoding of one window of the end-of-utterance recogniser: per encoder frame at
// most two tokens, stopping at once at the end-of-utterance token. The prediction network's
// state and the last token carry from call to call, changed only by a real token, so
// consecutive windows decode as one stream. The prediction and joint networks are two models
// or, when given, one fused model (one call per step instead of two). One decoder serves one
// stream, one call at a time.
class RnntDecoder {
public:
    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr std::int64_t hiddenSize = 640;
    static constexpr std::int64_t layers = 1;

    struct DecodeResult {
        std::vector<std::int64_t> tokenIds;     // without blanks and the end-of-utterance token
        std::vector<std::int64_t> tokenFrames;  // the encoder frame of each token
        bool eouDetected = false;
    };

    // Fails with MLRuntimeError when the zero state cannot be made.
    RnntDecoder(MLModelPtr decoderModel, MLModelPtr jointModel, MLModelPtr fusedModel = nullptr);

    // Zero state, last token the blank.
    void resetState();
    // Decodes frames startFrame ..< (decodeAll ? T : min(T, endFrame)) of an encoder output
    // [1, D, T]. A failing model passes its error on; a missing output throws
    // RnntDecoderError::missingOutput (tested in the order "decoder", "token_id", "h_out",
    // "c_out"). Tokens of a failed call are dropped; the state keeps what its earlier tokens
    // set.
    DecodeResult decode(const MLMultiArray& encoderOutput, std::int64_t startFrame,
                        std::int64_t endFrame, bool decodeAll);

    bool usesFusedModel() const noexcept { return fusedModel_ != nullptr; }
    const MLMultiArrayPtr& hState() const noexcept { return hState_; }
    const MLMultiArrayPtr& cState() const noexcept { return cState_; }
    std::int32_t lastToken() const noexcept { return lastToken_; }

private:
    struct Step {
        std::int32_t token = 0;
        MLMultiArrayPtr hidden;
        MLMultiArrayPtr cell;
    };
    Step step(const MLMultiArrayPtr& encoderStep);
    // The token of `decision` and the new state of `state` (one provider for the fused model).
    static Step readStep(const MLFeatureProvider& decision, const MLFeatureProvider& state);

    MLModelPtr decoderModel_;
    MLModelPtr jointModel_;
    MLModelPtr fusedModel_;
    MLMultiArrayPtr hState_;
    MLMultiArrayPtr cState_;
    std::int32_t lastToken_ = blankId;
    // Outputs written into arrays of their own (the projection and the token), and inputs
    // refilled on every step, made once.
    MLPredictionOptions decoderOptions_, jointOptions_, fusedOptions_;
    MLMultiArrayPtr targets_;
    MLMultiArrayPtr targetLength_;
    MLMultiArrayPtr encoderStep_;
    MLMultiArrayPtr decoderStep_;
};

}  // namespace murmeltide
