// Best-single-path keyword alignment over CTC log-probabilities.
#include "murmeltide/asr/customvocabulary/CtcDPAlgorithm.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "common/CpuFeatures.hpp"
#if MURMELTIDE_CPU_PATHS
#include <immintrin.h>
#endif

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
            const float emission = column >= 0    ? frame[static_cast<std::size_t>(column)]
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

namespace {

// Every keyword's expanded states side by side in one row, with two unreachable pads in front so
// that each state can read the two before it: a frame is one pass over all the keywords' states,
// branch-free, in vector lanes. Each keyword's leading blank is reset after the pass, so what the
// pass computes there from the keyword before it is never read.
struct StateRow {
    static constexpr int kPads = 2;
    std::vector<int> lead;           // per keyword with tokens: the index of its leading blank
    std::vector<int> keyword;        // per such keyword: its index among the caller's keywords
    std::vector<std::int64_t> want;  // per state: the class it emits (-1: none, or a pad)
    std::vector<char> isBlank;
    std::vector<std::int32_t> canSkip;   // all ones where the skip over the blank before is allowed
    std::vector<std::int32_t> isSymbol;  // all ones on keyword symbols (their end is the row)
    // For frames of the current width: the token states that read the frame and their classes;
    // all ones on the blank states that read the frame's blank; and every state's emission as
    // far as it does not depend on the frame (0 for a wildcard or a blank beyond the frame, the
    // unreachable value for a token beyond it), the token states' entries refreshed per frame.
    std::vector<std::int32_t> tokenState;
    std::vector<std::int32_t> tokenColumn;
    std::vector<std::int32_t> readsBlank;
    std::vector<float> emission;
    bool blankInFrame = false;
    std::size_t width = static_cast<std::size_t>(-1);

    int size() const { return static_cast<int>(want.size()); }

    void add(const std::vector<std::int64_t>& tokenIds, int index) {
        const auto symbols = expandSymbols(tokenIds);
        lead.push_back(size());
        keyword.push_back(index);
        for (std::size_t s = 0; s < symbols.size(); ++s) {
            const auto& here = symbols[s];
            bool skip = false;
            if (s >= 2) {
                const auto& before = symbols[s - 2];
                if (here.kind == SymbolKind::token) {
                    skip = !(before.kind == SymbolKind::token && before.tokenId == here.tokenId);
                } else if (here.kind == SymbolKind::wildcard) {
                    skip = before.kind != SymbolKind::wildcard;
                }
            }
            want.push_back(here.kind == SymbolKind::token ? here.tokenId : -1);
            isBlank.push_back(here.kind == SymbolKind::blank ? 1 : 0);
            canSkip.push_back(skip ? -1 : 0);
            isSymbol.push_back(here.kind == SymbolKind::blank ? 0 : -1);
        }
    }

