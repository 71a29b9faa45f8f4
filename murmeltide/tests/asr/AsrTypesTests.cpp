/*
 * Checks the value types around recognition without running a model: configuration defaults, frame
 * arithmetic, JSON of results, joining of tokens into words, error texts and the constants of each
 * model version. Most tests are tables of inputs and exact expected values. Those values are
 * relied on elsewhere, since the blank id, layer count and hidden size have to fit the loaded
 * models, so a changed default shows up here first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "murmeltide/asr/ASRConfig.hpp"
#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"

using namespace murmeltide;

TEST(AsrConfigTest, DefaultsAndConcurrencyFloor) {
    const ASRConfig& d = ASRConfig::defaultConfig();
    EXPECT_EQ(d.sampleRate, 16000);
    EXPECT_EQ(d.tdtConfig, TdtConfig::defaultConfig());
    EXPECT_EQ(d.encoderHiddenSize, 1024);
    EXPECT_EQ(d.parallelChunkConcurrency, 4);
    EXPECT_TRUE(d.streamingEnabled);
    // Counted in samples: 480000 are 30 s at 16 kHz, or two full windows of 240000.
    EXPECT_EQ(d.streamingThreshold, 480000);
    EXPECT_TRUE(d.melChunkContext);
    EXPECT_FALSE(d.dualDecodeArbitration);
    const TdtConfig& t = TdtConfig::defaultConfig();
    EXPECT_EQ(t.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    // The default blank id is that of v3; other versions have their own, listed in the version
    // test below.
    EXPECT_EQ(t.blankId, 8192);
    EXPECT_EQ(t.maxSymbolsPerStep, 10);
    EXPECT_EQ(t.boundarySearchFrames, 20);
    EXPECT_EQ(t.maxTokensPerChunk, 150);
    EXPECT_EQ(t.consecutiveBlankLimit, 5);
    // Values below 1 are raised to 1, so 0 and -3 both become 1, and 8 stays. The type accepts
    // designated initialisers and thus has no constructor that could adjust the value; the floor
    // holds only after normalized().
    for (auto [given, kept] : {std::pair{0, 1}, {-3, 1}, {8, 8}}) {
        EXPECT_EQ(
            ASRConfig{.parallelChunkConcurrency = given}.normalized().parallelChunkConcurrency,
            kept);
    }
    // The v2 decoder always works with blank id 1024 and keeps everything else.
    TdtDecoderV2 v2(ASRConfig::defaultConfig());
    EXPECT_EQ(v2.config.tdtConfig.blankId, 1024);
    EXPECT_EQ(v2.config.tdtConfig.durationBins, t.durationBins);
}

TEST(AsrConstantsTest, FramesAndMinimumLength) {
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1280), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1281), 2);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(240000), 188);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(8000), 2400);
}

TEST(AsrResultTest, JsonWritesOnlyPresentOptionalFields) {
    ASRResult r;
    r.text = "hi";
    r.confidence = 0.5f;
    r.duration = 30;
    r.processingTime = 1.5;
    auto j = r.toJson();
    // The exact size proves that absent optional fields are left out and not written as null.
    EXPECT_EQ(j.size(), 4u);
    for (const char* key : {"text", "confidence", "duration", "processingTime"}) {
        EXPECT_TRUE(j.contains(key)) << key;
    }
    auto back = ASRResult::fromJson(j);
    EXPECT_FALSE(back.tokenTimings || back.performanceMetrics || back.ctcDetectedTerms ||
                 back.ctcAppliedTerms);
    // Optional fields written as null read as absent.
    for (const char* key :
         {"tokenTimings", "performanceMetrics", "ctcDetectedTerms", "ctcAppliedTerms"}) {
        j[key] = nullptr;
    }
    back = ASRResult::fromJson(j);
    EXPECT_FALSE(back.tokenTimings || back.performanceMetrics || back.ctcDetectedTerms ||
                 back.ctcAppliedTerms);
    // Audio duration over processing time: 30 / 1.5 = 20.
    EXPECT_FLOAT_EQ(r.rtfx(), 20.0f);

    // Token ids are 64-bit: one past the 32-bit range comes back as it went out.
    r.tokenTimings = std::vector<TokenTiming>{{" a", 3, 0.0, 0.08, 0.9f},
                                              {"b", std::int64_t{1} << 40, 0.08, 0.16, 0.5f}};
    r.ctcDetectedTerms = std::vector<std::string>{"Acme"};
    // Goes through text and back, so number formatting and parsing are tested along with the field
    // mapping.
    auto round = ASRResult::fromJson(nlohmann::json::parse(r.toJson().dump()));
    EXPECT_EQ(*round.tokenTimings, *r.tokenTimings);
    EXPECT_EQ(*round.ctcDetectedTerms, *r.ctcDetectedTerms);
    // Passing nullopt for the detected terms clears the earlier "Acme" and doesn't mean "keep".
    // Token timings aren't part of the call and carry over.
    auto rescored = r.withRescoring("new", std::nullopt, std::vector<std::string>{"x"});
    EXPECT_EQ(rescored.text, "new");
    EXPECT_FALSE(rescored.ctcDetectedTerms);
    EXPECT_EQ(rescored.tokenTimings, r.tokenTimings);

    auto token = TokenTiming{"a", 1, 0, 1, 1}.toJson();
    // Unlike the optional fields above, a token's id is required, and a missing one must raise an
    // error.
    token.erase("tokenId");
    EXPECT_THROW(TokenTiming::fromJson(token), nlohmann::json::exception);
    EXPECT_THROW(ASRResult::fromJson(nlohmann::json{{"text", 1}}), nlohmann::json::exception);
}

// A piece with the U+2581 mark or a leading space starts a new word, and other pieces extend the
// current one. A word's time runs from its first piece with text to its last one that isn't mere
// punctuation.
TEST(WordTimingTest, PiecesJoinIntoWords) {
    const std::string mark = "\u2581";
    // In the table, "<blank>" and "<pad>" are skipped without splitting "long". A bare mark opens
    // a word but gives it no time, so "word" starts at 0.5 and not at 0.0. In "yes?!'s" the "?!"
    // adds no time, whereas "'s" moves the end to 1.5. White space alone yields no word.
    struct Case {
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    } cases[] = {
        {{{mark + "he", 1, 0.0, 0.1, 1}, {"llo", 2, 0.1, 0.2, 1}, {mark + "you", 3, 0.3, 0.4, 1}},
         {{"hello", 0.0, 0.2}, {"you", 0.3, 0.4}}},
        {{{"lo", 1, 0.0, 0.1, 1},
          {"<blank>", 0, 0.1, 0.2, 1},
          {"<pad>", 0, 0.1, 0.2, 1},
          {"ng", 2, 0.2, 0.3, 1}},
         {{"long", 0.0, 0.3}}},
        {{{mark, 1, 0.0, 0.1, 1}, {"word", 2, 0.5, 0.6, 1}}, {{"word", 0.5, 0.6}}},
        {{{" ", 1, 0.0, 0.1, 1}, {"word", 2, 0.5, 0.6, 1}}, {{"word", 0.5, 0.6}}},
        {{{" \t", 1, 0.0, 0.1, 1}}, {}},
        {{}, {}},
        // A full stop emitted seconds after the word, at the end of the audio, keeps its text
        // and not its time; a punctuation piece that starts a word is a word of its own.
        {{{mark + "sched", 1, 17.68, 18.08, 1},
          {"ule", 2, 18.08, 18.40, 1},
          {".", 3, 22.24, 22.32, 1}},
         {{"schedule.", 17.68, 18.40}}},
        {{{mark + "yes", 1, 1.0, 1.2, 1}, {"?!", 2, 1.2, 1.3, 1}, {"'s", 3, 1.3, 1.5, 1}},
         {{"yes?!'s", 1.0, 1.5}}},
        {{{mark + "so", 1, 0.0, 0.2, 1}, {mark + ",", 2, 0.2, 0.3, 1}},
         {{"so", 0.0, 0.2}, {",", 0.2, 0.3}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buildWordTimings(c.tokens), c.words);
    }
}

// Compares the complete messages, so rewording one of them means changing this test too.
TEST(AsrErrorTest, Descriptions) {
    EXPECT_STREQ(ASRError::fileAccessFailed("/a/b.wav", "gone").what(),
                 "Failed to access audio file at /a/b.wav: gone");
    EXPECT_STREQ(ASRError::notInitialized().what(),
                 "AsrManager not initialized. Call initialize() first.");
    EXPECT_STREQ(ASRError::invalidAudioData().what(),
                 "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    EXPECT_STREQ(ASRError::processingFailed("x").what(), "ASR processing failed: x");
    EXPECT_STREQ(AsrModelsError::modelNotFound("Decoder.mlmodelc", "/m/v3").what(),
                 "ASR model 'Decoder.mlmodelc' not found at: /m/v3");
    EXPECT_STREQ(AsrModelsError::modelCompilationFailed("bad").what(),
                 "Failed to compile ASR models: bad. Try deleting the models and re-downloading.");
    // The cases no condition of this build raises, each with its kind.
    const std::pair<MurmeltideError, std::string> others[] = {
        {ASRError::unsupportedPlatform("not here"), "not here"},
        {ASRError::streamingConversionFailed("disk full"),
         "Streaming audio conversion failed: disk full"},
        {ASRError::encoderInstantiationFailed("x"), "Encoder model failed to instantiate: x"},
        {ASRError::modelLoadFailed(), "Failed to load Parakeet TorchScript models."},
        {ASRError::modelCompilationFailed(),
         "TorchScript model compilation failed after recovery attempts."},
        {AsrModelsError::downloadFailed("offline"), "Failed to download ASR models: offline"},
        {AsrModelsError::loadingFailed("no joint"), "Failed to load ASR models: no joint"},
    };
    // The table stores each error by value as a MurmeltideError, so the text has to survive
    // conversion to that type.
    for (const auto& [error, text] : others)
        EXPECT_EQ(error.what(), text);
    // The kind is read from the specific error types, as the table above keeps only the common
    // one.
    EXPECT_EQ(ASRError::modelLoadFailed().kind(), ASRError::Kind::modelLoadFailed);
    EXPECT_EQ(AsrModelsError::downloadFailed("").kind(), AsrModelsError::Kind::downloadFailed);
}

TEST(AsrModelVersionTest, ConstantsAndFrontEnd) {
    // One version with the constants its decoder state and hidden-size check need. The 110m set
    // differs from v2 and v3 in having one layer, a hidden size of 512 and a fused encoder.
    struct Row {
        AsrModelVersion v;
        int layers, blank, hidden;
        bool fused;
    } rows[] = {{AsrModelVersion::v2, 2, 1024, 1024, false},
                {AsrModelVersion::v3, 2, 8192, 1024, false},
                {AsrModelVersion::tdtCtc110m, 1, 1024, 512, true},
                {AsrModelVersion::tdtJa, 2, 3072, 1024, false}};
    for (const auto& r : rows) {
        EXPECT_EQ(decoderLayers(r.v), r.layers);
        EXPECT_EQ(blankId(r.v), r.blank);
        EXPECT_EQ(encoderHiddenSize(r.v), r.hidden);
        EXPECT_EQ(hasFusedEncoder(r.v), r.fused);
        // No model is loaded into the set, so the answer must follow from the version alone.
        AsrModels set;
        set.version = r.v;
        EXPECT_EQ(set.usesSplitFrontend(), !r.fused);
    }
}
