// Greedy CTC decoding and the CTC prefix beam search with word-level language-model scores.
#include "murmeltide/asr/customvocabulary/CtcDecoding.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "murmeltide/common/StringUtils.hpp"

namespace murmeltide {

namespace {

// Turns per-frame log-probabilities over token ids into text, either by taking the best id of each
// frame or by keeping several candidate prefixes alive. The tensor overloads copy their input into
// rows through framesOf and hand over to the row versions, and both decoders end in detokenize. In
// the beam search, one BeamMap is refilled for each frame from the surviving beams, then ranked
// and cut back to the beam width. A language model, when given, scores a word once the next word
// begins, and the last word after the final frame.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr std::string_view kWordStart = "\u2581";

// A prefix's hash, extended one id at a time, so that a beam's extension is hashed from its own.
constexpr std::size_t kEmptyPrefixHash = 0x84222325cbf29ce4ull;
// Order matters because h is shifted into the sum, so [3, 5] and [5, 3] take different paths
// through it. Equal hashes for different prefixes are tolerated, since BeamMap also compares the
// prefixes themselves.
std::size_t extendedHash(std::size_t h, int id) noexcept {
    return h ^ (static_cast<std::size_t>(static_cast<unsigned>(id)) + 0x9e3779b97f4a7c15ull +
                (h << 6) + (h >> 2));
}

// Beams of one frame, each prefix once, in the order they were first added, with their
// prefixes' hashes. A prefix already present takes the new probabilities into its own and keeps
// its language-model state, so the beam itself is only made (by `make`) for a new prefix.
class BeamMap {
public:
    // The stored state can be kept on a merge because, within one search, it depends on the prefix
    // alone: whichever beam led to it, the same ids give the same finished words and scores.
    // Running make only for a new prefix also spares repeated language-model calls.
    template <class Make>
    void add(const std::vector<int>& prefix, std::size_t hash, float pBlank, float pNonBlank,
             Make&& make) {
        const auto [head, added] = index_.try_emplace(hash, kNone);
        for (std::uint32_t i = head->second; i != kNone; i = chain_[i]) {
            if (beams_[i].prefix == prefix) {
                CtcBeam& stored = beams_[i];
                stored.pBlank = logAddExp(stored.pBlank, pBlank);
                stored.pNonBlank = logAddExp(stored.pNonBlank, pNonBlank);
                return;
            }
        }
        // Prefixes sharing a hash are chained through their places, newest first; the search
        // above compares whole prefixes, so the order of the chain changes nothing.
        chain_.push_back(head->second);
        // Read before the push, so the size is the place the new beam is about to take. beams_,
        // hashes_ and chain_ must grow together, as one index addresses all three.
        head->second = static_cast<std::uint32_t>(beams_.size());
        beams_.push_back(make());
        hashes_.push_back(hash);
    }
    // Emptied for the next frame, keeping the memory of this one.
    void clear() {
        beams_.clear();
        hashes_.clear();
        chain_.clear();
        index_.clear();
    }
    // Mutable so that the search can move beams out. After that the stored prefixes can no longer
    // be matched, so clear() has to come before the next add().
    std::vector<CtcBeam>& beams() { return beams_; }
    const std::vector<std::size_t>& hashes() const { return hashes_; }

private:
    static constexpr std::uint32_t kNone = 0xffffffffu;
    std::vector<CtcBeam> beams_;
    std::vector<std::size_t> hashes_;
    // For the beam at place i, the place of the next older beam with the same hash, or kNone at
    // the end.
    std::vector<std::uint32_t> chain_;
    // Maps a hash to the place of the newest beam that has it.
    std::unordered_map<std::size_t, std::uint32_t> index_;
};

// Only the first batch item is read, whatever the batch size. Contiguity is required because rows
// are found by plain arithmetic: with shape [1, 2, 3], row 1 is elements 3 to 5.
LogProbMatrix framesOf(const MLMultiArray& array) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || array.dataType() != MLMultiArrayDataType::float32 ||
        !array.isContiguous() || shape[0] < 1 || shape[1] < 0 || shape[2] < 0) {
        throw std::invalid_argument(
            "CTC log-probabilities must be a contiguous Float32 tensor [batch, frames, "
            "vocabulary]; got " +
            shapeDescription(shape) + " of " + std::string(toString(array.dataType())));
    }
    const auto frames = static_cast<std::size_t>(shape[1]);
    const auto width = static_cast<std::size_t>(shape[2]);
    const float* data = array.data<float>();
    LogProbMatrix m(frames);
    for (std::size_t t = 0; t < frames; ++t) {
        m[t].assign(data + t * width, data + (t + 1) * width);
    }
    return m;
}

}  // namespace

