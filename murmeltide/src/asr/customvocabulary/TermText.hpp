#pragma once

// Character classes and text steps of custom vocabulary texts, over Unicode scalars and
// user-perceived characters, in the root locale.

#include <string>
#include <string_view>

namespace murmeltide::termtext {

// The White_Space property: spaces, tabs and every line break.
bool isWhiteSpaceOrNewline(char32_t c) noexcept;
bool isControlOrFormat(char32_t c) noexcept;  // Cc, Cf
bool isDecimalDigit(char32_t c) noexcept;     // Nd
bool isLetterOrMark(char32_t c) noexcept;     // L, M
bool isAlphanumeric(char32_t c) noexcept;     // L, M, N
bool isSpaceSeparator(char32_t c) noexcept;   // Zs

// Trims White_Space characters at both ends.
std::string trimmed(std::string_view utf8);
// Without combining marks after canonical decomposition, recomposed.
std::string foldDiacritics(std::string_view utf8);
std::string nfkc(std::string_view utf8);
// The number of user-perceived characters.
int characterCount(std::string_view utf8);

}  // namespace murmeltide::termtext

namespace murmeltide::termtext {
// Whether the character's first scalar is an upper-case or lower-case letter.
bool isUppercase(std::string_view character);
bool isLowercase(std::string_view character);
// Upper-cased with the root locale's full case mapping.
std::string uppercased(std::string_view utf8);
}  // namespace murmeltide::termtext
