#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace murmeltide {

using SpeakerClock = std::chrono::system_clock;
using SpeakerTime = SpeakerClock::time_point;

// A new vector of unit length; an empty or all-zero vector comes back as it was.
std::vector<float> l2Normalized(const std::vector<float>& v);
// The sum of squares, vectorised: every embedding check and distance goes through it.
float sumOfSquares(const float* v, std::size_t n);
float dotProduct(const float* a, const float* b, std::size_t n);

// One recent embedding of a speaker, kept unit length; its segment id is the removal key.
struct RawEmbedding {
    std::string segmentId;  // upper-case UUID text
    std::vector<float> embedding;
    SpeakerTime timestamp;

    RawEmbedding() = default;
    RawEmbedding(std::string segmentId, const std::vector<float>& embedding, SpeakerTime timestamp);
};

struct SendableSpeaker;

// A known voice of the speaker database. Identity is the id alone.
struct Speaker {
    static constexpr std::size_t maxRawEmbeddings = 50;

    std::string id;
    std::string name;
    std::vector<float> currentEmbedding;
    float duration = 0;
    SpeakerTime createdAt;
    SpeakerTime updatedAt;
    std::int64_t updateCount = 1;
    std::vector<RawEmbedding> rawEmbeddings;
    bool isPermanent = false;

    Speaker() = default;
    // A missing id becomes a fresh UUID; a missing name the id; missing dates the same now.
    Speaker(std::optional<std::string> id, std::optional<std::string> name,
            const std::vector<float>& currentEmbedding, float duration,
            std::optional<SpeakerTime> createdAt = std::nullopt,
            std::optional<SpeakerTime> updatedAt = std::nullopt, bool isPermanent = false);

    void updateMainEmbedding(const std::vector<float>& embedding, float duration, float alpha,
                             const std::string& segmentId);
    void addRawEmbedding(const RawEmbedding& raw);
    std::optional<RawEmbedding> removeRawEmbedding(const std::string& segmentId);
    void recalculateMainEmbedding();
    void mergeWith(const Speaker& other, const std::optional<std::string>& keepName = std::nullopt);
    SendableSpeaker toSendable() const;

    friend bool operator==(const Speaker& a, const Speaker& b) { return a.id == b.id; }
};

// The immutable form handed to callers and across threads.
struct SendableSpeaker {
    std::int64_t id = 0;
    std::string name;
    float duration = 0;
    std::vector<float> mainEmbedding;
    SpeakerTime createdAt;
    SpeakerTime updatedAt;

    SendableSpeaker(std::int64_t id, std::string name, float duration,
                    std::vector<float> mainEmbedding, SpeakerTime createdAt, SpeakerTime updatedAt);
    explicit SendableSpeaker(const Speaker& speaker);

    std::string displayName() const;
    friend bool operator==(const SendableSpeaker& a, const SendableSpeaker& b) {
        return a.id == b.id && a.name == b.name;
    }
};

enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

// The id read as a decimal integer: optional sign, one or more ASCII digits, nothing else,
// within the signed 64-bit range.
std::optional<std::int64_t> numericSpeakerId(const std::string& text);

// JSON forms. Decoding requires every key with its own type and throws nlohmann's errors.
// Dates are UTC text with nanoseconds, "2026-12-17T17:36:33.123456789Z".
// Keys are written in declaration order, hence the ordered form for writing.
void to_json(nlohmann::ordered_json& j, const RawEmbedding& raw);
void from_json(const nlohmann::ordered_json& j, RawEmbedding& raw);
void from_json(const nlohmann::json& j, RawEmbedding& raw);
void to_json(nlohmann::ordered_json& j, const Speaker& speaker);
void from_json(const nlohmann::ordered_json& j, Speaker& speaker);
void from_json(const nlohmann::json& j, Speaker& speaker);
std::string speakerTimeText(SpeakerTime time);
SpeakerTime parseSpeakerTime(const std::string& text);  // throws std::invalid_argument

}  // namespace murmeltide

template <>
struct std::hash<murmeltide::Speaker> {
    std::size_t operator()(const murmeltide::Speaker& s) const noexcept {
        return std::hash<std::string>{}(s.id);
    }
};
template <>
struct std::hash<murmeltide::SendableSpeaker> {
    std::size_t operator()(const murmeltide::SendableSpeaker& s) const noexcept {
        return std::hash<std::int64_t>{}(s.id);
    }
};
