#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "murmeltide/tts/pockettts/PocketTtsModelKeys.hpp"

using namespace murmeltide;
using namespace murmeltide::tts::pockettts;
using Strings = std::vector<std::string>;
using Shape = std::vector<std::int64_t>;

namespace {

const Shape cacheShape = {2, 1, 512, 16, 64};

void add(std::map<std::string, MLFeatureDescription>& features, const std::string& name,
         Shape shape, MLFeatureType type = MLFeatureType::multiArray) {
    MLFeatureDescription feature;
    feature.name = name;
    feature.type = type;
    feature.shape = std::move(shape);
    features[name] = feature;
}

// A gpu-layout step model of `layers` layers, its outputs named the way the conversion names them.
MLModelDescription stepDescription(int layers, bool flowLM = true) {
    MLModelDescription d;
    for (int i = 0; i < layers; ++i) {
        add(d.outputDescriptionsByName, "new_cache_" + std::to_string(2 * i + 1) + "_out",
            cacheShape);
        add(d.outputDescriptionsByName, "var_" + std::to_string(100 + 7 * i), {1});
    }
    if (flowLM) {
        add(d.outputDescriptionsByName, "input_393", {1, 1, 1024});
        add(d.outputDescriptionsByName, "var_eos", {1, 1, 1});
    }
    return d;
}

template <typename Error, typename F>
std::string failureOf(F&& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.what();
    }
    return "no failure";
}

TEST(PocketTtsModelKeys, LayerAndTrailingNumberOrders) {
    Strings caches = {"new_cache_11_a", "other",         "new_cache_1_a",
                      "new_cache_3_a",  "new_cache_x_a", "new_cache_2_b"};
    PocketTtsKeyOrder::sortByLayer(caches);
    EXPECT_EQ(caches, (Strings{"new_cache_1_a", "new_cache_2_b", "new_cache_3_a", "new_cache_11_a",
                               "new_cache_x_a", "other"}));
    const std::vector<std::tuple<std::string, std::optional<std::int64_t>>> keys = {
        {"new_cache_0_a", 0},          {"new_cache_+5_a", 2},
        {"new_cache_-3_a", -2},        {"new_cache__a", std::nullopt},
        {"new_cache_7", std::nullopt}, {"new_cache_99999999999999999999_a", std::nullopt}};
    for (const auto& [name, key] : keys)
        EXPECT_EQ(PocketTtsKeyOrder::layerKey(name), key) << name;

    Strings positions = {"var_10", "position", "var_2", "b_2"};
    PocketTtsKeyOrder::sortByTrailingNumber(positions);
    EXPECT_EQ(positions, (Strings{"b_2", "var_2", "var_10", "position"}));
    EXPECT_EQ(PocketTtsKeyOrder::trailingNumber("x\xD9\xA3"), std::nullopt);  // Arabic-Indic three
    EXPECT_EQ(PocketTtsKeyOrder::trailingNumber("x99999999999999999999"), std::nullopt);
    EXPECT_EQ(PocketTtsKeyOrder::trailingNumber("x007"), 7);
}

TEST(PocketTtsModelKeys, LayerKeysAreFoundByShape) {
    const auto keys = PocketTtsLayerKeys::discover(stepDescription(6), true, 6, "flowlm_step");
    ASSERT_EQ(keys.cacheKeys.size(), 6u);
    EXPECT_EQ(keys.cacheKeys[0], "new_cache_1_out");
    EXPECT_EQ(keys.cacheKeys[5], "new_cache_11_out");
    EXPECT_EQ(keys.positionKeys,
              (Strings{"var_100", "var_107", "var_114", "var_121", "var_128", "var_135"}));
    EXPECT_EQ(keys.transformerOut, "input_393");
    EXPECT_EQ(keys.eosLogit, "var_eos");
    EXPECT_FALSE(keys.vCacheKeys);

    // The conditioning model never names step outputs, even when it has outputs of their shapes.
    const auto cond = PocketTtsLayerKeys::discover(stepDescription(6), false, 6, "cond_prefill");
    EXPECT_FALSE(cond.transformerOut);
    EXPECT_FALSE(cond.eosLogit);

    auto seven = stepDescription(6);
    add(seven.outputDescriptionsByName, "new_cache_13_out", cacheShape);
    auto shortCache = stepDescription(6);
    add(shortCache.outputDescriptionsByName, "new_cache_11_out", {2, 1, 256, 16, 64});
    auto fivePositions = stepDescription(6);
    fivePositions.outputDescriptionsByName.erase("var_100");
    auto noEos = stepDescription(6);
    noEos.outputDescriptionsByName.erase("var_eos");
    auto noneMultiArray = stepDescription(6);
    add(noneMultiArray.outputDescriptionsByName, "new_cache_1_out", cacheShape,
        MLFeatureType::int64);
    using E = PocketTtsLayerKeys::DiscoveryError;
    const std::vector<std::tuple<MLModelDescription, std::string>> cases = {
        {seven, "PocketTTS layer-key discovery on m: expected 6 cache outputs, found 7"},
        {shortCache, "PocketTTS layer-key discovery on m: expected 6 cache outputs, found 5"},
        {noneMultiArray, "PocketTTS layer-key discovery on m: expected 6 cache outputs, found 5"},
        {fivePositions,
         "PocketTTS layer-key discovery on m: 6 cache outputs but 5 position outputs"},
        {noEos, "PocketTTS m missing flowlm outputs (transformer=true, eos=false)"},
    };
    for (const auto& [description, message] : cases)
        EXPECT_EQ(
            failureOf<E>([&] { (void)PocketTtsLayerKeys::discover(description, true, 6, "m"); }),
            message);
}

