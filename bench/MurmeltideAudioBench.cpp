// The speech library's audio side: the log-mel front end on one thread, and converting a
// one-hour recording to 16 kHz mono, both into memory and into the disk-backed source.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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
