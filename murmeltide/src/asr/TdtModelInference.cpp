/*
 * Feeds the joint model one encoder frame and one decoder projection at a time and reads back its
 * decision. EncoderFrameView checks the encoder output once and then copies single frames into a
 * step array; prepareDecoderProjection checks and copies the decoder's output in the same way.
 * ReusableJointInputProvider shows those two step arrays to the model, so both must be filled
 * before the prediction. Step arrays and output backings are reused from step to step, and shapes
 * that do not fit end in a processing error.
 */
#include "murmeltide/asr/TdtModelInference.hpp"

#include "TdtModelSet.hpp"

#include <cstring>
#include <limits>

#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"

namespace murmeltide {

namespace Joint = TdtModelSet::Joint;

namespace {

bool fitsInt32(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

// The strided vector copy: `count` values `sourceStride` apart into slots `destinationStride`
// apart. Unit strides on both sides are one overlap-safe move.
void stridedCopy(const float* source, std::int64_t sourceStride, float* destination,
                 std::int64_t destinationStride, std::int64_t count) {
    // Contiguous data goes in one block move. Otherwise each value is placed by its strides: with
    // source stride 1 and destination stride 16, value 2 lands in slot 32.
    if (sourceStride == 1 && destinationStride == 1) {
        if (source != destination) {
            std::memmove(destination, source, static_cast<std::size_t>(count) * sizeof(float));
        }
        return;
    }
    for (std::int64_t i = 0; i < count; ++i) {
        destination[i * destinationStride] = source[i * sourceStride];
    }
}

}  // namespace

// ---- encoder frames ----------------------------------------------------------------------------

EncoderFrameView::EncoderFrameView(const MLMultiArrayPtr& encoderOutput, int validLength,
                                   int expectedHiddenSize) {
    const auto& shape = encoderOutput->shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid encoder output shape: " +
                                         shapeDescription(shape));
    }
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported batch dimension: " +
                                         std::to_string(shape[0]));
    }
    // The layout is told by which axis has the hidden size, so {1, 1024, 188} and {1, 188, 1024}
    // are both accepted when 1024 is expected. If both axes match, axis 1 is taken as hidden.
    if (shape[1] == expectedHiddenSize) {
        hiddenAxis = 1;
        timeAxis = 2;
    } else if (shape[2] == expectedHiddenSize) {
        hiddenAxis = 2;
        timeAxis = 1;
    } else {
        throw ASRError::processingFailed(
            "Encoder hidden size mismatch: " + shapeDescription(shape) + ", expected " +
            std::to_string(expectedHiddenSize));
    }
    const auto& strides = encoderOutput->strides();
    timeStride = strides[static_cast<std::size_t>(timeAxis)];
    hiddenStride = strides[static_cast<std::size_t>(hiddenAxis)];
    // The time axis may be longer than the valid part; the smaller number counts, and zero or less
    // is refused, so a finished view has at least one frame.
    const std::int64_t frames =
        std::min<std::int64_t>(shape[static_cast<std::size_t>(timeAxis)], validLength);
    if (frames < 1) {
        throw ASRError::processingFailed("Encoder output has no frames");
    }
    count = static_cast<int>(frames);
    if (encoderOutput->dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported encoder output type: " +
                                         std::string(toString(encoderOutput->dataType())));
    }
    // Holding the array keeps the memory behind basePointer alive for as long as the view exists.
    array = encoderOutput;
    basePointer = encoderOutput->data<float>();
    hiddenSize = expectedHiddenSize;
}

// Gathers one frame's hidden values, which lie hiddenStride apart. For a packed {1, 1024, 188}
// array the time stride is 1 and the hidden stride 188, so with a base offset of 0 frame 5 is read
// from 5, 193, 381 and so on. The destination needs room for hiddenSize values at its own stride.
void EncoderFrameView::copyFrame(int t, float* destination, std::int64_t destinationStride) const {
    if (t < 0 || t >= count) {
        throw ASRError::processingFailed("Encoder frame index out of range: " + std::to_string(t));
    }
    const std::int64_t offset = static_cast<std::int64_t>(t) * timeStride + timeBaseOffset;
    // A stride of 0 would fill the whole step with copies of one value, so it is refused.
    if (hiddenStride == 0) {
        throw ASRError::processingFailed("Invalid hidden stride: 0");
    }
    if (!fitsInt32(hiddenSize)) {
        throw ASRError::processingFailed("Hidden size exceeds supported range");
    }
    if (!fitsInt32(hiddenStride)) {
        throw ASRError::processingFailed("Hidden stride exceeds supported range");
    }
    if (!fitsInt32(destinationStride)) {
        throw ASRError::processingFailed("Destination stride exceeds supported range");
    }
    stridedCopy(basePointer + offset, hiddenStride, destination, destinationStride, hiddenSize);
}

// ---- joint inputs ------------------------------------------------------------------------------

