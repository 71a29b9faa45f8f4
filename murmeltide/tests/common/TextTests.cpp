/*
 * Tests text helpers that work on characters as a reader sees them, then languages with the script
 * filter built on them, number formatting and id generation. The filter tests follow one path:
 * token ids and logits go in by position, the vocabulary supplies each text, and the best token
 * the script admits comes out with its probability. Apart from the id test, which draws on several
 * threads, the checks are plain calls with fixed inputs.
 */
#include <gtest/gtest.h>

#include "murmeltide/common/Language.hpp"
#include "murmeltide/common/StringUtils.hpp"

using namespace murmeltide;

TEST(StringUtils, LevenshteinOverCharacters) {
    struct Case {
        const char* a;
        const char* b;
        std::size_t distance;
    };
    // Worked distances: "flaw" loses its f and gains an n, which makes 2; "kitten" changes k to s
    // and e to i and gains a g, which makes 3.
    for (const Case& c : std::initializer_list<Case>{
             {"", "abc", 3},
             {"abc", "", 3},
             {"flaw", "lawn", 2},
             {"kitten", "sitting", 3},
             {"same", "same", 0},
             {"caf\u00e9", "cafe\u0301", 0},    // canonically equivalent
             {"\U0001F44D\U0001F3FD", "x", 1},  // emoji with skin tone is one character
         }) {
        EXPECT_EQ(StringUtils::levenshteinDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    }
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{1, 3}),
              1u);
}

// ASCII text takes a shorter way than other text: both give the same answers.
TEST(StringUtils, AsciiAndOtherTextAgree) {
    using V = std::vector<std::string>;
    EXPECT_EQ(StringUtils::characters("a\r\nb"), (V{"a", "\r\n", "b"}));  // CR LF is one
    // Only CR followed by LF joins into one character; the reverse order stays as two.
    EXPECT_EQ(StringUtils::characters("a\n\rb"), (V{"a", "\n", "\r", "b"}));
    EXPECT_EQ(StringUtils::characters("\u00e9\r\n"), (V{"\u00e9", "\r\n"}));
    EXPECT_EQ(StringUtils::characters(""), V{});
    // The characters @ [ ` { sit directly beside the ASCII letter ranges, so a range check off by
    // one would change them.
    EXPECT_EQ(StringUtils::lowercased("Kubernetes ZED @[`{"), "kubernetes zed @[`{");
    EXPECT_EQ(StringUtils::lowercased("\u00c9COLE Zed"), "\u00e9cole zed");
    EXPECT_EQ(StringUtils::scalars("Az\x7f"), U"Az\x7f");
    EXPECT_EQ(StringUtils::scalars("A\u00e9"), U"A\u00e9");
}

TEST(Language, CodesAndScripts) {
    EXPECT_EQ(allLanguages().size(), 28u);
    EXPECT_EQ(allLanguages().front(), Language::english);
    EXPECT_EQ(languageFromString("sr"), Language::serbian);
    EXPECT_EQ(scriptOf(Language::serbian), Script::cyrillic);
    // Codes match in lower case only, and an unknown or empty code gives no value instead of a
    // default language.
    EXPECT_FALSE(languageFromString("EN").has_value());
    EXPECT_FALSE(languageFromString("").has_value());
    int greekCount = 0;
    for (Language l : allLanguages()) {
        // Every language must survive the trip to its code and back, which also rules out two
        // languages sharing a code.
        EXPECT_EQ(languageFromString(toString(l)), l);
        greekCount += scriptOf(l) == Script::greek;
    }
    EXPECT_EQ(greekCount, 1);
    // Control characters are refused even for Latin, both below the space and in the range after
    // 0x7F. Digits pass for a script that has no digits of its own.
    EXPECT_FALSE(scriptAdmits(Script::latin, 0x1F));
    EXPECT_FALSE(scriptAdmits(Script::latin, 0x85));
    EXPECT_TRUE(scriptAdmits(Script::greek, '7'));
    EXPECT_FALSE(scriptAdmits(Script::greek, 'a'));
}