// Adds two probabilities held as logarithms. Taking out the larger one first keeps exp from
// underflowing: for -1000 and -1000 it computes log(1 + 1) - 1000, about -999.31, where exp(-1000)
// alone would be 0. The early returns also keep two infinities from being subtracted, which would
// give NaN.
float logAddExp(float a, float b) noexcept {
    if (a <= kNegInf) {
        return b;
    }
    if (b <= kNegInf) {
        return a;
    }
    const float m = a <= b ? b : a;
    return std::log(std::exp(a - m) + std::exp(b - m)) + m;
}

// Ids absent from the vocabulary add nothing. Markers become spaces after joining, so "▁he",
// "llo", "▁you" gives " hello you", and trimming the ends leaves "hello you"; inner spaces stay as
// they are.
std::string detokenize(const std::vector<int>& ids, const Vocabulary& vocabulary) {
    std::string joined;
    for (int id : ids) {
        if (const auto it = vocabulary.find(id); it != vocabulary.end()) {
            joined += it->second;
        }
    }
    std::string text;
    text.reserve(joined.size());
    for (std::size_t i = 0; i < joined.size();) {
        if (joined.compare(i, kWordStart.size(), kWordStart) == 0) {
            text.push_back(' ');
            i += kWordStart.size();
        } else {
            text.push_back(joined[i++]);
        }
    }
    // Horizontal white space only: spaces (every space separator) and tabs.
    std::u32string s = StringUtils::scalars(text);
    const auto horizontal = [](char32_t c) {
        return c == U'\t' || c == U' ' || c == U'\u00a0' || c == U'\u1680' ||
               (c >= U'\u2000' && c <= U'\u200a') || c == U'\u202f' || c == U'\u205f' ||
               c == U'\u3000';
    };
    std::size_t from = 0, to = s.size();
    while (from < to && horizontal(s[from])) {
        ++from;
    }
    while (to > from && horizontal(s[to - 1])) {
        --to;
    }
    if (from == 0 && to == s.size()) {
        return text;
    }
    return StringUtils::fromScalars(std::u32string_view(s).substr(from, to - from));
}

std::string ctcGreedyDecode(const LogProbMatrix& logProbs, const Vocabulary& vocabulary,
                            int blankId) {
    std::vector<int> out;
    // No class index is -1, so the first frame's id is never taken for a repeat.
    int previous = -1;
    for (const auto& frame : logProbs) {
        if (frame.empty()) {
            continue;
        }
        int best = 0;
        for (std::size_t k = 1; k < frame.size(); ++k) {
            if (frame[k] > frame[static_cast<std::size_t>(best)]) {
                best = static_cast<int>(k);
            }
        }
        if (best != blankId && best != previous) {
            out.push_back(best);
        }
        // Blanks are remembered too, which lets a token occur twice in a row: with blank 0, the
        // best ids 5 5 0 5 yield 5 5, while 5 5 5 yields a single 5.
        previous = best;
    }
    return detokenize(out, vocabulary);
}

