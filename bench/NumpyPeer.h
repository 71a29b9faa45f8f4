#pragma once

// The numpy side of a benchmark: a Python script run as a process of its own, which times its
// repetitions itself and prints their seconds, with the float files both sides read and write.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PairedRuns.h"

namespace bench {

inline void writeFloats(const std::filesystem::path& file, const std::vector<float>& values) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
}

// `count` floats, or none when the file holds fewer.
inline std::vector<float> readFloats(const std::filesystem::path& file, std::size_t count) {
    std::vector<float> values(count);
    std::ifstream in(file, std::ios::binary);
    in.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(count * sizeof(float)));
    if (in.gcount() != static_cast<std::streamsize>(count * sizeof(float))) values.clear();
    return values;
}

// Runs `script` with `arguments` under $NUMPY_PYTHON (or /usr/bin/python3), its output going to
// `times`; returns the median of the seconds it printed, or a negative number.
inline double numpyPeer(const std::string& script, const std::string& arguments,
                        const std::filesystem::path& times) {
    const char* configured = std::getenv("NUMPY_PYTHON");
    const std::string python = configured ? configured : "/usr/bin/python3";
    const std::string command =
        python + " '" + script + "' " + arguments + " > '" + times.string() + "'";
    if (std::system(command.c_str()) != 0) return -1;
    std::ifstream in(times);
    std::vector<double> seconds;
    for (double t = 0; in >> t;) seconds.push_back(t);
    return seconds.empty() ? -1 : median(seconds);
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

// Our median beside numpy's as counters: both sides, numpy / ours, and the largest difference
// of the results.
inline void reportBesideNumpy(benchmark::State& state, std::vector<double>& ours,
                              std::vector<double>& numpy, double difference) {
    const double o = median(ours);
    const double t = median(numpy);
    state.counters["ours_us"] = o * 1e6;
    state.counters["numpy_us"] = t * 1e6;
    state.counters["numpy_over_ours"] = t / o;
    state.counters["max_difference"] = difference;
}

}  // namespace bench
