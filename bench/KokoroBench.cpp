// Kokoro: synthesizePhonemeChunk of 50, 200 and 510 phonemes beside the same seven forwards made
// straight through LibTorch on pre-made tensors of the same shapes (both real-time factors, their
// ratio and the stage times). The stage models are the tests' stand-ins at a realistic width:
// each multiplies [tokens or frames x 512] blocks, so a forward does real work. And English text
// to phonemes (normaliser and phonemizer over a 50,000-word lexicon, every word in it, so the
// G2P model never runs) beside libespeak-ng's text-to-phonemes of the same text.

#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "G2PFixtures.hpp"
#include "KokoroFixtures.hpp"
#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"
#include "murmeltide/tts/kokoro/KokoroAneEnglishPhonemizer.hpp"
#include "murmeltide/tts/kokoro/KokoroAneManager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::tts;

namespace {

fs::path models() {
    static const fs::path p = [] {
        const fs::path run =
            fs::temp_directory_path() / ("kokoro-bench-" + std::to_string(::getpid()));
        const fs::path root = run / "Models";
        // The shared English G2P pair is looked for in the synthesis cache on start, though
        // phonemes never reach it.
        ::setenv("XDG_CACHE_HOME", (run / "cache").c_str(), 1);
        murmeltide::testing::writeEnglishG2P(run / "cache" / "murmeltide" / "Models" / "kokoro");
        murmeltide::testing::KokoroStageOptions options;
        options.workWidth = 512;
        murmeltide::testing::writeKokoroVariant(root, "english", options);
        return root;
    }();
    return p;
}

// `count` phoneme characters, every one in the stand-ins' vocabulary.
std::string phonemes(int count) {
    static const std::vector<std::string> cycle = {"h", "ə", "l", "ˈ", "o", "ʊ", " ", "m", "ˈ", "i",
                                                   "t", " ", "æ", "t", " ", "h", "ˈ", "o", "ʊ", "m",
                                                   ",", " ", "j", "ˈ", "u", " ", "s", "ˈ", "ɛ", "l",
                                                   " ", "ʃ", "ˈ", "ɑ", "l", "t", "."};
    std::string out;
    for (int i = 0; i < count; ++i)
        out += cycle[static_cast<std::size_t>(i) % cycle.size()];
    return out;
}

void chunkBesideRawForwards(benchmark::State& state) {
    ModelHub::setOfflineMode(true);
    KokoroAneManager manager({.directory = models()});
    manager.loadModels();
    const std::string chunk = phonemes(static_cast<int>(state.range(0)));
    const KokoroAneSynthesisResult first =
        manager.synthesizePhonemeChunk(chunk, std::nullopt, 1.0f);
    const std::int64_t t = first.encoderTokens;
    const std::int64_t f = first.acousticFrames;
    if (t <= 0 || f <= 0 || first.samples.empty()) {
        state.SkipWithError("the chunk gave no audio");
        return;
    }
    const fs::path folder = models() / "kokoro-82m-coreml" / "ANE";
    const auto stage = [&](const char* name) { return folder / (std::string(name) + ".mlmodelc"); };
    // Shapes and element types as the synthesizer hands them over; the alignment's durations are
    // zeros, which leaves its work (over the tokens) as it is.
    bench::RawForward albert(stage("KokoroAlbert"), {{1, t}, {1, t}});
    bench::RawForward postAlbert(stage("KokoroPostAlbert"),
                                 {{1, t, 1}, {1, t}, {1, 128}, {1}, {1, t}}, 0, "forward",
                                 {true, false, true, true, false});
    bench::RawForward alignment(stage("KokoroAlignment"), {{1, t}, {1, t, 4}, {1, 4, t}}, 0,
                                "forward", {false, true, true});
    bench::RawForward prosody(stage("KokoroProsody"), {{1, 4, f}, {1, 128}}, 0, "forward",
                              {true, true});
    bench::RawForward noise(stage("KokoroNoise_v2"), {{1, f}, {1, 128}});
    bench::RawForward vocoder(stage("KokoroVocoder"),
                              {{1, 4, f}, {1, f}, {1, f}, {1, 1, f}, {1, 1, f}, {1, 128}}, 0,
                              "forward", {true, true, true, true, true, true});
    bench::RawForward tail(stage("KokoroTail"), {{1, f, 2}});

    double audio = first.durationSeconds();
    KokoroAneStageTimings stages;
    std::int64_t runs = 0;
    double oursSeconds = 0;
    bench::runPaired(
        state,
        [&] {
            const auto t0 = std::chrono::steady_clock::now();
            const KokoroAneSynthesisResult r =
                manager.synthesizePhonemeChunk(chunk, std::nullopt, 1.0f);
            oursSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            audio = r.durationSeconds();
            stages.albert += r.timings.albert;
            stages.postAlbert += r.timings.postAlbert;
            stages.alignment += r.timings.alignment;
            stages.prosody += r.timings.prosody;
            stages.noise += r.timings.noise;
            stages.vocoder += r.timings.vocoder;
            stages.tail += r.timings.tail;
            ++runs;
            benchmark::DoNotOptimize(r.samples.data());
        },
        [&] {
            albert.run();
            postAlbert.run();
            alignment.run();
            prosody.run();
            noise.run();
            vocoder.run();
            benchmark::DoNotOptimize(tail.run());
        });
    if (runs == 0 || audio <= 0)
        return;
    const double n = static_cast<double>(runs);
    state.counters["audio_s"] = audio;
    state.counters["tokens"] = static_cast<double>(t);
    state.counters["frames"] = static_cast<double>(f);
    state.counters["albert_ms"] = stages.albert / n;
    state.counters["post_albert_ms"] = stages.postAlbert / n;
    state.counters["alignment_ms"] = stages.alignment / n;
    state.counters["prosody_ms"] = stages.prosody / n;
    state.counters["noise_ms"] = stages.noise / n;
    state.counters["vocoder_ms"] = stages.vocoder / n;
    state.counters["tail_ms"] = stages.tail / n;
    // Real-time factors: seconds of work per second of audio.
    state.counters["rtf"] = oursSeconds / n / audio;
    state.counters["peer_rtf"] = state.counters["peer_us"] * 1e-6 / audio;
}

// Word i of the lexicon: two or three consonant-vowel syllables, told apart by i.
std::string lexiconWord(int i) {
    static const char consonants[] = "bdfghklmnprstvz";
    static const char vowels[] = "aeiou";
    std::string word;
    int rest = i;
    const int syllables = i < 75 * 75 ? 2 : 3;
    if (syllables == 3)
        rest -= 75 * 75;
    for (int s = 0; s < syllables; ++s) {
        word += consonants[rest % 75 / 5];
        word += vowels[rest % 5];
        rest /= 75;
    }
    return word;
}

std::vector<std::string> wordPhonemes(const std::string& word) {
    std::vector<std::string> out{"ˈ"};
    for (const char c : word) {
        switch (c) {
            case 'a':
                out.emplace_back("æ");
                break;
            case 'e':
                out.emplace_back("ɛ");
                break;
            case 'o':
                out.emplace_back("oʊ");
                break;
            default:
                out.emplace_back(1, c);
        }
    }
    return out;
}

constexpr int kLexiconWords = 50'000;

// About 200 KB of sentences of lexicon words, capitalised and punctuated.
const std::string& englishText() {
    static const std::string text = [] {
        std::mt19937 rng(47);
        std::string out;
        while (out.size() < 200'000) {
            const int words = 6 + static_cast<int>(rng() % 10);
            for (int w = 0; w < words; ++w) {
                std::string word = lexiconWord(static_cast<int>(rng() % kLexiconWords));
                if (w == 0)
                    word[0] = static_cast<char>(word[0] - 'a' + 'A');
                out += word;
                out += w + 1 == words ? ". " : w % 5 == 4 ? ", " : " ";
            }
        }
        return out;
    }();
    return text;
}

void textToPhonemesBesideEspeak(benchmark::State& state) {
    KokoroAneEnglishPhonemizer phonemizer;
    for (int i = 0; i < kLexiconWords; ++i) {
        const std::string word = lexiconWord(i);
        phonemizer.wordToPhonemes.emplace(word, wordPhonemes(word));
    }
    phonemizer.allowedPunctuation = {".", ",", "!", "?", ";", ":"};
    if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0 ||
        espeak_SetVoiceByName("en-us") != EE_OK) {
        state.SkipWithError("libespeak-ng did not start (scripts/install-deps)");
        return;
    }
    const std::string& text = englishText();
    std::size_t phonemeBytes = 0;
    bench::runPaired(
        state,
        [&] {
            const std::string out = phonemizer.phonemize(EnglishTextNormalizer::normalize(text));
            phonemeBytes = out.size();
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            // One clause a call; the pointer moves on and ends null.
            const void* at = text.c_str();
            std::size_t bytes = 0;
            while (at != nullptr) {
                const char* clause =
                    espeak_TextToPhonemes(&at, espeakCHARS_UTF8, espeakPHONEMES_IPA);
                if (clause != nullptr)
                    bytes += std::char_traits<char>::length(clause);
            }
            benchmark::DoNotOptimize(bytes);
        });
    state.counters["text_kb"] = static_cast<double>(text.size()) / 1000.0;
    state.counters["phoneme_kb"] = static_cast<double>(phonemeBytes) / 1000.0;
    espeak_Terminate();
}

}  // namespace

BENCHMARK(chunkBesideRawForwards)
    ->Name("Kokoro/phoneme_chunk")
    ->Arg(50)
    ->Arg(200)
    ->Arg(510)
    ->UseManualTime()
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(textToPhonemesBesideEspeak)
    ->Name("Kokoro/english_text_to_phonemes_200KB")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
