/*
 * Keeps a table of speakers by id, matches embeddings to them by cosine distance and hands out
 * numbers to new ones. assignSpeaker is the main path: it normalises the embedding, looks for the
 * closest speaker, and then either updates that one or creates the next numbered speaker. Speakers
 * also enter through upsertSpeaker and initializeKnownSpeakers, and both must carry numeric ids
 * into the two counters, since assignSpeaker draws its numbers from there. Outside saturation at
 * the 64-bit limit, nextSpeakerId_ is kept above highestSpeakerId_.
 */
#include "murmeltide/diarization/speakers/SpeakerManager.hpp"

#include <algorithm>
#include <limits>

#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/common/Uuid.hpp"
#include "murmeltide/diarization/speakers/SpeakerUtilities.hpp"

namespace murmeltide {

namespace {
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t lastNumber = std::numeric_limits<std::int64_t>::max();
}  // namespace

// Only raises the counters: with highest 4 and next 5, value 41 gives 41 and 42, while 2 or -3
// changes nothing. The largest value is not incremented, as signed overflow is undefined.
void SpeakerManager::noteNumericId(std::int64_t value) {
    highestSpeakerId_ = std::max(highestSpeakerId_, value);
    nextSpeakerId_ = std::max(nextSpeakerId_, value == lastNumber ? lastNumber : value + 1);
}

// Returns a copy of the stored speaker, or nothing when the embedding has the wrong size, the
// speech is too short for a new speaker, or the numbers have run out.
std::optional<Speaker> SpeakerManager::assignSpeaker(const std::vector<float>& embedding,
                                                     float speechDuration,
                                                     std::optional<float> threshold) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return std::nullopt;
    }
    const std::vector<float> n = l2Normalized(embedding);
    const float t = threshold.value_or(config.speakerThreshold);
    const auto [id, distance] = findClosestSpeaker(n);
    // The comparison is strict: a distance equal to the threshold counts as a new voice here,
    // while findSpeaker accepts it as a match.
    if (id && distance < t) {
        updateSpeaker(*id, n, speechDuration, distance);
        return database_.at(*id);
    }
    // The minimum length applies only to creating a speaker; a short segment that matched has
    // already returned above. The negated form turns away a NaN duration as well.
    if (!(speechDuration >= config.minSpeechDuration)) {
        logger_.debug("Audio segment too short (" + formatFloat(speechDuration) +
                      "s) to create new speaker");
        return std::nullopt;
    }
    const std::int64_t k = nextSpeakerId_;
    // nextSpeakerId stays above every stored number until it saturates at the 64-bit limit;
    // from then on a new number would wrap or repeat one in use.
    if (k <= highestSpeakerId_ || database_.contains(std::to_string(k))) {
        logger_.error("Speaker numbers exhausted at " + std::to_string(highestSpeakerId_) +
                      "; no new speaker created");
        return std::nullopt;
    }
    const std::string newId = std::to_string(k);
    highestSpeakerId_ = std::max(highestSpeakerId_, k);
    // The last number can still be given out once. After that both counters hold it, and the check
    // above refuses the next call.
    nextSpeakerId_ = k == lastNumber ? lastNumber : k + 1;
    Speaker speaker(newId, "Speaker " + newId, n, speechDuration);
    // Seeds the raw list with the first sample, so that later means include it. A near-zero
    // embedding is not taken up, and the speaker then starts with an empty list.
    speaker.addRawEmbedding(RawEmbedding(makeUuid(), n, SpeakerClock::now()));
    const Speaker& stored = database_.insert_or_assign(newId, std::move(speaker)).first->second;
    logger_.info("Created new speaker " + newId +
                 " (distance to closest: " + formatFloat(distance) + ")");
    return stored;
}

// Scans the whole table. The strict comparison lets the first key in map order win a tie, and a
// NaN distance cannot win. An empty table gives no id and infinity.
std::pair<std::optional<std::string>, float> SpeakerManager::findClosestSpeaker(
    const std::vector<float>& embedding) const {
    std::optional<std::string> best;
    float bestDistance = infinity;
    for (const auto& [key, record] : database_) {
        const float d = SpeakerUtilities::cosineDistance(embedding, record.currentEmbedding);
        if (d < bestDistance) {
            bestDistance = d;
            best = key;
        }
    }
    return {best, best ? bestDistance : infinity};
}

