#pragma once

// A known, speech-like test signal: voiced syllables of 120 to 260 ms with a gliding pitch
// (harmonics under two moving formant peaks) and short pauses between them, from a fixed seed.
// Noise suppression keeps it (a steady tone it would remove), and it is the same every run, so
// what arrives can be compared with what was sent.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessarine::localroom {

class SpeechLikeSignal {
public:
    explicit SpeechLikeSignal(double rate = 48000, uint32_t seed = 7, float level = 0.3f)
        : rate_(rate), seed_(seed), level_(level) {
        nextSyllable();
    }

    float next() {
        if (left_ <= 0)
            nextSyllable();
        --left_;
        const double t = double(length_ - left_) / double(length_);
        if (!voiced_)
            return 0.f;
        // Raised-cosine envelope over the syllable; pitch glides from start to end.
        const double envelope = 0.5 - 0.5 * std::cos(2 * M_PI * t);
        const double pitch = pitchFrom_ + (pitchTo_ - pitchFrom_) * t;
        phase_ += 2 * M_PI * pitch / rate_;
        if (phase_ > 2 * M_PI * 1000)
            phase_ -= 2 * M_PI * 1000;
        double value = 0;
        for (int h = 1; h <= 12; ++h) {
            const double f = pitch * h;
            // Two formant peaks that move with the syllable.
            const double f1 = formant1_ * (1 + 0.2 * t), f2 = formant2_ * (1 - 0.15 * t);
            const double weight =
                1.0 / (1 + std::pow((f - f1) / 180, 2)) + 0.6 / (1 + std::pow((f - f2) / 300, 2));
            value += weight * std::sin(h * phase_);
        }
        return float(level_ * envelope * value / 2.5);
    }

    void fill(float* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out[i] = next();
    }
    void fill(int16_t* out, size_t n) {
        for (size_t i = 0; i < n; ++i)
            out[i] = int16_t(std::lround(std::clamp(next(), -1.f, 1.f) * 32767));
    }

private:
    uint32_t random() {
        seed_ = seed_ * 1664525u + 1013904223u;
        return seed_ >> 8;
    }
    double uniform(double a, double b) { return a + (b - a) * double(random() % 10000) / 10000.0; }
    void nextSyllable() {
        voiced_ = !voiced_ || uniform(0, 1) < 0.25;  // mostly alternating, sometimes two in a row
        length_ = long(rate_ * (voiced_ ? uniform(0.12, 0.26) : uniform(0.04, 0.12)));
        left_ = length_;
        pitchFrom_ = uniform(110, 220);
        pitchTo_ = pitchFrom_ * uniform(0.8, 1.25);
        formant1_ = uniform(350, 800);
        formant2_ = uniform(1100, 2300);
    }

    double rate_;
    uint32_t seed_;
    float level_;
    bool voiced_ = false;
    long length_ = 0;
    long left_ = 0;
    double phase_ = 0;
    double pitchFrom_ = 150, pitchTo_ = 150, formant1_ = 500, formant2_ = 1500;
};

// The practice agent's voice in the loopback room, and the Opus frames it goes out in.
inline SpeechLikeSignal agentVoice() {
    return SpeechLikeSignal(48000, 11, 0.3f);
}
inline constexpr int agentOpusFrameMs = 20;

}  // namespace tessarine::localroom
