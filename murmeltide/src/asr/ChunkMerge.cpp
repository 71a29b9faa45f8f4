// Joining the tokens of overlapping chunks: matching the two overlap regions token by token
// (equal ids, or ids equal up to letter case, at nearly the same time), keeping whole words at
// the seam, dropping case-variant repeats, and the rule that picks one of three chunk plans.
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string_view>

#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/asr/ChunkProcessor.hpp"
#include "murmeltide/asr/streaming/StreamingAsrUtils.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/StringUtils.hpp"

namespace murmeltide {

namespace {

// Length of one timestamp step: a token at frame 25 starts at 2.0 s.
constexpr double kFrameSeconds = 0.08;
// The word marker takes three bytes in UTF-8, so its size() is a byte count that suits substr on a
// piece.
constexpr std::string_view kWordStart = "\u2581";

bool startsWord(std::string_view piece) {
    return piece.starts_with(kWordStart) || piece.starts_with(" ");
}

using StringUtils::lowercased;
using StringUtils::scalars;

// Category P alone would miss characters such as "+" or "$", which Unicode files under symbols.
bool isPunctuationOrSymbol(char32_t c) {
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// The platform's punctuation set together with its white space (space separators and tab;
// line breaks are not in it).
bool isTrimmed(char32_t c) {
    // A tab is a control character, so the space separator mask does not cover it and it needs its
    // own test. Symbols are not trimmed: "$5," becomes "$5".
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_P_MASK | U_GC_ZS_MASK)) != 0 ||
           c == U'\t';
}

std::string utf8(const std::u32string& text) {
    return StringUtils::fromScalars(text);
}

// A token of an overlap region with its place in the full list. Matching works on positions within
// the region, and index leads from there back to the whole chunk.
struct IndexedToken {
    std::size_t index;
    DecodedToken token;
    double start;
    double end;
};

// Finds the longest series of matching pairs that rises in both lists, allowing gaps between
// pairs. The table holds the best length for each pair of prefixes, then a walk back from the far
// corner recovers the pairs. Time and memory grow with the product of the two sizes.
template <class Predicate>
std::vector<SequenceMatch> longestCommonSubsequenceMatches(const std::vector<IndexedToken>& left,
                                                           const std::vector<IndexedToken>& right,
                                                           const Predicate& match) {
    const std::size_t m = left.size();
    const std::size_t n = right.size();
    std::vector<std::vector<int>> table(m + 1, std::vector<int>(n + 1, 0));
    for (std::size_t i = 1; i <= m; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            // On a match the diagonal plus one needs no comparison with the neighbours, since one
            // more row or column can add at most one pair.
            table[i][j] = match(left[i - 1], right[j - 1])
                              ? table[i - 1][j - 1] + 1
                              : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    std::vector<SequenceMatch> matches;
    // On a tie the right token is skipped first. With left [a, b] and right [b, a] the corner does
    // not match and both neighbours hold 1, so the walk steps left in the row and returns the pair
    // of the two b tokens.
    for (std::size_t i = m, j = n; i > 0 && j > 0;) {
        if (match(left[i - 1], right[j - 1])) {
            matches.push_back(
                {static_cast<std::int64_t>(i - 1), static_cast<std::int64_t>(j - 1), 1});
            --i;
            --j;
        } else if (table[i][j - 1] >= table[i - 1][j]) {
            --j;
        } else {
            --i;
        }
    }
    // The walk collects pairs from the end; mergeUsingMatches needs them ascending.
    std::reverse(matches.begin(), matches.end());
    return matches;
}

// Without a set no token counts as a boundary.
bool inSet(const std::optional<BoundaryTokenSet>& set, int token) {
    return set && set->contains(token);
}

// The index of the last boundary token at or before `position`, searching backwards.
std::optional<std::size_t> lastBoundaryIndex(const std::vector<DecodedToken>& list,
                                             std::size_t position,
                                             const std::optional<BoundaryTokenSet>& boundarySet) {
    // The test comes before the decrement, so the unsigned index visits position first and 0 last
    // without wrapping. The position must lie inside the list.
    for (std::size_t i = position + 1; i-- > 0;) {
        if (inSet(boundarySet, list[i].token)) {
            return i;
        }
    }
    return std::nullopt;
}

// Removes the list's tail from its last boundary token on; false when it holds none.
bool trimToLastBoundary(std::vector<DecodedToken>& list,
                        const std::optional<BoundaryTokenSet>& boundarySet) {
    // On an empty list size() - 1 below would wrap around.
    if (list.empty()) {
        return false;
    }
    const auto at = lastBoundaryIndex(list, list.size() - 1, boundarySet);
    if (!at) {
        return false;
    }
    // The boundary token goes as well: [" he", "llo", " wor"] becomes [" he", "llo"], ready for
    // the last word to be appended whole.
    list.resize(*at);
    return true;
}

// Builds the merged list in three parts: the left chunk up to the first match, the matches with a
// choice for each gap between them, and a tail from the right chunk. The pairs must be non-empty
// and ascending on both sides, because l[0] and back() are read unchecked and the gap sizes are
// unsigned differences.
std::vector<DecodedToken> mergeUsingMatches(
    const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
    const std::vector<IndexedToken>& leftRegion, const std::vector<IndexedToken>& rightRegion,
    const std::vector<DecodedToken>& left, const std::vector<DecodedToken>& right,
    const std::optional<BoundaryTokenSet>& boundarySet, std::optional<double> middle) {
    const auto startOf = [](const DecodedToken& t) { return t.timestamp * kFrameSeconds; };
    // Without a middle this is false for every time, so matched tokens then come from the left
    // chunk.
    const auto pastMiddle = [&](double seconds) { return middle && seconds >= *middle; };
    std::vector<std::size_t> l, r;
    for (const auto& [a, b] : pairs) {
        l.push_back(leftRegion[a].index);
        r.push_back(rightRegion[b].index);
    }
    // The left chunk wins before the first match. With l[0] = 5 and r[0] = 2, five left tokens
    // stay and the right chunk's first two are dropped.
    std::vector<DecodedToken> out(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(l[0]));
    const auto append = [&](const std::vector<DecodedToken>& from, std::size_t begin,
                            std::size_t end) {
        out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
                   from.begin() + static_cast<std::ptrdiff_t>(end));
    };
    for (std::size_t k = 0; k < l.size(); ++k) {
        // A matched token is the left chunk's up to the seam's middle, the right chunk's after.
        out.push_back(pastMiddle(startOf(left[l[k]])) ? right[r[k]] : left[l[k]]);
        if (k + 1 < l.size()) {
            // Counts the tokens strictly between two matches: positions 4 and 7 give a gap of 2.
            const std::size_t leftGap = l[k + 1] - l[k] - 1;
            const std::size_t rightGap = r[k + 1] - r[k] - 1;
            // Where one chunk heard nothing between the two matches, the other's words stay.
            // Where both heard something, the longer would keep the left window's guess at a
            // word its end cut (two or three pieces) over the right window's whole word.
            bool takeRight = rightGap > leftGap;
            if (middle && leftGap > 0 && rightGap > 0) {
                // The gap is placed by the mean start of the left matches around it. Matches at
                // frames 100 and 110 start at 8.0 s and 8.8 s, so the mean is 8.4 s; with the
                // middle at 8.3 s the right chunk's tokens are taken.
                takeRight = pastMiddle((startOf(left[l[k]]) + startOf(left[l[k + 1]])) / 2);
            }
            if (takeRight) {
                append(right, r[k] + 1, r[k + 1]);
            } else {
                append(left, l[k] + 1, l[k + 1]);
            }
        }
    }
    const std::size_t lastLeft = l.back();
    const std::size_t lastRight = r.back();
    const std::size_t e = lastRight + 1;
    if (e >= right.size()) {
        return out;  // the right chunk's last token was matched: the left tail goes
    }
    // The next right token opens a word, or there are no word rules to keep, so the rest can
    // follow directly.
    if (!boundarySet || boundarySet->contains(right[e].token)) {
        append(right, e, right.size());
        return out;
    }
    // The match ended inside a word of the right chunk.
    const auto g = lastBoundaryIndex(right, lastRight, boundarySet);
    // The order of the two tests matters, because trimming changes out. If the right chunk has no
    // earlier boundary, or out has none, out is still untouched for the fallback below. Example:
    // the match ends on "mel" in " Mur", "mel", "tide"; out loses its " Mur", "mel" and the right
    // chunk is appended from " Mur" on.
    if (g && trimToLastBoundary(out, boundarySet)) {
        append(right, *g, right.size());  // that word comes whole from the right chunk
        return out;
    }
    for (std::size_t i = lastLeft + 1; i < left.size() && !inSet(boundarySet, left[i].token); ++i) {
        out.push_back(left[i]);  // completes the left chunk's word
    }
    // The left chunk has just finished the word, so the right chunk's remaining pieces of it are
    // skipped up to the next boundary.
    std::size_t from = e;
    while (from < right.size() && !inSet(boundarySet, right[from].token)) {
        ++from;
    }
    // If no boundary follows, the right chunk's rest is appended from e rather than lost.
    append(right, from < right.size() ? from : e, right.size());
    return out;
}

}  // namespace

