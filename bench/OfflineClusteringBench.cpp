// The offline diarizer's clustering beside its peers, each peer timed inside its own Python
// process (python3-fastcluster, python3-numpy and python3-scipy from Debian): centroid linkage of
// 2,000 x 256 unit vectors beside fastcluster, k-means (k 10, 100 iterations, 10 restarts) and
// VBx (N 2,000, D 128, 20 clusters, 20 iterations) beside numpy running the same steps.
// Counters: both medians, the ratio ours / peer, and how far the results differ.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PythonPeers.h"
#include "murmeltide/diarization/offline/OfflineClustering.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

using namespace bench::peers;

std::string python() {
    return bench::peers::python("CLUSTERING_PYTHON");
}
fs::path folder() {
    return bench::peers::folder("murmeltide-bench-clustering");
}

using Rows = std::vector<std::vector<double>>;

// Unit vectors around `groups` centres, as speaker embeddings of a recording lie.
Rows voices(std::size_t n, std::size_t dim, std::size_t groups, double spread, unsigned seed) {
    // The engine starts from the caller's seed, so a benchmark clusters the same rows on every run
    // with one standard library, and its input does not change between our side and the peer's.
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal;
    Rows centres(groups, std::vector<double>(dim));
    for (auto& c : centres)
        for (double& x : c)
            x = normal(random);
    Rows rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The centre is copied before noise is added, so rows of one group share an unchanged
        // centre. `groups` must not be zero, as it is the divisor here.
        rows[i] = centres[random() % groups];
        double sum = 0;
        // The squared length is summed after the noise, so the second loop divides by the final
        // length. Noise is per coordinate: at spread 0.6 and 256 dimensions it is about 0.6 * 16 =
        // 9.6 long beside a centre of about 16.
        for (double& x : rows[i]) {
            x += spread * normal(random);
            sum += x * x;
        }
        for (double& x : rows[i])
            x /= std::sqrt(sum);
    }
    return rows;
}

// Row-major, row i starting at i * dim: 2,000 rows of 256 make 512,000 doubles.
std::vector<double> flat(const Rows& rows) {
    std::vector<double> out;
    for (const auto& r : rows)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

void BM_CentroidLinkageBesideFastcluster(benchmark::State& state) {
    const std::size_t n = 2000, dim = 256;
    const std::vector<double> data = flat(voices(n, dim, 12, 0.6, 1));
    const fs::path in = folder() / "linkage.f64", out = folder() / "linkage-peer.f64";
    writeFlat(in, data);
    // The shape is spelled out in the command, so a change to `n` or `dim` has to be made here
    // too.
    const std::string command = python() + " '" PEER_LINKAGE_SCRIPT "' linkage '" + in.string() +
                                "' 2000 256 '" + out.string() + "' 3";
    // n - 1 merges of four values each, 7,996 doubles for 2,000 points. The check below reads
    // columns 0 and 1 as the merged pair and column 2 as its distance.
    std::vector<double> table(4 * (n - 1));
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        std::vector<double> round;
        for (int i = 0; i < 3; ++i)
            round.push_back(
                seconds([&] { centroidLinkage(data.data(), n, dim, table.data(), table.size()); }));
        // The median of three calls keeps one slow call from setting the iteration's figure. Given
        // as manual time, it also leaves the peer's process out of the time the benchmark reports.
        ours.push_back(median(round));
        state.SetIterationTime(ours.back());
        double t = 0;
        if (!peerSeconds(command, folder() / "linkage.txt", t))
            return state.SkipWithError("fastcluster did not run (python3-fastcluster installed?)");
        theirs.push_back(t);
    }
    // This file and `table` both outlive the loop, so the last round's results are compared. The
    // size is checked first because the loop below indexes both by the same i.
    const std::vector<double> reference = readDoubles(out);
    if (reference.size() != table.size())
        return state.SkipWithError("fastcluster's table has another shape");
    double worst = 0, samePairs = 1;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        worst = std::max(worst, std::fabs(reference[4 * i + 2] - table[4 * i + 2]));
        // Pairs are compared exactly and by position: the same merge with its two members swapped
        // counts as different. Distances may differ by rounding, so they get a largest difference
        // instead.
        if (reference[4 * i] != table[4 * i] || reference[4 * i + 1] != table[4 * i + 1])
            samePairs = 0;
    }
    report(state, "fastcluster", ours, theirs);
    state.counters["max_distance_diff"] = worst;
    state.counters["same_merges"] = samePairs;
}
BENCHMARK(BM_CentroidLinkageBesideFastcluster)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_KMeansBesideNumpy(benchmark::State& state) {
    const std::size_t n = 2000, dim = 256;
    const Rows points = voices(n, dim, 10, 1.0, 2);
    const fs::path in = folder() / "kmeans.f64", out = folder() / "kmeans-peer.f64";
    writeFlat(in, flat(points));
    const std::string command = python() + " '" PEER_VBX_KMEANS_SCRIPT "' kmeans '" + in.string() +
                                "' 2000 256 10 100 10 '" + out.string() + "' 1";
    KMeansResult result;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        ours.push_back(seconds(
            [&] { result = KMeansClustering::clusterWithRestarts(points, 10, 100, 10, 0); }));
        state.SetIterationTime(ours.back());
        double t = 0;
        if (!peerSeconds(command, folder() / "kmeans.txt", t))
            return state.SkipWithError("numpy did not run (python3-numpy installed?)");
        theirs.push_back(t);
    }
    const std::vector<double> reference = readDoubles(out);
    // `same` is also the loop condition, so a result of the wrong size is never indexed. Labels
    // must match by number: the same grouping with clusters 0 and 1 exchanged gives 0.
    double same = reference.size() == n ? 1 : 0;
    for (std::size_t i = 0; same && i < n; ++i)
        if (reference[i] != static_cast<double>(result.labels[i]))
            same = 0;
    report(state, "numpy", ours, theirs);
    state.counters["same_labels"] = same;
}
BENCHMARK(BM_KMeansBesideNumpy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_VBxBesideNumpy(benchmark::State& state) {
    const std::size_t n = 2000, dim = 128, speakers = 20;
    Rows features = voices(n, dim, 8, 0.8, 3);
    for (auto& row : features)
        for (double& x : row)
            x *= 12;  // PLDA features spread well beyond unit length
    std::vector<double> psi(dim);
    // Falls from 40 at d = 0 through 20 at d = 5 to about 1.5 at d = 127.
    for (std::size_t d = 0; d < dim; ++d)
        psi[d] = 40.0 / (1.0 + static_cast<double>(d) * 0.2);
    std::vector<std::int64_t> labels(n);
    // Round robin, 100 rows to each of the 20 clusters, whatever voice a row came from, so the
    // start gives no hint of the 8 groups.
    for (std::size_t i = 0; i < n; ++i)
        labels[i] = static_cast<std::int64_t>(i % speakers);
    const fs::path in = folder() / "vbx.f64", out = folder() / "vbx-peer.f64";
    writeFlat(in, flat(features));
    writeFlat(folder() / "vbx-psi.f64", psi);
    writeFlat(folder() / "vbx-labels.i64", labels);
    const std::string command = python() + " '" PEER_VBX_KMEANS_SCRIPT "' vbx '" + in.string() +
                                "' 2000 128 '" + (folder() / "vbx-psi.f64").string() + "' '" +
                                (folder() / "vbx-labels.i64").string() + "' 20 '" + out.string() +
                                "' 3";
    OfflineDiarizerConfig config;
    config.vbx.maxIterations = 20;
    const VBxClustering vbx(config, psi);
    VBxOutput result;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        std::vector<double> round;
        for (int i = 0; i < 3; ++i)
            round.push_back(seconds([&] { result = vbx.cluster(features, labels); }));
        ours.push_back(median(round));
        state.SetIterationTime(ours.back());
        double t = 0;
        if (!peerSeconds(command, folder() / "vbx.txt", t))
            return state.SkipWithError("numpy did not run (python3-numpy installed?)");
        theirs.push_back(t);
    }
    const std::vector<double> reference = readDoubles(out);
    // The peer's file holds n labels, then one ELBO for each of ours: 2,020 values after 20
    // iterations. A peer with another number of ELBOs fails here.
    double same = reference.size() == n + result.elbos.size() ? 1 : 0, worst = 0;
    for (std::size_t i = 0; same && i < n; ++i)
        if (reference[i] != static_cast<double>(result.hardClusters[0][i]))
            same = 0;
    // Runs only when the labels agree, so `elbo_rel_diff` means something only beside
    // `same_labels` 1. The difference is relative, 0.5 on 5,000 giving 0.0001, and absolute for
    // ELBOs below 1 in size, which avoids dividing by nearly zero.
    for (std::size_t i = 0; same && i < result.elbos.size(); ++i)
        worst = std::max(worst, std::fabs(reference[n + i] - result.elbos[i]) /
                                    std::max(1.0, std::fabs(result.elbos[i])));
    report(state, "numpy", ours, theirs);
    state.counters["same_labels"] = same;
    state.counters["elbo_rel_diff"] = worst;
    state.counters["iterations"] = static_cast<double>(result.elbos.size());
}
BENCHMARK(BM_VBxBesideNumpy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
