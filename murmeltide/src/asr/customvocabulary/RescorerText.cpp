/*
 * Turns texts into integer sequences, one number per user-perceived character, scores two such
 * sequences by edit distance relative to the longer one, and looks for known texts among runs of
 * consecutive words.
 */
#include "RescorerText.hpp"

#include <algorithm>

#include "murmeltide/common/StringUtils.hpp"

namespace murmeltide::rescorertext {

CharSeq Interner::sequence(const std::string& utf8) {
    CharSeq out;
    for (const auto& cluster : StringUtils::characters(utf8)) {
        const std::u32string scalars = StringUtils::scalars(cluster);
        if (scalars.size() == 1) {
            out.push_back(static_cast<std::int32_t>(scalars[0]));
            continue;
        }
        // The size is read before the insert, so new clusters are numbered consecutively from
        // 0x110000, one past the last Unicode code point; for a known cluster try_emplace changes
        // nothing and returns its old number.
        const auto next = static_cast<std::int32_t>(0x110000 + clusters_.size());
        out.push_back(clusters_.try_emplace(cluster, next).first->second);
    }
    return out;
}

float similarity(const CharSeq& a, const CharSeq& b) {
    const std::size_t longer = std::max(a.size(), b.size());
    if (longer == 0) {
        return 1.0f;
    }
    const auto d = StringUtils::levenshteinDistance(a, b);
    return 1.0f - static_cast<float>(d) / static_cast<float>(longer);
}

bool holdsText(const std::vector<std::string>& words, const std::unordered_set<std::string>& texts,
               bool proper) {
    std::vector<const std::string*> kept;
    for (const auto& w : words) {
        if (!w.empty()) {
            kept.push_back(&w);
        }
    }
    // With three kept words, proper allows runs of one or two; the min keeps the unsigned count
    // from wrapping when no word is kept.
    const std::size_t longest =
        proper ? kept.size() - std::min<std::size_t>(1, kept.size()) : kept.size();
    for (std::size_t from = 0; from < kept.size(); ++from) {
        std::string run;
        for (std::size_t k = from; k < kept.size() && k - from < longest; ++k) {
            run += (k == from ? "" : " ") + *kept[k];
            if (texts.count(run)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace murmeltide::rescorertext