// Collects the ids before which a cut does not split a word: pieces that open a word, and pieces
// made only of punctuation or symbols. An empty vocabulary gives no set at all, which the merge
// reads as "apply no word rules".
std::optional<BoundaryTokenSet> ChunkProcessor::buildBoundaryTokenSet(
    const Vocabulary& vocabulary) {
    if (vocabulary.empty()) {
        return std::nullopt;
    }
    BoundaryTokenSet set;
    for (const auto& [id, piece] : vocabulary) {
        // all_of is true for an empty range, so an empty piece would otherwise be taken for
        // punctuation.
        if (piece.empty()) {
            continue;
        }
        if (startsWord(piece)) {
            set.insert(id);
            continue;
        }
        // Unicode categories belong to code points, so the UTF-8 bytes are decoded first.
        const std::u32string text = scalars(piece);
        if (std::all_of(text.begin(), text.end(), isPunctuationOrSymbol)) {
            set.insert(id);
        }
    }
    return set;
}

// Maps each id whose piece has a case variant to one shared id, so two tokens are equal up to case
// when their entries are equal. Pieces without a variant get no entry.
std::optional<LowercaseIndex> ChunkProcessor::buildLowercaseIndex(const Vocabulary& vocabulary) {
    if (vocabulary.empty()) {
        return std::nullopt;
    }
    // Ids in ascending order, so that the canonical choice does not depend on hashing.
    std::map<int, const std::string*> ordered;
    for (const auto& [id, piece] : vocabulary) {
        // Stores pointers to the vocabulary's own strings, which stay valid as long as the
        // vocabulary is neither changed nor destroyed.
        ordered.emplace(id, &piece);
    }
    std::map<std::string, std::vector<int>> groups;
    for (const auto& [id, piece] : ordered) {
        groups[lowercased(*piece)].push_back(id);
    }
    LowercaseIndex index;
    for (const auto& [key, ids] : groups) {
        if (ids.size() < 2) {
            continue;
        }
        // The smallest id is the fallback for groups without a lower-case spelling, such as "THE"
        // and "The". Otherwise the lower-case piece is chosen: with "The" as 12 and "the" as 40,
        // both map to 40.
        int canonical = *std::min_element(ids.begin(), ids.end());
        for (int id : ids) {
            if (*ordered.at(id) == key) {
                canonical = id;
                break;
            }
        }
        for (int id : ids) {
            index[id] = canonical;
        }
    }
    if (index.empty()) {
        return std::nullopt;
    }
    return index;
}

