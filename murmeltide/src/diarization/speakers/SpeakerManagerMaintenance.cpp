// The speaker database's upkeep over long recordings: permanence, merging, pruning, moving a
// segment between speakers and the summary figures.
#include <algorithm>
#include <cstdio>

#include "murmeltide/diarization/speakers/SpeakerManager.hpp"
#include "murmeltide/diarization/speakers/SpeakerUtilities.hpp"

namespace murmeltide {

// An unknown id is logged and otherwise ignored, so the caller gets no sign of the failure. The
// flag set here is what merging, pairing and removal read when asked to spare permanent speakers.
void SpeakerManager::markAsPermanent(const std::string& id) {
    const auto it = database_.find(id);
    if (it == database_.end()) {
        logger_.warning("Failed to mark speaker " + id + " as permanent (speaker not found).");
        return;
    }
    logger_.info("Marking speaker " + id + " as permanent.");
    it->second.isPermanent = true;
}

void SpeakerManager::revokePermanence(const std::string& id) {
    const auto it = database_.find(id);
    if (it == database_.end()) {
        logger_.warning("Failed to revoke permanence from speaker " + id + " (speaker not found).");
        return;
    }
    logger_.info("Revoking permanence from speaker " + id + ".");
    it->second.isPermanent = false;
}

void SpeakerManager::revokeAllPermanence() {
    for (auto& [key, record] : database_)
        record.isPermanent = false;
}

// Folds the source record into the destination and then deletes the source. Equal ids, an unknown
// id, or a permanent source with keepPermanentSource set end the call without change and without a
// log line. Only the source's flag is looked at; a permanent destination is no obstacle.
void SpeakerManager::mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                                  const std::optional<std::string>& mergedName,
                                  bool keepPermanentSource) {
    if (sourceId == destinationId)
        return;
    const auto source = database_.find(sourceId);
    const auto destination = database_.find(destinationId);
    if (source == database_.end() || destination == database_.end())
        return;
    if (keepPermanentSource && source->second.isPermanent)
        return;
    // The merge reads the source record, so the erase has to come after it.
    destination->second.mergeWith(source->second, mergedName);
    database_.erase(source);
}

// Compares every pair once and returns ids as (speaker to merge away, speaker to keep), the
// argument order of mergeSpeaker. Nothing is merged here. One speaker can appear in several pairs,
// so after acting on one pair a later one may name an id that is gone, which mergeSpeaker quietly
// ignores.
std::vector<std::pair<std::string, std::string>> SpeakerManager::findMergeablePairs(
    std::optional<float> threshold, bool skipBothPermanent) const {
    const float t = threshold.value_or(config.speakerThreshold);
    std::vector<const Speaker*> records;
    records.reserve(database_.size());
    for (const auto& [key, record] : database_)
        records.push_back(&record);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < records.size(); ++i) {
        for (std::size_t j = i + 1; j < records.size(); ++j) {
            const Speaker& a = *records[i];
            const Speaker& b = *records[j];
            if (skipBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id + " and " + b.id +
                             " as both are permanent");
                continue;
            }
            // cosineDistance gives infinity for empty, mismatched or zero embeddings; the strict
            // comparison below then never holds, so such speakers are not paired.
            const float d =
                SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding);
            if (d < t) {
                // The permanent one is kept; otherwise the later key merges into the earlier.
                if (b.isPermanent)
                    pairs.emplace_back(a.id, b.id);
                else
                    pairs.emplace_back(b.id, a.id);
            }
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& id, bool keepIfPermanent) {
    const auto it = database_.find(id);
    if (keepIfPermanent && it != database_.end() && it->second.isPermanent) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker is permanent)");
        return;
    }
    if (it == database_.end()) {
        logger_.warning("Failed to remove speaker: " + id + " (Speaker not found)");
        return;
    }
    database_.erase(it);
    logger_.info("Removing speaker: " + id);
}

