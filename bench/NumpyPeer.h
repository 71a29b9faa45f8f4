#pragma once

// The numpy side of a benchmark (a Python script run by `pythonPeerSeconds`): the float files
// both sides read and write, and the counters that set the two medians side by side.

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
    in.read(reinterpret_cast<char*>(values.data()),
            static_cast<std::streamsize>(count * sizeof(float)));
    if (in.gcount() != static_cast<std::streamsize>(count * sizeof(float)))
        values.clear();
    return values;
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
