/*
 * K-means over length-normalized points, with seeded random starts, plus the clamping of requested
 * speaker counts to what the data allows. A run normalizes the points, picks distinct points as
 * starting centroids, then alternates assignment and averaging until the labels repeat or the
 * iteration limit is reached. One generator is passed through the whole run, so the same seed and
 * the same order of draws give the same result. The restart variant repeats such runs with
 * successive seeds and keeps the tightest one.
 */
#include <cmath>
#include <limits>
#include <string>

#include <Eigen/Core>

#include "murmeltide/diarization/offline/OfflineClustering.hpp"

namespace murmeltide {

// Maps a 64-bit draw onto [0, bound) by taking the high half of a 128-bit product, which avoids a
// division on most draws. A low half below 2^64 mod bound is redrawn, because keeping it would
// make some results slightly more likely. For bound 3 that remainder is 1, so only a low half of 0
// is rejected.
std::uint64_t KMeansSeededGenerator::draw(std::uint64_t bound) {
    std::uint64_t x = next();
    unsigned __int128 p = static_cast<unsigned __int128>(x) * bound;
    // The remainder is smaller than bound, so a low half of at least bound can be accepted without
    // computing it.
    if (static_cast<std::uint64_t>(p) < bound) {
        const std::uint64_t t = (0 - bound) % bound;  // (2^64 - bound) mod bound
        while (static_cast<std::uint64_t>(p) < t) {
            x = next();
            p = static_cast<unsigned __int128>(x) * bound;
        }
    }
    return static_cast<std::uint64_t>(p >> 64);
}

namespace KMeansClustering {
namespace {

const AppLogger& logger() {
    static const AppLogger shared("KMeansClustering");
    return shared;
}

constexpr double largest = std::numeric_limits<double>::max();

using Vec = Eigen::Map<const Eigen::VectorXd>;

// Vectors of different length get the largest double. The strict comparisons in assign and
// clusterWithRestarts then never prefer such a centroid or a run that contains such a pair.
double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size())
        return largest;
    const auto n = static_cast<Eigen::Index>(a.size());
    return (Vec(a.data(), n) - Vec(b.data(), n)).squaredNorm();
}

}  // namespace

std::vector<std::vector<double>> normalize(const std::vector<std::vector<double>>& points) {
    std::vector<std::vector<double>> out = points;
    for (auto& p : out) {
        const double norm =
            std::sqrt(Vec(p.data(), static_cast<Eigen::Index>(p.size())).squaredNorm());
        // A vector of almost no length has no usable direction and stays as it is, which also
        // avoids a division by zero.
        if (norm > 1e-10)
            for (double& x : p)
                x /= norm;
    }
    return out;
}

