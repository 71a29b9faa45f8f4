// The SenseVoice recogniser: the greedy CTC decode and its tags, the vocabulary, the encoder's
// inputs and length cut, and the whole pipeline on the generated set in every precision.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <tuple>

#include "StreamingTestSupport.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/sensevoice/SenseVoiceManager.hpp"
#include "murmeltide/common/FileAccess.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::testing;

namespace {

// Logits [1, rows, V] in Float32 or Float16 whose row i is `rows[i]`.
MLMultiArrayPtr logits(const std::vector<std::vector<float>>& rows, bool half = false) {
    // The width comes from the first row, so there must be at least one row and no later row may
    // be shorter; a longer one would be cut without a word.
    const auto v = static_cast<std::int64_t>(rows.front().size());
    auto a =
        MLMultiArray::make({1, static_cast<std::int64_t>(rows.size()), v},
                           half ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::int64_t k = 0; k < v; ++k) {
            // The array is written through one flat index, row after row: with V = 8, id 3 of row
            // 2 lands at 2 * 8 + 3 = 19. Both precisions go through the same call, so a test can
            // compare them on equal values.
            a->setNumber(static_cast<std::int64_t>(r) * v + k,
                         rows[r][static_cast<std::size_t>(k)]);
        }
    }
    return a;
}

// `id` must lie in 0 to v - 1, since the index is not checked. The default width of 8 is why the
// decode tests below use ids up to 7.
std::vector<float> oneHot(std::int64_t id, std::int64_t v = 8) {
    std::vector<float> row(static_cast<std::size_t>(v), 0.0f);
    row[static_cast<std::size_t>(id)] = 1.0f;
    return row;
}

// Only the vocabulary is filled in, which is enough for `decode`: it works on logits handed to it
// and needs no model to run.
std::unique_ptr<SenseVoiceManager> withVocabulary(Vocabulary vocabulary) {
    SenseVoiceModels models;
    models.vocabulary = std::move(vocabulary);
    auto m = std::make_unique<SenseVoiceManager>();
    m->loadModels(std::move(models));
    return m;
}

TEST(SenseVoice, BucketsAndPrecisions) {
    // A length goes to the smallest bucket that holds it, so 128 stays and 129 moves up to 256.
    // The ends are clamped: -5 gets the first bucket, and 1801 gets 1800, so the caller has to cut
    // the audio itself.
    for (const auto& [frames, bucket] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{-5, 128},
                                                            {1, 128},
                                                            {128, 128},
                                                            {129, 256},
                                                            {513, 1024},
                                                            {1025, 1800},
                                                            {1801, 1800}}) {
        EXPECT_EQ(SenseVoiceConfig::bucket(frames), bucket) << frames;
    }
    EXPECT_EQ(senseVoicePrecisionFromString("fp32"), SenseVoiceEncoderPrecision::fp32);
    // Names are matched with their case; an unknown one gives nullopt, not a default precision.
    EXPECT_EQ(senseVoicePrecisionFromString("FP16"), std::nullopt);
}

TEST(SenseVoice, GreedyDecodeCountsRepeatsAfterABlankAndStopsAtTheValidRows) {
    const auto m = withVocabulary({{3, "\u2581c"}, {7, "\u2581g"}, {5, "<|en|>"}});
    std::vector<std::vector<float>> rows;
    // Id 0 is the blank. The pair 7 7 gives one "g", the blank lets the next 7 count again, and 3
    // 3 gives one "c". The pieces' word marks become spaces and the leading one is trimmed, hence
    // "g g c".
    for (std::int64_t id : {0, 7, 7, 0, 7, 3, 3}) {
        rows.push_back(oneHot(id));
    }
    for (bool half : {false, true}) {
        EXPECT_EQ(m->decode(*logits(rows, half), 7), "g g c") << half;
        EXPECT_EQ(m->decode(*logits(rows, half), 100), "g g c") << half;  // all rows, no more
        // The first three rows are 0 7 7, a single "g"; the second "g" sits in row 4 and must not
        // leak in.
        EXPECT_EQ(m->decode(*logits(rows, half), 3), "g") << half;
        EXPECT_EQ(m->decode(*logits(rows, half), 0), "") << half;
    }
    // Equal maxima choose the lower id; a NaN never wins.
    std::vector<float> tie(8, 0.0f);
    // Ids 3 and 7 tie at 2.0, so "c" in the result means 3 won; "g" would mean the later one did.
    // Id 1 holds the NaN and has no piece, so a win for it would lose the "c". The row before is
    // the tag of id 5, which leaves no text.
    tie[3] = tie[7] = 2.0f;
    tie[1] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(m->decode(*logits({oneHot(5), tie}), 2), "c");
    // Two dimensions are refused, because the decoder needs batch, rows and vocabulary.
    EXPECT_THROW(m->decode(*MLMultiArray::make({1, 4}, MLMultiArrayDataType::float32), 4),
                 ASRError);
}

