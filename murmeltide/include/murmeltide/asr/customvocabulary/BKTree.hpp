#pragma once

// The vocabulary terms in a Burkhard-Keller tree keyed by the edit distance of their lower-cased
// texts: every term within a distance of a word, without comparing the word with every term.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "murmeltide/asr/customvocabulary/CustomVocabulary.hpp"

namespace murmeltide {

class BKTree {
public:
    struct SearchResult {
        CustomVocabularyTerm term;
        std::string normalizedText;
        int distance = 0;
    };

    // The first term is the root; later ones go under the key of their distance, in order.
    explicit BKTree(const std::vector<CustomVocabularyTerm>& terms);

    // Depth first, not sorted. A negative maximum finds nothing; the bounds are computed in 64
    // bits, so no maximum overflows them.
    std::vector<SearchResult> search(const std::string& query, int maxDistance) const;
    bool isEmpty() const noexcept { return root_ == nullptr; }
    int termCount() const noexcept { return termCount_; }

private:
    struct Node {
        CustomVocabularyTerm term;
        std::string normalizedText;
        std::vector<std::string> characters;  // of normalizedText, computed once
        std::map<int, std::unique_ptr<Node>> children;
    };
    static std::unique_ptr<Node> buildNode(std::vector<const CustomVocabularyTerm*> terms);
    std::shared_ptr<const Node> root_;
    int termCount_ = 0;
};

}  // namespace murmeltide
