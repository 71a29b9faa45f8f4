#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/diarization/timeline/DiarizerSpeaker.hpp"
#include "murmeltide/diarization/timeline/DiarizerTimelineTypes.hpp"

namespace murmeltide {

// The streaming diarizers' shared speaker timeline. Fed chunk after chunk with per-frame speaker
// probabilities (a finalized part the model will not revise and a tentative look-ahead part), it
// keeps the raw predictions, turns frames into segments with a per-speaker hysteresis state
// machine (thresholds, pads, a minimum run, bridged gaps), files them under speakers when asked
// to, and reports each update. One mutex guards all of it; speakers' locks are taken only while
// it is held.
class DiarizerTimeline {
public:
    using Snapshot = DiarizerTimelineSnapshot;
    using ConfiguredSnapshot = DiarizerTimelineConfiguredSnapshot;
    using SegmentScratch = DiarizerSegmentScratch;
    // The selections of speakers callers keep on a reset, built from the two reset operations.
    enum class KeptOnReset {
        nothing,
        namedSpeakers,
        allSpeakers,
        speakersWithoutSegments,
        speakersWithSegments
    };
    // Proof that the caller holds this timeline's mutex, for the …Locked members.
    using Lock = std::unique_lock<std::mutex>;

    // Refuses (DiarizerTimelineError::invalidConfiguration) a speaker count below 1, a negative
    // maxStoredFrames and a frame duration that is not a positive finite number: every frame
    // count divides by the first, and time conversions by the last.
    explicit DiarizerTimeline(DiarizerTimelineConfig config = {});
    // The snapshot's matrices, cursor and scratches as they are; its speakers rebuilt (fresh ids)
    // only when the configuration stores segments. A snapshot with another number of scratches
    // than columns is refused (invalidSnapshot).
    DiarizerTimeline(const Snapshot& snapshot, DiarizerTimelineConfig config);
    explicit DiarizerTimeline(const ConfiguredSnapshot& configured);
    // A timeline built from whole matrices (validated first), finalized when `finalizeAll`.
    DiarizerTimeline(std::vector<float> finalizedPredictions,
                     std::vector<float> tentativePredictions, DiarizerTimelineConfig config,
                     bool finalizeAll);
    DiarizerTimeline(std::vector<float> predictions, DiarizerTimelineConfig config,
                     bool finalizeAll);

    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    // Fixed for the timeline's life; read without the lock.
    const DiarizerTimelineConfig& config() const noexcept { return config_; }
    std::int64_t numSpeakers() const noexcept { return config_.numSpeakers; }

    // Takes the timeline's mutex, for callers that run several …Locked steps as one.
    [[nodiscard]] Lock lock() const { return Lock(mutex_); }

    std::vector<float> finalizedPredictions() const;
    std::vector<float> tentativePredictions() const;
    std::int64_t numFinalizedFrames() const;
    std::int64_t numTentativeFrames() const;
    std::int64_t numFrames() const;
    // The live speaker objects, by column.
    std::map<std::int64_t, DiarizerSpeakerPtr> speakers() const;
    bool hasSegments() const;
    float finalizedDuration() const;
    float tentativeDuration() const;
    float duration() const;

    // The chunk's matrices are taken as they are (moved in when the caller moves them). Throws
    // DiarizerTimelineError before anything changes when a matrix is misaligned.
    DiarizerTimelineUpdate addChunk(std::vector<float> finalizedPredictions,
                                    std::vector<float> tentativePredictions);
    DiarizerTimelineUpdate addChunk(DiarizerChunkResult chunk);
    DiarizerTimelineUpdate applyChunkLocked(const Lock& proof, DiarizerChunkResult chunk);

    // The end of a stream: tentative data becomes finalized data without rerunning the state
    // machine; the moved segments keep isFinalized false.
    void finalize();
    void finalizeLocked(const Lock& proof);

    // Keeps the speakers `keep` accepts (run with the timeline's lock held: it must not call in).
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep);
    void reset(bool keepingSpeakers);
    void resetLocked(const Lock& proof, bool keepingSpeakers);

    DiarizerTimelineUpdate rebuild(std::vector<float> finalizedPredictions,
                                   std::vector<float> tentativePredictions, bool keepingSpeakers,
                                   bool finalizeAll);
    // Refuses a snapshot with another number of scratches than columns (invalidSnapshot).
    void restore(const Snapshot& snapshot, bool preservingSpeakers);
    Snapshot snapshot() const;

    DiarizerSpeakerPtr registerSpeaker(std::optional<std::string> name, std::int64_t index,
                                       bool useFirstFreeIndex);
    DiarizerSpeakerPtr assignSpeaker(const DiarizerSpeakerPtr& speaker, std::int64_t index,
                                     bool useFirstFreeIndex, bool carryOpenSegment);
    DiarizerSpeakerPtr removeSpeaker(std::int64_t index, bool resetScratch);

    // NaN outside the stored frames or the speaker range.
    float finalizedPrediction(std::int64_t speaker, std::int64_t frame) const;
    float tentativePrediction(std::int64_t speaker, std::int64_t frame) const;

private:
    void requireLock(const Lock& proof) const;
    void validatePredictions(const std::vector<float>& finalized,
                             const std::vector<float>& tentative) const;
    void processPredictions(const std::vector<float>& predictions, bool isFinalized,
                            std::vector<DiarizerSegment>& finalizedOut,
                            std::vector<DiarizerSegment>& tentativeOut);
    void emit(std::int64_t speaker, std::int64_t start, std::int64_t end, bool isFinalized,
              float activity, std::vector<DiarizerSegment>& out);
    void trimStoredPredictions();
    void finalizeHeld();
    void clearLocked();
    void buildLocked(std::vector<float> finalized, std::vector<float> tentative, bool finalizeAll,
                     std::vector<DiarizerSegment>& finalizedOut,
                     std::vector<DiarizerSegment>& tentativeOut);
    std::int64_t firstFreeIndex() const;

    mutable std::mutex mutex_;
    const DiarizerTimelineConfig config_;
    std::map<std::int64_t, DiarizerSpeakerPtr> speakers_;
    // The stored frames are finalized_[finalizedHead_ ...]: frames past the bound are dropped from
    // the front only once as many have gathered as the bound keeps, not on every chunk.
    std::vector<float> finalized_;
    std::size_t finalizedHead_ = 0;
    std::vector<float> tentative_;
    std::int64_t cursor_ = 0;
    std::vector<SegmentScratch> scratches_;
};

}  // namespace murmeltide
