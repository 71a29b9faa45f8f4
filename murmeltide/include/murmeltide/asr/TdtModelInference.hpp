#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

// What one joint call decided. The top-K lists are present only when they were asked for and
// the joint gave them, and then with equal lengths.
struct JointDecision {
    int token = 0;
    float probability = 0;
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// A checked, read-only view of one window's encoder output ([1, hidden, T] or [1, T, hidden],
// Float32). The shape is validated once; afterwards a frame is one strided copy.
class EncoderFrameView {
public:
    // Fails with ASRError::processingFailed naming the check that failed.
    EncoderFrameView(const MLMultiArrayPtr& encoderOutput, int validLength, int expectedHiddenSize);

    // Copies hiddenSize values of frame t to `destination`, `destinationStride` elements apart.
    void copyFrame(int t, float* destination, std::int64_t destinationStride) const;

    int hiddenSize = 0;
    // min(time length, valid length) frames can be addressed.
    int count = 0;
    // Held so the viewed memory lives as long as the view.
    MLMultiArrayPtr array;
    int timeAxis = 2;
    int hiddenAxis = 1;
    std::int64_t timeStride = 0;
    std::int64_t hiddenStride = 0;
    // The element addressing of MLMultiArray starts at logical element 0 whatever the sign of
    // the strides, so no offset is ever needed; kept for the layout's sake.
    std::int64_t timeBaseOffset = 0;
    const float* basePointer = nullptr;
};

// The joint's two inputs over arrays that the decode rewrites before every call, so one
// provider and the same two arrays serve every joint call of a decode.
class ReusableJointInputProvider final : public MLFeatureProvider {
public:
    ReusableJointInputProvider(MLMultiArrayPtr encoderStep, MLMultiArrayPtr decoderStep);
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    const MLMultiArrayPtr encoderStep;  // "encoder_step", Float32 [1, hidden, 1]
    const MLMultiArrayPtr decoderStep;  // "decoder_step", Float32 [1, 640, 1]
};

// The steps between the decoder, the joint and the arrays they share. One instance serves one
// decode at a time: every joint call rebinds the options' output backings.
struct TdtModelInference {
    MLPredictionOptions predictionOptions;

    // Copies the decoder's 640-wide projection ([1, 1, 640] or [1, 640, 1]) into `destination`
    // (Float32 [1, 640, 1]), or into a new aligned array when none is given; returns it.
    MLMultiArrayPtr prepareDecoderProjection(const MLMultiArray& projection,
                                             MLMultiArrayPtr destination) const;

    // Copies frame t into the encoder step, runs the joint with the three output backings and
    // reads its decision; the top-K outputs are read only when `wantTopK` is set.
    JointDecision runJointDecision(const EncoderFrameView& view, int t,
                                   const MLMultiArray& decoderStep, const MLModel& jointModel,
                                   const MLMultiArray& encoderStep, float* encoderStepData,
                                   std::int64_t encoderStepStride,
                                   const MLFeatureProvider& inputProvider,
                                   const MLMultiArrayPtr& tokenIdBacking,
                                   const MLMultiArrayPtr& probabilityBacking,
                                   const MLMultiArrayPtr& durationBacking, bool wantTopK);

    // The feature's values in memory order, or nothing when it is absent; a feature of another
    // data type fails ("Expected Int32 for <name>, got <raw type>").
    static std::optional<std::vector<int>> optionalInt32Array(const std::string& name,
                                                              const MLFeatureProvider& result);
    static std::optional<std::vector<float>> optionalFloat32Array(const std::string& name,
                                                                  const MLFeatureProvider& result);
};

}  // namespace murmeltide