// Joins two neighbouring chunks in one of three ways: plain concatenation when they do not overlap
// in time, alignment on matching tokens, or a cut at the middle of the overlap when nothing
// matches. Both lists should be in time order, because back() and front() are taken as their
// limits.
std::vector<DecodedToken> ChunkProcessor::mergeChunks(
    const std::vector<DecodedToken>& left, const std::vector<DecodedToken>& right,
    const std::optional<BoundaryTokenSet>& boundarySet,
    const std::optional<LowercaseIndex>& lowercaseIndex, std::optional<WindowSeam> seam) const {
    if (left.empty()) {
        return right;
    }
    if (right.empty()) {
        return left;
    }
    // The last token counts as one frame long, whatever its duration. With a last left token at
    // frame 100 the end is 8.08 s: a right chunk starting at frame 102 (8.16 s) is simply
    // appended, one starting at frame 90 (7.2 s) is merged.
    const double leftEnd = left.back().timestamp * kFrameSeconds + kFrameSeconds;
    const double rightStart = right.front().timestamp * kFrameSeconds;
    if (rightStart >= leftEnd) {
        std::vector<DecodedToken> out = left;
        out.insert(out.end(), right.begin(), right.end());
        return out;
    }

    const auto indexed = [](std::size_t i, const DecodedToken& t) {
        const double start = t.timestamp * kFrameSeconds;
        return IndexedToken{i, t, start, start + kFrameSeconds};
    };
    // Each region reaches overlapSeconds beyond the shared time, so words the two chunks timed
    // differently can still meet. With an overlap of 2 s, a left end of 15 s and a right start of
    // 13 s, left tokens ending after 11 s and right tokens starting before 17 s take part.
    std::vector<IndexedToken> leftRegion, rightRegion;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (left[i].timestamp * kFrameSeconds + kFrameSeconds > rightStart - overlapSeconds) {
            leftRegion.push_back(indexed(i, left[i]));
        }
    }
    for (std::size_t j = 0; j < right.size(); ++j) {
        if (right[j].timestamp * kFrameSeconds < leftEnd + overlapSeconds) {
            rightRegion.push_back(indexed(j, right[j]));
        }
    }

    // With a single token on either side no matching is tried, and the middle cut below decides.
    if (leftRegion.size() >= 2 && rightRegion.size() >= 2) {
        // With an overlap of 2 s the limit is 1 s: equal tokens 12 frames apart (0.96 s) match, 13
        // frames apart (1.04 s) do not.
        const double tolerance = 0.5 * overlapSeconds;
        const bool caseIndex = lowercaseIndex && !lowercaseIndex->empty();
        const auto match = [&](const IndexedToken& a, const IndexedToken& b) {
            bool same = a.token.token == b.token.token;
            if (!same && caseIndex) {
                auto x = lowercaseIndex->find(a.token.token);
                auto y = lowercaseIndex->find(b.token.token);
                // Both ids must have an entry before the values are compared; an end iterator must
                // not be dereferenced.
                same = x != lowercaseIndex->end() && y != lowercaseIndex->end() &&
                       x->second == y->second;
            }
            return same && std::abs(a.start - b.start) < tolerance;
        };
        // Looks for the longest unbroken run of matches by trying every pair of starting points.
        // Only a strictly longer run replaces the best, so the earliest one wins a tie.
        std::size_t bestI = 0, bestJ = 0, bestLength = 0;
        for (std::size_t i = 0; i < leftRegion.size(); ++i) {
            for (std::size_t j = 0; j < rightRegion.size(); ++j) {
                std::size_t length = 0;
                while (i + length < leftRegion.size() && j + length < rightRegion.size() &&
                       match(leftRegion[i + length], rightRegion[j + length])) {
                    ++length;
                }
                if (length > bestLength) {
                    bestI = i;
                    bestJ = j;
                    bestLength = length;
                }
            }
        }
        std::vector<std::pair<std::size_t, std::size_t>> pairs;
        // A run covering half of the left region, rounded down, is trusted alone: 3 tokens suffice
        // for a region of 7. A shorter run gives way to the subsequence search, which bridges
        // tokens that only one chunk has.
        if (bestLength > 0 && bestLength >= leftRegion.size() / 2) {
            for (std::size_t k = 0; k < bestLength; ++k) {
                pairs.emplace_back(bestI + k, bestJ + k);
            }
        } else {
            for (const auto& m : longestCommonSubsequenceMatches(leftRegion, rightRegion, match)) {
                pairs.emplace_back(static_cast<std::size_t>(m.leftStartIndex),
                                   static_cast<std::size_t>(m.rightStartIndex));
            }
        }
        if (!pairs.empty()) {
            return mergeUsingMatches(pairs, leftRegion, rightRegion, left, right, boundarySet,
                                     seam ? std::optional(seam->middle()) : std::nullopt);
        }
    }

    // Nothing corresponds: cut both at the middle of the overlap, moved to a word start.
    const double mid = (leftEnd + rightStart) / 2;
    // Returns the list's size when every token starts before the middle, which makes the cut keep
    // all of the left chunk or none of the right.
    const auto firstFrom = [mid](const std::vector<DecodedToken>& list) {
        std::size_t i = 0;
        while (i < list.size() && list[i].timestamp * kFrameSeconds < mid) {
            ++i;
        }
        return i;
    };
    std::size_t cutLeft = firstFrom(left);
    std::size_t cutRight = firstFrom(right);
    if (boundarySet) {
        // The left cut moves forward to finish the word it falls in. If no boundary follows, it
        // runs to the end and the whole left tail stays.
        if (cutLeft > 0 && cutLeft < left.size()) {
            while (cutLeft < left.size() && !boundarySet->contains(left[cutLeft].token)) {
                ++cutLeft;
            }
        }
        // The right cut moves to the next boundary, skipping the rest of a split word. It is tried
        // on a copy: without a later boundary the original cut stands, as moving to the end would
        // drop the right chunk's remaining text.
        std::size_t moved = cutRight;
        while (moved < right.size() && !boundarySet->contains(right[moved].token)) {
            ++moved;
        }
        if (moved < right.size()) {
            cutRight = moved;
        }
    }
    std::vector<DecodedToken> out(left.begin(),
                                  left.begin() + static_cast<std::ptrdiff_t>(cutLeft));
    out.insert(out.end(), right.begin() + static_cast<std::ptrdiff_t>(cutRight), right.end());
    return out;
}

