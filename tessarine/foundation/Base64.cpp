#include "foundation/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tessarine {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Every 12-bit value as its two characters.
const std::array<std::array<char, 2>, 4096>& pairs() {
    static const auto table = [] {
        std::array<std::array<char, 2>, 4096> t{};
        for (int v = 0; v < 4096; ++v)
            t[std::size_t(v)] = {alphabet[v >> 6], alphabet[v & 63]};
        return t;
    }();
    return table;
}

}  // namespace

QByteArray base64Encoded(QByteArrayView bytes) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QByteArray out((n + 2) / 3 * 4, Qt::Uninitialized);
    char* o = out.data();
    const auto& table = pairs();
    qsizetype i = 0;
    for (; i + 3 <= n; i += 3, o += 4) {
        const std::uint32_t v =
            (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(o, table[v >> 12].data(), 2);
        std::memcpy(o + 2, table[v & 0xFFF].data(), 2);
    }
    if (const qsizetype left = n - i; left > 0) {
        const std::uint32_t v =
            (std::uint32_t(in[i]) << 16) | (left == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = left == 2 ? alphabet[(v >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

bool isBase64Text(QByteArrayView text) {
    // Range tests the compiler turns into vector compares: no table, no branch per byte.
    bool plain = true;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        plain &= (c >= 'A' && c <= 'Z') | (c >= 'a' && c <= 'z') | (c >= '0' && c <= '9') |
                 (c == '+') | (c == '/') | (c == '=');
    }
    return plain;
}

}  // namespace tessarine
