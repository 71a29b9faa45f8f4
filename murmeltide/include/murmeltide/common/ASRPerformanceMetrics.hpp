#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace murmeltide {

// Time and memory one transcription took. JSON keys are the field names; an absent
// gpuUtilization is left out, and every other key is required when decoding.
struct ASRPerformanceMetrics {
    double preprocessorTime = 0;
    double encoderTime = 0;
    double decoderTime = 0;
    double totalProcessingTime = 0;
    float rtfx = 0;
    float peakMemoryMB = 0;
    std::optional<float> gpuUtilization;

    std::string summary() const;

    nlohmann::json toJson() const;
    // Throws nlohmann::json::exception when a required key is missing or of the wrong type.
    static ASRPerformanceMetrics fromJson(const nlohmann::json& json);

    bool operator==(const ASRPerformanceMetrics&) const = default;
};

}  // namespace murmeltide
