#pragma once

// Our side and its peer timed in the same iteration, for benchmarks whose figure is a ratio.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace bench {

// The value a share `q` (0 ... 1) of `values` (which it reorders) lies at or below; 0 when there
// are none.
inline double quantile(std::vector<double>& values, double q) {
    if (values.empty())
        return 0;
    const auto at = values.begin() + static_cast<std::ptrdiff_t>(std::min(
                                         values.size() - 1, std::size_t(q * values.size())));
    std::nth_element(values.begin(), at, values.end());
    return *at;
}

// The median of `values` (which it reorders); 0 when there are none.
inline double median(std::vector<double>& values) {
    return quantile(values, 0.5);
}

// The median seconds of `repetitions` runs of `work`.
template <class Work>
double medianSeconds(Work&& work, int repetitions) {
    std::vector<double> seconds;
    for (int i = 0; i < repetitions; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return median(seconds);
}

// Runs a Python peer that times itself: `script` with `arguments` (already quoted) under
// $NUMPY_PYTHON or /usr/bin/python3, its output in `times`, which holds `skipLines` other lines
// and then the seconds of each timed repetition. Their median, or -1 when it did not run.
inline double pythonPeerSeconds(const std::string& script, const std::string& arguments,
                                const std::filesystem::path& times, int skipLines = 0) {
    const char* configured = std::getenv("NUMPY_PYTHON");
    const std::string python = configured ? configured : "/usr/bin/python3";
    const std::string command =
        python + " '" + script + "' " + arguments + " > '" + times.string() + "'";
    if (std::system(command.c_str()) != 0)
        return -1;
    std::ifstream in(times);
    std::string line;
    for (int i = 0; i < skipLines; ++i)
        std::getline(in, line);
    std::vector<double> seconds;
    for (double t = 0; in >> t;)
        seconds.push_back(t);
    return seconds.empty() ? -1 : median(seconds);
}

// Minor page faults of the whole process so far (memory the kernel maps on first touch): the
// sides run one after the other, so the difference around a side is that side's, its threads
// included.
inline long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The largest gap between two row-by-row results; infinite when their shapes differ.
template <class A, class B>
double maxDifference(const std::vector<std::vector<A>>& a, const std::vector<std::vector<B>>& b) {
    double worst = a.size() == b.size() ? 0 : INFINITY;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i].size() != b[i].size())
            worst = INFINITY;
        for (std::size_t v = 0; v < std::min(a[i].size(), b[i].size()); ++v)
            worst = std::max(worst, std::fabs(double(a[i][v]) - double(b[i][v])));
    }
    return worst;
}

// Our side beside two peers, all three timed in every iteration in a rotating order, so that
// none always runs first or after the same one: the bare forwards (`ratio`, `peer_us`) and a
// program making the same result (`like_for_like_ratio`, `like_for_like_us`), the ratios the
// medians of ours over each peer iteration by iteration; and each side's page faults a run.
template <class Ours, class Bare, class Whole>
void runBesideTwoPeers(benchmark::State& state, Ours&& ours, Bare&& bare, Whole&& whole) {
    using Clock = std::chrono::steady_clock;
    long faults[3] = {};
    std::vector<double> bareRatios, wholeRatios;
    double bareTotal = 0, wholeTotal = 0;
    int turn = 0;
    for (auto _ : state) {
        double t[3] = {};
        for (int k = 0; k < 3; ++k) {
            const int side = (turn + k) % 3;
            const long f = minorFaults();
            const auto t0 = Clock::now();
            switch (side) {
                case 0:
                    ours();
                    break;
                case 1:
                    bare();
                    break;
                default:
                    whole();
                    break;
            }
            t[side] = std::chrono::duration<double>(Clock::now() - t0).count();
            faults[side] += minorFaults() - f;
        }
        turn = (turn + 1) % 3;
        state.SetIterationTime(t[0]);
        bareRatios.push_back(t[0] / t[1]);
        wholeRatios.push_back(t[0] / t[2]);
        bareTotal += t[1];
        wholeTotal += t[2];
    }
    if (bareRatios.empty())
        return;
    const auto n = static_cast<double>(bareRatios.size());
    state.counters["ratio"] = median(bareRatios);
    state.counters["ratio_q1"] = quantile(bareRatios, 0.25);
    state.counters["ratio_q3"] = quantile(bareRatios, 0.75);
    state.counters["peer_us"] = bareTotal / n * 1e6;
    state.counters["like_for_like_ratio"] = median(wholeRatios);
    state.counters["like_for_like_q1"] = quantile(wholeRatios, 0.25);
    state.counters["like_for_like_q3"] = quantile(wholeRatios, 0.75);
    state.counters["like_for_like_us"] = wholeTotal / n * 1e6;
    state.counters["ours_faults"] = double(faults[0]) / n;
    state.counters["peer_faults"] = double(faults[1]) / n;
    state.counters["like_for_like_faults"] = double(faults[2]) / n;
}

// Our call and its peer's in turns of `turn` calls each (after `warm` of each untimed), the
// first side alternating from one iteration to the next, so that a change of load on a shared
// machine meets both alike. Manual time: ours per call; counters: each side per call, their
// difference (`glue_us`) and the ratio of the totals.
template <class Ours, class Peer>
void runInTurnsOfCalls(benchmark::State& state, Ours&& ours, Peer&& peer, int turn, int warm) {
    using Clock = std::chrono::steady_clock;
    const auto timed = [turn](auto& call) {
        const auto t0 = Clock::now();
        for (int i = 0; i < turn; ++i)
            call();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    for (int i = 0; i < warm; ++i) {
        ours();
        peer();
    }
    double oursTotal = 0, peerTotal = 0;
    bool peerFirst = false;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (peerFirst) {
            b = timed(peer);
            a = timed(ours);
        } else {
            a = timed(ours);
            b = timed(peer);
        }
        peerFirst = !peerFirst;
        oursTotal += a;
        peerTotal += b;
        state.SetIterationTime(a / turn);
    }
    const double calls = double(state.iterations()) * turn;
    if (calls == 0)
        return;
    state.counters["ours_us"] = oursTotal / calls * 1e6;
    state.counters["raw_us"] = peerTotal / calls * 1e6;
    state.counters["glue_us"] = (oursTotal - peerTotal) / calls * 1e6;
    state.counters["ratio"] = oursTotal / peerTotal;
}

// Runs our side and its peer in turn, timing both in every iteration; the iteration's time is
// ours, and the counters give the peer's mean and the median of the pair-by-pair ratios ours /
// peer: pairing keeps the ratio meaningful while the load of a shared machine drifts. Every
// other iteration the peer goes first, so that neither side always finds the caches (or the
// memory the other just freed) in the same state. Each
// side's callable may return the seconds to count (for work whose set-up is not to be timed);
// one that returns nothing is timed whole.
template <class Ours, class Peer>
void runPaired(benchmark::State& state, Ours&& ours, Peer&& peer) {
    using Clock = std::chrono::steady_clock;
    const auto timed = [](auto& side) {
        const auto t0 = Clock::now();
        if constexpr (std::is_void_v<decltype(side())>) {
            side();
            return std::chrono::duration<double>(Clock::now() - t0).count();
        } else {
            return static_cast<double>(side());
        }
    };
    std::vector<double> ratios;
    double peerTotal = 0;
    bool peerFirst = false;
    for (auto _ : state) {
        double a = 0, b = 0;
        if (peerFirst) {
            b = timed(peer);
            a = timed(ours);
        } else {
            a = timed(ours);
            b = timed(peer);
        }
        peerFirst = !peerFirst;
        state.SetIterationTime(a);
        ratios.push_back(a / b);
        peerTotal += b;
    }
    if (ratios.empty())
        return;
    const double count = static_cast<double>(ratios.size());
    state.counters["ratio"] = median(ratios);
    state.counters["peer_us"] = peerTotal / count * 1e6;
}

}  // namespace bench
