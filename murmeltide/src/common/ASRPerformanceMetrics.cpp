/*
 * Turns one set of timing and memory figures into readable text or JSON, and rebuilds it from that
 * JSON. toJson and fromJson agree only through their key strings, so a key changed in one must
 * change in the other. The GPU figure is optional in all three: when absent it prints as N/A and
 * leaves no key.
 */
#include "murmeltide/common/ASRPerformanceMetrics.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace murmeltide {

namespace {

std::string format(const char* pattern, double value) {
    // snprintf writes at most 63 characters and a terminator, so an enormous value is cut short
    // and never overruns the buffer.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

}  // namespace

std::string ASRPerformanceMetrics::summary() const {
    std::string text = "Performance Metrics:\n- Preprocessor: " + format("%.3f", preprocessorTime) +
                       "s\n- Encoder: " + format("%.3f", encoderTime) +
                       "s\n- Decoder: " + format("%.3f", decoderTime) +
                       "s\n- Total: " + format("%.3f", totalProcessingTime) +
                       "s\n- RTFx: " + format("%.1f", rtfx) +
                       "x real-time\n- Peak Memory: " + format("%.1f", peakMemoryMB) +
                       " MB\n- GPU Utilization: ";
    text += gpuUtilization ? format("%.1f%%", *gpuUtilization) : "N/A";
    return text;
}

nlohmann::json ASRPerformanceMetrics::toJson() const {
    nlohmann::json json = {{"preprocessorTime", preprocessorTime},
                           {"encoderTime", encoderTime},
                           {"decoderTime", decoderTime},
                           {"totalProcessingTime", totalProcessingTime},
                           {"rtfx", rtfx},
                           {"peakMemoryMB", peakMemoryMB}};
    if (gpuUtilization) {
        json["gpuUtilization"] = *gpuUtilization;
    }
    return json;
}

ASRPerformanceMetrics ASRPerformanceMetrics::fromJson(const nlohmann::json& json) {
    ASRPerformanceMetrics m;
    // at() throws on a missing key and get() on a string or null, so these six figures are
    // required.
    m.preprocessorTime = json.at("preprocessorTime").get<double>();
    m.encoderTime = json.at("encoderTime").get<double>();
    m.decoderTime = json.at("decoderTime").get<double>();
    m.totalProcessingTime = json.at("totalProcessingTime").get<double>();
    m.rtfx = json.at("rtfx").get<float>();
    m.peakMemoryMB = json.at("peakMemoryMB").get<float>();
    // A missing key and an explicit null both leave the optional empty.
    if (auto it = json.find("gpuUtilization"); it != json.end() && !it->is_null()) {
        m.gpuUtilization = it->get<float>();
    }
    return m;
}

}  // namespace murmeltide
