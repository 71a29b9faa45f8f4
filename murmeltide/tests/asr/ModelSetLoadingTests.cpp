/*
 * Checks, on small generated model sets, which parts a load returns, which compute units they get,
 * how vocabularies are parsed and which error a damaged folder gives. Each test has the fixture
 * write a set under root, then uses it as it is or removes, renames or rewrites a file before
 * asking again. The hub is offline, so downloadAndLoad can succeed only with what already lies on
 * disk. Most of the tests go through AsrModels; the last one covers the per-language loader and
 * its choice of encoder.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "ParakeetLanguageSets.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/asr/ParakeetLanguageModels.hpp"
#include "murmeltide/hub/ModelHub.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
namespace fixture = murmeltide::testing;

namespace {

class ModelSetTest : public fixture::OfflineModelsTest {
protected:
    // Replaces the vocabulary of the v3 set, so writeTdtModelSet(root) has to run first: an
    // ofstream does not create folders and would fail here without a word. The stream is a
    // temporary, closed at the end of the statement, so the text is on disk before the next load
    // reads it.
    void writeVocabulary(const std::string& text) {
        std::ofstream(root / "parakeet-tdt-0.6b-v3" / "parakeet_vocab.json") << text;
    }
};

}  // namespace

TEST_F(ModelSetTest, LoadsAVersionFolderAndReportsProgress) {
    const fs::path folder = fixture::writeTdtModelSet(root);
    auto set = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3,
                               ParakeetEncoderPrecision::int8, MLComputeUnits::cpuAndGPU);
    ASSERT_TRUE(set.preprocessor && set.encoder && set.decoder && set.joint);
    EXPECT_FALSE(set.ctcHead);
    EXPECT_EQ(set.version, AsrModelVersion::v3);
    // The units passed to load reach the encoder only. The preprocessor stays on the CPU, and the
    // decoder keeps the set's own configuration.
    EXPECT_EQ(set.preprocessor->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(set.encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(set.decoder->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(set.configuration.computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(set.vocabulary.at(2), "llo");
    EXPECT_EQ(set.joint->folder().filename(), "JointDecisionv3.mlmodelc");

    // Offline, the hub's loader finds the set complete and loads it as it is.
    std::vector<DownloadProgress> reports;
    const auto fetched = AsrModels::downloadAndLoad(
        folder, std::nullopt, AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
        MLComputeUnits::cpuAndGPU, [&](const DownloadProgress& p) { reports.push_back(p); });
    EXPECT_EQ(fetched.encoder->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().fractionCompleted, 1.0);

    // A directory named otherwise reads the sibling version folder; download finds it complete
    // and returns the directory it was given without asking the hub.
    const fs::path elsewhere = root / "somewhere";
    EXPECT_TRUE(AsrModels::load(elsewhere).decoder);
    EXPECT_EQ(AsrModels::download(elsewhere), elsewhere);
    EXPECT_TRUE(
        AsrModels::modelsExist(elsewhere, AsrModelVersion::v3, ParakeetEncoderPrecision::int8));
    // Precision is part of the check: the same files that are complete for int8 do not count as an
    // int4 set.
    EXPECT_FALSE(
        AsrModels::modelsExist(elsewhere, AsrModelVersion::v3, ParakeetEncoderPrecision::int4));
}

TEST_F(ModelSetTest, FusedSetLoadsWithoutAnyCtcHead) {
    const fs::path folder =
        fixture::writeTdtModelSet(root, fixture::tdtFixtureFor("parakeet-tdt-ctc-110m"));
    auto set = AsrModels::load(folder, std::nullopt, AsrModelVersion::tdtCtc110m);
    EXPECT_FALSE(set.encoder);
    EXPECT_FALSE(set.ctcHead);
    EXPECT_FALSE(set.usesSplitFrontend());
    EXPECT_TRUE(set.decoder && set.joint && set.preprocessor);
}

// The head is optional: one that will not load, and a hub that cannot be asked for it, are
// each a warning, and the set loads without it.
TEST_F(ModelSetTest, AFusedSetLoadsWhenItsCtcHeadFailsEitherWay) {
    const fs::path folder =
        fixture::writeTdtModelSet(root, fixture::tdtFixtureFor("parakeet-tdt-ctc-110m"));
    // The empty folder passes for a head that is present, so the load tries it and fails; the
    // offline hub is then asked and fails too. One call thus yields both warnings checked below.
    fs::create_directories(folder / "CtcHead.mlmodelc");  // no model inside
    fixture::LogCapture log;
    auto set = AsrModels::downloadAndLoad(folder, std::nullopt, AsrModelVersion::tdtCtc110m);
    EXPECT_FALSE(set.ctcHead);
    EXPECT_TRUE(set.decoder && set.joint && set.preprocessor);
    EXPECT_TRUE(log.contains("AsrModels", "CTC head model found but failed to load: " +
                                              (folder / "CtcHead.mlmodelc").string()));
    bool unavailable = false;
    for (const std::string& m : log.messages("AsrModels"))
        unavailable = unavailable || m.starts_with(
                                         "CTC head model not available: Murmeltide "
                                         "offline mode: ");
    EXPECT_TRUE(unavailable);
}

// In a process of its own, whose host line is not written yet: a set loaded where it lies writes
// it, as one the hub delivers does.
TEST_F(ModelSetTest, ALoadFromTheFolderLogsTheHostOnce) {
    // The threadsafe style runs the test binary again for the child instead of only forking, so
    // the child starts with fresh process-wide state even if earlier tests have already logged the
    // host line.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path folder = fixture::writeTdtModelSet(root);
    // A failed expectation inside the child would not reach the parent, so the count travels as
    // the exit code: exactly one host line over two loads gives 0, none or two give 1.
    EXPECT_EXIT(
        {
            fixture::LogCapture log;
            AsrModels::load(folder);
            AsrModels::load(folder);
            int lines = 0;
            for (const std::string& m : log.messages("DownloadUtils"))
                lines += m.starts_with("Host environment: ") ? 1 : 0;
            fs::remove_all(root);  // the child's own copy: it ends before TearDown
            std::_Exit(lines == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ModelSetTest, AMissingModelIsTheLoadsErrorAndOfflineKeepsTheCache) {
    const fs::path folder = fixture::writeTdtModelSet(root);
    fs::remove_all(folder / "Decoder.mlmodelc");
    try {
        AsrModels::load(folder);
        // ADD_FAILURE does not leave the test, so the offline half below is still checked.
        ADD_FAILURE() << "loaded without a decoder";
    } catch (const DomainError& e) {
        EXPECT_EQ(std::string(e.what()), "Model file not found: Decoder.mlmodelc");
    }
    EXPECT_THROW(AsrModels::downloadAndLoad(folder), DownloadError);
    // The encoder is still there after the failed download, which shows that the attempt did not
    // clear the folder.
    EXPECT_TRUE(fs::exists(folder / "Encoder.mlmodelc"));
}

TEST_F(ModelSetTest, VocabularyShapes) {
    const fs::path folder = fixture::writeTdtModelSet(root);
    // In an array the position is the id, so "c" is found under 2.
    writeVocabulary(R"(["a", "b", "c"])");
    auto vocabulary = AsrModels::loadVocabulary(folder, AsrModelVersion::v3);
    EXPECT_EQ(vocabulary.size(), 3u);
    EXPECT_EQ(vocabulary.at(2), "c");
    // Keys are read as signed integers and an entry whose key is not one is dropped: "x" goes,
    // while 0, -1 and +7 stay, which makes 3.
    writeVocabulary(R"({"0": "a", "x": "b", "-1": "c", "+7": "d"})");
    vocabulary = AsrModels::loadVocabulary(folder, AsrModelVersion::v3);
    EXPECT_EQ(vocabulary.size(), 3u);
    EXPECT_EQ(vocabulary.at(-1), "c");
    EXPECT_EQ(vocabulary.at(7), "d");

    // Two messages are told apart: valid JSON of the wrong shape, such as a bare number or a piece
    // that is not a string, and text that does not parse. 1e400 is too large for a double and
    // counts as the second kind.
    struct Case {
        const char* text;
        const char* description;
    } failures[] = {
        {"42", "Failed to load ASR models: Vocabulary file has unexpected format"},
        {R"({"1": 2})", "Failed to load ASR models: Vocabulary file has unexpected format"},
        {"{not json", "Failed to load ASR models: Vocabulary parsing failed"},
        {R"(["a", 1e400])", "Failed to load ASR models: Vocabulary parsing failed"},
    };
    for (const auto& c : failures) {
        writeVocabulary(c.text);
        try {
            AsrModels::loadVocabulary(folder, AsrModelVersion::v3);
            ADD_FAILURE() << c.text;
        } catch (const AsrModelsError& e) {
            EXPECT_STREQ(e.what(), c.description);
        }
    }
    fs::remove(folder / "parakeet_vocab.json");
    try {
        AsrModels::loadVocabulary(folder, AsrModelVersion::v3);
        FAIL();
    } catch (const AsrModelsError& e) {
        EXPECT_EQ(e.kind(), AsrModelsError::Kind::modelNotFound);
    }
}

TEST_F(ModelSetTest, VersionFromPathAndConfigurations) {
    fixture::writeTdtModelSet(root, fixture::tdtFixtureFor("parakeet-tdt-0.6b-v2"));
    // The version is taken from the folder's name without regard to case, so the capitals still
    // lead to the v2 set written above.
    EXPECT_TRUE(AsrModels::modelsExist(root / "PARAKEET-TDT-0.6B-V2"));
    EXPECT_FALSE(AsrModels::modelsExist(root / "unnamed"));  // tests v3, absent here

    const char* original = std::getenv("CI");
    // The value is copied because the pointer from getenv may not survive the setenv below;
    // nullopt records that CI was not set at all.
    const std::optional<std::string> saved =
        original ? std::optional<std::string>(original) : std::nullopt;
    setenv("CI", "", 1);
    EXPECT_EQ(AsrModels::optimizedConfiguration().computeUnits, MLComputeUnits::cpuOnly);
    unsetenv("CI");
    EXPECT_EQ(AsrModels::optimizedConfiguration(false).computeUnits,
              MLComputeUnits::cpuAndNeuralEngine);
    // If CI was not set before, the unsetenv above has already restored that state. The
    // expectations in between do not leave the test, so a failing one cannot skip this.
    if (saved) {
        setenv("CI", saved->c_str(), 1);
    }
    EXPECT_FALSE(AsrModels::optimizedConfiguration(false).allowLowPrecisionAccumulationOnGPU);
    EXPECT_TRUE(AsrModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(AsrModels::requiredModelNames().size(), 4u);
    EXPECT_THROW(AsrModels::isModelValid(AsrModelVersion::v3, ParakeetEncoderPrecision::int8),
                 ASRError);
}

using fixture::JapaneseSet;

TEST_F(ModelSetTest, PerLanguageSetWithoutAJoint) {
    const fs::path folder = fixture::writeTdtModelSet(root, fixture::tdtFixtureFor("parakeet-ja"));
    auto set = ParakeetLanguageModels<JapaneseSet>::load(folder, std::nullopt, false);
    EXPECT_TRUE(set.preprocessor && set.encoder && set.decoder);
    EXPECT_FALSE(set.joint);
    // The blank id belongs to the language set and is not derived from the vocabulary, which has
    // only 5 entries here.
    EXPECT_EQ(set.blankId, 3072);
    EXPECT_EQ(set.vocabulary.size(), 5u);
    EXPECT_TRUE(ParakeetLanguageModels<JapaneseSet>::modelsExist(folder));
    // Present: loaded as it lies (the hub is offline, so any request would fail).
    EXPECT_EQ(ParakeetLanguageModels<JapaneseSet>::downloadAndLoad(folder, std::nullopt, false)
                  .vocabulary.size(),
              5u);

    // A local copy, so the changes below do not reach the descriptor that other callers get.
    auto descriptor = ParakeetLanguageModelDescriptor::of<JapaneseSet>();
    using ParakeetLanguageModelsCore::chooseEncoder;
    // The pair is the encoder's file name and a label for its precision.
    EXPECT_EQ(chooseEncoder(descriptor, false),
              (std::pair<std::string, std::string>{"Encoder.mlmodelc", "fp32"}));
    // Without int8 support the request for it is ignored, and the label is "default" whatever the
    // caller asked.
    descriptor.supportsInt8Encoder = false;
    EXPECT_EQ(chooseEncoder(descriptor, true).second, "default");
    descriptor.supportsInt8Encoder = true;
    // A separate full-precision file name takes effect when int8 is not requested.
    descriptor.fullPrecisionEncoderFileName = "EncoderFp32.mlmodelc";
    EXPECT_EQ(chooseEncoder(descriptor, false).first, "EncoderFp32.mlmodelc");
    // Only the full-precision encoder on disk is enough.
    fs::rename(folder / "Encoder.mlmodelc", folder / "EncoderFp32.mlmodelc");
    EXPECT_TRUE(ParakeetLanguageModelsCore::modelsExist(descriptor, folder));

    // The sizes count the entries that survive. In the second text only "0" and "+2" are integers;
    // in the third, ten digits of "0000000001" still mean 1 and -2147483648 is the lowest 32-bit
    // int, while 2147483648 is one past the highest.
    struct Case {
        const char* text;
        std::size_t size;
    } vocabularies[] = {{R"(["a", "b"])", 2},
                        {R"({"0": "a", "x": "b", "": "c", "+2": "d"})", 2},
                        // Judged by value, not digit count; beyond int is dropped.
                        {R"({"0000000001": "a", "-2147483648": "b", "2147483648": "c"})", 2}};
    for (const auto& c : vocabularies) {
        // The encoder was renamed above, which does not matter from here on: loadVocabulary is
        // given the folder and needs only vocab.json.
        std::ofstream(folder / "vocab.json") << c.text;
        EXPECT_EQ(ParakeetLanguageModels<JapaneseSet>::loadVocabulary(folder).size(), c.size);
    }
    // A number beyond a double's range is invalid JSON, not an error of another kind.
    for (const char* bad : {R"({"0": 1})", "[1, 2]", R"(["a", 1e400])"}) {
        std::ofstream(folder / "vocab.json") << bad;
        try {
            ParakeetLanguageModels<JapaneseSet>::loadVocabulary(folder);
            ADD_FAILURE() << bad;
        } catch (const AsrModelsError& e) {
            // Unlike AsrModels::loadVocabulary, this loader gives one message for both a wrong
            // shape and text that does not parse.
            EXPECT_STREQ(e.what(),
                         "Failed to load ASR models: Failed to parse vocab.json - "
                         "expected array or dictionary format");
        }
    }
}
