#pragma once

#include <vector>

// In-place filters for synthesised samples, all arithmetic in 32-bit floats. Each call starts
// its filter state afresh, so consecutive blocks are filtered independently. A sample rate,
// cutoff or shelf frequency that is not positive and finite, or a shelf at or above half the
// sample rate (where the biquad is unstable), leaves the samples as they are.
namespace murmeltide::tts::AudioPostProcessor {

// First-order RC high-pass; the first sample keeps its value.
void applyHighPassFilter(std::vector<float>& samples, float sampleRate, float cutoff);
// First-order RC low-pass; the first sample keeps its value.
void applyLowPassFilter(std::vector<float>& samples, float sampleRate, float cutoff);
// A second-order section in transposed direct form II from zero state, coefficients already
// divided by a0.
void applyBiquad(std::vector<float>& samples, float b0, float b1, float b2, float a1, float a2);
// Audio EQ Cookbook high shelf with slope 1.
void applyHighShelf(std::vector<float>& samples, float sampleRate, float frequency, float gainDb);
// High-pass at 80 Hz, a 6 kHz shelf when `shelfGainDb` is below 0, and a 10 kHz low-pass when
// asked for.
void applyOutputChain(std::vector<float>& samples, float sampleRate, float shelfGainDb,
                      bool lowPass);

}  // namespace murmeltide::tts::AudioPostProcessor
