/*
 * Follows Mandarin text from syllables to the phoneme string the voices take, first piece by piece
 * and then through MandarinG2P as a whole. The early tests cover spelling, erhua merging, the
 * custom lexicon and the BERT tokenizer, without fixture files of a full pipeline. The
 * MandarinPipeline fixture then writes a dictionary, vocabulary, catalogue and model to disk and
 * runs them together. There, custom words take precedence over the dictionary, the model may
 * replace a polyphone's reading, and a failing model leaves the dictionary's choice in place.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "MandarinFixtures.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/kokoro/KokoroAne.hpp"
#include "murmeltide/tts/mandarin/MandarinBopomofo.hpp"
#include "murmeltide/tts/mandarin/MandarinG2P.hpp"

using namespace murmeltide;
using namespace murmeltide::tts;
namespace fs = std::filesystem;
using Syllable = MandarinPinyinNormalizer::Syllable;
using Chars = std::vector<std::string>;

namespace {

TEST(MandarinBopomofoMap, SpellsSyllablesInTheVoicesAlphabet) {
    struct Case {
        const char* base;
        int tone;
        bool erhua;
        std::optional<std::string> spelled;
    };
    // Finals are partly spelled with a hanzi, as in zhong = ㄓ + 中, and the erhua mark goes before
    // the tone digit: ㄏ穵ㄦ1. Tones 0 and 6 yield no digit. A bare initial such as "z" can be
    // spelled, but the bare final "ui" cannot, although "gui" can; what has no spelling gives
    // nullopt.
    const std::vector<Case> cases = {
        {"zhong", 1, false, "ㄓ中1"},    {"zi", 4, false, "ㄗㄭ4"},
        {"shi", 4, false, "ㄕ十4"},      {"xue", 2, false, "ㄒ月2"},
        {"jun", 1, false, "ㄐ云1"},      {"gui", 4, false, "ㄍ为4"},
        {"yi", 1, false, "ㄧ1"},         {"hua", 1, true, "ㄏ穵ㄦ1"},
        {"lv", 4, false, "ㄌㄩ4"},       {"wen", 2, false, "文2"},
        {"dun", 4, false, "ㄉ文4"},      {"quan", 2, false, "ㄑ元2"},
        {"niu", 2, false, "ㄋ又2"},      {"ma", 0, false, "ㄇㄚ"},
        {"ma", 6, false, "ㄇㄚ"},        {"z", 1, false, "ㄗ1"},
        {"er", 2, false, "ㄦ2"},         {"ui", 1, false, std::nullopt},
        {"xyz", 1, false, std::nullopt}, {"", 1, false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MandarinBopomofoMap::encode(c.base, c.tone, c.erhua), c.spelled) << c.base;
    EXPECT_TRUE(MandarinBopomofoMap::isPunctuation("…"));
    EXPECT_TRUE(MandarinBopomofoMap::isPunctuation(" "));
    // The set holds the marks of the output side; the full stop 。 has to be turned into "." before
    // it qualifies.
    EXPECT_FALSE(MandarinBopomofoMap::isPunctuation("。"));
}

TEST(MandarinErhua, MergesFromTheEnd) {
    // Takes its list by value because merge edits the vector in place.
    auto merged = [](std::vector<Syllable> s) {
        MandarinErhua::merge(s);
        return s;
    };
    // An "er" is absorbed by the syllable before it, which gets the erhua flag and keeps its own
    // tone. A leading "er" has nothing to join, and "er" after "er" stays separate.
    EXPECT_EQ(merged({{"er", 2}, {"hua", 1}}), (std::vector<Syllable>{{"er", 2}, {"hua", 1}}));
    EXPECT_EQ(merged({{"er", 2}, {"er", 5}}), (std::vector<Syllable>{{"er", 2}, {"er", 5}}));
    EXPECT_EQ(merged({{"hua", 1}, {"er", 2}}), (std::vector<Syllable>{{"hua", 1, true}}));
    // Working backwards, er5 meets er2 and stays; then er2 merges into ni3, which leaves two
    // syllables.
    EXPECT_EQ(merged({{"ni", 3}, {"er", 2}, {"er", 5}}),
              (std::vector<Syllable>{{"ni", 3, true}, {"er", 5}}));
    // A syllable with an empty base takes no erhua, so the "er" after it survives.
    EXPECT_EQ(merged({{"", 3}, {"er", 2}}), (std::vector<Syllable>{{"", 3}, {"er", 2}}));
}

std::string lexiconFailure(const std::string& text) {
    try {
        MandarinCustomLexicon::parse(text);
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.kind(), KokoroAneError::Kind::inputProcessingFailed);
        return e.message();
    }
    return "parsed";
}

TEST(MandarinCustomLexicon, ParsesLinesAndValidatesTokens) {
    // Covers CRLF, blank lines, indentation, mixed separators and an upper-case token. A token
    // starting with @ is bopomofo taken literally, and it may stand beside pinyin in one entry.
    const MandarinCustomLexicon lex = MandarinCustomLexicon::parse(
        "# brand names\r\n\r\n  重庆   chong2\tqing4  \r\n行长 hang2 ZHANG3\n乐乐 @ㄌㄜ4 le4\n");
    ASSERT_EQ(lex.entries().size(), 3u);
    // Counted in characters, so 重庆 is 2 although it takes 6 bytes.
    EXPECT_EQ(lex.maxKeyCharCount(), 2);
    using T = MandarinCustomLexicon::Token;
    EXPECT_EQ(lex.entries().at("重庆"),
              (std::vector<T>{Syllable{"chong", 2}, Syllable{"qing", 4}}));
    EXPECT_EQ(lex.entries().at("行长")[1], T(Syllable{"zhang", 3}));
    EXPECT_EQ(lex.entries().at("乐乐"),
              (std::vector<T>{MandarinCustomLexicon::Bopomofo{"ㄌㄜ4"}, Syllable{"le", 4}}));
    // A # opens a comment at the start of a line; inside a line it is part of the token and fails
    // validation.
    EXPECT_EQ(lexiconFailure("话 zi4 #x4"),
              "MandarinCustomLexicon: '话' has invalid pinyin token '#x4' (expected "
              "base+tone-digit, e.g. 'zi4')");

    const MandarinCustomLexicon none = MandarinCustomLexicon::parse("# only\n\n#x\n");
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.maxKeyCharCount(), 0);
    EXPECT_FALSE(none.longestMatch({"长"}, 0));

    const std::string p = "MandarinCustomLexicon: ";
    const std::vector<std::pair<std::string, std::string>> failures = {
        {"重庆\n", p + "line 1 has no tokens: '重庆'"},
        {"# c\nA a1\nB b1\n\nA a2\n", p + "duplicate word 'A' on line 5"},
        {"A a1\nA a\n", p + "duplicate word 'A' on line 2"},  // before any token is looked at
        {"字 zi", p + "'字' has invalid pinyin token 'zi' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 zi6",
         p + "'字' has invalid pinyin token 'zi6' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 zi44",
         p + "'字' has invalid pinyin token 'zi44' (expected base+tone-digit, e.g. 'zi4')"},
        {"字 xx4", p + "'字' token 'xx4' parsed but MandarinBopomofoMap can't encode it"},
        {"字 @", p + "'字' has a bare '@' token"},
        {"字 @abc", p + "'字' bopomofo token contains char 'a' that is not in the v1.1-zh vocab"},
    };
    for (const auto& [text, message] : failures)
        EXPECT_EQ(lexiconFailure(text), message) << text;
    // A bare initial passes because MandarinBopomofoMap can spell it, and the last line needs no
    // newline.
    EXPECT_NO_THROW(MandarinCustomLexicon::parse("字 z1\n字二 @ㄗㄭ4"));
    EXPECT_EQ(MandarinCustomLexicon::parse("A ZI4").entries(),
              MandarinCustomLexicon::parse("A zi4").entries());

    // Validates a ready-made map, which has no lines, so these messages carry no line number.
    auto mapFailure = [](const std::map<std::string, std::vector<std::string>>& raw) {
        try {
            MandarinCustomLexicon::validate(raw);
        } catch (const KokoroAneError& e) {
            return e.message();
        }
        return std::string("valid");
    };
    EXPECT_EQ(mapFailure({{"", {"a1"}}}), p + "empty word");
    EXPECT_EQ(mapFailure({{"A", {}}}), p + "'A' has no tokens");
    EXPECT_EQ(mapFailure({{"A", {""}}}), p + "'A' has an empty token");
}

TEST(MandarinCustomLexicon, LongestMatchAndMerge) {
    const auto lex = MandarinCustomLexicon::parse("长 chang2\n长江 chang2 jiang1\n");
    // Both 长 and 长江 match at index 0; the longer one must win, giving length 2.
    auto m = lex.longestMatch(graphemeClusters("长江大桥"), 0);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->length, 2u);
    // A start index equal to the text's length is allowed and finds nothing.
    EXPECT_FALSE(lex.longestMatch(graphemeClusters("长江"), 2));
    const auto a = MandarinCustomLexicon::parse("A a1"),
               b = MandarinCustomLexicon::parse("A e2\nBB o3");
    // On a shared word the argument's entry wins: A becomes e2, and with BB added the result
    // equals b.
    EXPECT_EQ(a.merging(b), b);

    const fs::path file = fs::temp_directory_path() / ("lexicon-" + std::to_string(::getpid()));
    // The byte 0xFF cannot occur in UTF-8; the whole file is refused, including its good first
    // line.
    std::ofstream(file, std::ios::binary) << "A a1\n\xFF b1\n";
    try {
        MandarinCustomLexicon::load(file);
        ADD_FAILURE() << "loaded";
    } catch (const KokoroAneError& e) {
        EXPECT_EQ(e.message(),
                  "MandarinCustomLexicon: file is not valid UTF-8 at " + file.string());
    }
    fs::remove(file);
}

TEST(MandarinBertTokenizer, LoadsVocabulariesAndEncodes) {
    const fs::path dir = fs::temp_directory_path() / ("bert-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto loadFailure = [&](const std::string& bytes) {
        std::ofstream(dir / "vocab.txt", std::ios::binary) << bytes;
        try {
            MandarinBertTokenizer::loadVocabulary(dir / "vocab.txt");
        } catch (const MandarinBertTokenizer::LoadError& e) {
            return std::string(e.what());
        }
        // Written as std::string so that both returns give the lambda the same type.
        return std::string("loaded");
    };
    EXPECT_EQ(loadFailure(""), "BERT vocab at " + (dir / "vocab.txt").string() + " is empty");
    // One empty line is a vocabulary without the special tokens, which differs from a file of zero
    // bytes.
    EXPECT_EQ(loadFailure("\n"), "BERT vocab is missing required special token '[CLS]'");
    EXPECT_EQ(loadFailure("[CLS]\n[SEP]\n[PAD]\n"),
              "BERT vocab is missing required special token '[UNK]'");
    EXPECT_EQ(loadFailure("[PAD]\r\n[UNK]\r\n[CLS]\r\n[SEP]\r\na\r\na\r\n"), "loaded");
    const auto crlf = MandarinBertTokenizer::loadVocabulary(dir / "vocab.txt");
    std::ofstream(dir / "vocab.txt", std::ios::binary) << "[PAD]\n[UNK]\n[CLS]\n[SEP]\na\na";
    const auto lf = MandarinBertTokenizer::loadVocabulary(dir / "vocab.txt");
    // Neither the carriage returns nor the final line break, absent in the second file, may create
    // or shift an entry.
    EXPECT_EQ(crlf.vocab(), lf.vocab());
    EXPECT_EQ(lf.vocab().at("a"), 5);
    EXPECT_THROW(MandarinBertTokenizer::loadVocabulary(dir / "missing.txt"), murmeltide::FileError);
    fs::remove_all(dir);

    const MandarinBertTokenizer t(
        {{"[PAD]", 0}, {"[UNK]", 1}, {"[CLS]", 2}, {"[SEP]", 3}, {"a", 4}, {"b", 5}});
    // [CLS] a b [UNK] [SEP] and three pads. The unknown c becomes id 1, the second row marks the
    // five real tokens, and the positions start at 1 because [CLS] takes slot 0.
    EXPECT_EQ(t.encode({"a", "b", "c"}, 8),
              (MandarinBertTokenizer::Encoded{{2, 4, 5, 1, 3, 0, 0, 0},
                                              {1, 1, 1, 1, 1, 0, 0, 0},
                                              {0, 0, 0, 0, 0, 0, 0, 0},
                                              {1, 2, 3}}));
    // Two slots are used up by [CLS] and [SEP], so the character is cut and has no position.
    EXPECT_EQ(t.encode({"a"}, 2), (MandarinBertTokenizer::Encoded{{2, 3}, {1, 1}, {0, 0}, {}}));
    // 512 - 2 = 510 characters fit, at positions 1 to 510, with [SEP] in slot 511. Upper-case A is
    // not folded to a, so it is encoded as [UNK].
    const auto long_ = t.encode(Chars(600, "A"), 512);
    EXPECT_EQ(long_.tokenPositionForChar.size(), 510u);
    EXPECT_EQ(long_.tokenPositionForChar.back(), 510);
    EXPECT_EQ(long_.inputIds[511], 3);
    EXPECT_EQ(long_.inputIds[1], 1);
    EXPECT_THROW(t.encode({"a"}, 1), std::invalid_argument);
}

class MandarinPipeline : public ::testing::Test {
protected:
    void SetUp() override {
        // The name depends on the process alone, so tests in one process reuse it in turn and rely
        // on TearDown to clear it.
        dir_ = fs::temp_directory_path() / ("mandarin-g2p-" + std::to_string(::getpid()));
        murmeltide::testing::writePinyinDictionary(dir_);
        murmeltide::testing::writeG2pwAssets(dir_);
        dict_ = std::make_shared<const MandarinPinyinDict>(
            MandarinPinyinDict::load(dir_ / "pinyin_single.bin", dir_ / "pinyin_phrases.bin"));
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Builds a model whose output has the given element type and name. Type and name are both in
    // the folder's path, so several models can coexist in one test. The vocabulary and catalogue
    // come from the files written in SetUp, and 512 is the token limit.
    std::shared_ptr<MandarinG2pwModel> g2pw(const std::string& type,
                                            const std::string& name = "logits") {
        const fs::path folder = dir_ / (type + name) / "g2pw.mlmodelc";
        murmeltide::testing::writeG2pwModel(folder, type, name);
        return std::make_shared<MandarinG2pwModel>(
            MLModel::load(folder), MandarinBertTokenizer::loadVocabulary(dir_ / "vocab.txt"),
            MandarinPolyphoneCatalog::load(dir_ / "POLYPHONIC_CHARS.txt"), 512);
    }
    fs::path dir_;
    std::shared_ptr<const MandarinPinyinDict> dict_;
};

TEST_F(MandarinPipeline, DictionaryReadingsSandhiAndPassThrough) {
    MandarinG2P g2p(dict_);
    // Two third tones meet, so the first turns into a second tone: ni3 hao3 is spoken ni2 hao3.
    EXPECT_EQ(g2p.phonemize("你好。"), "ㄋㄧ2ㄏㄠ3.");
    EXPECT_EQ(g2p.phonemize("Hello 世界"), "Hello ㄕ十4ㄐㄝ4");
    EXPECT_EQ(g2p.phonemize("花儿"), "ㄏ穵ㄦ1");
    // 不 takes the second tone before a fourth-tone syllable.
    EXPECT_EQ(g2p.phonemize("不是"), "ㄅㄨ2ㄕ十4");
    EXPECT_EQ(g2p.phonemize("行"), "ㄒ应2");  // the first reading without a model
    EXPECT_EQ(g2p.phonemize("\U0001F600"), "\U0001F600");
    EXPECT_EQ(g2p.phonemize("2个"), "二个");  // 2 is 二; characters without a reading pass through
    EXPECT_EQ(g2p.phonemize("你好，「世界」"), "ㄋㄧ2ㄏㄠ3,“ㄕ十4ㄐㄝ4”");
    // Input of nothing but whitespace, the ideographic space included, is an error and not an
    // empty result.
    for (const char* empty : {"", "\u3000", " \n\t"}) {
        try {
            g2p.phonemize(empty);
            ADD_FAILURE() << "no failure";
        } catch (const KokoroAneError& e) {
            EXPECT_EQ(e.message(), "(empty input)");
        }
    }
}

TEST_F(MandarinPipeline, CustomWordsComeFirst) {
    MandarinG2P g2p(dict_,
                    MandarinCustomLexicon::parse("长江 chang2 jiang1\n边 @ㄅ言1\nHi hai1\n"));
    // Three sources in one text: 在 from the dictionary, 长江 from custom pinyin, and 边 from custom
    // bopomofo copied as written.
    EXPECT_EQ(g2p.phonemize("在长江边"), "ㄗㄞ4ㄔㄤ2ㄐ阳1ㄅ言1");
    EXPECT_EQ(g2p.phonemize("Hi"), "Hi");  // ASCII goes to the literal path first
}

TEST_F(MandarinPipeline, G2pwRereadsPolyphones) {
    // The same logits must be readable in all three element types.
    for (const char* type : {"Float16", "Float32", "Float64"}) {
        SCOPED_TRACE(type);
        MandarinG2P g2p(dict_, nullptr, g2pw(type));
        EXPECT_EQ(g2p.phonemize("行"), "ㄏㄤ2");  // the model's pick: háng
        // With a custom word before it the target still indexes the right character.
        g2p.setCustomLexicon(MandarinCustomLexicon::parse("长江 chang2 jiang1"));
        // 长江 is consumed as one custom word, yet the last 长 must still be looked up as character 3
        // of the full text, not by its place among the remaining syllables.
        EXPECT_EQ(g2p.phonemize("长江边长"), "ㄔㄤ2ㄐ阳1ㄅ言1ㄔㄤ2");
    }
    auto model = g2pw("Float32");
    // The indexes -1 and 2 lie outside the two characters and are skipped, and 在 at 0 gets no
    // prediction. Results are keyed by character index and keep the catalogue's tone mark instead
    // of a digit.
    EXPECT_EQ(model->disambiguate(graphemeClusters("在行"), {1, -1, 2, 0}),
              (std::map<std::int64_t, std::string>{{1, "ㄏㄤˊ"}}));
    // A character cut off by maxLength is never predicted.
    std::vector<std::string> text(600, "在");
    // The limit of 512 leaves room for characters 0 to 509, so index 550 has no token.
    text[550] = "行";
    EXPECT_TRUE(model->disambiguate(text, {550}).empty());
    try {
        // Shape [1, 2] multiplies out to 2 elements, but three values are passed.
        MandarinG2pwModel::makeInt32Array({1, 2, 3}, {1, 2});
        ADD_FAILURE() << "no failure";
    } catch (const MandarinG2pwModel::InferenceError& e) {
        EXPECT_EQ(e.kind, MandarinG2pwModel::InferenceError::Kind::shapeMismatch);
        EXPECT_EQ(std::string(e.what()),
                  "g2pW shape mismatch: expected 2 elements for shape [1, 2], got 3");
    }
}

TEST_F(MandarinPipeline, AFailingModelFallsBackWithAWarning) {
    // The output is called "scores" while the code asks for "logits", so loading works and the
    // failure comes at prediction. phonemize must catch it and return the dictionary's first
    // reading.
    MandarinG2P g2p(dict_, nullptr, g2pw("Float32", "scores"));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(g2p.phonemize("行"), "ㄒ应2");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("g2pW disambiguation failed (g2pW model output 'logits' is missing) \u2014 "
                       "falling back to dict pick"),
              std::string::npos)
        << err;
}

TEST(MandarinG2P, ContainsHanzi) {
    // One hanzi anywhere is enough, as in abc㐀. The list includes 〇, a compatibility ideograph and
    // characters beyond the 16-bit range.
    for (const char* yes : {"中", "〇", "\U00030000", "\U00020000", "\uF900", "abc㐀"})
        EXPECT_TRUE(MandarinG2P::containsHanzi(yes)) << yes;
    // Kana and full-width letters do not count, and U+31350 lies one past U+3134F, the end of
    // Extension G.
    for (const char* no : {"かな", "ＡＢＣ", "", "abc", "\U00031350"})
        EXPECT_FALSE(MandarinG2P::containsHanzi(no)) << no;
}

}  // namespace
