/*
 * Turns encoder frames into token ids one greedy step at a time and carries the recurrent state
 * from call to call. decode copies out a frame, step runs either the fused model or the decoder
 * followed by the joint, and readStep gathers the chosen token with the candidate state. decode
 * accepts that state only when the token is neither blank nor end of utterance, so hState_,
 * cState_ and lastToken_ advance together. The state and the scratch tensors are used without a
 * lock here, so calls on one object must not overlap.
 */
#include "murmeltide/asr/streaming/RnntDecoder.hpp"

#include <map>

#include "EouModelSet.hpp"
#include "StreamingTensors.hpp"
#include "murmeltide/asr/EncoderCacheManager.hpp"

namespace murmeltide {

namespace names = EouModelSet;

RnntDecoderError::RnntDecoderError(Kind kind, std::string name)
    : MurmeltideError("RNNT decoder missing expected output: " + name),
      kind_(kind),
      outputName_(std::move(name)) {}

RnntDecoderError RnntDecoderError::missingOutput(const std::string& name) {
    return {Kind::missingOutput, name};
}

RnntDecoder::RnntDecoder(MLModelPtr decoderModel, MLModelPtr jointModel, MLModelPtr fusedModel)
    : decoderModel_(std::move(decoderModel)),
      jointModel_(std::move(jointModel)),
      fusedModel_(std::move(fusedModel)),
      targets_(streaming::int32Filled({1, 1}, blankId)),
      targetLength_(streaming::int32Filled({1}, 1)) {
    // A fused model takes precedence, and then neither the constructor nor step touches the other
    // two. Without it both must be non-null, as they are dereferenced here. The hidden and cell
    // outputs are not named in these options; decode keeps those arrays as input for the next
    // step.
    if (fusedModel_) {
        fusedOptions_ = streaming::reusableOutputs(*fusedModel_, {names::Joint::tokenId});
    } else {
        decoderOptions_ = streaming::reusableOutputs(*decoderModel_, {names::Decoder::projection});
        jointOptions_ = streaming::reusableOutputs(*jointModel_, {names::Joint::tokenId});
    }
    resetState();
}

void RnntDecoder::resetState() {
    // Both arrays are made before either member changes, so an exception leaves the old state
    // whole.
    auto hidden =
        EncoderCacheManager::makeZeroArray({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
    auto cell =
        EncoderCacheManager::makeZeroArray({layers, 1, hiddenSize}, MLMultiArrayDataType::float32);
    hState_ = std::move(hidden);
    cState_ = std::move(cell);
    lastToken_ = blankId;
}

RnntDecoder::Step RnntDecoder::step(const MLMultiArrayPtr& encoderStep) {
    targets_->data<std::int32_t>()[0] = lastToken_;
    MLFeatureProviderPtr out;
    if (fusedModel_) {
        out = fusedModel_->prediction(
            MLDictionaryFeatureProvider(
                {{names::Decoder::targets, MLFeatureValue::multiArray(targets_)},
                 {names::Decoder::hiddenIn, MLFeatureValue::multiArray(hState_)},
                 {names::Decoder::cellIn, MLFeatureValue::multiArray(cState_)},
                 {names::Joint::encoderStep, MLFeatureValue::multiArray(encoderStep)}}),
            fusedOptions_);
    } else {
        const MLFeatureProviderPtr decoded = decoderModel_->prediction(
            MLDictionaryFeatureProvider(
                {{names::Decoder::targets, MLFeatureValue::multiArray(targets_)},
                 {names::Decoder::targetLength, MLFeatureValue::multiArray(targetLength_)},
                 {names::Decoder::hiddenIn, MLFeatureValue::multiArray(hState_)},
                 {names::Decoder::cellIn, MLFeatureValue::multiArray(cState_)}}),
            decoderOptions_);
        MLMultiArrayPtr projection = decoded->multiArray(names::Decoder::projection);
        if (!projection) {
            throw RnntDecoderError::missingOutput(names::Decoder::projection);
        }
        // A prediction over several steps hands the joint its last one.
        const auto& shape = projection->shape();
        // Axis 2 counts the steps: from a shape of {1, C, 3}, step 2 is copied into a {1, C, 1}
        // array, while a single step is passed on as it is.
        if (shape.size() == 3 && shape[2] >= 2) {
            MLMultiArray& last = streaming::reusable(decoderStep_, {1, shape[1], 1});
            streaming::copyStep(*projection, shape[2] - 1, last.data<float>());
            projection = decoderStep_;
        }
        const MLFeatureProviderPtr joint = jointModel_->prediction(
            MLDictionaryFeatureProvider(
                {{names::Joint::encoderStep, MLFeatureValue::multiArray(encoderStep)},
                 {names::Joint::decoderStep, MLFeatureValue::multiArray(projection)}}),
            jointOptions_);
        return readStep(*joint, *decoded);
    }
    return readStep(*out, *out);
}

// Both arguments are the same provider for the fused model; otherwise decision comes from the
// joint and state from the decoder. A missing output throws before decode has taken over anything
// from this step.
RnntDecoder::Step RnntDecoder::readStep(const MLFeatureProvider& decision,
                                        const MLFeatureProvider& state) {
    const MLMultiArrayPtr token = decision.multiArray(names::Joint::tokenId);
    if (!token) {
        throw RnntDecoderError::missingOutput(names::Joint::tokenId);
    }
    Step s;
    s.token = streaming::tokenAt0(*token, "RNNT joint returned an invalid token id");
    s.hidden = state.multiArray(names::Decoder::hiddenOut);
    s.cell = state.multiArray(names::Decoder::cellOut);
    if (!s.hidden) {
        throw RnntDecoderError::missingOutput(names::Decoder::hiddenOut);
    }
    if (!s.cell) {
        throw RnntDecoderError::missingOutput(names::Decoder::cellOut);
    }
    return s;
}

RnntDecoder::DecodeResult RnntDecoder::decode(const MLMultiArray& encoderOutput,
                                              std::int64_t startFrame, std::int64_t endFrame,
                                              bool decodeAll) {
    const auto layout = streaming::frameLayout(encoderOutput, "Missing encoder output");
    // With 10 frames present, an endFrame of 4 stops at 4 and one of 16 stops at 10; decodeAll
    // ignores endFrame.
    const std::int64_t end = decodeAll ? layout.frames : std::min(layout.frames, endFrame);
    DecodeResult result;
    if (end <= startFrame || startFrame < 0) {
        return result;
    }
    MLMultiArray& frame = streaming::reusable(encoderStep_, {1, layout.channels, 1});
    for (std::int64_t t = startFrame; t < end; ++t) {
        streaming::copyFrame(encoderOutput, t, frame.data<float>());
        // One frame may yield several tokens, so it is tried again with the advanced state until
        // blank or end of utterance. The limit keeps a model that never answers blank from looping
        // forever.
        for (int emitted = 0; emitted < maxSymbolsPerStep;) {
            Step s = step(encoderStep_);
            // Ends the whole range, not just this frame, but tokens found earlier stay in the
            // result. This step's state is dropped, so the next call resumes from the last emitted
            // token.
            if (s.token == eouId) {
                result.eouDetected = true;
                return result;
            }
            if (s.token == blankId) {
                break;
            }
            result.tokenIds.push_back(s.token);
            result.tokenFrames.push_back(t);
            lastToken_ = s.token;
            hState_ = std::move(s.hidden);
            cState_ = std::move(s.cell);
            ++emitted;
        }
    }
    return result;
}

}  // namespace murmeltide
