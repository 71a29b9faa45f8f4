#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {

// The error of every whole-recording diarization stage. what() is the localized description.
class OfflineDiarizationError : public MurmeltideError {
public:
    enum class Kind {
        modelNotLoaded,
        invalidConfiguration,
        invalidBatchSize,
        processingFailed,
        exportFailed,
        noSpeechDetected,
    };

    static OfflineDiarizationError modelNotLoaded(std::string m) {
        return {Kind::modelNotLoaded, std::move(m)};
    }
    static OfflineDiarizationError invalidConfiguration(std::string m) {
        return {Kind::invalidConfiguration, std::move(m)};
    }
    static OfflineDiarizationError invalidBatchSize(std::string m) {
        return {Kind::invalidBatchSize, std::move(m)};
    }
    static OfflineDiarizationError processingFailed(std::string m) {
        return {Kind::processingFailed, std::move(m)};
    }
    static OfflineDiarizationError exportFailed(std::string m) {
        return {Kind::exportFailed, std::move(m)};
    }
    static OfflineDiarizationError noSpeechDetected() { return {Kind::noSpeechDetected, {}}; }

    Kind kind() const noexcept { return kind_; }
    // The case's payload (empty for noSpeechDetected).
    const std::string& message() const noexcept { return message_; }
    std::string errorDescription() const { return what(); }

private:
    OfflineDiarizationError(Kind kind, std::string message);
    Kind kind_;
    std::string message_;
};

struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        std::int64_t sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
    };

    // `none` embeds every mask; `maskSimilarity` lets a mask reuse the embedding of an earlier
    // one whose cosine similarity reaches `threshold`.
    struct EmbeddingSkipStrategy {
        enum class Kind { maskSimilarity, none };
        Kind kind = Kind::none;
        float threshold = 0;
        static EmbeddingSkipStrategy none() { return {}; }
        static EmbeddingSkipStrategy maskSimilarity(float threshold) {
            return {Kind::maskSimilarity, threshold};
        }
        bool operator==(const EmbeddingSkipStrategy&) const = default;
    };

    struct Embedding {
        std::int64_t batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        EmbeddingSkipStrategy skipStrategy = EmbeddingSkipStrategy::none();
    };

    struct Clustering {
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        std::optional<std::int64_t> numSpeakers;
    };

    struct VBx {
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;
    };

    struct ZeroVoteReembed {
        bool enabled = false;
        double minDurationSeconds = 0.4;
    };

    struct Export {
        std::optional<std::string> embeddingsPath;
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    ZeroVoteReembed zeroVoteReembed;
    Export export_;
    bool exposeChunkEmbeddings = false;

    static OfflineDiarizerConfig defaultConfig() { return {}; }

    // The flat form: every value below except the speaker counts, zero-vote re-embedding and
    // chunk-embedding exposure, which take their defaults.
    struct Flat {
        double clusteringThreshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        double windowDuration = 10.0;
        std::int64_t sampleRate = 16000;
        std::int64_t embeddingBatchSize = 32;
        std::int64_t maxVBxIterations = 20;
        double convergenceTolerance = 0.0001;
        bool excludeOverlap = true;
        EmbeddingSkipStrategy embeddingSkipStrategy = EmbeddingSkipStrategy::none();
        double minSegmentDuration = 1.0;
        double minGapDuration = 0.1;
        bool exclusiveSegments = true;
        std::optional<std::string> embeddingsExportPath;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2;
    };
    static OfflineDiarizerConfig fromFlat(const Flat& flat);

    // Flat accessors over the nested fields.
    double& clusteringThreshold() { return clustering.threshold; }
    double& warmStartFa() { return clustering.warmStartFa; }
    double& warmStartFb() { return clustering.warmStartFb; }
    double& windowDuration() { return segmentation.windowDurationSeconds; }
    std::int64_t& sampleRate() { return segmentation.sampleRate; }
    std::int64_t& embeddingBatchSize() { return embedding.batchSize; }
    std::int64_t& maxVBxIterations() { return vbx.maxIterations; }
    double& convergenceTolerance() { return vbx.convergenceTolerance; }
    bool& excludeOverlap() { return embedding.excludeOverlap; }
    EmbeddingSkipStrategy& embeddingSkipStrategy() { return embedding.skipStrategy; }
    double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
    bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
    std::optional<std::string>& embeddingsExportPath() { return export_.embeddingsPath; }
    float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
    float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
    double& minDurationOn() { return segmentation.minDurationOn; }
    double& minDurationOff() { return segmentation.minDurationOff; }
    double& stepRatio() { return segmentation.stepRatio; }

    OfflineDiarizerConfig withSpeakerRange(std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers) const;
    OfflineDiarizerConfig withNumSpeakers(std::int64_t count) const;

    // Samples per analysis window (rate × duration, truncated); 0 when the product is not a
    // finite number within 64 bits.
    std::int64_t windowSamples() const noexcept;
    // Samples between window starts (window × step ratio, truncated), at least 1.
    std::int64_t stepSamples() const noexcept;

    // The largest window a run may ask for: one model input of 2^31 - 1 floats.
    static constexpr std::int64_t maxWindowSamples = 2147483647;

    // Throws OfflineDiarizationError at the first setting that cannot be used.
    void validate() const;
};