ReusableJointInputProvider::ReusableJointInputProvider(MLMultiArrayPtr encoderStep,
                                                       MLMultiArrayPtr decoderStep)
    : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}

std::set<std::string> ReusableJointInputProvider::featureNames() const {
    return {Joint::encoderStep, Joint::decoderStep};
}

std::optional<MLFeatureValue> ReusableJointInputProvider::featureValue(
    const std::string& name) const {
    if (name == Joint::encoderStep) {
        // The same array is handed out on each call, so new frame values reach the model without a
        // new provider.
        return MLFeatureValue::multiArray(encoderStep);
    }
    if (name == Joint::decoderStep) {
        return MLFeatureValue::multiArray(decoderStep);
    }
    return std::nullopt;
}

// ---- decoder projection and joint --------------------------------------------------------------

MLMultiArrayPtr TdtModelInference::prepareDecoderProjection(const MLMultiArray& projection,
                                                            MLMultiArrayPtr destination) const {
    // Brings either layout, {1, 1, width} or {1, width, 1}, into {1, width, 1}, the shape of the
    // joint's decoder step. The checks come before the copy, so a throw leaves the destination's
    // values as they were.
    constexpr int width = ASRConstants::decoderHiddenSize;
    const auto& shape = projection.shape();
    if (shape.size() != 3) {
        throw ASRError::processingFailed("Invalid decoder projection rank: " +
                                         shapeDescription(shape));
    }
    if (shape[0] != 1) {
        throw ASRError::processingFailed("Unsupported decoder batch dimension: " +
                                         std::to_string(shape[0]));
    }
    if (projection.dataType() != MLMultiArrayDataType::float32) {
        throw ASRError::processingFailed("Unsupported decoder projection type: " +
                                         std::string(toString(projection.dataType())));
    }
    int hiddenAxis;
    std::int64_t timeLength;
    if (shape[2] == width) {
        hiddenAxis = 2;
        timeLength = shape[1];
    } else if (shape[1] == width) {
        hiddenAxis = 1;
        timeLength = shape[2];
    } else {
        throw ASRError::processingFailed("Decoder projection hidden size mismatch: " +
                                         shapeDescription(shape));
    }
    // One label goes in per decoder run, so one time step is expected; with more it would be
    // unclear which to copy.
    if (timeLength != 1) {
        throw ASRError::processingFailed("Decoder projection time axis must be 1: " +
                                         shapeDescription(shape));
    }
    // A destination given by the caller is filled in place and returned, which lets the decode
    // loop keep one array for the whole window; a null one is replaced by a new array. Type and
    // shape must fit exactly, since the copy writes floats along axis 1.
    if (destination) {
        const std::vector<std::int64_t> wanted = {1, width, 1};
        if (destination->dataType() != MLMultiArrayDataType::float32 ||
            destination->shape() != wanted) {
            std::string joined;
            for (std::size_t i = 0; i < destination->shape().size(); ++i) {
                joined += (i ? "x" : "") + std::to_string(destination->shape()[i]);
            }
            throw ASRError::processingFailed("Prepared decoder step shape mismatch: " + joined);
        }
    } else {
        destination =
            ANEMemoryUtils::createAlignedArray({1, width, 1}, MLMultiArrayDataType::float32, true);
    }
    // Strides are taken from the arrays and not assumed to be 1, as an array may leave gaps
    // between its values.
    const std::int64_t sourceStride = projection.strides()[static_cast<std::size_t>(hiddenAxis)];
    const std::int64_t destinationStride = destination->strides()[1];
    if (!fitsInt32(destinationStride)) {
        throw ASRError::processingFailed("Decoder destination stride exceeds supported range");
    }
    if (!fitsInt32(sourceStride)) {
        throw ASRError::processingFailed("Decoder projection stride exceeds supported range");
    }
    stridedCopy(projection.data<float>(), sourceStride, destination->data<float>(),
                destinationStride, width);
    return destination;
}

