#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "murmeltide/audio/AudioBuffer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// The voice-activity model's interface: 16 kHz chunks of 4096 samples (256 ms), each scored
// with the 64 samples before it and the recurrent state the previous chunk left.
namespace VadConstants {
inline constexpr int sampleRate = 16000;
inline constexpr int chunkSize = 4096;
inline constexpr int contextSize = 64;
inline constexpr int stateSize = 128;
}  // namespace VadConstants

struct VadConfig {
    // Speech probability at or above which a chunk counts as voice.
    float defaultThreshold = 0.85f;
    bool debugMode = false;
    MLComputeUnits computeUnits = MLComputeUnits::cpuAndNeuralEngine;

    static const VadConfig& defaultConfig();
};

// The model's recurrent state between chunks and the last 64 samples it saw.
struct VadState {
    std::vector<float> hiddenState;  // 128 values
    std::vector<float> cellState;    // 128 values
    std::vector<float> context;      // 64 values
    bool operator==(const VadState&) const = default;

    static VadState initial();
};

struct VadResult {
    float probability = 0;
    bool isVoiceActive = false;
    double processingTime = 0;  // seconds
    VadState outputState;
};

class VadError : public MurmeltideError {
public:
    enum class Kind { modelProcessingFailed, notInitialized, modelLoadingFailed };
    static VadError modelProcessingFailed(const std::string& message);
    static VadError notInitialized();
    static VadError modelLoadingFailed();
    Kind kind() const noexcept { return kind_; }
    // The message of modelProcessingFailed; empty for the other kinds.
    const std::string& message() const noexcept { return message_; }

private:
    VadError(Kind kind, const std::string& description, std::string message)
        : MurmeltideError(description), kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

// Settings of the streaming step and of the offline segmentation; durations in seconds.
struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    double maxSpeechDuration = 14.0;  // may be infinite
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    VadSegmentationConfig() = default;
    // Checks the ranges (durations at least 0, the maximum above 0, thresholds within 0 to 1,
    // the offset at least 0; NaN fails) and throws std::invalid_argument for a value outside
    // them. Later assignments to the fields are not checked.
    VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                          double maxSpeechDuration, double speechPadding,
                          float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                          float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                          bool useMaxPossibleSilenceAtMaxSpeech);

    static const VadSegmentationConfig& defaultConfig();
    // negativeThreshold, else max(0.01, base - negativeThresholdOffset).
    float effectiveNegativeThreshold(float baseThreshold) const;
};

// What the caller of the streaming step keeps between chunks.
struct VadStreamState {
    VadState modelState = VadState::initial();
    bool triggered = false;
    std::optional<std::int64_t> tempEndSample;  // end of the first chunk of pending silence
    std::int64_t processedSamples = 0;

    static VadStreamState initial() { return {}; }
};

struct VadStreamEvent {
    enum class Kind { speechStart, speechEnd };
    Kind kind = Kind::speechStart;
    std::int64_t sampleIndex = 0;
    std::optional<double> time;  // seconds, present only when asked for
};

struct VadStreamResult {
    VadStreamState state;
    std::optional<VadStreamEvent> event;
    float probability = 0;
};

struct VadSegment {
    double startTime = 0;
    double endTime = 0;
    double duration() const { return endTime - startTime; }
    std::int64_t startSample(int sampleRate) const;
    std::int64_t endSample(int sampleRate) const;
    std::int64_t sampleCount(int sampleRate) const;
};

// The voice-activity model set: one model of the "silero-vad" repository.
struct VadModels {
    using ProgressHandler = std::function<void(const DownloadProgress&)>;

    MLModelPtr model;

