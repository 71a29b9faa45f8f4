// The speech library's audio side: the log-mel front end on one thread (a live chunk, and ten
// minutes beside torchaudio's stock transform), and converting a one-hour recording to 16 kHz
// mono, both into memory and into the disk-backed source.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/CpuFeatures.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/audio/AudioWAV.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

std::vector<float> noise(std::size_t n) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.3f, 0.3f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(rng);
    return v;
}

// The fixtures are kept between runs, so each is written under a temporary name and renamed
// only once complete: an interrupted or failed write is never mistaken for the fixture.
fs::path partialName(const fs::path& file) {
    return fs::path(file).concat(".partial");
}

bool publish(const fs::path& partial, const fs::path& file) {
    std::error_code ec;
    fs::rename(partial, file, ec);
    if (ec)
        fs::remove(partial, ec);
    return fs::exists(file);
}

// One hour of speech-band noise at 48 kHz, written once and kept between runs; empty when it
// cannot be written.
const fs::path& oneHourWav() {
    static const fs::path path = [] {
        fs::path folder = fs::temp_directory_path() / "murmeltide-bench";
        fs::create_directories(folder);
        fs::path file = folder / "one-hour-48k.wav";
        if (!fs::exists(file)) {
            auto bytes = AudioWAV::data(noise(48000ull * 3600), 48000, false);
            const fs::path partial = partialName(file);
            std::ofstream out(partial, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
            out.close();
            if (!out) {
                std::error_code ec;
                fs::remove(partial, ec);
                return fs::path();
            }
            if (!publish(partial, file))
                return fs::path();
        }
        return file;
    }();
    return path;
}

// The same hour as AAC in M4A, the application's recording format (needs the ffmpeg tool).
const fs::path& oneHourM4a() {
    static const fs::path path = [] {
        if (oneHourWav().empty())
            return fs::path();
        fs::path file = oneHourWav().parent_path() / "one-hour.m4a";
        if (!fs::exists(file)) {
            const fs::path partial = partialName(file);
            std::string command = "ffmpeg -nostdin -loglevel error -y -i '" +
                                  oneHourWav().string() + "' -c:a aac -b:a 96k -f ipod '" +
                                  partial.string() + "'";
            if (std::system(command.c_str()) != 0) {
                std::error_code ec;
                fs::remove(partial, ec);
                return fs::path();
            }
            if (!publish(partial, file))
                return fs::path();
        }
        return file;
    }();
    return path;
}

void BM_LogMelFrontEnd(benchmark::State& state) {
    AudioMelSpectrogram mel;
    auto audio = noise(16000 * 10);
    std::int64_t frames = 0;
    for (auto _ : state) {
        auto r = mel.computeFlatTransposed(audio, 0.0f);
        benchmark::DoNotOptimize(r.mel.data());
        frames += r.melLength;
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LogMelFrontEnd)->Unit(benchmark::kMillisecond);

// Floating-point operations a frame needs at the least: the window (400), a 512-point real DFT
// (2.5 N log2 N, about 11,500), the power spectrum (771), the sparse filterbank (about 1,000),
// the floor (128) and the logarithms, counted as some ten operations each.
constexpr double kFlopsPerFrame = 15000;

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Ten minutes of audio through our front end (configured like torchaudio's transform: no
// pre-emphasis) and through torchaudio in a Python process of its own, both timed inside their
// processes on one thread, each iteration running both. Counters: both medians, their ratio, the
// achieved rate against the arithmetic count above, and the largest log-domain difference.
void BM_LogMelTenMinutesBesideTorchaudio(benchmark::State& state) {
    const char* configured = std::getenv("TORCHAUDIO_PYTHON");
    const std::string python = configured ? configured : "/usr/bin/python3";
    const fs::path folder = fs::temp_directory_path() / "murmeltide-bench";
    fs::create_directories(folder);
    const fs::path input = folder / "ten-minutes.f32";
    const fs::path theirs = folder / "ten-minutes-torchaudio.f32";
    const fs::path times = folder / "ten-minutes-torchaudio.txt";
    const auto audio = noise(16000ull * 600);
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(audio.data()),
                  static_cast<std::streamsize>(audio.size() * sizeof(float)));
    }
    const std::string command = python + " '" TORCHAUDIO_MEL_SCRIPT "' '" + input.string() + "' '" +
                                theirs.string() + "' 3 > '" + times.string() + "'";
    AudioMelSpectrogram mel(16000, 128, 512, 160, 400, 0.0f);
    // One call before the timed ones, as the peer's script makes one: the first touches of the
    // result's 30 MB are page faults (7,500 of them, some 19 ms on this kind of machine), and
    // the process's allocator settles into reusing that memory over the next few calls.
    AudioMelSpectrogram::FlatResult ours = mel.computeFlat(audio);
    std::vector<double> oursSeconds, theirSeconds;
    for (auto _ : state) {
        std::vector<double> round;
        for (int i = 0; i < 3; ++i)
            round.push_back(seconds([&] { ours = mel.computeFlat(audio); }));
        oursSeconds.push_back(median(round));
        state.SetIterationTime(oursSeconds.back());
        if (std::system(command.c_str()) != 0)
            return state.SkipWithError("torchaudio did not run (python3-torchaudio installed?)");
        std::ifstream in(times);
        round.clear();
        for (double t = 0; in >> t;)
            round.push_back(t);
        theirSeconds.push_back(median(round));
    }
    std::ifstream in(theirs, std::ios::binary);
    std::vector<float> reference(ours.mel.size());
    in.read(reinterpret_cast<char*>(reference.data()),
            static_cast<std::streamsize>(reference.size() * sizeof(float)));
    if (in.gcount() != static_cast<std::streamsize>(reference.size() * sizeof(float)))
        return state.SkipWithError("torchaudio's result has another shape");
    double worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(reference[i] - ours.mel[i])));
    const double a = median(oursSeconds), b = median(theirSeconds);
    state.counters["ours_s"] = a;
    state.counters["torchaudio_s"] = b;
    state.counters["speedup"] = b / a;
    state.counters["gflops"] = kFlopsPerFrame * ours.melLength / a / 1e9;
    state.counters["max_log_diff"] = worst;
    // Which copies of the front end's kernels ran (MURMELTIDE_CPU_PATH forces a lower one).
    state.SetLabel("vector path " + std::string(cpu::name(cpu::active())));
}
BENCHMARK(BM_LogMelTenMinutesBesideTorchaudio)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_ConvertOneHourWavToMemory(benchmark::State& state) {
    if (oneHourWav().empty()) {
        state.SkipWithError("the one-hour WAV fixture could not be written");
        return;
    }
    AudioConverter converter;
    for (auto _ : state) {
        auto samples = converter.resampleAudioFile(oneHourWav());
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_ConvertOneHourWavToMemory)->Unit(benchmark::kSecond)->Iterations(2);

void BM_ConvertOneHourM4aToMemory(benchmark::State& state) {
    if (oneHourM4a().empty()) {
        state.SkipWithError("ffmpeg is not installed or the fixture could not be written");
        return;
    }
    AudioConverter converter;
    for (auto _ : state) {
        auto samples = converter.resampleAudioFile(oneHourM4a());
        benchmark::DoNotOptimize(samples.data());
    }
}
BENCHMARK(BM_ConvertOneHourM4aToMemory)->Unit(benchmark::kSecond)->Iterations(2);

void BM_ConvertOneHourWavToDiskBackedSource(benchmark::State& state) {
    if (oneHourWav().empty()) {
        state.SkipWithError("the one-hour WAV fixture could not be written");
        return;
    }
    AudioSourceFactory factory;
    for (auto _ : state) {
        auto result = factory.makeDiskBackedSource(oneHourWav(), 16000);
        benchmark::DoNotOptimize(result.source.sampleCount());
        state.PauseTiming();
        result.source.cleanup();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConvertOneHourWavToDiskBackedSource)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace
