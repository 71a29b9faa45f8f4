#pragma once

// Where, and how well, a keyword of CTC token ids occurs in per-frame CTC log-probabilities: the
// best single path (Viterbi) over the CTC state graph, free to start at any frame, with -1 as a
// wildcard that matches any frame at no cost.

#include <cstdint>
#include <vector>

namespace murmeltide {

// Frames in time order, each the natural-log probabilities of every CTC class, blank included.
using LogProbMatrix = std::vector<std::vector<float>>;

namespace CtcDPAlgorithm {

inline constexpr float kUnreachable = -3.4028235e38f;
inline constexpr float kReachabilityFloor = kUnreachable / 2;

enum class SymbolKind { token, blank, wildcard };
struct ExpandedSymbol {
    SymbolKind kind = SymbolKind::blank;
    std::int64_t tokenId = 0;  // for `token`
    bool operator==(const ExpandedSymbol&) const = default;
};

struct Occurrence {
    float score = 0;  // per non-wildcard token
    int startFrame = 0;
    int endFrame = 0;  // exclusive
    bool operator==(const Occurrence&) const = default;
};

// For each row r (0..T) and prefix length n (0..N), row-major with N + 1 columns.
struct KeywordTables {
    int rows = 0;
    int columns = 0;
    std::vector<float> score;
    std::vector<int> start;
    std::vector<int> end;
    float scoreAt(int r, int n) const { return score[static_cast<std::size_t>(r * columns + n)]; }
    int startAt(int r, int n) const { return start[static_cast<std::size_t>(r * columns + n)]; }
    int endAt(int r, int n) const { return end[static_cast<std::size_t>(r * columns + n)]; }
};

// Column N of KeywordTables, one entry per row 0..T.
struct CompletionTable {
    std::vector<float> score;
    std::vector<int> start;
    std::vector<int> end;
};

std::vector<ExpandedSymbol> expandSymbols(const std::vector<std::int64_t>& tokenIds);
int nonWildcardCount(const std::vector<std::int64_t>& tokenIds);
// Over frames [from, to) of the matrix (the whole matrix by default).
KeywordTables fillTables(const LogProbMatrix& logProbs, const std::vector<std::int64_t>& tokenIds,
                         std::int64_t blankId, std::size_t from = 0,
                         std::size_t to = static_cast<std::size_t>(-1));
// The last column of the tables alone (the whole keyword), by row: what the searches read,
// without the memory of every prefix.
CompletionTable fillCompletions(const LogProbMatrix& logProbs,
                                const std::vector<std::int64_t>& tokenIds, std::int64_t blankId,
                                std::size_t from = 0,
                                std::size_t to = static_cast<std::size_t>(-1));
std::vector<Occurrence> findOccurrences(const LogProbMatrix& logProbs,
                                        const std::vector<std::int64_t>& tokenIds,
                                        bool mergeOverlapping, std::int64_t blankId,
                                        float threshold);

// The same for many keywords over one matrix, one result per keyword in the given order: every
// keyword is aligned in the same pass over the frames, which is what makes a vocabulary of many
// terms cheap (the frame's values are read once for all of them).
std::vector<CompletionTable> fillCompletionsForEach(
    const LogProbMatrix& logProbs, const std::vector<const std::vector<std::int64_t>*>& keywords,
    std::int64_t blankId, std::size_t from = 0, std::size_t to = static_cast<std::size_t>(-1));
// Their completion scores alone (CompletionTable::score of each), at a third of the cost.
std::vector<std::vector<float>> completionScoresForEach(
    const LogProbMatrix& logProbs, const std::vector<const std::vector<std::int64_t>*>& keywords,
    std::int64_t blankId, std::size_t from = 0, std::size_t to = static_cast<std::size_t>(-1));
// The greatest of each keyword's completion scores over rows 0..T (NaN passed over): whether a
// keyword can reach a threshold at all, in one narrow pass that keeps no row.
std::vector<float> bestCompletionsForEach(
    const LogProbMatrix& logProbs, const std::vector<const std::vector<std::int64_t>*>& keywords,
    std::int64_t blankId, std::size_t from = 0, std::size_t to = static_cast<std::size_t>(-1));
// `thresholds` holds one threshold per keyword.
std::vector<std::vector<Occurrence>> findOccurrencesForEach(
    const LogProbMatrix& logProbs, const std::vector<const std::vector<std::int64_t>*>& keywords,
    bool mergeOverlapping, std::int64_t blankId, const std::vector<float>& thresholds);

}  // namespace CtcDPAlgorithm
}  // namespace murmeltide
