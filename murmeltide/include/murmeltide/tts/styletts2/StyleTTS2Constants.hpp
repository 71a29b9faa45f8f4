#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide::tts {

// The fixed numbers of the StyleTTS2 engine: token buckets, the reference mel front end, the
// diffusion schedule and the style blend.
namespace StyleTTS2Constants {
inline constexpr int sampleRate = 24000;
inline constexpr int trailingTrimSamples = 50;
// Token length of the base BERT and sampler models; longer inputs take a bucket model.
inline constexpr int baseTokenLength = 57;
inline constexpr std::array<int, 3> tokenBuckets{64, 128, 256};
inline constexpr int largestBucket() {
    int largest = 0;
    for (int b : tokenBuckets)
        largest = b > largest ? b : largest;
    return largest;
}
// One place of the largest bucket is the leading pad token.
inline constexpr int maxTokens = (largestBucket() > 64 ? largestBucket() : 64) - 1;
// The filterbank assumes 16 kHz although the reference is read at 24 kHz: the reference
// encoder was trained on features made that way.
inline constexpr int melSampleRate = 16000;
inline constexpr int nFFT = 2048;
inline constexpr int winLength = 1200;
inline constexpr int hopLength = 300;
inline constexpr int nMels = 80;
inline constexpr float logEps = 1e-5f;
inline constexpr float melMean = -4.0f;
inline constexpr float melStd = 4.0f;
inline constexpr int diffusionSteps = 5;
inline constexpr double sigmaMin = 0.0001;
inline constexpr double sigmaMax = 3.0;
inline constexpr double rho = 9.0;
inline constexpr float alpha = 0.3f;
inline constexpr float beta = 0.7f;
inline constexpr int styleDim = 256;
inline constexpr int halfStyleDim = 128;
}  // namespace StyleTTS2Constants

// The engine's one error type; what() is the user-facing description.
class StyleTTS2Error : public MurmeltideError {
public:
    enum class Kind {
        modelFileNotFound,
        corruptedModel,
        downloadFailed,
        unsupportedReferenceAudio,
        textTooLong,
        noBucketAvailable,
        phonemizationFailed,
        inferenceFailed,
        invalidTensorShape,
        notInitialized,
    };

    static StyleTTS2Error modelFileNotFound(const std::string& file);
    static StyleTTS2Error corruptedModel(const std::string& model, const std::string& detail);
    static StyleTTS2Error downloadFailed(const std::string& detail);
    static StyleTTS2Error unsupportedReferenceAudio(const std::string& detail);
    static StyleTTS2Error textTooLong(std::int64_t tokens, std::int64_t capacity);
    static StyleTTS2Error noBucketAvailable(std::int64_t tokens);
    static StyleTTS2Error phonemizationFailed(const std::string& detail);
    static StyleTTS2Error inferenceFailed(const std::string& stage, const std::string& detail);
    static StyleTTS2Error invalidTensorShape(const std::string& tensor, const std::string& expected,
                                             const std::string& got);
    static StyleTTS2Error notInitialized();

    Kind kind() const noexcept { return kind_; }
    // The file, model, stage or tensor the error names (empty when it names none).
    const std::string& subject() const noexcept { return subject_; }
    // The tokens of textTooLong and noBucketAvailable (0 otherwise).
    std::int64_t tokens() const noexcept { return tokens_; }

private:
    StyleTTS2Error(Kind kind, const std::string& description, std::string subject = {},
                   std::int64_t tokens = 0)
        : MurmeltideError(description),
          kind_(kind),
          subject_(std::move(subject)),
          tokens_(tokens) {}
    Kind kind_;
    std::string subject_;
    std::int64_t tokens_;
};

}  // namespace murmeltide::tts
