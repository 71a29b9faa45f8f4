#pragma once

// Captured buffers in the speech library's own buffer type.

#include <optional>

#include "murmeltide/audio/AudioBuffer.hpp"
#include "shared/AudioBuffer.h"

namespace tessarine::OnDevice {

// The frames in use of `buffer` as 32-bit float, one block per channel, at the buffer's rate
// and channel count (16-bit samples scaled to -1 ... 1). A sample that is not a finite number
// becomes 0: it would spread through the resampler's filter and the models' features. None for
// a buffer without frames, with an invalid format (a rate of 0 or NaN) or whose copy cannot be
// had.
std::optional<murmeltide::AudioPCMBuffer> libraryBuffer(const AudioPCMBuffer& buffer);

}  // namespace tessarine::OnDevice
