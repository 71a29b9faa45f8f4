#pragma once

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/SpeechSynthesizer.hpp"
#include "murmeltide/tts/supertonic/Supertonic3Synthesizer.hpp"

namespace murmeltide::tts {

class Supertonic3ModelStore;

struct Supertonic3SynthesisResult {
    std::vector<float> samples;
    // Seconds: the chunks' predicted lengths plus the silences between them.
    float duration = 0;
    std::int64_t sampleRate = 0;
    std::size_t chunks = 0;
    Supertonic3StageTimings timings;
};

// What a Supertonic-3 engine is made with.
struct Supertonic3EngineConfig {
    // The models folder; none: the synthesis cache's "Models".
    std::optional<std::filesystem::path> directory;
    MLComputeUnits computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    Supertonic3VectorEstimator vectorEstimator = Supertonic3VectorEstimator::defaultOption();
};

// The entry point of the Supertonic-3 engine. `isAvailable` never waits; a second `loadModels`
// waits for a running one and takes its outcome.
class Supertonic3Manager : public SpeechSynthesizer {
public:
    explicit Supertonic3Manager(Supertonic3EngineConfig config = {});

    bool isAvailable() const;
    void loadModels();
    void initialize() { loadModels(); }
    // Chunks of at most 70 characters (57 for "ko" and "ja"), rendered one after the other and
    // joined with `silenceDuration` seconds of silence. A silence that is not finite or does
    // not fit a 32-bit sample count, and negative steps, are refused (std::invalid_argument)
    // before any model runs.
    Supertonic3SynthesisResult synthesize(const std::string& text, const std::string& language,
                                          const Supertonic3VoiceStyle& voiceStyle,
                                          int totalSteps = 8, float speed = 1.0f,
                                          float silenceDuration = 0.05f,
                                          std::stop_token stop = {}) const;
    // Reads the voice (F1 to F5 or M1 to M5, default M1; its style is fetched into the models
    // folder when missing), the language (default "en"), steps (default 8), speed and pause
    // (default 0.05 s); the reference, seed, phonemes, temperature, style weights and post-filter
    // are ignored. An unknown voice fails with voiceStyleLoadFailed.
    SynthesizedSpeech speak(const std::string& text, const SynthesisRequest& request) override;
    void cleanup();

    std::shared_ptr<Supertonic3ModelStore> store() const;

private:
    AppLogger logger_{"Supertonic3Manager"};
    const std::optional<std::filesystem::path> directory_;
    const MLComputeUnits computeUnits_;
    const Supertonic3VectorEstimator vectorEstimatorOption_;

    mutable std::mutex mutex_;
    std::condition_variable initializeDone_;
    bool initializing_ = false;
    std::shared_ptr<Supertonic3ModelStore> store_;
    std::shared_ptr<const Supertonic3Synthesizer> synthesizer_;
};

}  // namespace murmeltide::tts