    // From the repository's folder as it lies in a models folder.
    static VadModels load(const std::filesystem::path& repositoryFolder,
                          MLComputeUnits computeUnits = VadConfig{}.computeUnits);
    // From `modelsFolder` (default: the library's models folder), downloading the repository
    // there when it is missing; the hub's loader deletes the folder after a first failure that
    // is neither offline nor a cancellation and loads once more. Throws the hub's error, or
    // VadError::modelLoadingFailed when the model is still missing.
    static VadModels downloadAndLoad(const std::optional<std::filesystem::path>& modelsFolder = {},
                                     MLComputeUnits computeUnits = VadConfig{}.computeUnits,
                                     const ProgressHandler& progressHandler = {});
    // The download alone: the repository fetched into `modelsFolder` when the model is missing
    // and the model's folder checked, with the same second chance. The hub client alone does this
    // (VadModelFiles.cpp), so that a program that only downloads maps no model engine.
    static void download(const std::optional<std::filesystem::path>& modelsFolder = {},
                         const ProgressHandler& progressHandler = {}, std::stop_token stop = {});
    // `modelsFolder`, else the library's models folder.
    static std::filesystem::path modelsFolderOr(
        const std::optional<std::filesystem::path>& modelsFolder);
};

// The voice-activity detector: one loaded model serving any number of streams, each keeping
// its own state. Operations run one at a time (the detector is one actor).
class VadManager {
public:
    // Without models: every scoring call fails with notInitialized until loadModels.
    explicit VadManager(VadConfig config = VadConfig::defaultConfig());
    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    void loadModels(VadModels models);
    bool isAvailable() const;
    std::vector<VadResult> process(const std::filesystem::path& audioFile);
    std::vector<VadResult> process(const AudioPCMBuffer& buffer);
    std::vector<VadResult> process(const std::vector<float>& samples);

    // One chunk, brought to 4096 samples (cut, or extended with copies of its last sample).
    VadResult processChunk(const std::vector<float>& chunk,
                           const std::optional<VadState>& state = std::nullopt);
    std::vector<VadResult> processSamples(const std::vector<float>& samples);
    VadConfig currentConfig() const { return config_; }

    // The streaming step: at most one speech start or end per chunk, with hysteresis between a
    // speech and a silence threshold. The caller's state is untouched when it throws.
    VadStreamResult processStreamingChunk(const std::vector<float>& samples,
                                          const VadStreamState& state,
                                          const VadSegmentationConfig& config, bool returnSeconds,
                                          int timeResolution);
    // Where the speech end the step reports for the pending silence of `state` will lie, should
    // that silence last (chunks of `chunkSamples`); none while no silence is pending.
    static std::optional<std::int64_t> pendingSpeechEnd(const VadStreamState& state,
                                                        const VadSegmentationConfig& config,
                                                        std::int64_t chunkSamples);

    // Offline segmentation of a whole recording, as times or as the segments' samples.
    std::vector<VadSegment> segmentSpeech(const std::vector<float>& samples,
                                          const VadSegmentationConfig& config);
    std::vector<std::vector<float>> segmentSpeechAudio(const std::vector<float>& samples,
                                                       const VadSegmentationConfig& config);

    // The first output named exactly like a candidate, else the first whose lower-cased name
    // contains the lower-cased candidate; none when nothing fits.
    static MLMultiArrayPtr firstOutputArray(const MLFeatureProvider& outputs,
                                            const std::vector<std::string>& names);

private:
    struct ModelOutput {
        float probability;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };
    VadResult processChunkLocked(const std::vector<float>& chunk, const VadState& state);
    ModelOutput runModel(const float* chunk, const std::vector<float>& hiddenState,
                         const std::vector<float>& cellState, const std::vector<float>& context);
    std::vector<VadResult> processSamplesLocked(const std::vector<float>& samples);
    std::vector<std::pair<std::int64_t, std::int64_t>> speechSegments(
        const std::vector<float>& samples, const VadSegmentationConfig& config);
    std::vector<std::pair<std::int64_t, std::int64_t>> buildSegments(
        const std::vector<float>& probabilities, std::int64_t total,
        const VadSegmentationConfig& config, float threshold) const;
    float speechThreshold(const VadSegmentationConfig& config) const;

    AppLogger logger_;
    const VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    MLModelPtr vadModel_;
    mutable std::mutex mutex_;
};

}  // namespace murmeltide
