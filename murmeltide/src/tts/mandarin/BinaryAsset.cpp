/*
 * Reads and writes little-endian numbers in byte strings and checks UTF-8 with ICU. Numbers are
 * built from single bytes by shifting, so the result does not depend on the host's byte order or
 * on alignment, and floats travel as the bit pattern of a 32-bit integer.
 */
#include "tts/mandarin/BinaryAsset.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>

namespace murmeltide::tts::binary {

std::uint32_t readUInt32(std::string_view b, std::size_t at) {
    // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended. The
    // bytes 01 02 00 00 read as 1 + 2 * 256 = 513.
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

std::uint16_t readUInt16(std::string_view b, std::size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.data() + at);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

float readFloat32(std::string_view b, std::size_t at) {
    const std::uint32_t bits = readUInt32(b, at);
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}

void appendUInt32(std::string& out, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
        out += static_cast<char>((v >> (8 * k)) & 0xFF);
}

void appendFloat32(std::string& out, float v) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    appendUInt32(out, bits);
}

bool validUtf8(std::string_view s) {
    std::size_t at = 0;
    while (at < s.size()) {
        // In slices, so that offsets stay within int32_t whatever the length.
        const int32_t n = static_cast<int32_t>(std::min<std::size_t>(s.size() - at, 1 << 20));
        int32_t i = 0;
        while (i < n) {
            UChar32 c;
            const int32_t before = i;
            U8_NEXT(reinterpret_cast<const uint8_t*>(s.data() + at), i, n, c);
            if (c < 0) {
                // A sequence cut by the slice's end is read again from its start.
                if (i == n && n == (1 << 20) && before > 0) {
                    i = before;
                    break;
                }
                return false;
            }
        }
        at += static_cast<std::size_t>(i);
    }
    return true;
}

bool singleScalar(std::string_view utf8, char32_t& scalar) {
    if (utf8.empty() || utf8.size() > 4)
        return false;
    int32_t i = 0;
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(utf8.data()), i, static_cast<int32_t>(utf8.size()), c);
    // Decoding must use up the whole input: "ab" stops after one byte of two and is refused. On
    // failure scalar is left unchanged.
    if (c < 0 || static_cast<std::size_t>(i) != utf8.size())
        return false;
    scalar = static_cast<char32_t>(c);
    return true;
}

}  // namespace murmeltide::tts::binary
