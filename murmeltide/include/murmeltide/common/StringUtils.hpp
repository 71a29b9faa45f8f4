#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace murmeltide::StringUtils {

// Edit distance over any two sequences of equatable elements.
template <typename T>
std::size_t levenshteinDistance(const std::vector<T>& a, const std::vector<T>& b) {
    const std::size_t m = a.size();
    const std::size_t n = b.size();
    if (m == 0)
        return n;
    if (n == 0)
        return m;
    // Two rows of the (m + 1) x (n + 1) table are enough.
    std::vector<std::size_t> previous(n + 1), current(n + 1);
    for (std::size_t j = 0; j <= n; ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= m; ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= n; ++j) {
            std::size_t substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({current[j - 1] + 1, previous[j] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[n];
}

// The user-perceived characters (grapheme clusters) of UTF-8 text, each in canonical composed
// form, so that canonically equivalent characters compare equal.
std::vector<std::string> characters(std::string_view utf8);

// Edit distance between the characters of two UTF-8 strings.
std::size_t levenshteinDistance(std::string_view a, std::string_view b);

// Lower-cased with the root locale's full case mapping (no language's special rules).
std::string lowercased(std::string_view utf8);
// Upper-cased the same way.
std::string uppercased(std::string_view utf8);

// The Unicode scalars of UTF-8 text (ill-formed bytes read as U+FFFD), and back.
std::u32string scalars(std::string_view utf8);
std::string fromScalars(std::u32string_view text);

// Whether the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view bytes) noexcept;

}  // namespace murmeltide::StringUtils