std::string ctcGreedyDecode(const MLMultiArray& logProbs, const Vocabulary& vocabulary,
                            int blankId) {
    return ctcGreedyDecode(framesOf(logProbs), vocabulary, blankId);
}

std::string ctcBeamSearch(const LogProbMatrix& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* lm, int beamWidth, int blankId, int topK,
                          float lmWeight, float wordBonus) {
    if (beamWidth < 0 || topK < 0) {
        throw std::invalid_argument("beamWidth and topK must not be negative");
    }
    if (logProbs.empty() || logProbs.front().empty()) {
        return "";
    }
    // The first frame sets the class count. Longer frames pass the check below, and their extra
    // values are ignored.
    const std::size_t V = logProbs.front().size();
    for (const auto& frame : logProbs) {
        if (frame.size() < V) {
            throw std::invalid_argument("every frame needs as many values as the first");
        }
    }
    std::vector<CtcBeam> live(1);
    live[0].pNonBlank = kNegInf;
    std::vector<std::size_t> liveHashes{kEmptyPrefixHash};
    std::vector<int> candidates;
    std::vector<float> keys;
    std::vector<int> extended;
    std::vector<float> scores;
    std::vector<std::size_t> order;
    const std::string kNoText;
    BeamMap next;
    for (const auto& frame : logProbs) {
        // A blank id outside the frame gets probability zero, and then no class is held back from
        // the candidates.
        const float blank = blankId >= 0 && static_cast<std::size_t>(blankId) < V
                                ? frame[static_cast<std::size_t>(blankId)]
                                : kNegInf;
        // The K best classes other than the blank, by value and on ties by id: one pass keeping
        // a short sorted list (NaN ranks last, so the order stays a strict weak one).
        const std::size_t K =
            std::min<std::size_t>(static_cast<std::size_t>(topK),
                                  V - (blankId >= 0 && static_cast<std::size_t>(blankId) < V));
        candidates.clear();
        keys.clear();
        // The K > 0 test guards keys.back() below, which must not be called on an empty list.
        for (std::size_t k = 0; k < V && K > 0; ++k) {
            if (static_cast<int>(k) == blankId) {
                continue;
            }
            const float v = std::isnan(frame[k]) ? kNegInf : frame[k];
            // Strict comparisons here and below let the lower id win a tie. With K = 2 and values
            // -2, -1, -1 for ids 1, 2, 3, the list goes [1], [2, 1], [2, 3].
            if (candidates.size() == K && !(v > keys.back())) {
                continue;
            }
            std::size_t at = candidates.size();
            while (at > 0 && v > keys[at - 1]) {
                --at;
            }
            if (candidates.size() < K) {
                candidates.push_back(0);
                keys.push_back(0);
            }
            for (std::size_t j = candidates.size() - 1; j > at; --j) {
                candidates[j] = candidates[j - 1];
                keys[j] = keys[j - 1];
            }
            candidates[at] = static_cast<int>(k);
            keys[at] = v;
        }
        next.clear();
        for (std::size_t b = 0; b < live.size(); ++b) {
            const CtcBeam& beam = live[b];
            const std::size_t hash = liveHashes[b];
            const float total = beam.total();
            // A blank leaves the prefix unchanged, whether its paths ended in a blank or a token,
            // so the total is carried into the blank part.
            next.add(beam.prefix, hash, blank + total, kNegInf, [&] {
                return CtcBeam{beam.prefix,  blank + total,   kNegInf,
                               beam.lmScore, beam.wordPieces, beam.prevWord};
            });
            for (std::size_t k = 0; k < K; ++k) {
                const int c = candidates[k];
                const float lp = frame[static_cast<std::size_t>(c)];
                // A repeated token has two readings. For prefix [7] and token 7, paths ending in 7
                // collapse and stay at [7], while paths ending in a blank start a second 7 and
                // give [7, 7]. Hence pNonBlank feeds the first and only pBlank the second.
                const bool repeat = beam.lastToken() == c;
                if (repeat) {
                    next.add(beam.prefix, hash, kNegInf, beam.pNonBlank + lp, [&] {
                        return CtcBeam{beam.prefix,  kNegInf,         beam.pNonBlank + lp,
                                       beam.lmScore, beam.wordPieces, beam.prevWord};
                    });
                }
                extended.assign(beam.prefix.begin(), beam.prefix.end());
                extended.push_back(c);
                const float pNonBlank = (repeat ? beam.pBlank : total) + lp;
                next.add(extended, extendedHash(hash, c), kNegInf, pNonBlank, [&] {
                    const auto piece = vocabulary.find(c);
                    const std::string& text = piece != vocabulary.end() ? piece->second : kNoText;
                    float delta = 0;
                    std::string pieces;
                    std::optional<std::string> prev = beam.prevWord;
                    if (lm) {
                        // A piece with the marker closes the word collected so far. After "▁he",
                        // "llo" the pieces hold "hello"; "▁you" then scores "hello" against the
                        // word before it, makes it the previous word and starts again with "you".
                        // A bare marker leaves the pieces empty, so a marker right after it scores
                        // nothing.
                        if (text.starts_with(kWordStart)) {
                            const std::string& word = beam.wordPieces;
                            if (!word.empty()) {
                                delta = lmWeight * lm->score(word, beam.prevWord) + wordBonus;
                                prev = word;
                            }
                            pieces.assign(text, kWordStart.size());
                        } else {
                            pieces.reserve(beam.wordPieces.size() + text.size());
                            pieces.append(beam.wordPieces).append(text);
                        }
                    }
                    return CtcBeam{extended,          kNegInf,
                                   pNonBlank,         beam.lmScore + delta,
                                   std::move(pieces), std::move(prev)};
                });
            }
        }
        auto& grown = next.beams();
        // Each beam's score once, then a stable order of the indices by it.
        scores.resize(grown.size());
        order.resize(grown.size());
        for (std::size_t i = 0; i < grown.size(); ++i) {
            scores[i] = grown[i].score();
            order[i] = i;
        }
        // Sorting indices avoids moving whole beams about, and stability keeps equal scores in
        // insertion order, so results are repeatable.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
        live.clear();
        liveHashes.clear();
        for (std::size_t i = 0; i < order.size() && i < static_cast<std::size_t>(beamWidth); ++i) {
            // Each index occurs once in the order, so no beam is moved from twice. The hash
            // travels along so the next frame can extend it without rehashing the prefix.
            live.push_back(std::move(grown[order[i]]));
            liveHashes.push_back(next.hashes()[order[i]]);
        }
    }
    // No marker follows the last word, so it is scored here. With weight 0.5, model score -4 and
    // bonus 1, the beam changes by -1.
    if (lm) {
        for (CtcBeam& beam : live) {
            const std::string& word = beam.wordPieces;
            if (!word.empty()) {
                beam.lmScore += lmWeight * lm->score(word, beam.prevWord) + wordBonus;
            }
        }
    }
    // Reached with a beam width of 0, which drops every beam after the first frame.
    if (live.empty()) {
        return "";
    }
    // The last word's score may have changed the ranking, so the front beam need not be the best
    // any more. On a tie the earlier beam stays.
    const CtcBeam* best = &live.front();
    for (const CtcBeam& beam : live) {
        if (beam.score() > best->score()) {
            best = &beam;
        }
    }
    return detokenize(best->prefix, vocabulary);
}

// The tensor's shape and type are checked before beamWidth and topK, since the copy is made first.
std::string ctcBeamSearch(const MLMultiArray& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* languageModel, int beamWidth, int blankId,
                          int topK, float lmWeight, float wordBonus) {
    return ctcBeamSearch(framesOf(logProbs), vocabulary, languageModel, beamWidth, blankId, topK,
                         lmWeight, wordBonus);
}

}  // namespace murmeltide
