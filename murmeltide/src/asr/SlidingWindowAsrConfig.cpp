/*
 * Holds the window settings of the sliding-window recogniser, together with its error values and
 * small helpers. A window is laid out as left context, chunk and right context; the lengths are
 * stored in seconds and turned into sample counts on demand. The presets and custom() build
 * settings without checking them, and validate() is the gate that
 * SlidingWindowAsrManager::startStreaming() passes before it starts the task that cuts windows.
 * The error factories pair a Kind, which the recovery code switches on, with a readable message.
 */
#include "murmeltide/asr/SlidingWindowAsrConfig.hpp"

#include <cmath>
#include <limits>

#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/common/NumberFormat.hpp"

namespace murmeltide {

namespace {

// Truncates toward zero, so a tiny positive length can become no samples: at 16 kHz, 0.00005 s is
// 0.8 of a sample and gives 0. The cast is undefined for NaN or values beyond 64 bits, which is
// why validate() calls representable() first.
std::int64_t samplesOf(double seconds) {
    return static_cast<std::int64_t>(seconds * ASRConstants::sampleRate);
}

// Lengths whose sample counts are not finite 64-bit numbers would make the window arithmetic
// undefined, so they are refused like a window that does not fit.
bool representable(double seconds) {
    const double samples = seconds * ASRConstants::sampleRate;
    // NaN and infinity fail the first test. The bound 9.2e18 lies just below 2^63 (about
    // 9.223e18), the first value the cast could not hold.
    return std::isfinite(samples) && std::abs(samples) < 9.2e18;
}

}  // namespace

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::defaultConfig() {
    static const SlidingWindowAsrConfig config{11.0, 2.0, 2.0, 2.0, 10.0, 0.85, std::nullopt};
    return config;
}

const SlidingWindowAsrConfig& SlidingWindowAsrConfig::streaming() {
    static const SlidingWindowAsrConfig config{11.0, 1.0, 2.0, 2.0, 10.0, 0.80, std::nullopt};
    return config;
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::custom(double chunkDuration,
                                                      double confirmationThreshold) {
    // The second value is half the chunk, capped at 1.0: a 1 s chunk gives 0.5, and chunks of 2 s
    // or more give 1.0. An overlong chunk still builds here and is refused only when validate()
    // runs.
    return {
        chunkDuration, std::min(0.5 * chunkDuration, 1.0), 2.0, 2.0, 10.0, confirmationThreshold,
        std::nullopt};
}

SlidingWindowAsrConfig SlidingWindowAsrConfig::applying(const TdtConfig& tdt) const {
    // Works on a copy, so the shared static presets can serve as a starting point without being
    // changed.
    SlidingWindowAsrConfig copy = *this;
    copy.tdtConfig = tdt;
    return copy;
}

std::int64_t SlidingWindowAsrConfig::chunkSamples() const {
    return samplesOf(chunkSeconds);
}
std::int64_t SlidingWindowAsrConfig::leftContextSamples() const {
    return samplesOf(leftContextSeconds);
}
std::int64_t SlidingWindowAsrConfig::rightContextSamples() const {
    return samplesOf(rightContextSeconds);
}
std::int64_t SlidingWindowAsrConfig::windowSamples() const {
    // Each part is truncated by itself before adding, which matches how the manager adds the same
    // counts when it cuts windows. At 16 kHz, 2 s + 11 s + 2 s is 32000 + 176000 + 32000 = 240000
    // samples.
    return leftContextSamples() + chunkSamples() + rightContextSamples();
}

void SlidingWindowAsrConfig::validate() const {
    if (!representable(chunkSeconds) || !representable(leftContextSeconds) ||
        !representable(rightContextSeconds)) {
        throw SlidingWindowAsrError::invalidConfiguration(
            "window lengths must be finite numbers of seconds");
    }
    // A chunk of no samples would never advance, and negative contexts make no window.
    if (chunkSamples() < 1 || leftContextSamples() < 0 || rightContextSamples() < 0) {
        throw SlidingWindowAsrError::invalidConfiguration(
            "chunkSeconds must be positive and the context lengths not negative");
    }
    const std::int64_t window = windowSamples();
    // A window of exactly the maximum length passes.
    if (window <= ASRConstants::maxModelSamples) {
        return;
    }
    throw SlidingWindowAsrError::invalidConfiguration(
        "leftContextSeconds + chunkSeconds + rightContextSeconds = " +
        formatDouble(leftContextSeconds + chunkSeconds + rightContextSeconds) + "s (" +
        std::to_string(window) + " samples) exceeds the model's maximum input of " +
        formatDouble(ASRConstants::maxDurationSeconds) + "s (" +
        std::to_string(ASRConstants::maxModelSamples) + " samples at 16 kHz)");
}

std::vector<std::string> SlidingWindowTranscriptionUpdate::tokens() const {
    std::vector<std::string> out;
    out.reserve(tokenTimings.size());
    for (const TokenTiming& t : tokenTimings) {
        out.push_back(t.token);
    }
    return out;
}

std::string toString(AudioSource source) {
    return source == AudioSource::microphone ? "microphone" : "system";
}

SlidingWindowAsrError SlidingWindowAsrError::streamAlreadyExists(AudioSource source) {
    return {Kind::streamAlreadyExists, "A stream already exists for source: " + toString(source)};
}
SlidingWindowAsrError SlidingWindowAsrError::audioBufferProcessingFailed(const std::exception& e) {
    return {Kind::audioBufferProcessingFailed,
            std::string("Audio buffer processing failed: ") + e.what()};
}
SlidingWindowAsrError SlidingWindowAsrError::audioConversionFailed(const std::exception& e) {
    return {Kind::audioConversionFailed, std::string("Audio conversion failed: ") + e.what()};
}
SlidingWindowAsrError SlidingWindowAsrError::modelProcessingFailed(const std::exception& e) {
    return {Kind::modelProcessingFailed, std::string("Model processing failed: ") + e.what()};
}
SlidingWindowAsrError SlidingWindowAsrError::invalidConfiguration(const std::string& message) {
    return {Kind::invalidConfiguration, "Invalid configuration: " + message};
}
SlidingWindowAsrError SlidingWindowAsrError::modelsNotLoaded() {
    return {Kind::modelsNotLoaded, "ASR models have not been loaded"};
}
SlidingWindowAsrError SlidingWindowAsrError::bufferOverflow() {
    return {Kind::bufferOverflow, "Audio buffer overflow occurred"};
}

}  // namespace murmeltide
