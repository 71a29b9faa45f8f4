#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"
#include "murmeltide/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelKeys.hpp"

namespace murmeltide::tts::pockettts::PocketTtsSynthesizer {

// The flow model's attention history per layer. Split layout: keys in `caches`, values in
// `vCaches` ([1, 512, 16, 64] each); joint layout: [2, 1, 512, 16, 64] in `caches`, keys then
// values, and no `vCaches`. Copying the record shares its tensors.
struct KVCacheState {
    std::vector<MLMultiArrayPtr> caches;
    std::optional<std::vector<MLMultiArrayPtr>> vCaches;
    std::vector<MLMultiArrayPtr> positions;  // Float32 [1] each: positions filled so far
};

KVCacheState emptyKVCache(int layers, bool split);
// Throws PocketTTSError (processingFailed) for a snapshot that does not fit the model.
KVCacheState kvCacheFromSnapshot(const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
                                 std::int64_t cacheSeqLen, int layerCount, bool split);
// New tensors of the same shapes and element types with the same contents.
KVCacheState copyKVCache(const KVCacheState& state);
// Float32 [1, 1, count] of floats[offset, offset + count).
MLMultiArrayPtr conditioningRow(const std::vector<float>& floats, std::int64_t offset,
                                std::int64_t count);
// "cache<i>" or "k_cache<i>"/"v_cache<i>", and "position<i>", for the first `layers` layers.
void addKVInputs(std::map<std::string, MLFeatureValue>& inputs, const KVCacheState& caches,
                 int layers);
// Takes every layer's outputs named by `keys` into `caches`. Throws PocketTTSError.
void updateKVCache(const MLFeatureProvider& outputs, KVCacheState& caches,
                   const PocketTtsLayerKeys& keys, const std::string& label);

// Conditions `count` rows of 1024 floats into the caches in windows of 256 rows. Every window
// must fit inside the 512-slot cache from the current position. Throws PocketTTSError or the
// runtime's error.
void runCondPrefill(const std::vector<float>& rows, std::int64_t count, KVCacheState& caches,
                    const MLModel& model, const PocketTtsLayerKeys& keys);
// One row through the row-by-row conditioning model.
void runCondStep(const std::vector<float>& row, KVCacheState& caches, const MLModel& model,
                 const PocketTtsLayerKeys& keys);

// The text half of prefillConditioning on caches that already hold the voice (a snapshot voice's
// caches built once and shared: the models return new caches, so the shared ones are only read).
KVCacheState prefillText(KVCacheState caches, const std::vector<std::vector<float>>& textRows,
                         const MLModel* condStepModel, const PocketTtsLayerKeys& condLayerKeys,
                         const MLModel* condPrefillModel,
                         const std::optional<PocketTtsLayerKeys>& condPrefillLayerKeys,
                         bool useCondPrefill);
// The caches after the voice and then the chunk's text rows.
KVCacheState prefillConditioning(
    const PocketTtsVoiceData& voice, const std::vector<std::vector<float>>& textRows,
    const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel* condStepModel,
    const PocketTtsLayerKeys& condLayerKeys, const MLModel* condPrefillModel,
    const std::optional<PocketTtsLayerKeys>& condPrefillLayerKeys, bool useCondPrefill);

}  // namespace murmeltide::tts::pockettts::PocketTtsSynthesizer
