/*
 * Declares stateless helpers that turn speaker embeddings and records into new values for the
 * caller to store. A distance from cosineDistance feeds assignmentDecision, whose flags tell the
 * caller whether to assign a segment and whether to update the stored voice. Creation, updates and
 * merges hand back plain result structs. Inputs come by const reference or by value, so a caller's
 * speaker or history stays as it was until the result is written back.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "murmeltide/diarization/speakers/Speaker.hpp"

namespace murmeltide {

// The two distance limits leave a band between them: with the defaults, 0.5 is near enough to
// assign (below 0.65) but too far to update (above 0.45). Exactly 0.65 is not assigned, while
// exactly 0.45 still updates.
struct AssignmentConfig {
    float maxDistanceForAssignment = 0.65f;  // exclusive
    float maxDistanceForUpdate = 0.45f;      // inclusive
    float minSpeakerDuration = 4.0f;
    float minSegmentDuration = 1.0f;

    static AssignmentConfig defaultConfig() { return {}; }
    // Filled by position, so reordering the fields above would silently change these values. Only
    // the assignment limit differs from the defaults, 0.55 against 0.65.
    static AssignmentConfig strict() { return {0.55f, 0.45f, 4.0f, 1.0f}; }
};

struct AssignmentDecision {
    bool shouldAssign = false;
    bool shouldUpdate = false;
    // Not a probability: a cosine distance of 1.5 gives -0.5, and an infinite distance gives minus
    // infinity.
    float confidence = 0;  // 1 - distance
    std::string reason;
};

struct SpeakerCreationParams {
    std::string id;
    std::string name;
    float duration = 0;
    std::vector<float> embedding;
    SpeakerTime createdAt;
    SpeakerTime updatedAt;

    // A missing name becomes "Speaker " + id; the embedding is kept as given.
    SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                          std::vector<float> embedding, SpeakerTime createdAt,
                          SpeakerTime updatedAt);
};

// Tells the two outcomes apart by type. The other alternative has no default constructor and comes
// first in the variant, so a result cannot be default-constructed.
struct SpeakerCreationFailure {
    std::string reason;
};
using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

// The main embedding can be absent even when the result itself is present, so check both before
// storing.
struct SpeakerUpdateResult {
    std::optional<std::vector<float>> updatedMainEmbedding;
    std::vector<RawEmbedding> updatedRawEmbeddings;
    float updatedDuration = 0;
    bool shouldRecalculate = false;
};

// Stateless functions over speaker embeddings and records. None throws: unusable input gives a
// neutral result and a line in the "SpeakerUtilities" log.
namespace SpeakerUtilities {

bool validateEmbedding(const std::vector<float>& embedding, float minMagnitude = 0.1f);
// 1 - the clamped cosine similarity, in [0, 2]; +infinity for empty, mismatched or zero input.
float cosineDistance(const std::vector<float>& a, const std::vector<float>& b);
AssignmentDecision assignmentDecision(float distance, float duration,
                                      const AssignmentConfig& config);
// The speaker is a copy of the candidate; changing it does not reach the list.
std::pair<std::optional<Speaker>, float> findClosestSpeaker(const std::vector<float>& embedding,
                                                            const std::vector<Speaker>& candidates);
SpeakerCreationResult validateSpeakerCreation(const std::string& id,
                                              const std::optional<std::string>& name,
                                              const std::vector<float>& embedding, float duration,
                                              const AssignmentConfig& config);
// Failure shows only as an absent value; validateSpeakerCreation is the call that returns the
// reason.
std::optional<Speaker> createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                     const std::vector<float>& embedding, float duration,
                                     const AssignmentConfig& config);
std::optional<std::vector<float>> blendEmbeddings(const std::vector<float>& current,
                                                  const std::vector<float>& next, float alpha);
// maxCount must be at least 1.
std::optional<std::pair<std::vector<RawEmbedding>, bool>> appendRawEmbedding(
    std::vector<RawEmbedding> rawEmbeddings, const std::string& segmentId,
    const std::vector<float>& embedding, SpeakerTime timestamp, std::int64_t maxCount);

struct DropResult {
    std::vector<RawEmbedding> rawEmbeddings;
    std::optional<RawEmbedding> removed;
    bool hasRemaining = false;
};
// Works on its own copy of the list, so the removal takes effect only once the returned
// rawEmbeddings are stored.
DropResult dropRawEmbedding(std::vector<RawEmbedding> rawEmbeddings, const std::string& segmentId);

std::optional<SpeakerUpdateResult> computeSpeakerUpdate(
    const std::vector<float>& mainEmbedding, const std::vector<RawEmbedding>& rawEmbeddings,
    const std::vector<float>& newEmbedding, const std::string& segmentId, float currentDuration,
    float segmentDuration, float alpha, float minSegmentDuration);

struct MergeResult {
    std::vector<RawEmbedding> rawEmbeddings;
    std::optional<std::vector<float>> mainEmbedding;
    float duration = 0;
};
MergeResult mergeRawEmbeddings(const std::vector<RawEmbedding>& first,
                               const std::vector<RawEmbedding>& second, std::int64_t maxCount,
                               float firstDuration, float secondDuration);

std::optional<std::vector<float>> averageEmbedding(
    const std::vector<std::vector<float>>& embeddings);

}  // namespace SpeakerUtilities
}  // namespace murmeltide
