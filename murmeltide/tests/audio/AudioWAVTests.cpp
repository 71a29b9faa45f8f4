/*
 * Checks the WAV bytes that data() builds from float samples, a 44-byte header and then 16-bit
 * mono samples. The tests read header fields at fixed offsets through u32 and the body through
 * samplesOf, so both helpers depend on that layout. They cover empty input, scaling with clipping,
 * and sample rates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "murmeltide/audio/AudioWAV.hpp"

using murmeltide::AudioWAV::data;

namespace {

std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Little-endian. The top byte is widened first, since 128 or more shifted by 24 would not fit
    // a signed int.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::vector<std::int16_t> samplesOf(const std::vector<std::uint8_t>& b) {
    // Needs at least 44 bytes, or the unsigned subtraction wraps.
    std::vector<std::int16_t> s((b.size() - 44) / 2);
    std::memcpy(s.data(), b.data() + 44, s.size() * 2);
    return s;
}

}  // namespace

TEST(AudioWAV, EmptyInputIsAHeaderOnly) {
    auto bytes = data({}, 16000, true);
    ASSERT_EQ(bytes.size(), 44u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
    EXPECT_EQ(u32(bytes, 4), 36u);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(bytes, 16), 16u);
    EXPECT_EQ(bytes[20], 1);  // PCM
    EXPECT_EQ(bytes[22], 1);  // mono
    EXPECT_EQ(bytes[32], 2);
    EXPECT_EQ(bytes[34], 16);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(u32(bytes, 40), 0u);
}

TEST(AudioWAV, Quantisation) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> in;
        bool normalize;
        std::vector<std::int16_t> out;
    };
    // Scaling truncates toward zero: 0.5 * 32767 = 16383.5 gives 16383. Normalized by the peak
    // 1.5, it is 10922.33, so 10922.
    for (const Case& c : std::vector<Case>{
             {{0.5f, -0.25f, 1.5f}, false, {16383, -8191, 32767}},
             {{0.5f, -0.25f, 1.5f}, true, {10922, -5461, 32767}},
             // A NaN is full scale; non-finite samples stay out of the peak.
             {{-1.0f, -3.0f, nan}, false, {-32767, -32767, 32767}},
             {{0.25f, nan, -INFINITY, INFINITY}, true, {32767, 32767, -32767, 32767}},
             {{0.0f, 0.0f}, true, {0, 0}},
         }) {
        auto bytes = data(c.in, 16000, c.normalize);
        EXPECT_EQ(u32(bytes, 40), c.in.size() * 2);
        EXPECT_EQ(u32(bytes, 4), 36 + c.in.size() * 2);
        EXPECT_EQ(samplesOf(bytes), c.out);
    }
}

TEST(AudioWAV, RatesAndRefusals) {
    auto b = data({0.1f}, 24000, false);
    EXPECT_EQ(u32(b, 24), 24000u);
    EXPECT_EQ(u32(b, 28), 48000u);
    b = data({0.1f}, 22050.7, false);
    EXPECT_EQ(u32(b, 24), 22050u);
    // The byte rate comes from the unrounded rate: 22050.7 * 2 = 44101.4, not 22050 * 2.
    EXPECT_EQ(u32(b, 28), 44101u);
    EXPECT_THROW(data({0.1f}, -1, false), std::invalid_argument);
    // 5e9 exceeds the header's 32-bit rate field.
    EXPECT_THROW(data({0.1f}, 5e9, false), std::invalid_argument);
}