// Runs one joint step for frame t. encoderStepData must point into encoderStep, and inputProvider
// must serve encoderStep and decoderStep, or the model would see other data than was prepared.
// decoderStep is not written here, so the caller fills it first. predictionOptions is kept and
// changed between calls, so one object serves one decode at a time.
JointDecision TdtModelInference::runJointDecision(
    const EncoderFrameView& view, int t, const MLMultiArray& decoderStep, const MLModel& jointModel,
    const MLMultiArray& encoderStep, float* encoderStepData, std::int64_t encoderStepStride,
    const MLFeatureProvider& inputProvider, const MLMultiArrayPtr& tokenIdBacking,
    const MLMultiArrayPtr& probabilityBacking, const MLMultiArrayPtr& durationBacking,
    bool wantTopK) {
    view.copyFrame(t, encoderStepData, encoderStepStride);
    encoderStep.prefetchToNeuralEngine();
    decoderStep.prefetchToNeuralEngine();

    // The backings are rebound only when they changed: a decode runs thousands of joint calls
    // with the same three arrays, and rebuilding the map each time would allocate per step.
    auto& backings = predictionOptions.outputBackings;
    // Compares the pointers, not the contents: a new array with equal values is bound again.
    const auto bound = [&](const char* name, const MLMultiArrayPtr& array) {
        auto it = backings.find(name);
        return it != backings.end() && it->second == array;
    };
    // The size test also catches a leftover fourth entry, which the three lookups would miss.
    if (backings.size() != 3 || !bound(Joint::tokenId, tokenIdBacking) ||
        !bound(Joint::tokenProbability, probabilityBacking) ||
        !bound(Joint::duration, durationBacking)) {
        backings = {{Joint::tokenId, tokenIdBacking},
                    {Joint::tokenProbability, probabilityBacking},
                    {Joint::duration, durationBacking}};
    }
    MLFeatureProviderPtr result;
    try {
        result = jointModel.prediction(inputProvider, predictionOptions);
    } catch (const MLRuntimeError& e) {
        // The runtime writes outputs straight into the backings, so an output of more than one
        // element shows up as a backing that does not fit.
        if (e.kind() == MLRuntimeError::Kind::outputBackingMismatch) {
            // Gives the same message as the count test below, so callers see one kind of error for
            // a wrong output size; other runtime errors pass through unchanged.
            throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
        }
        throw;
    }

    const MLMultiArrayPtr tokenId = result->multiArray(Joint::tokenId);
    if (!tokenId) {
        throw ASRError::processingFailed("Joint decision output missing token_id");
    }
    const MLMultiArrayPtr probability = result->multiArray(Joint::tokenProbability);
    if (!probability) {
        throw ASRError::processingFailed("Joint decision output missing token_prob");
    }
    const MLMultiArrayPtr duration = result->multiArray(Joint::duration);
    if (!duration) {
        throw ASRError::processingFailed("Joint decision output missing duration");
    }
    // Tested before the first elements are read: an empty output has no element 0, and with
    // several it would be unclear which one is the decision.
    if (tokenId->count() != 1 || probability->count() != 1 || duration->count() != 1) {
        throw ASRError::processingFailed("Joint decision returned unexpected tensor shapes");
    }
    JointDecision decision;
    decision.token = tokenId->data<std::int32_t>()[0];
    decision.probability = probability->data<float>()[0];
    decision.durationBin = duration->data<std::int32_t>()[0];
    // Without the request both lists stay absent and the token filters leave the token alone. With
    // it, a model may still lack both outputs, but not just one of them.
    if (wantTopK) {
        decision.topKIds = optionalInt32Array(Joint::topKIds, *result);
        decision.topKLogits = optionalFloat32Array(Joint::topKLogits, *result);
        if (decision.topKIds.has_value() != decision.topKLogits.has_value()) {
            throw ASRError::processingFailed(
                "Joint decision top-K outputs must be present as a pair (top_k_ids + "
                "top_k_logits)");
        }
        // Entry j of one list belongs to entry j of the other, so 64 ids with 63 logits cannot be
        // matched up.
        if (decision.topKIds && decision.topKIds->size() != decision.topKLogits->size()) {
            throw ASRError::processingFailed("Joint decision top-K length mismatch: " +
                                             std::to_string(decision.topKIds->size()) + " vs " +
                                             std::to_string(decision.topKLogits->size()));
        }
    }
    return decision;
}

namespace {

// Copies an optional output into a vector, so the values do not depend on the model's array
// afterwards. A missing output gives nullopt, a present one without elements an empty vector, and
// one of another type throws.
template <typename T>
std::optional<std::vector<T>> readTyped(const std::string& name, const MLFeatureProvider& result,
                                        MLMultiArrayDataType type, const char* typeName) {
    const MLMultiArrayPtr array = result.multiArray(name);
    if (!array) {
        return std::nullopt;
    }
    if (array->dataType() != type) {
        throw ASRError::processingFailed(std::string("Expected ") + typeName + " for " + name +
                                         ", got " +
                                         std::to_string(static_cast<int>(array->dataType())));
    }
    // Read in memory order, as the joint lays the list out; strides are not consulted.
    using Element = std::conditional_t<std::is_same_v<T, int>, std::int32_t, float>;
    const Element* values = array->data<Element>();
    return std::vector<T>(values, values + array->count());
}

}  // namespace

std::optional<std::vector<int>> TdtModelInference::optionalInt32Array(
    const std::string& name, const MLFeatureProvider& result) {
    return readTyped<int>(name, result, MLMultiArrayDataType::int32, "Int32");
}

std::optional<std::vector<float>> TdtModelInference::optionalFloat32Array(
    const std::string& name, const MLFeatureProvider& result) {
    return readTyped<float>(name, result, MLMultiArrayDataType::float32, "Float32");
}

}  // namespace murmeltide
