#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace murmeltide::tts::pockettts {

// xoshiro256** seeded through SplitMix64: one seed reproduces every draw of a synthesis.
// A plain value; a holder that lends a copy stores the advanced copy back afterwards.
// Usable as a standard uniform random bit generator.
struct SeededRNG {
    using result_type = std::uint64_t;

    explicit SeededRNG(std::uint64_t seed) noexcept;

    std::uint64_t next() noexcept;
    // Uniform in [0, bound); bound must not be 0.
    std::uint32_t next(std::uint32_t upperBound) noexcept;

    result_type operator()() noexcept { return next(); }
    static constexpr result_type min() noexcept { return 0; }
    static constexpr result_type max() noexcept { return std::numeric_limits<result_type>::max(); }

    bool operator==(const SeededRNG&) const = default;

    std::array<std::uint64_t, 4> state{};
};

}  // namespace murmeltide::tts::pockettts