TEST(PocketTtsModelKeys, FixedNamesOfTheNeuralEngineModels) {
    const auto keys = PocketTtsLayerKeys::fixed(2, true);
    EXPECT_EQ(keys.cacheKeys, (Strings{"new_k_cache0", "new_k_cache1"}));
    EXPECT_EQ(keys.vCacheKeys, (Strings{"new_v_cache0", "new_v_cache1"}));
    EXPECT_EQ(keys.positionKeys, (Strings{"new_position0", "new_position1"}));
    EXPECT_EQ(keys.transformerOut, "transformer_out");
    EXPECT_EQ(keys.eosLogit, "is_eos");
    const auto none = PocketTtsLayerKeys::fixed(0, false);
    EXPECT_TRUE(none.cacheKeys.empty() && none.positionKeys.empty() && none.vCacheKeys->empty());
    EXPECT_FALSE(none.transformerOut);
}

TEST(PocketTtsModelKeys, MimiStatesArePairedWithTheirOutputs) {
    MLModelDescription d;
    add(d.inputDescriptionsByName, "latent", {1, 32, 1});
    add(d.inputDescriptionsByName, "attn0_cache", {2, 1, 8, 250, 64});
    add(d.inputDescriptionsByName, "attn1_cache", {2, 1, 8, 250, 64});
    add(d.inputDescriptionsByName, "attn0_offset", {1});
    add(d.inputDescriptionsByName, "conv0_prev", {1, 512, 0});  // zero-length state
    add(d.inputDescriptionsByName, "extra_state", {3});
    add(d.inputDescriptionsByName, "step", {1}, MLFeatureType::int64);
    add(d.outputDescriptionsByName, "var_audio", {1, 1, 1920});
    add(d.outputDescriptionsByName, "new_12", {2, 1, 8, 250, 64});
    add(d.outputDescriptionsByName, "new_7", {2, 1, 8, 250, 64});
    add(d.outputDescriptionsByName, "attn0_offset", {1});  // its own output
    add(d.outputDescriptionsByName, "offset_3", {1});      // left for no one
    add(d.outputDescriptionsByName, "conv_out_9", {1, 512, 0});

    const auto keys = PocketTtsMimiKeys::discover(d);
    EXPECT_EQ(keys.audioOutput, "var_audio");
    using P = PocketTtsMimiKeys::StatePair;
    EXPECT_EQ(keys.stateMapping, (std::vector<P>{{"attn0_cache", "new_7"},
                                                 {"attn0_offset", "attn0_offset"},
                                                 {"attn1_cache", "new_12"},
                                                 {"conv0_prev", "conv_out_9"}}));
    EXPECT_FALSE(keys.stateShapes.contains("latent"));
    EXPECT_FALSE(keys.stateShapes.contains("step"));
    EXPECT_EQ(keys.stateShapes.at("extra_state"), (Shape{3}));

    using E = PocketTtsMimiKeys::DiscoveryError;
    auto unmatched = d;
    unmatched.outputDescriptionsByName.erase("new_12");
    EXPECT_EQ(failureOf<E>([&] { (void)PocketTtsMimiKeys::discover(unmatched); }),
              "PocketTTS Mimi decoder: no output of shape [2, 1, 8, 250, 64] for state input "
              "'attn1_cache'");
    auto silent = d;
    silent.outputDescriptionsByName.erase("var_audio");
    EXPECT_EQ(failureOf<E>([&] { (void)PocketTtsMimiKeys::discover(silent); }),
              "PocketTTS Mimi decoder is missing a [1, 1, 1920] audio output");
}

}  // namespace
