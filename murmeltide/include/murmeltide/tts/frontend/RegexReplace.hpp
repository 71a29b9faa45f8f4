#pragma once

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <functional>
#include <optional>
#include <vector>

namespace murmeltide::tts {

// Receives a match's group texts (0 the whole match, a group that took no part is empty) and
// returns its replacement, or nothing to keep the match as it stands.
using RegexMatchTransform =
    std::function<std::optional<icu::UnicodeString>(const std::vector<icu::UnicodeString>&)>;

// Rewrites every non-overlapping match of `regex` in `text` (positions in UTF-16 units). The
// transform sees the matches from the last to the first, with group texts cut from the input.
// Without a match the input comes back as it is.
icu::UnicodeString replaceRegexMatches(const icu::RegexPattern& regex,
                                       const icu::UnicodeString& text,
                                       const RegexMatchTransform& transform);

}  // namespace murmeltide::tts
