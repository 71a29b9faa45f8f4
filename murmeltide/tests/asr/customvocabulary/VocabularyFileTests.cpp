// Vocabulary files in both formats, term clean-up, the thresholds with their environment
// overrides, and the BPE and CTC tokenizers on real files.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "LogCapture.hpp"
#include "OfflineModelsTest.hpp"
#include "TinyModels.hpp"
#include "murmeltide/asr/customvocabulary/CtcTokenizer.hpp"
#include "murmeltide/asr/customvocabulary/CustomVocabulary.hpp"
#include "murmeltide/asr/customvocabulary/VocabularyRescorer.hpp"
#include "murmeltide/common/FileAccess.hpp"

using namespace murmeltide;
namespace fs = std::filesystem;
namespace fixture = murmeltide::testing;
using Ids = std::vector<std::int64_t>;

namespace {

class FilesTest : public fixture::OfflineModelsTest {
protected:
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::create_directories(root);
        const fs::path p = root / name;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

std::vector<std::string> texts(const CustomVocabularyContext& v) {
    std::vector<std::string> out;
    for (const auto& t : v.terms) {
        out.push_back(t.text);
    }
    return out;
}

}  // namespace

TEST_F(FilesTest, PlainTextLinesAliasesAndComments) {
    const auto v = CustomVocabularyContext::load(
        write("v.txt",
              "Kubernetes: k8s, kube\r\nterm:\n: alias\na:b:c\na, b\n  # note\nC# tips\v"
              "x\u2028y\u2029z\u0085w\f\n\n\t\n"));
    EXPECT_EQ(texts(v), (std::vector<std::string>{"Kubernetes", "term", "a", "a, b", "C# tips", "x",
                                                  "y", "z", "w"}));
    EXPECT_EQ(v.terms[0].aliases, (std::vector<std::string>{"k8s", "kube"}));
    EXPECT_EQ(v.terms[0].weight, 10.0f);
    EXPECT_EQ(v.terms[0].textLowercased, "kubernetes");
    EXPECT_FALSE(v.terms[1].aliases.has_value());
    EXPECT_EQ(v.terms[2].aliases, (std::vector<std::string>{"b:c"}));
    EXPECT_FALSE(v.terms[0].tokenIds || v.terms[0].ctcTokenIds || v.terms[0].minSimilarity);
    EXPECT_EQ(v.minTermLength, 3);
    EXPECT_FLOAT_EQ(v.minSimilarity, 0.52f);

    // Empty, blank, and a JSON document behind a byte-order mark: all plain text.
    for (const std::string& bytes : {std::string(), std::string(" \n\t\r\n")}) {
        const auto empty = CustomVocabularyContext::load(write("e.txt", bytes));
        EXPECT_TRUE(empty.terms.empty());
        EXPECT_FLOAT_EQ(empty.alpha, 0.5f);
        EXPECT_FLOAT_EQ(empty.minCtcScore, -12.0f);
        EXPECT_FLOAT_EQ(empty.minCombinedConfidence, 0.54f);
    }
    const auto bom =
        CustomVocabularyContext::load(write("bom.json", "\xEF\xBB\xBF{\"terms\": []}"));
    EXPECT_EQ(bom.terms.size(), 1u);  // the whole line is one term
    EXPECT_THROW(CustomVocabularyContext::load(write("bad.txt", "ok\n\xC3\x28\n")), std::exception);
    EXPECT_THROW(CustomVocabularyContext::load(root / "missing.txt"), std::exception);
}

TEST_F(FilesTest, JsonTermsWarningsAndThresholds) {
    fixture::LogCapture capture;
    const auto v = CustomVocabularyContext::load(write("v.json", R"(  {
        "alpha": 0.7, "minSimilarity": 5, "minTermLength": 4, "extra": [1],
        "terms": [
          {"text": "Café"}, {"text": "R2-D2", "weight": 2},
          {"text": "alpha\nbeta", "aliases": ["  ", "a\tb", "x"]}, {"text": "\t"},
          {"text": "Hi", "minSimilarity": 1.7, "tokenIds": [1, 2], "textLowercased": "no"},
          {"text": "Lo", "minSimilarity": -0.2, "ctcTokenIds": [9007199254740993, -4], "aliases": null},
          {"text": "Hi"}]})"));
    EXPECT_EQ(texts(v), (std::vector<std::string>{"Café", "R2-D2", "alphabeta", "Hi", "Lo", "Hi"}));
    EXPECT_FLOAT_EQ(v.alpha, 0.7f);
    EXPECT_FLOAT_EQ(v.minSimilarity, 5.0f);  // vocabulary values are not clamped
    EXPECT_EQ(v.minTermLength, 4);
    EXPECT_FLOAT_EQ(v.minCtcScore, -12.0f);
    EXPECT_EQ(v.terms[1].weight, 2.0f);
    EXPECT_FALSE(v.terms[0].weight.has_value());
    // Aliases are cleaned but not trimmed; only empty ones go.
    EXPECT_EQ(v.terms[2].aliases, (std::vector<std::string>{"  ", "ab", "x"}));
    EXPECT_EQ(v.terms[3].minSimilarity, 1.0f);
    EXPECT_EQ(v.terms[3].tokenIds, (Ids{1, 2}));
    EXPECT_EQ(v.terms[3].textLowercased, "hi");
    EXPECT_EQ(v.terms[4].minSimilarity, 0.0f);
    EXPECT_EQ(v.terms[4].ctcTokenIds, (Ids{9007199254740993, -4}));
    const auto warnings = capture.messages("CustomVocabulary");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "Term 'Café': contains diacritics - consider adding ASCII alias",
                            "Term 'R2-D2': contains numbers, contains unusual characters",
                            "Term 'alpha\nbeta': contains control characters",
                            "Term '\t': contains control characters",
                            "Term '\t' is empty after sanitization, skipping"}));

    // The encoding writes only what is there, and reads back the same terms.
    const nlohmann::json encoded = v.terms[3].toJson();
    EXPECT_EQ(encoded.dump(), R"({"minSimilarity":1.0,"text":"Hi","tokenIds":[1,2]})");
    EXPECT_EQ(CustomVocabularyTerm::fromJson(encoded), v.terms[3]);
    CustomVocabularyConfig config;
    config.terms = {CustomVocabularyTerm("x")};
    EXPECT_EQ(config.toJson().dump(), R"({"terms":[{"text":"x"}]})");
}

