/*
 * Checks, compares and combines speaker embeddings without keeping any speaker state: callers pass
 * vectors and lists in and receive new values back. validateEmbedding is the gate before a new
 * vector is stored, and accepted vectors are scaled to unit length, which lets cosineDistance take
 * its short path. Distances drive findClosestSpeaker and assignmentDecision, while the creation,
 * update and merge helpers return results that the caller still has to apply. Failures show as
 * empty optionals, a failure value or an infinite distance.
 */
#include "murmeltide/diarization/speakers/SpeakerUtilities.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "diarization/speakers/EmbeddingMean.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/NumberFormat.hpp"

namespace murmeltide {

SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name,
                                             float duration, std::vector<float> embedding,
                                             SpeakerTime createdAt, SpeakerTime updatedAt)
    : id(std::move(id)),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {
    // The parameters id and name hide the members and id has already been moved from, so the
    // fallback must read this->id. A nameless speaker with id 7 becomes "Speaker 7".
    this->name = name ? std::move(*name) : "Speaker " + this->id;
}

namespace SpeakerUtilities {
namespace {

const AppLogger& logger() {
    static const AppLogger shared("SpeakerUtilities");  // made once, thread-safe
    return shared;
}

constexpr float infinity = std::numeric_limits<float>::infinity();

}  // namespace

bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    const float magnitude = std::sqrt(sumOfSquares(embedding.data(), embedding.size()));
    // Written as a negated greater-than so that a NaN magnitude is rejected too. A magnitude equal
    // to the minimum also fails.
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + formatFloat(magnitude));
        return false;
    }
    // An infinite magnitude passes the test above, so the elements are checked one by one. All
    // exponent bits set marks both infinity and NaN in an IEEE float, and testing bits does not
    // depend on floating-point compiler modes.
    for (float x : embedding) {
        if ((std::bit_cast<std::uint32_t>(x) & 0x7F800000u) == 0x7F800000u) {
            logger().error("Embedding contains NaN or Inf");
            return false;
        }
    }
    return true;
}

// Ranges from 0 for the same direction to 2 for opposite ones. Unusable input gives infinity,
// which no less-than test against a threshold accepts. For [3, 4] and [4, 3] the dot product is 24
// and both lengths are 5, so the similarity is 0.96 and the distance 0.04.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || b.empty() || a.size() != b.size()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return infinity;
    }
    const float dot = dotProduct(a.data(), b.data(), a.size());
    const float sa = sumOfSquares(a.data(), a.size());
    const float sb = sumOfSquares(b.data(), b.size());
    if (!(sa > 0) || !(sb > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return infinity;
    }
    float similarity;
    if (std::abs(sa - 1) <= 0.001f && std::abs(sb - 1) <= 0.001f) {
        similarity = dot;  // stored embeddings are unit length: no square roots
    } else {
        const float na = std::sqrt(sa);
        const float nb = std::sqrt(sb);
        if (!(na > 0) || !(nb > 0)) {
            logger().warning("Zero magnitude after normalization guard");
            return infinity;
        }
        similarity = dot / (na * nb);
    }
    // Rounding can push the similarity slightly past -1 or 1, hence both clamps. NaN is passed on
    // explicitly because std::min(1.0f, NaN) yields 1, which would turn it into distance 0, a
    // perfect match.
    if (similarity <= -1)
        return 2.0f;
    return std::isnan(similarity) ? similarity : 1 - std::min(1.0f, similarity);
}

// The result's first flag is the assignment, the second the update. Under 0.2 the match is
// accepted whatever the segment's length, and the configured distance limits are not consulted.
// Confidence is not clamped: a distance of 1.3 gives -0.3.
AssignmentDecision assignmentDecision(float distance, float duration,
                                      const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    if (distance < 0.2f)
        return {true, duration >= config.minSpeakerDuration, confidence,
                "Very high confidence match"};
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration)
        return {true,
                duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate,
                confidence, "Sufficient confidence and duration"};
    // When a segment is both too far and too short, the distance is given as the reason.
    return {
        false, false, confidence,
        distance >= config.maxDistanceForAssignment ? "Distance too far" : "Duration too short"};
}

// Ties keep the earlier candidate. Candidates at infinite distance never beat the starting value,
// so a list with nothing comparable gives the same empty result as an empty list. The speaker
// returned is a copy.
std::pair<std::optional<Speaker>, float> findClosestSpeaker(
    const std::vector<float>& embedding, const std::vector<Speaker>& candidates) {
    const Speaker* best = nullptr;
    float bestDistance = infinity;
    for (const Speaker& candidate : candidates) {
        const float d = cosineDistance(embedding, candidate.currentEmbedding);
        if (d < bestDistance) {
            bestDistance = d;
            best = &candidate;
        }
    }
    if (!best)
        return {std::nullopt, infinity};
    return {*best, bestDistance};
}

SpeakerCreationResult validateSpeakerCreation(const std::string& id,
                                              const std::optional<std::string>& name,
                                              const std::vector<float>& embedding, float duration,
                                              const AssignmentConfig& config) {
    // Negated so that a NaN duration fails as well.
    if (!(duration >= config.minSpeakerDuration))
        return SpeakerCreationFailure{"Duration " + formatFloat(duration) + " < minimum " +
                                      formatFloat(config.minSpeakerDuration)};
    if (!validateEmbedding(embedding, 0.1f))
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    const SpeakerTime created = SpeakerClock::now();
    const SpeakerTime updated = SpeakerClock::now();
    return SpeakerCreationParams(id, name, duration, l2Normalized(embedding), created, updated);
}

