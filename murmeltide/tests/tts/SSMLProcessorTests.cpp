/*
 * Passes marked-up text through SSMLProcessor::process and checks the plain text it returns
 * together with the pronunciations it records for phoneme elements. Each recorded pronunciation
 * names its word by index, counted in the returned text and not in the markup.
 * SSMLTagParser::parse is tested on its own for the order and byte ranges of the elements it
 * finds. Markup that is not recognised, incomplete or wrongly nested has to come through as
 * ordinary text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "murmeltide/tts/frontend/SSMLProcessor.hpp"

using namespace murmeltide::tts;

namespace {

TEST(SSMLProcessor, ReplacesTheRecognisedElements) {
    // Of two nested sub elements just the inner one is replaced: b followed by the alias c gives
    // bc, and the outer tags remain as text. Entities in an alias are not decoded. An unknown
    // interpret-as key still removes the tags but keeps the content with its spaces. The element
    // name must end where sub ends, so subway is left alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Hello world", "Hello world"},
        {"a < b", "a < b"},
        {"I said <sub alias='World Wide Web'>WWW</sub>.", "I said World Wide Web."},
        {"<say-as interpret-as='ordinal'>3</say-as> place", "third place"},
        {"<say-as interpret-as=\"CARDINAL \">42</say-as>", "forty-two"},
        {"<say-as interpret-as='date' format='dmy'>25.12.2024</say-as>",
         "twenty-fifth December twenty twenty-four"},
        {"<say-as interpret-as='currency'> 5 </say-as>", " 5 "},
        {"<SUB ALIAS='x'>y</SUB>", "x"},
        {"<sub alias=\"mixed'>y</sub>", "mixed"},     // the quotes need not pair up
        {"<sub alias = 'a' alias='b'>y</sub>", "a"},  // the first occurrence counts
        {"<sub alias='A&amp;B'>x</sub>", "A&amp;B"},
        {"<break time='1s'/>", "<break time='1s'/>"},
        {"<speak>Hi <sub alias='x'>y</sub></speak>", "<speak>Hi x</speak>"},
        {"<sub alias='a'>b<sub alias='c'>d</sub></sub>", "<sub alias='a'>bc</sub>"},
        {"<sub alias='x'>y", "<sub alias='x'>y"},                    // unclosed
        {"<sub alias='x'>y</say-as>", "<sub alias='x'>y</say-as>"},  // mis-nested
        {"<sub>y</sub> <sub alias='x'></sub>", "<sub>y</sub> x"},    // no attributes; empty content
        {"<subway alias='x'>y</subway>", "<subway alias='x'>y</subway>"},
        {"<sub\talias='x'>y</sub><sub  >z</sub>", "x<sub  >z</sub>"},
    };
    for (const auto& [in, out] : cases) {
        SSMLProcessingResult r = SSMLProcessor::process(in);
        EXPECT_EQ(r.text, out) << in;
        // No row holds a phoneme element, and substitutions by themselves record no pronunciation.
        EXPECT_TRUE(r.phoneticOverrides.empty()) << in;
    }
}

TEST(SSMLProcessor, PhonemeKeepsTheWordAndRecordsItsPronunciation) {
    SSMLProcessingResult r =
        SSMLProcessor::process("<phoneme alphabet='x-sampa' ph='a b'>ab</phoneme>");
    EXPECT_EQ(r.text, "ab");
    // ASSERT leaves the test here if the count is wrong, so that the indexing below stays within
    // the vector.
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
    // The same ph value is kept in three forms: split at white space, split into single code
    // points with the space included, and raw. The word it belongs to comes last.
    EXPECT_EQ(r.phoneticOverrides[0],
              (TtsPhoneticOverride{0, {"a", "b"}, {"a", " ", "b"}, "a b", "ab"}));

    r = SSMLProcessor::process("Say <phoneme ph=' t\u0259m '> tomato\t</phoneme> now");
    EXPECT_EQ(r.text, "Say  tomato\t now");
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
    // The index is 1 because "Say" is word 0. White space around the ph value drops out of the
    // tokens but stays in the code points and the raw form. The word is trimmed to "tomato",
    // although the returned text keeps its space and tab.
    EXPECT_EQ(r.phoneticOverrides[0],
              (TtsPhoneticOverride{
                  1, {"t\u0259m"}, {" ", "t", "\u0259", "m", " "}, " t\u0259m ", "tomato"}));

    r = SSMLProcessor::process("<phoneme ph=''>x</phoneme>");
    ASSERT_EQ(r.phoneticOverrides.size(), 1u);
    // An empty ph still counts as present. Its token list holds one empty string and is not itself
    // empty, while the list of code points is.
    EXPECT_EQ(r.phoneticOverrides[0].tokens, std::vector<std::string>{""});
    EXPECT_TRUE(r.phoneticOverrides[0].scalarTokens.empty());

    // "\bph" does not match inside "alphabet": no ph, no element.
    r = SSMLProcessor::process("<phoneme alphabet='ipa'>x</phoneme>");
    EXPECT_EQ(r.text, "<phoneme alphabet='ipa'>x</phoneme>");
    EXPECT_TRUE(r.phoneticOverrides.empty());
}

TEST(SSMLProcessor, WordIndicesPointIntoTheReturnedText) {
    struct Case {
        const char* text;
        std::vector<std::int64_t> indices;
    };
    // Counting starts at 0 and follows the replacements: the alias "x y" adds two words, so w gets
    // 2, although one word stood there in the markup. A hyphen separates, so "twenty-one" also
    // counts as two. Text that touches an element joins its word: "re" and "read" form one word
    // with index 0.
    const std::vector<Case> cases = {
        {"re<phoneme ph='r'>read</phoneme>", {0}},
        {"<sub alias='x y'>z</sub> <phoneme ph='p'>w</phoneme>", {2}},
        {"<say-as interpret-as='cardinal'>21</say-as> <phoneme ph='p'>w</phoneme>",
         {2}},  // twenty-one
        // apostrophes join a word, other punctuation separates, emoji are word characters
        {"don't stop, \U0001F600 <phoneme ph='p'>w</phoneme>", {3}},
        {"a-b <phoneme ph='1'>x</phoneme> c <phoneme ph='2'>y</phoneme> <phoneme "
         "ph='3'>z</phoneme>",
         {2, 4, 5}},
    };
    for (const Case& c : cases) {
        SSMLProcessingResult r = SSMLProcessor::process(c.text);
        std::vector<std::int64_t> got;
        for (const auto& o : r.phoneticOverrides)
            got.push_back(o.wordIndex);
        EXPECT_EQ(got, c.indices) << c.text;
    }
    // Equal indices keep the order in which they were made: the later element first.
    SSMLProcessingResult r =
        SSMLProcessor::process("<phoneme ph='1'>a</phoneme><phoneme ph='2'>b</phoneme>");
    // Both elements run together as "ab", a single word, so both have index 0 and only their order
    // tells them apart.
    ASSERT_EQ(r.phoneticOverrides.size(), 2u);
    EXPECT_EQ(r.phoneticOverrides[0].raw, "2");
    EXPECT_EQ(r.phoneticOverrides[1].raw, "1");
}

// With the latest element first, each can be replaced in turn without shifting the ranges of those
// still to come.
TEST(SSMLTagParser, GivesTheElementsLatestFirstWithByteRanges) {
    // The é takes two bytes, so the sub element begins at byte 3. Offsets counted in characters
    // would start at 2 and make the substr checks below fail.
    const std::string text =
        "\u00E9 <sub alias='x'>y</sub> <say-as interpret-as='date'>1</say-as>"
        " <phoneme ph='p'>w</phoneme>";
    std::vector<SSMLParsedTag> tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<SSMLParsedTag::Phoneme>(tags[0].type));
    // The element names no alphabet, so this is the default.
    EXPECT_EQ(std::get<SSMLParsedTag::Phoneme>(tags[0].type).alphabet, "ipa");
    const auto& sayAs = std::get<SSMLParsedTag::SayAs>(tags[1].type);
    EXPECT_EQ(sayAs.interpretAs, "date");
    EXPECT_FALSE(sayAs.format.has_value());
    EXPECT_EQ(text.substr(tags[2].begin, tags[2].end - tags[2].begin), "<sub alias='x'>y</sub>");
    EXPECT_EQ(text.substr(tags[0].begin, tags[0].end - tags[0].begin),
              "<phoneme ph='p'>w</phoneme>");
}

TEST(SSMLProcessor, HostileMarkupStaysText) {
    // A hundred thousand unclosed openings: every "<" is looked at once.
    std::string unclosed;
    for (int i = 0; i < 100000; ++i)
        unclosed += "<sub a";
    EXPECT_EQ(SSMLProcessor::process(unclosed).text, unclosed);
    // The one ">" can complete an opening tag, but no closing tag follows, so all of it stays
    // text.
    std::string open = unclosed + ">" + unclosed;
    EXPECT_EQ(SSMLProcessor::process(open).text, open);

    // Neither 0xFF nor a lone 0xC3 is valid UTF-8, and each becomes U+FFFD in the result. That
    // character takes three bytes, yet the tag begins at 1: the ranges refer to the input as
    // given, not to its repaired form.
    const std::string invalid = "\xFF<sub alias='x'>y</sub>\xC3";
    EXPECT_EQ(SSMLProcessor::process(invalid).text, "\uFFFDx\uFFFD");
    EXPECT_EQ(SSMLTagParser::parse(invalid)[0].begin, 1u);
    EXPECT_EQ(SSMLProcessor::process("").text, "");
}

}  // namespace