TEST_F(FilesTest, JsonThatDoesNotDecodeFailsWhole) {
    const char* bad[] = {
        R"({"alpha": 1})",                                   // no terms
        R"({"terms": [{"weight": 1}]})",                     // a term without text
        R"({"terms": [], "minTermLength": 2.5})",            // not a whole number
        R"({"terms": [{"text": "a", "weight": 1e39}]})",     // beyond a float
        R"({"terms": [{"text": "a", "tokenIds": [1.5]}]})",  // not an id
        R"({"terms": [{"text": "a", "tokenIds": [18446744073709551615]}]})",
        R"({"terms": [{"text": "a", "aliases": [1]}]})",
        R"({"terms": [{"text": 5}]})",
        R"({"terms": [{"text": "a", "weight": 1e400}]})",
        R"({"terms": [)",
    };
    for (const char* json : bad) {
        EXPECT_THROW(CustomVocabularyContext::load(write("bad.json", json)), std::exception)
            << json;
    }
    // 100,000 levels of nesting: an error or a value, never a crash.
    std::string deep =
        R"({"terms": [], "x": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_NO_FATAL_FAILURE({
        try {
            CustomVocabularyContext::load(write("deep.json", deep));
        } catch (const std::exception&) {
        }
    });
}

// A vocabulary file comes from anyone: bounded in its size, a term's length and the count of
// terms, read only when it is a regular file (a FIFO or a device never holds the reader), each
// refusal one sentence that quotes nothing of the file.
TEST_F(FilesTest, HostileFilesAreRefusedInOneSentenceWithoutTheirContent) {
    using V = CustomVocabularyContext;
    std::string many;
    for (std::size_t i = 0; i < V::maxTerms; ++i)
        many += "term" + std::to_string(i) + ": !!!, ...\n";
    many += std::string("nul\0byte", 8) + "\n";
    const std::string longest(V::maxTermCharacters, 'x');
    // At the bounds: taken whole.
    const auto v = V::load(write("many.txt", many.substr(0, many.rfind("term")) +
                                                 std::string("nul\0byte", 8) + ": " + longest));
    ASSERT_EQ(v.terms.size(), V::maxTerms);
    EXPECT_EQ(v.terms[5].aliases, (std::vector<std::string>{"!!!", "..."}));
    EXPECT_EQ(v.terms.back().text, std::string("nul\0byte", 8));
    EXPECT_EQ(v.terms.back().aliases, (std::vector<std::string>{longest}));

    const fs::path folder = root / "a-folder";
    fs::create_directories(folder);
    const fs::path fifo = root / "terms.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string secret = "hunter2-token-9f8e7d";
    const fs::path linked = root / "linked.json";
    fs::create_symlink(write("secret.json", "{\"token\": " + secret + "}"), linked);
    std::string huge = "{\"terms\": [" + std::string(V::maxFileBytes, ' ') + "]}";

    const std::pair<fs::path, std::string> cases[] = {
        {write("toomany.txt", many), "it holds more than 10000 terms"},
        {write("longterm.txt", "ok\n" + longest + "y\n"), "term 2 is longer than 100 characters"},
        {write("longalias.txt", "ok: " + longest + "y\n"), "term 1 is longer than 100 characters"},
        {write("longterm.json", R"({"terms": [{"text": "a"}, {"text": ")" + longest + "é\"}]}"),
         "term 2 is longer than 100 characters"},
        {write("huge.json", huge), "it is larger than 4 MB"},
        {"/dev/zero", "it is not a regular file"},
        {fifo, "it is not a regular file"},
        {folder, "it is not a regular file"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file.string());
        try {
            V::load(file);
            ADD_FAILURE() << "accepted";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot read \"" + file.string() + "\": " + reason);
        }
    }
    // A link to a file that is not a vocabulary: refused, and its bytes stay out of the message.
    try {
        V::load(linked);
        ADD_FAILURE() << "accepted";
    } catch (const FileError& e) {
        EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("last read"), std::string::npos) << e.what();
    }
}