// Rebuilds words from tokens and compares each with the last one kept in view. Of two neighbours
// that differ only in letter case and start close together, one is dropped, so "The the" becomes
// "the".
std::vector<DecodedToken> ChunkProcessor::removeCaseVariantRepeats(
    const std::vector<DecodedToken>& tokens, const Vocabulary& vocabulary) const {
    if (vocabulary.empty() || tokens.size() < 2) {
        return tokens;
    }
    // The largest distance between word starts, in frames: 25 for an overlap of 2 s.
    const auto maxGap = static_cast<std::int64_t>(std::lround(overlapSeconds / kFrameSeconds));

    // text is the word without its marker and decides whether a sentence ends; core is text
    // without outer punctuation and is what gets compared.
    struct Word {
        std::vector<DecodedToken> tokens;
        std::string text;
        std::string core;
        int startTimestamp = 0;
        bool endsSentence = false;
        bool keep = true;
    };
    std::vector<Word> words;
    for (const DecodedToken& t : tokens) {
        auto it = vocabulary.find(t.token);
        // An id missing from the vocabulary counts as an empty piece: its token joins the current
        // word and adds no text.
        const std::string_view piece = it == vocabulary.end() ? std::string_view() : it->second;
        // The very first token opens a word even without a marker, so words.back() below always
        // exists.
        if (words.empty() || startsWord(piece)) {
            words.push_back({{}, {}, {}, t.timestamp, false, true});
        }
        Word& w = words.back();
        w.tokens.push_back(t);
        if (piece.starts_with(kWordStart)) {
            w.text += piece.substr(kWordStart.size());
        } else if (piece.starts_with(" ")) {
            w.text += piece.substr(1);
        } else {
            w.text += piece;
        }
    }
    for (Word& w : words) {
        std::u32string text = scalars(w.text);
        std::size_t from = 0;
        std::size_t to = text.size();
        while (from < to && isTrimmed(text[from])) {
            ++from;
        }
        while (to > from && isTrimmed(text[to - 1])) {
            --to;
        }
        w.core = utf8(text.substr(from, to - from));
        if (!text.empty()) {
            const char32_t last = text.back();
            // Read from the untrimmed text, since the core has already lost its closing mark.
            w.endsSentence = last == U'.' || last == U'?' || last == U'!' || last == U':';
        }
    }

    // The word the next one is compared with. It stays in place when the current word is dropped,
    // so in "the The THE" both later words are measured against "the".
    std::optional<std::size_t> anchor;
    for (std::size_t i = 0; i < words.size(); ++i) {
        Word& current = words[i];
        if (!anchor) {
            anchor = i;
            continue;
        }
        Word& previous = words[*anchor];
        // A word of punctuation alone has an empty core and separates its neighbours: in "the -
        // The" both words stay.
        if (previous.core.empty() || current.core.empty() || previous.core == current.core) {
            anchor = i;  // exact repeats stay
            continue;
        }
        const std::string currentLower = lowercased(current.core);
        const std::string previousLower = lowercased(previous.core);
        if (currentLower != previousLower) {
            anchor = i;
            continue;
        }
        const char32_t first = scalars(current.core).front();
        if ((U_GET_GC_MASK(static_cast<UChar32>(first)) & U_GC_L_MASK) == 0 ||
            previous.endsSentence) {
            anchor = i;
            continue;
        }
        // Measured from start to start: with a limit of 25, words at frames 100 and 125 are still
        // treated as a repeat, at 100 and 126 not.
        if (static_cast<std::int64_t>(current.startTimestamp) - previous.startTimestamp > maxGap) {
            anchor = i;
            continue;
        }
        // Keep the lower-case form.
        if (current.core != currentLower) {
            // This also settles pairs where neither form is lower case: "The THE" keeps "The".
            current.keep = false;
        } else if (previous.core != previousLower) {
            previous.keep = false;
            // The earlier word is gone, so the current one becomes the reference.
            anchor = i;
        } else {
            current.keep = false;
        }
    }
    std::vector<DecodedToken> out;
    out.reserve(tokens.size());
    // A dropped word takes all its tokens along, including punctuation attached to it.
    for (const Word& w : words) {
        if (w.keep) {
            out.insert(out.end(), w.tokens.begin(), w.tokens.end());
        }
    }
    return out;
}

