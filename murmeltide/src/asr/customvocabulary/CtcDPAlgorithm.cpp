// Best-single-path keyword alignment over CTC log-probabilities.
#include "murmeltide/asr/customvocabulary/CtcDPAlgorithm.hpp"

#include <algorithm>

#include "murmeltide/asr/customvocabulary/ContextBiasingConstants.hpp"

namespace murmeltide::CtcDPAlgorithm {

std::vector<ExpandedSymbol> expandSymbols(const std::vector<std::int64_t>& tokenIds) {
    std::vector<ExpandedSymbol> out;
    out.reserve(2 * tokenIds.size() + 1);
    out.push_back({SymbolKind::blank, 0});
    for (std::int64_t id : tokenIds) {
        if (id == ContextBiasingConstants::wildcardTokenId) {
            out.push_back({SymbolKind::wildcard, 0});
        } else {
            out.push_back({SymbolKind::token, id});
        }
        out.push_back({SymbolKind::blank, 0});
    }
    return out;
}

int nonWildcardCount(const std::vector<std::int64_t>& tokenIds) {
    return static_cast<int>(std::count_if(tokenIds.begin(), tokenIds.end(), [](std::int64_t id) {
        return id != ContextBiasingConstants::wildcardTokenId;
    }));
}

namespace {

// The best-path recursion over frames [from, to); after each frame r (1..T) it hands the state
// scores, starts and ends to `record(r, ...)`. The caller has ruled out an empty keyword.
template <class Record>
void runRecursion(const LogProbMatrix& logProbs, const std::vector<std::int64_t>& tokenIds,
                  std::int64_t blankId, std::size_t from, int T, Record&& record) {
    const auto symbols = expandSymbols(tokenIds);
    const int S = static_cast<int>(symbols.size());

    // Per state: whether the skip over the blank before it is allowed, and where its emission
    // comes from (a class index; -1 for none, as a wildcard; -2 for a class beyond the frame).
    std::vector<char> canSkip(static_cast<std::size_t>(S), 0);
    for (int s = 2; s < S; ++s) {
        const auto& here = symbols[static_cast<std::size_t>(s)];
        const auto& before = symbols[static_cast<std::size_t>(s - 2)];
        if (here.kind == SymbolKind::token) {
            canSkip[static_cast<std::size_t>(s)] =
                !(before.kind == SymbolKind::token && before.tokenId == here.tokenId);
        } else if (here.kind == SymbolKind::wildcard) {
            canSkip[static_cast<std::size_t>(s)] = before.kind != SymbolKind::wildcard;
        }
    }
    std::vector<std::int64_t> source(static_cast<std::size_t>(S), -1);
    std::size_t widthOfSources = static_cast<std::size_t>(-1);
    const auto sourcesFor = [&](std::size_t V) {
        const auto v = static_cast<std::int64_t>(V);
        for (int s = 0; s < S; ++s) {
            const auto& symbol = symbols[static_cast<std::size_t>(s)];
            auto& out = source[static_cast<std::size_t>(s)];
            if (symbol.kind == SymbolKind::token) {
                out = symbol.tokenId >= 0 && symbol.tokenId < v ? symbol.tokenId : -2;
            } else if (symbol.kind == SymbolKind::blank) {
                out = blankId >= 0 && blankId < v ? blankId : -1;
            } else {
                out = -1;
            }
        }
        widthOfSources = V;
    };

    // Two rows of the state tables are enough.
    std::vector<float> prevScore(static_cast<std::size_t>(S), kUnreachable), curScore(prevScore);
    std::vector<int> prevStart(static_cast<std::size_t>(S), 0), curStart(prevStart);
    std::vector<int> prevEnd(static_cast<std::size_t>(S), 0), curEnd(prevEnd);
    prevScore[0] = 0;
    prevStart[0] = 0;

    // A frame is a row of its own, so each row's few values read are cache misses: ask for
    // those of a frame some rows ahead while this one is worked on.
    constexpr int kPrefetchRows = 8;
    for (int r = 1; r <= T; ++r) {
        const auto& frame = logProbs[from + static_cast<std::size_t>(r - 1)];
        if (frame.size() != widthOfSources) {
            sourcesFor(frame.size());
        }
        if (r + kPrefetchRows <= T) {
            const auto& ahead = logProbs[from + static_cast<std::size_t>(r - 1 + kPrefetchRows)];
            for (int s = 1; s < S; s += 2) {
                const std::int64_t column = source[static_cast<std::size_t>(s)];
                if (column >= 0 && static_cast<std::size_t>(column) < ahead.size()) {
                    __builtin_prefetch(ahead.data() + column);
                }
            }
            if (source[0] >= 0 && static_cast<std::size_t>(source[0]) < ahead.size()) {
                __builtin_prefetch(ahead.data() + source[0]);
            }
        }
        curScore[0] = 0;
        curStart[0] = r;
        curEnd[0] = 0;
        for (int s = 1; s < S; ++s) {
            const auto us = static_cast<std::size_t>(s);
            float best = prevScore[us];
            std::size_t p = us;
            if (prevScore[us - 1] > best) {
                best = prevScore[us - 1];
                p = us - 1;
            }
            if (canSkip[us] && prevScore[us - 2] > best) {
                best = prevScore[us - 2];
                p = us - 2;
            }
            if (best <= kReachabilityFloor) {
                curScore[us] = kUnreachable;
                curStart[us] = 0;
                curEnd[us] = 0;
                continue;
            }
            const std::int64_t column = source[us];
            const float emission = column >= 0 ? frame[static_cast<std::size_t>(column)]
                                   : column == -1 ? 0.0f
                                                  : kUnreachable;
            curScore[us] = emission + best;
            curStart[us] = prevStart[p];
            // Odd states are the keyword's symbols, even ones the blanks between them.
            curEnd[us] = (s % 2 == 0) ? prevEnd[p] : r;
        }
        record(r, curScore, curStart, curEnd);
        prevScore.swap(curScore);
        prevStart.swap(curStart);
        prevEnd.swap(curEnd);
    }
}

std::pair<std::size_t, int> frameRange(const LogProbMatrix& logProbs, std::size_t from,
                                       std::size_t to) {
    to = std::min(to, logProbs.size());
    from = std::min(from, to);
    return {from, static_cast<int>(to - from)};
}

}  // namespace

KeywordTables fillTables(const LogProbMatrix& logProbs, const std::vector<std::int64_t>& tokenIds,
                         std::int64_t blankId, std::size_t from, std::size_t to) {
    const auto [first, T] = frameRange(logProbs, from, to);
    const int N = static_cast<int>(tokenIds.size());
    KeywordTables k;
    k.rows = T + 1;
    k.columns = N + 1;
    const auto cells = static_cast<std::size_t>(k.rows) * static_cast<std::size_t>(k.columns);
    k.score.assign(cells, kUnreachable);
    k.start.assign(cells, 0);
    k.end.assign(cells, 0);
    for (int r = 0; r <= T; ++r) {
        k.score[static_cast<std::size_t>(r * k.columns)] = 0;
    }
    if (N == 0) {
        return k;
    }
    runRecursion(logProbs, tokenIds, blankId, first, T,
                 [&](int r, const std::vector<float>& sc, const std::vector<int>& st,
                     const std::vector<int>& en) {
                     for (int n = 1; n <= N; ++n) {
                         const auto a = static_cast<std::size_t>(2 * n - 1);
                         const auto b = static_cast<std::size_t>(2 * n);
                         const std::size_t p = sc[a] >= sc[b] ? a : b;
                         const auto cell = static_cast<std::size_t>(r * k.columns + n);
                         k.score[cell] = sc[p];
                         k.start[cell] = st[p];
                         k.end[cell] = en[p];
                     }
                 });
    return k;
}

CompletionTable fillCompletions(const LogProbMatrix& logProbs,
                                const std::vector<std::int64_t>& tokenIds, std::int64_t blankId,
                                std::size_t from, std::size_t to) {
    const auto [first, T] = frameRange(logProbs, from, to);
    const int N = static_cast<int>(tokenIds.size());
    CompletionTable c;
    c.score.assign(static_cast<std::size_t>(T + 1), N == 0 ? 0.0f : kUnreachable);
    c.start.assign(static_cast<std::size_t>(T + 1), 0);
    c.end.assign(static_cast<std::size_t>(T + 1), 0);
    if (N == 0) {
        return c;
    }
    const auto a = static_cast<std::size_t>(2 * N - 1);
    const auto b = static_cast<std::size_t>(2 * N);
    runRecursion(logProbs, tokenIds, blankId, first, T,
                 [&](int r, const std::vector<float>& sc, const std::vector<int>& st,
                     const std::vector<int>& en) {
                     const std::size_t p = sc[a] >= sc[b] ? a : b;
                     const auto row = static_cast<std::size_t>(r);
                     c.score[row] = sc[p];
                     c.start[row] = st[p];
                     c.end[row] = en[p];
                 });
    return c;
}

std::vector<Occurrence> findOccurrences(const LogProbMatrix& logProbs,
                                        const std::vector<std::int64_t>& tokenIds,
                                        bool mergeOverlapping, std::int64_t blankId,
                                        float threshold) {
    if (logProbs.empty() || tokenIds.empty()) {
        return {};
    }
    const int T = static_cast<int>(logProbs.size());
    const int N = static_cast<int>(tokenIds.size());
    if (T < N) {
        return {};
    }
    const CompletionTable k = fillCompletions(logProbs, tokenIds, blankId);
    const int count = nonWildcardCount(tokenIds);
    const float divisor = count > 0 ? static_cast<float>(count) : 1.0f;
    const auto K = [&](int r) { return k.score[static_cast<std::size_t>(r)] / divisor; };

    std::vector<Occurrence> found;
    for (int r = N; r <= T; ++r) {
        const float here = K(r);
        const float previous = r > N ? K(r - 1) : kUnreachable;
        const float next = r < T ? K(r + 1) : kUnreachable;
        if (here >= previous && here > next && here >= threshold) {
            found.push_back({here, k.start[static_cast<std::size_t>(r)], k.end[static_cast<std::size_t>(r)]});
        }
    }
    if (found.empty()) {
        float best = kUnreachable;
        int row = 0;
        for (int r = N; r <= T; ++r) {
            if (K(r) > best) {
                best = K(r);
                row = r;
            }
        }
        if (best >= threshold) {
            found.push_back({best, k.start[static_cast<std::size_t>(row)], k.end[static_cast<std::size_t>(row)]});
        }
    }
    if (!mergeOverlapping) {
        return found;
    }
    std::stable_sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) {
        return a.startFrame < b.startFrame;
    });
    std::vector<Occurrence> merged;
    for (const auto& o : found) {
        if (!merged.empty() && merged.back().endFrame >= o.startFrame) {
            auto& last = merged.back();
            if (o.score > last.score) {
                last.startFrame = o.startFrame;
                last.score = o.score;
            }
            last.endFrame = std::max(last.endFrame, o.endFrame);
        } else {
            merged.push_back(o);
        }
    }
    return merged;
}

}  // namespace murmeltide::CtcDPAlgorithm
