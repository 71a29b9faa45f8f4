#pragma once

// Our side beside a peer run as a Python process of its own, which times itself and prints one
// time per repetition. Inputs and results pass through flat binary files in a scratch folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bench::peers {

// The interpreter: `variable` when set, else Debian's, which holds the packages the peers need.
inline std::string python(const char* variable) {
    const char* configured = std::getenv(variable);
    return configured ? configured : "/usr/bin/python3";
}

inline std::filesystem::path folder(const std::string& name) {
    const std::filesystem::path f = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(f);
    return f;
}

inline double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

template <typename T>
void writeFlat(const std::filesystem::path& path, const std::vector<T>& values) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(T)));
}

inline std::vector<double> readDoubles(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<double> values;
    for (double v; in.read(reinterpret_cast<char*>(&v), sizeof v);)
        values.push_back(v);
    return values;
}

// Runs the peer command, whose standard output holds one time per repetition; their median.
inline bool peerSeconds(const std::string& command, const std::filesystem::path& times,
                        double& out) {
    if (std::system((command + " > '" + times.string() + "'").c_str()) != 0)
        return false;
    std::ifstream in(times);
    std::vector<double> all;
    for (double t = 0; in >> t;)
        all.push_back(t);
    out = median(all);
    return !all.empty();
}

// Counters: both medians and the ratio ours / peer.
inline void report(benchmark::State& state, const char* peer, const std::vector<double>& ours,
                   const std::vector<double>& theirs) {
    const double a = median(ours), b = median(theirs);
    state.counters["ours_s"] = a;
    state.counters[std::string(peer) + "_s"] = b;
    state.counters["ratio"] = a / b;
}

}  // namespace bench::peers