    // Where each state's emission comes from in frames of `frameWidth` classes: a token beyond
    // the frame is unreachable, a blank beyond it emits 0, and so does a wildcard.
    void columnsFor(std::size_t frameWidth, std::int64_t blankId) {
        const auto v = static_cast<std::int64_t>(frameWidth);
        tokenState.clear();
        tokenColumn.clear();
        readsBlank.assign(want.size(), 0);
        emission.assign(want.size(), 0.0f);
        blankInFrame = blankId >= 0 && blankId < v;
        for (std::size_t j = kPads; j < want.size(); ++j) {
            if (isBlank[j]) {
                readsBlank[j] = blankInFrame ? -1 : 0;
            } else if (want[j] >= 0 && want[j] < v) {
                tokenState.push_back(static_cast<std::int32_t>(j));
                tokenColumn.push_back(static_cast<std::int32_t>(want[j]));
            } else if (want[j] != -1) {
                emission[j] = kUnreachable;  // beyond the frame, or a negative id naming no class
            }
        }
        width = frameWidth;
    }
};

// One frame for states [kPads, n): the recurrence's choice (stay, then advance only when
// strictly greater, then skip only when strictly greater), the floor, the emission, and the
// chosen path's start and end. NaN compares false, so it is never chosen over a number.
MURMELTIDE_KERNEL_BODY void stepRowBody(
    int n, int r, float blank, const std::int32_t* __restrict readsBlank,
    const float* __restrict emissions, const float* __restrict prevScore,
    const int* __restrict prevStart, const int* __restrict prevEnd,
    const std::int32_t* __restrict canSkip, const std::int32_t* __restrict isSymbol,
    float* __restrict curScore, int* __restrict curStart, int* __restrict curEnd) {
    for (int j = StateRow::kPads; j < n; ++j) {
        const float emission = readsBlank[j] != 0 ? blank : emissions[j];
        float best = prevScore[j];
        int start = prevStart[j];
        int end = prevEnd[j];
        const float advance = prevScore[j - 1];
        const bool advances = advance > best;
        best = advances ? advance : best;
        start = advances ? prevStart[j - 1] : start;
        end = advances ? prevEnd[j - 1] : end;
        const float skip = canSkip[j] != 0 ? prevScore[j - 2] : kUnreachable;
        const bool skips = skip > best;
        best = skips ? skip : best;
        start = skips ? prevStart[j - 2] : start;
        end = skips ? prevEnd[j - 2] : end;
        const bool dead = best <= kReachabilityFloor;
        curScore[j] = dead ? kUnreachable : emission + best;
        curStart[j] = dead ? 0 : start;
        curEnd[j] = dead ? 0 : (isSymbol[j] != 0 ? r : end);
    }
}

// The same choice for the scores alone (the same comparisons in the same order, so the same
// values): a third of the memory and of the work. Both steps run in the active path's lanes
// (cpu::onActivePath), where they make the same comparisons and additions.
MURMELTIDE_KERNEL_BODY void stepScoresBody(int n, float blank,
                                           const std::int32_t* __restrict readsBlank,
                                           const float* __restrict emissions,
                                           const float* __restrict prevScore,
                                           const std::int32_t* __restrict canSkip,
                                           float* __restrict curScore) {
    for (int j = StateRow::kPads; j < n; ++j) {
        float best = prevScore[j];
        const float advance = prevScore[j - 1];
        best = advance > best ? advance : best;
        const float skip = canSkip[j] != 0 ? prevScore[j - 2] : kUnreachable;
        best = skip > best ? skip : best;
        const float emission = readsBlank[j] != 0 ? blank : emissions[j];
        curScore[j] = best <= kReachabilityFloor ? kUnreachable : emission + best;
    }
}

// Every keyword's completions in one pass over the frames; with `paths` false only their
// scores (start and end stay empty).
std::vector<CompletionTable> alignAll(const LogProbMatrix& logProbs,
                                      const std::vector<const std::vector<std::int64_t>*>& keywords,
                                      std::int64_t blankId, std::size_t from, std::size_t to,
                                      bool paths) {
    const auto [first, T] = frameRange(logProbs, from, to);
    const auto rows = static_cast<std::size_t>(T + 1);
    std::vector<CompletionTable> out(keywords.size());
    StateRow row;
    row.want.assign(StateRow::kPads, -1);
    row.isBlank.assign(StateRow::kPads, 0);
    row.canSkip.assign(StateRow::kPads, 0);
    row.isSymbol.assign(StateRow::kPads, 0);
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        const bool empty = keywords[i]->empty();
        out[i].score.assign(rows, empty ? 0.0f : kUnreachable);
        if (paths) {
            out[i].start.assign(rows, 0);
            out[i].end.assign(rows, 0);
        }
        if (!empty) {
            row.add(*keywords[i], static_cast<int>(i));
        }
    }
    if (row.lead.empty()) {
        return out;
    }
    const int n = row.size();
    const auto cells = static_cast<std::size_t>(n);
    std::vector<float> prevScore(cells, kUnreachable), curScore(cells, kUnreachable);
    const std::size_t pathCells = paths ? cells : 0;
    std::vector<int> prevStart(pathCells, 0), curStart(pathCells, 0), prevEnd(pathCells, 0),
        curEnd(pathCells, 0);
    // Per keyword: its leading blank, its last symbol (the blank after it follows), and where
    // its completions go, so that the per-frame bookkeeping is a few plain loads and stores.
    struct Keyword {
        std::size_t lead, last;
        float* score;
        int* start;
        int* end;
    };
    std::vector<Keyword> ends;
    for (std::size_t k = 0; k < row.lead.size(); ++k) {
        auto& table = out[static_cast<std::size_t>(row.keyword[k])];
        const auto lead = static_cast<std::size_t>(row.lead[k]);
        const std::size_t next =
            k + 1 < row.lead.size() ? static_cast<std::size_t>(row.lead[k + 1]) : cells;
        ends.push_back({lead, next - 2, table.score.data(), paths ? table.start.data() : nullptr,
                        paths ? table.end.data() : nullptr});
        prevScore[lead] = 0;
    }
    // A frame is a row of its own, so the values the keywords read of it are cache misses:
    // ask for those of a frame some rows ahead while this one is worked on, the whole row once
    // the states outnumber its cache lines.
    constexpr int kPrefetchRows = 4;
    const std::size_t firstWidth = T > 0 ? logProbs[first].size() : 0;
    const bool prefetchColumns = cells < 2 * (firstWidth / 16 + 1);
    for (int r = 1; r <= T; ++r) {
        const auto& frame = logProbs[first + static_cast<std::size_t>(r - 1)];
        if (frame.size() != row.width) {
            row.columnsFor(frame.size(), blankId);
        }
        if (r + kPrefetchRows <= T && !prefetchColumns) {
            const auto& ahead = logProbs[first + static_cast<std::size_t>(r - 1 + kPrefetchRows)];
            for (std::size_t at = 0; at < ahead.size(); at += 16) {
                __builtin_prefetch(ahead.data() + at);
            }
        } else if (r + kPrefetchRows <= T) {
            const auto& ahead = logProbs[first + static_cast<std::size_t>(r - 1 + kPrefetchRows)];
            for (const std::int32_t c : row.tokenColumn) {
                if (static_cast<std::size_t>(c) < ahead.size()) {
                    __builtin_prefetch(ahead.data() + c);
                }
            }
            if (row.blankInFrame && static_cast<std::size_t>(blankId) < ahead.size()) {
                __builtin_prefetch(ahead.data() + blankId);
            }
        }
        // Plain loads of the token states' classes (vector gathers are slower than these on
        // processors with the gather mitigation); the blank's one value goes to every blank
        // state in the step's lanes.
        for (std::size_t t = 0; t < row.tokenState.size(); ++t) {
            row.emission[static_cast<std::size_t>(row.tokenState[t])] =
                frame[static_cast<std::size_t>(row.tokenColumn[t])];
        }
        const float blank = row.blankInFrame ? frame[static_cast<std::size_t>(blankId)] : 0.0f;
        const auto at = static_cast<std::size_t>(r);
        if (!paths) {
            cpu::onActivePath<stepScoresBody>(n, blank, row.readsBlank.data(), row.emission.data(),
                                              prevScore.data(), row.canSkip.data(),
                                              curScore.data());
            for (const Keyword& k : ends) {
                curScore[k.lead] = 0;
                const float symbol = curScore[k.last], after = curScore[k.last + 1];
                k.score[at] = symbol >= after ? symbol : after;
            }
            prevScore.swap(curScore);
            continue;
        }
        cpu::onActivePath<stepRowBody>(n, r, blank, row.readsBlank.data(), row.emission.data(),
                                       prevScore.data(), prevStart.data(), prevEnd.data(),
                                       row.canSkip.data(), row.isSymbol.data(), curScore.data(),
                                       curStart.data(), curEnd.data());
        for (const Keyword& k : ends) {
            curScore[k.lead] = 0;
            curStart[k.lead] = r;
            curEnd[k.lead] = 0;
            // The keyword's last symbol or the blank after it: a tie goes to the symbol.
            const std::size_t p = curScore[k.last] >= curScore[k.last + 1] ? k.last : k.last + 1;
            k.score[at] = curScore[p];
            k.start[at] = curStart[p];
            k.end[at] = curEnd[p];
        }
        prevScore.swap(curScore);
        prevStart.swap(curStart);
        prevEnd.swap(curEnd);
    }
    return out;
}

}  // namespace

