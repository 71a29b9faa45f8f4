/*
 * Checks the English normaliser and the text chunker as pure functions, by comparing their results
 * with exact strings. The normaliser turns times, decimals, ordinals and whole numbers into words
 * and must hand back whatever it does not recognise byte for byte. The chunker cuts text at the
 * last break character inside a limit, counts characters as a reader sees them and trims white
 * space around the chunks. The two are tested separately, and neither needs models or files.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"

using murmeltide::tts::chunkBreakCharacters;
using murmeltide::tts::splitTextIntoChunks;
namespace normalizer = murmeltide::tts::EnglishTextNormalizer;

namespace {

TEST(EnglishTextNormalizer, RewritesEachPassAndLeavesTheRest) {
    // A number is rewritten only when its whole form fits. "2th" has the wrong suffix, "9:30"
    // lacks am or pm, 13 is no twelve-hour value, and the twenty nines exceed 64 bits. The final
    // dot after "am" ends the sentence and stays, while the one in "p.m." belongs to the marker
    // and goes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Meet at 3:45pm", "Meet at three forty five p m"},
        {"It opens at 9:30am.", "It opens at nine thirty a m."},
        {"3:05 a.m. sharp", "three oh five a m sharp"},
        {"12:00 PM", "twelve o'clock p m"},
        {"10:00 p.m.", "ten o'clock p m"},
        {"3.14", "three point one four"},
        {"0.05", "zero point zero five"},
        {"3.50", "three point five zero"},
        {"The 1st and 22nd", "The first and twenty second"},
        {"the 12th", "the twelfth"},
        {"the 3rd and 111th", "the third and one hundred eleventh"},
        {"2th 21th", "2th 21th"},
        {"0", "zero"},
        {"00 0123", "zero zero zero one two three"},
        {"007", "zero zero seven"},
        {"42", "forty two"},
        {"1999", "one thousand nine hundred ninety nine"},
        {"105 people", "one hundred five people"},
        {"-5", "-five"},
        {"v1.2.3 1,000 MP3 4K", "v1.2.3 1,000 MP3 4K"},
        {"9:30 13:30 pm 14:30", "9:30 13:30 pm 14:30"},
        {"99999999999999999999 items", "99999999999999999999 items"},
        {"No digits here.", "No digits here."},
        {"", ""},
        {"\uFF14\uFF12", "\uFF14\uFF12"},  // full-width digits are not [0-9]
        {"\u00BD cup", "\u00BD cup"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalizer::normalize(in), out) << in;
}

TEST(EnglishTextNormalizer, KeepsUnreadableBytesWhenNothingChanges) {
    // \xC3 starts a two-byte UTF-8 sequence that the space breaks off, and \xFF never occurs in
    // UTF-8. Decoding and re-encoding the text could replace both.
    const std::string invalid = "caf\xC3 \xFF";
    EXPECT_EQ(normalizer::normalize(invalid), invalid);
}

TEST(EnglishTextNormalizer, HandlesAMegabyteOfNumbers) {
    std::string text;
    // Whole sentences are appended, so the text never ends inside a number, and no digit may be
    // left afterwards.
    while (text.size() < 1'000'000)
        text += "On the 3rd at 9:30am we paid 12.50 for 007 and 42 items. ";
    std::string out = normalizer::normalize(text);
    EXPECT_EQ(out.find_first_of("0123456789"), std::string::npos);
    EXPECT_EQ(out.substr(0, 62), "On the third at nine thirty a m we paid twelve point five zero");
}

using Chunks = std::vector<std::string>;

TEST(SplitTextIntoChunks, CutsAtTheLastBreakThatFits) {
    const auto& breaks = chunkBreakCharacters();
    EXPECT_EQ(splitTextIntoChunks("Hello world. Bye.", 510, breaks), Chunks{"Hello world. Bye."});
    EXPECT_EQ(splitTextIntoChunks("  \n\t ", 510, breaks), Chunks{});
    EXPECT_EQ(splitTextIntoChunks("", 1, breaks), Chunks{});
    // The second window holds ten b's and no break, so it is cut at the limit itself. The comma
    // stays with its chunk, while the space before "cc" is dropped.
    EXPECT_EQ(splitTextIntoChunks("aaaa,bbbbbbbbbb cc", 10, breaks),
              (Chunks{"aaaa,", "bbbbbbbbbb", "cc"}));
    EXPECT_EQ(splitTextIntoChunks(" a b\n c ", 1, breaks), (Chunks{"a", "b", "c"}));
    // A later space wins over an earlier sentence end; "…" and "—" break too.
    EXPECT_EQ(splitTextIntoChunks("One. two three", 12, breaks), (Chunks{"One. two", "three"}));
    EXPECT_EQ(splitTextIntoChunks("ab\u2026cd\u2014ef", 4, breaks),
              (Chunks{"ab\u2026", "cd\u2014", "ef"}));
    // The first character of a chunk is never its break.
    EXPECT_EQ(splitTextIntoChunks(",abcdef", 3, breaks), (Chunks{",ab", "cde", "f"}));
}

TEST(SplitTextIntoChunks, CountsUserPerceivedCharacters) {
    const auto& breaks = chunkBreakCharacters();
    // A family emoji and a flag are one character each; CR LF is one whitespace character.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string flag = "\U0001F1E9\U0001F1EA";
    // The family is five code points and the flag two, yet together they count as 2 and fill the
    // first chunk.
    EXPECT_EQ(splitTextIntoChunks(family + flag + family, 2, breaks),
              (Chunks{family + flag, family}));
    EXPECT_EQ(splitTextIntoChunks("ab\r\ncd", 3, breaks), (Chunks{"ab", "cd"}));
    // Combining marks and variation selectors stay with their base, and nothing is recomposed.
    const std::string decomposed = "e\u0301e\u0301";
    EXPECT_EQ(splitTextIntoChunks(decomposed + decomposed, 2, breaks),
              (Chunks{decomposed, decomposed}));
    // Unicode normalisation would replace these two ideographs with other code points, so they
    // show that the text is passed on unchanged.
    EXPECT_EQ(splitTextIntoChunks("\uF900\uF901", 1, breaks), (Chunks{"\uF900", "\uF901"}));
    EXPECT_EQ(splitTextIntoChunks("\u3000\u3000\u3000", 1, breaks), Chunks{});
}

TEST(SplitTextIntoChunks, RefusesALimitBelowOne) {
    EXPECT_THROW(splitTextIntoChunks("abc", 0, chunkBreakCharacters()), std::invalid_argument);
    // The limit is checked before the text, so even an empty string throws.
    EXPECT_THROW(splitTextIntoChunks("", -3, chunkBreakCharacters()), std::invalid_argument);
}

}  // namespace
