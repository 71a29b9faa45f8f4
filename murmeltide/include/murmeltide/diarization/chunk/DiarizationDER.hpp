#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace murmeltide {

struct DERSpeakerSegment {
    std::string speaker;
    double start = 0;
    double end = 0;
    friend bool operator==(const DERSpeakerSegment&, const DERSpeakerSegment&) = default;
};

struct DERResult {
    double der = 0;
    double confusion = 0;
    double falseAlarm = 0;
    double miss = 0;
    double totalRefSpeech = 0;
    std::map<std::string, std::string> mapping;  // hypothesis label -> reference label
};

// The frame-based diarization error rate under the optimal one-to-one speaker mapping.
namespace DiarizationDER {

// Throws DiarizerError processingFailed for a frame step that is not positive, a negative or
// non-finite collar, a non-finite time, or a frame grid too large to hold.
DERResult compute(const std::vector<DERSpeakerSegment>& reference,
                  const std::vector<DERSpeakerSegment>& hypothesis, double frameStep,
                  double collar = 0);
// Minimum-cost assignment on an n x n matrix (row-major); row -> column.
std::vector<std::int64_t> optimalAssignment(const std::vector<std::int64_t>& cost, std::size_t n);
// Which frames are scored: all but `collar` seconds around every reference boundary.
std::vector<std::uint8_t> scoringMask(const std::vector<DERSpeakerSegment>& reference,
                                      std::int64_t frames, double frameStep, double collar);

}  // namespace DiarizationDER
}  // namespace murmeltide

template <>
struct std::hash<murmeltide::DERSpeakerSegment> {
    std::size_t operator()(const murmeltide::DERSpeakerSegment& s) const noexcept {
        std::size_t h = std::hash<std::string>{}(s.speaker);
        h ^= std::hash<double>{}(s.start) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<double>{}(s.end) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
