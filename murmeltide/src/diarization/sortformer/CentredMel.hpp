#pragma once

// A long recording's centred log-mel frames made a stretch at a time: a stretch after the first
// reads from half an FFT before its first frame's centre, with the sample before that for the
// pre-emphasis, so every stretch holds the values one centred pass would.

#include <cstdint>
#include <span>

#include "murmeltide/audio/AudioMelSpectrogram.hpp"

namespace murmeltide {

// Frames first ..< first + count of `audio`'s centred features into `out` (frame-major).
void centredMelFramesInto(AudioMelSpectrogram& mel, std::span<const float> audio,
                          std::int64_t first, std::int64_t count, float* out);

}  // namespace murmeltide
