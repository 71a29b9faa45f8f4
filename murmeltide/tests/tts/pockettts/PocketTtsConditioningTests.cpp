#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PocketTtsFailure.hpp"
#include "TinyModels.hpp"
#include "murmeltide/tts/pockettts/PocketTtsKVCache.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

using namespace murmeltide;
using namespace murmeltide::tts::pockettts;
using namespace murmeltide::tts::pockettts::PocketTtsSynthesizer;
namespace fs = std::filesystem;

namespace {

// A two-layer conditioning model in the joint layout, for rows and windows alike: row r lands at
// cache position (position + r), its first value in layer 0 and its second in layer 1, and each
// call advances the positions by the rows it took. Outputs are declared out of layer order.
// `wholeWindow`: layer 0's first row holds instead the sum of the first values of every row of
// the window, the valid ones and the rest, which shows what a window holds past its rows.
void writeConditioningModel(const fs::path& folder, bool wholeWindow = false) {
    const std::string rows = wholeWindow ? R"(
    c0[0, 0, p, 0, 0] = conditioning[0, :, 0].sum()
)"
                                         : R"(
    for r in range(n):
        c0[0, 0, p + r, 0, 0] = conditioning[0, r, 0]
        c1[0, 0, p + r, 0, 0] = conditioning[0, r, 1]
)";
    murmeltide::testing::writeCompiledModel(folder, R"(
def forward(self, conditioning: Tensor, valid_len: Optional[Tensor], cache0: Tensor, position0: Tensor,
            cache1: Tensor, position1: Tensor) -> Tuple[Tensor, Tensor, Tensor, Tensor]:
    n = conditioning.shape[1]
    if valid_len is not None:
        n = int(valid_len[0])
    p = int(position0[0])
    c0 = cache0.clone()
    c1 = cache1.clone()
)" + rows + R"(
    return c1, position0 + float(n), c0, position1 + float(n)
)",
                                            R"({
  "inputs": [
    {"name": "conditioning", "dataType": "Float32", "shape": [1, -1, 1024]},
    {"name": "valid_len", "dataType": "Float32", "shape": [1], "optional": true},
    {"name": "cache0", "dataType": "Float32", "shape": [2, 1, 512, 16, 64]},
    {"name": "position0", "dataType": "Float32", "shape": [1]},
    {"name": "cache1", "dataType": "Float32", "shape": [2, 1, 512, 16, 64]},
    {"name": "position1", "dataType": "Float32", "shape": [1]}
  ],
  "outputs": [
    {"name": "new_cache_3_b", "dataType": "Float32", "shape": [2, 1, 512, 16, 64]},
    {"name": "var_9", "dataType": "Float32", "shape": [1]},
    {"name": "new_cache_1_a", "dataType": "Float32", "shape": [2, 1, 512, 16, 64]},
    {"name": "var_20", "dataType": "Float32", "shape": [1]}
  ]
})");
}

std::vector<std::vector<float>> textRows(int count, float base) {
    std::vector<std::vector<float>> rows(std::size_t(count), std::vector<float>(1024));
    for (int r = 0; r < count; ++r) {
        rows[std::size_t(r)][0] = base + float(r);
        rows[std::size_t(r)][1] = -(base + float(r));
    }
    return rows;
}

float at(const KVCacheState& s, int layer, int position) {
    return s.caches[std::size_t(layer)]->data<float>()[std::size_t(position) * 1024];
}

class PocketTtsConditioning : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = fs::temp_directory_path() / ("pockettts-cond-" + std::to_string(::getpid()));
        writeConditioningModel(folder_ / "cond_prefill.mlmodelc");
        model_ = MLModel::load(folder_ / "cond_prefill.mlmodelc");
        keys_ = PocketTtsLayerKeys::discover(*model_, false, 2, "cond_prefill");
    }
    static void TearDownTestSuite() {
        model_.reset();
        fs::remove_all(folder_);
    }
    KVCacheState prefill(const PocketTtsVoiceData& voice,
                         const std::vector<std::vector<float>>& text, bool batch,
                         const std::optional<std::vector<float>>& bos = std::nullopt) {
        return prefillConditioning(voice, text, bos, model_.get(), *keys_, model_.get(), keys_,
                                   batch);
    }

    static inline fs::path folder_;
    static inline std::shared_ptr<MLModel> model_;
    static inline std::optional<PocketTtsLayerKeys> keys_;
};

