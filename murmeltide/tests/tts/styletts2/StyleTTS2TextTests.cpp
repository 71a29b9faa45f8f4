// The engine's descriptions, its symbol table and the phonemizer on a small lexicon and the
// echoing G2P model.
#include <gtest/gtest.h>

#include <set>

#include "G2PFixtures.hpp"
#include "LoopbackHubServer.hpp"
#include "StyleTTS2ModelSet.hpp"
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Constants.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Phonemizer.hpp"

using namespace murmeltide;
using namespace murmeltide::tts;
using namespace murmeltide::testing;
namespace fs = std::filesystem;

TEST(StyleTTS2Errors, DescriptionsAreTheEnginesTexts) {
    const std::pair<StyleTTS2Error, std::string> cases[] = {
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"),
         "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("a.mlmodelc", "bad"),
         "StyleTTS2 model appears corrupted: a.mlmodelc (bad)"},
        {StyleTTS2Error::downloadFailed("x"), "StyleTTS2 download failed: x"},
        {StyleTTS2Error::unsupportedReferenceAudio("y"),
         "StyleTTS2 reference audio could not be loaded: y"},
        {StyleTTS2Error::textTooLong(300, 256),
         "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(300),
         "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("z"), "StyleTTS2 phonemization failed: z"},
        {StyleTTS2Error::inferenceFailed("bert", "w"), "StyleTTS2 bert inference failed: w"},
        {StyleTTS2Error::invalidTensorShape("bert.d_en", "[1, C, 57]", "[1, 2]"),
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 2]"},
        {StyleTTS2Error::notInitialized(),
         "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    // what() is compared with a std::string, so the characters are compared and not the pointers.
    for (const auto& [error, text] : cases)
        EXPECT_EQ(error.what(), text);
    EXPECT_EQ(StyleTTS2Constants::maxTokens, 255);
}

TEST(StyleTTS2TextCleaner, TheTableHas177SymbolsAndEncodingDropsWhatItLacks) {
    ASSERT_EQ(StyleTTS2TextCleaner::symbols().size(), 177u);
    // The table has as many entries as the list has symbols, so no symbol is lost to a duplicate.
    EXPECT_EQ(StyleTTS2TextCleaner::symbolTable().size(), 177u);
    // This size counts UTF-8 bytes, not letters.
    EXPECT_EQ(StyleTTS2TextCleaner::lettersIPA.size(), 223u);
    // Encoding works on whole characters with their combining marks: an apostrophe with U+0329 is
    // the single symbol 174, while the bare one is 175. An e with a combining acute is dropped
    // entirely and not reduced to e. The leading 0 is added even to an empty text, and since "$"
    // is itself 0, "$ab" starts with two zeros.
    const std::pair<std::string, std::vector<std::int32_t>> cases[] = {
        {"$ab", {0, 0, 43, 44}},
        {"'\u0329", {0, 174}},
        {"'", {0, 175}},
        {"\u0261g", {0, 92, 49}},
        {"; \u201d", {0, 1, 16, 15}},
        {"AZ\u1d7b", {0, 17, 42, 176}},
        {"12(e\u0301", {0}},
        {"", {0}},
    };
    for (const auto& [text, ids] : cases)
        EXPECT_EQ(StyleTTS2TextCleaner::encode(text, true), ids) << text;
    // Without the flag no leading 0 is added.
    EXPECT_EQ(StyleTTS2TextCleaner::encode("ab", false), (std::vector<std::int32_t>{43, 44}));
}

TEST(StyleTTS2Phonemizer, TokensKeepHyphensAndSplitAtOtherMarks) {
    // The ASCII apostrophe stays inside a word, as in "don't", but the typographic one becomes a
    // token of its own and splits "it’s" into three. Spaces and line breaks separate tokens and
    // leave none behind.
    EXPECT_EQ(StyleTTS2Phonemizer::splitTokens("well-known it\u2019s, don't\n\"x\""),
              (std::vector<std::string>{"well-known", "it", "\u2019", "s", ",", "don't", "\"", "x",
                                        "\""}));
    // Five capitals each stand for a diphthong and expand to two IPA symbols, A to "eɪ" for
    // example; the comma and the b pass through unchanged.
    EXPECT_EQ(StyleTTS2Phonemizer::expandDiphthongs("AOIYW,b"),
              "e\u026ao\u028aa\u026a\u0254\u026aa\u028a,b");
}

namespace {

// Gives each test its own folder with a small lexicon and G2P model, and builds phonemizers from
// them.
class StyleTTS2PhonemizerTest : public ::testing::Test {
protected:
    // The files must be written before the cache loads them. The cache is local, so the two
    // lexicons are kept in the fixture for the phonemizers that the tests build later.
    StyleTTS2PhonemizerTest() {
        writeStyleTTS2Lexicon(kokoro());
        writeEnglishG2P(kokoro());
        std::set<std::string> allowed;
        for (const auto& [symbol, id] : StyleTTS2TextCleaner::symbolTable())
            allowed.insert(symbol);
        LexiconAssetCache cache;
        cache.loadIfNeeded(kokoro(), allowed);
        std::tie(lower, caseSensitive) = cache.lexicons();
    }
    fs::path kokoro() const { return fs::path(folder.path()) / "kokoro"; }
    // Without a model, the one from the fixture's folder is used. With letters false the
    // case-sensitive lexicon is empty, which takes away the per-letter entries.
    StyleTTS2Phonemizer phonemizer(std::shared_ptr<G2PModel> g2p = nullptr, bool letters = true) {
        if (!g2p)
            g2p = std::make_shared<G2PModel>(kokoro());
        return {lower, letters ? caseSensitive : StyleTTS2Phonemizer::Lexicon{}, g2p};
    }

    // Members are constructed before the constructor's body runs, so the folder and the CI setting
    // are in place by the time files are written.
    TempFolder folder;
    StyleTTS2Phonemizer::Lexicon lower, caseSensitive;
    ScopedEnv ci{"CI", std::nullopt};
};

}  // namespace

TEST_F(StyleTTS2PhonemizerTest, WordsComeFromTheLexiconLettersOrTheG2PModel) {
    const StyleTTS2Phonemizer p = phonemizer();
    // Tokens are joined with single spaces, punctuation included. Short runs of capitals are
    // spelled by letter, so "AI" gives two groups where "ai" gives one word. "helo" is not in the
    // lexicon and gets the model's vowel. An unknown word stays as its letters when something else
    // in the text resolves, and a mark is enough: "zzz." succeeds although "zzz" alone fails in
    // the next test. Blank text gives an empty string, not an error.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {" \n\t ", ""},
        {"hello, world!", "h\u0259lo\u028a , w\u025c\u0279ld !"},
        {"  Hello  ", "h\u0259lo\u028a"},
        {"AI", "e\u026a a\u026a"},
        {"ai", "e\u026aa\u026a"},
        {"US", "ju \u025bs"},
        {"USA", "ju \u025bs e\u026a"},
        {"A", "e\u026a"},
        {"helo", "h\u025blo\u028a"},
        // Six capitals go to the model, which knows none of them.
        {"AAAAAA hello", "AAAAAA h\u0259lo\u028a"},
        {"zzz.", "zzz ."},
        {"\u2026!?", "\u2026 ! ?"},
    };
    for (const auto& [text, ipa] : cases)
        EXPECT_EQ(p.phonemize(text), ipa) << text;
    // Token ids are the encoded phonemes with the leading 0.
    EXPECT_EQ(p.tokenIds("A"), StyleTTS2TextCleaner::encode("e\u026a", true));
}

TEST_F(StyleTTS2PhonemizerTest, NothingResolvedFailsWithTheFirst40Characters) {
    const StyleTTS2Phonemizer p = phonemizer();
    // Twelve words and eleven spaces make 47 characters. The error quotes the first 40, ten words
    // with the space after each, so the quoted text ends in a space.
    const std::string longText = "zzz zzz zzz zzz zzz zzz zzz zzz zzz zzz zzz zzz";
    // Besides unknown words, bytes that are not valid UTF-8 and emoji must end in the same error.
    for (const std::string& text : {std::string("zzz"), longText, std::string("\xff\xfe"),
                                    std::string("\U0001F600\U0001F680")}) {
        try {
            p.phonemize(text);
            ADD_FAILURE() << text;
        } catch (const StyleTTS2Error& e) {
            EXPECT_EQ(e.kind(), StyleTTS2Error::Kind::phonemizationFailed);
            if (text == longText)
                EXPECT_EQ(std::string(e.what()),
                          "StyleTTS2 phonemization failed: no words resolved by lexicon or G2P "
                          "(input='" +
                              longText.substr(0, 40) + "')");
        }
    }
}

TEST_F(StyleTTS2PhonemizerTest, AnOverrideWithoutLettersAndAFailingModelFallBack) {
    // The capture must exist before the first call whose messages are checked.
    LogCapture log;
    // Without per-letter entries "AI" takes the lexicon's "ai".
    EXPECT_EQ(phonemizer(nullptr, false).phonemize("AI"), "e\u026aa\u026a");
    EXPECT_TRUE(
        log.contains("Letter-name override 'AI' unspellable (missing per-letter lexicon "
                     "entries); falling back to the bundled pronunciation"));
    // A model whose files are missing fails each word; the word's letters stand in.
    const auto broken = std::make_shared<G2PModel>(fs::path(folder.path()) / "nothing");
    // Building a model on a missing folder doesn't throw; the failure comes when a word is looked
    // up. Since "hello" resolves, the text as a whole still succeeds.
    EXPECT_EQ(phonemizer(broken).phonemize("hello qq"), "h\u0259lo\u028a qq");
    EXPECT_TRUE(log.contains("G2P failed for 'qq': "));
    // The failed word is counted among the two tokens but neither as a lexicon hit nor as a G2P
    // fallback.
    EXPECT_TRUE(log.contains("Phonemized 2 tokens \u2014 lexicon hits: 1, G2P fallback: 0"));
}

TEST_F(StyleTTS2PhonemizerTest, HostileTextsGiveAStringOrTheOrderlyError) {
    const StyleTTS2Phonemizer p = phonemizer();
    // The inputs cover one very long word, digits inside and outside words, and a UTF-8 lead byte
    // without its continuation.
    for (const std::string& text :
         {std::string(100000, 'a'), std::string("12:30pm"), std::string("3.14"), std::string("007"),
          std::string("it\u2019s"), std::string("\xc3\x28")}) {
        // Either outcome is accepted: a string that isn't empty, or the phonemization error. An
        // exception of another type is not caught here and fails the test. The messages quote only
        // 20 bytes, because one input is 100000 letters long.
        try {
            const std::string ipa = p.phonemize(text);
            EXPECT_FALSE(ipa.empty()) << text.substr(0, 20);
        } catch (const StyleTTS2Error& e) {
            EXPECT_EQ(e.kind(), StyleTTS2Error::Kind::phonemizationFailed) << text.substr(0, 20);
        }
    }
}