// A match has two grades. Below embeddingThreshold the sample also reshapes the voice; otherwise
// only time is added. If that limit were 0.4, a match at 0.5 would extend the duration but leave
// the embedding, the raw list and updateCount alone.
void SpeakerManager::updateSpeaker(const std::string& id, const std::vector<float>& embedding,
                                   float duration, float distance) {
    const auto it = database_.find(id);
    if (it == database_.end()) {
        logger_.error("Speaker " + id + " not found in database");
        return;
    }
    Speaker& record = it->second;
    if (distance < config.embeddingThreshold) {
        if (!(sumOfSquares(embedding.data(), embedding.size()) > 0.01f))
            return;
        // With 0.9 the new sample gets a weight of one tenth in the blend. The fresh UUID serves
        // as its segment id.
        record.updateMainEmbedding(embedding, duration, 0.9f, makeUuid());
        return;
    }
    record.duration += duration;
    record.updatedAt = SpeakerClock::now();
}

std::pair<std::optional<std::string>, float> SpeakerManager::findSpeaker(
    const std::vector<float>& embedding, std::optional<float> threshold) const {
    const float t = threshold.value_or(config.speakerThreshold);
    const auto [id, d] = findClosestSpeaker(embedding);
    if (id && d <= t)
        return {id, d};
    return {std::nullopt, infinity};
}

