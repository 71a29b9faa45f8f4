/*
 * Classifies single Unicode scalars by their ICU properties and rewrites UTF-8 text with ICU's
 * normalizers and case mapping. The class tests read a scalar's general category as a bit mask,
 * while the white space test asks for a binary property instead. The text steps go through scalars
 * or an ICU string and return new UTF-8 text, so the caller's view is left alone. There is no
 * shared state and no required order of calls.
 */
#include "TermText.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "murmeltide/common/StringUtils.hpp"

namespace murmeltide::termtext {

namespace {
std::uint32_t mask(char32_t c) {
    return U_GET_GC_MASK(static_cast<UChar32>(c));
}

// A null form, or a failure status from ICU, yields the text as it came in, so callers get no
// error to check.
std::string normalized(std::string_view utf8, const icu::Normalizer2* form) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString out = form ? form->normalize(text, status) : text;
    std::string result;
    (U_FAILURE(status) ? text : out).toUTF8String(result);
    return result;
}
}  // namespace

bool isWhiteSpaceOrNewline(char32_t c) noexcept {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool isControlOrFormat(char32_t c) noexcept {
    return (mask(c) & (U_GC_CC_MASK | U_GC_CF_MASK)) != 0;
}
bool isDecimalDigit(char32_t c) noexcept {
    return (mask(c) & U_GC_ND_MASK) != 0;
}
bool isLetterOrMark(char32_t c) noexcept {
    return (mask(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}
bool isAlphanumeric(char32_t c) noexcept {
    return (mask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}
bool isSpaceSeparator(char32_t c) noexcept {
    return (mask(c) & U_GC_ZS_MASK) != 0;
}

std::string trimmed(std::string_view utf8) {
    std::u32string s = StringUtils::scalars(utf8);
    std::size_t from = 0;
    std::size_t to = s.size();
    while (from < to && isWhiteSpaceOrNewline(s[from])) {
        ++from;
    }
    while (to > from && isWhiteSpaceOrNewline(s[to - 1])) {
        --to;
    }
    // With nothing to trim, the input bytes are copied as they are and the encoding round trip is
    // skipped.
    if (from == 0 && to == s.size()) {
        return std::string(utf8);
    }
    return StringUtils::fromScalars(std::u32string_view(s).substr(from, to - from));
}

std::string foldDiacritics(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    const std::string decomposed = normalized(utf8, icu::Normalizer2::getNFDInstance(status));
    std::u32string kept;
    for (char32_t c : StringUtils::scalars(decomposed)) {
        // Only nonspacing marks go: "é" decomposes to "e" plus U+0301 and ends as "e". Letters
        // without a decomposition, such as "ø", stay.
        if ((mask(c) & U_GC_MN_MASK) == 0) {
            kept.push_back(c);
        }
    }
    status = U_ZERO_ERROR;
    return normalized(StringUtils::fromScalars(kept), icu::Normalizer2::getNFCInstance(status));
}

std::string nfkc(std::string_view utf8) {
    UErrorCode status = U_ZERO_ERROR;
    return normalized(utf8, icu::Normalizer2::getNFKCInstance(status));
}

int characterCount(std::string_view utf8) {
    return static_cast<int>(StringUtils::characters(utf8).size());
}

}  // namespace murmeltide::termtext

namespace murmeltide::termtext {

bool isUppercase(std::string_view character) {
    // Empty input has no first scalar, hence the check before front(); the answer is then false.
    const auto s = StringUtils::scalars(character);
    return !s.empty() && u_isUUppercase(static_cast<UChar32>(s.front()));
}

bool isLowercase(std::string_view character) {
    const auto s = StringUtils::scalars(character);
    return !s.empty() && u_isULowercase(static_cast<UChar32>(s.front()));
}

std::string uppercased(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    std::string out;
    text.toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

}  // namespace murmeltide::termtext
