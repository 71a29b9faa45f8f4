// The stateful engine over the generated pack's pocket_state model.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "PocketTtsEngineFixture.hpp"
#include "murmeltide/tts/pockettts/PocketTtsStateEngine.hpp"

using namespace murmeltide;
using namespace pockettts_fixtures;
using Engine = murmeltide::tts::pockettts::PocketTtsStateEngine;

namespace {

Engine makeEngine() {
    // The 6 is the layer count of the generated model and decides how many buffers a snapshot
    // holds.
    return Engine(loadedStore(PocketTtsModelPlacement::aneState).stateModels(), 6);
}

// Rows whose first value is its row number + 1, each exact in half precision.
std::vector<float> rows(int count) {
    // Half precision holds every whole number up to 2048 exactly, so even the 300 of the longest
    // prompt here survives the conversion unchanged.
    std::vector<float> r(std::size_t(count) * 1024, 0.0f);
    for (int i = 0; i < count; ++i)
        r[std::size_t(i) * 1024] = float(i + 1);
    return r;
}

TEST(PocketTtsStateEngine, PrefillRunsWindowsOf256AndKeepsThePosition) {
    Engine engine = makeEngine();
    // The count decides, not the size of the vector: zero or a negative count runs nothing,
    // although three rows are passed.
    engine.prefill(rows(3), 0);
    engine.prefill(rows(3), -2);
    EXPECT_EQ(engine.position(), 0.0f);
    // 300 rows need two windows, 256 and then 44, the second one only partly filled. The position
    // must advance by the real rows, not by whole windows.
    engine.prefill(rows(300), 300);
    EXPECT_EQ(engine.position(), 300.0f);
    const auto snapshot = engine.snapshot();
    ASSERT_EQ(snapshot.kBuffers.size(), 6u);
    EXPECT_EQ(snapshot.kBuffers[0].size(), std::size_t(Engine::stateCapacity));
    // Row 255 came with the first window, row 256 opened the second; nothing past row 299.
    EXPECT_EQ(halfToFloat(snapshot.kBuffers[0][255 * 1024]), 256.0f);
    EXPECT_EQ(halfToFloat(snapshot.kBuffers[0][299 * 1024]), 300.0f);
    // First value of row 300: the unused part of the second window must leave no trace in the
    // state.
    EXPECT_EQ(snapshot.kBuffers[0][300 * 1024], 0);
    // Past the 512 positions the model has no slot: refused, nothing run.
    EXPECT_THROW(engine.prefill(rows(213), 213), PocketTTSError);
    EXPECT_EQ(engine.position(), 300.0f);

    engine.reset();
    const auto zeros = engine.snapshot();
    EXPECT_EQ(zeros.position, 0.0f);
    for (const auto& buffer : zeros.kBuffers)
        for (auto v : buffer)
            ASSERT_EQ(v, 0);
    // The snapshot is a copy of its own: the reset cleared the engine but not the saved buffers,
    // so they can be put back together with the position.
    engine.restore(snapshot);
    EXPECT_EQ(engine.position(), 300.0f);
    EXPECT_EQ(engine.snapshot().kBuffers, snapshot.kBuffers);
    // Five buffers for a six-layer engine. The refusal must come before anything is written, or
    // the state would be a mixture of old and new layers.
    Engine::Fp16Snapshot short_;
    short_.kBuffers.resize(5);
    short_.vBuffers.resize(5);
    EXPECT_THROW(engine.restore(short_), PocketTTSError);
    EXPECT_EQ(engine.snapshot().kBuffers, snapshot.kBuffers);
}

TEST(PocketTtsStateEngine, GenerateAdvancesByOneStep) {
    Engine engine = makeEngine();
    engine.reset();
    const auto [latent, logit] =
        engine.generate(std::vector<float>(32, 1.0f), std::vector<float>(32, 0.0f));
    ASSERT_EQ(latent.size(), 32u);
    EXPECT_FLOAT_EQ(latent[0], 0.25f);  // (1 × 0.5 + 0) × 0.5
    EXPECT_EQ(logit, -10.0f);
    EXPECT_EQ(engine.position(), 1.0f);
}

// A generate function without one of its two outputs fails with that output's name, and the
// step it did not finish does not count.
TEST(PocketTtsStateEngine, GenerateWithoutAnOutputNamesItAndKeepsThePosition) {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("pockettts-state-" + std::to_string(::getpid()));
    struct Case {
        const char* latentOutput;
        const char* eosOutput;
        const char* missing;
    };
    // Each case renames one output, so exactly one expected name is missing. The first model
    // offers `eos_logit` where `is_eos` is read, the second `latent` where `latent_final` is read.
    for (const Case& c :
         {Case{"latent_final", "eos_logit", "is_eos"}, Case{"latent", "is_eos", "latent_final"}}) {
        const fs::path model = dir / (std::string(c.missing) + ".mlmodelc");
        murmeltide::testing::writePocketTtsStateModel(model, c.latentOutput, c.eosOutput);
        // Loads the same model folder once per function name. The engine takes the pair in the
        // order prefill, generate.
        auto function = [&](const char* name) {
            MLModelConfiguration configuration;
            configuration.functionName = name;
            return MLModel::load(model, configuration);
        };
        Engine engine({function("prefill"), function("generate")}, 6);
        engine.reset();
        try {
            engine.generate(std::vector<float>(32, 1.0f), std::vector<float>(32, 0.0f));
            ADD_FAILURE() << c.missing;
        } catch (const Engine::StateError& e) {
            EXPECT_EQ(e.kind(), Engine::StateError::Kind::missingOutput);
            EXPECT_STREQ(e.what(), (std::string("Missing output: ") + c.missing).c_str());
        }
        EXPECT_EQ(engine.position(), 0.0f);
    }
    fs::remove_all(dir);
}

TEST(PocketTtsStateEngine, VoiceSnapshotsBecomeHalfPrecisionBuffers) {
    using Layer = murmeltide::tts::pockettts::PocketTtsVoiceCacheSnapshot::LayerCache;
    // A layer's cache holds all keys first and then all values, 1024 floats per position each.
    // With 2 positions that is 4096 floats, and the values start at index 2048. The marks 1 and -2
    // therefore show whether the halves were split at the right place; with no positions there is
    // nothing to mark.
    auto layersOf = [](int count, int positions, std::int64_t offset) {
        std::vector<Layer> layers(static_cast<std::size_t>(count));
        for (auto& l : layers) {
            l.cache.assign(std::size_t(positions) * 2048, 0.0f);
            if (positions)
                l.cache[0] = 1.0f, l.cache[std::size_t(positions) * 1024] = -2.0f;
            l.offset = offset;
        }
        return layers;
    };
    const auto snapshot = Engine::makeFp16Snapshot(layersOf(6, 2, 9), 2, 6);
    // 1.0 and -2.0 as half-precision bits. The second mark landing at the start of `vBuffers`
    // proves the split.
    EXPECT_EQ(snapshot.kBuffers[0][0], 0x3C00);
    EXPECT_EQ(snapshot.vBuffers[0][0], 0xC000);
    // The position comes from the layer's offset, 9, not from the 2 cached positions.
    EXPECT_EQ(snapshot.position, 9.0f);
    const auto empty = Engine::makeFp16Snapshot(layersOf(6, 0, -3), 0, 6);
    // Even an empty snapshot gets buffers of full capacity, so that it can be restored like any
    // other.
    EXPECT_EQ(empty.kBuffers[5].size(), std::size_t(Engine::stateCapacity));
    EXPECT_EQ(empty.position, -3.0f);

    struct Case {
        std::vector<Layer> layers;
        std::int64_t seqLen;
        int layerCount;
        std::string message;
    };
    // The order of the checks shows in the cases for 513 and -1: their caches would also have the
    // wrong size, but the sequence length is judged first. In the third case 2 positions need 2 ×
    // 2048 = 4096 floats, and only 2048 are there.
    for (const Case& c :
         {Case{layersOf(23, 1, 0), 1, 24, "voice snapshot layer count 23 != model layer count 24"},
          Case{layersOf(6, 1, 0), 513, 6, "voice snapshot seqLen 513 exceeds capacity 512"},
          Case{layersOf(6, 1, 0), 2, 6, "voice snapshot layer 0 has 2048 floats, expected 4096"},
          Case{layersOf(6, 1, 0), -1, 6, "voice snapshot seqLen -1 is negative"}}) {
        try {
            Engine::makeFp16Snapshot(c.layers, c.seqLen, c.layerCount);
            ADD_FAILURE() << c.message;
        } catch (const PocketTTSError& e) {
            EXPECT_EQ(e.payload(), c.message);
        }
    }
}

}  // namespace
