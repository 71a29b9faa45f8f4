#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace murmeltide::tts {

// The user-perceived characters (extended grapheme clusters) of UTF-8 text, exactly as written:
// no normalisation, so that compatibility ideographs and other code points that composition
// would rewrite keep matching tokens and lexicon keys byte for byte. Invalid UTF-8 sequences
// become U+FFFD.
std::vector<std::string> graphemeClusters(std::string_view utf8);

}  // namespace murmeltide::tts
