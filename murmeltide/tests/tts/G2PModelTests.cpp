/*
 * Runs the English and the multilingual G2P models on tiny generated models instead of trained
 * ones. The fixture points XDG_CACHE_HOME at a folder of its own; helpers write models there, and
 * a model object finds them through the cache or through a folder passed to its constructor.
 * Loading happens at first use, so the files or the environment can change between constructing a
 * model and calling it. Results come back as phonemes or nullopt, while load and prediction
 * failures are exceptions whose kind and text are checked. The last tests cover name parsing and
 * need no files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "G2PFixtures.hpp"
#include "TinyModels.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/tts/frontend/TtsSettings.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"
#include "murmeltide/tts/g2p/MultilingualG2PModel.hpp"

using namespace murmeltide::tts;
namespace fs = std::filesystem;
using Phonemes = std::optional<std::vector<std::string>>;

namespace {

// A temporary synthesis cache (XDG_CACHE_HOME) and the CI variable unset for the test.
class G2PCache : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name is part of the path, so tests do not meet each other's models even when
        // they run in the same process.
        root_ = fs::temp_directory_path() /
                ("g2p-cache-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(root_);
        // The value is copied into a string before the variable is changed, because the pointer
        // from getenv may not stay valid after unsetenv or setenv.
        if (const char* ci = std::getenv("CI"))
            savedCI_ = ci;
        ::unsetenv("CI");
        if (const char* xdg = std::getenv("XDG_CACHE_HOME"))
            savedXdg_ = xdg;
        ::setenv("XDG_CACHE_HOME", root_.c_str(), 1);
    }
    void TearDown() override {
        if (savedCI_)
            ::setenv("CI", savedCI_->c_str(), 1);
        if (savedXdg_)
            ::setenv("XDG_CACHE_HOME", savedXdg_->c_str(), 1);
        else
            ::unsetenv("XDG_CACHE_HOME");
        fs::remove_all(root_);
    }
    // This is the folder that a model constructed without a path reads. SetUp does not create it,
    // so a test starts with no models until it writes some.
    fs::path kokoro() const { return root_ / "murmeltide" / "Models" / "kokoro"; }
    fs::path root_;
    // nullopt records that the variable was not set, which is different from being set to an empty
    // string.
    std::optional<std::string> savedCI_, savedXdg_;
};

TEST_F(G2PCache, CacheFolderFollowsXdgCacheHome) {
    // The call also creates the folder, as the next check shows. It reads the environment every
    // time: after the changes below the same call returns another path. A relative XDG_CACHE_HOME
    // is ignored, and the folder under HOME is used instead.
    EXPECT_EQ(TtsCacheDirectory::baseDirectory(), root_ / "murmeltide");
    EXPECT_TRUE(fs::is_directory(root_ / "murmeltide"));
    ::setenv("XDG_CACHE_HOME", "relative/path", 1);
    ::setenv("HOME", root_.c_str(), 1);
    EXPECT_EQ(TtsCacheDirectory::baseDirectory(), root_ / ".cache" / "murmeltide");
    EXPECT_TRUE(fs::is_directory(root_ / ".cache" / "murmeltide"));
}

TEST_F(G2PCache, EnglishModelTransliteratesWithTheDecodersContract) {
    murmeltide::testing::writeEnglishG2P(kokoro());
    G2PModel model;  // from the cache folder, like the shared instance
    // Positions from 2 and the -10000 mask: no marker. Unknown characters (and "H", no case
    // folding) become unk and are skipped, "+9" is id 9.
    EXPECT_EQ(model.phonemize("hello"), (Phonemes{{"h", "ɛ", "l", "l", "oʊ"}}));
    // "H" is skipped as unknown, "e" gives ɛ and "x" gives "ks", which is one phoneme of two
    // letters. A word with nothing known in it, like "zzz" below, gives nullopt and not an empty
    // list.
    EXPECT_EQ(model.phonemize("Hex"), (Phonemes{{"ɛ", "ks"}}));
    EXPECT_EQ(model.phonemize(""), std::nullopt);
    EXPECT_EQ(model.phonemize("zzz"), std::nullopt);

    // With this variant decoding does not stop by itself, so the step limit has to end it. What
    // was decoded up to then is returned, one phoneme for each step, and reaching the limit is not
    // an error.
    murmeltide::testing::writeEnglishG2P(root_ / "endless", "endless");
    G2PModel endless(root_ / "endless");
    auto capped = endless.phonemize("he");
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->size(), static_cast<std::size_t>(G2PModel::maxDecodeSteps));

    murmeltide::testing::writeEnglishG2P(root_ / "short", "short");
    G2PModel shortLogits(root_ / "short");
    // The exception is caught by hand because its kind matters and EXPECT_THROW checks only the
    // type. ADD_FAILURE is reached only if nothing was thrown.
    try {
        shortLogits.phonemize("hello");
        ADD_FAILURE() << "no failure";
    } catch (const G2PModelError& e) {
        EXPECT_EQ(e.kind(), G2PModelError::Kind::decoderPredictionFailed);
    }
}

TEST_F(G2PCache, EnglishModelFilesMissingWithAndWithoutCI) {
    // Constructing the model without its files succeeds. The same object is used for the whole
    // test, which also shows that a failed load is not remembered: each later call looks at the
    // folder again and reports what is missing then.
    G2PModel model;
    const std::string vocab = (kokoro() / "g2p_vocab.json").string();
    try {
        model.phonemize("hello");
        ADD_FAILURE() << "no failure";
    } catch (const G2PModelError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to load G2P g2p_vocab.json: g2p_vocab.json not found at " + vocab);
    }
    ::setenv("CI", "true", 1);
    ::testing::internal::CaptureStderr();
    // With CI set, missing files turn from an exception into nullopt plus a line on stderr, so a
    // caller cannot tell them from an unreadable word by the result alone.
    EXPECT_EQ(model.phonemize("hello"), std::nullopt);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "G2P unavailable in CI, returning nil for word: hello"),
              std::string::npos);
    EXPECT_THROW(model.ensureModelsLoaded(), G2PModelError);  // the rule is phonemize's only
    ::unsetenv("CI");

    fs::create_directories(kokoro());
    // Empty tables are a valid vocabulary. Loading therefore gets past this file and fails at the
    // encoder, which shows the order in which the files are checked.
    std::ofstream(kokoro() / "g2p_vocab.json") << R"({"grapheme_to_id": {}, "id_to_phoneme": {}})";
    try {
        model.ensureModelsLoaded();
        ADD_FAILURE() << "no failure";
    } catch (const G2PModelError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to load G2P TorchScript model: G2PEncoder.mlmodelc not found at " +
                      (kokoro() / "G2PEncoder.mlmodelc").string());
    }
}

TEST_F(G2PCache, UnreadableOrNonJsonVocabularyIsTheFileSystemsOrParsersError) {
    // A vocabulary that cannot be read is not a malformed one: the read error comes through as
    // it is, naming the file.
    fs::create_directories(kokoro() / "g2p_vocab.json");
    G2PModel model;
    try {
        // A folder stands where the vocabulary file should be. The path exists, so the "not found"
        // error does not apply, and the failure comes from reading it.
        model.ensureModelsLoaded();
        ADD_FAILURE() << "no failure";
    } catch (const murmeltide::FileError& e) {
        EXPECT_NE(std::string(e.what()).find("g2p_vocab.json"), std::string::npos) << e.what();
    }
    // Nor is one that is not JSON: the parser's error names the file and where it stopped.
    fs::remove(kokoro() / "g2p_vocab.json");
    // The text breaks off inside the first object, so it is well-formed up to its end and only the
    // parser can refuse it.
    std::ofstream(kokoro() / "g2p_vocab.json") << "{\"grapheme_to_id\": {\"a\": 4,";
    try {
        model.ensureModelsLoaded();
        ADD_FAILURE() << "no failure";
    } catch (const murmeltide::FileError& e) {
        EXPECT_EQ(e.kind(), murmeltide::FileError::Kind::invalidContent);
        const std::string text = e.what();
        // rfind with position 0 looks only at the start of the string, so this checks that the
        // message begins with the path.
        EXPECT_EQ(text.rfind("Cannot read \"" + (kokoro() / "g2p_vocab.json").string() + "\": ", 0),
                  0u)
            << text;
        EXPECT_NE(text.find("parse error"), std::string::npos) << text;
    }
}

// A model that answers, but not under the output name the next stage reads, is that stage's
// prediction failure.
TEST_F(G2PCache, AMissingModelOutputFailsItsStage) {
    murmeltide::testing::writeEnglishG2P(root_ / "en");
    // The encoder itself still runs; only the name of its result has changed. The failure counts
    // as the encoder's and not as that of the decoder, which would have used the result.
    murmeltide::testing::renameModelOutput(root_ / "en" / "G2PEncoder.mlmodelc",
                                           "encoder_hidden_states", "hidden");
    try {
        G2PModel(root_ / "en").phonemize("hello");
        ADD_FAILURE() << "no failure";
    } catch (const G2PModelError& e) {
        EXPECT_EQ(e.kind(), G2PModelError::Kind::encoderPredictionFailed);
        EXPECT_EQ(std::string(e.what()), "G2P encoder prediction failed.");
    }

    using K = MultilingualG2PError::Kind;
    const struct {
        const char* model;
        const char* output;
        K kind;
        const char* text;
    } cases[] = {
        {"MultilingualG2PEncoder.mlmodelc", "last_hidden_state", K::encoderPredictionFailed,
         "Multilingual G2P encoder prediction failed."},
        {"MultilingualG2PDecoder.mlmodelc", "logits", K::decoderPredictionFailed,
         "Multilingual G2P decoder prediction failed."},
    };
    // Each case renames an output in one model and leaves the other intact. The kind of the error
    // then shows which stage noticed it.
    for (const auto& c : cases) {
        const fs::path dir = root_ / c.model;
        murmeltide::testing::writeMultilingualG2P(dir);
        murmeltide::testing::renameModelOutput(dir / c.model, c.output, "renamed");
        try {
            MultilingualG2PModel(dir).phonemize("x", MultilingualG2PLanguage::italian);
            ADD_FAILURE() << c.model;
        } catch (const MultilingualG2PError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.model;
            EXPECT_EQ(std::string(e.what()), c.text) << c.model;
        }
    }
}

TEST(G2PVocabulary, RefusesWrongTypesAndIdsBeyond32Bits) {
    // Entries with unusable keys are skipped without an error: "ab" is longer than one character
    // and "x1" is not a number. "é" is kept although it takes two bytes in UTF-8, because
    // characters are counted and not bytes.
    auto v = G2PModel::parseVocabulary(
        R"({"grapheme_to_id": {"a": 4, "ab": 5, "é": 6}, "id_to_phoneme": {"12": "x", "x1": "y", "-3": "z"},
            "bos_token_id": 0, "eos_token_id": "two"})");
    EXPECT_EQ(v.graphemeToId.size(), 2u);  // "ab" is two characters
    EXPECT_EQ(v.idToPhoneme.size(), 2u);
    EXPECT_EQ(v.idToPhoneme.at(-3), "z");
    EXPECT_EQ(v.bosTokenId, 0);
    EXPECT_EQ(v.eosTokenId, 2);  // not an integer: the default stays
    // An unusable value refuses the whole vocabulary, unlike an unusable key. 4294967300 is 2^32 +
    // 4, which would turn into the plausible id 4 if it were cut to 32 bits; -2147483649 is one
    // below the smallest 32-bit integer.
    for (const char* bad :
         {R"([])", R"({"id_to_phoneme": {}})", R"({"grapheme_to_id": {}, "id_to_phoneme": []})",
          R"({"grapheme_to_id": {"a": "1"}, "id_to_phoneme": {}})",
          R"({"grapheme_to_id": {"a": 1.5}, "id_to_phoneme": {}})",
          R"({"grapheme_to_id": {"a": 4294967300}, "id_to_phoneme": {}})",
          R"({"grapheme_to_id": {"a": -2147483649}, "id_to_phoneme": {}})",
          R"({"grapheme_to_id": {}, "id_to_phoneme": {"1": 2}})"}) {
        try {
            G2PModel::parseVocabulary(bad);
            ADD_FAILURE() << bad;
        } catch (const G2PModelError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Failed to load G2P g2p_vocab.json: invalid JSON structure")
                << bad;
        }
    }
}

TEST_F(G2PCache, ByteLevelModelDecodesBytes) {
    murmeltide::testing::writeMultilingualG2P(kokoro());
    MultilingualG2PModel model;
    // The echo gives back "<por-bz>: olá" without its space.
    EXPECT_EQ(model.phonemize("olá", MultilingualG2PLanguage::brazilianPortuguese),
              (Phonemes{{"<", "p", "o", "r", "-", "b", "z", ">", ":", "o", "l", "á"}}));

    // A byte's id is its value plus 3, so 'h', which is 104, becomes 107. The bytes 0 to 255 thus
    // take the ids 3 to 258.
    const int h = 'h' + 3, i = 'i' + 3;
    struct Case {
        std::string variant;
        std::vector<int> tokens;
        Phonemes expected;
    };
    // The last two cases differ on purpose: white space that was decoded and then removed leaves
    // an empty list, while no decoded byte at all gives nullopt. The lone 0xC3 would need a second
    // byte, so the text is invalid and also gives nullopt.
    const std::vector<Case> cases = {
        {"list", {2, 299, h, 0, 259, i}, Phonemes{{"h", "i"}}},  // 0, 2 and ids above 258 dropped
        {"list", {0xC3 + 3}, std::nullopt},                      // a cut UTF-8 sequence
        {"list", {' ' + 3, '\t' + 3}, Phonemes{std::vector<std::string>{}}},  // white space only
        {"list", {2}, std::nullopt},                                          // nothing at all
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const fs::path dir = root_ / ("byte-" + std::to_string(k));
        murmeltide::testing::writeMultilingualG2P(dir, cases[k].variant, cases[k].tokens);
        EXPECT_EQ(
            MultilingualG2PModel(dir).phonemize("x", MultilingualG2PLanguage::americanEnglish),
            cases[k].expected)
            << k;
    }
    // The model repeats 'a', which gives one phoneme for each step, so the length of the result
    // equals the step limit.
    murmeltide::testing::writeMultilingualG2P(root_ / "endless", "endless", {'a' + 3});
    auto capped =
        MultilingualG2PModel(root_ / "endless").phonemize("x", MultilingualG2PLanguage::spanish);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->size(), static_cast<std::size_t>(MultilingualG2PModel::maxDecodeSteps));
}

// The same rule as for the English model: missing files throw and name the first one that is
// absent, and with CI set the same object returns nullopt instead.
TEST_F(G2PCache, ByteLevelModelMissing) {
    MultilingualG2PModel model;
    try {
        model.phonemize("x", MultilingualG2PLanguage::french);
        ADD_FAILURE() << "no failure";
    } catch (const MultilingualG2PError& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "Failed to load multilingual G2P TorchScript model: MultilingualG2PEncoder.mlmodelc "
            "not found at " +
                (kokoro() / "MultilingualG2PEncoder.mlmodelc").string());
    }
    ::setenv("CI", "1", 1);
    EXPECT_EQ(model.phonemize("x", MultilingualG2PLanguage::french), std::nullopt);
}

TEST(MultilingualG2PLanguage, NamesAndVoices) {
    using namespace multilingualG2PLanguage;
    EXPECT_EQ(promptPrefix(MultilingualG2PLanguage::brazilianPortuguese), "<por-bz>: ");
    // Raw values have to match exactly, including their case, as the refusal of "ENG-US" shows.
    EXPECT_EQ(fromRawValue("eng-uk"), MultilingualG2PLanguage::britishEnglish);
    EXPECT_EQ(fromRawValue("ENG-US"), std::nullopt);
    // The language comes from the prefix of the voice name, and the rest of the name plays no part
    // here. The letter alone is not enough ("z"), upper case is refused and so is an unknown
    // prefix such as "xx".
    EXPECT_EQ(fromVoice("zf_001"), MultilingualG2PLanguage::mandarinChinese);
    EXPECT_EQ(fromVoice("pm_santa"), MultilingualG2PLanguage::brazilianPortuguese);
    for (const char* none : {"z", "", "AF_heart", "xx_1"})
        EXPECT_EQ(fromVoice(none), std::nullopt) << none;
    EXPECT_EQ(allCases().size(), 9u);
}

TEST(TtsComputeUnitPreset, ParsesForgivingly) {
    using namespace ttsComputeUnitPreset;
    // Parsing ignores case and knows aliases such as "M5", but it does not trim spaces or take an
    // underscore for a hyphen.
    EXPECT_EQ(parse("GPU"), TtsComputeUnitPreset::cpuAndGpu);
    EXPECT_EQ(parse("CPU-ONLY"), TtsComputeUnitPreset::cpuOnly);
    EXPECT_EQ(parse("M5"), TtsComputeUnitPreset::aneTailGpu);
    for (const char* none : {" gpu", "cpu_only", ""})
        EXPECT_EQ(parse(none), std::nullopt) << none;
    // Both names of a preset have to lead back to it. A preset added to allCases is covered here
    // without further changes.
    for (TtsComputeUnitPreset p : allCases()) {
        EXPECT_EQ(parse(optionName(p)), p);
        EXPECT_EQ(fromRawValue(rawValue(p)), p);
    }
    // Unlike parse, fromRawValue takes only the exact raw value, so a spelling with other capitals
    // is refused.
    EXPECT_EQ(fromRawValue("all-ane"), std::nullopt);
    EXPECT_EQ(fromRawValue("Default"), std::nullopt);
    // nullopt is a regular answer here and not a failure: the default preset has no single setting
    // to report, so callers must handle it.
    EXPECT_EQ(uniformComputeUnits(TtsComputeUnitPreset::defaultPreset), std::nullopt);
    EXPECT_EQ(uniformComputeUnits(TtsComputeUnitPreset::allAne),
              murmeltide::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(std::string(TTSError::modelNotFound("x").what()), "Model x not found");
}

}  // namespace
