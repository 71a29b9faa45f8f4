/*
 * Turns embeddings and clustering results into centroids, then into a cluster for each chunk and
 * speaker slot. Embeddings with non-finite values are set aside for clustering, centroids are
 * taken from the best available source, and each embedding is matched to the centroid with the
 * highest cosine similarity. The last step places these matches in a chunk-by-speaker table.
 * Labels after matching are positions in the centroid list, not the labels the clustering began
 * with.
 */
#include <cmath>
#include <limits>
#include <map>

#include <Eigen/Core>

#include "murmeltide/diarization/offline/OfflineClustering.hpp"

namespace murmeltide::OfflineAssignments {
namespace {

using Vec = Eigen::Map<const Eigen::VectorXd>;
// The map only points into the vector, which must stay alive and keep its size while the view is
// used.
Vec view(const std::vector<double>& v) {
    return Vec(v.data(), static_cast<Eigen::Index>(v.size()));
}

std::vector<double> unit(const std::vector<double>& v) {
    const double s = view(v).squaredNorm();
    // Written as a negation so that a NaN sum also takes this path; a zero vector is returned
    // unchanged.
    if (!(s > 0))
        return v;
    std::vector<double> out(v.size());
    const double scale = 1 / std::sqrt(s);
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = v[i] * scale;
    return out;
}

}  // namespace

std::vector<std::size_t> finiteEmbeddingIndices(const std::vector<TimedEmbedding>& embeddings) {
    std::vector<std::size_t> valid;
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& e = embeddings[i].embedding256;
        if (std::all_of(e.begin(), e.end(), [](float x) { return std::isfinite(x); }))
            valid.push_back(i);
    }
    // When no embedding is finite, all are kept, so clustering still has input whenever there are
    // embeddings.
    if (valid.empty())
        for (std::size_t i = 0; i < embeddings.size(); ++i)
            valid.push_back(i);
    return valid;
}

// Averages the embeddings of each label. The map sorts by label, so a centroid's position is the
// rank of its label: labels 5, 2, 5 give label 2 at position 0 and label 5 at position 1.
std::vector<std::vector<double>> warmStartCentroids(
    const std::vector<std::vector<double>>& embeddings, const std::vector<std::int64_t>& labels) {
    if (embeddings.empty() || embeddings.size() != labels.size())
        return {};
    std::map<std::int64_t, std::pair<std::vector<double>, double>> sums;
    const std::size_t dim = embeddings.front().size();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        auto& [sum, count] = sums[labels[i]];
        if (sum.empty())
            sum.assign(dim, 0.0);
        for (std::size_t d = 0; d < dim && d < embeddings[i].size(); ++d)
            sum[d] += embeddings[i][d];
        ++count;
    }
    std::vector<std::vector<double>> centroids;
    for (auto& [label, entry] : sums) {
        for (double& x : entry.first)
            x /= entry.second;
        centroids.push_back(std::move(entry.first));
    }
    return centroids;
}

std::vector<std::vector<double>> meanCentroid(const std::vector<std::vector<double>>& embeddings) {
    if (embeddings.empty())
        return {};
    std::vector<double> sum(embeddings.front().size(), 0.0);
    for (const auto& e : embeddings)
        for (std::size_t d = 0; d < sum.size() && d < e.size(); ++d)
            sum[d] += e[d];
    const double scale = 1.0 / static_cast<double>(embeddings.size());
    for (double& x : sum)
        x *= scale;
    return {sum};
}

