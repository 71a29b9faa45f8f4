#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace murmeltide {

// Writing systems that restrict which decoded tokens a language hint admits.
enum class Script { latin, cyrillic, greek };

// Whether a Unicode scalar value is written in the script.
bool scriptAdmits(Script script, char32_t scalar) noexcept;
// Whether every scalar of a token piece, word-start marks (U+2581) left out, is written in the
// script; a piece of marks only counts as written in every script.
bool isWrittenIn(std::string_view piece, Script script) noexcept;

// Recognition-language hint; the raw value is the two-letter code.
enum class Language {
    english,
    spanish,
    french,
    german,
    italian,
    portuguese,
    romanian,
    dutch,
    danish,
    swedish,
    finnish,
    hungarian,
    estonian,
    latvian,
    lithuanian,
    maltese,
    polish,
    czech,
    slovak,
    slovenian,
    croatian,
    bosnian,
    russian,
    ukrainian,
    belarusian,
    bulgarian,
    serbian,
    greek
};

const std::array<Language, 28>& allLanguages() noexcept;
std::string_view toString(Language language) noexcept;
// Exactly the 28 lower-case codes; anything else yields nothing.
std::optional<Language> languageFromString(std::string_view code) noexcept;
Script scriptOf(Language language) noexcept;

// Script.selectBestToken: among the top-k candidates of one decoding step, the highest-logit one
// whose piece (word-start marks removed) is written in the script, with its softmax share over all
// k logits.
std::optional<std::pair<int, float>> selectBestToken(
    const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
    const std::unordered_map<int, std::string>& vocabulary, Script script);

}  // namespace murmeltide
