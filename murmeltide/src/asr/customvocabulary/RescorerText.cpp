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

}  // namespace murmeltide::rescorertext