TEST(SenseVoice, TagsAreRemoved) {
    for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
             {"<|en|><|NEUTRAL|><|Speech|><|woitn|>hello there", "hello there"},
             {"a<|x|>b", "ab"},
             {"<|a|b|>c", "<|a|b|>c"},  // a "|" inside makes it no tag
             {"<|open", "<|open"},
             {"<||>", ""},
             {"x |> <|", "x |> <|"}}) {
        EXPECT_EQ(SenseVoiceManager::removeTags(in), out) << in;
    }
    // After the tags, the text is trimmed of blanks but keeps a closing line break.
    const auto m = withVocabulary({{1, "<|en|>"}, {2, "\u2581hi\n"}});
    // The tag goes first and leaves " hi\n"; trimming then takes the space in front but not the
    // line break behind.
    EXPECT_EQ(m->decode(*logits({oneHot(1), oneHot(2)}), 2), "hi\n");
}

class SenseVoiceSetTest : public OfflineModelsTest {
protected:
    // The base class has to set up first, since the three sets are written under its `root`. They
    // differ in one property each: compiled models, packages, and half precision features.
    void SetUp() override {
        OfflineModelsTest::SetUp();
        writeSenseVoiceModelSet(root / "compiled");
        writeSenseVoiceModelSet(root / "packages", {.asPackages = true});
        writeSenseVoiceModelSet(root / "half", {.halfFeatures = true});
    }
};

// Before its set comes, a recogniser refuses every step instead of running a model it lacks.
TEST(SenseVoice, WithoutModelsEveryStepIsRefused) {
    SenseVoiceManager m;
    // A step that returns reaches ADD_FAILURE, and one that throws must report notInitialized, so
    // an error from further inside the pipeline does not pass.
    for (const auto& step : std::vector<std::function<void()>>{
             [&] { m.transcribe(senseVoiceAudio({1})); },
             [&] {
                 m.encode(*MLMultiArray::make({1, 10, 560}, MLMultiArrayDataType::float32));
             }}) {
        try {
            step();
            ADD_FAILURE();
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::notInitialized);
        }
    }
}

TEST_F(SenseVoiceSetTest, TranscribesInEveryPrecisionAndFromPackages) {
    // Level 0 is quiet and the others pick a word piece. The 0 between the two 2s keeps "world"
    // from merging with its repeat, and 3 is an ending without a word mark, so 2 3 reads "worlds".
    const auto audio = senseVoiceAudio({0, 1, 2, 0, 2, 3, 4, 0});
    using P = SenseVoiceEncoderPrecision;
    for (const auto& [folder, precision] :
         std::vector<std::pair<std::string, P>>{{"compiled", P::fp16},
                                                {"compiled", P::int8},
                                                {"compiled", P::fp32},
                                                {"packages", P::int8},
                                                {"half", P::fp16}}) {
        // The check counts compiled models only: it denies the folder of packages, although the
        // load below still succeeds from it.
        EXPECT_EQ(SenseVoiceModels::modelsExist(root / folder, precision), folder != "packages");
        SenseVoiceManager m;
        m.loadModels(SenseVoiceModels::load(root / folder, precision));
        // The tag rows are gone, and rows beyond the frames + 4 ("beyond") are never read.
        EXPECT_EQ(m.transcribe(audio), "hello world worlds again") << folder;
        // Empty audio is an empty text, not an error.
        EXPECT_EQ(m.transcribe({}), "");
    }
    // Only "0" and "+1"-style keys count; "x" in the fixture's vocabulary is skipped.
    const Vocabulary vocabulary = SenseVoiceModels::loadVocabulary(root / "compiled");
    EXPECT_EQ(vocabulary.count(0), 1u);
    EXPECT_EQ(vocabulary.size(), 6u + kSenseVoiceWords.size());
}

