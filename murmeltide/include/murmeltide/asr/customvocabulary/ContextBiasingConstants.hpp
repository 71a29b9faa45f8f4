#pragma once

// The numbers of vocabulary boosting in one place: the defaults of a vocabulary, of the keyword
// spotter and of the rescorer, the size tiers, and five values a tuner can set from the process
// environment.

#include <cstdint>
#include <optional>
#include <string>

namespace murmeltide::ContextBiasingConstants {

inline constexpr std::int64_t wildcardTokenId = -1;
inline constexpr float defaultSpotterMinScore = -15.0f;
inline constexpr float defaultTemperature = 1.0f;
inline constexpr float defaultBlankBias = 0.0f;
inline constexpr float defaultAlpha = 0.5f;
inline constexpr float defaultMinCtcScore = -12.0f;
inline constexpr float defaultMinSimilarity = 0.52f;
inline constexpr float defaultMinCombinedConfidence = 0.54f;
inline constexpr int defaultMinTermLength = 3;
inline constexpr float shortWordLengthRatio = 0.75f;
inline constexpr int shortWordMaxLength = 4;
inline constexpr float shortWordMinSimilarity = 0.8f;
inline constexpr float stopwordSpanMinSimilarity = 0.85f;
inline constexpr int defaultReferenceTokenCount = 3;
inline constexpr std::int64_t defaultCbwTaperPivot = 1;
inline constexpr int defaultBKTreeMaxDistance = 3;
inline constexpr int largeVocabularyThreshold = 10;
inline constexpr int veryLargeVocabularyThreshold = 100;

// The weight the spotter's rescue adds to a term's CTC score, in place of the full weight. The
// rescue proposes a term where nothing written is like it, so the audio has to speak for the term
// nearly by itself: the full weight, added to an average over the term's pieces, let names take
// the place of words heard right ("I am to raise a" became "I am Aoife a"). On the recordings of
// the tests the rescues over words heard right needed 2.8 or more, those of a term that was said
// mostly less than 2.2; at 2.5 no false term came and 31 of 35 terms said were heard (8 plain;
// 30 with the full weight, which also wrote 6 terms where another was said).
inline constexpr float spotterRescueCbw = 2.5f;

// What a vocabulary of a given size needs: the lowest similarity of a replacement and the
// context-biasing weight added to a term's CTC score.
struct VocabSizeConfig {
    float minSimilarity = 0;
    float cbw = 0;
    bool operator==(const VocabSizeConfig&) const = default;
};

// 0.50 up to 10 terms (zero and negative counts included), 0.55 up to 100, 0.60 above; the
// weight is 4.5 in every tier.
VocabSizeConfig vocabSizeConfig(std::int64_t termCount) noexcept;

// Read from the environment on every access; a value that is not set or does not parse gives
// the default.
std::int64_t shortTermCbwTaperPivot();        // "MURMELTIDE_CBW_TAPER_PIVOT", 1
float shortTermCbwTaperExponent();            // "MURMELTIDE_CBW_TAPER_EXP", 2.0
float spotterRescueMinSimilarity();           // "MURMELTIDE_SPOTTER_MIN_SIM", 0.0
float spotterRescueMultiWordMinSimilarity();  // "MURMELTIDE_SPOTTER_MIN_SIM_MULTI", 0.0
bool spotterRescueEnabled();                  // "MURMELTIDE_SPOTTER_RESCUE", true

// The readers behind them. An integer is an optional sign and ASCII digits over the whole text,
// within 64 bits; a float is what strtof reads in the C locale over the whole text, with no
// leading blank; a Boolean is "1", "true", "yes", "on" or "0", "false", "no", "off" in any case.
std::optional<std::int64_t> environmentInt(const std::string& name);
std::optional<float> environmentFloat(const std::string& name);
std::optional<bool> environmentBool(const std::string& name);

}  // namespace murmeltide::ContextBiasingConstants
