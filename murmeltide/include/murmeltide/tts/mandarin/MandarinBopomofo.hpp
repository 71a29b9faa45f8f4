#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/tts/mandarin/MandarinPinyin.hpp"

namespace murmeltide::tts {

// One pinyin syllable in the Mandarin voice's phoneme alphabet: the bopomofo initial, the
// final's symbol, ㄦ for erhua, the tone digit.
namespace MandarinBopomofoMap {
// Nothing for an empty base or a final the alphabet has no symbol for.
std::optional<std::string> encode(std::string_view base, int tone, bool erhua);
// The zero-initial spellings (yi, wu, yu, ...) as their finals; any other base unchanged.
std::string normalizeZeroInitial(std::string_view base);
// The 15 punctuation characters the alphabet carries as themselves.
const std::set<std::string, std::less<>>& punctuation();
bool isPunctuation(std::string_view character);
// Every symbol of the initials and finals.
const std::vector<std::string>& symbols();
}  // namespace MandarinBopomofoMap

namespace MandarinErhua {
// Folds each "er" that follows another syllable into it as erhua, from the end.
void merge(std::vector<MandarinPinyinNormalizer::Syllable>& syllables);
}  // namespace MandarinErhua

}  // namespace murmeltide::tts
