#pragma once

#include <vector>

namespace murmeltide {

// Settings of the token-and-duration decoders.
struct TdtConfig {
    bool includeTokenDuration = true;
    int maxSymbolsPerStep = 10;
    std::vector<int> durationBins = {0, 1, 2, 3, 4};
    int blankId = 8192;
    int boundarySearchFrames = 20;
    int maxTokensPerChunk = 150;
    int consecutiveBlankLimit = 5;

    static const TdtConfig& defaultConfig();
    bool operator==(const TdtConfig&) const = default;
};

// The batch recogniser's settings, set by name: `ASRConfig{.parallelChunkConcurrency = 1}`.
struct ASRConfig {
    int sampleRate = 16000;
    TdtConfig tdtConfig = TdtConfig::defaultConfig();
    int encoderHiddenSize = 1024;
    // Windows decoded at once by long recordings; the recogniser raises a value below 1 to 1.
    int parallelChunkConcurrency = 4;
    // Whether a recording longer than streamingThreshold samples is read from disk in pieces.
    bool streamingEnabled = true;
    int streamingThreshold = 480000;
    bool melChunkContext = true;
    bool dualDecodeArbitration = false;
    // On: a recording longer than one window is cut where it pauses, into windows of at most
    // `longestWindowSamples` decoded whole; without a pause in reach a window overlaps the next
    // and the two are merged. It keeps a reader's words in any order, but drops a word beside
    // some seams of joined calls that the grid keeps, so the default stays the overlapping
    // windows of 15 s on a grid.
    bool windowsAtPauses = false;
    int longestWindowSamples = 480000;

    static const ASRConfig& defaultConfig();
    // The settings as the recogniser and its decoders use them (concurrency at least 1).
    ASRConfig normalized() const;
};

}  // namespace murmeltide