// Shuffles the point indices and takes the first k, so no index is chosen twice. Needs k no larger
// than the number of points; cluster ensures it by handling k >= n before the call.
std::vector<std::vector<double>> initialCentroids(const std::vector<std::vector<double>>& points,
                                                  std::int64_t k,
                                                  KMeansSeededGenerator& generator) {
    std::vector<std::size_t> order(points.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::size_t j = 0;
    // The shuffle runs to the end even when k is small. Stopping early would leave the generator
    // in another state and change the later draws for empty clusters.
    for (std::size_t remaining = order.size(); remaining > 1; --remaining, ++j) {
        const auto r = static_cast<std::size_t>(generator.draw(remaining));
        std::swap(order[j], order[j + r]);
    }
    std::vector<std::vector<double>> centroids;
    for (std::int64_t c = 0; c < k; ++c)
        centroids.push_back(points[order[static_cast<std::size_t>(c)]]);
    return centroids;
}

std::vector<std::int64_t> assign(const std::vector<std::vector<double>>& points,
                                 const std::vector<std::vector<double>>& centroids) {
    std::vector<std::int64_t> labels(points.size(), 0);
    for (std::size_t i = 0; i < points.size(); ++i) {
        std::int64_t best = 0;
        double bestDistance = largest;
        for (std::size_t c = 0; c < centroids.size(); ++c) {
            const double d = squaredDistance(points[i], centroids[c]);
            // The strict comparison gives a tie to the lowest centroid index. A NaN distance never
            // wins, so a point with only NaN distances keeps label 0.
            if (d < bestDistance) {
                bestDistance = d;
                best = static_cast<std::int64_t>(c);
            }
        }
        labels[i] = best;
    }
    return labels;
}

std::vector<std::vector<double>> updateCentroids(const std::vector<std::vector<double>>& sums,
                                                 const std::vector<std::int64_t>& counts,
                                                 const std::vector<std::vector<double>>& points,
                                                 KMeansSeededGenerator& generator) {
    std::vector<std::vector<double>> centroids(sums.size());
    for (std::size_t c = 0; c < sums.size(); ++c) {
        if (counts[c] > 0) {
            const double scale = 1.0 / static_cast<double>(counts[c]);
            centroids[c] = sums[c];
            for (double& x : centroids[c])
                x *= scale;
        } else {
            // An empty cluster has no mean, so it restarts at a randomly drawn point. Each such
            // cluster uses the generator in index order.
            centroids[c] = points[static_cast<std::size_t>(generator.draw(points.size()))];
        }
    }
    return centroids;
}

KMeansResult cluster(const std::vector<std::vector<double>>& points, std::int64_t k,
                     std::int64_t maxIterations, std::optional<std::uint64_t> seed) {
    const std::size_t n = points.size();
    if (n == 0)
        return {};
    const std::size_t dimension = points.front().size();
    if (dimension == 0 || k <= 0)
        return {std::vector<std::int64_t>(n, 0), {}};
    // With at least as many clusters as points, each point is its own cluster. The centroids are
    // then the points as given, not normalized as in the normal path.
    if (static_cast<std::size_t>(k) >= n) {
        KMeansResult identity{std::vector<std::int64_t>(n), points};
        for (std::size_t i = 0; i < n; ++i)
            identity.labels[i] = static_cast<std::int64_t>(i);
        return identity;
    }
    const auto normalized = normalize(points);
    KMeansSeededGenerator generator(seed.value_or(0));
    std::vector<std::vector<double>> centroids = initialCentroids(normalized, k, generator);
    // Starting from all zeros means that a first assignment putting every point in cluster 0
    // already counts as converged, and the initial centroids are returned.
    std::vector<std::int64_t> previous(n, 0);
    if (maxIterations <= 0)
        return {previous, centroids};
    const auto kk = static_cast<std::size_t>(k);
    for (std::int64_t it = 0;; ++it) {
        std::vector<std::int64_t> labels = assign(normalized, centroids);
        if (labels == previous)
            return {std::move(labels), std::move(centroids)};
        std::vector<std::vector<double>> sums(kk, std::vector<double>(dimension, 0.0));
        std::vector<std::int64_t> counts(kk, 0);
        for (std::size_t i = 0; i < n; ++i) {
            auto& sum = sums[static_cast<std::size_t>(labels[i])];
            const auto& p = normalized[i];
            for (std::size_t d = 0; d < dimension && d < p.size(); ++d)
                sum[d] += p[d];
            ++counts[static_cast<std::size_t>(labels[i])];
        }
        centroids = updateCentroids(sums, counts, normalized, generator);
        if (it > 80)
            logger().warning("K-Means slow convergence at iteration " + std::to_string(it + 1));
        // At the limit the centroids have just been recomputed from these labels, so the labels
        // still reflect the previous centroids.
        if (it + 1 == maxIterations)
            return {std::move(labels), std::move(centroids)};
        previous = std::move(labels);
    }
}

KMeansResult clusterWithRestarts(const std::vector<std::vector<double>>& points, std::int64_t k,
                                 std::int64_t maxIterations, std::int64_t restarts,
                                 std::uint64_t seed) {
    const std::size_t n = points.size();
    // The sign test comes first because a negative k would become a huge unsigned number. With
    // fewer than two restarts, or no more points than clusters, a single run decides.
    if (k >= 0 && n > static_cast<std::size_t>(k) && restarts >= 2) {
        const auto normalized = normalize(points);
        double best = largest;
        std::optional<KMeansResult> bestRun;
        for (std::int64_t i = 0; i < restarts; ++i) {
            KMeansResult run =
                cluster(points, k, maxIterations, seed + static_cast<std::uint64_t>(i));
            // Inertia is measured on normalized points, the same space in which cluster computes
            // its centroids here.
            double inertia = 0;
            for (std::size_t p = 0; p < n; ++p) {
                const std::int64_t label = run.labels[p];
                if (label >= 0 && static_cast<std::size_t>(label) < run.centroids.size())
                    inertia += squaredDistance(normalized[p],
                                               run.centroids[static_cast<std::size_t>(label)]);
            }
            if (inertia < best) {
                best = inertia;
                bestRun = std::move(run);
            }
        }
        if (bestRun)
            return std::move(*bestRun);
    }
    return cluster(points, k, maxIterations, seed);
}

}  // namespace KMeansClustering

// An exact count overrides both bounds, and everything is clamped to 1..n. For n = 10 with a
// minimum of 4 and a maximum of 2, the minimum drops to 2; the bounds are then equal, so
// numSpeakers is also set to 2.
SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t n,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    static const AppLogger logger("SpeakerCountConstraints");
    std::int64_t lower = numSpeakers ? *numSpeakers : minSpeakers.value_or(1);
    std::int64_t upper = numSpeakers ? *numSpeakers : maxSpeakers.value_or(n);
    lower = std::max<std::int64_t>(1, std::min(lower, n));
    upper = std::max<std::int64_t>(1, std::min(upper, n));
    if (lower > upper) {
        logger.warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" +
                       std::to_string(upper) + "); clamping minSpeakers to " +
                       std::to_string(upper));
        lower = upper;
    }
    SpeakerCountConstraints out;
    if (lower == upper)
        out.numSpeakers = lower;
    out.minSpeakers = lower;
    out.maxSpeakers = upper;
    logger.debug("Resolved constraints: numSpeakers=" +
                 (out.numSpeakers ? std::to_string(*out.numSpeakers) : std::string("nil")) +
                 ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return out;
}

}  // namespace murmeltide
