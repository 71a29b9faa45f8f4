#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// What the two Parakeet Unified recognisers share: one English transducer as an encoder of 80 ms
// frames, a prediction network with a two-layer state and a single-step joint. The streaming
// recogniser encodes overlapping windows of fixed left and right context; the offline one 15 s
// windows with 2 s of overlap. UnifiedEncoderPrecision (ModelNames.hpp) picks the encoder file.

struct UnifiedConfig {
    std::int64_t leftFrames = 70;
    std::int64_t chunkFrames = 13;
    std::int64_t rightFrames = 13;
    std::int64_t sampleRate = 16000;
    std::int64_t frameSamples = 1280;
    std::int64_t melFeatures = 128;
    std::int64_t decoderLayers = 2;
    std::int64_t decoderHidden = 640;
    std::int64_t blankIdx = 1024;
    std::int64_t maxSymbolsPerFrame = 10;

    // "left_chunk_right", "70_13_13" for the default: it names the streaming encoder file.
    std::string variant() const;
    std::int64_t windowSamples() const noexcept {
        return (leftFrames + chunkFrames + rightFrames) * frameSamples;
    }
    std::int64_t latencyMs() const noexcept {
        return (chunkFrames + rightFrames) * frameSamples * 1000 / sampleRate;
    }
    std::int64_t chunkSamples() const noexcept { return chunkFrames * frameSamples; }
    std::int64_t rightSamples() const noexcept { return rightFrames * frameSamples; }
    bool operator==(const UnifiedConfig&) const = default;
};

// Either Parakeet Unified recogniser's settings, set by name:
// `UnifiedAsrManager({.precision = UnifiedEncoderPrecision::fp16})`.
struct UnifiedAsrConfig {
    // Without one: cpuAndNeuralEngine units with low-precision accumulation allowed (LibTorch
    // runs every model on this computer's processor).
    std::optional<MLModelConfiguration> configuration;
    UnifiedConfig geometry;
    UnifiedEncoderPrecision precision = UnifiedEncoderPrecision::int8;
};

// The offline recogniser's windows: 15 s and 2 s of overlap, each cut down to whole frames.
struct UnifiedBatchLayout {
    UnifiedConfig config;

    std::int64_t windowSamples() const noexcept;   // 239360 for the default
    std::int64_t overlapSamples() const noexcept;  // 32000
    std::int64_t stride() const noexcept { return windowSamples() - overlapSamples(); }
    // 0, then each k x stride below n whose window reaches beyond the overlap it shares with
    // its predecessor; empty for n <= 0.
    std::vector<std::int64_t> windowStarts(std::int64_t totalSamples) const;
};

// The encoder's input of one window buffer, normalised per mel bin over its valid frames.
struct UnifiedMelExtractor {
    std::shared_ptr<AudioMelSpectrogram> mel;
    int nMels = 128;
    int hopLength = 160;
    std::int64_t windowSamples = 0;
    std::int64_t totalFrames = 0;  // windowSamples / 160 + 1

    UnifiedMelExtractor(int melBins, std::int64_t windowSamples);

    // `samples` is the whole window buffer (windowSamples long); its first validSampleCount
    // samples are audio. Returns "mel" Float32 [1, nMels, totalFrames] (frames at and beyond
    // the valid ones 0) and "mel_length" Int32 [1] (the valid frames).
    std::pair<MLMultiArrayPtr, MLMultiArrayPtr> extract(std::span<const float> samples,
                                                        std::int64_t validSampleCount) const;
};

// The inputs handed to the three models.
class UnifiedEncoderFeatureProvider final : public MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(MLMultiArrayPtr mel, MLMultiArrayPtr melLength);
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

private:
    MLFeatureValue mel_, melLength_;
};

class UnifiedDecoderFeatureProvider final : public MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(MLMultiArrayPtr hIn, MLMultiArrayPtr cIn, MLMultiArrayPtr targets,
                                  MLMultiArrayPtr targetLength);
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

private:
    MLFeatureValue hIn_, cIn_, targets_, targetLength_;
};

class UnifiedJointDecisionFeatureProvider final : public MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(MLMultiArrayPtr encoderStep, MLMultiArrayPtr decoderStep);
    std::set<std::string> featureNames() const override;
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override;

private:
    MLFeatureValue encoderStep_, decoderStep_;
};

// Greedy transducer decoding of encoder frames with the state carried from call to call until
// reset: (lastToken, hState, cState) are the token and state last fed to the prediction network
// together. One recogniser's, one call at a time.
class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // the frame index plus the caller's offset
        float prob = 0;          // the joint's "token_prob"
    };

    // Fails with ASRError::processingFailed when the configuration's blank id does not fit 32
    // bits, and with MLRuntimeError when the state cannot be made.
    UnifiedRnntDecoder(MLModelPtr decoderModel, MLModelPtr jointDecisionModel,
                       UnifiedConfig config);

    void reset();
    // Frames startFrame ..< endFrame of an encoder output [1, D, T]. Fails with
    // "Unified decoder failed" or "Unified joint decision missing token_id"
    // (ASRError::processingFailed) or the runtime's error; a failed call changes no state.
    std::vector<Emission> decode(const MLMultiArray& encoderOutput, std::int64_t startFrame,
                                 std::int64_t endFrame, std::int64_t frameOffset);

    const MLMultiArrayPtr& hState() const noexcept { return hState_; }
    const MLMultiArrayPtr& cState() const noexcept { return cState_; }
    std::int32_t lastToken() const noexcept { return lastToken_; }
    const UnifiedConfig& config() const noexcept { return config_; }

private:
    struct Prediction {
        MLMultiArrayPtr decoder, hidden, cell;
    };
    Prediction runPredictionNetwork(std::int32_t token, const MLMultiArrayPtr& h,
                                    const MLMultiArrayPtr& c);

    MLModelPtr decoderModel_;
    MLModelPtr jointDecisionModel_;
    UnifiedConfig config_;
    MLMultiArrayPtr hState_;
    MLMultiArrayPtr cState_;
    std::int32_t lastToken_ = 0;
    MLMultiArrayPtr targets_;
    MLMultiArrayPtr targetLength_;
    MLMultiArrayPtr encoderStep_;
    // The projection handed to the joint and the joint's answers, in arrays of their own.
    MLPredictionOptions decoderOptions_, jointOptions_;
};

// Plans the streaming recogniser's windows over the samples received so far.
struct UnifiedStreamingWindower {
    struct Window {
        std::int64_t startSample = 0;
        std::int64_t endSample = 0;  // exclusive
        std::int64_t startFrame = 0;
        std::int64_t rightContextFrames = 0;  // look-ahead frames not to decode yet
        bool operator==(const Window&) const = default;
    };

    UnifiedConfig config;
    std::int64_t consumedSamples = 0;
    std::int64_t decodedFrames = 0;  // advanced by the recogniser
    bool finalFlushEmitted = false;

    explicit UnifiedStreamingWindower(UnifiedConfig config) : config(std::move(config)) {}
    std::optional<Window> nextWindow(std::int64_t totalSamples, bool isFinal);
};

}  // namespace murmeltide
