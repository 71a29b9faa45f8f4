#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide::tts {

// The four character states of jieba's word-tagging model, in table order.
enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

// A malformed table file: "Jieba HMM table <name> is truncated" or "... has size N bytes,
// expected M".
class JiebaHmmLoadError : public MurmeltideError {
public:
    enum class Kind { truncated, wrongSize };
    static JiebaHmmLoadError truncated(std::string table);
    static JiebaHmmLoadError wrongSize(std::string table, std::size_t expected, std::size_t actual);
    Kind kind() const noexcept { return kind_; }
    const std::string& table() const noexcept { return table_; }

private:
    JiebaHmmLoadError(Kind kind, std::string table, std::string message);
    Kind kind_;
    std::string table_;
};

// Start, transition and emission log probabilities (added, never exponentiated).
struct MandarinJiebaHmmTables {
    using Row = std::array<double, 4>;
    Row start{};
    std::array<Row, 4> trans{};
    std::unordered_map<char32_t, Row> emit;  // one Unicode scalar per key

    // The three files' contents: 16 bytes, 64 bytes, and 20-byte records of a code point and
    // four floats (a later record for the same code point wins). Throws JiebaHmmLoadError.
    static MandarinJiebaHmmTables load(std::string_view start, std::string_view trans,
                                       std::string_view emit);
    // "jieba_hmm_start.bin", "jieba_hmm_trans.bin", "jieba_hmm_emit.bin" in that order; an
    // unreadable file throws FileError.
    static MandarinJiebaHmmTables loadFromDirectory(const std::filesystem::path& directory);

    struct Files {
        std::string start, trans, emit;
    };
    // The values narrowed to 32-bit floats, records in ascending code point order.
    Files serialize() const;
};

// Viterbi segmentation of a run of characters into words.
class MandarinJiebaHmm {
public:
    static constexpr double minimumEmission = -3.14e38;
    // The states allowed at the previous character, in the order that decides ties.
    static const std::array<std::array<JiebaHmmState, 2>, 4>& predecessorStates();

    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables) : tables_(std::move(tables)) {}
    const MandarinJiebaHmmTables& tables() const noexcept { return tables_; }

    // Words in text order, each one or more user-perceived characters; they join back to the
    // text exactly.
    std::vector<std::string> cut(std::string_view text) const;

private:
    MandarinJiebaHmmTables tables_;
};

}  // namespace murmeltide::tts
