#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/speakers/Speaker.hpp"

namespace murmeltide {

// How the voice database matches, set by name: `SpeakerManager({.embeddingThreshold = 0})`.
struct SpeakerManagerConfig {
    // A voice nearer than this (cosine distance) is the known speaker.
    float speakerThreshold = 0.84f;
    // A match nearer than this also moves the speaker's stored embedding towards the voice.
    float embeddingThreshold = 0.56f;
    // Seconds of speech a segment needs before it may start a new speaker.
    float minSpeechDuration = 1.0f;
    // Seconds of speech a caller wants before it moves a speaker's embedding; kept for the
    // owner to read, the database itself never consults it.
    float minEmbeddingUpdateDuration = 2.0f;
};

// The in-memory database of known voices behind the chunk diarizer. Ordered by id, so ties,
// listings and proposed merges come out the same on every run. No lock: its owner serialises
// every call. Nothing throws; unusable input gives an absent result and a log line.
class SpeakerManager {
public:
    static constexpr std::size_t embeddingSize = 256;

    explicit SpeakerManager(SpeakerManagerConfig config = {}) : config(config) {}

    // Read at every call, so the owner may retune it between calls.
    SpeakerManagerConfig config;

    const std::map<std::string, Speaker>& speakerDatabase() const { return database_; }
    std::int64_t nextSpeakerId() const { return nextSpeakerId_; }
    std::int64_t highestSpeakerId() const { return highestSpeakerId_; }

    // Assigns strictly below the threshold, else creates a speaker from a long enough segment.
    std::optional<Speaker> assignSpeaker(const std::vector<float>& embedding, float speechDuration,
                                         std::optional<float> threshold = std::nullopt);
    std::pair<std::optional<std::string>, float> findClosestSpeaker(
        const std::vector<float>& embedding) const;
    void updateSpeaker(const std::string& id, const std::vector<float>& embedding, float duration,
                       float distance);
    // At or below the threshold.
    std::pair<std::optional<std::string>, float> findSpeaker(
        const std::vector<float>& embedding, std::optional<float> threshold = std::nullopt) const;
    std::vector<std::pair<std::string, float>> findMatchingSpeakers(
        const std::vector<float>& embedding, std::optional<float> threshold = std::nullopt) const;
    std::vector<std::string> findSpeakerIds(
        const std::function<bool(const Speaker&)>& predicate) const;

    bool hasSpeaker(const std::string& id) const { return database_.contains(id); }
    std::int64_t speakerCount() const { return static_cast<std::int64_t>(database_.size()); }
    std::vector<std::string> speakerIds() const;  // text order: "10" before "2"
    std::vector<std::string> permanentSpeakerIds() const;
    std::vector<Speaker> allSpeakers() const;
    std::optional<Speaker> getSpeaker(const std::string& id) const;

    void upsertSpeaker(const Speaker& speaker);
    void upsertSpeaker(const std::string& id, const std::vector<float>& currentEmbedding,
                       float duration, const std::vector<RawEmbedding>& rawEmbeddings,
                       std::int64_t updateCount, std::optional<SpeakerTime> createdAt,
                       std::optional<SpeakerTime> updatedAt, std::optional<std::string> name,
                       bool isPermanent);
    void initializeKnownSpeakers(const std::vector<Speaker>& speakers,
                                 SpeakerInitializationMode mode = SpeakerInitializationMode::skip,
                                 bool preservePermanent = true);
    void reset(bool keepPermanent = false);

    // Maintenance of a long-lived set of voices.
    void markAsPermanent(const std::string& id);
    void revokePermanence(const std::string& id);
    void revokeAllPermanence();
    void mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                      const std::optional<std::string>& mergedName = std::nullopt,
                      bool keepPermanentSource = true);
    // (source, destination) pairs closer than the threshold; a permanent speaker is always the
    // destination.
    std::vector<std::pair<std::string, std::string>> findMergeablePairs(
        std::optional<float> threshold = std::nullopt, bool skipBothPermanent = true) const;
    void removeSpeaker(const std::string& id, bool keepIfPermanent = true);
    void removeInactiveSpeakers(SpeakerTime cutoff, bool keepPermanent = true);
    void removeInactiveSpeakers(double olderThanSeconds, bool keepPermanent = true);
    void removeSpeakers(const std::function<bool(const Speaker&)>& predicate,
                        bool keepPermanent = true);
    bool reassignSegment(const std::string& segmentId, const std::string& fromSpeakerId,
                         const std::string& toSpeakerId);
    // (speakers, total seconds, average confidence capped at 1, speakers with history).
    std::tuple<std::int64_t, float, float, std::int64_t> globalStats() const;

private:
    // Raises the counters past a numeric id that now lives in the database; at the 64-bit
    // limit the next number saturates and creation is refused from then on.
    void noteNumericId(std::int64_t value);
    void removeWhere(const std::function<bool(const Speaker&)>& predicate, bool keepPermanent,
                     const char* reason);

    AppLogger logger_{"SpeakerManager"};
    std::map<std::string, Speaker> database_;
    std::int64_t nextSpeakerId_ = 1;
    std::int64_t highestSpeakerId_ = 0;
};

}  // namespace murmeltide
