/*
 * Replaces the matches of a regex with what a transform makes of their groups. Matches are all
 * collected from the original text first, so replacements are never searched again; a match for
 * which the transform returns nothing keeps its text.
 */
#include "murmeltide/tts/frontend/RegexReplace.hpp"

#include <memory>

namespace murmeltide::tts {

icu::UnicodeString replaceRegexMatches(const icu::RegexPattern& regex,
                                       const icu::UnicodeString& text,
                                       const RegexMatchTransform& transform) {
    struct Match {
        int32_t start, end;
        std::vector<icu::UnicodeString> groups;
        std::optional<icu::UnicodeString> replacement;
    };
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(regex.matcher(text, status));
    if (U_FAILURE(status))
        return text;
    std::vector<Match> matches;
    // An engine error ends the search, and the matches collected until then are still replaced.
    while (matcher->find(status) && U_SUCCESS(status)) {
        Match m{matcher->start(status), matcher->end(status), {}, std::nullopt};
        const int32_t groupCount = matcher->groupCount();
        m.groups.reserve(static_cast<std::size_t>(groupCount) + 1);
        for (int32_t g = 0; g <= groupCount; ++g) {
            int32_t s = matcher->start(g, status);
            int32_t e = matcher->end(g, status);
            // A group that took no part in the match has start -1 and becomes an empty string,
            // which keeps the indices in line with the pattern's group numbers; group 0 is the
            // whole match.
            m.groups.push_back(s < 0 ? icu::UnicodeString() : icu::UnicodeString(text, s, e - s));
        }
        matches.push_back(std::move(m));
    }
    if (matches.empty())
        return text;
    for (auto it = matches.rbegin(); it != matches.rend(); ++it)
        it->replacement = transform(it->groups);
    // Assembled front to back: the same text as editing a copy from its end, without moving
    // the tail once per match.
    icu::UnicodeString out;
    int32_t at = 0;
    for (const Match& m : matches) {
        out.append(text, at, m.start - at);
        if (m.replacement)
            out.append(*m.replacement);
        else
            out.append(text, m.start, m.end - m.start);
        at = m.end;
    }
    out.append(text, at, text.length() - at);
    return out;
}

}  // namespace murmeltide::tts
