/*
 * Builds, adjusts and checks the settings of the offline pipeline, and defines its error texts and
 * the dense matrix for per-frame values. Flat options are spread over the nested sections, while
 * the speaker setters return changed copies and leave the original alone. Validation is a separate
 * step: setters and conversion accept any value, and the sample counts fall back to 0 or 1 instead
 * of throwing, so validate must run before a configuration is relied on.
 */
#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"

#include <algorithm>
#include <cmath>

#include "murmeltide/common/NumberFormat.hpp"

namespace murmeltide {

namespace {

std::string describe(OfflineDiarizationError::Kind kind, const std::string& message) {
    using Kind = OfflineDiarizationError::Kind;
    switch (kind) {
        case Kind::modelNotLoaded:
            return "Model not loaded: " + message;
        case Kind::invalidConfiguration:
            return "Invalid configuration: " + message;
        case Kind::invalidBatchSize:
            return "Invalid batch size: " + message;
        case Kind::processingFailed:
            return "Processing failed: " + message;
        case Kind::exportFailed:
            return "Failed to export data: " + message;
        // This kind carries a fixed text, and its message is not shown. Leaving the switch here
        // also gives the function a return value for a kind outside the listed ones.
        case Kind::noSpeechDetected:
            break;
    }
    return "No speech detected in audio";
}

// A product truncated toward zero, or nothing when it has no 64-bit value.
std::optional<std::int64_t> truncatedProduct(double a, double b) {
    const double product = a * b;
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(product) || product >= 9223372036854775808.0 ||
        product < -9223372036854775808.0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(product);
}

}  // namespace

// The base class is initialized before the members, so describe reads the message before it is
// moved into message_.
OfflineDiarizationError::OfflineDiarizationError(Kind kind, std::string message)
    : MurmeltideError(describe(kind, message)), kind_(kind), message_(std::move(message)) {}

// Settings that are not assigned here, such as the speaker counts and zeroVoteReembed, keep their
// defaults.
OfflineDiarizerConfig OfflineDiarizerConfig::fromFlat(const Flat& f) {
    OfflineDiarizerConfig c;
    c.clustering.threshold = f.clusteringThreshold;
    c.clustering.warmStartFa = f.warmStartFa;
    c.clustering.warmStartFb = f.warmStartFb;
    c.segmentation.windowDurationSeconds = f.windowDuration;
    c.segmentation.sampleRate = f.sampleRate;
    c.embedding.batchSize = f.embeddingBatchSize;
    c.vbx.maxIterations = f.maxVBxIterations;
    c.vbx.convergenceTolerance = f.convergenceTolerance;
    c.embedding.excludeOverlap = f.excludeOverlap;
    c.embedding.skipStrategy = f.embeddingSkipStrategy;
    c.embedding.minSegmentDurationSeconds = f.minSegmentDuration;
    c.postProcessing.minGapDurationSeconds = f.minGapDuration;
    c.postProcessing.exclusiveSegments = f.exclusiveSegments;
    c.export_.embeddingsPath = f.embeddingsExportPath;
    c.segmentation.speechOnsetThreshold = f.speechOnsetThreshold;
    c.segmentation.speechOffsetThreshold = f.speechOffsetThreshold;
    c.segmentation.minDurationOn = f.minDurationOn;
    c.segmentation.minDurationOff = f.minDurationOff;
    c.segmentation.stepRatio = f.stepRatio;
    return c;
}

// Clears the exact count, because SpeakerCountConstraints::resolve lets it override the range and
// the new bounds would have no effect.
OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakerRange(
    std::optional<std::int64_t> minSpeakers, std::optional<std::int64_t> maxSpeakers) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = minSpeakers;
    copy.clustering.maxSpeakers = maxSpeakers;
    copy.clustering.numSpeakers.reset();
    return copy;
}

// The reverse of withSpeakerRange: the exact count replaces any earlier bounds, so a copy never
// holds both kinds of limit from these two setters.
OfflineDiarizerConfig OfflineDiarizerConfig::withNumSpeakers(std::int64_t count) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = count;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

// Truncates to whole samples, so 16000 Hz for 10 s gives 160000. A product that is not finite or
// does not fit 64 bits gives 0, as the function cannot throw.
std::int64_t OfflineDiarizerConfig::windowSamples() const noexcept {
    return truncatedProduct(static_cast<double>(segmentation.sampleRate),
                            segmentation.windowDurationSeconds)
        .value_or(0);
}

// A ratio of 0.25 on a window of 160000 samples gives 40000. The minimum of 1 matters because the
// step is used as a divisor when windows are counted, and a step of 0 would never advance.
std::int64_t OfflineDiarizerConfig::stepSamples() const noexcept {
    const auto step =
        truncatedProduct(static_cast<double>(windowSamples()), segmentation.stepRatio).value_or(0);
    return step < 1 ? 1 : step;
}

