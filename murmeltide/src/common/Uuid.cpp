#include "murmeltide/common/Uuid.hpp"

#include <cstdint>
#include <cstring>
#include <random>

namespace murmeltide {

std::string makeUuid() {
    // Opened once per thread: opening the device costs more than the id itself, and a run
    // that labels thousands of segments makes one each.
    thread_local std::random_device random;
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; i += 4) {
        std::uint32_t word = random();
        std::memcpy(bytes + i, &word, 4);
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string text;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text += '-';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace murmeltide
