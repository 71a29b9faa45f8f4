#pragma once

// Our side and its peer timed in the same iteration, for benchmarks whose figure is a ratio.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

namespace bench {

// The median of `values` (which it reorders); 0 when there are none.
inline double median(std::vector<double>& values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The median seconds of `repetitions` runs of `work`.
template <class Work>
double medianSeconds(Work&& work, int repetitions) {
    std::vector<double> seconds;
    for (int i = 0; i < repetitions; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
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
    if (std::system(command.c_str()) != 0) return -1;
    std::ifstream in(times);
    std::string line;
    for (int i = 0; i < skipLines; ++i) std::getline(in, line);
    std::vector<double> seconds;
    for (double t = 0; in >> t;) seconds.push_back(t);
    return seconds.empty() ? -1 : median(seconds);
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
    if (ratios.empty()) return;
    const double count = static_cast<double>(ratios.size());
    state.counters["ratio"] = median(ratios);
    state.counters["peer_us"] = peerTotal / count * 1e6;
}

}  // namespace bench
