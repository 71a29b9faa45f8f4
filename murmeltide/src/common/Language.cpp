/*
 * Ties languages to their codes and scripts, and picks from a model's top candidates the
 * best-scoring token written in a wanted script. selectBestToken looks up each candidate's text
 * and passes it to isWrittenIn, which decodes it with forEachScalar and tests each character with
 * scriptAdmits. The language functions convert by position, so the code table and the Language
 * enum must keep the same order.
 */
#include "murmeltide/common/Language.hpp"

#include <cmath>
#include <limits>

namespace murmeltide {

namespace {

constexpr std::array<std::string_view, 28> kCodes = {
    "en", "es", "fr", "de", "it", "pt", "ro", "nl", "da", "sv", "fi", "hu", "et", "lv",
    "lt", "mt", "pl", "cs", "sk", "sl", "hr", "bs", "ru", "uk", "be", "bg", "sr", "el"};

bool isAsciiLetter(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Decodes UTF-8; a malformed sequence becomes U+FFFD, which no script admits.
template <typename F>
void forEachScalar(std::string_view text, F&& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte's high bits give the sequence length: 0xD0 >> 5 is 6, so two bytes. A
        // stray continuation byte matches no pattern and gets 0.
        int length = byte < 0x80           ? 1
                     : (byte >> 5) == 0x6  ? 2
                     : (byte >> 4) == 0xE  ? 3
                     : (byte >> 3) == 0x1E ? 4
                                           : 0;
        char32_t scalar = 0xFFFD;
        if (length == 0 || i + static_cast<std::size_t>(length) > text.size()) {
            length = 1;
        } else if (length == 1) {
            scalar = byte;
        } else {
            // Keeps the lead byte's payload, to which each further byte adds six bits. For D0 96
            // the mask is 0x1F, leaving 0x10, and (0x10 << 6) | 0x16 is U+0416.
            scalar = byte & (0xFF >> (length + 1));
            bool valid = true;
            for (int k = 1; k < length; ++k) {
                auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
                if ((next & 0xC0) != 0x80) {
                    valid = false;
                    break;
                }
                scalar = (scalar << 6) | (next & 0x3F);
            }
            if (!valid) {
                scalar = 0xFFFD;
                // Only the lead byte is skipped, so the byte that broke the sequence is decoded
                // afresh as a possible start of its own.
                length = 1;
            }
        }
        f(scalar);
        i += static_cast<std::size_t>(length);
    }
}

}  // namespace

bool scriptAdmits(Script script, char32_t c) noexcept {
    bool asciiPrintable = c >= 0x20 && c <= 0x7F;
    switch (script) {
        case Script::latin:
            return asciiPrintable || (c >= 0xA0 && c <= 0x24F) || (c >= 0x300 && c <= 0x36F) ||
                   (c >= 0x1E00 && c <= 0x1EFF);
        case Script::cyrillic:
            // Digits, spaces and punctuation are shared with Latin text and pass, but ASCII
            // letters do not: "7" is admitted and "a" is not.
            return (c >= 0x400 && c <= 0x4FF) || (asciiPrintable && !isAsciiLetter(c));
        case Script::greek:
            return (c >= 0x300 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF) ||
                   (asciiPrintable && !isAsciiLetter(c));
    }
    return false;
}

bool isWrittenIn(std::string_view piece, Script script) noexcept {
    // This mark lies outside every range scriptAdmits accepts, so it is stripped wherever it
    // occurs and only the text between marks is tested. A piece that is empty or holds nothing but
    // marks is admitted.
    static constexpr std::string_view wordStart = "\u2581";
    bool admitted = true;
    while (admitted && !piece.empty()) {
        if (piece.starts_with(wordStart)) {
            piece.remove_prefix(wordStart.size());
            continue;
        }
        const std::size_t next = piece.find(wordStart);
        forEachScalar(piece.substr(0, next),
                      [&](char32_t c) { admitted = admitted && scriptAdmits(script, c); });
        // With no further mark, next is npos; substr clamps that, but remove_prefix must not be
        // given more than the piece's size.
        piece.remove_prefix(next == std::string_view::npos ? piece.size() : next);
    }
    return admitted;
}

const std::array<Language, 28>& allLanguages() noexcept {
    static const std::array<Language, 28> all = [] {
        std::array<Language, 28> a{};
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = static_cast<Language>(i);
        return a;
    }();
    return all;
}

std::string_view toString(Language language) noexcept {
    // The index is not checked, so the value must lie between 0 and 27.
    return kCodes[static_cast<std::size_t>(language)];
}

std::optional<Language> languageFromString(std::string_view code) noexcept {
    for (std::size_t i = 0; i < kCodes.size(); ++i) {
        // The match is exact and case-sensitive: "en" is found, "EN" gives nullopt.
        if (kCodes[i] == code)
            return static_cast<Language>(i);
    }
    return std::nullopt;
}

Script scriptOf(Language language) noexcept {
    switch (language) {
        case Language::russian:
        case Language::ukrainian:
        case Language::belarusian:
        case Language::bulgarian:
        case Language::serbian:
            return Script::cyrillic;
        case Language::greek:
            return Script::greek;
        // A language added without a case of its own counts as Latin.
        default:
            return Script::latin;
    }
}

std::optional<std::pair<int, float>> selectBestToken(
    const std::vector<int>& topKIds, const std::vector<float>& topKLogits,
    const std::unordered_map<int, std::string>& vocabulary, Script script) {
    // The lists are read in pairs, so surplus entries in the longer one are ignored.
    const std::size_t k = std::min(topKIds.size(), topKLogits.size());
    if (k == 0)
        return std::nullopt;

    std::optional<std::size_t> best;
    for (std::size_t j = 0; j < k; ++j) {
        auto it = vocabulary.find(topKIds[j]);
        if (it == vocabulary.end() || !isWrittenIn(it->second, script))
            continue;
        // The strict comparison keeps the earlier candidate when logits tie.
        if (!best || topKLogits[j] > topKLogits[*best])
            best = j;
    }
    if (!best)
        return std::nullopt;

    // The maximum and the sum run over all k candidates, including those in the wrong script, so
    // the probability is the token's share of the whole list. With logits 2 and 1 where only the
    // second fits, it is 0.368 / 1.368, about 0.27.
    float maxLogit = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < k; ++i)
        maxLogit = std::max(maxLogit, topKLogits[i]);
    float probability = 0;
    // With an infinite maximum the differences below would be meaningless, so the token is
    // returned with probability 0.
    if (std::isfinite(maxLogit)) {
        float sum = 0;
        // Subtracting the maximum keeps each exponent at or below zero, so exp cannot overflow
        // however large the logits are.
        for (std::size_t i = 0; i < k; ++i)
            sum += std::exp(topKLogits[i] - maxLogit);
        if (sum > 0) {
            probability = std::exp(topKLogits[*best] - maxLogit) / sum;
            if (std::isnan(probability) || probability < 0)
                probability = 0;
            if (probability > 1)
                probability = 1;
        }
    }
    return std::make_pair(topKIds[*best], probability);
}

}  // namespace murmeltide
