#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide::tts {

// The readings of polyphonic characters in bopomofo, numbered for the g2pW model: a label's
// number is its position in the sorted list of every reading of "POLYPHONIC_CHARS.txt".
struct MandarinPolyphoneCatalog {
    // "POLYPHONIC_CHARS.txt parse error: <message>".
    struct LoadError : MurmeltideError {
        explicit LoadError(const std::string& message);
    };

    std::vector<std::string> chars;   // in the order of their first line
    std::vector<std::string> labels;  // distinct readings, sorted by scalar values
    std::unordered_map<std::string, std::vector<std::int64_t>> candidatesByChar;
    std::unordered_map<std::string, std::int64_t> charIndex;

    // Lines of "<character><tab or space><reading>"; blank and "#" lines skipped.
    static MandarinPolyphoneCatalog parse(std::string_view text);
    static MandarinPolyphoneCatalog load(const std::filesystem::path& file);

    const std::vector<std::int64_t>* candidates(std::string_view character) const;
    std::optional<std::string> label(std::int64_t position) const;
    std::optional<std::string> numberedLabel(std::int64_t position) const;
    // The bopomofo tone mark at the end as a digit: ˊ 2, ˇ 3, ˋ 4, ˙ 5, none 1.
    static std::string numberedBopomofo(std::string_view reading);
};

}  // namespace murmeltide::tts
