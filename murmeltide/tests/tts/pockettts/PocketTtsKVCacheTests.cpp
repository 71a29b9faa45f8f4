#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PocketTtsFailure.hpp"
#include "murmeltide/tts/pockettts/PocketTtsKVCache.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

using namespace murmeltide;
using namespace murmeltide::tts::pockettts;
using namespace murmeltide::tts::pockettts::PocketTtsSynthesizer;
using Layers = std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>;

namespace {

// T positions of keys 1, 2, 3, ... then values -1, -2, -3, ...
Layers snapshotLayers(int count, std::int64_t positions) {
    Layers layers;
    for (int l = 0; l < count; ++l) {
        std::vector<float> cache(std::size_t(positions) * 2048);
        for (std::size_t k = 0; k < cache.size() / 2; ++k) {
            cache[k] = float(k + 1);
            cache[cache.size() / 2 + k] = -float(k + 1);
        }
        layers.push_back({cache, 10 + l});
    }
    return layers;
}

TEST(PocketTtsKVCache, SnapshotsFillTheCachesOfEitherLayout) {
    const auto joint = kvCacheFromSnapshot(snapshotLayers(2, 3), 3, 2, false);
    ASSERT_EQ(joint.caches.size(), 2u);
    EXPECT_FALSE(joint.vCaches);
    EXPECT_EQ(joint.caches[1]->shape(), (std::vector<std::int64_t>{2, 1, 512, 16, 64}));
    const float* j = joint.caches[1]->data<float>();
    EXPECT_EQ(j[3071], 3072.0f);
    EXPECT_EQ(j[3072], 0.0f);
    EXPECT_EQ(j[524288], -1.0f);  // the value half starts exactly here
    EXPECT_EQ(j[524288 + 3072], 0.0f);
    EXPECT_EQ(joint.positions[1]->data<float>()[0], 11.0f);

    const auto split = kvCacheFromSnapshot(snapshotLayers(2, 512), 512, 2, true);
    ASSERT_TRUE(split.vCaches);
    EXPECT_EQ(split.caches[0]->shape(), (std::vector<std::int64_t>{1, 512, 16, 64}));
    EXPECT_EQ(split.caches[0]->data<float>()[524287], 524288.0f);
    EXPECT_EQ((*split.vCaches)[0]->data<float>()[0], -1.0f);

    const auto none = kvCacheFromSnapshot(snapshotLayers(1, 0), 0, 1, false);
    EXPECT_EQ(none.caches[0]->data<float>()[0], 0.0f);
    EXPECT_EQ(none.positions[0]->data<float>()[0], 10.0f);

    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure(
                  [] { kvCacheFromSnapshot(snapshotLayers(2, 1), 1, 6, false); }),
              "voice snapshot layer count 2 != model layer count 6");
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure(
                  [] { kvCacheFromSnapshot(snapshotLayers(1, 513), 513, 1, false); }),
              "voice snapshot seqLen 513 exceeds model capacity 512");
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure(
                  [] { kvCacheFromSnapshot(snapshotLayers(1, 2), 3, 1, false); }),
              "voice snapshot layer 0 has 4096 floats, expected 6144");
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure(
                  [] { kvCacheFromSnapshot(snapshotLayers(1, 0), -1, 1, false); }),
              "voice snapshot seqLen -1 is negative");
}

TEST(PocketTtsKVCache, CopiesAreDeepForEveryElementType) {
    auto state = emptyKVCache(1, false);
    // A model may hand back Float16 caches: their copy must hold exactly their bytes.
    auto half = MLMultiArray::make({2, 3}, MLMultiArrayDataType::float16);
    for (int i = 0; i < 6; ++i)
        half->data<std::uint16_t>()[i] = floatToHalf(float(i) + 0.5f);
    state.caches[0] = half;
    state.positions[0]->data<float>()[0] = 7;
    const auto copy = copyKVCache(state);
    ASSERT_EQ(copy.caches[0]->dataType(), MLMultiArrayDataType::float16);
    EXPECT_NE(copy.caches[0]->dataPointer(), half->dataPointer());
    EXPECT_EQ(copy.caches[0]->toFloatVector(), half->toFloatVector());
    state.positions[0]->data<float>()[0] = 8;
    EXPECT_EQ(copy.positions[0]->data<float>()[0], 7.0f);

    // A strided tensor is copied element by element in logical order.
    std::vector<float> buffer = {1, 2, 3, 4};
    state.caches[0] =
        MLMultiArray::wrap(buffer.data(), {2, 2}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(copyKVCache(state).caches[0]->toFloatVector(), (std::vector<float>{1, 3, 2, 4}));

    const auto empty = emptyKVCache(2, true);
    EXPECT_EQ(copyKVCache(empty).vCaches->size(), 2u);
    EXPECT_FALSE(copyKVCache(emptyKVCache(2, false)).vCaches);
}

TEST(PocketTtsKVCache, InputsAndOutputsByLayer) {
    auto split = emptyKVCache(2, true);
    std::map<std::string, MLFeatureValue> inputs;
    addKVInputs(inputs, split, 2);
    for (const char* name :
         {"k_cache0", "v_cache0", "position0", "k_cache1", "v_cache1", "position1"})
        EXPECT_TRUE(inputs.contains(name)) << name;
    EXPECT_EQ(inputs.size(), 6u);
    std::map<std::string, MLFeatureValue> jointInputs;
    addKVInputs(jointInputs, emptyKVCache(1, false), 1);
    EXPECT_TRUE(jointInputs.contains("cache0") && jointInputs.contains("position0"));
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure([&] { addKVInputs(inputs, split, 3); }),
              "KV cache holds 2 layers, model needs 3");

    const auto keys = PocketTtsLayerKeys::fixed(2, false);
    std::map<std::string, MLFeatureValue> out;
    for (const auto& name :
         {"new_k_cache0", "new_v_cache0", "new_position0", "new_k_cache1", "new_v_cache1"})
        out[name] =
            MLFeatureValue::multiArray(MLMultiArray::make({1}, MLMultiArrayDataType::float32));
    auto before = split;
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure([&] {
                  updateKVCache(MLDictionaryFeatureProvider(out), split, keys, "cond_step");
              }),
              "Missing cond_step position output: new_position1");
    EXPECT_NE(split.caches[0], before.caches[0]);  // the layer before the failure was replaced
    EXPECT_EQ(split.caches[1], before.caches[1]);
    out["new_position1"] =
        MLFeatureValue::multiArray(MLMultiArray::make({1}, MLMultiArrayDataType::float32));
    out.erase("new_v_cache1");
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure([&] {
                  updateKVCache(MLDictionaryFeatureProvider(out), split, keys, "flowlm_step");
              }),
              "Missing flowlm_step v-cache output: new_v_cache1");
    out.erase("new_k_cache0");
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure([&] {
                  updateKVCache(MLDictionaryFeatureProvider(out), split, keys, "cond_prefill");
              }),
              "Missing cond_prefill cache output: new_k_cache0");

    const std::vector<float> rows = {0, 1, 2, 3, 4, 5};
    EXPECT_EQ(conditioningRow(rows, 2, 3)->toFloatVector(), (std::vector<float>{2, 3, 4}));
    EXPECT_EQ(conditioningRow(rows, 2, 3)->shape(), (std::vector<std::int64_t>{1, 1, 3}));
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure([&] { conditioningRow(rows, 4, 3); }),
              "conditioning row [4, 7) outside 6 floats");
}

}  // namespace