// One window's frames × values (classes or local speakers) in one block, read row by row like
// a list of rows: a whole recording has millions of frames, and a row apiece would make as many
// allocations, and a pointer to chase for every frame read.
class FrameMatrix {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::span<const float>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::span<const float>;
        const_iterator() = default;
        const_iterator(const float* at, std::size_t width) : at_(at), width_(width) {}
        std::span<const float> operator*() const { return {at_, width_}; }
        std::span<const float> operator[](difference_type n) const {
            return {at_ + n * difference_type(width_), width_};
        }
        const_iterator& operator++() {
            at_ += width_;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++*this;
            return old;
        }
        const_iterator& operator--() {
            at_ -= width_;
            return *this;
        }
        const_iterator& operator+=(difference_type n) {
            at_ += n * difference_type(width_);
            return *this;
        }
        const_iterator operator+(difference_type n) const {
            auto r = *this;
            return r += n;
        }
        difference_type operator-(const const_iterator& o) const {
            return width_ ? (at_ - o.at_) / difference_type(width_) : 0;
        }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }
        auto operator<=>(const const_iterator& o) const { return at_ <=> o.at_; }

    private:
        const float* at_ = nullptr;
        std::size_t width_ = 0;
    };

    FrameMatrix() = default;
    FrameMatrix(std::size_t frames, std::size_t width, float value = 0.0f)
        : frames_(frames), width_(width), values_(frames * width, value) {}
    // From a list of rows; shorter rows are padded with zeros (no activity, no probability).
    FrameMatrix(const std::vector<std::vector<float>>& rows);

    std::size_t size() const noexcept { return frames_; }
    bool empty() const noexcept { return frames_ == 0; }
    std::size_t width() const noexcept { return width_; }
    std::span<float> operator[](std::size_t frame) noexcept {
        return {values_.data() + frame * width_, width_};
    }
    std::span<const float> operator[](std::size_t frame) const noexcept {
        return {values_.data() + frame * width_, width_};
    }
    std::span<const float> front() const noexcept { return (*this)[0]; }
    const_iterator begin() const noexcept { return {values_.data(), width_}; }
    const_iterator end() const noexcept { return {values_.data() + frames_ * width_, width_}; }
    float* data() noexcept { return values_.data(); }
    const float* data() const noexcept { return values_.data(); }
    std::vector<std::vector<float>> rows() const;
    bool operator==(const FrameMatrix&) const = default;

private:
    std::size_t frames_ = 0;
    std::size_t width_ = 0;
    std::vector<float> values_;
};

// One analysis window's decoded scores and local-speaker activity, for the whole recording.
struct SegmentationOutput {
    std::vector<FrameMatrix> logProbs;        // chunk × (frame × class)
    std::vector<FrameMatrix> speakerWeights;  // chunk × (frame × speaker)
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;
    std::int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;  // seconds
    double frameDuration = 0;          // seconds
};

// One window of a SegmentationOutput as the embedding stage receives it.
struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    FrameMatrix logProbs;        // frame × class
    FrameMatrix speakerWeights;  // frame × local speaker
};

// One embedded (window, local speaker) pair.
struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
};

struct VBxOutput {
    std::vector<std::vector<double>> gamma;
    std::vector<double> pi;
    std::vector<std::vector<std::int64_t>> hardClusters;
    std::vector<std::vector<double>> centroids;
    std::int64_t numClusters = 0;
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<std::int64_t> originalClusterCount;
};

}  // namespace murmeltide
