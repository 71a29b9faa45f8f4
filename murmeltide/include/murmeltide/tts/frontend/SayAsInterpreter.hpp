#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Reads short texts the way an SSML "say-as" element asks (characters, numbers, digits, dates,
// times, telephone numbers, fractions) and returns US English words. A text that cannot be read
// the requested way comes back unchanged; nothing here throws.
namespace murmeltide::tts::SayAsInterpreter {

// `interpretAs` is matched in any case, trimmed of tabs and space separators; an unknown value
// returns `text` exactly as given. `format` matters for "date" only ("mdy" when absent).
std::string interpret(std::string_view text, std::string_view interpretAs,
                      const std::optional<std::string>& format = std::nullopt);

std::string characters(std::string_view value);
std::string cardinal(std::string_view value);
std::string ordinal(std::string_view value);
std::string digits(std::string_view value);
std::string date(std::string_view value, const std::optional<std::string>& format);
std::string time(std::string_view value);
std::string telephone(std::string_view value);
std::string fraction(std::string_view value);

// The spell-out of n ("one hundred five", "twenty-one", "minus five").
std::string cardinalWords(std::int64_t n);
std::string ordinalWords(std::int64_t n);
// Turns a spelled-out cardinal of n into its ordinal ("twenty-four" -> "twenty-fourth").
std::string ordinalize(std::string_view words, std::int64_t n);
std::string yearWords(std::int64_t n);
std::string fractionWords(std::int64_t numerator, std::int64_t denominator);

// An optional "+" or "-" and ASCII digits, within 64 bits; nothing else.
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace murmeltide::tts::SayAsInterpreter