std::vector<CompletionTable> fillCompletionsForEach(
    const LogProbMatrix& logProbs, const std::vector<const std::vector<std::int64_t>*>& keywords,
    std::int64_t blankId, std::size_t from, std::size_t to) {
    return alignAll(logProbs, keywords, blankId, from, to, true);
}

std::vector<std::vector<float>> completionScoresForEach(
    const LogProbMatrix& logProbs, const std::vector<const std::vector<std::int64_t>*>& keywords,
    std::int64_t blankId, std::size_t from, std::size_t to) {
    auto tables = alignAll(logProbs, keywords, blankId, from, to, false);
    std::vector<std::vector<float>> scores;
    scores.reserve(tables.size());
    for (auto& t : tables) {
        scores.push_back(std::move(t.score));
    }
    return scores;
}

namespace {

// The keywords for the best-completion pass, each in slots p..p+N of two rows side by side:
// slot p + j holds token j's state in `token` (j = 1..N) and the blank after it in `blank`
// (j = 0: the leading blank). A token's state then reads slots i and i - 1 of the rows, a
// blank's slot i of both, so the two rows are one vector pass with no shuffles; the blanks
// take the frame's one blank value, and only the tokens read the frame at their own classes.
// Slot p's token entry belongs to no state and is held unreachable; slot 0 is a pad.
// Per-slot values whose blocks of kLanes slots (1..16, 17..32, ...) begin on cache lines, so
// that a block is one aligned load; slot 0 is the pad before them.
template <class T>
class SlotValues {
public:
    SlotValues() = default;
    SlotValues(std::size_t n, T fill) { assign(n, fill); }
    void assign(std::size_t n, T fill) {
        storage_.assign(n + kLineBytes / sizeof(T), fill);
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data() + 1);
        slots_ = storage_.data() + (kLineBytes - address % kLineBytes) % kLineBytes / sizeof(T);
    }
    T* data() { return slots_; }
    const T* data() const { return slots_; }
    T& operator[](std::size_t i) { return slots_[i]; }
    void swap(SlotValues& other) noexcept {
        storage_.swap(other.storage_);
        std::swap(slots_, other.slots_);
    }

private:
    static constexpr std::size_t kLineBytes = 64;
    std::vector<T> storage_;
    T* slots_ = nullptr;
};

// The keywords for the best-completion pass, each in slots p..p+N of two rows side by side:
// slot p + j holds token j's state in the token row (j = 1..N) and the blank after it in the
// blank row (j = 0: the leading blank). A token's state then reads slots i and i - 1 of the
// rows, a blank's slot i of both, so the two rows are one vector pass; the blanks take the
// frame's one blank value, and only the tokens read the frame at their own classes. Slot p's
// token entry belongs to no state and is held unreachable; slot 0 is a pad.
struct SlotRow {
    static constexpr std::size_t kLanes = 16;
    std::vector<std::int64_t> want;     // per slot: the class its token emits (-1: a wildcard)
    std::vector<std::int32_t> canSkip;  // all ones where token j may follow token j - 1 at once
    std::vector<std::int32_t> isLead;   // all ones on each keyword's slot p
    std::vector<std::size_t> last;      // per keyword: slot p + N, its completion
    std::vector<std::size_t> keyword;   // per keyword: its index among the caller's keywords
    // For frames of the current width: all ones where the token reads the frame, its class,
    // and otherwise its emission (0 for a wildcard, unreachable for a class beyond the frame).
    std::vector<std::int32_t> readsFrame;
    SlotValues<std::int32_t> column;
    SlotValues<float> fixedEmission;
    std::size_t width = static_cast<std::size_t>(-1);
    // The flags again, a bit per slot and 16 bits per block.
    std::vector<std::uint16_t> skipBlocks, leadBlocks, readsBlocks;

