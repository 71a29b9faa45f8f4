#include "murmeltide/common/Uuid.hpp"

#include <cstdint>
#include <cstring>
#include <random>

namespace murmeltide {

std::string makeUuid() {
    // The device only seeds a generator per thread: each draw from it is a hardware seed
    // instruction that retries under load, and a run that labels thousands of segments makes
    // an id for each. The ids name records; they guard nothing.
    thread_local std::mt19937_64 random = [] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(),
                           device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }();
    std::uint8_t bytes[16];
    for (int i = 0; i < 16; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes + i, &word, 8);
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
