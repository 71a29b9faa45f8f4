#pragma once

// The three model calls of a frame (flow language model step, flow decoder, Mimi decoder) with
// their inputs named and their input arrays made once, for a step loop to call frame after frame:
// a step then makes no array but the models' outputs, builds no name and fills no dictionary.
// The loose operations of PocketTtsSynthesizer run on these too, so both give the same results
// and the same errors.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/pockettts/PocketTtsDecoding.hpp"
#include "murmeltide/tts/pockettts/PocketTtsKVCache.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelKeys.hpp"
#include "murmeltide/tts/pockettts/SeededRNG.hpp"

namespace murmeltide::tts::pockettts::frames {

// A model's inputs under names fixed when it is made; values are replaced slot by slot.
class InputSlots final : public MLFeatureProvider {
public:
    std::size_t add(std::string name, MLMultiArrayPtr value = nullptr);
    void set(std::size_t slot, const MLMultiArrayPtr& value) {
        values_[slot] = MLFeatureValue::multiArray(value);
    }
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

private:
    std::vector<std::string> names_;
    std::vector<MLFeatureValue> values_;
};

// The first n values of an output as floats into `to`, whatever its element type and strides.
// Throws PocketTTSError ("output holds …") when it holds fewer.
void copyLeadingFloats(const MLMultiArray& tensor, std::int64_t n, float* to);

// The flow language model step: "sequence" (and "bos_emb" in the joint layout) and the cache
// inputs.
class FlowLMStep {
public:
    // `sequence` is the [1, 1, 32] latent input the caller writes before each call.
    FlowLMStep(const MLModel& model, const PocketTtsLayerKeys& keys, MLMultiArrayPtr sequence,
               MLMultiArrayPtr bosEmb);
    // Runs one step over `caches` (updated in place); the transformer output and the end logit.
    std::pair<MLMultiArrayPtr, float> operator()(PocketTtsSynthesizer::KVCacheState& caches);
    const MLMultiArrayPtr& sequence() const noexcept { return sequence_; }

private:
    // The transformer output and end logit of a step's outputs; the new caches go into `caches`.
    std::pair<MLMultiArrayPtr, float> readStep(const MLFeatureProvider& outputs,
                                               PocketTtsSynthesizer::KVCacheState& caches) const;

    const MLModel& model_;
    const PocketTtsLayerKeys& keys_;
    MLMultiArrayPtr sequence_;
    InputSlots inputs_;
    std::size_t firstCacheSlot_ = 0;
};

// The fused flow decoder: the transformer output and the noise in, one latent out.
class FlowDecoder {
public:
    explicit FlowDecoder(const MLModel& model);
    // Writes the 32 latent values to `latent`.
    void operator()(const MLMultiArray& transformerOutput, SeededRNG& rng, float temperature,
                    float* latent);

private:
    const MLModel& model_;
    MLMultiArrayPtr transformer_, noise_;
    InputSlots inputs_;
};

// The streaming Mimi decoder: one latent and the state in, 1920 samples and the next state out.
class MimiDecoder {
public:
    MimiDecoder(const MLModel& model, const std::string& audioOutput,
                const std::vector<PocketTtsMimiKeys::StatePair>& stateMapping);
    // The latent is read from the [1, 32] array `latent()`, which the caller fills first.
    std::vector<float> operator()(PocketTtsSynthesizer::MimiState& state);
    float* latent() const noexcept { return latent_->data<float>(); }

private:
    const MLModel& model_;
    const std::string& audioOutput_;
    const std::vector<PocketTtsMimiKeys::StatePair>& stateMapping_;
    MLMultiArrayPtr latent_;
    InputSlots inputs_;
    std::vector<MLMultiArrayPtr> next_;
};

// flowNoise's draws, written to `to` (latentDim values).
void drawFlowNoise(SeededRNG& rng, float temperature, float* to);

}  // namespace murmeltide::tts::pockettts::frames