// Folds the chunks from first to last into one list, then sorts it by time and removes case
// variant repeats. The order of the chunks therefore matters: each is merged with all the text
// before it.
std::vector<DecodedToken> ChunkProcessor::mergeChunkResults(
    std::vector<std::vector<DecodedToken>> chunks, const Vocabulary& vocabulary,
    const std::vector<WindowSpan>& windows) const {
    const auto byTime = [](std::vector<DecodedToken>& tokens) {
        if (tokens.size() > 1) {
            // The sort is stable, so tokens on the same frame keep their order and a word's pieces
            // are not swapped.
            std::stable_sort(tokens.begin(), tokens.end(),
                             [](const DecodedToken& a, const DecodedToken& b) {
                                 return a.timestamp < b.timestamp;
                             });
        }
    };
    if (chunks.empty()) {
        return {};
    }
    if (chunks.size() == 1) {
        byTime(chunks[0]);
        return std::move(chunks[0]);
    }
    const auto boundarySet = buildBoundaryTokenSet(vocabulary);
    const auto lowercaseIndex = buildLowercaseIndex(vocabulary);
    // Seams are used only when there is exactly one window per chunk; otherwise the merge runs
    // without a middle.
    const bool spans = windows.size() == chunks.size();
    const auto seconds = [](std::int64_t sample) {
        return static_cast<double>(sample) / ASRConstants::sampleRate;
    };
    std::vector<DecodedToken> merged = std::move(chunks[0]);
    std::int64_t mergedEnd = spans ? windows[0].end : 0;  // the audio the merged tokens heard
    for (std::size_t k = 1; k < chunks.size(); ++k) {
        std::optional<WindowSeam> seam;
        if (spans) {
            // The seam must be built before mergedEnd moves on. With windows of 0 to 15 s and 13
            // to 28 s it spans 13 to 15 s, and only then does the end become 28 s. Taking the
            // maximum keeps a window that ends earlier from pulling it back.
            seam = WindowSeam{seconds(windows[k].start), seconds(mergedEnd)};
            mergedEnd = std::max(mergedEnd, windows[k].end);
        }
        merged = mergeChunks(merged, chunks[k], boundarySet, lowercaseIndex, seam);
    }
    // Sorting comes first because the repeat check looks at neighbouring words and the distance
    // between their starts.
    byTime(merged);
    return removeCaseVariantRepeats(merged, vocabulary);
}

