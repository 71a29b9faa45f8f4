#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "PocketTtsFailure.hpp"
#include "PocketTtsPackFiles.hpp"
#include "TinyModels.hpp"
#include "murmeltide/tts/pockettts/PocketTtsDecoding.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

using namespace murmeltide;
using namespace murmeltide::tts::pockettts;
using namespace murmeltide::tts::pockettts::PocketTtsSynthesizer;
namespace fs = std::filesystem;

namespace {

// latent = the transformer's first 32 values + the noise, beside an output of another name.
void writeFlowDecoder(const fs::path& folder, const std::string& latentName, bool extraOutput) {
    murmeltide::testing::writeCompiledModel(
        folder,
        std::string(R"(
def forward(self, transformer_out: Tensor, latent_init: Tensor) -> )") +
            (extraOutput ? "Tuple[Tensor, Tensor]" : "Tensor") + R"(:
    latent = transformer_out[:, 0:32] + latent_init
    return )" +
            (extraOutput ? "latent * 0.0 - 1.0, latent" : "latent") + "\n",
        std::string(R"({"inputs": [
    {"name": "transformer_out", "dataType": "Float32", "shape": [1, 1024]},
    {"name": "latent_init", "dataType": "Float32", "shape": [1, 32]}],
  "outputs": [)") +
            (extraOutput ? R"({"name": "a_first", "dataType": "Float32", "shape": [1, 32]}, )"
                         : "") +
            R"({"name": ")" + latentName + R"(", "dataType": "Float32", "shape": [1, 32]}]})");
}

// A Mimi decoder whose every frame shows its frame counter plus the latent's first value; its
// counter state advances by one per call and a zero-length state passes through.
void writeMimiDecoder(const fs::path& folder) {
    murmeltide::testing::writeCompiledModel(folder, R"(
def forward(self, latent: Tensor, attn0_offset: Tensor, conv0_prev: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    audio = torch.zeros([1, 1, 1920]) + attn0_offset[0] + latent[0, 0]
    return audio, attn0_offset + 1.0, conv0_prev.clone()
)",
                                            R"({"inputs": [
    {"name": "latent", "dataType": "Float32", "shape": [1, 32]},
    {"name": "attn0_offset", "dataType": "Float32", "shape": [1]},
    {"name": "conv0_prev", "dataType": "Float32", "shape": [1, 4, 0]}],
  "outputs": [
    {"name": "var_audio", "dataType": "Float32", "shape": [1, 1, 1920]},
    {"name": "new_offset_5", "dataType": "Float32", "shape": [1]},
    {"name": "conv_out_2", "dataType": "Float32", "shape": [1, 4, 0]}]})");
}

class PocketTtsDecoding : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("pockettts-decode-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST(PocketTtsNoise, BoxMullerOverBoundedDraws) {
    SeededRNG rng(5), replay(5);
    const auto noise = flowNoise(rng, 0.7f);
    ASSERT_EQ(noise.size(), 32u);
    for (int k = 0; k < 32; ++k) {
        const float u1 = float(replay.next(16777217u)) * 0x1p-24f + 0x1p-149f;
        const float u2 = float(replay.next(16777217u)) * 0x1p-24f;
        EXPECT_FLOAT_EQ(
            noise[std::size_t(k)],
            std::cos(6.2831855f * u2) * std::sqrt(-2.0f * std::log(u1)) * std::sqrt(0.7f));
        EXPECT_TRUE(std::isfinite(noise[std::size_t(k)]));
    }
    EXPECT_EQ(rng, replay);
    for (float v : flowNoise(rng, 0.0f))
        EXPECT_EQ(v, 0.0f);
}

TEST_F(PocketTtsDecoding, FlowDecoderTakesTheLatentOutput) {
    auto transformer = MLMultiArray::make({1, 1, 1024}, MLMultiArrayDataType::float32);
    for (int i = 0; i < 1024; ++i)
        transformer->data<float>()[i] = float(i);
    for (const auto& [name, extra] :
         std::vector<std::pair<std::string, bool>>{{"latent_final", true}, {"x", false}}) {
        writeFlowDecoder(dir_ / (name + ".mlmodelc"), name, extra);
        const auto model = MLModel::load(dir_ / (name + ".mlmodelc"));
        SeededRNG rng(1);
        const auto latent = runFlowDecoder(*transformer, *model, rng, 0.0f);
        ASSERT_EQ(latent.size(), 32u) << name;
        EXPECT_EQ(latent[31], 31.0f) << name;
        EXPECT_NE(rng, SeededRNG(1));
    }
    auto small = MLMultiArray::make({1, 1, 16}, MLMultiArrayDataType::float32);
    const auto model = MLModel::load(dir_ / "x.mlmodelc");
    SeededRNG rng(1);
    EXPECT_EQ(
        pockettts_fixtures::pocketTtsFailure([&] { runFlowDecoder(*small, *model, rng, 0.7f); }),
        "output holds 16 values, expected 1024");
}

TEST_F(PocketTtsDecoding, MimiFramesCarryTheirStateOn) {
    writeMimiDecoder(dir_ / "mimi_decoder.mlmodelc");
    const auto model = MLModel::load(dir_ / "mimi_decoder.mlmodelc");
    const auto keys = PocketTtsMimiKeys::discover(*model);
    EXPECT_EQ(keys.audioOutput, "var_audio");

    // A state file of the right size is read; one of the wrong size, or none, leaves zeros.
    const fs::path root = dir_ / "english";
    pockettts_fixtures::writeFile(root / "constants_bin" / "mimi_init_state" / "attn0_offset.bin",
                                  pockettts_fixtures::floatBytes({40.0f}));
    MimiState state{loadMimiInitialState(root, keys.stateShapes)};
    EXPECT_EQ(state.tensors.at("attn0_offset")->data<float>()[0], 40.0f);
    EXPECT_EQ(state.tensors.at("conv0_prev")->count(), 0);
    pockettts_fixtures::writeFile(root / "constants_bin" / "mimi_init_state" / "attn0_offset.bin",
                                  pockettts_fixtures::floatBytes({40.0f, 1.0f}));
    EXPECT_EQ(loadMimiInitialState(root, keys.stateShapes).at("attn0_offset")->data<float>()[0],
              0.0f);

    std::vector<float> latent(32, 0.0f);
    latent[0] = 0.5f;
    for (int frame = 0; frame < 3; ++frame) {
        const auto samples =
            decodeMimiFrame(latent, state, *model, keys.audioOutput, keys.stateMapping);
        ASSERT_EQ(samples.size(), 1920u);
        EXPECT_EQ(samples[1919], 40.5f + float(frame));
    }

    // A failed call leaves the state as it was.
    auto broken = keys.stateMapping;
    broken.push_back({"conv0_prev", "missing_out"});
    const auto before = state.tensors;
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure(
                  [&] { decodeMimiFrame(latent, state, *model, keys.audioOutput, broken); }),
              "Missing Mimi state output: missing_out (for conv0_prev)");
    EXPECT_EQ(state.tensors, before);
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure(
                  [&] { decodeMimiFrame(latent, state, *model, "nope", keys.stateMapping); }),
              "Missing Mimi audio output");
    MimiState empty;
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure([&] {
                  decodeMimiFrame(latent, empty, *model, keys.audioOutput, keys.stateMapping);
              }),
              "Mimi state missing tensor 'attn0_offset'");
}

}  // namespace
