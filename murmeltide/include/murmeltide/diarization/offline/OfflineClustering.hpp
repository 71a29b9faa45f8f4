#pragma once

// The clustering of a whole-recording run: the agglomerative warm start, seeded k-means with the
// speaker-count bounds, and VBx over the PLDA features.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"

namespace murmeltide {

// Centroid linkage over `count` rows of `dimension` doubles. Writes one row per merge, in merge
// order: smaller id, larger id, Euclidean distance between the two centroids, size. Leaves are
// 0 ... count - 1; row i makes node count + i. Status: 0 success (nothing written for fewer
// than two rows), 1 missing buffers or zero dimension, 2 sizes above 2^31 - 1, 3 output too
// small, 4 memory exhausted, 5 a NaN distance or another standard failure, 255 anything else.
std::uint32_t centroidLinkage(const double* data, std::size_t count, std::size_t dimension,
                              double* output, std::size_t outputCount);

class AHCClustering {
public:
    AHCClustering() = default;
    explicit AHCClustering(AppLogger logger) : logger_(std::move(logger)) {}

    // Dense labels in order of first appearance; never fails (a linkage failure gives one
    // cluster per embedding). `threshold` is a cosine similarity.
    std::vector<std::int64_t> cluster(const std::vector<std::vector<double>>& embeddings,
                                      double threshold) const;

    static std::vector<double> normalizeRows(const std::vector<std::vector<double>>& embeddings,
                                             std::size_t dimension);
    double distanceThreshold(double threshold) const;
    // Cuts at each node's own merge distance, so an inversion below a node within the cut
    // stays whole.
    static std::vector<std::int64_t> flatLabels(const std::vector<double>& mergeTable,
                                                std::size_t n, double cutDistance);
    static std::vector<std::int64_t> compactLabels(const std::vector<std::int64_t>& labels);

private:
    AppLogger logger_{"OfflineAHC"};
};

// MMIX linear congruential steps with Lemire's unbiased bounded draws.
class KMeansSeededGenerator {
public:
    explicit KMeansSeededGenerator(std::uint64_t seed = 0) : state_(seed) {}
    std::uint64_t next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return state_;
    }
    std::uint64_t draw(std::uint64_t bound);  // in [0, bound), bound >= 1

private:
    std::uint64_t state_;
};

struct KMeansResult {
    std::vector<std::int64_t> labels;
    std::vector<std::vector<double>> centroids;
};

// Deterministic k-means over L2-normalised points: the result follows from the inputs and the
// seed alone.
namespace KMeansClustering {

KMeansResult cluster(const std::vector<std::vector<double>>& points, std::int64_t k,
                     std::int64_t maxIterations, std::optional<std::uint64_t> seed = std::nullopt);
KMeansResult clusterWithRestarts(const std::vector<std::vector<double>>& points, std::int64_t k,
                                 std::int64_t maxIterations, std::int64_t restarts,
                                 std::uint64_t seed);
std::vector<std::vector<double>> normalize(const std::vector<std::vector<double>>& points);
std::vector<std::vector<double>> initialCentroids(
    const std::vector<std::vector<double>>& normalizedPoints, std::int64_t k,
    KMeansSeededGenerator& generator);
std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& normalizedPoints,
                                 const std::vector<std::vector<double>>& centroids);
std::vector<std::vector<double>> updateCentroids(
    const std::vector<std::vector<double>>& sums, const std::vector<std::int64_t>& counts,
    const std::vector<std::vector<double>>& normalizedPoints, KMeansSeededGenerator& generator);

}  // namespace KMeansClustering

struct SpeakerCountConstraints {
    std::optional<std::int64_t> numSpeakers;
    std::int64_t minSpeakers = 1;
    std::int64_t maxSpeakers = 1;

    static SpeakerCountConstraints resolve(std::int64_t embeddingCount,
                                           std::optional<std::int64_t> numSpeakers,
                                           std::optional<std::int64_t> minSpeakers,
                                           std::optional<std::int64_t> maxSpeakers);
};

// Variational Bayes clustering of PLDA features, without speaker-turn transitions.
class VBxClustering {
public:
    VBxClustering(OfflineDiarizerConfig config, std::vector<double> psi,
                  AppLogger logger = AppLogger("OfflineVBx"))
        : config_(std::move(config)), psi_(std::move(psi)), logger_(std::move(logger)) {}

    VBxOutput clusterWithinBounds(const std::vector<std::vector<double>>& features,
                                  const std::vector<std::vector<double>>& pointsForReclustering,
                                  const std::vector<std::int64_t>& labels,
                                  const std::optional<SpeakerCountConstraints>& constraints) const;
    VBxOutput cluster(const std::vector<std::vector<double>>& features,
                      const std::vector<std::int64_t>& labels) const;

    struct VBResult {
        std::vector<double> gamma;  // N x S, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };
    // X is N x D row-major, gamma0 N x S. Throws ASRError processingFailed when a size does
    // not fit the 32-bit dimensions of the matrix routines.
    static VBResult variationalBayes(const std::vector<double>& X, std::int64_t N, std::int64_t D,
                                     const std::vector<double>& psi, std::vector<double> gamma0,
                                     std::int64_t S, double tolerance, double Fa, double Fb,
                                     double smoothing, std::int64_t maxIterations);

private:
    OfflineDiarizerConfig config_;
    std::vector<double> psi_;
    AppLogger logger_;
};

}  // namespace murmeltide

namespace murmeltide::OfflineAssignments {

// The embeddings clustering may use: those with finite values only, or all of them when none is.
std::vector<std::size_t> finiteEmbeddingIndices(const std::vector<TimedEmbedding>& embeddings);
// One centroid per retained VBx speaker (weight above 1e-7), the k-means centroids after a
// bounds re-clustering, or the warm-start means.
std::vector<std::vector<double>> computeCentroids(
    const std::vector<std::vector<double>>& embeddings, const VBxOutput& vbx,
    const std::vector<std::int64_t>& labels);
std::vector<std::vector<double>> warmStartCentroids(
    const std::vector<std::vector<double>>& embeddings, const std::vector<std::int64_t>& labels);
std::vector<std::vector<double>> meanCentroid(const std::vector<std::vector<double>>& embeddings);
// The most cosine-similar centroid of each embedding, ties to the lower number; 0 when no
// score is usable.
std::vector<std::int64_t> assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                            const std::vector<std::vector<double>>& centroids);
// [chunk][local speaker] -> cluster, -2 where none was assigned.
std::vector<std::vector<std::int64_t>> buildChunkAssignments(
    const SegmentationOutput& output, const std::vector<TimedEmbedding>& embeddings,
    const std::vector<std::int64_t>& assignments, std::int64_t clusterCount);

}  // namespace murmeltide::OfflineAssignments
