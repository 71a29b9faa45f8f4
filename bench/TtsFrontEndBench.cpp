// The synthesis text front end beside its peers, each pair timed in the same iteration:
// normaliser and chunking over 1 MB of number-rich English beside espeak-ng's text-to-phonemes
// of the same text; the jieba HMM cut beside python3-jieba's Viterbi on the same tables; the
// Mandarin dictionary and HMM path over 100,000 characters beside espeak-ng -v cmn;
// SentencePiece beside libsentencepiece's EncodeAsIds (in a process of its own); the output chain
// over ten minutes of 24 kHz audio beside scipy's lfilter calls; and SSMLProcessor::process of 100
// KB with 1,000 elements on its own (its budget is 20 ms).

#include <benchmark/benchmark.h>
#include <unicode/unistr.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "PairedRuns.h"
#include "murmeltide/tts/frontend/AudioPostProcessor.hpp"
#include "murmeltide/tts/frontend/EnglishTextNormalizer.hpp"
#include "murmeltide/tts/frontend/SSMLProcessor.hpp"
#include "murmeltide/tts/frontend/SentencePieceTokenizer.hpp"
#include "murmeltide/tts/frontend/TextCharacters.hpp"
#include "murmeltide/tts/mandarin/MandarinG2P.hpp"

namespace fs = std::filesystem;
using namespace murmeltide::tts;
using Clock = std::chrono::steady_clock;

