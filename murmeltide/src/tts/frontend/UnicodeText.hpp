#pragma once

// ICU helpers shared by the text front end's sources (not part of the public headers).

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <string>
#include <string_view>
#include <vector>

namespace murmeltide::tts::unicode {

icu::UnicodeString fromUtf8(std::string_view utf8);
std::string toUtf8(const icu::UnicodeString& text);

// Boundaries of the grapheme clusters of `text` in UTF-16 units: 0, ..., text.length().
std::vector<int32_t> clusterBoundaries(const icu::UnicodeString& text);

// Tab or a space separator (general category Zs); line breaks are not horizontal.
inline bool isHorizontalWhitespace(UChar32 c) {
    return c == u'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}
inline bool isWhiteSpace(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}
inline bool isNumeric(UChar32 c) {
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
inline bool isLetter(UChar32 c) {
    return u_isalpha(c) != 0;
}

// The first scalar of a character (a grapheme cluster in UTF-8); -1 when empty or ill-formed.
inline UChar32 firstScalar(std::string_view character) {
    if (character.empty())
        return -1;
    std::int32_t i = 0;
    UChar32 cp;
    U8_NEXT(character.data(), i, static_cast<std::int32_t>(character.size()), cp);
    return cp;
}
// A character's class by its first scalar: a letter, a number (general category N), white space.
inline bool characterIsLetter(std::string_view c) {
    const UChar32 cp = firstScalar(c);
    return cp >= 0 && u_isalpha(cp);
}
inline bool characterIsNumber(std::string_view c) {
    const UChar32 cp = firstScalar(c);
    return cp >= 0 && (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}
inline bool characterIsWhitespace(std::string_view c) {
    const UChar32 cp = firstScalar(c);
    return cp >= 0 && u_isUWhiteSpace(cp);
}

icu::UnicodeString trimHorizontalWhitespace(const icu::UnicodeString& text);
// UTF-8 text without the white-space characters (line breaks included) at either end.
std::string trimWhitespace(std::string_view utf8);
bool containsNumeric(const icu::UnicodeString& text);

// The pieces of `value` between separators, empty pieces dropped.
std::vector<std::string> splitDroppingEmpty(const std::string& value, char separator);

// A pattern of the library's own; one that does not compile is a programming error that stops
// the process, with `failure` followed by the pattern when given.
icu::RegexPattern* compileOrDie(const char16_t* pattern, uint32_t flags = 0,
                                const char* failure = nullptr);

}  // namespace murmeltide::tts::unicode