    SlotRow() : want(1, -1), canSkip(1, 0), isLead(1, 0) {}
    std::size_t size() const { return want.size(); }

    void add(const std::vector<std::int64_t>& tokenIds, std::size_t index) {
        keyword.push_back(index);
        want.push_back(-1);
        canSkip.push_back(0);
        isLead.push_back(-1);
        const auto wildcard = ContextBiasingConstants::wildcardTokenId;
        for (std::size_t j = 0; j < tokenIds.size(); ++j) {
            const std::int64_t id = tokenIds[j];
            bool skip = false;
            if (j > 0) {
                const std::int64_t before = tokenIds[j - 1];
                skip = id == wildcard ? before != wildcard : (before == wildcard || before != id);
            }
            want.push_back(id == wildcard ? -1 : id);
            canSkip.push_back(skip ? -1 : 0);
            isLead.push_back(0);
        }
        last.push_back(size() - 1);
    }

    // Slots past the last keyword, up to whole blocks, each held like a leading blank: nothing
    // reads them.
    void close() {
        while ((size() - 1) % kLanes != 0) {
            want.push_back(-1);
            canSkip.push_back(0);
            isLead.push_back(-1);
        }
        skipBlocks = blocksOf(canSkip);
        leadBlocks = blocksOf(isLead);
    }

    std::vector<std::uint16_t> blocksOf(const std::vector<std::int32_t>& flags) const {
        std::vector<std::uint16_t> blocks((size() - 1) / kLanes, 0);
        for (std::size_t i = 1; i < size(); ++i) {
            if (flags[i] != 0) {
                blocks[(i - 1) / kLanes] |= static_cast<std::uint16_t>(1u << ((i - 1) % kLanes));
            }
        }
        return blocks;
    }

    void columnsFor(std::size_t frameWidth) {
        const auto v = static_cast<std::int64_t>(frameWidth);
        readsFrame.assign(size(), 0);
        column.assign(size(), 0);
        fixedEmission.assign(size(), 0.0f);
        for (std::size_t i = 1; i < size(); ++i) {
            if (isLead[i] == 0 && want[i] >= 0 && want[i] < v) {
                readsFrame[i] = -1;
                column[i] = static_cast<std::int32_t>(want[i]);
            } else if (want[i] != -1 || isLead[i] != 0) {
                fixedEmission[i] = kUnreachable;
            }
        }
        readsBlocks = blocksOf(readsFrame);
        width = frameWidth;
    }
};

// One frame over slots [1, n), with the recurrence's choices in its order (stay, then advance
// only when strictly greater, then skip only when strictly greater), its floor, and then each
// slot's completion (the token on a tie) folded into its running best. NaN compares false, so
// it is never chosen over a number and never becomes a best.
void stepBest(std::size_t n, float blank, const float* __restrict frame,
              const std::int32_t* __restrict readsFrame, const std::int32_t* __restrict column,
              const float* __restrict fixedEmission, const std::int32_t* __restrict canSkip,
              const std::int32_t* __restrict isLead, const float* __restrict prevToken,
              const float* __restrict prevBlank, float* __restrict curToken,
              float* __restrict curBlank, float* __restrict best) {
    for (std::size_t i = 1; i < n; ++i) {
        float token = prevToken[i];
        const float advance = prevBlank[i - 1];
        token = advance > token ? advance : token;
        const float skip = canSkip[i] != 0 ? prevToken[i - 1] : kUnreachable;
        token = skip > token ? skip : token;
        const float emission = readsFrame[i] != 0 ? frame[column[i]] : fixedEmission[i];
        token = token <= kReachabilityFloor ? kUnreachable : emission + token;

        float after = prevBlank[i];
        const float reached = prevToken[i];
        after = reached > after ? reached : after;
        after = after <= kReachabilityFloor ? kUnreachable : blank + after;

        const bool lead = isLead[i] != 0;
        token = lead ? kUnreachable : token;
        after = lead ? 0.0f : after;
        curToken[i] = token;
        curBlank[i] = after;
        const float completion = token >= after ? token : after;
        best[i] = completion > best[i] ? completion : best[i];
    }
}

#if MURMELTIDE_CPU_PATHS
// The same frame in explicit vector lanes, a block of kLanes slots at a time: slot i - 1 comes
// from the block in hand and the one before by a lane shift, the tokens' classes are one
// gather, and the choices are max instructions, whose operand order gives exactly the
// comparisons above (the first operand only when strictly greater, so never NaN over what is
// there).
// The values of a frame ahead that each block asks for: two cache lines. Spread over the pass,
// the requests keep a few lines in flight all along instead of a burst the fill buffers cannot
// take.
constexpr std::size_t kPrefetchedPerBlock = 32;

// Slots i - 1 of a block: the last of the block before, then this one's but its last.
MURMELTIDE_TARGET_AVX512 inline __m512 shifted(__m512 here, __m512 before) {
    return _mm512_castsi512_ps(
        _mm512_alignr_epi32(_mm512_castps_si512(here), _mm512_castps_si512(before), 15));
}