// A term is boosted only with enough characters, a letter or a digit among them; counted as a
// reader sees characters, so an accent written as its own mark adds none.
TEST(VocabularyTermsTest, AListBoostsSomethingOnlyWithATermLongEnoughWithALetterOrDigit) {
    struct Case {
        std::vector<std::string> terms;
        int minTermLength;
        bool boostable;
    } cases[] = {
        {{}, 3, false},
        {{"ab", "!!!", "--- ..."}, 3, false},
        {{"ab", "abc"}, 3, true},
        {{"1-2"}, 3, true},
        {{"e\u0301e"}, 3, false},
        {{"e\u0301ee"}, 3, true},
        {{"ab"}, 2, true},
        {{"!!"}, 1, false},
        {{"Kubernetes"}, 11, false},
    };
    for (const auto& c : cases) {
        CustomVocabularyContext v;
        for (const auto& t : c.terms)
            v.terms.emplace_back(t);
        v.minTermLength = c.minTermLength;
        EXPECT_EQ(v.hasBoostableTerm(), c.boostable)
            << ::testing::PrintToString(c.terms) << " " << c.minTermLength;
    }
}

// A list of a thousand odd terms says so in a few lines, not a thousand.
TEST_F(FilesTest, TermWarningsAreSaidInAFewLines) {
    fixture::LogCapture capture;
    std::string json = R"({"terms": [)";
    for (int i = 0; i < 1000; ++i)
        json += std::string(i == 0 ? "" : ",") + R"({"text": "R2D)" + std::to_string(i) + "\"}";
    const auto v = CustomVocabularyContext::load(write("odd.json", json + "]}"));
    EXPECT_EQ(v.terms.size(), 1000u);
    const auto warnings = capture.messages("CustomVocabulary");
    ASSERT_EQ(warnings.size(), 11u);
    EXPECT_EQ(warnings.front(), "Term 'R2D0': contains numbers, contains unusual characters");
    EXPECT_EQ(warnings.back(), "990 more terms have warnings like those above");
}

TEST(ContextBiasingTest, SizeTiers) {
    for (auto [n, similarity] : {std::pair{0, 0.50f},
                                 {1, 0.50f},
                                 {10, 0.50f},
                                 {11, 0.55f},
                                 {100, 0.55f},
                                 {101, 0.60f},
                                 {-3, 0.50f}}) {
        const auto tier = ContextBiasingConstants::vocabSizeConfig(n);
        EXPECT_FLOAT_EQ(tier.minSimilarity, similarity) << n;
        EXPECT_FLOAT_EQ(tier.cbw, 4.5f);
    }
}

