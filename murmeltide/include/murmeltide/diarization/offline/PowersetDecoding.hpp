#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"

namespace murmeltide {

// Class index -> the local speakers it stands for: nobody, each of three alone, each pair and
// all three (eight entries).
const std::vector<std::vector<int>>& offlinePowersetTable();

// ln(sum(exp(x))); -inf for no values.
float logSumExp(const float* values, std::size_t count);

// The counters of one segmentation run and the decoding of one frame into log-probabilities
// and the hard activity of three local speakers.
class PowersetDiagnostics {
public:
    static constexpr std::array<float, 9> thresholds = {0.5f,  0.7f,  0.8f,   0.9f,  0.95f,
                                                        0.98f, 0.99f, 0.995f, 0.999f};

    PowersetDiagnostics(const std::vector<std::vector<int>>& table, float onsetThreshold);

    // Decodes `classes` (at least 1) scores into `logProbRow` (classes values) and `weightRow`
    // (3 values).
    void decodeFrame(const float* scores, std::size_t classes, float* logProbRow, float* weightRow);
    // decodeFrame for `frames` consecutive frames (rows of `classes` scores, of log-probabilities
    // and of 3 weights), with the same results and counters; frames go through the vector
    // lanes a block at a time when there are at most eight classes.
    void decodeFrames(const float* scores, std::size_t frames, std::size_t classes,
                      float* logProbRows, float* weightRows);

    // Adds the counters of `later`, which decoded frames of the same run that follow the ones
    // counted here (same table and onset).
    void merge(const PowersetDiagnostics& later);

    // Logs the frames of each local speaker of the first window whose weight reaches the onset.
    void logFirstWindow(const FrameMatrix& weights, const AppLogger& logger) const;
    void logRun(std::int64_t numChunks, std::int64_t numFrames, double frameDuration,
                const AppLogger& logger) const;

    std::vector<std::int64_t> classWins;
    std::vector<float> classProbabilitySums;
    std::int64_t speechFrames = 0;
    double winningProbabilitySum = 0;
    float winningMinimum = 1;
    float winningMaximum = 0;
    double emptyClassProbabilitySum = 0;
    std::array<std::int64_t, 9> thresholdCounts{};
    std::int64_t maskSpeechFrames = 0;

private:
    static constexpr std::size_t kBlockFrames = 16;
    static constexpr std::size_t kBlockClasses = 8;
    void decodeBlock(const float* scores, std::size_t classes, float* logProbRows,
                     float* weightRows);
    // Counts one frame of probabilities `p` whose winning class is `winner`; writes its weights.
    void countFrame(const float* p, std::size_t classes, std::size_t winner, float* weightRow);

    const std::vector<std::vector<int>>& table_;
    // Each table entry's activity of the three local speakers, and whether anyone speaks.
    std::vector<std::array<float, 3>> activity_;
    std::vector<char> speaks_;
    float onset_;
    std::vector<float> probabilities_;
};

}  // namespace murmeltide
