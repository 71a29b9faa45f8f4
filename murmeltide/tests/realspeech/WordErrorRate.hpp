// How far a transcript is from what was said, word by word: the tests on real speech of the
// library and of the application score their transcripts the same way.
#pragma once

#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace murmeltide::testing {

// Lower case, punctuation dropped (an apostrophe inside a word stays), split on spaces.
inline std::vector<std::string> normalisedWords(const std::string& text) {
    std::string clean;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool inner = c == '\'' && i > 0 && i + 1 < text.size() &&
                           std::isalpha(static_cast<unsigned char>(text[i - 1])) &&
                           std::isalpha(static_cast<unsigned char>(text[i + 1]));
        clean += std::isalnum(c) || inner || c >= 0x80 ? static_cast<char>(std::tolower(c)) : ' ';
    }
    std::istringstream in(clean);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// Word-level edit distance, and for each reference word the hypothesis word that stands in its
// place: the same word, or one misheard for it (-1 where the word was not heard at all).
struct Alignment {
    int errors = 0;
    std::vector<int> heard;
};

inline Alignment align(const std::vector<std::string>& ref, const std::vector<std::string>& hyp) {
    const std::size_t n = ref.size(), m = hyp.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) {
        d[i][0] = static_cast<int>(i);
    }
    for (std::size_t j = 0; j <= m; ++j) {
        d[0][j] = static_cast<int>(j);
    }
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
        }
    }
    Alignment a{d[n][m], std::vector<int>(n, -1)};
    for (std::size_t i = n, j = m; i > 0 && j > 0;) {
        if (d[i][j] == d[i - 1][j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)) {
            a.heard[i - 1] = static_cast<int>(j - 1);
            --i, --j;
        } else if (d[i][j] == d[i - 1][j] + 1) {
            --i;
        } else {
            --j;
        }
    }
    return a;
}

// Errors (substitutions, insertions, deletions) over the reference's word count.
inline double wordErrorRate(const std::vector<std::string>& ref, const std::string& text) {
    return static_cast<double>(align(ref, normalisedWords(text)).errors) /
           static_cast<double>(std::max<std::size_t>(ref.size(), 1));
}

}  // namespace murmeltide::testing
