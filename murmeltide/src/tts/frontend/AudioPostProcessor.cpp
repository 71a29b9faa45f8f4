/*
 * Filters audio samples in place: first-order high-pass and low-pass filters and a second-order
 * high shelf, which applyOutputChain runs in the order high-pass, shelf, low-pass. Filter state
 * lives within one call, so a signal handed over in pieces starts afresh at each piece. The
 * filters return without touching the samples when a rate or frequency is not finite and positive,
 * while applyBiquad takes its coefficients unchecked.
 */
#include "murmeltide/tts/frontend/AudioPostProcessor.hpp"

#include <cmath>

namespace murmeltide::tts::AudioPostProcessor {
namespace {

constexpr float kTwoPi = 6.283185f;
constexpr float kChainHighPassCutoff = 80.0f;
// 6000 Hz times two pi, so that dividing by the sample rate gives the radians per sample highShelf
// takes.
constexpr float kChainShelfAngularFrequency = 37699.11f;
constexpr float kShelfSlopeDivisor = 1.414f;
constexpr float kGainDivisor = 40.0f;
constexpr float kChainLowPassCutoff = 10000.0f;

bool positiveFinite(float v) {
    return std::isfinite(v) && v > 0.0f;
}

// The shelf with w0 given directly (radians per sample).
void highShelf(std::vector<float>& x, float w0, float gainDb) {
    // The angle must stay below pi, half the sample rate: at 8000 Hz the chain's shelf comes to
    // about 4.71 and is skipped.
    if (x.size() < 3 || !positiveFinite(w0) || !(w0 < kTwoPi / 2.0f) || !std::isfinite(gainDb))
        return;
    // The square root of the linear gain, hence 40 and not 20: -6 dB gives A of about 0.708, and
    // the top of the band settles at A squared, about 0.501.
    const float A = std::pow(10.0f, gainDb / kGainDivisor);
    const float alpha = std::sin(w0) / kShelfSlopeDivisor;
    const float c = std::cos(w0);
    const float sqrtA = std::sqrt(A);
    float b0 = A * ((A + 1.0f) + (A - 1.0f) * c + 2.0f * sqrtA * alpha);
    float b1 = -2.0f * A * ((A - 1.0f) + (A + 1.0f) * c);
    float b2 = A * ((A + 1.0f) + (A - 1.0f) * c - 2.0f * sqrtA * alpha);
    const float a0 = (A + 1.0f) - (A - 1.0f) * c + 2.0f * sqrtA * alpha;
    float a1 = 2.0f * ((A - 1.0f) - (A + 1.0f) * c);
    float a2 = (A + 1.0f) - (A - 1.0f) * c - 2.0f * sqrtA * alpha;
    applyBiquad(x, b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0);
}

}  // namespace

void applyBiquad(std::vector<float>& x, float b0, float b1, float b2, float a1, float a2) {
    float z1 = 0.0f, z2 = 0.0f;
    for (float& s : x) {
        const float in = s;
        const float y = b0 * in + z1;
        // z1 must be updated before z2, because it needs the z2 left by the previous sample.
        z1 = b1 * in - a1 * y + z2;
        z2 = b2 * in - a2 * y;
        s = y;
    }
}

void applyHighPassFilter(std::vector<float>& x, float sampleRate, float cutoff) {
    if (x.size() < 2 || !positiveFinite(sampleRate) || !positiveFinite(cutoff))
        return;
    const float rc = 1.0f / (cutoff * kTwoPi);
    const float dt = 1.0f / sampleRate;
    const float a = rc / (rc + dt);
    float y = 0.0f;
    // Keeps the unfiltered input, since x[i] is overwritten with the output before the next step
    // needs it.
    float previous = x[0];
    for (std::size_t i = 1; i < x.size(); ++i) {
        const float in = x[i];
        y = a * (y + in - previous);
        previous = in;
        x[i] = y;
    }
}

void applyLowPassFilter(std::vector<float>& x, float sampleRate, float cutoff) {
    if (x.size() < 2 || !positiveFinite(sampleRate) || !positiveFinite(cutoff))
        return;
    const float rc = 1.0f / (cutoff * kTwoPi);
    const float dt = 1.0f / sampleRate;
    const float a = dt / (rc + dt);
    // Starting from the first sample and not from zero lets a constant signal through unchanged,
    // with no fade-in.
    float y = x[0];
    for (std::size_t i = 1; i < x.size(); ++i) {
        y = y * (1.0f - a) + x[i] * a;
        x[i] = y;
    }
}

void applyHighShelf(std::vector<float>& x, float sampleRate, float frequency, float gainDb) {
    if (!positiveFinite(sampleRate) || !positiveFinite(frequency))
        return;
    highShelf(x, frequency * kTwoPi / sampleRate, gainDb);
}

void applyOutputChain(std::vector<float>& x, float sampleRate, float shelfGainDb, bool lowPass) {
    if (!positiveFinite(sampleRate))
        return;
    applyHighPassFilter(x, sampleRate, kChainHighPassCutoff);
    // Only a cut is applied: zero, a positive gain and NaN all fail this test.
    if (shelfGainDb < 0.0f)
        highShelf(x, kChainShelfAngularFrequency / sampleRate, shelfGainDb);
    if (lowPass)
        applyLowPassFilter(x, sampleRate, kChainLowPassCutoff);
}

}  // namespace murmeltide::tts::AudioPostProcessor
