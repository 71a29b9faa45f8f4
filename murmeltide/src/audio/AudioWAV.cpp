#include "murmeltide/audio/AudioWAV.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace murmeltide::AudioWAV {

namespace {

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void putTag(std::vector<std::uint8_t>& out, const char (&tag)[5]) {
    out.insert(out.end(), tag, tag + 4);
}

}  // namespace

std::vector<std::uint8_t> data(const std::vector<float>& samples, double sampleRate,
                               bool normalize) {
    constexpr double kMax32 = std::numeric_limits<std::uint32_t>::max();
    const double byteRate = sampleRate * 2.0;
    // A rate or length the header cannot state would make a file that lies about its contents.
    if (!(sampleRate >= 0) || sampleRate > kMax32 || byteRate > kMax32) {
        throw std::invalid_argument("WAV sample rate out of range");
    }
    if (samples.size() > (static_cast<std::size_t>(kMax32) - 36) / 2) {
        throw std::invalid_argument("WAV signal too long for its 32-bit size fields");
    }

    // A NaN or infinite sample stays out of the peak, so one bad value does not scale the
    // whole signal down to silence; the value itself is clipped like any other (a NaN, never
    // below 1, to full scale).
    float peak = 0;
    for (float x : samples)
        if (std::isfinite(x))
            peak = std::max(peak, std::fabs(x));
    const bool scale = normalize && peak > 0;

    std::vector<std::uint8_t> pcm;
    pcm.reserve(samples.size() * 2);
    for (float x : samples) {
        if (scale)
            x = x / peak;
        float clipped = !(x < 1.0f) ? 1.0f : std::max(x, -1.0f);
        auto value = static_cast<std::int16_t>(clipped * 32767.0f);
        put16(pcm, static_cast<std::uint16_t>(value));
    }

    const auto dataBytes = static_cast<std::uint32_t>(pcm.size());
    std::vector<std::uint8_t> out;
    out.reserve(44 + pcm.size());
    putTag(out, "RIFF");
    put32(out, 36 + dataBytes);
    putTag(out, "WAVE");
    putTag(out, "fmt ");
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, static_cast<std::uint32_t>(sampleRate));
    put32(out, static_cast<std::uint32_t>(byteRate));
    put16(out, 2);
    put16(out, 16);
    putTag(out, "data");
    put32(out, dataBytes);
    out.insert(out.end(), pcm.begin(), pcm.end());
    return out;
}

}  // namespace murmeltide::AudioWAV
