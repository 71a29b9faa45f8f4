/*
 * Gathers the ICU helpers that the text frontend shares: conversion between UTF-8 and UTF-16,
 * grapheme boundaries, trimming, splitting and pattern compilation. clusterBoundaries is the base
 * for graphemeClusters, on which trimWhitespace builds in turn. Failures to set up ICU data or a
 * pattern end the process, so callers get no error to handle.
 */
#include "tts/frontend/UnicodeText.hpp"

#include <unicode/brkiter.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "murmeltide/tts/frontend/TextCharacters.hpp"

namespace murmeltide::tts {
namespace unicode {

// ICU replaces ill-formed bytes with U+FFFD, so converting back need not give the same bytes.
icu::UnicodeString fromUtf8(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::vector<int32_t> clusterBoundaries(const icu::UnicodeString& text) {
    // Character break iterators carry state: one per thread, cloned from a shared prototype.
    thread_local std::unique_ptr<icu::BreakIterator> breaks = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it) {
            std::fprintf(stderr, "murmeltide: no grapheme break iterator: %s\n",
                         u_errorName(status));
            std::abort();
        }
        return it;
    }();
    std::vector<int32_t> bounds;
    // The leading 0 is there even for empty text, so n clusters give n + 1 entries and loops over
    // neighbouring pairs do nothing on empty input. An "e" with a combining accent followed by "x"
    // gives 0, 2, 3.
    bounds.push_back(0);
    if (text.isEmpty())
        return bounds;
    // The iterator refers to `text` without copying it and outlives this call, so it must be given
    // the new text before each use.
    breaks->setText(text);
    breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; end = breaks->next())
        bounds.push_back(end);
    if (bounds.back() != text.length())
        bounds.push_back(text.length());
    return bounds;
}

// Compares whole clusters, where trimHorizontalWhitespace goes scalar by scalar. If all of it is
// whitespace, the first loop reaches the end and the result is empty.
std::string trimWhitespace(std::string_view utf8) {
    const std::vector<std::string> cs = graphemeClusters(utf8);
    std::size_t b = 0, e = cs.size();
    while (b < e && characterIsWhitespace(cs[b]))
        ++b;
    while (e > b && characterIsWhitespace(cs[e - 1]))
        --e;
    std::string out;
    for (std::size_t i = b; i < e; ++i)
        out += cs[i];
    return out;
}

icu::UnicodeString trimHorizontalWhitespace(const icu::UnicodeString& text) {
    int32_t start = 0;
    int32_t end = text.length();
    // moveIndex32 steps over a surrogate pair as one, so a cut never falls inside a character.
    while (start < end && isHorizontalWhitespace(text.char32At(start)))
        start = text.moveIndex32(start, 1);
    while (end > start) {
        int32_t before = text.moveIndex32(end, -1);
        if (!isHorizontalWhitespace(text.char32At(before)))
            break;
        end = before;
    }
    return icu::UnicodeString(text, start, end - start);
}

bool containsNumeric(const icu::UnicodeString& text) {
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        if (isNumeric(text.char32At(i)))
            return true;
    return false;
}

// The caller owns the result, which is never null. With `failure` set, that text and the pattern
// are printed before the abort in place of the general message.
icu::RegexPattern* compileOrDie(const char16_t* pattern, uint32_t flags, const char* failure) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    const icu::UnicodeString source(pattern);
    icu::RegexPattern* compiled = icu::RegexPattern::compile(source, flags, where, status);
    if (U_FAILURE(status) || compiled == nullptr) {
        if (failure) {
            std::string text;
            source.toUTF8String(text);
            std::fprintf(stderr, "%s%s\n", failure, text.c_str());
        } else {
            std::fprintf(stderr, "murmeltide: built-in pattern does not compile (%s at %d)\n",
                         u_errorName(status), where.offset);
        }
        std::abort();
    }
    return compiled;
}

// The pieces of `value` between separators, empty pieces dropped.
std::vector<std::string> splitDroppingEmpty(const std::string& value, char separator) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (from < value.size()) {
        // Clamping the "not found" result to the size yields the last piece and then moves `from`
        // past the end, which stops the loop. "a::b:" gives "a" and "b".
        std::size_t at = std::min<std::size_t>(value.find(separator, from), value.size());
        if (at > from)
            pieces.push_back(value.substr(from, at - from));
        from = at + 1;
    }
    return pieces;
}

}  // namespace unicode

std::vector<std::string> graphemeClusters(std::string_view utf8) {
    icu::UnicodeString text = unicode::fromUtf8(utf8);
    std::vector<int32_t> bounds = unicode::clusterBoundaries(text);
    std::vector<std::string> out;
    // The subtraction cannot wrap, because the bounds hold at least one entry.
    out.reserve(bounds.size() - 1);
    for (std::size_t i = 1; i < bounds.size(); ++i)
        out.push_back(
            unicode::toUtf8(icu::UnicodeString(text, bounds[i - 1], bounds[i] - bounds[i - 1])));
    return out;
}

}  // namespace murmeltide::tts