std::vector<DecodedToken> ChunkProcessor::zipTokenArrays(const std::vector<int>& tokenIds,
                                                         const std::vector<int>& timestamps,
                                                         const std::vector<float>& confidences,
                                                         const std::vector<int>& durations) {
    // The shortest array sets the length: sizes 5, 5, 4 and 5 give four tokens, and no array is
    // read past its end.
    const std::size_t n =
        std::min({tokenIds.size(), timestamps.size(), confidences.size(), durations.size()});
    std::vector<DecodedToken> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back({tokenIds[i], timestamps[i], confidences[i], durations[i]});
    }
    return out;
}

// Compares three decodings of the same chunks by token count, mean confidence and how much of plan
// A reappears in plan C. A is the baseline and stays the choice unless B or C passes its test.
ChunkProcessor::ChunkPlan ChunkProcessor::arbitrateChunkPlans(
    const std::vector<std::vector<DecodedToken>>& planA,
    const std::vector<std::vector<DecodedToken>>& planB,
    const std::vector<std::vector<DecodedToken>>& planC, const AppLogger& log) const {
    struct Figures {
        int count = 0;
        // A plan without tokens keeps minus infinity, which ranks below every real mean and avoids
        // dividing by zero.
        float confidence = -std::numeric_limits<float>::infinity();
    };
    const auto figures = [](const std::vector<std::vector<DecodedToken>>& lists) {
        Figures f;
        float sum = 0;
        for (const auto& list : lists) {
            for (const DecodedToken& t : list) {
                sum += t.confidence;
                ++f.count;
            }
        }
        if (f.count >= 1) {
            f.confidence = sum / static_cast<float>(f.count);
        }
        return f;
    };
    const Figures a = figures(planA);
    const Figures b = figures(planB);
    const Figures c = figures(planC);
    // With an empty plan A the ratios are set to 1 instead of dividing by zero.
    const float ratioB =
        a.count == 0 ? 1.0f : static_cast<float>(b.count) / static_cast<float>(a.count);
    const float ratioC =
        a.count == 0 ? 1.0f : static_cast<float>(c.count) / static_cast<float>(a.count);

    // In frames, rounded down twice: an overlap of 2 s gives 25 frames and a tolerance of 12.
    const int tolerance = static_cast<int>(overlapSeconds / kFrameSeconds) / 2;
    int matches = 0;
    static const std::vector<DecodedToken> none;
    for (std::size_t k = 0; k < planA.size(); ++k) {
        // Chunks are compared index by index; one that plan C lacks counts as empty. The static
        // list gives the reference something lasting to bind to without a copy.
        const auto& listC = k < planC.size() ? planC[k] : none;
        for (const DecodedToken& t : planA[k]) {
            // Tokens of C are not used up by a match, so one of them can confirm several tokens of
            // A.
            const bool found = std::any_of(listC.begin(), listC.end(), [&](const DecodedToken& u) {
                return u.token == t.token && std::abs(t.timestamp - u.timestamp) <= tolerance;
            });
            matches += found ? 1 : 0;
        }
    }
    const float agreement =
        a.count == 0 ? 1.0f : static_cast<float>(matches) / static_cast<float>(a.count);

    ChunkPlan choice = ChunkPlan::A;
    // The tests run in order, C before B. With 100 tokens in A at 0.90, C wins with 118 tokens,
    // 0.80 agreement and 0.91 confidence. If C fails, B with 50 tokens loses outright, B with 80
    // wins only when its confidence exceeds A's by more than 0.001, and B with 95 leaves A in
    // place.
    if (a.count == 0) {
        choice = ChunkPlan::A;
    } else if (ratioC >= 1.15f && agreement >= 0.75f && c.confidence <= a.confidence + 0.03f &&
               c.confidence >= a.confidence - 0.03f) {
        choice = ChunkPlan::C;
    } else if (ratioB < 0.6f) {
        choice = ChunkPlan::A;
    } else if (ratioB <= 0.9f && b.confidence > a.confidence + 0.001f) {
        choice = ChunkPlan::B;
    }
    const char* letter = choice == ChunkPlan::A ? "A" : choice == ChunkPlan::B ? "B" : "C";
    log.debug("[dual-decode probe] A=(n=" + std::to_string(a.count) +
              ", conf=" + formatFloat(a.confidence) + ") B=(n=" + std::to_string(b.count) +
              ", conf=" + formatFloat(b.confidence) + ") C=(n=" + std::to_string(c.count) +
              ", conf=" + formatFloat(c.confidence) + ") B/A=" + formatFloat(ratioB) + " C/A=" +
              formatFloat(ratioC) + " C-agree=" + formatFloat(agreement) + " -> " + letter);
    return choice;
}

}  // namespace murmeltide