MURMELTIDE_TARGET_AVX512 void stepBestAvx512(
    std::size_t n, float blank, const float* frame, const std::uint16_t* __restrict readsBlocks,
    const std::int32_t* __restrict column, const float* __restrict fixedEmission,
    const std::uint16_t* __restrict skipBlocks, const std::uint16_t* __restrict leadBlocks,
    const float* __restrict prevToken, const float* __restrict prevBlank,
    float* __restrict curToken, float* __restrict curBlank, float* __restrict best,
    const float* ahead, std::size_t aheadSize) {
    const __m512 unreachable = _mm512_set1_ps(kUnreachable);
    const __m512 floor = _mm512_set1_ps(kReachabilityFloor);
    const __m512 blanks = _mm512_set1_ps(blank);
    const __m512 zero = _mm512_setzero_ps();
    __m512 tokensBefore = unreachable, blanksBefore = unreachable;  // the pad
    for (std::size_t i = 1, b = 0; i < n; i += SlotRow::kLanes, ++b) {
        if (const std::size_t at = b * kPrefetchedPerBlock; at < aheadSize) {
            __builtin_prefetch(ahead + at);
            __builtin_prefetch(ahead + at + 16);
        }
        const __m512 tokens = _mm512_load_ps(prevToken + i);
        const __m512 blanksHere = _mm512_load_ps(prevBlank + i);
        const __m512 tokenBefore = shifted(tokens, tokensBefore);
        const __m512 blankBefore = shifted(blanksHere, blanksBefore);
        tokensBefore = tokens;
        blanksBefore = blanksHere;

        __m512 token = _mm512_max_ps(blankBefore, tokens);
        token = _mm512_max_ps(_mm512_mask_mov_ps(unreachable, skipBlocks[b], tokenBefore), token);
        const __m512 emission =
            _mm512_mask_i32gather_ps(_mm512_load_ps(fixedEmission + i), readsBlocks[b],
                                     _mm512_load_si512(column + i), frame, 4);
        token = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(token, floor, _CMP_LE_OQ),
                                     _mm512_add_ps(emission, token), unreachable);

        __m512 after = _mm512_max_ps(tokens, blanksHere);
        after = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(after, floor, _CMP_LE_OQ),
                                     _mm512_add_ps(blanks, after), unreachable);

        const __mmask16 lead = leadBlocks[b];
        token = _mm512_mask_mov_ps(token, lead, unreachable);
        after = _mm512_mask_mov_ps(after, lead, zero);
        _mm512_store_ps(curToken + i, token);
        _mm512_store_ps(curBlank + i, after);
        const __m512 completion =
            _mm512_mask_blend_ps(_mm512_cmp_ps_mask(token, after, _CMP_GE_OQ), after, token);
        _mm512_store_ps(best + i, _mm512_max_ps(completion, _mm512_load_ps(best + i)));
    }
}

// One frame's step on a block in registers: the previous row's slots (`tokens`, `blanks`) and
// their slots i - 1 in, this row's out, the completion folded into `best`. The same operations
// as the pass above.
struct BlockMasks {
    __mmask16 reads, skip, lead;
};

MURMELTIDE_TARGET_AVX512 inline void stepBlock(__m512 tokens, __m512 blanks, __m512 tokenBefore,
                                               __m512 blankBefore, __m512 blank, const float* frame,
                                               __m512i column, __m512 fixedEmission,
                                               BlockMasks masks, __m512& token, __m512& after,
                                               __m512& best) {
    const __m512 unreachable = _mm512_set1_ps(kUnreachable);
    const __m512 floor = _mm512_set1_ps(kReachabilityFloor);
    token = _mm512_max_ps(blankBefore, tokens);
    token = _mm512_max_ps(_mm512_mask_mov_ps(unreachable, masks.skip, tokenBefore), token);
    const __m512 emission = _mm512_mask_i32gather_ps(fixedEmission, masks.reads, column, frame, 4);
    token = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(token, floor, _CMP_LE_OQ),
                                 _mm512_add_ps(emission, token), unreachable);
    after = _mm512_max_ps(tokens, blanks);
    after = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(after, floor, _CMP_LE_OQ),
                                 _mm512_add_ps(blank, after), unreachable);
    token = _mm512_mask_mov_ps(token, masks.lead, unreachable);
    after = _mm512_mask_mov_ps(after, masks.lead, _mm512_setzero_ps());
    const __m512 completion =
        _mm512_mask_blend_ps(_mm512_cmp_ps_mask(token, after, _CMP_GE_OQ), after, token);
    best = _mm512_max_ps(completion, best);
}

