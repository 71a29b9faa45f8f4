/*
 * Checks how the Sortformer models are loaded, fed and read, using small fixture models written to
 * a temporary set. The central path fills the fixed-size chunk, cache and FIFO arrays, runs one
 * step and looks the outputs up by name. These arrays live as long as the models object and are
 * reused, so several tests run two steps and look for leftovers of the first. Further tests cover
 * the geometry metadata, package compilation and the choice of compute units. Tests that override
 * the memory reader or the CI variable put them back, because both are shared by the whole
 * process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/common/SystemInfo.hpp"
#include "murmeltide/diarization/sortformer/SortformerModels.hpp"

namespace murmeltide {
namespace {

namespace fs = std::filesystem;
using Kind = SortformerError::Kind;
using Units = MLComputeUnits;

// Writes fixture models where load expects them: the bundle name of the default configuration
// decides the path inside the set's folder.
class SortformerModelsTest : public testing::OfflineModelsTest {
protected:
    // The default variant's place in a set's folder.
    static fs::path modelOf(const fs::path& set) {
        return set / *ModelNames::Sortformer::bundle(SortformerConfig::defaultConfig());
    }
    // Writes to the same folder on every call, so a second call within a test replaces the model
    // files of the first.
    SortformerModels loadFixture(const testing::SortformerFixtureOptions& options = {}) {
        const fs::path set = root / "sortformer";
        testing::writeSortformerModel(modelOf(set), options);
        return SortformerModels::load(set, SortformerConfig::defaultConfig(), Units::cpuOnly);
    }
};

TEST(SortformerEmbeddedConfig, FiveDecimalKeysOrNothing) {
    // A leading sign is allowed and no range is checked: "+1" reads as 1, and a negative FIFO
    // length is accepted as it stands.
    const std::map<std::string, std::string> good = {{"chunk_len", "6"},
                                                     {"chunk_left_context", "+1"},
                                                     {"chunk_right_context", "7"},
                                                     {"fifo_len", "-40"},
                                                     {"spkcache_len", "188"}};
    EXPECT_EQ(SortformerModels::parseEmbeddedConfig(good),
              (SortformerModels::EmbeddedConfig{6, 1, 7, -40, 188}));
    // The whole value must be a decimal number that fits. Spaces, an empty text, a lone sign,
    // trailing letters, twenty nines (beyond 64 bits) and a hex prefix each void all five values,
    // not just their own.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"fifo_len", " 40"}, {"fifo_len", "40 "}, {"fifo_len", ""},
        {"fifo_len", "+"},   {"fifo_len", "4x"},  {"fifo_len", "99999999999999999999"},
        {"fifo_len", "0x10"}};
    for (const auto& [key, value] : bad) {
        auto metadata = good;
        metadata[key] = value;
        EXPECT_FALSE(SortformerModels::parseEmbeddedConfig(metadata)) << "'" << value << "'";
    }
    auto four = good;
    four.erase("spkcache_len");
    EXPECT_FALSE(SortformerModels::parseEmbeddedConfig(four));
}

TEST_F(SortformerModelsTest, StepFillsTheInputArraysAndReadsTheOutputs) {
    // Both naming schemes, with and without the "_out" suffix, must give the same results.
    for (const bool plain : {false, true}) {
        testing::SortformerFixtureOptions options;
        options.plainOutputNames = plain;
        const auto models = loadFixture(options);
        EXPECT_EQ(models.chunkArray->shape(), (std::vector<std::int64_t>{1, 112, 128}));
        EXPECT_EQ(models.spkcacheArray->shape(), (std::vector<std::int64_t>{1, 188, 512}));
        // A chunk longer than its array is cut; the empty memories stay zero with length 0.
        std::vector<float> chunk(113 * 128, 1.0f);
        // The array takes 112 of the 113 rows, and the length says that 104 of them are valid.
        const auto out = models.runMainModel(chunk, 104, {}, 0, {}, 0);
        EXPECT_EQ(models.chunkLengthArray->data<std::int32_t>()[0], 104);
        EXPECT_EQ(models.fifoLengthArray->data<std::int32_t>()[0], 0);
        // 104 feature frames make 104 / 8 = 13 model frames. The output sizes below do not shrink
        // with it: they cover the full 188 cache, 40 FIFO and 14 chunk rows.
        EXPECT_EQ(out.chunkLength, 13);
        EXPECT_EQ(out.predictions.size(), std::size_t((188 + 40 + 14) * 4));
        ASSERT_EQ(out.chunkEmbeddings.size(), std::size_t(14 * 512));
        EXPECT_EQ(out.chunkEmbeddings[0], 1.0f);
        EXPECT_EQ(out.chunkEmbeddings[13 * 512], 0.0f);  // past the valid frames

        // A second, shorter call leaves no trace of the first.
        std::vector<float> fifo(3 * 512, 2.0f);
        // Only 8 of the 112 chunk rows and 3 of the 40 FIFO rows are given. The rest must be
        // zeroed, or the ones from the first call would still stand at row 8.
        models.runMainModel(std::vector<float>(8 * 128, 1.0f), 8, {}, 0, fifo, 3);
        const auto chunkValues = models.chunkArray->toFloatVector();
        EXPECT_EQ(chunkValues[8 * 128 - 1], 1.0f);
        EXPECT_EQ(chunkValues[8 * 128], 0.0f);
        EXPECT_EQ(models.fifoArray->toFloatVector()[3 * 512], 0.0f);
        EXPECT_EQ(models.fifoLengthArray->data<std::int32_t>()[0], 3);
    }
}

// A full cache reaches the model where it lies: the step gives what it gives on a copy, and a
// later step that may keep "the cache array as it is" does not find a stale one there.
TEST_F(SortformerModelsTest, AFullCacheIsReadWhereItLies) {
    const auto models = loadFixture();
    std::vector<float> cache(std::size_t(189 * 512));
    // Neighbouring rows differ (the first values of rows 0 and 1 are 0 and 5.28), so a shifted or
    // swapped row changes the input.
    for (std::size_t i = 0; i < cache.size(); ++i)
        cache[i] = float((i * 7919) % 1000) / 100.0f;
    const std::vector<float> chunk(112 * 128, 3.0f), fifo(5 * 512, 2.0f);
    // Exactly 188 rows, the size of the cache array, which is what lets the step read the caller's
    // memory directly.
    const std::span<const float> full(cache.data(), 188 * 512);
    const auto viewed = models.step(chunk, 112, full, 188, fifo, 5);
    // One row more than the array holds: copied (and cut) into the cache array instead.
    const auto copied = models.runMainModel(chunk, 112, cache, 188, fifo, 5);
    ASSERT_EQ(viewed.predictions.size(), copied.predictions.size());
    EXPECT_TRUE(std::equal(viewed.predictions.begin(), viewed.predictions.end(),
                           copied.predictions.begin()));
    // The 189th row was cut off and the other 188 arrived unchanged.
    EXPECT_EQ(models.spkcacheArray->toFloatVector(), std::vector<float>(full.begin(), full.end()));

    // This step reads the caller's memory again, so the cache array no longer stands for what the
    // model saw last.
    models.step(chunk, 112, full, 188, fifo, 5);
    const std::vector<float> shorter(10 * 512, 1.0f);
    // The last argument says that the cache array may be kept. It must be refilled all the same,
    // since it still holds the long cache: position 10 * 512 would read 2.8 instead of 0.
    const auto after = models.runMainModel(chunk, 112, shorter, 10, fifo, 5, true);
    const auto array = models.spkcacheArray->toFloatVector();
    EXPECT_EQ(array[10 * 512 - 1], 1.0f);
    EXPECT_EQ(array[10 * 512], 0.0f);
    // Newly loaded models have no earlier step to remember, so their result is the reference.
    const auto fresh = loadFixture().runMainModel(chunk, 112, shorter, 10, fifo, 5);
    EXPECT_EQ(after.predictions, fresh.predictions);
}

TEST_F(SortformerModelsTest, MetadataGeometryAndPackages) {
    EXPECT_EQ(loadFixture().embeddedConfig(), (SortformerModels::EmbeddedConfig{6, 1, 7, 40, 188}));
    testing::SortformerFixtureOptions noMetadata;
    noMetadata.metadata.clear();
    // Missing metadata is no error: the model loads and just reports no geometry.
    EXPECT_FALSE(loadFixture(noMetadata).embeddedConfig());

    // A package is compiled on the way in; the package itself stays as it was.
    const fs::path packaged = root / "packaged" / "sortformer";
    // Only the package is written, with no compiled bundle beside it, so load has to compile it.
    const fs::path package = fs::path(modelOf(packaged)).replace_extension(".mlpackage");
    testing::writeSortformerModel(package, {});
    const auto models =
        SortformerModels::load(packaged, SortformerConfig::defaultConfig(), Units::cpuOnly);
    EXPECT_TRUE(fs::exists(package / "model.pt"));
    // A step on wholly empty input is valid and reports zero chunk frames, which also proves that
    // the compiled package runs.
    EXPECT_EQ(models.runMainModel({}, 0, {}, 0, {}, 0).chunkLength, 0);
    EXPECT_THROW(SortformerModels::load(root / "missing", SortformerConfig::defaultConfig()),
                 std::exception);
}

TEST(SortformerComputeUnits, LargeFp16HeadsRunOnTheCpuBelowEightGiB) {
    testing::LogCapture log;
    // Pretends the machine has the given memory, asks for the units, then restores the real reader
    // before returning so that no other test sees the fake value.
    const auto withMemory = [](double gib, const SortformerConfig& config) {
        SystemInfo::overridePhysicalMemoryReader(
            [gib] { return std::uint64_t(gib * double(1ull << 30)); });
        const auto units = SortformerModels::recommendedComputeUnits(config);
        SystemInfo::overridePhysicalMemoryReader({});
        return units;
    };
    // Same large head, different precision: only the fp16 form is held to the CPU.
    auto palettized = SortformerConfig::highContextV2_1();
    palettized.precision = SortformerConfig::ModelPrecision::palettized;
    EXPECT_EQ(withMemory(7.9, SortformerConfig::highContextV2_1()), Units::cpuOnly);
    EXPECT_EQ(withMemory(7.9, SortformerConfig::highContextV2()), Units::cpuOnly);
    // The limit is exclusive: exactly 8 GiB already gets all units, 7.9 does not.
    EXPECT_EQ(withMemory(8.0, SortformerConfig::highContextV2_1()), Units::all);
    EXPECT_EQ(withMemory(7.9, palettized), Units::all);
    EXPECT_EQ(withMemory(7.9, SortformerConfig::fastV2()), Units::all);
    std::size_t warnings = 0;
    for (const auto& m : log.messages("SortformerModels"))
        warnings += m.starts_with(
            "Loading large fp16 highContextV2_1 head on a 7.9GB computer with cpuOnly");
    // The prefix names the v2_1 variant, so the line for the other large head is not counted, and
    // the runs that got all units must have logged none.
    EXPECT_EQ(warnings, 1u);
}

TEST(SortformerComputeUnits, DefaultConfigurationFollowsTheCiVariable) {
    const char* before = std::getenv("CI");
    // Copied into a string at once, because the pointer from getenv may stop being valid when the
    // variable is changed below.
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("CI", "", 1);
    // An empty value still counts as set: the variable's presence decides, not its content.
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, Units::cpuAndNeuralEngine);
    EXPECT_TRUE(SortformerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    ::unsetenv("CI");
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, Units::all);
    // When CI was not set before, the unsetenv above has already restored that state.
    if (saved)
        ::setenv("CI", saved->c_str(), 1);
}

}  // namespace
}  // namespace murmeltide

namespace murmeltide {
namespace {

// Models with only some of the outputs: each missing one is named, a present "_out" output wins
// over its plain twin, and an empty "_out" length falls back to the plain one.
TEST_F(SortformerModelsTest, OutputsAreFoundByNameOrNamedWhenMissing) {
    struct Output {
        std::string name, type, value;
    };
    // A table row: the outputs a model offers, and the message expected when a step reads them.
    struct Case {
        std::vector<Output> outputs;
        std::string error;  // empty: the step succeeds
    };
    // The "_out" twin is all ones and the plain one all zeros, so the values tell which output was
    // read.
    const Output predsOut{"speaker_preds_out", "Float32", "torch.ones([1, 2, 4])"};
    const Output preds{"speaker_preds", "Float32", "torch.zeros([1, 2, 4])"};
    // Present but without elements, so the length has to come from the plain output, if there is
    // one.
    const Output emptyLengthsOut{"chunk_pre_encoder_lengths_out", "Int32",
                                 "torch.zeros([0], dtype=3)"};
    const Output lengths{"chunk_pre_encoder_lengths", "Int32", "torch.full([1], 5, dtype=3)"};
    const Output embs{"chunk_pre_encoder_embs", "Float32", "torch.ones([1, 1, 512])"};
    // The first model lacks all the outputs, so its message shows that predictions are looked up
    // first. The next two each get one lookup further before they fail, and the last has all it
    // needs.
    const Case cases[] = {
        {{{"other", "Float32", "torch.zeros([1])"}}, "Missing speaker_preds or speaker_preds_out"},
        {{preds, emptyLengthsOut, embs},
         "Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {{preds, emptyLengthsOut, lengths}, "Missing chunk_pre_encoder_embs_out"},
        {{preds, predsOut, emptyLengthsOut, lengths, embs}, ""},
    };
    int serial = 0;
    for (const Case& c : cases) {
        std::string types, values, manifest;
        for (const Output& o : c.outputs) {
            types += std::string(types.empty() ? "" : ", ") + "Tensor";
            // Values are joined by commas, and the forward body adds one more at the end: a single
            // output then reads (torch.zeros([1]),) and stays a tuple.
            values += std::string(values.empty() ? "" : ", ") + o.value;
            manifest += std::string(manifest.empty() ? "" : ", ") + R"({"name": ")" + o.name +
                        R"(", "dataType": ")" + o.type + R"(", "shape": [-1]})";
        }
        std::string inputs;
        for (const auto& [name, shape] : {std::pair{"chunk", "[1, 112, 128]"},
                                          {"chunk_lengths", "[1]"},
                                          {"spkcache", "[1, 188, 512]"},
                                          {"spkcache_lengths", "[1]"},
                                          {"fifo", "[1, 40, 512]"},
                                          {"fifo_lengths", "[1]"}})
            inputs += std::string(inputs.empty() ? "" : ", ") + R"({"name": ")" + name +
                      R"(", "dataType": ")" +
                      (std::string(name).ends_with("lengths") ? "Int32" : "Float32") +
                      R"(", "shape": )" + shape + "}";
        // Each case gets a folder of its own, Partial1 to Partial4, so no model is mistaken for
        // the one before.
        const fs::path set = root / ("Partial" + std::to_string(++serial)) / "sortformer";
        testing::writeCompiledModel(
            modelOf(set),
            "def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, "
            "spkcache_lengths: Tensor, fifo: Tensor, fifo_lengths: Tensor) -> Tuple[" +
                types + "]:\n    return (" + values + ",)\n",
            R"({"inputs": [)" + inputs + R"(], "outputs": [)" + manifest + "]}");
        // Kept outside the try block: loading must succeed even with outputs missing, and only the
        // step reports them.
        const auto models =
            SortformerModels::load(set, SortformerConfig::defaultConfig(), MLComputeUnits::cpuOnly);
        try {
            const auto out = models.runMainModel({}, 0, {}, 0, {}, 0);
            // Reached only if nothing was thrown, so a case that expects an error fails here.
            EXPECT_EQ(c.error, "");
            // Two frames of four speakers, all ones: the "_out" predictions won. The 5 below comes
            // from the plain lengths.
            EXPECT_EQ(out.predictions, std::vector<float>(8, 1.0f));
            EXPECT_EQ(out.chunkLength, 5);
        } catch (const SortformerError& e) {
            EXPECT_EQ(e.kind(), Kind::inferenceFailed);
            EXPECT_EQ(e.message(), c.error);
        }
    }
}

}  // namespace
}  // namespace murmeltide
