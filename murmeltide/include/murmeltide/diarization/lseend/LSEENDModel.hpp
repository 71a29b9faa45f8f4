#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "murmeltide/diarization/lseend/LSEENDMetadata.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// The six recurrent tensors LS-EEND reads as inputs and writes back as outputs, 64-byte aligned
// and zero at first. Copies share the tensors; deepCopy() does not.
struct LSEENDState {
    MLMultiArrayPtr encRetKv;      // "enc_kv" [encNLayers, 1, nHeads, H, H]
    MLMultiArrayPtr encRetScale;   // "enc_scale" [encNLayers, 1]
    MLMultiArrayPtr encConvCache;  // "enc_conv_cache" [encNLayers, 1, convKernelSize, nUnits]
    MLMultiArrayPtr cnnWindow;     // "cnn_window" [1, nUnits, 2 x convDelay]
    MLMultiArrayPtr decRetKv;      // "dec_kv" [decNLayers, maxNspks, nHeads, H, H]
    MLMultiArrayPtr decRetScale;   // "dec_scale" [decNLayers, 1]

    explicit LSEENDState(const LSEENDMetadata& metadata);
    void zero();
    LSEENDState deepCopy() const;
    // The contents into `other`'s tensors (same shapes).
    void copy(LSEENDState& other) const;

private:
    LSEENDState() = default;
};

// Feeds one LS-EEND prediction: the mel chunk, the validity mask and the state, with the
// prediction options whose output backings write the next state into the state's own tensors
// and the probabilities into `outputProbs` (rebound after every change of the state).
class LSEENDInput : public MLFeatureProvider {
public:
    static inline const std::set<std::string> inputNames = {
        "features",   "enc_kv", "enc_scale", "enc_conv_cache",
        "cnn_window", "dec_kv", "dec_scale", "valid_mask"};

    explicit LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = {});

    std::set<std::string> featureNames() const override { return inputNames; }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

    const LSEENDState& state() const noexcept { return state_; }
    void setState(LSEENDState state);
    void bindOutputBackings();
    void resetState();
    // Copies the mask, then the features (each of exactly its tensor's size, else
    // invalidInputSize); warmupFrames is the given count, or the mask's zeros.
    void update(std::span<const float> features, std::span<const float> mask,
                std::optional<std::int64_t> warmupFrames = {});

    MLMultiArrayPtr melFeatures;  // [1, featureFrames, nMels]
    MLMultiArrayPtr decoderMask;  // [chunkSize]
    MLMultiArrayPtr outputProbs;  // [1, chunkSize, maxSpeakers], aligned
    MLPredictionOptions predictionOptions;
    std::int64_t warmupFrames = 0;  // leading output frames of the next prediction to drop

private:
    LSEENDState state_;
};

// A loaded LS-EEND model: its metadata from the "config" text, and one prediction step at a
// time (serialised by its own lock).
class LSEENDModel {
public:
    // Loads the compiled model folder; its metadata must hold a usable "config" text
    // (LSEENDError::initializationFailed otherwise).
    LSEENDModel(const std::filesystem::path& compiledModelFolder, MLComputeUnits computeUnits);

    const LSEENDMetadata& metadata() const noexcept { return metadata_; }
    const MLModel& model() const noexcept { return *model_; }

    // Runs one step; the state advances in place. Returns (chunkSize - warmupFrames) x
    // maxSpeakers probabilities, frame-major (empty when nothing is kept).
    std::vector<float> predict(LSEENDInput& input) const;

private:
    MLModelPtr model_;
    LSEENDMetadata metadata_;
    mutable std::mutex lock_;
};

// The LS-EEND set: the one model of a training set and step size, shared by the diarizers given
// it.
struct LSEENDModels {
    std::shared_ptr<const LSEENDModel> model;

    // The model of the repository's folder (ls-eend/<set>, as it lies in a models folder) at its
    // place in the hub's layout. Nothing is fetched.
    static LSEENDModels load(const std::filesystem::path& folder,
                             ModelNames::LSEEND::Variant variant,
                             ModelNames::LSEEND::StepSize stepSize, MLComputeUnits computeUnits);
    // From the cache below `cacheDirectory` (the default models folder when absent), the model's
    // folder downloaded from the hub when it is missing. Download and load errors propagate; a
    // model still missing after the download is initializationFailed.
    static LSEENDModels downloadAndLoad(ModelNames::LSEEND::Variant variant,
                                        ModelNames::LSEEND::StepSize stepSize,
                                        const std::optional<std::filesystem::path>& cacheDirectory,
                                        MLComputeUnits computeUnits);
};

}  // namespace murmeltide