// Two frames in one pass over the slots: the first frame's row stays in registers as the
// second's previous row (its slots i - 1 from the block before, kept), so the rows, flags,
// classes and bests are loaded and stored once for both frames; the pass is bound by these
// loads and stores as much as by its arithmetic. Each frame asks for the lines of a frame
// ahead as it goes, as the one-frame pass does.
MURMELTIDE_TARGET_AVX512 void stepBestTwiceAvx512(
    std::size_t n, float firstBlank, const float* first, float secondBlank, const float* second,
    const std::uint16_t* __restrict readsBlocks, const std::int32_t* __restrict column,
    const float* __restrict fixedEmission, const std::uint16_t* __restrict skipBlocks,
    const std::uint16_t* __restrict leadBlocks, const float* __restrict prevToken,
    const float* __restrict prevBlank, float* __restrict curToken, float* __restrict curBlank,
    float* __restrict best, const float* ahead, const float* aheadSecond, std::size_t aheadSize) {
    const __m512 unreachable = _mm512_set1_ps(kUnreachable);
    const __m512 blanks1 = _mm512_set1_ps(firstBlank), blanks2 = _mm512_set1_ps(secondBlank);
    __m512 tokensBefore = unreachable, blanksBefore = unreachable;    // the pad, previous row
    __m512 tokensBefore1 = unreachable, blanksBefore1 = unreachable;  // the pad, first frame
    for (std::size_t i = 1, b = 0; i < n; i += SlotRow::kLanes, ++b) {
        if (const std::size_t at = b * kPrefetchedPerBlock; at < aheadSize) {
            __builtin_prefetch(ahead + at);
            __builtin_prefetch(ahead + at + 16);
            __builtin_prefetch(aheadSecond + at);
            __builtin_prefetch(aheadSecond + at + 16);
        }
        const BlockMasks masks{readsBlocks[b], skipBlocks[b], leadBlocks[b]};
        const __m512i classes = _mm512_load_si512(column + i);
        const __m512 fixed = _mm512_load_ps(fixedEmission + i);
        __m512 bestHere = _mm512_load_ps(best + i);
        const __m512 tokens = _mm512_load_ps(prevToken + i);
        const __m512 blanksHere = _mm512_load_ps(prevBlank + i);
        __m512 token1, after1, token2, after2;
        stepBlock(tokens, blanksHere, shifted(tokens, tokensBefore),
                  shifted(blanksHere, blanksBefore), blanks1, first, classes, fixed, masks, token1,
                  after1, bestHere);
        tokensBefore = tokens;
        blanksBefore = blanksHere;
        stepBlock(token1, after1, shifted(token1, tokensBefore1), shifted(after1, blanksBefore1),
                  blanks2, second, classes, fixed, masks, token2, after2, bestHere);
        tokensBefore1 = token1;
        blanksBefore1 = after1;
        _mm512_store_ps(curToken + i, token2);
        _mm512_store_ps(curBlank + i, after2);
        _mm512_store_ps(best + i, bestHere);
    }
}

// The values of a frame ahead that each block of eight lanes asks for: one cache line.
constexpr std::size_t kPrefetchedPerEightLanes = 16;

// Slots i - 1 of eight lanes: the last of the block before, then this one's but its last.
MURMELTIDE_TARGET_AVX2 inline __m256 shiftedEight(__m256 here, __m256 before) {
    const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    return _mm256_blend_ps(_mm256_permutevar8x32_ps(here, rotate),
                           _mm256_permutevar8x32_ps(before, rotate), 0x01);
}

// Eight flags of all ones or zeros as a blend mask.
MURMELTIDE_TARGET_AVX2 inline __m256 laneMask(const std::int32_t* flags) {
    return _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flags)));
}

// stepBest in the eight lanes of a processor without AVX-512, the flags as whole-lane masks:
// slot i - 1 by a lane rotation with the block before's last lane, the tokens' classes one
// masked gather, and the choices max and blend instructions in the order of the loop above
// (max keeps its second operand unless the first is greater, so NaN is never chosen).
MURMELTIDE_TARGET_AVX2 void stepBestAvx2(
    std::size_t n, float blank, const float* frame, const std::int32_t* __restrict readsFrame,
    const std::int32_t* __restrict column, const float* __restrict fixedEmission,
    const std::int32_t* __restrict canSkip, const std::int32_t* __restrict isLead,
    const float* __restrict prevToken, const float* __restrict prevBlank,
    float* __restrict curToken, float* __restrict curBlank, float* __restrict best,
    const float* ahead, std::size_t aheadSize) {
    const __m256 unreachable = _mm256_set1_ps(kUnreachable);
    const __m256 floor = _mm256_set1_ps(kReachabilityFloor);
    const __m256 blanks = _mm256_set1_ps(blank);
    const __m256 zero = _mm256_setzero_ps();
    __m256 tokensBefore = unreachable, blanksBefore = unreachable;  // the pad
    for (std::size_t i = 1, b = 0; i < n; i += 8, ++b) {
        if (const std::size_t at = b * kPrefetchedPerEightLanes; at < aheadSize) {
            __builtin_prefetch(ahead + at);
        }
        const __m256 tokens = _mm256_loadu_ps(prevToken + i);
        const __m256 blanksHere = _mm256_loadu_ps(prevBlank + i);
        const __m256 tokenBefore = shiftedEight(tokens, tokensBefore);
        const __m256 blankBefore = shiftedEight(blanksHere, blanksBefore);
        tokensBefore = tokens;
        blanksBefore = blanksHere;

        __m256 token = _mm256_max_ps(blankBefore, tokens);
        token =
            _mm256_max_ps(_mm256_blendv_ps(unreachable, tokenBefore, laneMask(canSkip + i)), token);
        const __m256 emission = _mm256_mask_i32gather_ps(
            _mm256_loadu_ps(fixedEmission + i), frame,
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + i)),
            laneMask(readsFrame + i), 4);
        token = _mm256_blendv_ps(_mm256_add_ps(emission, token), unreachable,
                                 _mm256_cmp_ps(token, floor, _CMP_LE_OQ));

        __m256 after = _mm256_max_ps(tokens, blanksHere);
        after = _mm256_blendv_ps(_mm256_add_ps(blanks, after), unreachable,
                                 _mm256_cmp_ps(after, floor, _CMP_LE_OQ));

        const __m256 lead = laneMask(isLead + i);
        token = _mm256_blendv_ps(token, unreachable, lead);
        after = _mm256_blendv_ps(after, zero, lead);
        _mm256_storeu_ps(curToken + i, token);
        _mm256_storeu_ps(curBlank + i, after);
        const __m256 completion =
            _mm256_blendv_ps(after, token, _mm256_cmp_ps(token, after, _CMP_GE_OQ));
        _mm256_storeu_ps(best + i, _mm256_max_ps(completion, _mm256_loadu_ps(best + i)));
    }
}
#endif

}  // namespace

