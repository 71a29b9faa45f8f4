/*
 * Refines a rough speaker labelling of feature frames by variational Bayes, and turns to k-means
 * when the resulting count breaks the caller's limits. `clusterWithinBounds` starts from
 * `cluster`, which flattens the features, turns the labels into starting responsibilities and
 * passes both to `variationalBayes`. The distinct labels settle the number of speaker columns,
 * which the iterations never change. If the size checks raise an `ASRError`, `cluster` logs it and
 * carries on with the starting responsibilities.
 */
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <Eigen/Core>

#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/diarization/offline/OfflineClustering.hpp"

namespace murmeltide {
namespace {

using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
constexpr std::int64_t int32Max = 2147483647;
constexpr double log2Pi = 1.8378770664093453;

bool positiveFinite(double s) {
    return s > 0 && std::isfinite(s);
}

// Softmax of one row in place; the log of its normaliser plus the shift, or the shift alone
// when the normaliser is unusable (the row is then uniform).
double softmaxRow(double* row, Eigen::Index S) {
    // With the largest entry subtracted no exponent is above zero, so exp cannot overflow: {1000,
    // 999} becomes {1, 0.368}, the sum is 1.368 and the result 0.313 + 1000. A NaN sum fails the
    // check and takes the uniform branch.
    Eigen::Map<Eigen::VectorXd> v(row, S);
    const double m = v.maxCoeff();
    v = (v.array() - m).exp();
    const double s = v.sum();
    if (positiveFinite(s)) {
        v /= s;
        return std::log(s) + m;
    }
    v.setConstant(1.0 / static_cast<double>(S));
    return m;
}

}  // namespace

// Alternates between fitting a Gaussian posterior per speaker to the responsibilities and
// recomputing the responsibilities from those posteriors. `X` is N rows of D and `gamma0` N rows
// of S, both row-major; the caller guarantees these lengths and at least D entries in `psi`.
VBxClustering::VBResult VBxClustering::variationalBayes(
    const std::vector<double>& X, std::int64_t N, std::int64_t D, const std::vector<double>& psi,
    std::vector<double> gamma0, std::int64_t S, double tolerance, double Fa, double Fb,
    double smoothing, std::int64_t maxIterations) {
    if (N < 0 || N > int32Max)
        throw ASRError::processingFailed("VBx frame count exceeds supported range");
    if (S < 0 || S > int32Max)
        throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    if (D < 0 || D > int32Max)
        throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
    if (S * D > int32Max)
        throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    const auto n = static_cast<Eigen::Index>(N), d = static_cast<Eigen::Index>(D),
               s = static_cast<Eigen::Index>(S);
    // A view, not a copy: later writes to `gamma` land in `gamma0`, which is why moving `gamma0`
    // out at the end returns the final responsibilities.
    Eigen::Map<Matrix> gamma(gamma0.data(), n, s);
    const double uniform = 1.0 / static_cast<double>(S);

    // Softens hard starting rows so that frames can still change speaker: with smoothing 7, {1, 0,
    // 0} becomes about {0.998, 0.001, 0.001}. An all-zero row comes out uniform, and a negative
    // smoothing skips the step.
    if (smoothing >= 0) {
        for (Eigen::Index t = 0; t < n; ++t) {
            gamma.row(t) *= smoothing;
            softmaxRow(gamma.row(t).data(), s);
        }
    }
    for (Eigen::Index t = 0; t < n; ++t) {
        const double sum = gamma.row(t).sum();
        if (positiveFinite(sum))
            gamma.row(t) /= sum;
        else
            gamma.row(t).setConstant(uniform);
    }
    Eigen::VectorXd pi = Eigen::VectorXd::Constant(s, uniform);
    Eigen::VectorXd phi(d);
    for (Eigen::Index k = 0; k < d; ++k)
        phi[k] = std::max(psi[static_cast<std::size_t>(k)], 1e-12);
    const Eigen::Map<const Matrix> x(X.data(), n, d);
    const Matrix rho = x * phi.cwiseSqrt().asDiagonal();
    // The part of a frame's log-likelihood that is the same for all speakers: it cancels in the
    // softmax but still counts in the bound.
    const Eigen::VectorXd G =
        -0.5 * (x.rowwise().squaredNorm().array() + static_cast<double>(D) * log2Pi).matrix();

    VBResult result;
    if (maxIterations <= 0) {
        result.gamma = std::move(gamma0);
        result.pi.assign(pi.data(), pi.data() + s);
        return result;
    }
    result.elbos.reserve(static_cast<std::size_t>(maxIterations));
    const double ratio = Fa / Fb;
    Matrix invL(s, d), alpha(s, d), F(s, d), logp(n, s);
    Eigen::VectorXd Ns(s), E(s);
    for (std::int64_t ii = 0; ii < maxIterations; ++ii) {
        Ns = gamma.colwise().sum().transpose();
        for (Eigen::Index k = 0; k < s; ++k)
            for (Eigen::Index j = 0; j < d; ++j) {
                // A speaker holding no frames gets q = 1, hence the prior variance of 1. With
                // ratio 0.5, 10 frames and phi 2, q is 11 and the variance about 0.09.
                const double q = 1 + ratio * Ns[k] * phi[j];
                invL(k, j) = q <= 1e-12 ? 1e12 : 1 / q;
            }
        F.noalias() = gamma.transpose() * rho;
        alpha = ratio * invL.cwiseProduct(F);
        E = ((invL.array() + alpha.array().square()).matrix() * phi);
        logp.noalias() = rho * alpha.transpose();
        logp = Fa * ((logp.rowwise() - 0.5 * E.transpose()).colwise() + G);
        Eigen::RowVectorXd lpi(s);
        // The floor holds the log at about -18.4 or above when a speaker's weight has sunk to
        // zero; `pi` itself is not raised.
        for (Eigen::Index k = 0; k < s; ++k)
            lpi[k] = std::log(std::max(pi[k], 1e-8));
        double ell = 0;
        for (Eigen::Index t = 0; t < n; ++t) {
            gamma.row(t) = logp.row(t) + lpi;
            ell += softmaxRow(gamma.row(t).data(), s);
        }
        pi = gamma.colwise().sum().transpose();
        const double total = pi.sum();
        if (positiveFinite(total))
            pi /= total;
        else
            pi.setConstant(uniform);
        // The bracket is minus twice the divergence from a standard normal prior: variance 1 and
        // mean 0 add 0 - 1 - 0 + 1 = 0 per dimension, and any other posterior lowers the bound.
        const double elbo = ell + (Fb / 2) * (invL.array().log().sum() - invL.sum() -
                                              alpha.squaredNorm() + static_cast<double>(S * D));
        result.elbos.push_back(elbo);
        // The newest value is already stored, so the previous one is second from the end. The
        // first round has nothing to compare with.
        if (ii > 0 && std::abs(elbo - result.elbos[result.elbos.size() - 2]) < tolerance)
            break;
    }
    result.gamma = std::move(gamma0);
    result.pi.assign(pi.data(), pi.data() + s);
    return result;
}

VBxOutput VBxClustering::cluster(const std::vector<std::vector<double>>& features,
                                 const std::vector<std::int64_t>& labels) const {
    VBxOutput out;
    const std::size_t N = features.size();
    if (N == 0)
        return out;
    const std::size_t D = features.front().size();
    if (D == 0) {
        logger_.error("VBx received empty feature vectors");
        return out;
    }
    logger_.debug("VBx Clustering Algorithm: begin");
    std::vector<double> psi = psi_;
    if (psi.size() != D) {
        logger_.warning("PLDA psi dimension (" + std::to_string(psi.size()) +
                        ") mismatches rho dimension (" + std::to_string(D) +
                        "); falling back to identity");
        psi.assign(D, 1.0);
    }
    std::map<std::int64_t, std::int64_t> histogram;
    for (const std::int64_t label : labels)
        ++histogram[label];
    const auto S = static_cast<std::int64_t>(std::max<std::size_t>(1, histogram.size()));
    std::string counts = "[";
    for (const auto& [label, count] : histogram)
        counts +=
            (counts.size() > 1 ? ", " : "") + std::to_string(label) + ": " + std::to_string(count);
    logger_.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: " + counts + "]");

