#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/common/ASRPerformanceMetrics.hpp"

namespace murmeltide {

struct TokenTiming {
    std::string token;
    std::int64_t tokenId = 0;
    double startTime = 0;
    double endTime = 0;
    float confidence = 0;

    nlohmann::json toJson() const;
    // Throws nlohmann::json::exception when a key is missing or of the wrong type.
    static TokenTiming fromJson(const nlohmann::json& json);
    bool operator==(const TokenTiming&) const = default;
};

struct WordTiming {
    std::string word;
    double startTime = 0;
    double endTime = 0;

    nlohmann::json toJson() const;
    static WordTiming fromJson(const nlohmann::json& json);
    bool operator==(const WordTiming&) const = default;
};

// One recognition result. JSON keys are the field names; absent optional fields write no key.
struct ASRResult {
    std::string text;
    float confidence = 0;
    double duration = 0;
    double processingTime = 0;
    std::optional<std::vector<TokenTiming>> tokenTimings;
    std::optional<ASRPerformanceMetrics> performanceMetrics;
    std::optional<std::vector<std::string>> ctcDetectedTerms;
    std::optional<std::vector<std::string>> ctcAppliedTerms;

    // duration / processingTime in 32-bit floats (infinite or NaN for a zero processing time).
    float rtfx() const;
    ASRResult withRescoring(std::string newText, std::optional<std::vector<std::string>> detected,
                            std::optional<std::vector<std::string>> applied) const;

    nlohmann::json toJson() const;
    static ASRResult fromJson(const nlohmann::json& json);
};

// Joins token pieces into words: a piece starting with "▁" or a blank starts a word;
// "<blank>", "<pad>" and empty pieces are skipped; words are trimmed of horizontal white space
// and empty ones dropped.
std::vector<WordTiming> buildWordTimings(const std::vector<TokenTiming>& tokens);

}  // namespace murmeltide
