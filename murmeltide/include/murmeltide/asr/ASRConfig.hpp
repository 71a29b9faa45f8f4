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

// The batch recogniser's settings.
class ASRConfig {
public:
    // parallelChunkConcurrency below 1 is kept as 1.
    ASRConfig(int sampleRate = 16000, TdtConfig tdtConfig = TdtConfig::defaultConfig(),
              int encoderHiddenSize = 1024, int parallelChunkConcurrency = 4,
              bool streamingEnabled = true, int streamingThreshold = 480000,
              bool melChunkContext = true, bool dualDecodeArbitration = false);

    static const ASRConfig& defaultConfig();

    int sampleRate;
    TdtConfig tdtConfig;
    int encoderHiddenSize;
    int parallelChunkConcurrency;
    bool streamingEnabled;
    int streamingThreshold;
    bool melChunkContext;
    bool dualDecodeArbitration;
};

}  // namespace murmeltide