    std::vector<double> X(N * D, 0.0);
    // Rows are fitted to the first row's length: a shorter one keeps trailing zeros, a longer one
    // is cut.
    for (std::size_t t = 0; t < N; ++t)
        std::copy_n(features[t].begin(), std::min(D, features[t].size()), X.begin() + t * D);
    const auto s = static_cast<std::size_t>(S);
    // When some labels are given, frames past their end keep an all-zero row, which the softmax in
    // `variationalBayes` makes uniform.
    std::vector<double> gamma0(N * s, labels.empty() ? 1.0 / static_cast<double>(S) : 0.0);
    for (std::size_t k = 0; k < labels.size() && k < N; ++k)
        gamma0[k * s + static_cast<std::size_t>(std::clamp<std::int64_t>(labels[k], 0, S - 1))] = 1;

    VBResult vb;
    // `gamma0` is passed by copy, so it is still intact for the handler to fall back on.
    try {
        vb = variationalBayes(X, static_cast<std::int64_t>(N), static_cast<std::int64_t>(D), psi,
                              gamma0, S, config_.vbx.convergenceTolerance,
                              config_.clustering.warmStartFa, config_.clustering.warmStartFb, 7.0,
                              config_.vbx.maxIterations);
    } catch (const ASRError& e) {
        logger_.error(std::string("VBx failed to prepare BLAS arguments: ") + e.what());
        vb.gamma = gamma0;
        vb.pi.assign(s, 1.0 / static_cast<double>(S));
        vb.elbos.clear();
    }

