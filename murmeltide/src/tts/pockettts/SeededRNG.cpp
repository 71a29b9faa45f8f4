/*
 * Generates repeatable pseudo-random numbers with xoshiro256**, its four state words filled from
 * the seed by SplitMix64 mixing. Both next functions advance the same state, so a sequence repeats
 * only with the same seed and the same order of calls.
 */
#include "murmeltide/tts/pockettts/SeededRNG.hpp"

#include <bit>

namespace murmeltide::tts::pockettts {

namespace {
constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;

constexpr std::uint64_t mix(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}
}  // namespace

SeededRNG::SeededRNG(std::uint64_t seed) noexcept {
    // The four inputs differ and mix maps different inputs to different outputs, so the state can
    // never be all zero, where the generator would return 0 forever.
    for (std::uint64_t k = 0; k < 4; ++k)
        state[k] = mix(seed + (k + 1) * kGamma);
}

std::uint64_t SeededRNG::next() noexcept {
    auto& s = state;
    // Taken from s[1] before the update below changes it.
    const std::uint64_t result = std::rotl(s[1] * 5, 7) * 9;
    const std::uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = std::rotl(s[3], 45);
    return result;
}

// Lemire's nearly divisionless method: the rejection keeps every value equally likely.
std::uint32_t SeededRNG::next(std::uint32_t bound) noexcept {
    std::uint64_t m = std::uint64_t(std::uint32_t(next())) * bound;
    if (std::uint32_t(m) < bound) {
        // This is 2^32 mod bound, for example 4 for a bound of 6; the division runs only when the
        // low half falls below bound. A bound of 0 never gets here and returns 0.
        const std::uint32_t t = std::uint32_t(-bound) % bound;
        while (std::uint32_t(m) < t)
            m = std::uint64_t(std::uint32_t(next())) * bound;
    }
    return std::uint32_t(m >> 32);
}

}  // namespace murmeltide::tts::pockettts
