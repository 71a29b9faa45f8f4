/*
 * Indexes vocabulary terms by edit distance so that a fuzzy lookup can skip whole subtrees. The
 * constructor builds the tree once from lowercased texts, and search lowercases its query to match
 * before walking the nodes.
 */
#include "murmeltide/asr/customvocabulary/BKTree.hpp"

#include <algorithm>

#include "murmeltide/common/StringUtils.hpp"

namespace murmeltide {

BKTree::BKTree(const std::vector<CustomVocabularyTerm>& terms)
    : termCount_(static_cast<int>(terms.size())) {
    std::vector<const CustomVocabularyTerm*> all;
    all.reserve(terms.size());
    for (const auto& t : terms) {
        // These pointers refer to the caller's vector and are used only while the tree is being
        // built.
        all.push_back(&t);
    }
    root_ = buildNode(std::move(all));
}

std::unique_ptr<BKTree::Node> BKTree::buildNode(std::vector<const CustomVocabularyTerm*> terms) {
    if (terms.empty()) {
        return nullptr;
    }
    auto node = std::make_unique<Node>();
    node->term = *terms.front();
    node->normalizedText = terms.front()->textLowercased;
    node->characters = StringUtils::characters(node->normalizedText);
    // Each child holds the terms at exactly its key's distance from this node, which search relies
    // on to prune. Duplicate texts land under key 0.
    std::map<int, std::vector<const CustomVocabularyTerm*>> groups;
    for (std::size_t i = 1; i < terms.size(); ++i) {
        const auto d = StringUtils::levenshteinDistance(
            node->characters, StringUtils::characters(terms[i]->textLowercased));
        groups[static_cast<int>(d)].push_back(terms[i]);
    }
    for (auto& [key, group] : groups) {
        node->children.emplace(key, buildNode(std::move(group)));
    }
    return node;
}

std::vector<BKTree::SearchResult> BKTree::search(const std::string& query, int maxDistance) const {
    std::vector<SearchResult> results;
    if (!root_ || maxDistance < 0) {
        return results;
    }
    const auto q = StringUtils::characters(StringUtils::lowercased(query));
    std::vector<const Node*> stack{root_.get()};
    while (!stack.empty()) {
        const Node* node = stack.back();
        stack.pop_back();
        const auto d =
            static_cast<std::int64_t>(StringUtils::levenshteinDistance(q, node->characters));
        if (d <= maxDistance) {
            results.push_back({node->term, node->normalizedText, static_cast<int>(d)});
        }
        // By the triangle inequality, a match can only lie under keys within maxDistance of d:
        // with d = 5 and maxDistance = 2, keys 3 to 7. The 64-bit sum cannot overflow for a huge
        // maxDistance.
        const std::int64_t lower = std::max<std::int64_t>(0, d - maxDistance);
        const std::int64_t upper = d + maxDistance;
        for (auto it = node->children.lower_bound(
                 static_cast<int>(std::min<std::int64_t>(lower, INT32_MAX)));
             it != node->children.end() && it->first <= upper; ++it) {
            stack.push_back(it->second.get());
        }
    }
    return results;
}

}  // namespace murmeltide
