#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// The error of the LS-EEND family; what() is its message (empty for notInitialized).
class LSEENDError : public MurmeltideError {
public:
    enum class Kind { initializationFailed, inferenceFailed, invalidInputSize, notInitialized };

    static LSEENDError initializationFailed(const std::string& m) {
        return {Kind::initializationFailed, m};
    }
    static LSEENDError inferenceFailed(const std::string& m) { return {Kind::inferenceFailed, m}; }
    static LSEENDError invalidInputSize(const std::string& m) {
        return {Kind::invalidInputSize, m};
    }
    static LSEENDError notInitialized() { return {Kind::notInitialized, {}}; }

    Kind kind() const noexcept { return kind_; }

private:
    LSEENDError(Kind kind, const std::string& message) : MurmeltideError(message), kind_(kind) {}
    Kind kind_;
};

// The LS-EEND model's self-description, a JSON object stored as text under "config" in the
// compiled model's creator-defined metadata.
struct LSEENDMetadata {
    std::int64_t chunkSize = 0;      // output frames per model step
    float frameDurationSeconds = 0;  // seconds per output frame
    std::int64_t maxSpeakers = 0;    // speaker columns of the probabilities
    std::int64_t sampleRate = 0;     // Hz
    std::int64_t maxNspks = 0;       // speaker dimension of the decoder state
    std::int64_t hopLength = 0;      // mel hop, samples
    std::int64_t winLength = 0;      // mel window, samples
    std::int64_t nMels = 0;
    std::int64_t contextSize = 0;  // mel frames of left context a chunk carries
    std::int64_t subsampling = 0;  // mel frames per output frame
    std::int64_t convDelay = 0;    // output frames by which the output lags the input
    std::int64_t nUnits = 0;
    std::int64_t nHeads = 0;
    std::int64_t encNLayers = 0;
    std::int64_t decNLayers = 0;
    std::int64_t convKernelSize = 0;

    // Mel frames of one model input.
    std::int64_t featureFrames() const {
        return (chunkSize - 1) * subsampling + 2 * contextSize + 1;
    }
    std::int64_t headDim() const { return nHeads > 0 ? nUnits / nHeads : 0; }
    // The smallest power of two at least winLength (1 for 1, 0 for 0).
    std::int64_t fftSize() const;

    // The "config" text: a JSON object whose keys may be snake_case (chunk_size) or
    // lowerCamelCase (chunkSize); keys beyond the sixteen are ignored. Throws
    // LSEENDError::initializationFailed for malformed JSON, a missing key, a value of the wrong
    // type, or sizes the model's arithmetic cannot use (zero or negative, or beyond 2^31 - 1).
    static LSEENDMetadata decode(const std::string& json);
    // The metadata of a model description's creator-defined entries; "No `config` found in
    // model metadata" when there is no text under "config".
    static LSEENDMetadata fromCreatorDefined(
        const std::optional<std::map<std::string, std::string>>& creatorDefined);
    // The sixteen keys in declaration order, lowerCamelCase.
    std::string encode() const;

    bool operator==(const LSEENDMetadata&) const = default;
};

}  // namespace murmeltide
