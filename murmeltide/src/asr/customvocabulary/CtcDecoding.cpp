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

constexpr float kNegInf = -std::numeric_limits<float>::infinity();
constexpr std::string_view kWordStart = "\u2581";

struct PrefixHash {
    std::size_t operator()(const std::vector<int>& prefix) const noexcept {
        std::size_t h = prefix.size();
        for (int id : prefix) {
            h ^= static_cast<std::size_t>(id) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        }
        return h;
    }
};

// Beams of one frame, each prefix once, in the order they were first added.
class BeamMap {
public:
    void add(CtcBeam beam) {
        const auto [it, fresh] = index_.try_emplace(beam.prefix, beams_.size());
        if (fresh) {
            beams_.push_back(std::move(beam));
            return;
        }
        CtcBeam& stored = beams_[it->second];
        stored.pBlank = logAddExp(stored.pBlank, beam.pBlank);
        stored.pNonBlank = logAddExp(stored.pNonBlank, beam.pNonBlank);
    }
    std::vector<CtcBeam> take() { return std::move(beams_); }

private:
    std::vector<CtcBeam> beams_;
    std::unordered_map<std::vector<int>, std::size_t, PrefixHash> index_;
};

std::string joinedPieces(const std::vector<std::string>& pieces) {
    std::string word;
    for (const auto& p : pieces) {
        word += p;
    }
    return word;
}

LogProbMatrix framesOf(const MLMultiArray& array) {
    const auto& shape = array.shape();
    if (shape.size() != 3 || array.dataType() != MLMultiArrayDataType::float32 ||
        !array.isContiguous() || shape[0] < 1 || shape[1] < 0 || shape[2] < 0) {
        throw std::invalid_argument(
            "CTC log-probabilities must be a contiguous Float32 tensor [batch, frames, "
            "vocabulary]; got " + shapeDescription(shape) + " of " +
            std::string(toString(array.dataType())));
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
    const std::size_t V = logProbs.front().size();
    for (const auto& frame : logProbs) {
        if (frame.size() < V) {
            throw std::invalid_argument("every frame needs as many values as the first");
        }
    }
    std::vector<CtcBeam> live(1);
    live[0].pNonBlank = kNegInf;
    std::vector<int> candidates;
    candidates.reserve(V);
    for (const auto& frame : logProbs) {
        const float blank = blankId >= 0 && static_cast<std::size_t>(blankId) < V
                                ? frame[static_cast<std::size_t>(blankId)]
                                : kNegInf;
        candidates.clear();
        for (std::size_t k = 0; k < V; ++k) {
            if (static_cast<int>(k) != blankId) {
                candidates.push_back(static_cast<int>(k));
            }
        }
        const std::size_t K = std::min<std::size_t>(static_cast<std::size_t>(topK), candidates.size());
        // The first K of the list sorted by value, ties in ascending id order.
        std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(K),
                          candidates.end(), [&](int a, int b) {
                              // NaN ranks last, so the order stays a strict weak one.
                              const auto key = [&](int id) {
                                  const float v = frame[static_cast<std::size_t>(id)];
                                  return std::isnan(v) ? kNegInf : v;
                              };
                              const float va = key(a);
                              const float vb = key(b);
                              return va > vb || (!(vb > va) && a < b);
                          });
        BeamMap next;
        for (const CtcBeam& beam : live) {
            const float total = beam.total();
            next.add({beam.prefix, blank + total, kNegInf, beam.lmScore, beam.wordPieces, beam.prevWord});
            for (std::size_t k = 0; k < K; ++k) {
                const int c = candidates[k];
                const float lp = frame[static_cast<std::size_t>(c)];
                const bool repeat = beam.lastToken() == c;
                const auto piece = vocabulary.find(c);
                const std::string text = piece != vocabulary.end() ? piece->second : std::string();
                float delta = 0;
                std::vector<std::string> pieces = beam.wordPieces;
                std::optional<std::string> prev = beam.prevWord;
                if (lm) {
                    if (text.starts_with(kWordStart)) {
                        const std::string word = joinedPieces(beam.wordPieces);
                        if (!word.empty()) {
                            delta = lmWeight * lm->score(word, beam.prevWord) + wordBonus;
                            prev = word;
                        }
                        pieces.clear();
                        if (text.size() > kWordStart.size()) {
                            pieces.push_back(text.substr(kWordStart.size()));
                        }
                    } else {
                        pieces.push_back(text);
                    }
                }
                std::vector<int> extended = beam.prefix;
                extended.push_back(c);
                if (repeat) {
                    next.add({beam.prefix, kNegInf, beam.pNonBlank + lp, beam.lmScore, beam.wordPieces,
                              beam.prevWord});
                    next.add({std::move(extended), kNegInf, beam.pBlank + lp, beam.lmScore + delta,
                              std::move(pieces), std::move(prev)});
                } else {
                    next.add({std::move(extended), kNegInf, total + lp, beam.lmScore + delta,
                              std::move(pieces), std::move(prev)});
                }
            }
        }
        live = next.take();
        std::stable_sort(live.begin(), live.end(),
                         [](const CtcBeam& a, const CtcBeam& b) { return a.score() > b.score(); });
        if (live.size() > static_cast<std::size_t>(beamWidth)) {
            live.resize(static_cast<std::size_t>(beamWidth));
        }
    }
    if (lm) {
        for (CtcBeam& beam : live) {
            const std::string word = joinedPieces(beam.wordPieces);
            if (!word.empty()) {
                beam.lmScore += lmWeight * lm->score(word, beam.prevWord) + wordBonus;
            }
        }
    }
    if (live.empty()) {
        return "";
    }
    const CtcBeam* best = &live.front();
    for (const CtcBeam& beam : live) {
        if (beam.score() > best->score()) {
            best = &beam;
        }
    }
    return detokenize(best->prefix, vocabulary);
}

std::string ctcBeamSearch(const MLMultiArray& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* languageModel, int beamWidth, int blankId,
                          int topK, float lmWeight, float wordBonus) {
    return ctcBeamSearch(framesOf(logProbs), vocabulary, languageModel, beamWidth, blankId, topK,
                         lmWeight, wordBonus);
}

}  // namespace murmeltide
