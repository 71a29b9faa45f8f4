#pragma once

#include <cstdint>
#include <stop_token>
#include <vector>

#include "murmeltide/tts/kokoro/KokoroAneModelStore.hpp"

namespace murmeltide::tts {

// Prediction times of the seven stages, in milliseconds.
struct KokoroAneStageTimings {
    double albert = 0, postAlbert = 0, alignment = 0, prosody = 0, noise = 0, vocoder = 0, tail = 0;
    double total() const noexcept {
        return albert + postAlbert + alignment + prosody + noise + vocoder + tail;
    }
    bool operator==(const KokoroAneStageTimings&) const = default;
};

struct KokoroAneSynthesisResult {
    std::vector<float> samples;
    int sampleRate = 24000;
    long long encoderTokens = 0;
    long long acousticFrames = 0;
    KokoroAneStageTimings timings;
    double durationSeconds() const noexcept {
        return static_cast<double>(samples.size()) / sampleRate;
    }
};

namespace KokoroAneSynthesizer {
// One run of the seven stages on the store's models. The predictions run outside the store's
// lock; `stop` is checked before the first stage and between stages (CancellationError).
KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds,
                                    const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre,
                                    const KokoroAneModelStore& store, float speed,
                                    std::stop_token stop = {});
}  // namespace KokoroAneSynthesizer

}  // namespace murmeltide::tts