void SpeakerManager::removeWhere(const std::function<bool(const Speaker&)>& predicate,
                                 bool keepPermanent, const char* reason) {
    for (auto it = database_.begin(); it != database_.end();) {
        if (predicate(it->second) && !(keepPermanent && it->second.isPermanent)) {
            // Logged before the erase because the key is read through the iterator, which the
            // erase invalidates. The iterator returned by erase continues the walk without
            // skipping a record.
            logger_.info("Removing speaker " + it->first + reason);
            it = database_.erase(it);
        } else {
            ++it;
        }
    }
}

// A speaker updated exactly at the cutoff stays, since the comparison is strict.
void SpeakerManager::removeInactiveSpeakers(SpeakerTime cutoff, bool keepPermanent) {
    removeWhere([cutoff](const Speaker& s) { return s.updatedAt < cutoff; }, keepPermanent,
                " due to inactivity");
}

// Turns an age into a cutoff: 90.0 removes speakers last updated more than 90 seconds before now.
void SpeakerManager::removeInactiveSpeakers(double olderThanSeconds, bool keepPermanent) {
    const auto age = std::chrono::duration_cast<SpeakerClock::duration>(
        std::chrono::duration<double>(olderThanSeconds));
    removeInactiveSpeakers(SpeakerClock::now() - age, keepPermanent);
}

void SpeakerManager::removeSpeakers(const std::function<bool(const Speaker&)>& predicate,
                                    bool keepPermanent) {
    removeWhere(predicate, keepPermanent, " based on predicate");
}

// Returns false with both speakers unchanged when either speaker or the segment is missing. If a
// segment id occurs more than once in the source list, the first match is the one moved.
bool SpeakerManager::reassignSegment(const std::string& segmentId, const std::string& fromSpeakerId,
                                     const std::string& toSpeakerId) {
    const auto from = database_.find(fromSpeakerId);
    const auto to = database_.find(toSpeakerId);
    if (from == database_.end() || to == database_.end()) {
        logger_.warning("One or both speakers not found: from=" + fromSpeakerId +
                        ", to=" + toSpeakerId);
        return false;
    }
    auto& source = from->second.rawEmbeddings;
    const auto entry = std::find_if(source.begin(), source.end(), [&](const RawEmbedding& r) {
        return r.segmentId == segmentId;
    });
    if (entry == source.end()) {
        logger_.warning("Segment " + segmentId + " not found in speaker " + fromSpeakerId);
        return false;
    }
    // Moved as it is: no cap, no recomputation. With one speaker on both sides the entry
    // goes to the end of its own list.
    RawEmbedding moved = std::move(*entry);
    // The entry is moved out before this erase and pushed only afterwards, because either step can
    // invalidate the iterator when source and target are one list.
    source.erase(entry);
    to->second.rawEmbeddings.push_back(std::move(moved));
    logger_.info("Reassigned segment " + segmentId + " from " + fromSpeakerId + " to " +
                 toSpeakerId);
    return true;
}

// Returns speaker count, summed duration, average confidence and the number of speakers with raw
// embeddings. The early return for an empty database avoids dividing by zero below.
std::tuple<std::int64_t, float, float, std::int64_t> SpeakerManager::globalStats() const {
    if (database_.empty())
        return {0, 0.0f, 0.0f, 0};
    const auto count = static_cast<std::int64_t>(database_.size());
    float totalDuration = 0;
    std::int64_t updates = 0;
    std::int64_t withHistory = 0;
    for (const auto& [key, record] : database_) {
        totalDuration += record.duration;
        updates += record.updateCount;
        if (!record.rawEmbeddings.empty())
            ++withHistory;
    }
    // Confidence here is updates per speaker divided by ten: two speakers with 5 and 9 updates
    // give 14 / 2 / 10 = 0.7. With 30 and 10 updates it is 2.0, which the log line shows as it is
    // while the returned value is capped at 1.
    const float average = static_cast<float>(updates) / static_cast<float>(count) / 10;
    char text[160];
    std::snprintf(text, sizeof text,
                  "Global stats - Speakers: %lld, Duration: %.1fs, Avg confidence: %.2f, With "
                  "history: %lld",
                  static_cast<long long>(count), static_cast<double>(totalDuration),
                  static_cast<double>(average), static_cast<long long>(withHistory));
    logger_.info(text);
    return {count, totalDuration, std::min(average, 1.0f), withHistory};
}

}  // namespace murmeltide