namespace {

// Made on the first call and shared by the benchmarks in this file for their inputs and the peers'
// output. The process id keeps parallel processes apart.
fs::path folder() {
    static const fs::path f = [] {
        fs::path p = fs::temp_directory_path() / ("tts-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        return p;
    }();
    return f;
}

// The stream is a temporary and closes before the function returns, so a command started next
// reads the whole text.
void writeText(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Seconds of a whole command, or -1 when it failed.
double timedCommand(const std::string& command) {
    // The time covers the shell, the start of the process and its loading, not just its work on
    // the text.
    const auto t0 = Clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The seconds a peer script prints for its own timed work.
double peerSeconds(const std::string& arguments) {
    // The redirection empties this file on each call, so a result from an earlier peer cannot be
    // read again.
    const fs::path out = folder() / "peer-seconds.txt";
    if (std::system(
            ("/usr/bin/python3 '" TTS_PEERS_SCRIPT "' " + arguments + " > '" + out.string() + "'")
                .c_str()) != 0)
        return -1;
    std::ifstream in(out);
    // Stays at -1 when the script printed nothing, the same value a failed command gives.
    double s = -1;
    in >> s;
    return s;
}

// The fixed seed makes the same text in each process, and the static builds it just once. The
// benchmark first asks for it while writing the peer's file, so building it is not timed.
const std::string& numberRichEnglish() {
    static const std::string text = [] {
        std::string t;
        std::mt19937 rng(46);
        const char* pieces[] = {
            "Meet at 3:45pm on the 21st.",           "It costs 12.50 for 007 items.",
            "We sold 1999 units and 42 more",        "by the 3rd quarter, 0.05 of them",
            "returned; call 555 0123 at 10:00 a.m.", "The 112th meeting ran long!"};
        // Stops at the first sentence that reaches 1,000,000 bytes, so the text is longer by less
        // than one piece. The 6 in the draw has to match the number of pieces.
        while (t.size() < 1'000'000) {
            t += pieces[rng() % 6];
            t += ' ';
        }
        return t;
    }();
    return text;
}

void BM_EnglishNormaliseAndChunk1MB(benchmark::State& state) {
    const fs::path file = folder() / "english.txt";
    writeText(file, numberRichEnglish());
    bool peerFailed = false;
    bench::runPaired(
        state,
        [&] {
            // Chunking takes the normalised text, in which numbers may have grown into words, so
            // the two steps run in this order and are timed as one.
            const std::string words = EnglishTextNormalizer::normalize(numberRichEnglish());
            benchmark::DoNotOptimize(splitTextIntoChunks(words, 510, chunkBreakCharacters()));
        },
        [&] {
            const double s =
                timedCommand("espeak-ng -q -x -v en-us -f '" + file.string() + "' > /dev/null");
            // timedCommand gives -1 on failure. The flag keeps it, and the benchmark is marked as
            // failed once the paired run is over.
            peerFailed |= s < 0;
            return s;
        });
    if (peerFailed)
        state.SkipWithError("espeak-ng did not run (scripts/install-deps)");
}
BENCHMARK(BM_EnglishNormaliseAndChunk1MB)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_SSMLProcess100KB(benchmark::State& state) {
    std::string text;
    // The first 1,000 turns add an element of one of three kinds and a plain phrase, 93,000 bytes
    // in all. Then 138 turns of the 51-byte phrase alone bring the text to 100,038 bytes, so the
    // limit never cuts the elements short.
    for (int i = 0; text.size() < 100'000; ++i) {
        if (i < 1000)
            text += i % 3 == 0   ? "Say <phoneme ph='t ə m'>tomato</phoneme> "
                    : i % 3 == 1 ? "<sub alias='World Wide Web'>WWW</sub> "
                                 : "<say-as interpret-as='cardinal'>1234</say-as> ";
        text += "plain words of a long script between the elements. ";
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(SSMLProcessor::process(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
// No manual time here: this benchmark has no peer, and its loop holds nothing but the call to
// measure.
BENCHMARK(BM_SSMLProcess100KB)->Unit(benchmark::kMillisecond);

// The jieba tables and 10,000 strings, exported by the agreement test's script.
const fs::path& jiebaFolder() {
    // Runs the script at most once per process. A failure is remembered as an empty path, which
    // callers must test before they load tables from it.
    static const fs::path dir = [] {
        fs::path d = folder() / "jieba";
        fs::create_directories(d);
        const std::string command =
            "/usr/bin/python3 '" JIEBA_REFERENCE_SCRIPT "' '" + d.string() + "' 10000";
        if (std::system(command.c_str()) != 0)
            return fs::path();
        return d;
    }();
    return dir;
}

std::vector<std::string> jiebaTexts() {
    std::vector<std::string> texts;
    std::ifstream in(jiebaFolder() / "cases.txt");
    // Keeps what stands before the first tab. In a line without one, find gives npos and substr
    // returns the whole line.
    for (std::string line; std::getline(in, line);)
        texts.push_back(line.substr(0, line.find('\t')));
    return texts;
}

void BM_JiebaHmmCut(benchmark::State& state) {
    if (jiebaFolder().empty())
        return state.SkipWithError("python3-jieba did not run");
    // Tables and strings are loaded before the paired run, so our side times only the cuts.
    const MandarinJiebaHmm hmm(MandarinJiebaHmmTables::loadFromDirectory(jiebaFolder()));
    const std::vector<std::string> texts = jiebaTexts();
    // The peer reads the same folder and reports seconds it measured itself, so the start of
    // Python need not count against it.
    bench::runPaired(
        state,
        [&] {
            for (const std::string& t : texts)
                benchmark::DoNotOptimize(hmm.cut(t));
        },
        [&] { return peerSeconds("jieba '" + jiebaFolder().string() + "'"); });
}
BENCHMARK(BM_JiebaHmmCut)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MandarinDictionaryAndHmm100k(benchmark::State& state) {
    if (jiebaFolder().empty())
        return state.SkipWithError("python3-jieba did not run");
    auto hmm = std::make_shared<const MandarinJiebaHmm>(
        MandarinJiebaHmmTables::loadFromDirectory(jiebaFolder()));
    // A dictionary of every character of the strings (one reading each) and a phrase per string.
    MandarinPinyinDict::Singles singles;
    MandarinPinyinDict::Phrases phrases;
    std::string text;
    const auto texts = jiebaTexts();
    // Adds strings until the text has 100,000 characters or the strings run out. Characters are
    // counted as grapheme clusters, since a Chinese character takes several bytes in UTF-8.
    for (std::size_t i = 0; i < texts.size() && graphemeClusters(text).size() < 100'000; ++i) {
        // A full stop follows each eighth string (i = 7, 15 and so on), which breaks the text into
        // sentences.
        text += texts[i] + (i % 8 == 7 ? "。" : "");
        // Only each fifth string (i = 0, 5, 10) becomes a phrase, with one reading for each of its
        // characters. The others are left to the single readings and the HMM.
        if (i % 5 == 0)
            phrases[texts[i]] =
                std::vector<std::string>(graphemeClusters(texts[i]).size(), "zhōng");
    }
    // The key is the code point, not the bytes; char32At also joins a surrogate pair into one. The
    // full stops added above are in the text too, so they get an entry as well.
    for (const std::string& c : graphemeClusters(text))
        singles[static_cast<std::uint32_t>(icu::UnicodeString::fromUTF8(c).char32At(0))] = {
            "zhōng"};
    // The maps are moved into the dictionary and are not to be used after this.
    const MandarinG2P g2p(
        std::make_shared<const MandarinPinyinDict>(std::move(phrases), std::move(singles)), hmm);
    const fs::path file = folder() / "mandarin.txt";
    writeText(file, text);
    bool peerFailed = false;
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(g2p.phonemize(text)); },
        [&] {
            const double s =
                timedCommand("espeak-ng -q -x -v cmn -f '" + file.string() + "' > /dev/null");
            peerFailed |= s < 0;
            return s;
        });
    if (peerFailed)
        state.SkipWithError("espeak-ng did not run");
    // The count actually reached: the last string can carry it past 100,000, and a short list of
    // strings can leave it below.
    state.counters["characters"] = static_cast<double>(graphemeClusters(text).size());
}
BENCHMARK(BM_MandarinDictionaryAndHmm100k)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The model is trained on the spot from generated lines, and both tokenizers then load that one
// file and encode the same 20,000 lines.
void BM_SentencePiece(benchmark::State& state) {
    const fs::path dir = folder() / "spm";
    fs::create_directories(dir);
    std::string corpus;
    std::mt19937 rng(7);
    const char* words[] = {"meeting", "notes", "the",    "quick", "budget",
                           "review",  "café",  "follow", "up",    "team"};
    std::vector<std::string> lines;
    for (int i = 0; i < 20000; ++i) {
        std::string line;
        // n is drawn once, in the loop's initialiser, so a line has 1 to 12 words. A space goes
        // before each word but the first.
        for (int k = 0, n = 1 + static_cast<int>(rng() % 12); k < n; ++k)
            line += (k ? " " : "") + std::string(words[rng() % 10]);
        corpus += line + "\n";
        lines.push_back(line);
    }
    writeText(dir / "corpus.txt", corpus);
    // Identity normalisation and kept spaces leave the text as it is. The soft vocabulary limit
    // lets training succeed when ten different words do not yield 200 pieces.
    if (std::system(("spm_train --input='" + (dir / "corpus.txt").string() + "' --model_prefix='" +
                     (dir / "m").string() +
                     "' --model_type=unigram --vocab_size=200 --hard_vocab_limit=false "
                     "--normalization_rule_name=identity --remove_extra_whitespaces=false "
                     "--character_coverage=1.0 --minloglevel=2 >/dev/null 2>&1")
                        .c_str()) != 0)
        return state.SkipWithError("spm_train did not run");
    std::ifstream model(dir / "m.model", std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(model)),
                            std::istreambuf_iterator<char>());
    const SentencePieceTokenizer ours(bytes);
    writeText(dir / "lines.txt", corpus);
    const fs::path out = dir / "peer-seconds.txt";
    // Built once, outside the timing. Each run writes its seconds over those of the run before.
    const std::string peer = "'" SENTENCEPIECE_PEER "' '" + (dir / "m.model").string() + "' '" +
                             (dir / "lines.txt").string() + "' > '" + out.string() + "'";
    bench::runPaired(
        state,
        [&] {
            for (const std::string& l : lines)
                benchmark::DoNotOptimize(ours.encode(l));
        },
        [&] {
            // A failed run returns -1 before the file is read, so an old figure is not taken for a
            // new one.
            if (std::system(peer.c_str()) != 0)
                return -1.0;
            double s = -1;
            std::ifstream(out) >> s;
            return s;
        });
}
BENCHMARK(BM_SentencePiece)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_OutputChainTenMinutes(benchmark::State& state) {
    const float rate = 24000;
    // 24,000 × 600 gives 14,400,000 samples.
    std::vector<float> x(static_cast<std::size_t>(rate) * 600);
    // A strong low tone and a weaker high one, both below the 12 kHz limit of this rate. Their sum
    // stays within 0.4.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * i / rate) +
                                  0.1 * std::sin(2 * M_PI * 7000 * i / rate));
    const fs::path file = folder() / "chain.f32";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(x.data()),
               static_cast<std::streamsize>(x.size() * sizeof(float)));
    bench::runPaired(
        state,
        [&] {
            // The chain works in place, so each iteration starts from a new copy; otherwise it
            // would process its own output. The copy is made before the clock starts, which is why
            // this side returns its own seconds.
            std::vector<float> y = x;
            const auto t0 = Clock::now();
            AudioPostProcessor::applyOutputChain(y, rate, -3, true);
            benchmark::DoNotOptimize(y.data());
            return std::chrono::duration<double>(Clock::now() - t0).count();
        },
        [&] { return peerSeconds("chain '" + file.string() + "' 24000"); });
}
BENCHMARK(BM_OutputChainTenMinutes)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
