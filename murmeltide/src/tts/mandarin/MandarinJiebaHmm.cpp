/*
 * Splits a run of characters into words with a four-state hidden Markov model and converts its
 * three tables to and from bytes. load checks each table's size before reading it, and serialize
 * writes the same layout back. cut finds the best path of states with the Viterbi method, adding
 * scores instead of multiplying, and then ends a word at each end or single state. It only reads
 * the tables.
 */
#include "murmeltide/tts/mandarin/MandarinJiebaHmm.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "tts/frontend/UnicodeText.hpp"
#include "tts/mandarin/BinaryAsset.hpp"

namespace murmeltide::tts {
namespace {

// These numbers index the table rows and columns and must agree with JiebaHmmState, whose values
// are cast to int in cut. Number 1 is the middle state, which needs no name here.
constexpr int B = 0, E = 2, S = 3;

// Reads 16 bytes from at. The size checks in load have to come first to make sure that many are
// there.
MandarinJiebaHmmTables::Row readRow(std::string_view bytes, std::size_t at) {
    MandarinJiebaHmmTables::Row row{};
    for (std::size_t k = 0; k < 4; ++k)
        row[k] = binary::readFloat32(bytes, at + 4 * k);
    return row;
}

void writeRow(std::string& out, const MandarinJiebaHmmTables::Row& row) {
    for (double v : row)
        binary::appendFloat32(out, static_cast<float>(v));
}

}  // namespace

JiebaHmmLoadError::JiebaHmmLoadError(Kind kind, std::string table, std::string message)
    : MurmeltideError(std::move(message)), kind_(kind), table_(std::move(table)) {}

JiebaHmmLoadError JiebaHmmLoadError::truncated(std::string table) {
    std::string message = "Jieba HMM table " + table + " is truncated";
    return JiebaHmmLoadError(Kind::truncated, std::move(table), std::move(message));
}

JiebaHmmLoadError JiebaHmmLoadError::wrongSize(std::string table, std::size_t expected,
                                               std::size_t actual) {
    std::string message = "Jieba HMM table " + table + " has size " + std::to_string(actual) +
                          " bytes, expected " + std::to_string(expected);
    return JiebaHmmLoadError(Kind::wrongSize, std::move(table), std::move(message));
}

// The start table is one row of four floats, 16 bytes, and the transitions are four such rows, 64
// bytes. An emission record is a 4-byte code point followed by one row, 20 bytes.
MandarinJiebaHmmTables MandarinJiebaHmmTables::load(std::string_view start, std::string_view trans,
                                                    std::string_view emit) {
    MandarinJiebaHmmTables t;
    if (start.size() != 16)
        throw JiebaHmmLoadError::wrongSize("start", 16, start.size());
    t.start = readRow(start, 0);
    if (trans.size() != 64)
        throw JiebaHmmLoadError::wrongSize("trans", 64, trans.size());
    for (std::size_t i = 0; i < 4; ++i)
        t.trans[i] = readRow(trans, 16 * i);
    // A table of 45 bytes leaves a remainder of 5 and is refused, as its last record would be
    // incomplete. An empty table passes, and cut then uses the floor row for every character.
    if (emit.size() % 20 != 0)
        throw JiebaHmmLoadError::truncated("emit (size not a multiple of 20)");
    t.emit.reserve(emit.size() / 20);
    for (std::size_t at = 0; at < emit.size(); at += 20) {
        const std::uint32_t cp = binary::readUInt32(emit, at);
        // Surrogates and values above U+10FFFF are no characters, so such a record means damaged
        // data.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            std::ostringstream name;
            name << "emit codepoint U+" << std::hex << cp;
            throw JiebaHmmLoadError::truncated(name.str());
        }
        // If a code point occurs twice, the later record wins.
        t.emit[static_cast<char32_t>(cp)] = readRow(emit, at + 4);
    }
    return t;
}

MandarinJiebaHmmTables MandarinJiebaHmmTables::loadFromDirectory(
    const std::filesystem::path& directory) {
    const std::string start = readWholeFile(directory / "jieba_hmm_start.bin");
    const std::string trans = readWholeFile(directory / "jieba_hmm_trans.bin");
    const std::string emit = readWholeFile(directory / "jieba_hmm_emit.bin");
    return load(start, trans, emit);
}

MandarinJiebaHmmTables::Files MandarinJiebaHmmTables::serialize() const {
    Files f;
    writeRow(f.start, start);
    for (const Row& row : trans)
        writeRow(f.trans, row);
    std::vector<std::pair<char32_t, const Row*>> entries;
    entries.reserve(emit.size());
    for (const auto& [cp, row] : emit)
        entries.emplace_back(cp, &row);
    // The table's own iteration order is not fixed, so sorting by code point makes equal tables
    // give equal bytes.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    f.emit.reserve(20 * entries.size());
    for (const auto& [cp, row] : entries) {
        binary::appendUInt32(f.emit, static_cast<std::uint32_t>(cp));
        writeRow(f.emit, *row);
    }
    return f;
}

// Indexed by the current state, each row lists the two states that may come before it: a word can
// begin only after an end or a single. The order inside a row matters, because cut keeps the first
// on a tie.
const std::array<std::array<JiebaHmmState, 2>, 4>& MandarinJiebaHmm::predecessorStates() {
    using St = JiebaHmmState;
    static const std::array<std::array<St, 2>, 4> table = {{{St::end, St::single},
                                                            {St::middle, St::begin},
                                                            {St::begin, St::middle},
                                                            {St::single, St::end}}};
    return table;
}

// The words cover the text in order with nothing dropped, which MandarinG2P needs to map them back
// to positions.
std::vector<std::string> MandarinJiebaHmm::cut(std::string_view text) const {
    // Clusters as UTF-16 bounds: a cluster of one scalar is looked up by its code point, and
    // each word is converted back to UTF-8 once.
    const icu::UnicodeString utf16 = unicode::fromUtf8(text);
    const std::vector<int32_t> bounds = unicode::clusterBoundaries(utf16);
    // n clusters are enclosed by n + 1 bounds, so cluster i runs from bounds[i] to bounds[i + 1].
    const std::size_t n = bounds.size() - 1;
    auto slice = [&](std::size_t from, std::size_t to) {
        return unicode::toUtf8(icu::UnicodeString(utf16, bounds[from], bounds[to] - bounds[from]));
    };
    if (n == 0)
        return {};
    if (n == 1)
        return {slice(0, 1)};
    const double minusInfinity = -std::numeric_limits<double>::infinity();
    const MandarinJiebaHmmTables::Row floor = {minimumEmission, minimumEmission, minimumEmission,
                                               minimumEmission};
    // Returns a reference either into the table or to the local floor row, so unknown characters
    // cost no copy and floor has to stay alive as long as the lambda is used.
    auto emission = [&](std::size_t t) -> const MandarinJiebaHmmTables::Row& {
        const UChar32 cp = utf16.char32At(bounds[t]);
        if (utf16.moveIndex32(bounds[t], 1) != bounds[t + 1])
            return floor;  // several scalars never match a record
        auto hit = tables_.emit.find(static_cast<char32_t>(cp));
        return hit == tables_.emit.end() ? floor : hit->second;
    };
    // V[t][s] is the best score of a path that ends in state s at cluster t, and P[t][s] is the
    // state before it on that path. Minus infinity marks a state that cannot be reached.
    std::vector<std::array<double, 4>> V(
        n, {minusInfinity, minusInfinity, minusInfinity, minusInfinity});
    std::vector<std::array<int, 4>> P(n, {0, 0, 0, 0});
    const auto& e0 = emission(0);
    for (int s = 0; s < 4; ++s) {
        // Text can open only with a begin or a single. The other two states stay at minus
        // infinity, which rules out every path through them.
        if (s == B || s == S)
            V[0][s] = tables_.start[s] + e0[s];
        P[0][s] = s;
    }
    const auto& preds = predecessorStates();
    for (std::size_t t = 1; t < n; ++t) {
        const auto& e = emission(t);
        for (int s = 0; s < 4; ++s) {
            // Gives the back pointer a permitted value even when both predecessors are unreachable
            // and no score beats minus infinity.
            int bestPrev = static_cast<int>(preds[s][0]);
            double best = minusInfinity;
            for (JiebaHmmState prev : preds[s]) {
                const int p = static_cast<int>(prev);
                const double score = (V[t - 1][p] + tables_.trans[p][s]) + e[s];
                if (score > best) {
                    best = score;
                    bestPrev = p;
                }
            }
            V[t][s] = best;
            P[t][s] = bestPrev;
        }
    }
    std::vector<int> state(n);
    // The last cluster has to close a word, so only end and single compete, and end wins a tie.
    state[n - 1] = V[n - 1][E] >= V[n - 1][S] ? E : S;
    // Follows the back pointers from the last cluster. t stops at 1, as cluster 0 has no
    // predecessor.
    for (std::size_t t = n - 1; t >= 1; --t)
        state[t - 1] = P[t][state[t]];
    std::vector<std::string> words;
    std::size_t begin = 0;
    // The states 0, 2, 3 give two words, clusters 0 to 1 and then cluster 2 alone.
    for (std::size_t i = 0; i < n; ++i)
        if (state[i] == E || state[i] == S) {
            words.push_back(slice(begin, i + 1));
            begin = i + 1;
        }
    if (begin < n)
        words.push_back(slice(begin, n));
    return words;
}

}  // namespace murmeltide::tts
