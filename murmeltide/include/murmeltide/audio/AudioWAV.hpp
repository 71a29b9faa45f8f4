#pragma once

#include <cstdint>
#include <vector>

namespace murmeltide::AudioWAV {

// A complete WAV file image: one channel of 16-bit PCM behind a 44-byte header. With normalize
// set, a signal with a positive peak is scaled so the peak becomes full scale.
// Throws std::invalid_argument for a rate outside 0 ... 4294967295 Hz or a signal too long for
// the 32-bit size fields.
std::vector<std::uint8_t> data(const std::vector<float>& samples, double sampleRate,
                               bool normalize);

}  // namespace murmeltide::AudioWAV
