#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murmeltide::tts {

// Turns the digits an English voice would stumble on into words, in five passes: clock times
// with am/pm, decimals, ordinals written with digits, digit strings with a leading zero, whole
// numbers. What a pass cannot read (numbers beyond 64 bits, wrong ordinal suffixes, digits
// inside words, versions, grouped numbers) stays as written.
namespace EnglishTextNormalizer {
std::string normalize(std::string_view text);
}

// "," "." ";" ":" "!" "?" "…" "—": where a long text may be cut besides whitespace.
const std::set<std::string>& chunkBreakCharacters();

// Cuts `text` into chunks of at most `maxLength` characters (grapheme clusters), each ending
// at the last whitespace or break character that fits, or cut hard inside a word when none
// does; chunks are trimmed and never empty. Throws std::invalid_argument for a maxLength
// below 1.
std::vector<std::string> splitTextIntoChunks(std::string_view text, long long maxLength,
                                             const std::set<std::string>& breakCharacters);

}  // namespace murmeltide::tts
