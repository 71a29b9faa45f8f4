/*
 * Selection, averaging, a line fit and a rounding step for the voice measurement. The percentile
 * and the median work on a private copy without NaN, since NaN has no place in the ordering that
 * selection relies on, and they select one rank instead of sorting. Selection leaves nothing
 * larger before the chosen index and nothing smaller after it, so the neighbouring rank is the
 * extreme of one side.
 */
#include "voice/VoiceStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessarine::VoiceStats {

namespace {

std::vector<double> numbers(std::span<const double> values) {
    std::vector<double> kept;
    kept.reserve(values.size());
    for (const double v : values)
        if (!std::isnan(v))
            kept.push_back(v);
    return kept;
}

// The k-th smallest of `v` (which it reorders), and the smallest above it in order.
double nth(std::vector<double>& v, std::size_t k) {
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
    return v[k];
}
double nextAfterNth(const std::vector<double>& v, std::size_t k) {
    return *std::min_element(v.begin() + std::ptrdiff_t(k) + 1, v.end());
}

}  // namespace

std::optional<double> percentile(std::span<const double> values, double p) {
    std::vector<double> v = numbers(values);
    if (v.empty())
        return std::nullopt;
    // For 1, 2, 3, 4 and p = 35, pos is 1.05: low is 2, high is 3 and the result 2.05. p must lie
    // in 0 to 100 for i to be a valid index.
    const double pos = double(v.size() - 1) * (p / 100);
    const auto i = std::size_t(std::floor(pos));
    const double low = nth(v, i);
    const double high = i + 1 < v.size() ? nextAfterNth(v, i) : low;
    return low + (high - low) * (pos - double(i));
}

double mean(std::span<const double> values) {
    double sum = 0;
    std::size_t count = 0;
    for (const double v : values) {
        if (std::isnan(v))
            continue;
        sum += v;
        ++count;
    }
    return count == 0 ? std::nan("") : sum / double(count);
}

double median(std::span<const double> values) {
    std::vector<double> v = numbers(values);
    if (v.empty())
        return std::nan("");
    const std::size_t half = v.size() / 2;
    const double upper = nth(v, half);
    if (v.size() % 2 == 1)
        return upper;
    // For 1, 2, 3, 4 the upper middle is 3, and the largest value before it is 2, giving 2.5.
    const double lower = *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(half));
    return (lower + upper) / 2;
}

double slope(std::span<const double> x, std::span<const double> y) {
    if (x.size() < 2 || x.size() != y.size())
        return 0;
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= double(x.size());
    my /= double(y.size());
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    // A NaN in x fails this comparison too and gives 0.
    return sxx > 0 ? sxy / sxx : 0;
}

double oneDecimal(double x) {
    return std::nearbyint(x * 10) / 10;
}

}  // namespace tessarine::VoiceStats
