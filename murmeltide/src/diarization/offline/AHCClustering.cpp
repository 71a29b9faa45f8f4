/*
 * Groups embeddings by cosine similarity through a centroid-linkage tree cut at one height.
 * cluster scales the rows to unit length, lets centroidLinkage write the merge table, cuts the
 * tree with flatLabels and renumbers the result with compactLabels. The threshold has no part in
 * building the tree, only in the cut. A failed linkage does not throw: each row then becomes its
 * own cluster.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/diarization/offline/OfflineClustering.hpp"

namespace murmeltide {

// A longer row is cut to dimension and a shorter one padded with zeros, the length being taken
// over the part used: {3, 4} gives {0.6, 0.8}. A NaN survives the scaling, and centroidLinkage
// then reports a failure.
std::vector<double> AHCClustering::normalizeRows(const std::vector<std::vector<double>>& embeddings,
                                                 std::size_t dimension) {
    std::vector<double> matrix(embeddings.size() * dimension, 0.0);
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto& row = embeddings[i];
        const std::size_t len = std::min(row.size(), dimension);
        double sum = 0;
        for (std::size_t d = 0; d < len; ++d)
            sum += row[d] * row[d];
        const double scale = sum > 0 ? 1.0 / std::sqrt(sum) : 0.0;  // a zero row stays zero
        for (std::size_t d = 0; d < len; ++d)
            matrix[i * dimension + d] = row[d] * scale;
    }
    return matrix;
}

double AHCClustering::distanceThreshold(double threshold) const {
    // An infinite cut takes the root whole, so a NaN threshold puts all rows into one cluster.
    if (std::isnan(threshold))
        return std::numeric_limits<double>::infinity();
    if (std::abs(threshold) > 1)
        logger_.debug("Clustering threshold " + formatDouble(threshold) +
                      " outside cosine range; clamping to [-1, 1]");
    const double c = std::clamp(threshold, -1.0, 1.0);
    // For unit vectors |a - b|^2 = 2 - 2c, so similarity 0.5 becomes distance 1, 1 becomes 0 and
    // -1 becomes 2.
    return std::sqrt(std::max(0.0, 2 - 2 * c));
}

std::vector<std::int64_t> AHCClustering::flatLabels(const std::vector<double>& table, std::size_t n,
                                                    double cut) {
    if (n < 1)
        return {};
    if (n == 1)
        return {0};
    const std::size_t nodes = 2 * n - 1;
    std::vector<std::int64_t> left(nodes, -1), right(nodes, -1);
    std::vector<double> distance(nodes, 0.0);
    // Ids below n are rows and n + i is the result of merge i, so the last node is the root. With
    // n = 3, merges {0, 1, 0.2, 2} and {2, 3, 0.9, 3} and cut 0.5, node 4 is split, node 3 is
    // taken whole and the labels are {0, 0, 1}.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        left[n + i] = static_cast<std::int64_t>(table[4 * i]);
        right[n + i] = static_cast<std::int64_t>(table[4 * i + 1]);
        distance[n + i] = table[4 * i + 2];
    }
    const auto node = [&](std::int64_t id) {
        return id >= 0 && static_cast<std::size_t>(id) < nodes;
    };
    std::vector<std::int64_t> labels(n, -1);
    std::int64_t next = 0;
    std::vector<std::int64_t> stack = {static_cast<std::int64_t>(nodes - 1)};
    std::vector<std::int64_t> walk;
    // An explicit stack, since a chain of merges can make the tree n - 1 levels deep.
    while (!stack.empty()) {
        const std::int64_t id = stack.back();
        stack.pop_back();
        if (!node(id))
            continue;
        const auto u = static_cast<std::size_t>(id);
        if (u < n) {
            if (labels[u] < 0)
                labels[u] = next++;
        } else if (distance[u] <= cut) {
            // Taken whole at this node's own distance, inversions below it included.
            walk.assign(1, id);
            while (!walk.empty()) {
                const std::int64_t w = walk.back();
                walk.pop_back();
                if (!node(w))
                    continue;
                const auto x = static_cast<std::size_t>(w);
                if (x < n) {
                    labels[x] = next;
                } else {
                    walk.push_back(left[x]);
                    walk.push_back(right[x]);
                }
            }
            ++next;
        } else {
            if (left[u] >= 0)
                stack.push_back(left[u]);
            if (right[u] >= 0)
                stack.push_back(right[u]);
        }
    }
    // Rows that no walk reached, as with an id out of range in the table, get a label each.
    for (auto& label : labels)
        if (label < 0)
            label = next++;
    return labels;
}

std::vector<std::int64_t> AHCClustering::compactLabels(const std::vector<std::int64_t>& labels) {
    std::map<std::int64_t, std::int64_t> dense;
    std::vector<std::int64_t> out;
    out.reserve(labels.size());
    // Numbers labels by first appearance, {5, 2, 5} giving {0, 1, 0}: size() is read before the
    // insertion, and a known label keeps its number. flatLabels visits the right branch first, so
    // its own numbers need not follow row order.
    for (const std::int64_t label : labels)
        out.push_back(
            dense.try_emplace(label, static_cast<std::int64_t>(dense.size())).first->second);
    return out;
}

std::vector<std::int64_t> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddings,
                                                 double threshold) const {
    const std::size_t n = embeddings.size();
    if (n == 0)
        return {};
    const std::size_t dimension = embeddings.front().size();
    // Without coordinates nothing tells the rows apart, so all share label 0.
    if (dimension == 0)
        return std::vector<std::int64_t>(n, 0);
    if (n == 1)
        return {0};
    logger_.debug("Agglomerative Hierarchical Clustering: begin");
    const std::vector<double> matrix = normalizeRows(embeddings, dimension);
    std::vector<double> table(4 * (n - 1), 0.0);
    const std::uint32_t status =
        centroidLinkage(matrix.data(), n, dimension, table.data(), table.size());
    std::vector<std::int64_t> result;
    if (status != 0) {
        logger_.error("fastcluster failed with status " + std::to_string(status));
        result.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            result[i] = static_cast<std::int64_t>(i);
    } else {
        result = compactLabels(flatLabels(table, n, distanceThreshold(threshold)));
    }
    logger_.debug("Agglomerative Hierarchical Clustering: end");
    return result;
}

}  // namespace murmeltide
