// The Mandarin Paraformer recogniser: buckets, integrate-and-fire, the vocabulary and the whole
// pipeline on the generated set in both precisions, compiled from packages too.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <tuple>

#include "StreamingTestSupport.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/paraformer/ParaformerManager.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/common/FileAccess.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;

namespace {

using Frames = std::vector<std::vector<float>>;

// The bucket is the smallest size that holds the frames, with each limit belonging to its own
// bucket: 128 stays at 128, 129 moves to 256. Above 1800 the largest bucket is returned although
// the frames do not fit, so the bucket alone is no proof that the input is short enough.
TEST(Paraformer, Buckets) {
    for (const auto& [frames, bucket] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 128},
                                                            {128, 128},
                                                            {129, 256},
                                                            {256, 256},
                                                            {257, 512},
                                                            {512, 512},
                                                            {513, 1024},
                                                            {1024, 1024},
                                                            {1025, 1800},
                                                            {100000, 1800}}) {
        EXPECT_EQ(ParaformerConfig::bucket(frames), bucket) << frames;
    }
}

// Weights add up frame by frame, and an embedding fires when the sum reaches 1. It is the weighted
// sum of the frames gathered so far, less the current frame's share beyond the threshold. After
// the last frame a tail weight of 0.45 is added, which can fire the rest but contributes no frame
// of its own.
TEST(Paraformer, IntegrateAndFire) {
    // The second value is ten times the first in both frames, so a mix-up between frames or
    // dimensions shows in the result.
    const Frames two = {{1.0f, 10.0f}, {2.0f, 20.0f}};
    struct Case {
        std::vector<float> weights;
        Frames fired;
    };
    // The last case traced: 2.5 fires frame 0 once and keeps 1.5. The next frame adds 0, fires
    // again and leaves 0.5, giving 1.5 x 1 - 0.5 x 2 = 0.5 and 1.5 x 10 - 0.5 x 20 = 5. The tail
    // then reaches only 0.95.
    for (const Case& c : std::vector<Case>{
             {{0.2f, 0.3f}, {}},               // 0.5 + 0.45 stays below 1
             {{0.3f, 0.3f}, {{0.9f, 9.0f}}},   // the tail step fires what was gathered
             {{0.6f, 0.6f}, {{1.4f, 14.0f}}},  // 0.6 x frame 0 + 0.4 x frame 1; 0.2 dropped
             {{1.0f, 0.0f}, {{1.0f, 10.0f}}},  // reaching the threshold counts
             // One fire a frame: the remainder of 1.5 fires at the next frame, less that frame's
             // share beyond the threshold.
             {{2.5f, 0.0f}, {{1.0f, 10.0f}, {0.5f, 5.0f}}},
         }) {
        const auto fired = ParaformerManager::continuousIntegrateAndFire(two, c.weights);
        // Fatal, because the loop below indexes the expected list by the fired count.
        ASSERT_EQ(fired.size(), c.fired.size()) << ::testing::PrintToString(c.weights);
        for (std::size_t i = 0; i < fired.size(); ++i) {
            for (std::size_t d = 0; d < 2; ++d) {
                EXPECT_NEAR(fired[i][d], c.fired[i][d], 1e-5)
                    << ::testing::PrintToString(c.weights);
            }
        }
    }
    // No frames: the tail alone (0.45) fires nothing.
    EXPECT_TRUE(ParaformerManager::continuousIntegrateAndFire({}, {}).empty());
}

