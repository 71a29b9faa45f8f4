#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murmeltide::tts {

// What a caller asks of any synthesiser. Every engine reads the fields it supports and ignores
// the rest (its manager's `speak` names which), so one request serves whichever engine was picked.
// An absent field means the engine's own default.
struct SynthesisRequest {
    // One of the engine's voices.
    std::optional<std::string> voice;
    // 1 is the engine's own pace, 2 twice as fast.
    float speed = 1.0f;
    // A recording whose voice (cloning engines) or speaking style (style engines) is taken.
    std::optional<std::filesystem::path> reference;
    // A language code of the engine's own list.
    std::optional<std::string> language;
    // Denoising steps of a diffusion engine.
    std::optional<int> steps;
    // The noise or sampling seed, so a run can be repeated exactly.
    std::optional<std::uint64_t> seed;
    // The text is already written in the engine's phoneme alphabet and is spoken as it stands.
    bool phonemes = false;
    // The sampling temperature of an engine that samples its frames.
    std::optional<float> temperature;
    // Seconds of silence between the chunks an engine renders one after the other.
    std::optional<float> pause;
    // Weights of the predicted style against the reference's, in the acoustic and prosodic halves.
    std::optional<float> acousticStyleWeight;
    std::optional<float> prosodicStyleWeight;
    // The engine's own finishing filter on the samples before the WAV is made.
    bool postFilter = false;
};

// One spoken text: the samples, the WAV the engine makes of them (with its own normalisation),
// and what the engine measured, for logs and tools.
struct SynthesizedSpeech {
    std::vector<float> samples;
    int sampleRate = 0;
    std::vector<std::uint8_t> wav;
    // Milliseconds per model stage, in the order they ran; empty when the engine keeps none.
    std::vector<std::pair<std::string, double>> stageMilliseconds;
    // Counts the engine reports of the run ("8 tokens, 12 frames"); empty when it has none.
    std::string figures;

    double seconds() const noexcept {
        return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0.0;
    }
};

// A speech synthesis engine, the one verb the four engines share (Kokoro, PocketTTS, StyleTTS2,
// Supertonic-3), so that a caller picks an engine once and needs to know nothing more of it.
// The manager's models are loaded first (its `loadModels`).
class SpeechSynthesizer {
public:
    virtual ~SpeechSynthesizer() = default;
    virtual SynthesizedSpeech speak(const std::string& text, const SynthesisRequest& request) = 0;
};

}  // namespace murmeltide::tts
