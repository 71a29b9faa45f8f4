// PocketTTS text chunking over long texts: chunkText should stay linear in the word count
// (10,000 words well under 50 ms).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "murmeltide/tts/pockettts/PocketTtsTextChunking.hpp"

using namespace murmeltide::tts;
using namespace murmeltide::tts::pockettts;

namespace {

// Single characters, U+2581 and a few whole words, so that counts are neither one per
// character nor one per word.
std::string vocabulary() {
    // U+2581 takes three bytes in UTF-8, and the sizes below count bytes, so even the lone marker
    // has size 3.
    std::vector<std::string> pieces = {"\u2581",   "\u2581the", "\u2581meeting",
                                       "\u2581we", "ing",       "ed"};
    for (char c = '!'; c <= '~'; ++c)
        pieces.emplace_back(1, c);
    std::string model;
    for (const auto& text : pieces) {
        // The printable ASCII characters and "ed" get -2, every longer piece -1, so whole words
        // score better than their letters.
        const float score = -float(text.size() < 3 ? 2 : 1);
        // One protobuf record: tag 0x0A with the text, tag 0x15 with a four-byte float that memcpy
        // fills in host byte order. Lengths fit one byte only below 128; the longest body here is
        // 17.
        std::string body =
            "\x0A" + std::string(1, char(text.size())) + text + "\x15" + std::string(4, '\0');
        std::memcpy(body.data() + body.size() - 4, &score, 4);
        model += "\x0A" + std::string(1, char(body.size())) + body;
    }
    return model;
}

std::string words(std::int64_t count) {
    static const char* sentence[] = {"We",     "started", "the", "meeting,", "reviewed",   "3.5",
                                     "items;", "then",    "Dr.", "Smith",    "summarised", "the",
                                     "plan",   "and",     "we",  "agreed."};
    std::string text;
    // The 16 words repeat, and "3.5" and "Dr." put full stops where no sentence ends.
    for (std::int64_t i = 0; i < count; ++i) {
        if (i)
            text += ' ';
        text += sentence[i % 16];
    }
    return text;
}

void BM_ChunkText(benchmark::State& state) {
    // Static, so the model is parsed once and outside the timed loop.
    static const SentencePieceTokenizer tokenizer(vocabulary());
    const std::string text = words(state.range(0));
    std::size_t chunks = 0;
    for (auto _ : state) {
        const auto result =
            PocketTtsSynthesizer::chunkText(text, tokenizer, 50, PocketTtsLanguage::english);
        chunks = result.size();
        benchmark::DoNotOptimize(result.data());
    }
    state.counters["chunks"] = double(chunks);
    state.SetComplexityN(state.range(0));
}
// Complexity() fits the growth over these word counts.
BENCHMARK(BM_ChunkText)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