// A vocabulary is either an object from id to piece or an array whose index is the id. In an
// object the whole key has to be an integer: "+7" and "-1" count, while "7a" is skipped without an
// error.
TEST(Paraformer, Vocabularies) {
    const auto object =
        ParaformerModels::parseVocabulary(R"({"+7": "七", "-1": "负", "7a": "x", "3": "三"})");
    EXPECT_EQ(object, (std::map<std::int64_t, std::string>{{-1, "负"}, {3, "三"}, {7, "七"}}));
    EXPECT_EQ(ParaformerModels::parseVocabulary(R"(["<blank>", "你"])").at(1), "你");
    // A value that is not a string, a wrong top level, broken JSON and empty text all give the
    // same message. Only a file that cannot be read is told apart, as a FileError.
    for (const char* bad : {R"({"1": 2})", "[1, 2]", "\"text\"", "{\"1\": \"a\"", ""}) {
        try {
            ParaformerModels::parseVocabulary(bad);
            ADD_FAILURE() << bad;
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "ASR processing failed: Failed to parse vocab.json (expected array or dict)");
        }
    }
    EXPECT_THROW(ParaformerModels::loadVocabulary("/nonexistent"), FileError);
}

class ParaformerSetTest : public OfflineModelsTest {
protected:
    // Writes the same models twice, once compiled and once as packages, so a test can load either
    // form and expect equal text.
    void SetUp() override {
        OfflineModelsTest::SetUp();
        writeParaformerModelSet(root / "compiled");
        writeParaformerModelSet(root / "packages", {.asPackages = true});
    }
};

// Before its set comes, a recogniser refuses every step instead of running a model it lacks.
TEST(Paraformer, WithoutModelsEveryStepIsRefused) {
    ParaformerManager m;
    for (const auto& step : std::vector<std::function<void()>>{
             [&] { m.transcribe(paraformerAudio({1})); },
             [&] { m.runPreprocessor(paraformerAudio({1})); },
             [&] {
                 // The array is well formed, so the refusal can only come from the missing models
                 // and not from a bad shape.
                 m.runCifAlphas(MLMultiArray::make({1, 4, 512}, MLMultiArrayDataType::float32), 4);
             }}) {
        try {
            step();
            ADD_FAILURE();
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
        }
    }
}