std::vector<float> bestCompletionsForEach(
    const LogProbMatrix& logProbs, const std::vector<const std::vector<std::int64_t>*>& keywords,
    std::int64_t blankId, std::size_t from, std::size_t to) {
    const auto [first, T] = frameRange(logProbs, from, to);
    std::vector<float> out(keywords.size(), 0.0f);
    SlotRow row;
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (!keywords[i]->empty()) {
            row.add(*keywords[i], i);
            out[i] = kUnreachable;
        }
    }
    if (row.keyword.empty() || T == 0) {
        return out;
    }
    row.close();
    const std::size_t n = row.size();
    SlotValues<float> prevToken(n, kUnreachable), prevBlank(n, kUnreachable),
        curToken(n, kUnreachable), curBlank(n, kUnreachable), best(n, kUnreachable);
    for (std::size_t i = 0; i < n; ++i) {
        if (row.isLead[i] != 0) {
            prevBlank[i] = 0;
        }
    }
#if MURMELTIDE_CPU_PATHS
    const cpu::Path path = cpu::active();
    const bool lanes = path == cpu::Path::avx512;
    const bool eightLanes = path == cpu::Path::avx2;
#endif
    // The tokens read most of each frame's cache lines, in no order the hardware foresees:
    // the whole frame a few rows ahead is asked for while this one is worked on, by the
    // vector pass as it goes, the rest (all of it for the plain loop) here.
    constexpr int kPrefetchRows = 2;
    for (int r = 1; r <= T; ++r) {
        const auto& frame = logProbs[first + static_cast<std::size_t>(r - 1)];
        if (frame.size() != row.width) {
            row.columnsFor(frame.size());
        }
#if MURMELTIDE_CPU_PATHS
        // Two frames of the same width in one pass; the frames two and three rows on are asked
        // for as it goes.
        if (lanes && r + 1 <= T &&
            logProbs[first + static_cast<std::size_t>(r)].size() == frame.size()) {
            const auto& second = logProbs[first + static_cast<std::size_t>(r)];
            const float* ahead = nullptr;
            const float* aheadSecond = nullptr;
            std::size_t aheadSize = 0;
            if (r + kPrefetchRows <= T) {
                const auto& next =
                    logProbs[first + static_cast<std::size_t>(r - 1 + kPrefetchRows)];
                ahead = aheadSecond = next.data();
                aheadSize = next.size();
                if (r + kPrefetchRows + 1 <= T) {
                    const auto& after =
                        logProbs[first + static_cast<std::size_t>(r + kPrefetchRows)];
                    if (after.size() == aheadSize) {
                        aheadSecond = after.data();
                    }
                }
                const std::size_t inPass = (n - 1) / SlotRow::kLanes * kPrefetchedPerBlock;
                for (std::size_t at = inPass; at < aheadSize; at += 16) {
                    __builtin_prefetch(ahead + at);
                    __builtin_prefetch(aheadSecond + at);
                }
            }
            const bool blankInFrame =
                blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size();
            const auto blankAt = static_cast<std::size_t>(blankId);
            stepBestTwiceAvx512(n, blankInFrame ? frame[blankAt] : 0.0f, frame.data(),
                                blankInFrame ? second[blankAt] : 0.0f, second.data(),
                                row.readsBlocks.data(), row.column.data(), row.fixedEmission.data(),
                                row.skipBlocks.data(), row.leadBlocks.data(), prevToken.data(),
                                prevBlank.data(), curToken.data(), curBlank.data(), best.data(),
                                ahead, aheadSecond, aheadSize);
            prevToken.swap(curToken);
            prevBlank.swap(curBlank);
            ++r;
            continue;
        }
#endif
        const float* ahead = nullptr;
        std::size_t aheadSize = 0;
        if (r + kPrefetchRows <= T) {
            const auto& next = logProbs[first + static_cast<std::size_t>(r - 1 + kPrefetchRows)];
            ahead = next.data();
            aheadSize = next.size();
#if MURMELTIDE_CPU_PATHS
            const std::size_t inPass = lanes ? (n - 1) / SlotRow::kLanes * kPrefetchedPerBlock
                                       : eightLanes ? (n - 1) / 8 * kPrefetchedPerEightLanes
                                                    : 0;
#else
            const std::size_t inPass = 0;
#endif
            for (std::size_t at = inPass; at < aheadSize; at += 16) {
                __builtin_prefetch(ahead + at);
            }
        }
        const bool blankInFrame = blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size();
        const float blank = blankInFrame ? frame[static_cast<std::size_t>(blankId)] : 0.0f;
#if MURMELTIDE_CPU_PATHS
        if (lanes) {
            stepBestAvx512(n, blank, frame.data(), row.readsBlocks.data(), row.column.data(),
                           row.fixedEmission.data(), row.skipBlocks.data(), row.leadBlocks.data(),
                           prevToken.data(), prevBlank.data(), curToken.data(), curBlank.data(),
                           best.data(), ahead, aheadSize);
        } else if (eightLanes) {
            stepBestAvx2(n, blank, frame.data(), row.readsFrame.data(), row.column.data(),
                         row.fixedEmission.data(), row.canSkip.data(), row.isLead.data(),
                         prevToken.data(), prevBlank.data(), curToken.data(), curBlank.data(),
                         best.data(), ahead, aheadSize);
        } else
#endif
        {
            stepBest(n, blank, frame.data(), row.readsFrame.data(), row.column.data(),
                     row.fixedEmission.data(), row.canSkip.data(), row.isLead.data(),
                     prevToken.data(), prevBlank.data(), curToken.data(), curBlank.data(),
                     best.data());
        }
        prevToken.swap(curToken);
        prevBlank.swap(curBlank);
    }
    for (std::size_t k = 0; k < row.keyword.size(); ++k) {
        out[row.keyword[k]] = best[row.last[k]];
    }
    return out;
}