// The cases run in one child process, so the variables never leak into other tests; the child
// exits with the number of cases that read wrong and names them on standard error.
TEST(ContextBiasingDeathTest, EnvironmentOverrides) {
    namespace c = ContextBiasingConstants;
    const auto run = [] {
        int wrong = 0;
        const auto check = [&](const char* name, const char* value, auto read, auto expected) {
            ::setenv(name, value, 1);
            if (!(read() == expected)) {
                std::fprintf(stderr, "%s='%s' read wrong\n", name, value);
                ++wrong;
            }
            ::unsetenv(name);
        };
        const auto pivot = [] { return c::shortTermCbwTaperPivot(); };
        for (auto [value, expected] : {std::pair{"4", 4},
                                       {"+4", 4},
                                       {" 4", 1},
                                       {"4.0", 1},
                                       {"", 1},
                                       {"-", 1},
                                       {"+-4", 1},
                                       {"99999999999999999999", 1},
                                       {"-2", -2}}) {
            check("MURMELTIDE_CBW_TAPER_PIVOT", value, pivot, static_cast<std::int64_t>(expected));
        }
        const auto exponent = [] { return c::shortTermCbwTaperExponent(); };
        for (auto [value, expected] : {std::pair{"1.5", 1.5f},
                                       {"1e0", 1.0f},
                                       {"0x1p1", 2.0f},
                                       {"1.5x", 2.0f},
                                       {" 1.5", 2.0f},
                                       {"", 2.0f}}) {
            check("MURMELTIDE_CBW_TAPER_EXP", value, exponent, expected);
        }
        const auto rescue = [] { return c::spotterRescueEnabled(); };
        for (auto [value, expected] : {std::pair{"OFF", false},
                                       {"No", false},
                                       {"0", false},
                                       {"TRUE", true},
                                       {"maybe", true},
                                       {"disabled", true}}) {
            check("MURMELTIDE_SPOTTER_RESCUE", value, rescue, expected);
        }
        check(
            "MURMELTIDE_SPOTTER_MIN_SIM", "0.7", [] { return c::spotterRescueMinSimilarity(); },
            0.7f);
        check(
            "MURMELTIDE_SPOTTER_MIN_SIM_MULTI", "inf",
            [] { return std::isinf(c::spotterRescueMultiWordMinSimilarity()); }, true);
        // The rescorer's defaults read the same variables, once per process.
        ::setenv("MURMELTIDE_CBW_TAPER_PIVOT", "4", 1);
        ::setenv("MURMELTIDE_SPOTTER_RESCUE", "off", 1);
        const auto probe = [] {
            const auto& d = VocabularyRescorer::Config::defaultConfig();
            return std::to_string(d.shortTermCbwTaperPivot) + " " +
                   std::to_string(d.spotterRescueEnabled);
        };
        const auto first = probe();
        ::setenv("MURMELTIDE_CBW_TAPER_PIVOT", "9", 1);
        if (first != "4 0" || probe() != "4 0") {
            std::fprintf(stderr, "defaults read %s\n", first.c_str());
            ++wrong;
        }
        std::exit(wrong);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(ContextBiasingTest, DefaultsWithoutEnvironment) {
    namespace c = ContextBiasingConstants;
    EXPECT_EQ(c::shortTermCbwTaperPivot(), 1);
    EXPECT_FLOAT_EQ(c::shortTermCbwTaperExponent(), 2.0f);
    EXPECT_FLOAT_EQ(c::spotterRescueMinSimilarity(), 0.0f);
    EXPECT_FLOAT_EQ(c::spotterRescueMultiWordMinSimilarity(), 0.0f);
    EXPECT_TRUE(c::spotterRescueEnabled());
}

// ---- tokenizers -------------------------------------------------------------------------------

namespace {

class TokenizerTest : public FilesTest {
protected:
    fs::path folderWith(const nlohmann::json& tokenizer) {
        const fs::path folder = root / "tok";
        fs::create_directories(folder);
        std::ofstream(folder / "tokenizer.json") << tokenizer.dump();
        return folder;
    }
    nlohmann::json bpe(nlohmann::json vocab, nlohmann::json merges) {
        return {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
    }
};

std::string what(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST_F(TokenizerTest, MergesByRankAndMapsSymbols) {
    const auto folder = folderWith(bpe({{"a", 1},
                                        {"b", 2},
                                        {"c", 3},
                                        {"ab", 4},
                                        {"abc", 5},
                                        {"\u2581", 6},
                                        {"<unk>", 7},
                                        {"\t", 8}},
                                       {"a b", "ab c", "nospace", " ", "a  b c"}));
    const auto tok = BpeTokenizer::load(folder);
    EXPECT_EQ(tok->merges().size(), 3u);  // "a  b c" is the pair ("a", " b c")
    EXPECT_EQ(tok->merges()[2].second, " b c");
    EXPECT_EQ(tok->encode("abcab", false), (Ids{5, 4}));
    EXPECT_EQ(tok->encode("", false), Ids{});
    EXPECT_EQ(tok->encode("", true), Ids{6});
    EXPECT_EQ(tok->encode("A  b", false), (Ids{1, 6, 6, 2}));  // two spaces, two marks
    EXPECT_EQ(tok->encode("a\tz", true), (Ids{6, 1, 8, 7}));   // the tab stays; z is unknown
    EXPECT_EQ(tok->encode("\uFF41", false), Ids{1});           // NFKC: fullwidth a
    // Text beyond ASCII, or with CR LF (one character), merges the same way around it.
    EXPECT_EQ(tok->encode("AB\u00e9abc z", true), (Ids{6, 4, 7, 5, 6, 7}));
    EXPECT_EQ(tok->encode("ab\r\nab", false), (Ids{4, 7, 4}));
    // Lower rank beats the leftmost pair.
    const auto ranked =
        BpeTokenizer::load(folderWith(bpe({{"a", 1}, {"bc", 2}, {"ab", 3}}, {"b c", "a b"})));
    EXPECT_EQ(ranked->encode("abc", false), (Ids{1, 2}));
    // The "<unk>" chain: added tokens first, then the vocabulary, then 0.
    auto withAdded = bpe({{"x", 1}, {"<unk>", 2}}, nlohmann::json::array());
    withAdded["added_tokens"] = {{{"content", "<unk>"}, {"id", 9}},
                                 {{"content", "x"}, {"id", 11}},
                                 {{"content", "y"}},
                                 {{"id", 3}}};
    const auto added = BpeTokenizer::load(folderWith(withAdded));
    EXPECT_EQ(added->encode("xq", false), (Ids{11, 9}));
    withAdded["added_tokens"] = {{{"content", "x"}, {"id", 11}}, 5};  // junk: none kept
    EXPECT_EQ(BpeTokenizer::load(folderWith(withAdded))->encode("xq", false), (Ids{1, 2}));
    EXPECT_EQ(BpeTokenizer::load(folderWith(bpe({{"x", 1}}, nlohmann::json::array())))
                  ->encode("q", false),
              Ids{0});
    // A 10 KB word without merges is one symbol per character.
    EXPECT_EQ(tok->encode(std::string(10240, 'b'), false).size(), 10240u);
}

TEST_F(TokenizerTest, LoadErrors) {
    struct Case {
        nlohmann::json doc;
        std::string message;
    } cases[] = {
        {nlohmann::json::array(), "Invalid JSON: Root is not a dictionary"},
        {nlohmann::json::object(), "Missing required field: model"},
        {{{"model", 1}}, "Missing required field: model"},
        {{{"model", {{"vocab", nlohmann::json::object()}}}}, "Missing required field: model.type"},
        {{{"model", {{"type", "WordPiece"}}}},
         "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
        {{{"model", {{"type", "bpe"}}}},
         "Unsupported tokenizer type: bpe. Only 'BPE' is supported."},
        {{{"model", {{"type", "BPE"}, {"merges", nlohmann::json::array()}}}},
         "Missing required field: model.vocab"},
        {bpe({{"a", "1"}}, nlohmann::json::array()), "Missing required field: model.vocab"},
        {bpe({{"a", 1}}, nullptr), "Missing required field: model.merges"},
        {bpe({{"a", 1}}, nlohmann::json::array({nlohmann::json::array({"a", "b"})})),
         "Missing required field: model.merges"},
    };
    for (const auto& c : cases) {
        const auto folder = folderWith(c.doc);
        EXPECT_EQ(what([&] { BpeTokenizer::load(folder); }), c.message) << c.doc.dump();
        EXPECT_EQ(what([&] { CtcTokenizer::load(folder); }),
                  "Failed to initialize HuggingFace tokenizer: " + c.message);
    }
    const fs::path empty = root / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(what([&] { CtcTokenizer::load(empty); }),
              "tokenizer.json not found at " + empty.string());
    EXPECT_EQ(what([&] { BpeTokenizer::load(empty); }),
              "tokenizer.json not found at " + (empty / "tokenizer.json").string());
    // A syntax error is the parser's own, not a shape the file was refused for.
    std::ofstream(empty / "tokenizer.json") << "{";
    try {
        BpeTokenizer::load(empty);
        ADD_FAILURE() << "a broken tokenizer.json loaded";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::invalidContent);
    }
    EXPECT_EQ(what([&] {
                  CtcTokenizer::load(empty);
              }).rfind("Failed to initialize HuggingFace tokenizer: ", 0),
              0u);
}

TEST_F(TokenizerTest, FixtureTokenizerEncodesTheTerm) {
    const auto folder = fixture::writeCtcModelSet(root);
    const auto tok = CtcTokenizer::load(folder);
    EXPECT_EQ(tok->encode("Kubernetes"), (Ids{1, 2}));
    EXPECT_EQ(tok->encode("cooper netes"), (Ids{3, 4, 2}));
    EXPECT_EQ(tok->encodeVariants("Kubernetes").size(), 2u);
    EXPECT_EQ(CtcTokenizer::defaultModelDirectory().filename(), "parakeet-ctc-110m-coreml");
}