TEST_F(ParaformerSetTest, TranscribesInBothPrecisionsAndFromPackages) {
    // Levels stand for words, and 0 is a quiet stretch that adds nothing to the text. The Chinese
    // characters are joined directly, while "ok" is set off by a space.
    const auto audio = paraformerAudio({1, 2, 0, 3, 4, 9});
    for (const auto& [folder, precision] : std::vector<std::pair<std::string, ParaformerPrecision>>{
             {"compiled", ParaformerPrecision::fp16},
             {"compiled", ParaformerPrecision::int8},
             {"packages", ParaformerPrecision::int8}}) {
        // Only compiled models count as existing. The packages give false here although the load
        // two lines on succeeds, so false does not mean that a load must fail.
        EXPECT_EQ(ParaformerModels::modelsExist(root / folder, precision), folder == "compiled");
        ParaformerManager m;
        m.loadModels(ParaformerModels::load(root / folder, precision));
        EXPECT_EQ(m.transcribe(audio), "你好世界 ok") << folder;
        // Having nothing to recognise is not an error: no samples and pure silence both give empty
        // text.
        EXPECT_EQ(m.transcribe({}), "");
        EXPECT_EQ(m.transcribe(silence(2.0)), "");
    }
    // A package is compiled into a temporary folder that goes once the model has loaded.
    EXPECT_FALSE(fs::exists(root / "packages" / "ParaformerEncoder.mlmodelc"));

    const fs::path wav = root / "speech.wav";
    const auto bytes = AudioWAV::data(audio, 16000, false);
    // The stream is a temporary, closed at the end of this statement. The bytes are therefore on
    // disk before transcribeFile opens the file.
    std::ofstream(wav, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ParaformerManager fromFile;
    fromFile.loadModels(ParaformerModels::load(root / "compiled", ParaformerPrecision::fp16));
    EXPECT_EQ(fromFile.transcribeFile(wav), "你好世界 ok");
    EXPECT_THROW(fromFile.transcribeFile(root / "missing.wav"), std::exception);
}

// Two separate limits apply: the input is cut at 512 frames, and at most 128 fired embeddings are
// decoded. Each part of the test stays clear of the other limit.
TEST_F(ParaformerSetTest, LongAudioIsCutAt512FramesAnd128Tokens) {
    ParaformerManager m;
    m.loadModels(ParaformerModels::load(root / "compiled", ParaformerPrecision::fp16));
    // 510 quiet frames, "你" on frames 510 and 511, "好" on 513 and 514: beyond the cut.
    std::vector<float> audio(510 * 960, 0.0f);
    const auto tail = paraformerAudio({1, 2});
    // Five frames of 960 samples: two for each word and one quiet frame between them. With the 510
    // before them that makes 515.
    audio.insert(audio.end(), tail.begin(), tail.begin() + 5 * 960);
    LogCapture capture;
    EXPECT_EQ(m.transcribe(audio), "你");
    EXPECT_TRUE(capture.contains("audio too long (515 frames); truncating to 512"));
    // 512 frames pass without the warning.
    audio.resize(512 * 960);
    EXPECT_EQ(m.transcribe(audio), "你");
    // The count is still the 1 from the first call, so exactly 512 frames are within the limit.
    EXPECT_EQ(capture.countContaining("audio too long"), 1u);

    // 150 words fire 150 embeddings; only the first 128 are decoded.
    std::vector<int> levels;
    // A word and its gap take three frames, so 150 words need about 450 and stay below the cut at
    // 512. Only the token limit can shorten this text.
    for (int i = 0; i < 150; ++i) {
        levels.push_back(1 + i % 4);
    }
    const std::string text = m.transcribe(paraformerAudio(levels));
    EXPECT_EQ(text.size(), 128u * 3u);  // one three-byte character each
    // 12 bytes are the first four characters at three bytes each, so the cut falls between
    // characters.
    EXPECT_EQ(text.substr(0, 12), "你好世界");
}

// Problems show at different times: a missing or broken model fails the load, while a missing
// output is noticed only when a transcription reaches that step.
TEST_F(ParaformerSetTest, MissingModelsAndOutputs) {
    fs::remove_all(root / "compiled" / "ParaformerCifAlphas.mlmodelc");
    try {
        ParaformerModels::load(root / "compiled", ParaformerPrecision::fp16);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ASR processing failed: Paraformer model not found: ParaformerCifAlphas");
    }
    EXPECT_FALSE(ParaformerModels::modelsExist(root / "compiled", ParaformerPrecision::fp16));
    // A broken package is refused before anything is copied.
    fs::remove(root / "packages" / "ParaformerDecoder.mlpackage" / "manifest.json");
    EXPECT_THROW(ParaformerModels::load(root / "packages", ParaformerPrecision::fp16),
                 MLRuntimeError);

    // Each step names the model whose output it did not get.
    for (const auto& [model, output, message] :
         std::vector<std::tuple<const char*, const char*, const char*>>{
             {"ParaformerPreprocessor", "features",
              "Paraformer preprocessor produced no `features`"},
             {"ParaformerEncoder", "enc_out", "Paraformer encoder produced no `enc_out`"},
             {"ParaformerCifAlphas", "alphas", "Paraformer CifAlphas produced no `alphas`"},
             {"ParaformerDecoder", "logits", "Paraformer decoder produced no `logits`"}}) {
        // Each case gets its own fresh set. In a shared folder an earlier renamed output would
        // stop the pipeline before the step under test.
        const fs::path set = root / ("without-" + std::string(output));
        writeParaformerModelSet(set);
        // The model still loads and runs, but its result comes out under a name that the
        // recogniser does not read.
        renameModelOutput(set / (std::string(model) + ".mlmodelc"), output, "spare");
        ParaformerManager m;
        m.loadModels(ParaformerModels::load(set, ParaformerPrecision::fp16));
        expectProcessingFailed([&] { m.transcribe(paraformerAudio({1, 2})); }, message);
    }
}

}  // namespace
