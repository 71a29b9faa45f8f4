/*
 * Checks how text becomes what the speech model is given: sentences, clauses and word runs are
 * split, packed into chunks under a token limit, then padded and punctuated, and token ids are
 * turned into embedding rows. The splitting helpers are tested alone first, and chunkText then
 * shows them working together. Limits are easy to follow because the shared tokenizer gives one
 * token per character plus one, so a limit of 9 admits eight characters.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "PocketTtsPackFiles.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTextChunking.hpp"

using namespace murmeltide::tts;
using namespace murmeltide::tts::pockettts;
using namespace murmeltide::tts::pockettts::PocketTtsSynthesizer;
using Strings = std::vector<std::string>;

namespace murmeltide::tts::pockettts::PocketTtsSynthesizer {
// Stands in the namespace of TextChunk because GoogleTest finds PrintTo by argument-dependent
// lookup; elsewhere a failed comparison would not print the text and its flag.
void PrintTo(const TextChunk& chunk, std::ostream* os) {
    *os << testing::PrintToString(chunk.text) << (chunk.isMidSentence ? " (mid)" : "");
}
}  // namespace murmeltide::tts::pockettts::PocketTtsSynthesizer

namespace {

// Pieces of single characters only: a text of n scalars counts n + 1 tokens (the leading U+2581),
// which makes every limit below a character count.
const SentencePieceTokenizer& tokenizer() {
    // Built on first use and shared by the tests that follow. A space needs no piece of its own,
    // since it is counted as U+2581.
    static const SentencePieceTokenizer instance([] {
        std::vector<std::string> pieces = {"\u2581", "\n", "\t", "\u00E9", "\u00AB", "\u00BB"};
        for (char c = '!'; c <= '~'; ++c)
            pieces.emplace_back(1, c);
        return pockettts_fixtures::tokenizerModel(pieces);
    }());
    return instance;
}

constexpr auto english = PocketTtsLanguage::english;
constexpr auto french = PocketTtsLanguage::french24L;

TEST(PocketTtsChunking, TokensAreCountedTheTokenizersWay) {
    // Empty text counts 0, without the leading piece. "ab ab" has 5 characters and so 6 tokens;
    // the accented word has 5 bytes but 3 scalars, so 4.
    EXPECT_EQ(tokenCount("", tokenizer()), 0);
    EXPECT_EQ(tokenCount("ab ab", tokenizer()), 6);
    EXPECT_EQ(tokenCount("\xC3\xA9t\xC3\xA9", tokenizer()), 4);
}

// A full stop after a known abbreviation or a single initial does not end a sentence, and the
// abbreviations depend on the language: "ndlr." holds only in French, "prof." only in English. A
// newline does not split by itself and stays at the head of the next sentence, while spaces around
// a sentence are dropped.
TEST(PocketTtsChunking, SentencesEndOnlyWhereASentenceEnds) {
    const std::vector<std::tuple<std::string, PocketTtsLanguage, Strings>> cases = {
        {"Dr. Smith arrived. He sat.", english, {"Dr. Smith arrived.", "He sat."}},
        {"J. R. went home.", english, {"J. R. went home."}},
        {"It costs 3.5 dollars.", english, {"It costs 3.5 dollars."}},
        {"Version 3. Next", english, {"Version 3.", "Next"}},
        {"Wait! Why? Fine", english, {"Wait!", "Why?", "Fine"}},
        {"Pens, paper etc.", english, {"Pens, paper etc."}},
        {"Voir ndlr. Ensuite", french, {"Voir ndlr. Ensuite"}},
        {"Voir ndlr. Ensuite", english, {"Voir ndlr.", "Ensuite"}},
        {"Ask the prof. Then", english, {"Ask the prof. Then"}},
        {"Ask the prof. Then", french, {"Ask the prof.", "Then"}},
        {"One.\nTwo\nthree.", english, {"One.", "\nTwo\nthree."}},
        {"  . . ", english, {".", "."}},
    };
    for (const auto& [text, language, expected] : cases)
        EXPECT_EQ(splitSentences(text, language), expected) << text;
}

TEST(PocketTtsChunking, ClausesKeepNumbersWithCommas) {
    EXPECT_EQ(splitClauses("1,000,000 people, then more"),
              (Strings{"1,000,000 people,", "then more"}));
    // Only the comma is protected between digits; a colon splits there too.
    EXPECT_EQ(splitClauses("at 10:30; sharp"), (Strings{"at 10:", "30;", "sharp"}));
}

TEST(PocketTtsChunking, WordsPackGreedilyWithoutAWidow) {
    // "aa bb cc" is 9 tokens: greedy packing leaves "dd" alone, which takes "cc" along.
    EXPECT_EQ(splitByWords("aa bb cc dd", tokenizer(), 9), (Strings{"aa bb", "cc dd"}));
    // Here the last piece already has two words, so nothing moves: "aa bb cc" is 8 characters and
    // fills the limit of 9 exactly.
    EXPECT_EQ(splitByWords("aa bb cc dd ee", tokenizer(), 9), (Strings{"aa bb cc", "dd ee"}));
    // A word is never cut, even at 13 tokens against a limit of 3. In the next case "ij" stays
    // alone, because the piece before it has only one word to give.
    EXPECT_EQ(splitByWords("abcdefghijkl", tokenizer(), 3), (Strings{"abcdefghijkl"}));
    EXPECT_EQ(splitByWords("abcdefgh ij", tokenizer(), 3), (Strings{"abcdefgh", "ij"}));
}

// The flag marks a piece that begins inside a sentence, so the first piece of a split sentence is
// unmarked. With limit 9, "Ok. Aaa," is 8 characters and just fits, but "bbb, ccc." would need 10
// tokens and is kept apart. Blank text still yields one empty chunk, and a single overlong word
// passes the limit whole.
TEST(PocketTtsChunking, ChunksStayWithinTheLimitAndMarkInnerPieces) {
    struct Case {
        std::string text;
        int limit;
        PocketTtsLanguage language;
        std::vector<TextChunk> expected;
    };
    const std::vector<Case> cases = {
        // Within the limit: the normalised text whole, several sentences and all.
        {"  \u2018Hi\u2019 said \u201CMo\u201D. Bye.\n",
         100,
         english,
         {{"'Hi' said \"Mo\". Bye.", false}}},
        {"", 5, english, {{"", false}}},
        {" \n\t ", 5, english, {{"", false}}},
        {"Dr. Smith arrived. He sat.",
         19,
         english,
         {{"Dr. Smith arrived.", false}, {"He sat.", false}}},
        // Whole sentences pack together up to the limit.
        {"Aa. Bb. Cc. Dd.", 8, english, {{"Aa. Bb.", false}, {"Cc. Dd.", false}}},
        {"\u00ABOui\u00BB\u00A0non\u202Fmerci", 100, french, {{"\"Oui\" non merci", false}}},
        {"\u00ABOui\u00BB", 100, english, {{"\u00ABOui\u00BB", false}}},
        // A long sentence: its first piece may join the sentence before; inner pieces join each
        // other but never the first piece.
        {"Ok. Aaa, bbb, ccc.", 9, english, {{"Ok. Aaa,", false}, {"bbb,", true}, {"ccc.", true}}},
        {"Ok. Aaa, bbb, ccc, ddd.",
         10,
         english,
         {{"Ok.", false}, {"Aaa, bbb,", false}, {"ccc, ddd.", true}}},
        {"abcdefghijklmnop", 5, english, {{"abcdefghijklmnop", false}}},
        {"Aa bb cc dd. Ee.", 9, english, {{"Aa bb", false}, {"cc dd.", true}, {"Ee.", false}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(chunkText(c.text, tokenizer(), c.limit, c.language), c.expected) << c.text;
}

// An unmarked text under five words gets eight leading spaces and 3 extra frames; five words, as
// in "1 2 3 4 5", already get none and 1. It is also capitalised, loses trailing commas, colons
// and semicolons, and gains a full stop unless it ends in a mark such as "!". A mid-sentence piece
// only has its whitespace collapsed, whatever its length.
TEST(PocketTtsChunking, PreparingAChunkForTheModel) {
    const std::string pad(8, ' ');
    const std::vector<std::tuple<std::string, bool, std::string, int>> cases = {
        {"hello", false, pad + "Hello.", 3},
        {"well, this is a longer one;", false, "Well, this is a longer one.", 1},
        {"and then more", true, "and then more", 1},
        {"  and\n\nthen  more  ", true, "and then more", 1},
        {"", false, pad, 3},
        {",;:", false, pad, 3},
        {"\u00DFtra\u00DFe ist da!", false, pad + "SStra\u00DFe ist da!", 3},
        {"1 2 3 4 5", false, "1 2 3 4 5.", 1},
        {"\u2018quoted\u2019 words", false, pad + "'quoted' words.", 3},
    };
    for (const auto& [text, mid, expected, frames] : cases) {
        const auto prepared = prepareChunkText(text, mid, english);
        EXPECT_EQ(prepared.text, expected) << text;
        EXPECT_EQ(prepared.framesAfterEos, frames) << text;
    }
}

TEST(PocketTtsChunking, EmbeddingRowsAreClampedToTheTable) {
    // Three rows of 1024 values, each filled with its own row number, so a value read back tells
    // which row was taken: id 5 gives row 2, id -1 gives row 0.
    std::vector<float> table(3 * 1024);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = float(i / 1024);
    const auto rows = embedTokens({0, 5, -1, 1}, table);
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i)
        ASSERT_EQ(rows[i].size(), 1024u);
    EXPECT_EQ(rows[0][0], 0.0f);
    EXPECT_EQ(rows[1][1023], 2.0f);
    EXPECT_EQ(rows[2][5], 0.0f);
    EXPECT_EQ(rows[3][0], 1.0f);
    EXPECT_TRUE(embedTokens({}, table).empty());
}

// The half frame is cut off, not rounded: three words give (3 + 2) × 12.5 = 62.5, so 62. A double
// space adds no word.
TEST(PocketTtsChunking, FrameBudgetCountsWords) {
    EXPECT_EQ(frameBudget(""), 25);
    EXPECT_EQ(frameBudget("one  two three"), 62);
    EXPECT_EQ(frameBudget("x"), 37);
}

}  // namespace