TEST_F(SenseVoiceSetTest, EncoderInputsAndTheFrameLimit) {
    // The download-and-load defaults send language 0 and text normalisation 15; others pass.
    for (const auto& [language, textNorm, tags] :
         std::vector<std::tuple<std::int32_t, std::int32_t, std::string>>{
             {SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm,
              "<|zh|><|woitn|>"},
             {3, 14, "<|en|><|withitn|>"}}) {
        SenseVoiceManager m({.language = language, .textNorm = textNorm});
        m.loadModels(SenseVoiceModels::load(root / "compiled", SenseVoiceEncoderPrecision::fp16));
        // A hundred quiet frames fall into the 128 bucket. The encoder puts 4 rows of its own in
        // front, so the output has 132 rows, of which 100 + 4 = 104 are valid.
        const auto features = m.preprocess(senseVoiceAudio(std::vector<int>(100, 0)));
        const auto [out, valid] = m.encode(*features);
        EXPECT_EQ(out->shape()[1], 128 + 4);  // padded to the bucket
        EXPECT_EQ(valid, 104);
        const Vocabulary tagNames = {
            {1, "<|zh|>"}, {2, "<|en|>"}, {3, "<|woitn|>"}, {4, "<|withitn|>"}};
        std::string seen;
        for (std::int64_t r = 0; r < 2; ++r) {
            // Starting below zero lets id 0 win a row of zeros; `at` then throws for it, so a
            // missing tag cannot pass unnoticed.
            double best = -1.0;
            std::int64_t id = 0;
            for (std::int64_t k = 0; k < out->shape()[2]; ++k) {
                // The first two rows are read directly from the output because `decode` would
                // strip the tags. They show which language and text normalisation reached the
                // model.
                if (out->numberAt(r * out->shape()[2] + k) > best) {
                    best = out->numberAt(r * out->shape()[2] + k);
                    id = k;
                }
            }
            seen += tagNames.at(static_cast<int>(id));
        }
        EXPECT_EQ(seen, tags);
    }

    SenseVoiceManager m;
    m.loadModels(SenseVoiceModels::load(root / "compiled", SenseVoiceEncoderPrecision::fp16));
    // The capture has to exist before the first transcription, or the warning would be missed.
    LogCapture capture;
    // A word on the last kept frame (1799) and on the first cut one (1800).
    std::vector<int> levels(1801, 0);
    levels[1799] = 1;
    // Were the cut to come one frame late, this level would add "again" to the text.
    levels[1800] = 4;
    EXPECT_EQ(m.transcribe(senseVoiceAudio(levels)), "hello");
    EXPECT_TRUE(capture.contains("Audio exceeds max length; truncating 1801 \u2192 1800 frames"));
    // Now exactly 1800 frames remain, which fit, so the count of warnings below stays at the one
    // from the first run.
    levels.pop_back();
    EXPECT_EQ(m.transcribe(senseVoiceAudio(levels)), "hello");
    EXPECT_EQ(capture.countContaining("Audio exceeds max length"), 1u);
}

TEST_F(SenseVoiceSetTest, MissingModelsAndVocabularies) {
    // The other precisions stay in the folder, so both the check and the load must look for the
    // encoder that was asked for.
    fs::remove_all(root / "compiled" / "SenseVoiceSmall_int8.mlmodelc");
    EXPECT_FALSE(
        SenseVoiceModels::modelsExist(root / "compiled", SenseVoiceEncoderPrecision::int8));
    try {
        SenseVoiceModels::load(root / "compiled", SenseVoiceEncoderPrecision::int8);
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ASR processing failed: SenseVoice model not found: SenseVoiceSmall_int8");
    }
    for (const char* bad : {R"({"1": 2})", "[1]", "7", ""}) {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // it is read. Wrong content, even an empty file, is an ASRError; a file that is absent is
        // a FileError, as checked after the loop.
        std::ofstream(root / "compiled" / "vocab.json", std::ios::trunc) << bad;
        EXPECT_THROW(SenseVoiceModels::loadVocabulary(root / "compiled"), ASRError) << bad;
    }
    fs::remove(root / "compiled" / "vocab.json");
    EXPECT_THROW(SenseVoiceModels::loadVocabulary(root / "compiled"), FileError);

    // Each step names the model whose output it did not get.
    for (const auto& [model, output, message] :
         std::vector<std::tuple<const char*, const char*, const char*>>{
             {"SenseVoicePreprocessor", "features",
              "SenseVoice preprocessor produced no `features`"},
             {"SenseVoiceSmall", "ctc_logits", "SenseVoice encoder produced no `ctc_logits`"}}) {
        const fs::path set = root / ("without-" + std::string(output));
        writeSenseVoiceModelSet(set);
        // The set still loads with the output renamed; the gap shows only when the step runs and
        // looks for it by name. Each case has its own folder, so one broken model does not disturb
        // the other case.
        renameModelOutput(set / (std::string(model) + ".mlmodelc"), output, "spare");
        SenseVoiceManager m;
        m.loadModels(SenseVoiceModels::load(set, SenseVoiceEncoderPrecision::fp16));
        expectProcessingFailed([&] { m.transcribe(senseVoiceAudio({1, 2})); }, message);
    }
}

}  // namespace
