/*
 * Pairs a kind that handlers can branch on with a readable message, which goes to the base class.
 * Each named factory fixes one such pair, and only processingFailed takes text from its caller.
 */
#pragma once

#include <stdexcept>
#include <string>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// The diarizers' error. The tensor buffer pool raises two of its cases
// (memoryAllocationFailed, invalidArrayBounds); the diarizers raise the rest.
class DiarizerError : public MurmeltideError {
public:
    // Scoped, so that each enumerator can share its name with a factory below; unscoped, the two
    // would clash inside the class.
    enum class Kind {
        processingFailed,
        notInitialized,
        modelDownloadFailed,
        modelCompilationFailed,
        embeddingExtractionFailed,
        invalidAudioData,
        memoryAllocationFailed,
        invalidArrayBounds,
    };

    // Not explicit, because the factories return braced lists, which an explicit constructor would
    // reject. Nothing checks that the text suits the kind.
    DiarizerError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    // The prefix is added here, so callers pass the bare cause: "bad mask" becomes "Processing
    // failed: bad mask".
    static DiarizerError processingFailed(const std::string& message) {
        return {Kind::processingFailed, "Processing failed: " + message};
    }
    static DiarizerError notInitialized() {
        return {Kind::notInitialized,
                "Diarization system not initialized. Call initialize() first."};
    }
    static DiarizerError modelDownloadFailed() {
        return {Kind::modelDownloadFailed, "Failed to download required models."};
    }
    static DiarizerError modelCompilationFailed() {
        return {Kind::modelCompilationFailed, "Failed to prepare the diarization models."};
    }
    static DiarizerError embeddingExtractionFailed() {
        return {Kind::embeddingExtractionFailed, "Failed to extract speaker embedding from audio."};
    }
    static DiarizerError invalidAudioData() {
        return {Kind::invalidAudioData, "Invalid audio data provided."};
    }
    static DiarizerError memoryAllocationFailed() {
        return {Kind::memoryAllocationFailed,
                "Failed to allocate aligned memory for a model array."};
    }
    static DiarizerError invalidArrayBounds() {
        return {Kind::invalidArrayBounds, "Array bounds exceeded for zero-copy view."};
    }
    Kind kind() const noexcept { return kind_; }

private:
    // Held only at this level: catching the base class by value slices it off.
    Kind kind_;
};

}  // namespace murmeltide
