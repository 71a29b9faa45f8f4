#pragma once

// Texts as sequences of user-perceived characters, each mapped to one integer, so that the
// passes' many similarities compare integers instead of cluster strings.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace murmeltide::rescorertext {

using CharSeq = std::vector<std::int32_t>;

// One per run: clusters of a single scalar are that scalar; longer ones get numbers above the
// Unicode range, the same number for the same (canonically composed) cluster.
class Interner {
public:
    CharSeq sequence(const std::string& utf8);

private:
    std::unordered_map<std::string, std::int32_t> clusters_;
};

// 1 - edit distance / longer length; 1 when both are empty.
float similarity(const CharSeq& a, const CharSeq& b);

// Whether a run of consecutive words, empty ones left out and the rest joined with single
// spaces, is one of the texts; with `proper` only runs shorter than all the words count.
bool holdsText(const std::vector<std::string>& words, const std::unordered_set<std::string>& texts,
               bool proper);

}  // namespace murmeltide::rescorertext
