/*
 * Builds the audio tests' inputs and measures their outputs. A typical path starts with a computed
 * sine, which is turned into WAV bytes, written into a per-test folder and handed on by the path
 * returned, so calls can be nested. Encoded variants come from the ffmpeg command line, which
 * takes its paths in shell quotes. Results are then judged by zero crossings or, for spectra,
 * against a slow but direct transform.
 */
#pragma once

#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "murmeltide/audio/AudioWAV.hpp"

namespace fixtures {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // The process id and a random number keep test processes running at the same time out of
        // each other's folders.
        path_ = fs::temp_directory_path() / ("murmeltide-audio-test-" + std::to_string(::getpid()) +
                                             "-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // With an error code remove_all reports failure instead of throwing; an exception leaving
        // a destructor would end the test program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// |X[k]|^2 for k = 0 ... n / 2 of n real samples, by the definition in double precision.
inline std::vector<double> plainPowerSpectrum(const float* frame, int n) {
    // Real input has a mirrored spectrum, so n / 2 + 1 bins are enough: 257 for n = 512.
    std::vector<double> power(static_cast<std::size_t>(n / 2 + 1));
    for (int k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0;
        for (int j = 0; j < n; ++j)
            sum += static_cast<double>(frame[j]) * std::polar(1.0, -2 * M_PI * k * j / n);
        power[static_cast<std::size_t>(k)] = std::norm(sum);
    }
    return power;
}

inline std::vector<float> sine(double frequency, double rate, std::size_t count,
                               float amplitude = 0.5f) {
    std::vector<float> s(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The phase is computed afresh from the index in double precision, so long tones gather no
        // rounding drift.
        s[i] = amplitude *
               static_cast<float>(std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
    }
    return s;
}

inline void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline fs::path writeWav(const fs::path& path, const std::vector<float>& samples, double rate) {
    writeFile(path, murmeltide::AudioWAV::data(samples, rate, false));
    return path;
}

// Runs the ffmpeg command line quietly; true on success.
inline bool ffmpeg(const std::string& arguments) {
    std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
    return std::system(command.c_str()) == 0;
}

inline std::string quoted(const fs::path& p) {
    return "'" + p.string() + "'";
}

// Sign changes per second, a robust stand-in for the pitch of a pure tone.
inline double crossingsPerSecond(const std::vector<float>& s, double rate) {
    std::size_t crossings = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        // Zero counts as positive. A sine changes sign twice a period, so a 440 Hz tone gives
        // about 880.
        if ((s[i - 1] < 0) != (s[i] < 0))
            ++crossings;
    }
    return static_cast<double>(crossings) / (static_cast<double>(s.size()) / rate);
}

}  // namespace fixtures
