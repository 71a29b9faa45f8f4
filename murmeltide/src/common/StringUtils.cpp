/*
 * Splits, compares, case-maps and checks UTF-8 text, with ICU doing the Unicode work. The
 * character split, the case mapping and the scalar conversion take a byte-wise short cut for
 * ASCII, whose result must equal what ICU would give. Other text goes through a UTF-16
 * UnicodeString, whose indexes count code units, not characters. Edit distance is built on the
 * character split, so it counts what a reader sees as one letter.
 */
#include "murmeltide/common/StringUtils.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace murmeltide::StringUtils {

namespace {
bool isAscii(std::string_view utf8) {
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}
}  // namespace

// With ICU's data present, each piece is one grapheme cluster in NFC. The letter e followed by
// U+0301 is one cluster and comes back as the single code point U+00E9, so both spellings compare
// equal.
std::vector<std::string> characters(std::string_view utf8) {
    std::vector<std::string> result;
    // In ASCII only CR LF is a character of more than one byte, and every byte is its own NFC
    // form: such text skips ICU, which is slow to set up for every call.
    if (isAscii(utf8) && utf8.find("\r\n") == std::string_view::npos) {
        result.reserve(utf8.size());
        for (char c : utf8) {
            result.emplace_back(1, c);
        }
        return result;
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status) || !breaks || !nfc) {
        // Without ICU data fall back to code points, which still gives a usable distance.
        for (int32_t i = 0; i < text.length();) {
            // Moves by a whole code point, so a surrogate pair is not cut in half.
            int32_t next = text.moveIndex32(i, 1);
            std::string piece;
            text.tempSubStringBetween(i, next).toUTF8String(piece);
            result.push_back(std::move(piece));
            i = next;
        }
        return result;
    }
    breaks->setText(text);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        UErrorCode normalStatus = U_ZERO_ERROR;
        icu::UnicodeString cluster =
            nfc->normalize(text.tempSubStringBetween(start, end), normalStatus);
        // A cluster that cannot be normalised is kept as it stands, so the number of pieces still
        // matches the text.
        if (U_FAILURE(normalStatus)) {
            cluster = text.tempSubStringBetween(start, end);
        }
        std::string piece;
        cluster.toUTF8String(piece);
        result.push_back(std::move(piece));
    }
    return result;
}

std::size_t levenshteinDistance(std::string_view a, std::string_view b) {
    return levenshteinDistance(characters(a), characters(b));
}

namespace {

std::string caseMapped(std::string_view utf8, bool upper) {
    if (isAscii(utf8)) {
        std::string out(utf8);
        const char from = upper ? 'a' : 'A';
        const char to = upper ? 'A' : 'a';
        for (char& c : out) {
            // ASCII letters are contiguous, so 25 past the first is the last; for upper, 'c' - 'a'
            // + 'A' gives 'C'.
            if (c >= from && c <= from + 25) {
                c = static_cast<char>(c - from + to);
            }
        }
        return out;
    }
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    // The root locale keeps the result independent of the user's language. The length may change:
    // ß uppercases to SS.
    std::string out;
    (upper ? text.toUpper(icu::Locale::getRoot()) : text.toLower(icu::Locale::getRoot()))
        .toUTF8String(out);
    return out;
}

}  // namespace

std::string lowercased(std::string_view utf8) {
    return caseMapped(utf8, false);
}

std::string uppercased(std::string_view utf8) {
    return caseMapped(utf8, true);
}

std::u32string scalars(std::string_view utf8) {
    if (isAscii(utf8)) {
        return std::u32string(utf8.begin(), utf8.end());
    }
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    std::u32string out;
    for (std::int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        out.push_back(static_cast<char32_t>(c));
        // A code point above U+FFFF fills two UTF-16 units, so U+1F600 advances i by 2 and yields
        // one scalar.
        i += U16_LENGTH(c);
    }
    return out;
}

std::string fromScalars(std::u32string_view text) {
    icu::UnicodeString u;
    for (char32_t c : text) {
        u.append(static_cast<UChar32>(c));
    }
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool isValidUtf8(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int64_t>(bytes.size());
    for (std::int64_t i = 0; i < length;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        // U8_NEXT moves i past the sequence and sets c negative when it is ill-formed, which
        // covers truncated, overlong and surrogate encodings.
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace murmeltide::StringUtils
