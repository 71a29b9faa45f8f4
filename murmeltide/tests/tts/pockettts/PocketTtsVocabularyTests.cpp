/*
 * Pins the fixed names and numbers of the PocketTTS types, then the seeded generator that makes
 * runs repeatable. Raw names must survive a round trip exactly, since they also form the pack's
 * directory. The generator is checked from seeding through raw draws to bounded draws, each step
 * relying on the one before.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"
#include "murmeltide/tts/pockettts/SeededRNG.hpp"

using namespace murmeltide;
using namespace murmeltide::tts::pockettts;

namespace {

TEST(PocketTtsVocabulary, LanguagesRoundTripAndCarryTheirPackLayout) {
    const std::vector<std::tuple<PocketTtsLanguage, std::string, int>> table = {
        {PocketTtsLanguage::english, "english", 6},
        {PocketTtsLanguage::french24L, "french_24l", 24},
        {PocketTtsLanguage::german, "german", 6},
        {PocketTtsLanguage::german24L, "german_24l", 24},
        {PocketTtsLanguage::italian, "italian", 6},
        {PocketTtsLanguage::italian24L, "italian_24l", 24},
        {PocketTtsLanguage::portuguese, "portuguese", 6},
        {PocketTtsLanguage::portuguese24L, "portuguese_24l", 24},
        {PocketTtsLanguage::spanish, "spanish", 6},
        {PocketTtsLanguage::spanish24L, "spanish_24l", 24},
    };
    // Must stop the test on a mismatch, because the loop indexes allCases by the table's rows. A
    // new language needs a row here, at the same place as in allCases.
    ASSERT_EQ(Language::allCases.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& [language, raw, layers] = table[i];
        EXPECT_EQ(Language::allCases[i], language);
        EXPECT_EQ(Language::rawValue(language), raw);
        EXPECT_EQ(Language::fromRawValue(raw), language);
        EXPECT_EQ(Language::layerCount(language), layers) << raw;
        EXPECT_EQ(Language::repoSubdirectory(language), "v2.1/" + raw);
    }
    // Matching is exact: case, the underscore and surrounding spaces all count.
    for (const char* bad :
         {"French_24l", "FRENCH_24L", "french24L", " french_24l", "french_24l ", ""})
        EXPECT_FALSE(Language::fromRawValue(bad)) << bad;
}

// The raw name has a hyphen, so the enumerator's own spelling, "aneState", is refused.
TEST(PocketTtsVocabulary, PlacementsAndPrecisions) {
    EXPECT_EQ(Placement::fromRawValue("gpu"), PocketTtsModelPlacement::gpu);
    EXPECT_EQ(Placement::fromRawValue("ane"), PocketTtsModelPlacement::ane);
    EXPECT_EQ(Placement::fromRawValue("ane-state"), PocketTtsModelPlacement::aneState);
    EXPECT_EQ(Placement::rawValue(PocketTtsModelPlacement::aneState), "ane-state");
    for (const char* bad : {"aneState", "ane_state", "GPU", " ane", ""})
        EXPECT_FALSE(Placement::fromRawValue(bad)) << bad;
    EXPECT_EQ(Precision::name(PocketTtsPrecision::fp16), "fp16");
    EXPECT_EQ(Precision::name(PocketTtsPrecision::int8), "int8");
}

TEST(PocketTtsVocabulary, ErrorDescriptionsAndTheStrictEndRule) {
    EXPECT_STREQ(PocketTTSError::modelNotFound("PocketTTS model not initialized").what(),
                 "Model PocketTTS model not initialized not found");
    EXPECT_EQ(PocketTTSError::downloadFailed("").errorDescription(), "Download failed: ");
    EXPECT_EQ(PocketTTSError::corruptedModel("mimi").errorDescription(), "Model mimi is corrupted");
    const auto failed = PocketTTSError::processingFailed("Missing eos_logit");
    EXPECT_EQ(failed.errorDescription(), "Processing failed: Missing eos_logit");
    EXPECT_EQ(failed.kind(), PocketTTSError::Kind::processingFailed);
    EXPECT_EQ(failed.payload(), "Missing eos_logit");

    // The logit must be above -4, not equal to it. NaN fails every ordered comparison, so it does
    // not end speech.
    EXPECT_FALSE(PocketTtsConstants::endsSpeech(-4.0f));
    EXPECT_TRUE(PocketTtsConstants::endsSpeech(-3.9999f));
    EXPECT_FALSE(PocketTtsConstants::endsSpeech(std::numeric_limits<float>::quiet_NaN()));
}

TEST(SeededRNG, FollowsTheReferenceSeedingAndGenerator) {
    // The four words are successive SplitMix64 outputs. Seeding this way keeps seed 0 from giving
    // an all-zero state, from which xoshiro would return zeros for good.
    const SeededRNG zero(0);
    EXPECT_EQ(zero.state,
              (std::array<std::uint64_t, 4>{0xE220A8397B1DCDAFULL, 0x6E789E6AA1B965F4ULL,
                                            0x06C45D188009454FULL, 0xF88BB8A8724C81ECULL}));

    SeededRNG rng(0);
    // Sets the state directly to test xoshiro256** apart from the seeding. The second word gives
    // the result: 2 × 5 = 10, rotated left by 7 is 1280, times 9 is 11520. The update then makes
    // that word 2 ^ (3 ^ 1) = 0, hence the second draw of 0.
    rng.state = {1, 2, 3, 4};
    const std::vector<std::uint64_t> expected = {11520, 0, 1509978240, 1215971899390074240ULL};
    for (std::uint64_t want : expected)
        EXPECT_EQ(rng.next(), want);

    // Copies are independent and repeat each other; other seeds do not.
    SeededRNG a(42);
    SeededRNG b = a;
    EXPECT_EQ(a.next(), b.next());
    // Puts a one draw ahead of b; equality compares the generator's position, not the seed it came
    // from.
    a.next();
    EXPECT_NE(a, b);
    EXPECT_NE(SeededRNG(42).next(), SeededRNG(43).next());
}

TEST(SeededRNG, BoundedDrawsStayInRangeAndAreUnbiased) {
    SeededRNG rng(7);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(rng.next(1u), 0u);
    for (int i = 0; i < 10000; ++i)
        EXPECT_LE(rng.next(16777217u), 16777216u);

    // One draw, no rejection: the high half of the low 32 bits times the bound.
    for (std::uint32_t bound : {6u, 1000u}) {
        // The copy predicts the draw without moving rng. With x = 2^31 and bound 6 the result
        // would be 3. This holds only when the draw is not rejected, which depends on the seed and
        // on how many draws came before, so changing either may break the comparison.
        SeededRNG copy = rng;
        const std::uint64_t x = std::uint32_t(copy.next());
        EXPECT_EQ(rng.next(bound), std::uint32_t((x * bound) >> 32)) << bound;
        EXPECT_EQ(rng, copy);
    }

    // Usable with the standard distributions.
    std::uniform_int_distribution<int> die(1, 6);
    // The standard leaves the distribution's algorithm to the library, so two equal generators are
    // compared instead of expecting a fixed roll.
    SeededRNG c(3), d(3);
    EXPECT_EQ(die(c), die(d));
}

}  // namespace
