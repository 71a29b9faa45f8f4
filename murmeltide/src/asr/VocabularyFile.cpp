/*
 * Finds the models root above a model folder and turns vocabulary JSON into a map from token id to
 * piece. Object keys pass through vocabularyKey, which narrows the 64-bit result of
 * vocabularyKey64.
 */
#include "VocabularyFile.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace murmeltide::detail {

std::filesystem::path modelsRootOf(const std::filesystem::path& directory) {
    std::filesystem::path d = directory;
    // "models/tdt/" has no filename, so the first parent_path only drops the separator; the second
    // then gives "models", as it does for "models/tdt".
    if (!d.has_filename() && d.has_parent_path()) {
        d = d.parent_path();
    }
    return d.parent_path();
}

std::optional<std::int64_t> vocabularyKey64(std::string_view key) {
    const bool negative = !key.empty() && key.front() == '-';
    if (!key.empty() && (key.front() == '+' || negative)) {
        key.remove_prefix(1);
    }
    // Checking digits after removing one sign rejects "--5", whose remaining "-5" from_chars would
    // accept.
    if (key.empty() ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parsed as 64-bit so leading zeros and long digit runs are judged by value, not by length.
    std::int64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), magnitude);
    if (ec != std::errc() || end != key.data() + key.size()) {
        return std::nullopt;
    }
    // The magnitude is never negative, so negating it cannot overflow.
    return negative ? -magnitude : magnitude;
}

std::optional<int> vocabularyKey(std::string_view key) {
    const auto value = vocabularyKey64(key);
    if (!value || *value < std::numeric_limits<int>::min() ||
        *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

std::optional<Vocabulary> parseVocabulary(const std::string& text, const std::string& source) {
    const nlohmann::json json = parseJsonDocument(text, source);
    const auto allStrings = [](const nlohmann::json& j) {
        return std::all_of(j.begin(), j.end(), [](const auto& v) { return v.is_string(); });
    };
    Vocabulary vocabulary;
    // An empty array passes the string test and gives an empty vocabulary, not nullopt.
    if (json.is_array() && allStrings(json)) {
        for (std::size_t i = 0; i < json.size(); ++i) {
            vocabulary[static_cast<int>(i)] = json[i].get<std::string>();
        }
        return vocabulary;
    }
    if (json.is_object() && allStrings(json)) {
        for (const auto& [key, value] : json.items()) {
            if (auto id = vocabularyKey(key)) {
                // Keys of equal value share an entry: "07" and "7" both mean 7, and the one
                // visited later wins.
                vocabulary[*id] = value.template get<std::string>();
            }
        }
        return vocabulary;
    }
    return std::nullopt;
}

}  // namespace murmeltide::detail