CompletionTable fillCompletions(const LogProbMatrix& logProbs,
                                const std::vector<std::int64_t>& tokenIds, std::int64_t blankId,
                                std::size_t from, std::size_t to) {
    return std::move(fillCompletionsForEach(logProbs, {&tokenIds}, blankId, from, to).front());
}

namespace {

// The peaks of a keyword's completions (rows N..T), else its best row, then merged.
std::vector<Occurrence> occurrencesIn(const CompletionTable& k,
                                      const std::vector<std::int64_t>& tokenIds,
                                      bool mergeOverlapping, float threshold) {
    const int T = static_cast<int>(k.score.size()) - 1;
    const int N = static_cast<int>(tokenIds.size());
    const int count = nonWildcardCount(tokenIds);
    const float divisor = count > 0 ? static_cast<float>(count) : 1.0f;
    const auto K = [&](int r) { return k.score[static_cast<std::size_t>(r)] / divisor; };

    std::vector<Occurrence> found;
    for (int r = N; r <= T; ++r) {
        const float here = K(r);
        const float previous = r > N ? K(r - 1) : kUnreachable;
        const float next = r < T ? K(r + 1) : kUnreachable;
        if (here >= previous && here > next && here >= threshold) {
            found.push_back(
                {here, k.start[static_cast<std::size_t>(r)], k.end[static_cast<std::size_t>(r)]});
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
            found.push_back({best, k.start[static_cast<std::size_t>(row)],
                             k.end[static_cast<std::size_t>(row)]});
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

}  // namespace

std::vector<Occurrence> findOccurrences(const LogProbMatrix& logProbs,
                                        const std::vector<std::int64_t>& tokenIds,
                                        bool mergeOverlapping, std::int64_t blankId,
                                        float threshold) {
    return std::move(
        findOccurrencesForEach(logProbs, {&tokenIds}, mergeOverlapping, blankId, {threshold})
            .front());
}

std::vector<std::vector<Occurrence>> findOccurrencesForEach(
    const LogProbMatrix& logProbs, const std::vector<const std::vector<std::int64_t>*>& keywords,
    bool mergeOverlapping, std::int64_t blankId, const std::vector<float>& thresholds) {
    std::vector<std::vector<Occurrence>> found(keywords.size());
    const auto T = logProbs.size();
    // Keywords without tokens or longer than the frames have no occurrence: left out of the run.
    std::vector<const std::vector<std::int64_t>*> aligned;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < keywords.size(); ++i) {
        if (!keywords[i]->empty() && keywords[i]->size() <= T) {
            aligned.push_back(keywords[i]);
            index.push_back(i);
        }
    }
    if (aligned.empty()) {
        return found;
    }
    // Every occurrence, peak or best row, scores at least the threshold, so a keyword has one
    // only if a row from N on does; the best row over all rows is at least that one (division by
    // the positive count keeps the order), so the keywords whose best falls short are left out
    // without losing any. The few that remain are aligned again with their paths' starts and
    // ends, which give the same scores, and those are held to the rule row by row.
    const auto best = bestCompletionsForEach(logProbs, aligned, blankId);
    const auto reaches = [&](const std::vector<std::int64_t>& ids, const std::vector<float>& score,
                             float threshold) {
        const float divisor = static_cast<float>(std::max(nonWildcardCount(ids), 1));
        return std::any_of(score.begin() + static_cast<std::ptrdiff_t>(ids.size()), score.end(),
                           [&](float v) { return v / divisor >= threshold; });
    };
    std::vector<const std::vector<std::int64_t>*> reached;
    std::vector<std::size_t> reachedIndex;
    for (std::size_t a = 0; a < aligned.size(); ++a) {
        const float divisor = static_cast<float>(std::max(nonWildcardCount(*aligned[a]), 1));
        if (best[a] / divisor >= thresholds[index[a]]) {
            reached.push_back(aligned[a]);
            reachedIndex.push_back(index[a]);
        }
    }
    if (reached.empty()) {
        return found;
    }
    const auto tables = fillCompletionsForEach(logProbs, reached, blankId);
    for (std::size_t a = 0; a < reached.size(); ++a) {
        const float threshold = thresholds[reachedIndex[a]];
        if (reaches(*reached[a], tables[a].score, threshold)) {
            found[reachedIndex[a]] =
                occurrencesIn(tables[a], *reached[a], mergeOverlapping, threshold);
        }
    }
    return found;
}

}  // namespace murmeltide::CtcDPAlgorithm
