/*
 * Fixes the numbers that tie audio samples to encoder frames at 16 kHz. Related values are
 * separate literals, so a change to one must be carried into the others by hand.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace murmeltide::ASRConstants {

inline constexpr int sampleRate = 16000;
inline constexpr double maxDurationSeconds = 15.0;
// 15.0 s x 16000 samples per second = 240000.
inline constexpr int maxModelSamples = 240000;
inline constexpr double minimumAudioDurationSeconds = 0.3;
inline constexpr int melHopSize = 160;
inline constexpr int encoderSubsampling = 8;
// 160 x 8 = 1280, so a full window of 240000 samples (187.5 frames) counts as 188.
inline constexpr int samplesPerEncoderFrame = 1280;
inline constexpr double secondsPerEncoderFrame = 0.08;
inline constexpr int encoderHiddenSize = 1024;
inline constexpr int decoderHiddenSize = 640;
inline constexpr std::string_view sentencePieceWordBoundary = "\u2581";
// 25 x 0.08 s = 2 s, or 32000 samples.
inline constexpr int standardOverlapFrames = 25;
inline constexpr double highWERThreshold = 0.15;
inline constexpr float minConfidence = 0.1f;
inline constexpr float maxConfidence = 1.0f;
inline constexpr std::array<int, 3> punctuationTokens = {7883, 7952, 7948};

// ceil(samples / 1280), in double precision.
int calculateEncoderFrames(std::int64_t samples);
// rate x 0.3, truncated (4800 at 16 kHz).
int minimumRequiredSamples(int sampleRate);

}  // namespace murmeltide::ASRConstants
