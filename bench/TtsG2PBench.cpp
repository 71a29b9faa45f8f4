// The G2P models per word and the g2pW model per polyphone beside the same calls straight
// through LibTorch (RawTorchLoops), on the stand-in models of the tests, with espeak-ng's words
// per second on the same word list beside them.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "G2PFixtures.hpp"
#include "MandarinFixtures.hpp"
#include "PairedRuns.h"
#include "RawTorchLoops.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/g2p/G2PModel.hpp"
#include "murmeltide/tts/g2p/MultilingualG2PModel.hpp"
#include "murmeltide/tts/mandarin/MandarinG2pwModel.hpp"

namespace fs = std::filesystem;
using namespace murmeltide::tts;

namespace {

// Both sides read the same word in every pair (runPaired alternates which side goes first).
const std::string kWord = "hello";
const std::vector<std::string> kWords = {"hello", "hole", "he",    "hell",
                                         "lol",   "oleo", "hello", "leh"};

fs::path folder() {
    static const fs::path f = [] {
        fs::path p = fs::temp_directory_path() / ("tts-g2p-bench-" + std::to_string(::getpid()));
        murmeltide::testing::writeEnglishG2P(p / "kokoro");
        murmeltide::testing::writeMultilingualG2P(p / "kokoro");
        murmeltide::testing::writeG2pwAssets(p / "g2pw");
        murmeltide::testing::writeG2pwModel(p / "g2pw" / "g2pw.mlmodelc");
        return p;
    }();
    return f;
}

// English ids as G2PModel builds them from the stand-in vocabulary.
std::vector<std::int32_t> englishIds(const std::string& word) {
    // The list opens with 1 and closes with 2 around one id per letter: "hello" becomes 1, 4, 5,
    // 6, 6, 7, 2. A letter other than h, e, l or o becomes 3.
    std::vector<std::int32_t> ids = {1};
    for (char c : word)
        ids.push_back(c == 'h' ? 4 : c == 'e' ? 5 : c == 'l' ? 6 : c == 'o' ? 7 : 3);
    ids.push_back(2);
    return ids;
}

// Times one whole espeak-ng process, its start included, over a list of 1000 words. It runs after
// the paired loop, so none of it enters the benchmark's own time.
void espeakWordsPerSecond(benchmark::State& state) {
    const fs::path list = folder() / "words.txt";
    {
        // The inner block closes the stream, so the list is fully on disk before the command below
        // reads it.
        std::ofstream out(list);
        for (int k = 0; k < 1000; ++k)
            out << kWords[k % kWords.size()] << "\n";
    }
    const auto t0 = std::chrono::steady_clock::now();
    // A nonzero status, as when espeak-ng is not installed, leaves the counter out and the rest of
    // the benchmark stands. The 1000.0 has to match the number of lines written above.
    if (std::system(("espeak-ng -q -x -v en-us -f '" + list.string() + "' >/dev/null").c_str()) ==
        0)
        state.counters["espeak_words_per_s"] =
            1000.0 / std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_EnglishG2PPerWord(benchmark::State& state) {
    G2PModel ours(folder() / "kokoro");
    bench::RawG2PLoop raw(folder() / "kokoro" / "G2PEncoder.mlmodelc",
                          folder() / "kokoro" / "G2PDecoder.mlmodelc", false);
    // Built before the timing starts: the raw side gets finished ids, while ours starts from the
    // word itself.
    const std::vector<std::int32_t> ids = englishIds(kWord);
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(ours.phonemize(kWord)); },
        [&] { benchmark::DoNotOptimize(raw.run(ids)); });
    espeakWordsPerSecond(state);
}
BENCHMARK(BM_EnglishG2PPerWord)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_ByteLevelG2PPerWord(benchmark::State& state) {
    MultilingualG2PModel ours(folder() / "kokoro");
    bench::RawG2PLoop raw(folder() / "kokoro" / "MultilingualG2PEncoder.mlmodelc",
                          folder() / "kokoro" / "MultilingualG2PDecoder.mlmodelc", true);
    std::vector<std::int32_t> ids;
    // Each byte of the language prefix and the word becomes its value plus 3, so 'h' (104) gives
    // 107. The unsigned type keeps bytes from 128 up positive.
    for (unsigned char b : "<eng-us>: " + kWord)
        ids.push_back(b + 3);
    bench::runPaired(
        state,
        [&] {
            benchmark::DoNotOptimize(
                ours.phonemize(kWord, MultilingualG2PLanguage::americanEnglish));
        },
        [&] { benchmark::DoNotOptimize(raw.run(ids)); });
    espeakWordsPerSecond(state);
}
BENCHMARK(BM_ByteLevelG2PPerWord)->UseManualTime()->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_G2pwPerPolyphone(benchmark::State& state) {
    MandarinG2pwModel ours(
        murmeltide::MLModel::load(folder() / "g2pw" / "g2pw.mlmodelc"),
        MandarinBertTokenizer::loadVocabulary(folder() / "g2pw" / "vocab.txt"),
        MandarinPolyphoneCatalog::load(folder() / "g2pw" / "POLYPHONIC_CHARS.txt"), 512);
    // The 512 in the three long shapes is the same length that is handed to our model above, so
    // the two must change together.
    bench::RawForward raw(folder() / "g2pw" / "g2pw.mlmodelc", {{1, 512}, {1, 512}, {1, 512}, {1}});
    // Index 1, the one asked for below, is 行, a character with more than one reading.
    const std::vector<std::string> text = {"在", "行", "长", "江", "边"};
    bench::runPaired(
        state, [&] { benchmark::DoNotOptimize(ours.disambiguate(text, {1})); },
        [&] { benchmark::DoNotOptimize(raw.run()); });
}
BENCHMARK(BM_G2pwPerPolyphone)->UseManualTime()->Iterations(300)->Unit(benchmark::kMicrosecond);

}  // namespace