TEST(ScriptFilter, SelectsBestTokenOfTheScript) {
    std::unordered_map<int, std::string> vocab = {
        {1, "\u2581\u0434\u0430"},  // ▁да
        {2, "\u2581da"},
        {3, "\u2581"},
        {5, "a"},
        {9, "b"},
        {7, "\xff"},  // malformed text is admitted by no script
    };
    // Token 2 has the higher logit, but its letters are Latin, so the Cyrillic choice falls to
    // token 1.
    auto cyr = selectBestToken({2, 1}, {3.0f, 1.0f}, vocab, Script::cyrillic);
    ASSERT_TRUE(cyr);
    EXPECT_EQ(cyr->first, 1);
    auto lat = selectBestToken({1, 2}, {3.0f, 1.0f}, vocab, Script::latin);
    ASSERT_TRUE(lat);
    EXPECT_EQ(lat->first, 2);

    // The bare word mark contains no letters, so every script listed here admits it. As the only
    // candidate it gets the whole probability.
    for (Script s : {Script::latin, Script::cyrillic, Script::greek}) {
        auto mark = selectBestToken({3}, {0.0f}, vocab, s);
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->first, 3);
        EXPECT_FLOAT_EQ(mark->second, 1.0f);
    }

    // Missing ids are skipped; ties keep the earlier position.
    auto tie = selectBestToken({42, 5, 9}, {10.0f, 2.0f, 2.0f}, vocab, Script::latin);
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->first, 5);
    auto half = selectBestToken({5, 9}, {2.0f, 2.0f}, vocab, Script::latin);
    // Two equal logits share the probability evenly.
    EXPECT_FLOAT_EQ(half->second, 0.5f);

    // Only as many positions as there are logits.
    EXPECT_FALSE(selectBestToken({42, 5}, {1.0f}, vocab, Script::latin));
    EXPECT_FALSE(selectBestToken({}, {}, vocab, Script::latin));
    EXPECT_FALSE(selectBestToken({7, 2}, {1.0f, 1.0f}, vocab, Script::greek));
    auto infinite =
        selectBestToken({5}, {std::numeric_limits<float>::infinity()}, vocab, Script::latin);
    ASSERT_TRUE(infinite);
    // An infinite logit would turn the usual softmax arithmetic into NaN; the result must be a
    // plain 0 with the token still chosen.
    EXPECT_EQ(infinite->second, 0.0f);
}

#include "murmeltide/common/NumberFormat.hpp"

TEST(NumberFormat, ShortestRoundTripWithPointZero) {
    EXPECT_EQ(formatDouble(44100), "44100.0");
    EXPECT_EQ(formatDouble(0.1), "0.1");
    EXPECT_EQ(formatDouble(-3), "-3.0");
    // The exponent form gets no ".0", which is added only where the digits alone would read as an
    // integer.
    EXPECT_EQ(formatDouble(1e-10), "1e-10");
}

#include <regex>
#include <set>
#include <thread>

#include "murmeltide/common/Uuid.hpp"

// Ids drawn on several threads at once: version-4 text, and no two alike across the threads.
TEST(Uuid, VersionFourTextUniqueAcrossThreads) {
    constexpr int threads = 4, each = 5000;
    // Sized before the threads start, so each worker appends to its own list and the outer vector
    // never moves.
    std::vector<std::vector<std::string>> drawn(threads);
    std::vector<std::thread> workers;
    // The index is captured by value because the loop changes it while earlier workers are still
    // running.
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&drawn, t] {
            for (int i = 0; i < each; ++i)
                drawn[std::size_t(t)].push_back(murmeltide::makeUuid());
        });
    for (auto& w : workers)
        w.join();
    // The fixed 4 is the version digit, and the 8, 9, A or B that opens the fourth group marks the
    // variant. Lower-case hex would not match.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> all;
    for (const auto& list : drawn)
        for (const auto& id : list) {
            EXPECT_TRUE(std::regex_match(id, form)) << id;
            all.insert(id);
        }
    // The set drops duplicates, so it reaches 20000 only if no id was drawn twice.
    EXPECT_EQ(all.size(), std::size_t(threads * each));
}
