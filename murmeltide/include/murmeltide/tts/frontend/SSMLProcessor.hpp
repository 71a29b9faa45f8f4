#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace murmeltide::tts {

// A pronunciation that a "phoneme" element gave for the word at `wordIndex` of the processed text.
struct TtsPhoneticOverride {
    std::int64_t wordIndex = 0;
    std::vector<std::string> tokens;        // the pronunciation split at spaces
    std::vector<std::string> scalarTokens;  // one Unicode scalar each, spaces included
    std::string raw;                        // the "ph" attribute as written
    std::string word;                       // the element's content, trimmed
    bool operator==(const TtsPhoneticOverride&) const = default;
};

struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;  // by wordIndex, ascending
};

struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;  // "ipa" unless given
        std::string ph;
        std::string content;
    };
    struct Sub {
        std::string alias;
        std::string content;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
    };
    std::variant<Phoneme, Sub, SayAs> type;
    // The whole element, "<" of the opening tag to ">" of the closing one, as byte offsets of
    // the UTF-8 input: [begin, end).
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The SSML subset that the synthesis engines understand: "phoneme", "sub" and "say-as"
// elements. Everything else (other elements, malformed or nested markup) stays in the text as
// ordinary characters. Runs in time linear in the text, whatever markup it holds.
namespace SSMLTagParser {
// The recognised elements, the one latest in the text first.
std::vector<SSMLParsedTag> parse(std::string_view text);
}  // namespace SSMLTagParser

namespace SSMLProcessor {
// Replaces every recognised element: "sub" by its alias, "say-as" by the interpreter's reading
// of its content, "phoneme" by its content with the pronunciation kept as an override. Word
// indices count the words of the returned text. Never fails.
SSMLProcessingResult process(std::string_view text);
}  // namespace SSMLProcessor

}  // namespace murmeltide::tts