    out.gamma.resize(N);
    std::vector<std::int64_t> hard(N, 0);
    for (std::size_t t = 0; t < N; ++t) {
        out.gamma[t].assign(vb.gamma.begin() + t * s, vb.gamma.begin() + (t + 1) * s);
        const auto& row = out.gamma[t];
        // Equal responsibilities go to the lowest column.
        if (row.size() > 1)
            hard[t] = std::max_element(row.begin(), row.end()) - row.begin();
    }
    if (vb.pi.empty()) {
        logger_.debug("VBx mixture weights unavailable");
    } else {
        const auto [lo, hi] = std::minmax_element(vb.pi.begin(), vb.pi.end());
        logger_.debug("VBx mixture weights \u2013 min: " + formatDouble(*lo) +
                      ", max: " + formatDouble(*hi) + ", count: " + std::to_string(vb.pi.size()));
    }
    out.pi = std::move(vb.pi);
    out.hardClusters = {std::move(hard)};
    // The number of columns, even if no frame ended up in some of them.
    out.numClusters = S;
    out.elbos = std::move(vb.elbos);
    logger_.debug("VBx Clustering Algorithm: end");
    return out;
}

// The limits are compared with the column count from `cluster`. With 5 clusters and limits [2, 3],
// `points` are split afresh into 3: labels, centroids and count are replaced, while `gamma`, `pi`
// and `elbos` still describe the 5-column run.
VBxOutput VBxClustering::clusterWithinBounds(
    const std::vector<std::vector<double>>& features,
    const std::vector<std::vector<double>>& points, const std::vector<std::int64_t>& labels,
    const std::optional<SpeakerCountConstraints>& constraints) const {
    VBxOutput out = cluster(features, labels);
    if (!constraints)
        return out;
    const std::int64_t c = out.numClusters;
    std::int64_t target;
    if (c < constraints->minSpeakers)
        target = constraints->minSpeakers;
    else if (c > constraints->maxSpeakers)
        target = constraints->maxSpeakers;
    else
        return out;
    logger_.info("Speaker count " + std::to_string(c) + " outside bounds [" +
                 std::to_string(constraints->minSpeakers) + ", " +
                 std::to_string(constraints->maxSpeakers) + "]; re-clustering to " +
                 std::to_string(target));
    KMeansResult km = KMeansClustering::clusterWithRestarts(points, target, 100, 10, 0);
    out.hardClusters = {std::move(km.labels)};
    out.centroids = std::move(km.centroids);
    out.numClusters = target;
    out.wasAdjusted = true;
    out.originalClusterCount = c;
    return out;
}

}  // namespace murmeltide