// Throws at the first setting that fails, so only one problem is reported at a time. The
// floating-point conditions are written as negated requirements because comparisons with NaN are
// false: NaN is refused here, whereas a test such as "x <= 0" would let it through.
void OfflineDiarizerConfig::validate() const {
    using E = OfflineDiarizationError;
    const auto& c = clustering;
    if (!(c.threshold > 0 && c.threshold <= 1.4142135623730951)) {
        throw E::invalidConfiguration("clustering.threshold must be within (0, sqrt(2)], got " +
                                      formatDouble(c.threshold));
    }
    if (!(c.warmStartFa > 0 && c.warmStartFb > 0)) {
        throw E::invalidConfiguration(
            "clustering warm-start Fa/Fb must be positive (Fa=" + formatDouble(c.warmStartFa) +
            ", Fb=" + formatDouble(c.warmStartFb) + ")");
    }
    const auto& s = segmentation;
    if (!(s.windowDurationSeconds > 0)) {
        throw E::invalidConfiguration("segmentation.windowDurationSeconds must be positive, got " +
                                      formatDouble(s.windowDurationSeconds));
    }
    if (!(s.sampleRate >= 1)) {
        throw E::invalidConfiguration("sampleRate must be positive");
    }
    if (!(s.stepRatio > 0 && s.stepRatio <= 1)) {
        throw E::invalidConfiguration("segmentation.stepRatio must be within (0, 1], got " +
                                      formatDouble(s.stepRatio));
    }
    // Every stage allocates whole windows: a window that rounds to no sample, or one past what
    // a model input can hold (1e300 s, or a rate and duration beyond 64 bits), is refused here
    // rather than overflowing or asking for endless memory later.
    const auto window =
        truncatedProduct(static_cast<double>(s.sampleRate), s.windowDurationSeconds);
    // The empty case must be tested first, since the other two comparisons read the value. A very
    // short window is refused as well: 0.00001 s at 16000 Hz is 0.16 samples and truncates to 0.
    if (!window || *window < 1 || *window > maxWindowSamples) {
        throw E::invalidConfiguration(
            "segmentation window must hold between 1 and " + std::to_string(maxWindowSamples) +
            " samples, got " +
            formatDouble(static_cast<double>(s.sampleRate) * s.windowDurationSeconds));
    }
    if (!(embedding.batchSize >= 1)) {
        throw E::invalidBatchSize("embeddingBatchSize must be > 0");
    }
    if (!(embedding.batchSize <= 32)) {
        throw E::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    }
    if (!(vbx.maxIterations >= 1)) {
        throw E::invalidConfiguration("maxVBxIterations must be > 0, got " +
                                      std::to_string(vbx.maxIterations));
    }
    if (!(vbx.convergenceTolerance > 0)) {
        throw E::invalidConfiguration("convergenceTolerance must be positive");
    }
    if (!(embedding.minSegmentDurationSeconds >= 0)) {
        throw E::invalidConfiguration("embedding.minSegmentDuration must be >= 0");
    }
    if (!(postProcessing.minGapDurationSeconds >= 0)) {
        throw E::invalidConfiguration("minGapDuration must be >= 0");
    }
    if (!(zeroVoteReembed.minDurationSeconds >= 0)) {
        throw E::invalidConfiguration("zeroVoteReembed.minDurationSeconds must be >= 0, got " +
                                      formatDouble(zeroVoteReembed.minDurationSeconds));
    }
    if (!(s.minDurationOn >= 0)) {
        throw E::invalidConfiguration("segmentation.minDurationOn must be >= 0");
    }
    if (!(s.minDurationOff >= 0)) {
        throw E::invalidConfiguration("segmentation.minDurationOff must be >= 0");
    }
    if (!(s.speechOnsetThreshold >= 0 && s.speechOnsetThreshold <= 1)) {
        throw E::invalidConfiguration("speechOnsetThreshold must be within [0, 1], got " +
                                      formatFloat(s.speechOnsetThreshold));
    }
    // The onset threshold was checked just before, so using it as the upper limit also keeps the
    // offset within [0, 1]. Equal thresholds are allowed.
    if (!(s.speechOffsetThreshold >= 0 && s.speechOffsetThreshold <= s.speechOnsetThreshold)) {
        throw E::invalidConfiguration(
            "speechOffsetThreshold must be within [0, speechOnsetThreshold], got " +
            formatFloat(s.speechOffsetThreshold));
    }
}

// Stores the rows one after another in a single block. The longest row sets the width and shorter
// ones are filled with zeros: {1, 2} and {3} become 1, 2, 3, 0 with width 2.
FrameMatrix::FrameMatrix(const std::vector<std::vector<float>>& rows) : frames_(rows.size()) {
    for (const auto& row : rows)
        width_ = std::max(width_, row.size());
    values_.assign(frames_ * width_, 0.0f);
    for (std::size_t f = 0; f < frames_; ++f)
        std::copy(rows[f].begin(), rows[f].end(), values_.begin() + std::ptrdiff_t(f * width_));
}

// Copies full rows, including the zeros added as filling, so rows of unequal length do not come
// back with their original lengths.
std::vector<std::vector<float>> FrameMatrix::rows() const {
    std::vector<std::vector<float>> out;
    out.reserve(frames_);
    for (const auto row : *this)
        out.emplace_back(row.begin(), row.end());
    return out;
}

}  // namespace murmeltide
