#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murmeltide::tts {

namespace MandarinPinyinNormalizer {

// Toneless letters (ü as "v"), tone 1 to 4 or 5 for neutral, and the 儿 suffix.
struct Syllable {
    std::string base;
    int tone = 5;
    bool erhua = false;
    bool operator==(const Syllable&) const = default;
};

// "zhong1", "lü4": lower-cased letters a-z or ü and a final tone digit 1-5; anything else none.
std::optional<Syllable> parseNumbered(std::string_view syllable);
// "zhōng": precomposed tone marks replaced by their letters, the last mark giving the tone;
// other characters copied as they are.
Syllable parseToneMarked(std::string_view syllable);

}  // namespace MandarinPinyinNormalizer

namespace MandarinToneSandhiPOS {
inline constexpr const char* numeral = "m";
}

namespace MandarinToneSandhi {

using Syllables = std::vector<MandarinPinyinNormalizer::Syllable>;
// Half-open ranges of syllable positions, one per word.
using WordRanges = std::vector<std::pair<std::size_t, std::size_t>>;

// 不 and 一 before their neighbours' tones, then runs of third tones (3 3 3 -> 2 2 3).
void apply(Syllables& syllables);
// The same with word boundaries and tags: A 不 A keeps 不 in tone 4, the numeral 一 keeps its
// tone, and third tones change inside words first and then across word pairs. Ranges that
// are reversed or reach past the syllables count only where they lie inside them, and a word
// without a tag is untagged: nothing outside the syllable list is touched.
void applySegmented(Syllables& syllables, const WordRanges& wordRanges,
                    const std::vector<std::string>& wordTags);

}  // namespace MandarinToneSandhi

}  // namespace murmeltide::tts