std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                     const std::vector<float>& embedding, float duration,
                                     const AssignmentConfig& config) {
    SpeakerCreationResult result = validateSpeakerCreation(id, name, embedding, duration, config);
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return std::nullopt;
    }
    const auto& p = std::get<SpeakerCreationParams>(result);
    return Speaker(p.id, p.name, p.embedding, p.duration, p.createdAt, p.updatedAt, false);
}

// alpha is the weight of the current embedding, so 1 leaves its direction unchanged. With alpha
// 0.9, [1, 0] and [0, 1] give [0.9, 0.1], which is scaled back to about [0.994, 0.110].
std::optional<std::vector<float>> blendEmbeddings(const std::vector<float>& current,
                                                  const std::vector<float>& next, float alpha) {
    if (current.empty() || current.size() != next.size() || !validateEmbedding(next, 0.1f)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    const std::vector<float> c = l2Normalized(current);
    const std::vector<float> n = l2Normalized(next);
    std::vector<float> r(c.size());
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] = alpha * c[i] + (1 - alpha) * n[i];
    return l2Normalized(r);
}

std::optional<std::pair<std::vector<RawEmbedding>, bool>> appendRawEmbedding(
    std::vector<RawEmbedding> list, const std::string& segmentId,
    const std::vector<float>& embedding, SpeakerTime timestamp, std::int64_t maxCount) {
    if (!validateEmbedding(embedding, 0.1f)) {
        logger().warning("Invalid embedding for segment " + segmentId);
        return std::nullopt;
    }
    RawEmbedding raw(segmentId, l2Normalized(embedding), timestamp);
    // Drops one entry from the front, so with maxCount 3 a list of three loses its first and stays
    // at three. The empty check keeps the erase valid for a maxCount of zero or less, where the
    // new entry is still added.
    if (!list.empty() && static_cast<std::int64_t>(list.size()) >= maxCount)
        list.erase(list.begin());
    list.push_back(std::move(raw));
    const bool enough = list.size() >= 3;
    return std::make_pair(std::move(list), enough);
}

DropResult dropRawEmbedding(std::vector<RawEmbedding> list, const std::string& segmentId) {
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const RawEmbedding& r) { return r.segmentId == segmentId; });
    if (it == list.end())
        return {std::move(list), std::nullopt, false};
    RawEmbedding removed = *it;
    list.erase(it);
    // Read before the return, since the list is moved into the result ahead of this flag.
    const bool remaining = !list.empty();
    return {std::move(list), std::move(removed), remaining};
}

// Computes the new state without touching the caller's. If the blend yields nothing, for instance
// because the main embedding has another size, the extended list and the added duration are still
// returned.
std::optional<SpeakerUpdateResult> computeSpeakerUpdate(
    const std::vector<float>& mainEmbedding, const std::vector<RawEmbedding>& rawEmbeddings,
    const std::vector<float>& newEmbedding, const std::string& segmentId, float currentDuration,
    float segmentDuration, float alpha, float minSegmentDuration) {
    if (segmentDuration < minSegmentDuration)
        return std::nullopt;
    if (!validateEmbedding(newEmbedding, 0.1f))
        return std::nullopt;
    const std::vector<float> n = l2Normalized(newEmbedding);
    const SpeakerTime now = SpeakerClock::now();
    if (!validateEmbedding(n, 0.1f)) {
        logger().warning("Invalid embedding for segment " + segmentId);
        return std::nullopt;
    }
    SpeakerUpdateResult result;
    result.updatedRawEmbeddings = rawEmbeddings;
    auto& list = result.updatedRawEmbeddings;
    // Taken before the new entry is added: two stored plus this one make the three that
    // appendRawEmbedding also asks for.
    result.shouldRecalculate = list.size() >= 2;
    if (list.size() >= Speaker::maxRawEmbeddings)
        list.erase(list.begin());
    list.emplace_back(segmentId, n, now);
    result.updatedMainEmbedding = blendEmbeddings(mainEmbedding, n, alpha);
    result.updatedDuration = currentDuration + segmentDuration;
    return result;
}

MergeResult mergeRawEmbeddings(const std::vector<RawEmbedding>& first,
                               const std::vector<RawEmbedding>& second, std::int64_t maxCount,
                               float firstDuration, float secondDuration) {
    std::vector<RawEmbedding> joined = first;
    joined.insert(joined.end(), second.begin(), second.end());
    // A negative limit counts as zero; the cast alone would turn it into a huge size.
    const std::size_t keep = static_cast<std::size_t>(std::max<std::int64_t>(0, maxCount));
    if (joined.size() > keep) {
        // Only an overfull list is sorted: 3 + 4 entries with a limit of 5 end up newest first and
        // lose the two oldest. Within the limit the order stays first, then second.
        std::stable_sort(
            joined.begin(), joined.end(),
            [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        joined.resize(keep);
    }
    std::vector<std::vector<float>> vectors;
    vectors.reserve(joined.size());
    for (const RawEmbedding& r : joined)
        vectors.push_back(r.embedding);
    return {std::move(joined), averageEmbedding(vectors), firstDuration + secondDuration};
}

// The accessor's explicit reference return type avoids copying each vector.
std::optional<std::vector<float>> averageEmbedding(
    const std::vector<std::vector<float>>& embeddings) {
    return speakers::normalizedMean(
        embeddings, [](const std::vector<float>& v) -> const std::vector<float>& { return v; });
}

}  // namespace SpeakerUtilities
}  // namespace murmeltide