// Adjusted centroids come first, then means weighted by gamma, and last the plain means of the
// given labels. The last case also covers a gamma result in which no speaker passes the weight
// limit.
std::vector<std::vector<double>> computeCentroids(
    const std::vector<std::vector<double>>& embeddings, const VBxOutput& vbx,
    const std::vector<std::int64_t>& labels) {
    if (embeddings.empty())
        return {};
    if (vbx.wasAdjusted && !vbx.centroids.empty())
        return vbx.centroids;
    if (!vbx.gamma.empty() && !vbx.pi.empty()) {
        std::vector<std::vector<double>> centroids;
        const std::size_t dim = embeddings.front().size();
        const std::size_t rows = std::min(embeddings.size(), vbx.gamma.size());
        for (std::size_t s = 0; s < vbx.pi.size(); ++s) {
            // Speakers with a negligible pi are left out, which closes the gaps: pi of 0.6, 0 and
            // 0.4 gives two centroids, the third speaker's at position 1. A NaN pi is left out
            // too.
            if (!(vbx.pi[s] > 1e-7))
                continue;
            std::vector<double> sum(dim, 0.0);
            double weight = 0;
            for (std::size_t f = 0; f < rows; ++f) {
                const double g = s < vbx.gamma[f].size() ? vbx.gamma[f][s] : 0.0;
                if (!(g > 0))
                    continue;
                weight += g;
                for (std::size_t d = 0; d < dim && d < embeddings[f].size(); ++d)
                    sum[d] += g * embeddings[f][d];
            }
            if (weight > 0)
                for (double& x : sum)
                    x /= weight;
            centroids.push_back(std::move(sum));
        }
        if (!centroids.empty())
            return centroids;
    }
    return warmStartCentroids(embeddings, labels);
}

std::vector<std::int64_t> assignToCentroids(const std::vector<std::vector<double>>& embeddings,
                                            const std::vector<std::vector<double>>& centroids) {
    if (embeddings.empty())
        return {};
    if (centroids.empty())
        return std::vector<std::int64_t>(embeddings.size(), 0);
    std::vector<std::vector<double>> units;
    units.reserve(centroids.size());
    for (const auto& c : centroids)
        units.push_back(unit(c));
    std::vector<std::int64_t> out;
    out.reserve(embeddings.size());
    for (const auto& raw : embeddings) {
        const std::vector<double> e = unit(raw);
        double best = -std::numeric_limits<double>::infinity();
        std::int64_t arg = 0;
        for (std::size_t k = 0; k < units.size(); ++k) {
            // Both sides have unit length, so the dot product is the cosine. Vectors of different
            // size score a neutral 0.
            const double score =
                (e.empty() || e.size() != units[k].size()) ? 0.0 : view(e).dot(view(units[k]));
            // Ties go to the lower index. A NaN score never wins, so an embedding with NaN values
            // ends up at centroid 0.
            if (score > best) {
                best = score;
                arg = static_cast<std::int64_t>(k);
            }
        }
        out.push_back(arg);
    }
    return out;
}

std::vector<std::vector<std::int64_t>> buildChunkAssignments(
    const SegmentationOutput& output, const std::vector<TimedEmbedding>& embeddings,
    const std::vector<std::int64_t>& assignments, std::int64_t clusterCount) {
    // -2 marks a slot for which no embedding supplied a valid cluster. Negative dimensions are
    // treated as zero.
    std::vector<std::vector<std::int64_t>> table(
        std::size_t(std::max<std::int64_t>(0, output.numChunks)),
        std::vector<std::int64_t>(std::size_t(std::max<std::int64_t>(0, output.numSpeakers)), -2));
    for (std::size_t i = 0; i < embeddings.size() && i < assignments.size(); ++i) {
        const std::int64_t c = embeddings[i].chunkIndex, s = embeddings[i].speakerIndex,
                           k = assignments[i];
        if (c < 0 || c >= static_cast<std::int64_t>(table.size()))
            continue;
        auto& row = table[std::size_t(c)];
        // Entries outside the table or the cluster range are skipped. If two embeddings name the
        // same slot, the later one wins.
        if (s < 0 || s >= static_cast<std::int64_t>(row.size()) || k < 0 || k >= clusterCount)
            continue;
        row[std::size_t(s)] = k;
    }
    return table;
}

}  // namespace murmeltide::OfflineAssignments
