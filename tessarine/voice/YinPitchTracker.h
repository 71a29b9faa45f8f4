#pragma once

// The user's pitch contour: a YIN estimator over the spans in which the user speaks, gated by
// loudness, limited to 65–400 Hz and cleaned of outliers against the median of their
// neighbourhood. One value per 10 ms frame (frame i is sample 160 i), in semitones above 55 Hz,
// NaN where the frame is unvoiced, too quiet or an outlier. Stateless and synchronous; the
// frames of one call are estimated in blocks on the thread pool and on the calling thread.

#include <cstdint>
#include <vector>

#include "shared/MeetingAnalysis.h"

namespace tessarine::YinPitchTracker {

inline constexpr std::int64_t sampleRate = 16000;
inline constexpr std::int64_t windowSize = 1024;
inline constexpr std::int64_t hopSize = 160;
inline constexpr double minFrequency = 65.0;
inline constexpr double maxFrequency = 400.0;
inline constexpr float threshold = 0.1f;
inline constexpr std::int64_t minLag = 40;   // 16000 / 400
inline constexpr std::int64_t maxLag = 247;  // the first whole lag at or above 16000 / 65
inline constexpr std::int64_t lagCount = maxLag - minLag + 1;
inline constexpr std::int64_t blockFrames = 256;

// floor(N / 160) + 1 values for N samples; `levels` are the extractor's 10 ms levels in dB.
// Only the "Me" turns are analysed (the whole recording when there is none); turns with times
// that are not finite numbers are skipped.
std::vector<double> track(const std::vector<float>& samples, const std::vector<double>& levels,
                          const QList<MeetingAnalysis::Turn>& turns);

// The last step of track: a value further than 7 semitones from the median of the values among
// its neighbours (5 each side, itself included) becomes NaN; every decision reads the series as
// given, never an earlier removal.
std::vector<double> removeOutliers(const std::vector<double>& semitones);

// The raw YIN frequency in Hz of each of the floor((to − from) / 160) + 1 frames of [from, to),
// each window of 1024 samples centred on its frame and zero outside the span. Empty for an
// empty or reversed range. No voicing decision.
std::vector<float> pitchFrames(const std::vector<float>& samples, std::int64_t from,
                               std::int64_t to);

// One block of frames of a span: frames [first, first + count) of the span [from, to) of the
// `sampleCount` samples, written to out[0 .. count). The worker of pitchFrames; it owns its
// scratch.
struct Block {
    const float* samples = nullptr;
    std::int64_t sampleCount = 0;
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t first = 0;
    std::int64_t count = 0;
    float* out = nullptr;
};
void estimateBlock(const Block& block);

}  // namespace tessarine::YinPitchTracker
