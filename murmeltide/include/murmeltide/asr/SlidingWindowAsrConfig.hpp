#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/asr/ASRConfig.hpp"
#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// The live recogniser's windows: each window decodes a centre chunk with left and right context
// around it; consecutive windows advance by one chunk. Seconds at 16 kHz.
struct SlidingWindowAsrConfig {
    double chunkSeconds = 11.0;
    double hypothesisChunkSeconds = 2.0;  // carried with the settings; not read by the windows
    double leftContextSeconds = 2.0;
    double rightContextSeconds = 2.0;
    double minContextForConfirmation = 10.0;  // audio received before text can be confirmed
    double confirmationThreshold = 0.85;      // lowest window confidence that confirms
    std::optional<TdtConfig> tdtConfig;       // none: the default decoder settings

    static const SlidingWindowAsrConfig& defaultConfig();
    static const SlidingWindowAsrConfig& streaming();
    static SlidingWindowAsrConfig custom(double chunkDuration, double confirmationThreshold);
    SlidingWindowAsrConfig applying(const TdtConfig& tdt) const;

    std::int64_t chunkSamples() const;
    std::int64_t leftContextSamples() const;
    std::int64_t rightContextSamples() const;
    std::int64_t windowSamples() const;
    // Fails with SlidingWindowAsrError::invalidConfiguration when a window would not fit the
    // model's 240000 samples, or a length is not finite.
    void validate() const;
};

// One processed window's text.
struct SlidingWindowTranscriptionUpdate {
    std::string text;
    bool isConfirmed = false;
    float confidence = 0;
    std::chrono::system_clock::time_point timestamp;
    std::vector<std::int64_t> tokenIds;
    std::vector<TokenTiming> tokenTimings;

    // The text of each token timing, in order.
    std::vector<std::string> tokens() const;
};

class SlidingWindowAsrError : public MurmeltideError {
public:
    enum class Kind {
        streamAlreadyExists,
        audioBufferProcessingFailed,
        audioConversionFailed,
        modelProcessingFailed,
        invalidConfiguration,
        modelsNotLoaded,
        bufferOverflow,
    };
    static SlidingWindowAsrError streamAlreadyExists(AudioSource source);
    static SlidingWindowAsrError audioBufferProcessingFailed(const std::exception& cause);
    static SlidingWindowAsrError audioConversionFailed(const std::exception& cause);
    static SlidingWindowAsrError modelProcessingFailed(const std::exception& cause);
    static SlidingWindowAsrError invalidConfiguration(const std::string& message);
    static SlidingWindowAsrError modelsNotLoaded();
    static SlidingWindowAsrError bufferOverflow();

    Kind kind() const noexcept { return kind_; }

private:
    SlidingWindowAsrError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    Kind kind_;
};

// "microphone" or "system".
std::string toString(AudioSource source);

}  // namespace murmeltide
