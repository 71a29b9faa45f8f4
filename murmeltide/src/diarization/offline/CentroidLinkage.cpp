// Centroid linkage on a condensed matrix of squared Euclidean distances, updated by the
// Lance-Williams formula: the generic algorithm with a heap of lower bounds on each row's
// nearest neighbour (centroid distances can shrink after a merge, so a bound is checked before
// it is trusted).
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <thread>
#include <vector>

#include <Eigen/Core>

#include "murmeltide/diarization/offline/OfflineClustering.hpp"

namespace murmeltide {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

struct NanDistance {};

class CondensedMatrix {
public:
    explicit CondensedMatrix(std::size_t n) : n_(n), d_(n * (n - 1) / 2) {}
    double& at(std::size_t i, std::size_t j) {  // i < j
        return d_[i * (2 * n_ - i - 1) / 2 + (j - i - 1)];
    }
    double* row(std::size_t i) { return &d_[i * (2 * n_ - i - 1) / 2]; }

private:
    std::size_t n_;
    std::vector<double> d_;
};

// Blocks of a Gram product (the bulk of the work, at matrix-product speed), then squared
// distances |a|^2 + |b|^2 - 2ab. Cancellation leaves about 1e-16 there, harmless for far pairs
// but a visible 1e-8 once square-rooted for identical rows: near pairs are recomputed from
// their differences.
void squaredDistances(const double* data, std::size_t n, std::size_t dim, CondensedMatrix& d) {
    using Rows = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    const Eigen::Map<const Rows> x(data, static_cast<Eigen::Index>(n),
                                   static_cast<Eigen::Index>(dim));
    const Eigen::VectorXd norms = x.rowwise().squaredNorm();
    constexpr double near = 1e-6;
    const auto work = [&](std::size_t firstBlock, std::size_t step) {
        constexpr std::size_t block = 128;
        Rows gram;
        for (std::size_t b0 = firstBlock * block; b0 + 1 < n; b0 += step * block) {
            const std::size_t rows = std::min(block, n - b0);
            const auto start = static_cast<Eigen::Index>(b0);
            const auto count = static_cast<Eigen::Index>(rows);
            // Only the columns right of the block's first row are needed.
            gram.noalias() = x.middleRows(start, count) *
                             x.bottomRows(static_cast<Eigen::Index>(n - b0)).transpose();
            for (std::size_t r = 0; r < rows; ++r) {
                const std::size_t i = b0 + r;
                double* out = i + 1 < n ? d.row(i) : nullptr;
                for (std::size_t j = i + 1; j < n; ++j) {
                    double v =
                        norms[static_cast<Eigen::Index>(i)] + norms[static_cast<Eigen::Index>(j)] -
                        2 * gram(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(j - b0));
                    if (v < near)
                        v = (x.row(static_cast<Eigen::Index>(i)) -
                             x.row(static_cast<Eigen::Index>(j)))
                                .squaredNorm();
                    out[j - i - 1] = v;
                }
            }
        }
    };
    // A few threads, since the machine is shared; interleaved blocks balance the triangle.
    const std::size_t threads =
        n * n * dim < (std::size_t{1} << 24)
            ? 1
            : std::min<std::size_t>(4, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t)
        pool.emplace_back(work, t, threads);
    work(0, threads);
}

// Min-heap of row indices keyed by their nearest-neighbour bound.
class IndexedHeap {
public:
    IndexedHeap(const std::vector<double>& keys)
        : key_(keys), heap_(keys.size()), where_(keys.size()) {
        for (std::size_t i = 0; i < keys.size(); ++i)
            heap_[i] = where_[i] = i;
        for (std::size_t i = heap_.size() / 2; i-- > 0;)
            down(i);
    }
    std::size_t top() const { return heap_[0]; }
    void set(std::size_t index, double key) {
        const double old = key_[index];
        key_[index] = key;
        if (key < old)
            up(where_[index]);
        else
            down(where_[index]);
    }

private:
    bool less(std::size_t a, std::size_t b) const { return key_[heap_[a]] < key_[heap_[b]]; }
    void swapAt(std::size_t a, std::size_t b) {
        std::swap(heap_[a], heap_[b]);
        where_[heap_[a]] = a;
        where_[heap_[b]] = b;
    }
    void up(std::size_t i) {
        while (i > 0 && less(i, (i - 1) / 2)) {
            swapAt(i, (i - 1) / 2);
            i = (i - 1) / 2;
        }
    }
    void down(std::size_t i) {
        for (;;) {
            std::size_t smallest = i;
            const std::size_t l = 2 * i + 1, r = 2 * i + 2;
            if (l < heap_.size() && less(l, smallest))
                smallest = l;
            if (r < heap_.size() && less(r, smallest))
                smallest = r;
            if (smallest == i)
                return;
            swapAt(i, smallest);
            i = smallest;
        }
    }
    std::vector<double> key_;
    std::vector<std::size_t> heap_, where_;
};

void link(const double* data, std::size_t n, std::size_t dim, double* out) {
    CondensedMatrix d(n);
    squaredDistances(data, n, dim, d);
    // Finite distances keep every live row's bound finite, so the heap's top is always a live
    // row while two clusters remain.
    for (std::size_t i = 0; i + 1 < n; ++i)
        for (std::size_t j = 0; j < n - i - 1; ++j)
            if (!std::isfinite(d.row(i)[j]))
                throw NanDistance{};
    std::vector<char> active(n, 1);

    // Active rows as a linked list, so scans skip merged ones.
    std::vector<std::size_t> succ(n + 1), pred(n + 1);
    for (std::size_t i = 0; i <= n; ++i) {
        succ[i] = i + 1;
        pred[i] = i == 0 ? 0 : i - 1;
    }
    const std::size_t end = n;
    std::size_t first = 0;
    std::vector<double> size(n, 1.0);
    std::vector<std::size_t> nodeId(n);
    for (std::size_t i = 0; i < n; ++i)
        nodeId[i] = i;

    std::vector<double> mindist(n - 1, infinity);
    std::vector<std::size_t> neighbour(n - 1, 0);
    const auto recompute = [&](std::size_t i) {
        double best = infinity;
        std::size_t arg = succ[i];
        for (std::size_t j = succ[i]; j < end; j = succ[j]) {
            const double v = d.at(i, j);
            if (std::isnan(v))
                throw NanDistance{};
            if (v < best) {
                best = v;
                arg = j;
            }
        }
        mindist[i] = best;
        neighbour[i] = arg;
    };
    for (std::size_t i = 0; i + 1 < n; ++i)
        recompute(i);
    IndexedHeap heap(mindist);

    for (std::size_t merge = 0; merge + 1 < n; ++merge) {
        std::size_t a = heap.top();
        // The bound is exact only when its neighbour is still there at that distance.
        while (neighbour[a] >= end || !active[neighbour[a]] ||
               d.at(a, neighbour[a]) != mindist[a]) {
            recompute(a);
            heap.set(a, mindist[a]);
            a = heap.top();
        }
        const std::size_t b = neighbour[a];
        const double step = mindist[a];
        double* row = out + 4 * merge;
        row[0] = static_cast<double>(std::min(nodeId[a], nodeId[b]));
        row[1] = static_cast<double>(std::max(nodeId[a], nodeId[b]));
        row[2] = std::sqrt(step);
        row[3] = size[a] + size[b];

        // The merged cluster takes row b; row a leaves the active list.
        const double s = size[a] / (size[a] + size[b]);
        const double t = size[b] / (size[a] + size[b]);
        const auto update = [&](double& target, double fromA) {
            target = s * fromA + t * target - s * t * step;
        };
        if (a == first)
            first = succ[a];
        else
            succ[pred[a]] = succ[a];
        pred[succ[a]] = pred[a];
        active[a] = 0;
        heap.set(a, infinity);

        for (std::size_t k = first; k < b; k = succ[k]) {
            update(d.at(k, b), k < a ? d.at(k, a) : d.at(a, k));
            if (d.at(k, b) < mindist[k]) {
                mindist[k] = d.at(k, b);
                neighbour[k] = b;
                heap.set(k, mindist[k]);
            } else if (neighbour[k] == a) {
                neighbour[k] = b;  // still a lower bound; checked when it comes up
            }
        }
        for (std::size_t k = succ[b]; k < end; k = succ[k])
            update(d.at(b, k), d.at(a, k));
        size[b] += size[a];
        nodeId[b] = n + merge;
        if (succ[b] < end) {
            recompute(b);
            heap.set(b, mindist[b]);
        } else if (b < n - 1) {
            heap.set(b, infinity);
        }
    }
}

}  // namespace

std::uint32_t centroidLinkage(const double* data, std::size_t count, std::size_t dimension,
                              double* output, std::size_t outputCount) {
    if (!data || !output || (count > 0 && dimension == 0))
        return 1;
    constexpr std::size_t limit = 2147483647;
    if (count > limit || dimension > limit)
        return 2;
    if (count < 2)
        return 0;
    if (outputCount < 4 * (count - 1))
        return 3;
    try {
        link(data, count, dimension, output);
        return 0;
    } catch (const std::bad_alloc&) {
        return 4;
    } catch (const NanDistance&) {
        return 5;
    } catch (const std::exception&) {
        return 5;
    } catch (...) {
        return 255;
    }
}

}  // namespace murmeltide