// Unlike findSpeaker, this returns all speakers within the threshold, nearest first. The sort is
// stable, so equal distances stay in key order.
std::vector<std::pair<std::string, float>> SpeakerManager::findMatchingSpeakers(
    const std::vector<float>& embedding, std::optional<float> threshold) const {
    const float t = threshold.value_or(config.speakerThreshold);
    std::vector<std::pair<std::string, float>> matches;
    for (const auto& [key, record] : database_) {
        const float d = SpeakerUtilities::cosineDistance(embedding, record.currentEmbedding);
        if (d <= t)
            matches.emplace_back(key, d);
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakerIds(
    const std::function<bool(const Speaker&)>& predicate) const {
    std::vector<std::string> ids;
    for (const auto& [key, record] : database_)
        if (predicate(record))
            ids.push_back(key);
    return ids;
}

std::vector<std::string> SpeakerManager::speakerIds() const {
    return findSpeakerIds([](const Speaker&) { return true; });  // the map is in text order
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() const {
    return findSpeakerIds([](const Speaker& s) { return s.isPermanent; });
}

std::vector<Speaker> SpeakerManager::allSpeakers() const {
    std::vector<Speaker> all;
    all.reserve(database_.size());
    for (const auto& [key, record] : database_)
        all.push_back(record);
    return all;
}

// Hands out a copy: changes to it reach the table only when it is passed back, for example through
// upsertSpeaker.
std::optional<Speaker> SpeakerManager::getSpeaker(const std::string& id) const {
    const auto it = database_.find(id);
    if (it == database_.end())
        return std::nullopt;
    return it->second;
}

void SpeakerManager::upsertSpeaker(const Speaker& s) {
    upsertSpeaker(s.id, s.currentEmbedding, s.duration, s.rawEmbeddings, s.updateCount, s.createdAt,
                  s.updatedAt, s.name, s.isPermanent);
}

// On an existing id, createdAt is ignored and a missing name keeps the old one. On a new id,
// missing times become now and a missing name becomes the id.
void SpeakerManager::upsertSpeaker(const std::string& id,
                                   const std::vector<float>& currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings,
                                   std::int64_t updateCount, std::optional<SpeakerTime> createdAt,
                                   std::optional<SpeakerTime> updatedAt,
                                   std::optional<std::string> name, bool isPermanent) {
    const SpeakerTime now = SpeakerClock::now();
    if (const auto it = database_.find(id); it != database_.end()) {
        Speaker& record = it->second;
        record.currentEmbedding = currentEmbedding;  // as given: not normalised
        record.duration = duration;
        record.rawEmbeddings = rawEmbeddings;
        record.updateCount = updateCount;
        record.updatedAt = updatedAt.value_or(now);
        if (name)
            record.name = *name;
        // The flag can be switched on here but not off: passing false leaves a permanent speaker
        // permanent.
        record.isPermanent = record.isPermanent || isPermanent;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    // This constructor normalises currentEmbedding, unlike the update branch above. The raw
    // embeddings are assigned afterwards as given and do not trigger a new mean.
    Speaker record(id, name, currentEmbedding, duration, createdAt.value_or(now),
                   updatedAt.value_or(now), isPermanent);
    record.rawEmbeddings = rawEmbeddings;
    record.updateCount = updateCount;
    database_.insert_or_assign(id, std::move(record));
    // Keeps assignSpeaker from giving out this number later. The update branch can do without it,
    // as its key was already in the table.
    if (const auto m = numericSpeakerId(id))
        noteNumericId(*m);
    logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers,
                                             SpeakerInitializationMode mode,
                                             bool preservePermanent) {
    using Mode = SpeakerInitializationMode;
    // Must run before the highest number is read below, because reset lowers it; otherwise
    // numbering would go on from the cleared speakers.
    if (mode == Mode::reset)
        reset(preservePermanent);
    std::int64_t m = highestSpeakerId_;
    for (const Speaker& incoming : speakers) {
        const std::string& id = incoming.id;
        if (incoming.currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id + " - invalid embedding size: " +
                            std::to_string(incoming.currentEmbedding.size()));
            continue;
        }
        const auto it = database_.find(id);
        if (it == database_.end()) {
            database_.emplace(id, incoming);  // stored as it comes: no normalisation, no cap
        } else if (mode == Mode::skip) {
            logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
            continue;
        } else if (mode == Mode::merge) {
            if (it->second.isPermanent && preservePermanent) {
                logger_.warning("Failed to merge Speaker " + id + " into Speaker " + it->second.id +
                                " because the existing speaker is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
            // Takes the incoming name, adds up durations and update counts, and rebuilds the
            // embedding from the joined raw lists. The existing id, createdAt and permanent flag
            // stay.
            it->second.mergeWith(incoming, incoming.name);
        } else {
            // Reset mode can also end up here, when a kept permanent speaker or an earlier entry
            // of the same list has this id.
            if (it->second.isPermanent && preservePermanent) {
                logger_.warning("Failed to overwrite Speaker " + id +
                                " because it is permanent. Skipping");
                continue;
            }
            logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
            // Replaces the whole record, including its permanent flag.
            it->second = incoming;
        }
        if (const auto value = numericSpeakerId(id))
            m = std::max(m, *value);
        logger_.info("Initialized known speaker: " + id + " with " +
                     std::to_string(incoming.rawEmbeddings.size()) + " raw embeddings");
    }
    highestSpeakerId_ = m;
    // Loading "3", "7" and "anna" into an empty, freshly reset table gives highest 7 and next 8;
    // ids that are not numeric do not count.
    nextSpeakerId_ = m == lastNumber ? lastNumber : m + 1;
    logger_.info("Initialized with " + std::to_string(database_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

void SpeakerManager::reset(bool keepPermanent) {
    if (keepPermanent) {
        std::erase_if(database_, [](const auto& entry) { return !entry.second.isPermanent; });
        // Recomputed from the speakers that remain, so freed numbers can come back: if permanent
        // "4" stays and "9" goes, the next number is 5.
        highestSpeakerId_ = 0;
        for (const auto& [key, record] : database_)
            if (const auto value = numericSpeakerId(key))
                highestSpeakerId_ = std::max(highestSpeakerId_, *value);
        nextSpeakerId_ = highestSpeakerId_ == lastNumber ? lastNumber : highestSpeakerId_ + 1;
    } else {
        database_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    }
    logger_.info("Speaker database reset");
}

}  // namespace murmeltide
