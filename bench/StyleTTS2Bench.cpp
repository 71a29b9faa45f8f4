// StyleTTS2 on the tests' generated stage models: one 200-token synthesis beside its eight
// forwards straight through LibTorch (RawTorchLoops) plus the reference mel, the arithmetic
// between the stages alone at 256 tokens, the real-time factor of 30 s of speech, the reference
// mel of 10 s beside torchaudio's transform on one thread in its own process, and the phonemizer
// over 10,000 words and numbers beside espeak-ng --ipa on the same text.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "StyleTTS2ModelSet.hpp"
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2MelExtractor.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2ModelStore.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Ops.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Phonemizer.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Synthesizer.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::tts;
using Clock = std::chrono::steady_clock;

namespace {

// The models are written once, by the static's initialiser on the first call, and later calls
// return the same path. The process id in the name keeps two benchmark processes running at once
// from writing into each other's folder.
fs::path folder() {
    static const fs::path f = [] {
        const fs::path p =
            fs::temp_directory_path() / ("styletts2-bench-" + std::to_string(::getpid()));
        murmeltide::testing::writeStyleTTS2BaseModels(p / "styletts2");
        // The 200-token benchmark names bucket 256 for its raw stages, so that size has to stay in
        // this list.
        for (int bucket : {64, 128, 256})
            murmeltide::testing::writeStyleTTS2BucketModels(p / "styletts2", bucket);
        return p;
    }();
    return f;
}

// One loaded store serves both benchmarks that synthesize. They call this before their timed
// loops, so writing and loading the models stays out of the figures.
std::shared_ptr<StyleTTS2ModelStore> loadedStore() {
    static const auto store = [] {
        auto s = std::make_shared<StyleTTS2ModelStore>(folder(), MLComputeUnits::all);
        s->loadIfNeeded();
        return s;
    }();
    return store;
}

// A repeatable test signal at 24 kHz: the generator is seeded anew with 3 on each call, so equal
// lengths give equal samples. tone(3.0) has 72,000 of them.
std::vector<float> tone(double seconds) {
    std::vector<float> x(static_cast<std::size_t>(seconds * 24000));
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    // 0.07 radians a sample is about 267 Hz at 24 kHz.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = 0.4f * static_cast<float>(std::sin(0.07 * static_cast<double>(i))) + noise(random);
    return x;
}

std::vector<std::int32_t> ids(std::size_t count, std::int32_t id) {
    std::vector<std::int32_t> v(count, id);
    // The first id is the pad, so count must be at least 1; ids(200, 43) is one 0 followed by 199
    // times 43.
    v[0] = 0;
    return v;
}

double seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void BM_Synthesis200TokensBesideRawForwards(benchmark::State& state) {
    const auto store = loadedStore();
    const StyleTTS2Synthesizer synthesizer(store);
    StyleTTS2MelExtractor extractor;
    const std::vector<float> reference = tone(3.0);
    const std::vector<std::int32_t> tokens = ids(200, 43);  // 4 frames a token but the pad's 1
    const auto mel = extractor.extract(reference);
    // The pad gives 1 frame and the other 199 tokens 4 each, 797 in all. The raw stages are shaped
    // by this number, so it has to follow any change to the token count or the id.
    const int frames = 1 + 199 * 4;
    // Built outside the paired run, so that only run() falls into the peer's time.
    bench::RawStyleTTS2Stages raw(folder() / "styletts2", tokens, 256, mel.values, mel.frames,
                                  frames);
    std::size_t samples = 0;
    bench::runPaired(
        state,
        [&] {
            const auto m = extractor.extract(reference);
            samples = synthesizer.synthesize(tokens, m.values, m.frames, 1, 0.3f, 0.7f).size();
        },
        [&] {
            // raw.run() takes no mel, but the peer extracts one all the same: the synthesizer's
            // side pays for an extraction in its timed work, and the two sides must differ in the
            // synthesis alone.
            const auto m = extractor.extract(reference);
            benchmark::DoNotOptimize(m.values.data());
            benchmark::DoNotOptimize(raw.run());
        });
    // The length from the last run, as each one overwrites the value.
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_Synthesis200TokensBesideRawForwards)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// Noise, blend, durations, alignment products, transposes and shifts at 256 tokens with the
// real model's widths (512 content channels, 640 duration features, 4 frames a token).
void BM_ProcessorStepsAt256Tokens(benchmark::State& state) {
    namespace ops = StyleTTS2GlueOps;
    constexpr std::int64_t T = 256, Ct = 512, D = 640, C = 50;
    std::vector<float> tEn(Ct * T, 0.5f), d(T * D, 0.25f), style(256, 0.1f);
    auto logits = MLMultiArray::make({1, T, C}, MLMultiArrayDataType::float32);
    // The last dimension runs fastest, so i % C is the position within one token's 50 values. The
    // first 4 are high and the other 46 low, which gives the 4 frames a token: 256 tokens come to
    // 1,024 frames, the count the sample buffer is sized for.
    for (std::int64_t i = 0; i < T * C; ++i)
        logits->data<float>()[i] = i % C < 4 ? 20.0f : -20.0f;
    std::vector<float> samples(1024 * 600, 0.0f);
    for (auto _ : state) {
        // Undoes the trim of the pass before. It stands ahead of the clock so that filling the 50
        // samples again is not counted.
        samples.resize(1024 * 600);
        const auto t0 = Clock::now();
        // A new source with the same seed in each pass, so the passes draw the same values and do
        // the same work.
        StyleTTS2NoiseSource noise(1);
        benchmark::DoNotOptimize(noise.gaussians(1280).data());
        const auto [acoustic, prosodic] = ops::blendStyles(style, style, 0.3f, 0.7f);
        const std::vector<int> durations = ops::durations(*logits);
        std::int64_t F = 0;
        for (int f : durations)
            F += f;
        // Both alignments spread the 256 tokens over frames by the same durations, so those must
        // be worked out first. One carries 640 features a token, the other 512 channels.
        const auto en = ops::alignAndShift(d, D, T, durations, true);
        const auto asr = ops::alignAndShift(tEn, Ct, T, durations);
        // Shrinking a vector keeps its storage, so this costs next to nothing: 614,400 samples
        // become 614,350.
        samples.resize(samples.size() - 50);
        // The results are handed over only so that the compiler cannot drop the work that made
        // them.
        benchmark::DoNotOptimize(F);
        benchmark::DoNotOptimize(en.data());
        benchmark::DoNotOptimize(asr.data());
        benchmark::DoNotOptimize(acoustic.data());
        state.SetIterationTime(seconds(t0));
    }
}
// Manual time makes the library use the seconds the loop sets itself, which leave out the resize
// before the clock starts.
BENCHMARK(BM_ProcessorStepsAt256Tokens)
    ->UseManualTime()
    ->Iterations(50)
    ->Unit(benchmark::kMicrosecond);

// 600 tokens of 4 frames (three pieces of at most 256): 720,000 samples, 30 s at 24 kHz.
void BM_RealTimeFactorOf30Seconds(benchmark::State& state) {
    const StyleTTS2Synthesizer synthesizer(loadedStore());
    StyleTTS2MelExtractor extractor;
    // Extracted once, outside the loop: unlike the 200-token benchmark, the real-time factor here
    // does not include the reference mel.
    const auto mel = extractor.extract(tone(3.0));
    double audio = 0, spent = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        std::size_t n = 0;
        // 250 + 250 + 100 makes the 600 tokens with no piece above the largest bucket of 256. The
        // pieces carry no pad, so all their tokens are the same id.
        for (std::size_t piece : {250u, 250u, 100u})
            n += synthesizer
                     .synthesize(std::vector<std::int32_t>(piece, 3), mel.values, mel.frames, 1,
                                 0.3f, 0.7f)
                     .size();
        const double s = seconds(t0);
        state.SetIterationTime(s);
        // 24,000 samples are one second, so 720,000 add 30 s to the total.
        audio += static_cast<double>(n) / 24000;
        spent += s;
    }
    state.counters["audio_s"] = audio / static_cast<double>(state.iterations());
    // The ratio of the two totals, so longer passes weigh more than in a mean of ratios. Below 1
    // is faster than real time: 3 s of work for 30 s of speech gives 0.1.
    state.counters["rtf"] = spent / audio;
}
BENCHMARK(BM_RealTimeFactorOf30Seconds)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// The two sides are not interleaved here: the Python script first does all its repetitions in one
// process and prints their times, then the loop times our extractor on the same samples.
void BM_ReferenceMel10sBesideTorchaudio(benchmark::State& state) {
    const std::vector<float> reference = tone(10.0);
    const fs::path in = folder() / "mel-in.f32", out = folder() / "mel-out.f32",
                   times = folder() / "mel-times.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it. It holds bare 4-byte floats, 960,000 bytes for 240,000 samples.
    std::ofstream(in, std::ios::binary)
        .write(reinterpret_cast<const char*>(reference.data()),
               static_cast<std::streamsize>(reference.size() * 4));
    // Equal to the iterations registered below, so both means rest on as many runs.
    const int repetitions = 20;
    if (std::system(("/usr/bin/python3 '" TORCHAUDIO_MEL "' '" + in.string() + "' '" +
                     out.string() + "' " + std::to_string(repetitions) + " > '" + times.string() +
                     "'")
                        .c_str()) != 0) {
        state.SkipWithError("torchaudio did not run (python3-torchaudio, scripts/install-deps)");
        return;
    }
    std::vector<double> peer;
    std::ifstream timesIn(times);
    // Reads numbers until the first extraction that fails, at the end of the file.
    for (double s; timesIn >> s;)
        peer.push_back(s);
    StyleTTS2MelExtractor extractor;
    StyleTTS2MelExtractor::Mel mel;
    double ours = 0;
    std::size_t k = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Assigned to a variable outside the loop, because the last result is compared with
        // torchaudio's values afterwards.
        mel = extractor.extract(reference);
        const double s = seconds(t0);
        state.SetIterationTime(s);
        ours += s;
        ++k;
    }
    std::ifstream peerIn(out, std::ios::binary);
    // Sized by our own mel and filled with zeros first. The comparison goes index by index, so
    // both sides must write the values in the same layout.
    std::vector<float> theirs(mel.values.size());
    peerIn.read(reinterpret_cast<char*>(theirs.data()),
                static_cast<std::streamsize>(theirs.size() * 4));
    float worst = 0;
    for (std::size_t i = 0; i < theirs.size(); ++i)
        worst = std::max(worst, std::abs(theirs[i] - mel.values[i]));
    double peerMean = 0;
    // Dividing inside the loop means an empty list gives 0 and no division by zero.
    for (double s : peer)
        peerMean += s / static_cast<double>(peer.size());
    state.counters["ours_ms"] = 1000 * ours / static_cast<double>(k);
    state.counters["torchaudio_ms"] = 1000 * peerMean;
    // Above 1 our extractor is the faster: 6 ms against 2 ms gives 3.
    state.counters["speedup"] = peerMean / (ours / static_cast<double>(k));
    state.counters["max_diff"] = worst;
}
BENCHMARK(BM_ReferenceMel10sBesideTorchaudio)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// A lexicon that holds every word of the text, number words included, so the G2P model is
// never asked: the lexicon path against espeak-ng's rules.
void BM_Phonemize10000WordsBesideEspeak(benchmark::State& state) {
    // The order matters: the text below draws its words from the first 11 entries only, "hello" to
    // "for", and the rest cover what numbers are spoken as. The second "a" just sets the same
    // lexicon entry again.
    const std::vector<std::string> words = {
        "hello",     "world",    "meeting",  "notes",    "the",      "team",     "agreed",
        "on",        "a",        "plan",     "for",      "zero",     "one",      "two",
        "three",     "four",     "five",     "six",      "seven",    "eight",    "nine",
        "ten",       "eleven",   "twelve",   "thirteen", "fourteen", "fifteen",  "sixteen",
        "seventeen", "eighteen", "nineteen", "twenty",   "thirty",   "forty",    "fifty",
        "sixty",     "seventy",  "eighty",   "ninety",   "hundred",  "thousand", "point",
        "p",         "m",        "a"};
    LexiconAssetCache::Lexicon lower;
    for (const std::string& w : words) {
        // The pronunciation is simply the spelling, one piece a letter, so "team" becomes t, e, a,
        // m. Splitting by char works because the words are plain ASCII.
        std::vector<std::string> pieces;
        for (char c : w)
            pieces.emplace_back(1, c);
        lower[w] = pieces;
    }
    const StyleTTS2Phonemizer phonemizer(lower, {});
    std::string text;
    const char* numbers[] = {"12", "345", "3.14", "7", "2024", "19", "88"};
    // Each tenth item is a number, so the text has 9,000 words and 1,000 numbers. i / 10 steps
    // through the seven numbers in turn: i = 9 gives "12", i = 19 gives "345" and i = 79 is back
    // at "12".
    for (int i = 0; i < 10000; ++i) {
        text += i % 10 == 9 ? std::string(numbers[(i / 10) % 7])
                            : words[static_cast<std::size_t>(i) % 11];
        // A sentence ends after 20 items, which makes 500 sentences, each closing on a number.
        text += i % 20 == 19 ? ". " : " ";
    }
    const fs::path file = folder() / "words.txt";
    std::ofstream(file) << text;
    bool peerFailed = false;
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(phonemizer.phonemize(text).size()); },
        [&] {
            const auto t0 = Clock::now();
            // A failure in one iteration sticks, and it is reported after the paired run. The
            // peer's time includes starting the shell and espeak-ng.
            peerFailed |=
                std::system(("espeak-ng -q --ipa -v en-us -f '" + file.string() + "' > /dev/null")
                                .c_str()) != 0;
            return seconds(t0);
        });
    if (peerFailed)
        state.SkipWithError("espeak-ng did not run (scripts/install-deps)");
}
BENCHMARK(BM_Phonemize10000WordsBesideEspeak)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace
