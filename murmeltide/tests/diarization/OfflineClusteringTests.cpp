/*
 * Exercises the clustering behind offline diarization, from the raw centroid merge table up to
 * refined speaker labels. Vectors go through normalizeRows and centroidLinkage, the table is cut
 * into flat labels, and compactLabels makes two labelings comparable by grouping instead of by
 * number. KMeansClustering and VBxClustering run on synthetic groups whose true membership is
 * known from the row index, with fixed seeds so that a run can be repeated.
 * SpeakerCountConstraints supplies the bounds that clusterWithinBounds enforces. LogCapture
 * objects are created before the calls whose warnings they are asked about.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include <nlohmann/json.hpp>

#include "LogCapture.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/diarization/offline/OfflineClustering.hpp"

namespace murmeltide {
namespace {

using testing::LogCapture;
using Rows = std::vector<std::vector<double>>;
using Labels = std::vector<std::int64_t>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Rows are dealt out in turn, so row i belongs to group i % groupsCount. The tests lean on that
// order to build true labels: with three groups, rows 0, 3 and 6 belong together.
Rows groups(std::size_t perGroup, std::size_t groupsCount, std::size_t dim, double spread,
            std::uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal;
    Rows centres(groupsCount, std::vector<double>(dim));
    for (auto& c : centres)
        for (double& x : c)
            x = normal(random);
    Rows rows;
    for (std::size_t i = 0; i < perGroup * groupsCount; ++i) {
        // Copies the centre, so the jitter added below does not shift it for later rows of the
        // same group.
        std::vector<double> r = centres[i % groupsCount];
        for (double& x : r)
            x += spread * normal(random);
        rows.push_back(r);
    }
    return rows;
}

// Made once by bench/centroid_linkage_peer.py from fastcluster.
TEST(CentroidLinkage, MatchesTheReferenceMergeTableAndCut) {
    std::ifstream in(MURMELTIDE_DIARIZATION_DATA "/centroid-linkage-300.json");
    ASSERT_TRUE(in);
    const auto fixture = nlohmann::json::parse(in);
    const Rows vectors = fixture.at("vectors").get<Rows>();
    const Rows table = fixture.at("mergeTable").get<Rows>();
    const std::size_t n = vectors.size();
    const std::size_t dim = vectors[0].size();

    // The linkage reads one flat block of n * dim values, not a vector of rows, and normalizeRows
    // returns that form.
    const std::vector<double> unit = AHCClustering::normalizeRows(vectors, dim);
    // Joining n points takes n - 1 merges, and each merge takes four numbers: the two nodes
    // joined, their distance and the size of the new node.
    std::vector<double> ours(4 * (n - 1), 0.0);
    ASSERT_EQ(centroidLinkage(unit.data(), n, dim, ours.data(), ours.size()), 0u);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // Later merges refer to nodes made by earlier ones, so a wrong node number would make the
        // rest of the table meaningless, and the test stops there. Distances below get a tolerance
        // for rounding instead.
        ASSERT_EQ(ours[4 * i], table[i][0]) << "merge " << i;
        ASSERT_EQ(ours[4 * i + 1], table[i][1]) << "merge " << i;
        EXPECT_NEAR(ours[4 * i + 2], table[i][2], 1e-9) << "merge " << i;
        EXPECT_EQ(ours[4 * i + 3], table[i][3]) << "merge " << i;
    }
    // Both sides are numbered by first appearance, so the comparison is about which vectors share
    // a cluster and not about the numbers the fixture happens to use.
    const Labels expected = AHCClustering::compactLabels(fixture.at("labels").get<Labels>());
    EXPECT_EQ(AHCClustering().cluster(vectors, 0.6), expected);
}

TEST(CentroidLinkage, StatusCodes) {
    // Three points in the plane, the last with a NaN. Calls that pass a count of 2 do not include
    // that third point.
    std::vector<double> data = {0, 1, 1, 0, nan, 0};
    std::vector<double> out(8, 0.0);
    EXPECT_EQ(centroidLinkage(nullptr, 2, 2, out.data(), 4), 1u);
    EXPECT_EQ(centroidLinkage(data.data(), 2, 0, out.data(), 4), 1u);
    // The count is refused with 2 although the output length of 4 is far too short as well, so the
    // count check comes before the length check that gives 3.
    EXPECT_EQ(centroidLinkage(data.data(), 3000000000ULL, 2, out.data(), 4), 2u);
    // A single point has nothing to merge, so an output length of zero is enough.
    EXPECT_EQ(centroidLinkage(data.data(), 1, 2, out.data(), 0), 0u);
    // Three points need 4 * 2 = 8 slots. Seven give status 3, and with all eight the call gets as
    // far as the NaN and gives 5.
    EXPECT_EQ(centroidLinkage(data.data(), 3, 2, out.data(), 7), 3u);
    EXPECT_EQ(centroidLinkage(data.data(), 3, 2, out.data(), 8), 5u);
    // This call comes last because the checks below read what it writes: points 0 and 1, at (0, 1)
    // and (1, 0), joined at sqrt(2) into a node of size 2.
    EXPECT_EQ(centroidLinkage(data.data(), 2, 2, out.data(), 4), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_NEAR(out[2], std::sqrt(2.0), 1e-15);
    EXPECT_EQ(out[3], 2);
}

TEST(AHCClustering, SmallCasesThresholdsAndFailure) {
    LogCapture log;
    const AHCClustering ahc;
    EXPECT_TRUE(ahc.cluster({}, 0.6).empty());
    // Rows without any features cannot be told apart, so they share cluster 0.
    EXPECT_EQ(ahc.cluster({{}, {}, {}}, 0.6), (Labels{0, 0, 0}));
    EXPECT_EQ(ahc.cluster({{1, 2}}, 0.6), (Labels{0}));
    const Rows pair = {{1, 0}, {1, 0}}, orthogonal = {{1, 0}, {0, 1}};
    EXPECT_EQ(ahc.cluster(pair, 0.6), (Labels{0, 0}));
    EXPECT_EQ(ahc.cluster(orthogonal, 0.6), (Labels{0, 1}));
    // A cosine threshold of 1 leaves a distance of 0. The rows (1, 0) and (2, 0) still join,
    // because their lengths are normalised away first.
    EXPECT_EQ(ahc.cluster({{1, 0}, {2, 0}, {0, 1}}, 1.0), (Labels{0, 0, 1}));
    // A cosine of -1 corresponds to distance 2, the widest two unit vectors can be apart, so even
    // orthogonal rows at sqrt(2) join. A NaN threshold ends in the same single cluster.
    EXPECT_EQ(ahc.cluster(orthogonal, -1), (Labels{0, 0}));
    EXPECT_EQ(ahc.cluster(orthogonal, nan), (Labels{0, 0}));
    // After clamping to 1 the cut is at distance 0, so the first two rows stay apart although they
    // are nearly parallel.
    EXPECT_EQ(ahc.cluster({{1, 0}, {0.99, 0.01}, {0, 1}}, 1.5), (Labels{0, 1, 2}));
    EXPECT_TRUE(log.contains("OfflineAHC",
                             "Clustering threshold 1.5 outside cosine range; clamping to [-1, 1]"));
    // For unit vectors, a cosine c is a Euclidean distance of sqrt(2 - 2c): 0.6 gives sqrt(0.8),
    // about 0.8944, and 0 gives sqrt(2).
    EXPECT_NEAR(ahc.distanceThreshold(0.6), 0.894427190999916, 1e-12);
    EXPECT_EQ(ahc.distanceThreshold(0), std::sqrt(2.0));
    // A NaN embedding fails the linkage: one cluster each.
    EXPECT_EQ(ahc.cluster({{1, 0}, {nan, 0}, {1, 0}}, 0.6), (Labels{0, 1, 2}));
    EXPECT_TRUE(log.contains("OfflineAHC", "fastcluster failed with status 5"));
}

TEST(AHCClustering, CutUsesEachNodesOwnDistance) {
    // Node 4 = (0, 1) at 0.5; node 5 = (2, 4) at 0.3, an inversion under 6 = (3, 5) at 0.9.
    const std::vector<double> table = {0, 1, 0.5, 2, 2, 4, 0.3, 3, 3, 5, 0.9, 4};
    // Node 4 lies above the cut at 0.5, yet its points 0 and 1 stay together, since their parent
    // node 5 is tested by its own 0.3. Point 3 joins at 0.9 and is left alone.
    EXPECT_EQ(AHCClustering::compactLabels(AHCClustering::flatLabels(table, 4, 0.4)),
              (Labels{0, 0, 0, 1}));  // 5 lies within the cut and stays whole
    EXPECT_EQ(AHCClustering::compactLabels(AHCClustering::flatLabels(table, 4, 0.2)),
              (Labels{0, 1, 2, 3}));
    // Numbers are given in order of first appearance: 7 becomes 0, 3 becomes 1 and 9 becomes 2.
    EXPECT_EQ(AHCClustering::compactLabels({7, 7, 3, 9, 3}), (Labels{0, 0, 1, 2, 1}));
}

TEST(KMeansClustering, EdgesAndReproducibility) {
    const Rows points = groups(20, 3, 8, 0.2, 1);
    EXPECT_TRUE(KMeansClustering::cluster({}, 3, 100).labels.empty());
    // Asking for zero clusters still labels every row, all with 0. Labels(60, 0) in round brackets
    // means sixty zeros.
    EXPECT_EQ(KMeansClustering::cluster(points, 0, 100).labels, Labels(60, 0));
    EXPECT_TRUE(KMeansClustering::cluster({{}, {}}, 2, 100).centroids.empty());
    const Rows three = {{3, 0}, {0, 4}, {1, 1}};
    // With five clusters wanted and three points at hand, each point becomes its own cluster.
    const KMeansResult identity = KMeansClustering::cluster(three, 5, 100, 9);
    EXPECT_EQ(identity.labels, (Labels{0, 1, 2}));
    EXPECT_EQ(identity.centroids, three);  // as given, not normalised
    // With no iterations the labels stay at their initial 0, but three starting centroids have
    // been picked already.
    const KMeansResult none = KMeansClustering::cluster(points, 3, 0, 4);
    EXPECT_EQ(none.labels, Labels(60, 0));
    EXPECT_EQ(none.centroids.size(), 3u);

    const KMeansResult a = KMeansClustering::cluster(points, 3, 100, 11);
    EXPECT_EQ(a.labels, KMeansClustering::cluster(points, 3, 100, 11).labels);
    EXPECT_EQ(a.centroids, KMeansClustering::cluster(points, 3, 100, 11).centroids);
    // Leaving out the seed gives the same labels as seed 0.
    EXPECT_EQ(KMeansClustering::cluster(points, 3, 100).labels,
              KMeansClustering::cluster(points, 3, 100, 0).labels);
    // Well separated groups come out whole with restarts.
    const KMeansResult best = KMeansClustering::clusterWithRestarts(points, 3, 100, 10, 0);
    // Cluster numbers depend on the seeding, so each row is compared with the first row of its
    // group, at i % 3, and not with a fixed number.
    for (std::size_t i = 3; i < points.size(); ++i)
        EXPECT_EQ(best.labels[i], best.labels[i % 3]) << i;
    EXPECT_NE(best.labels[0], best.labels[1]);
    EXPECT_NE(best.labels[1], best.labels[2]);
}

TEST(KMeansClustering, GeneratorIsMmixWithUnbiasedDraws) {
    KMeansSeededGenerator g(0);
    // Each step multiplies the state by one constant and adds another. From state 0 the product
    // vanishes, so the first value is the added constant itself, and the second wraps modulo 2^64
    // as unsigned arithmetic does.
    EXPECT_EQ(g.next(), 1442695040888963407ULL);
    EXPECT_EQ(g.next(), 1442695040888963407ULL * 6364136223846793005ULL + 1442695040888963407ULL);
    KMeansSeededGenerator d(5);
    for (int i = 0; i < 1000; ++i)
        EXPECT_LT(d.draw(7), 7u);
    EXPECT_EQ(KMeansSeededGenerator(1).draw(1), 0u);
}

TEST(SpeakerCountConstraints, ResolutionTable) {
    LogCapture log;
    using Opt = std::optional<std::int64_t>;
    struct Row {
        std::int64_t n;
        Opt num, min, max;
        Opt wantNum;
        std::int64_t wantMin, wantMax;
    };
    // Columns follow the struct: count, the three requests, then the three results. The third row
    // has a minimum of 5 over a maximum of 3, so the minimum drops to 3, and equal bounds become
    // an exact count. In the last row two items cannot form three speakers, so the request falls
    // to 2.
    const Row rows[] = {
        {10, {}, {}, 4, {}, 1, 4},  {10, 3, {}, {}, 3, 3, 3}, {10, {}, 5, 3, 3, 3, 3},
        {10, {}, 0, {}, {}, 1, 10}, {10, {}, {}, 0, 1, 1, 1}, {2, 3, {}, {}, 2, 2, 2},
    };
    for (const Row& r : rows) {
        const auto c = SpeakerCountConstraints::resolve(r.n, r.num, r.min, r.max);
        EXPECT_EQ(c.numSpeakers, r.wantNum);
        EXPECT_EQ(c.minSpeakers, r.wantMin);
        EXPECT_EQ(c.maxSpeakers, r.wantMax);
    }
    EXPECT_TRUE(log.contains("SpeakerCountConstraints",
                             "minSpeakers (5) > maxSpeakers (3); clamping minSpeakers to 3"));
}

// The default psi size of 4 matches the four-value features used below. Another size brings on the
// fallback to identity.
VBxClustering vbx(std::int64_t maxIterations = 20, std::size_t psiSize = 4) {
    OfflineDiarizerConfig config;
    config.vbx.maxIterations = maxIterations;
    return VBxClustering(config, std::vector<double>(psiSize, 2.0));
}

TEST(VBxClustering, EdgeCases) {
    LogCapture log;
    EXPECT_EQ(vbx().cluster({}, {}).numClusters, 0);
    EXPECT_TRUE(vbx().cluster({{}, {}}, {0, 0}).gamma.empty());
    EXPECT_TRUE(log.contains("OfflineVBx", "VBx received empty feature vectors"));

    // Two groups far apart against the PLDA's across-speaker spread, as distinct voices are.
    Rows features = groups(10, 2, 4, 0.01, 3);
    for (auto& row : features)
        for (double& x : row)
            x *= 10;
    const VBxOutput one = vbx().cluster(features, Labels(20, 0));
    EXPECT_EQ(one.numClusters, 1);
    EXPECT_EQ(one.pi, std::vector<double>{1.0});
    EXPECT_EQ(one.hardClusters, std::vector<Labels>{Labels(20, 0)});

    // The labels alternate just as groups() deals out its rows, so this warm start is already the
    // right answer.
    Labels warm(20);
    for (std::size_t i = 0; i < 20; ++i)
        warm[i] = static_cast<std::int64_t>(i % 2);
    // Without iterations no ELBO is recorded, and the hard labels come straight from the warm
    // start.
    const VBxOutput none = vbx(0).cluster(features, warm);
    EXPECT_TRUE(none.elbos.empty());
    EXPECT_EQ(none.hardClusters[0], warm);
    EXPECT_EQ(vbx(1).cluster(features, warm).elbos.size(), 1u);
    const VBxOutput full = vbx(20).cluster(features, warm);
    EXPECT_GE(full.elbos.size(), 2u);
    EXPECT_LE(full.elbos.size(), 20u);
    EXPECT_EQ(full.hardClusters[0], warm);  // two tight groups keep their warm start
    EXPECT_NEAR(full.pi[0] + full.pi[1], 1.0, 1e-12);

    const VBxOutput identity = vbx(20, 64).cluster(features, warm);
    EXPECT_TRUE(log.contains(
        "OfflineVBx",
        "PLDA psi dimension (64) mismatches rho dimension (4); falling back to identity"));
    OfflineDiarizerConfig config;
    const VBxOutput ones =
        VBxClustering(config, std::vector<double>(4, 1.0)).cluster(features, warm);
    // A psi of ones is what the identity fallback amounts to, so both runs must agree exactly.
    EXPECT_EQ(identity.elbos, ones.elbos);
    EXPECT_EQ(identity.hardClusters, ones.hardClusters);
    // A warm-start cluster that ends empty still counts.
    Labels three = warm;
    // Label 2 starts with row 0 as its one member, a row that really belongs to the group of label
    // 0.
    three[0] = 2;
    EXPECT_EQ(vbx().cluster(features, three).numClusters, 3);
}

TEST(VBxClustering, RangeChecksAndBoundsReclustering) {
    LogCapture log;
    // Each size is checked before any buffer is read, frames first, then speakers, then the
    // feature width; a product of speakers and width past 32 bits is refused too.
    struct Range {
        std::int64_t N, S, D;
        const char* text;
    };
    const Range ranges[] = {
        {3000000000LL, 3000000000LL, 3000000000LL, "VBx frame count exceeds supported range"},
        {1, 3000000000LL, 3000000000LL, "VBx speaker count exceeds supported range"},
        {1, 1, 3000000000LL, "VBx feature dimension exceeds supported range"},
        {1, 65536, 65536, "VBx speaker count exceeds supported range"},
    };
    for (const Range& r : ranges) {
        try {
            // The call takes r.D ahead of r.S, the reverse of their order in the struct. Its
            // buffers are empty, so the sizes must be refused before anything is read.
            VBxClustering::variationalBayes({}, r.N, r.D, {}, {}, r.S, 1e-4, 0.07, 0.8, 7, 1);
            ADD_FAILURE() << "accepted " << r.text;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.kind(), ASRError::Kind::processingFailed);
            EXPECT_EQ(std::string(e.what()), std::string("ASR processing failed: ") + r.text);
        }
    }
    const Rows features = groups(6, 5, 4, 0.05, 5);
    Labels five(30);
    for (std::size_t i = 0; i < 30; ++i)
        five[i] = static_cast<std::int64_t>(i % 5);
    const auto bounds = SpeakerCountConstraints::resolve(30, {}, 1, 3);
    // The five warm labels match the five true groups, so refinement ends with more speakers than
    // the upper bound of 3 and forces the re-clustering.
    const VBxOutput out = vbx().clusterWithinBounds(features, features, five, bounds);
    EXPECT_TRUE(
        log.contains("OfflineVBx", "Speaker count 5 outside bounds [1, 3]; re-clustering to 3"));
    EXPECT_EQ(out.numClusters, 3);
    EXPECT_TRUE(out.wasAdjusted);
    EXPECT_EQ(out.originalClusterCount, 5);
    EXPECT_EQ(out.centroids.size(), 3u);
    EXPECT_EQ(*std::max_element(out.hardClusters[0].begin(), out.hardClusters[0].end()), 2);
    EXPECT_EQ(out.gamma.size(), 30u);

    const Labels two(10, 0);
    // The first ten rows hold two from each of the five groups, enough variety to be split into
    // four clusters.
    const Rows ten(features.begin(), features.begin() + 10);
    Labels warm2 = two;
    // Just two clusters in the warm start, below the minimum of 4, so the count has to be raised
    // this time.
    warm2[1] = 1;
    const VBxOutput up =
        vbx().clusterWithinBounds(ten, ten, warm2, SpeakerCountConstraints::resolve(10, {}, 4, {}));
    EXPECT_EQ(up.numClusters, 4);
    EXPECT_FALSE(vbx().clusterWithinBounds(features, features, five, std::nullopt).wasAdjusted);
}

}  // namespace
}  // namespace murmeltide