TEST_F(PocketTtsConditioning, WindowsAndRowsFillTheSameCaches) {
    EXPECT_EQ(keys_->cacheKeys, (std::vector<std::string>{"new_cache_1_a", "new_cache_3_b"}));

    // 300 rows: windows of 256 and 44.
    const auto batched = prefill({}, textRows(300, 1), true);
    EXPECT_EQ(batched.positions[0]->data<float>()[0], 300.0f);
    EXPECT_EQ(batched.positions[1]->data<float>()[0], 300.0f);
    EXPECT_EQ(at(batched, 0, 255), 256.0f);
    EXPECT_EQ(at(batched, 0, 299), 300.0f);
    EXPECT_EQ(at(batched, 1, 299), -300.0f);
    EXPECT_EQ(at(batched, 0, 300), 0.0f);

    // A cloned voice: the begin-before-voice row, its prompt, then the text; row by row alike.
    PocketTtsVoiceData cloned;
    cloned.promptLength = 3;
    cloned.audioPrompt.assign(3 * 1024, 0.0f);
    for (int r = 0; r < 3; ++r)
        cloned.audioPrompt[std::size_t(r) * 1024] = 100.0f + float(r);
    std::vector<float> bos(1024, 0.0f);
    bos[0] = 99;
    const auto rowByRow = prefill(cloned, textRows(2, 1), false, bos);
    const auto windowed = prefill(cloned, textRows(2, 1), true, bos);
    EXPECT_EQ(rowByRow.positions[0]->data<float>()[0], 6.0f);
    for (int p = 0; p < 7; ++p)
        EXPECT_EQ(at(rowByRow, 0, p), at(windowed, 0, p)) << p;
    EXPECT_EQ(at(windowed, 0, 0), 99.0f);
    EXPECT_EQ(at(windowed, 0, 3), 102.0f);
    EXPECT_EQ(at(windowed, 0, 4), 1.0f);

    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure([&] { prefill(cloned, {}, true); }),
              "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download "
              "the language pack to get constants_bin/bos_before_voice.bin (added in the "
              "Murmeltide #592 fix).");
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure(
                  [&] { prefill(cloned, {}, true, std::vector<float>(1023)); }),
              "bos_before_voice has 1023 floats, expected 1024");
    // A voice without prompt needs no begin-before-voice row.
    EXPECT_EQ(prefill({}, textRows(1, 1), true).positions[0]->data<float>()[0], 1.0f);
}

// The conditioning window is kept from one text to the next on a thread: a short text after a
// long one sees zeros past its own rows, not the rows the long one left there.
TEST_F(PocketTtsConditioning, AWindowHoldsOnlyItsOwnRows) {
    const fs::path folder = folder_ / "whole_window.mlmodelc";
    writeConditioningModel(folder, true);
    const auto model = MLModel::load(folder);
    const auto keys = PocketTtsLayerKeys::discover(*model, false, 2, "cond_prefill");
    const auto windowSum = [&](int rows, float base) {
        const auto s = prefillConditioning({}, textRows(rows, base), std::nullopt, model.get(),
                                           keys, model.get(), keys, true);
        return at(s, 0, 0);
    };
    EXPECT_EQ(windowSum(200, 1), 200.0f * 201.0f / 2.0f);
    EXPECT_EQ(windowSum(2, 1), 3.0f);
    EXPECT_EQ(windowSum(3, 10), 33.0f);
    // Rows over two windows: the second holds only the 44 rows past the first 256.
    const auto s = prefillConditioning({}, textRows(300, 0), std::nullopt, model.get(), keys,
                                       model.get(), keys, true);
    EXPECT_EQ(at(s, 0, 256), 44.0f * (256.0f + 299.0f) / 2.0f);
    EXPECT_EQ(windowSum(1, 5), 5.0f);
}

TEST_F(PocketTtsConditioning, SnapshotVoicesAndTheCacheCapacity) {
    auto snapshotVoice = [](std::int64_t offset, std::int64_t positions) {
        PocketTtsVoiceData voice;
        PocketTtsVoiceCacheSnapshot snapshot;
        snapshot.cacheSeqLen = positions;
        for (int l = 0; l < 2; ++l)
            snapshot.layers.push_back(
                {std::vector<float>(std::size_t(positions) * 2048, 5.0f), offset});
        voice.cacheSnapshot = snapshot;
        return voice;
    };
    // No text: no model runs at all.
    const auto voiceOnly = prefillConditioning(snapshotVoice(4, 4), {}, std::nullopt, nullptr,
                                               *keys_, nullptr, std::nullopt, true);
    EXPECT_EQ(voiceOnly.positions[0]->data<float>()[0], 4.0f);
    EXPECT_EQ(at(prefill(snapshotVoice(4, 4), textRows(1, 7), true), 0, 4), 7.0f);

    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure(
                  [&] { prefill(snapshotVoice(500, 4), textRows(20, 1), true); }),
              "conditioning at position 500 with 20 rows does not fit the 512-position cache");
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure(
                  [&] { prefill(snapshotVoice(-3, 4), textRows(1, 1), false); }),
              "conditioning at position -3 with 1 rows does not fit the 512-position cache");
    // One 2,000-token word: the third window would start at 512.
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure([&] { prefill({}, textRows(2000, 1), true); }),
              "conditioning at position 512 with 256 rows does not fit the 512-position cache");
    EXPECT_EQ(pockettts_fixtures::pocketTtsFailure(
                  [&] { prefill(snapshotVoice(511, 4), textRows(2, 1), false); }),
              "conditioning at position 512 with 1 rows does not fit the 512-position cache");
}

}  // namespace
