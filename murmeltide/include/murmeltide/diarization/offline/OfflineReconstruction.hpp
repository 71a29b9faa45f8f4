#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/DiarizationResult.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"

namespace murmeltide {

// Turns chunk-local speakers and their global clusters back into timed speaker segments on one
// frame grid over the whole recording, and one mean voice per speaker.
class OfflineReconstruction {
public:
    // (start seconds, end seconds) -> the span's embedding, or nothing when it fails.
    using Reembed = std::function<std::optional<std::vector<float>>(double, double)>;

    explicit OfflineReconstruction(OfflineDiarizerConfig config);

    // `assignments`[chunk][local speaker] is a cluster index, anything outside 0 ... K - 1
    // meaning unassigned. Sorted by start; never throws for degenerate input (an empty list).
    std::vector<TimedSpeakerSegment> buildSegments(
        const SegmentationOutput& segmentation,
        const std::vector<std::vector<std::int64_t>>& assignments,
        const std::vector<std::vector<double>>& centroids, const Reembed& reembed = {}) const;

    // Speaker id -> the mean of its segments' embeddings (segments whose embedding length
    // differs from the speaker's first are left out of the mean).
    std::map<std::string, std::vector<float>> buildSpeakerDatabase(
        const std::vector<TimedSpeakerSegment>& segments) const;

    const OfflineDiarizerConfig& config() const noexcept { return config_; }

private:
    OfflineDiarizerConfig config_;
    AppLogger logger_;
};

}  // namespace murmeltide
