// Custom vocabulary boosting beside its peers, on generated data (a 1024-piece BPE tokenizer of
// letters and letter pairs, random CTC log-probabilities of 1025 classes, made-up words):
// keyword alignment of 100 terms beside numpy (all terms at once on both sides, one step per
// frame); the term-centric pass on 11 s of 30 words with 10, 100 and 1000 terms; the BK-tree
// over 10,000 terms beside comparing the word with every term; the BPE encoder, the ARPA loader
// (1M bigrams) and the prefix beam search (width 16, 8 candidates, 50,000-word model) beside
// plain Python (bench/vocabulary_peers.py, one thread, timed inside its process). Counters: both
// medians, their ratio (peer / ours), and whether the results agree.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "common/CpuFeatures.hpp"
#if MURMELTIDE_CPU_PATHS
#include <immintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "PairedRuns.h"
#include "murmeltide/asr/customvocabulary/ARPALanguageModel.hpp"
#include "murmeltide/asr/customvocabulary/BKTree.hpp"
#include "murmeltide/asr/customvocabulary/CtcDPAlgorithm.hpp"
#include "murmeltide/asr/customvocabulary/CtcDecoding.hpp"
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"
#include "murmeltide/asr/customvocabulary/CtcTokenizer.hpp"
#include "murmeltide/asr/customvocabulary/VocabularyRescorer.hpp"
#include "murmeltide/common/StringUtils.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPieces = 1024;  // the blank is id 1024
constexpr int kClasses = kPieces + 1;
const std::string kWordStart = "\u2581";

// The name holds no process id, so the files outlive a run and the next one finds them again.
// arpaFile() relies on this to build its model just once.
fs::path folder() {
    const fs::path f = fs::temp_directory_path() / "murmeltide-vocabulary-bench";
    fs::create_directories(f);
    return f;
}

// id -> piece: "<unk>", the letters, "▁", "▁" + letter, every letter pair, "▁" + the first
// letter pairs; the merges build them in that order.
const std::vector<std::string>& pieces() {
    // Built once and then shared by reference; the index in this list is the piece's id wherever
    // it is used, in tokenizer.json as in the beam search's vocabulary.
    static const std::vector<std::string> p = [] {
        std::vector<std::string> v{"<unk>"};
        for (char c = 'a'; c <= 'z'; ++c)
            v.emplace_back(1, c);
        v.push_back(kWordStart);
        for (char c = 'a'; c <= 'z'; ++c)
            v.push_back(kWordStart + std::string(1, c));
        std::vector<std::string> pairs;
        for (char a = 'a'; a <= 'z'; ++a)
            for (char b = 'a'; b <= 'z'; ++b)
                pairs.push_back(std::string{a, b});
        v.insert(v.end(), pairs.begin(), pairs.end());
        // Fills up to exactly kPieces. "<unk>", 26 letters, the word start, 26 word-start letters
        // and 676 pairs make 730, so 294 pairs get a word-start form, from "aa" to "lh".
        for (std::size_t i = 0; v.size() < kPieces; ++i)
            v.push_back(kWordStart + pairs[i]);
        return v;
    }();
    return p;
}

// Writes a tokenizer.json whose vocabulary and merges both come from pieces(), so that every merge
// joins two known pieces into a third one. The order of the merges is their rank in BPE, which
// makes the order of the two loops below part of the tokenizer's behaviour.
fs::path tokenizerFolder() {
    const fs::path f = folder() / "ctc";
    fs::create_directories(f);
    nlohmann::json vocab = nlohmann::json::object();
    nlohmann::json merges = nlohmann::json::array();
    const auto& p = pieces();
    for (std::size_t i = 0; i < p.size(); ++i)
        vocab[p[i]] = i;
    for (const auto& piece : p) {
        // The word start takes three bytes in UTF-8, so sizes are compared with kWordStart.size()
        // and not with 1. The bare word start fails both tests and gets no merge, and neither do
        // "<unk>" and the single letters, which are not made from smaller pieces.
        if (piece.starts_with(kWordStart) && piece.size() > kWordStart.size()) {
            const std::string rest = piece.substr(kWordStart.size());
            if (rest.size() == 1)
                merges.push_back(kWordStart + " " + rest);
        } else if (piece.size() == 2) {
            merges.push_back(piece.substr(0, 1) + " " + piece.substr(1));
        }
    }
    // A second pass, so that these merges rank after all those they build on: "▁ab" is joined from
    // "▁a" and "b", and "▁a" must have its own merge first. The cut falls one byte after the word
    // start.
    for (const auto& piece : p) {
        if (piece.starts_with(kWordStart) && piece.size() == kWordStart.size() + 2)
            merges.push_back(piece.substr(0, kWordStart.size() + 1) + " " +
                             piece.substr(kWordStart.size() + 1));
    }
    nlohmann::json root{{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the folder is returned.
    std::ofstream(f / "tokenizer.json") << root.dump();
    return f;
}

// Made-up words of 4 to 11 letters from syllables, distinct, in a fixed order.
std::vector<std::string> madeUpWords(std::size_t count, unsigned seed) {
    static const char* syllables[] = {"ku",  "ber", "ne",  "tes", "post", "gres", "co",
                                      "per", "ta",  "lin", "mo",  "rex",  "vi",   "dan",
                                      "so",  "fi",  "qua", "zel", "tor",  "im",   "ash",
                                      "el",  "gu",  "nox", "pra", "ly",   "sen"};
    // The generator starts anew from the seed on each call, so the same seed gives the same words,
    // and a larger count only adds words at the end. BM_BKTreeBesideScan needs this to find words
    // that are not among its terms.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pick(0, std::size(syllables) - 1), length(2, 4);
    std::set<std::string> seen;
    std::vector<std::string> words;
    // Runs until enough distinct words are found, so count must stay well below what two to four
    // of the 27 syllables can form.
    while (words.size() < count) {
        std::string w;
        for (int n = length(rng); n > 0; --n)
            w += syllables[pick(rng)];
        // The length is tested before the insert, so a rejected word never enters the set. "post"
        // + "gres" + "post" has 12 letters and is drawn again; "ku" + "ne" has 4 and stays.
        if (w.size() < 4 || w.size() > 11 || !seen.insert(w).second)
            continue;
        words.push_back(w);
    }
    return words;
}

// Draws normal scores and turns each frame into log-probabilities with a log-softmax, so the
// classes of a frame sum to one in probability, as a CTC model's output would. The seed fixes the
// matrix from run to run.
LogProbMatrix randomLogProbs(std::size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> d(0.0f, 2.0f);
    LogProbMatrix m(frames, std::vector<float>(kClasses));
    for (auto& frame : m) {
        // The largest score is found while the frame is filled and is taken out before the
        // exponentials, which then lie between 0 and 1 and cannot overflow.
        float top = -INFINITY;
        for (float& x : frame)
            top = std::max(top, x = d(rng));
        double sum = 0;
        for (float x : frame)
            sum += std::exp(x - top);
        // The log of the frame's sum of exponentials, with the largest score put back. For two
        // scores of 2 the sum is 2, this is 2 + 0.693, and both entries end at -0.693, the log of
        // one half.
        const float log = top + static_cast<float>(std::log(sum));
        for (float& x : frame)
            x -= log;
    }
    return m;
}

// Bare floats in the machine's byte order, frame after frame and with no header. The reader cannot
// learn the shape from the file, which is why the peers get the frame and class counts as
// arguments.
void writeMatrix(const fs::path& file, const LogProbMatrix& m) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& frame : m)
        out.write(reinterpret_cast<const char*>(frame.data()),
                  static_cast<std::streamsize>(frame.size() * sizeof(float)));
}

// Runs one command of the Python script and gives its time in seconds. The callers take a negative
// value as a run that failed and skip the benchmark. skipLines passes over lines ahead of the
// times, as the one with the entry count in the ARPA benchmark.
double peer(const std::string& arguments, const fs::path& times, int skipLines = 0) {
    return bench::pythonPeerSeconds(VOCABULARY_PEERS_SCRIPT, arguments, times, skipLines);
}

using bench::medianSeconds;

// Takes both times in seconds. A peer_over_ours above 1 means ours is faster: 2 ms against 10 ms
// gives 5.
void report(benchmark::State& state, double ours, double theirs, bool agree) {
    state.counters["ours_us"] = ours * 1e6;
    state.counters["peer_us"] = theirs * 1e6;
    state.counters["peer_over_ours"] = theirs / ours;
    state.counters["agree"] = agree ? 1 : 0;
}

// Keeps a path with spaces together as one argument of the command line. The path itself must hold
// no single quote.
std::string q(const fs::path& p) {
    return "'" + p.string() + "'";
}

// ---- keyword alignment ------------------------------------------------------------------------

// The floor of any pass over the matrix: one streaming read of every frame where they lie, a
// sum in four blocks of 16 lanes, so that the adds keep up with the loads and what is left is
// the memory's own speed (hardware prefetch, nothing asked ahead by hand).
#if MURMELTIDE_CPU_PATHS
MURMELTIDE_TARGET_AVX512 float laneSumAvx512(const float* data, std::size_t size) {
    // Four separate sums let the additions overlap, where a single one would make each add wait
    // for the one before it.
    __m512 a = _mm512_setzero_ps(), b = a, c = a, d = a;
    std::size_t i = 0;
    // A frame of 1025 floats takes 16 rounds of 64 and leaves one float for the loop below. The
    // loads are unaligned ones because a vector's data need not start on a 64-byte boundary.
    for (; i + 64 <= size; i += 64) {
        a = _mm512_add_ps(a, _mm512_loadu_ps(data + i));
        b = _mm512_add_ps(b, _mm512_loadu_ps(data + i + 16));
        c = _mm512_add_ps(c, _mm512_loadu_ps(data + i + 32));
        d = _mm512_add_ps(d, _mm512_loadu_ps(data + i + 48));
    }
    float rest = 0;
    for (; i < size; ++i)
        rest += data[i];
    return _mm512_reduce_add_ps(_mm512_add_ps(_mm512_add_ps(a, b), _mm512_add_ps(c, d))) + rest;
}
#endif

// Writes every line of the frames back to memory and out of the caches.
void flushFromCaches(const LogProbMatrix& m) {
#if MURMELTIDE_CPU_PATHS
    // Each frame is a vector with its own block of memory, so the lines are flushed frame by
    // frame. Frames must not be empty, since the last byte is addressed as size - 1.
    for (const auto& frame : m) {
        const auto* bytes = reinterpret_cast<const char*>(frame.data());
        const std::size_t size = frame.size() * sizeof(float);
        for (std::size_t at = 0; at < size; at += 64)
            _mm_clflush(bytes + at);
        // The data may start in the middle of a cache line, and then the steps of 64 can miss the
        // last line. With 100 bytes starting 48 bytes into a line, the steps touch the first two
        // lines and the end lies in a third.
        _mm_clflush(bytes + size - 1);
    }
    // Waits until the flushes are done, so that they do not run on into the pass timed next.
    _mm_mfence();
#else
    (void)m;
#endif
}

// Reads every float once and returns a sum just so that the reads have a use. The paths add in
// different orders and may round differently, so the value is no result to compare.
float streamingSum(const LogProbMatrix& m) {
    float total = 0;
    for (const auto& frame : m) {
#if MURMELTIDE_CPU_PATHS
        // Chosen at run time: a build with the CPU paths may still run on a processor without
        // AVX-512, where that function must not be called.
        if (cpu::active() == cpu::Path::avx512) {
            total += laneSumAvx512(frame.data(), frame.size());
            continue;
        }
#endif
        // Sixteen independent sums give the compiler a loop it can turn into vector instructions.
        // For 1025 floats that is 64 rounds, and the one left over goes into the first lane.
        float lanes[16] = {};
        std::size_t i = 0;
        for (; i + 16 <= frame.size(); i += 16)
            for (std::size_t k = 0; k < 16; ++k)
                lanes[k] += frame[i + k];
        for (; i < frame.size(); ++i)
            lanes[0] += frame[i];
        for (float l : lanes)
            total += l;
    }
    return total;
}

// Hands the same matrix and the same encoded terms to both sides, ours in memory and numpy's
// through files, then compares the scores numpy wrote with ours. After that it sets our time
// against a plain read of the matrix, first with warm caches and then with flushed ones.
void BM_AlignmentBesideNumpy(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    const auto tokenizer = CtcTokenizer::load(tokenizerFolder());
    std::vector<std::vector<std::int64_t>> terms;
    for (const auto& w : madeUpWords(100, 7))
        terms.push_back(tokenizer->encode(w));
    const auto logProbs = randomLogProbs(frames, 3);
    const fs::path matrix = folder() / "align.f32", termFile = folder() / "align-terms.txt",
                   output = folder() / "align-out.txt";
    writeMatrix(matrix, logProbs);
    {
        std::ofstream out(termFile);
        for (const auto& t : terms) {
            for (auto id : t)
                out << id << ' ';
            out << '\n';
        }
    }
    std::vector<float> best(terms.size());
    // These point into terms, which must not grow or move from here on. The order is that of the
    // term file too, so best[i] and the peer's value number i belong to the same term.
    std::vector<const std::vector<std::int64_t>*> keywords;
    for (const auto& t : terms)
        keywords.push_back(&t);
    const auto ours = [&] {
        // Each term's best score alone, as numpy computes it (the spotter's first pass).
        const auto scores = CtcDPAlgorithm::bestCompletionsForEach(logProbs, keywords, kPieces);
        // The score is divided by the term's number of tokens, as the peer's output is per token
        // too: -12 over 4 tokens gives -3.
        for (std::size_t i = 0; i < terms.size(); ++i) {
            best[i] = scores[i] / static_cast<float>(terms[i].size());
        }
    };
    // The long matrix of 7500 frames gets 3 repetitions, the short one of 188 gets 10. Our side
    // runs two more, and the median is taken.
    const int repetitions = frames > 1000 ? 3 : 10;
    // Both sides on a matrix in the state numpy's repetitions find theirs in, read a few times
    // already: the first reads of a matrix just made come from memory and run at half the
    // speed of the later ones, which the cache then holds. The same passes right after the
    // matrix is flushed from every cache are reported beside them (`cold_`).
    float sink = 0;
    // Adding to sink, which is handed to DoNotOptimize at the end, keeps the compiler from
    // dropping the reads.
    const auto read = [&] { sink += streamingSum(logProbs); };
    for (int i = 0; i < 4; ++i)
        read();
    std::vector<double> oursSeconds, theirs;
    for (auto _ : state) {
        oursSeconds.push_back(medianSeconds(ours, repetitions + 2));
        state.SetIterationTime(oursSeconds.back());
        const double t =
            peer("align " + q(matrix) + " " + std::to_string(frames) + " " +
                     std::to_string(kClasses) + " " + q(termFile) + " " + std::to_string(kPieces) +
                     " " + std::to_string(repetitions) + " " + q(output),
                 folder() / "align-times.txt");
        if (t < 0)
            return state.SkipWithError("numpy did not run (python3-numpy installed?)");
        theirs.push_back(t);
    }
    // Holds what the last run of the peer wrote; the best values are those of our last pass.
    std::ifstream in(output);
    double worst = 0;
    std::size_t count = 0;
    // Stops at the first missing or unreadable value. The count then stays below the number of
    // terms, and agree becomes 0 even if the values read so far were close.
    for (double v = 0; count < best.size() && in >> v; ++count)
        worst = std::max(worst, std::abs(v - best[count]));
    const double oursMedian = bench::median(oursSeconds);
    report(state, oursMedian, bench::median(theirs), count == best.size() && worst < 1e-3);
    state.counters["max_difference"] = worst;
    // The floor: the streaming read of the same frames in the same state, warmed again after
    // the peer's process ran, the median of several reads.
    for (int i = 0; i < 4; ++i)
        read();
    const double floor = medianSeconds(read, 9);
    state.counters["read_floor_ms"] = floor * 1e3;
    // Tells how many plain reads of the matrix our pass costs; a value near 1 would mean that
    // memory speed is the limit.
    state.counters["ratio_to_floor"] = oursMedian / floor;
    std::vector<double> coldOurs, coldFloor;
    for (int i = 0; i < 3; ++i) {
        // Flushed before each single pass, and with one repetition per median: a second pass would
        // find in the caches what the first one had just loaded.
        flushFromCaches(logProbs);
        coldOurs.push_back(medianSeconds(ours, 1));
        flushFromCaches(logProbs);
        coldFloor.push_back(medianSeconds(read, 1));
    }
    benchmark::DoNotOptimize(sink);
    state.counters["cold_ours_us"] = bench::median(coldOurs) * 1e6;
    state.counters["cold_read_floor_ms"] = bench::median(coldFloor) * 1e3;
    state.counters["cold_ratio_to_floor"] = bench::median(coldOurs) / bench::median(coldFloor);
    // The peer's time is still the one from its own repetitions, not from a flushed matrix, so
    // this sets our cold pass against its usual one.
    state.counters["cold_peer_over_ours"] = bench::median(theirs) / bench::median(coldOurs);
    // In millions of bytes: 7500 frames of 1025 floats are 30.75, and 188 frames are about 0.77.
    state.counters["matrix_mb"] = static_cast<double>(frames * kClasses * sizeof(float)) / 1e6;
}
// One iteration is enough, as each already takes the median of several runs on both sides.
BENCHMARK(BM_AlignmentBesideNumpy)
    ->Arg(188)
    ->Arg(7500)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMicrosecond);

// ---- term-centric pass ------------------------------------------------------------------------

void BM_TermCentricPass(benchmark::State& state) {
    // The number of terms is the only thing that varies; the words, their times and the matrix
    // stay the same size, so the three runs show how the pass grows with the vocabulary.
    const auto termCount = static_cast<std::size_t>(state.range(0));
    const fs::path ctc = tokenizerFolder();
    const auto tokenizer = CtcTokenizer::load(ctc);
    CustomVocabularyContext vocabulary;
    // The terms are encoded here, outside the timing, with the tokenizer from the folder that the
    // rescorer is given below. Ids from another tokenizer would point at the wrong columns of the
    // matrix.
    for (const auto& w : madeUpWords(termCount, 11)) {
        vocabulary.terms.emplace_back(w, std::nullopt, std::nullopt, std::nullopt,
                                      tokenizer->encode(w));
    }
    // Only log-probabilities already at hand are scored: no models, the real model's blank.
    auto spotter = std::make_shared<CtcKeywordSpotter>();
    // Ids 0 to 1023 are pieces, so the blank has to be 1024, the last column that randomLogProbs
    // fills.
    spotter->blankId = kPieces;
    auto rescorer =
        VocabularyRescorer::create(spotter, vocabulary, VocabularyRescorer::Config{}, ctc);
    // 30 words over 11 s (138 frames of 80 ms), some of them near a term.
    const auto spoken = madeUpWords(30, 11 + 1000);
    std::vector<VocabularyRescorer::WordTiming> words;
    std::string transcript;
    for (std::size_t i = 0; i < 30; ++i) {
        // Words 0, 5, 10, 15, 20 and 25 are taken from the first six terms, the others from a list
        // with another seed. The second test keeps the index inside the vocabulary if a run with
        // fewer than six terms is added.
        std::string w = i % 5 == 0 && i / 5 < vocabulary.terms.size() ? vocabulary.terms[i / 5].text
                                                                      : spoken[i];
        // Puts the borrowed word one letter away from its term, unless the term already ends in x,
        // as those in "rex" or "nox" do.
        if (i % 5 == 0)
            w.back() = 'x';
        // Each word fills the first 0.8 of its slot of 11/30 s and a pause the rest: word 1 lasts
        // from 0.367 to 0.66 s.
        words.push_back({w, i * 11.0 / 30, (i + 0.8) * 11.0 / 30});
        transcript += (transcript.empty() ? "" : " ") + w;
    }
    // 138 frames at the 0.08 s passed below cover 11.04 s, just past the end of the last word at
    // 10.93 s. A change to either number must keep the words inside the matrix.
    const auto logProbs = randomLogProbs(138, 5);
    for (auto _ : state) {
        auto out = rescorer.rescoreTermCentric(transcript, words, logProbs, 0.08, 3.0f, 0.5, 0.5f);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_TermCentricPass)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// ---- BK-tree ----------------------------------------------------------------------------------

void BM_BKTreeBesideScan(benchmark::State& state) {
    const int radius = static_cast<int>(state.range(0));
    std::vector<CustomVocabularyTerm> terms;
    for (const auto& w : madeUpWords(10000, 13))
        terms.emplace_back(w);
    const BKTree tree(terms);
    // The terms are split into characters before the timing, so the scan pays for the comparisons
    // and not for preparing its list.
    std::vector<std::vector<std::string>> characters;
    for (const auto& t : terms)
        characters.push_back(StringUtils::characters(t.textLowercased));
    // 200 queries: terms with a letter changed, and words that are no term.
    std::vector<std::string> queries;
    std::mt19937 rng(17);
    // The same seed as the terms, so the first 10,000 words are the terms themselves and the last
    // 100 are distinct from all of them.
    const auto others = madeUpWords(10100, 13);
    for (int i = 0; i < 200; ++i) {
        // Odd queries start from a random term; the 100 even ones use up words 10000 to 10099, so
        // more queries would need a longer list here.
        std::string w = i % 2 ? terms[rng() % terms.size()].text : others[10000 + i / 2];
        // The new letter is drawn from all 26 and can equal the old one, so a few queries stay as
        // they were and an odd one may be an exact term.
        w[rng() % w.size()] = static_cast<char>('a' + rng() % 26);
        queries.push_back(w);
    }
    // Sets make the comparison at the end independent of the order in which the tree and the scan
    // come upon the terms.
    std::vector<std::set<std::string>> fromTree(queries.size()), fromScan(queries.size());
    const auto ours = [&] {
        for (std::size_t i = 0; i < queries.size(); ++i) {
            // The lambda runs several times, so the matches of the run before are dropped first.
            fromTree[i].clear();
            for (const auto& r : tree.search(queries[i], radius))
                fromTree[i].insert(r.normalizedText);
        }
    };
    const auto scan = [&] {
        for (std::size_t i = 0; i < queries.size(); ++i) {
            fromScan[i].clear();
            const auto q = StringUtils::characters(StringUtils::lowercased(queries[i]));
            for (std::size_t t = 0; t < terms.size(); ++t) {
                // A term at exactly the radius counts as a match. This is the direct definition of
                // the search, so its sets serve as the expected answer for the tree.
                if (StringUtils::levenshteinDistance(q, characters[t]) <=
                    static_cast<std::size_t>(radius))
                    fromScan[i].insert(terms[t].textLowercased);
            }
        }
    };
    bench::runPaired(state, ours, scan);
    state.counters["agree"] = fromTree == fromScan ? 1 : 0;
    // Shows that the agreement is about real matches: two searches that found nothing would agree
    // as well.
    std::size_t found = 0;
    for (const auto& s : fromTree)
        found += s.size();
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_BKTreeBesideScan)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// ---- BPE encoder ------------------------------------------------------------------------------

void BM_BpeBesidePython(benchmark::State& state) {
    const fs::path ctc = tokenizerFolder();
    const auto tokenizer = BpeTokenizer::load(ctc);
    auto texts = madeUpWords(10000, 19);
    // Every tenth text gets the following word added, "a" and "b" becoming "a b", which makes 1000
    // phrases with a space inside. The following word also stays in the list as a text of its own.
    for (std::size_t i = 0; i + 1 < texts.size(); i += 10)
        texts[i] += " " + texts[i + 1];  // phrases
    const fs::path textFile = folder() / "bpe-texts.txt", output = folder() / "bpe-out.txt";
    {
        // One text per line, in the order of ids, as the check below pairs line i of the peer's
        // output with text i.
        std::ofstream out(textFile);
        for (const auto& t : texts)
            out << t << '\n';
    }
    std::vector<std::vector<std::int64_t>> ids(texts.size());
    const auto ours = [&] {
        for (std::size_t i = 0; i < texts.size(); ++i)
            ids[i] = tokenizer->encode(texts[i], true);
    };
    std::vector<double> oursSeconds, theirs;
    for (auto _ : state) {
        oursSeconds.push_back(medianSeconds(ours, 5));
        state.SetIterationTime(oursSeconds.back());
        const double t =
            peer("bpe " + q(ctc / "tokenizer.json") + " " + q(textFile) + " 5 " + q(output),
                 folder() / "bpe-times.txt");
        if (t < 0)
            return state.SkipWithError("python3 did not run");
        theirs.push_back(t);
    }
    std::ifstream in(output);
    std::string line;
    bool agree = true;
    // The ids must be the same and in the same order for every text; a single difference sets
    // agree to 0 for the whole run.
    for (const auto& expected : ids) {
        std::getline(in, line);
        std::istringstream fields(line);
        std::vector<std::int64_t> got;
        for (std::int64_t v = 0; fields >> v;)
            got.push_back(v);
        agree = agree && got == expected;
    }
    report(state, bench::median(oursSeconds), bench::median(theirs), agree);
}
BENCHMARK(BM_BpeBesidePython)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- ARPA loader and beam search --------------------------------------------------------------

// 50,000 unigrams (every third with a back-off) and 1,000,000 bigrams among them.
fs::path arpaFile() {
    const fs::path file = folder() / "model.arpa";
    // An existing file is used as it is, so a change to the sizes, seeds or ranges below takes
    // effect only once the old file is deleted.
    if (fs::exists(file))
        return file;
    const auto words = madeUpWords(50000, 23);
    std::mt19937 rng(29);
    // ARPA files hold base-10 logarithms: the probabilities lie between a millionth and about
    // 0.32, the back-off weights between 0.1 and 1.
    std::uniform_real_distribution<float> p(-6.0f, -0.5f), b(-1.0f, 0.0f);
    std::ofstream out(file);
    // The two counts are written as text and must be kept equal to the number of words above and
    // of bigram lines below.
    out << "\\data\\\nngram 1=50000\nngram 2=1000000\n\n\\1-grams:\n";
    char buffer[64];
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::snprintf(buffer, sizeof buffer, "%.4f", p(rng));
        out << buffer << '\t' << words[i];
        // The back-off is an optional third column. Leaving it out of two lines in three makes
        // both loaders deal with lines of either form.
        if (i % 3 == 0) {
            std::snprintf(buffer, sizeof buffer, "%.4f", b(rng));
            out << '\t' << buffer;
        }
        out << '\n';
    }
    out << "\n\\2-grams:\n";
    for (int i = 0; i < 1000000; ++i) {
        std::snprintf(buffer, sizeof buffer, "%.4f", p(rng));
        // Both words come from the unigram list, so no bigram names an unknown word. The draws are
        // independent, and the same pair may turn up twice.
        out << buffer << '\t' << words[rng() % words.size()] << ' ' << words[rng() % words.size()]
            << '\n';
    }
    out << "\n\\end\\\n";
    return file;
}

void BM_ArpaBesidePython(benchmark::State& state) {
    const fs::path file = arpaFile();
    std::vector<double> oursSeconds, theirs;
    std::size_t entries = 0;
    double bytes = 0;
    for (auto _ : state) {
        // Heap in use, the large blocks the allocator maps apart included.
        const auto inUse = [] {
            // Both fields are needed: a large table may be mapped apart from the main heap and
            // would then be missing from the first one.
            const auto info = mallinfo2();
            return info.uordblks + info.hblkhd;
        };
        const auto before = inUse();
        const auto t0 = Clock::now();
        auto model = ARPALanguageModel::load(file);
        // The clock is read before the heap is measured, so the measuring stays out of the load
        // time.
        oursSeconds.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        // Taken while the model is alive, so it counts what the model keeps; memory that the
        // loader has already given back is not in it.
        bytes = static_cast<double>(inUse() - before);
        entries = model.unigrams.size();
        // Bigrams are stored in nested maps, so the inner sizes are added up to count single
        // entries.
        for (const auto& [w, inner] : model.bigrams)
            entries += inner.size();
        state.SetIterationTime(oursSeconds.back());
        const fs::path times = folder() / "arpa-times.txt";
        // The peer writes its own entry count as the first line of the times file. That line is
        // skipped as a time here and read as the count below.
        const double t = peer("arpa " + q(file) + " 1", times, 1);
        if (t < 0)
            return state.SkipWithError("python3 did not run");
        theirs.push_back(t);
        std::ifstream in(times);
        std::size_t theirEntries = 0;
        in >> theirEntries;
        state.counters["peer_entries"] = static_cast<double>(theirEntries);
    }
    report(state, bench::median(oursSeconds), bench::median(theirs),
           state.counters["peer_entries"] == entries);
    state.counters["entries"] = static_cast<double>(entries);
    // Heap bytes per unigram or bigram; file_bytes beside it tells how large the same data is as
    // text.
    state.counters["bytes_per_entry"] = bytes / static_cast<double>(entries);
    state.counters["file_bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_ArpaBesidePython)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BeamSearchBesidePython(benchmark::State& state) {
    const fs::path file = arpaFile();
    // Loaded before the timing starts. The search is given a pointer to it, so it must live as
    // long as the lambda is in use.
    const auto model = ARPALanguageModel::load(file);
    Vocabulary vocabulary;
    const fs::path vocabFile = folder() / "beam-vocab.txt", matrix = folder() / "beam.f32",
                   output = folder() / "beam-out.txt";
    {
        std::ofstream out(vocabFile);
        // The same loop fills our map and the peer's file, where the line number, counted from
        // zero, is the id. The blank is in neither; both sides get it as a separate number.
        for (std::size_t i = 0; i < pieces().size(); ++i) {
            vocabulary[static_cast<int>(i)] = pieces()[i];
            out << pieces()[i] << '\n';
        }
    }
    // The 188 frames appear again in the peer's arguments below, and the two must agree because
    // the matrix file does not hold its shape.
    const auto logProbs = randomLogProbs(188, 31);
    writeMatrix(matrix, logProbs);
    std::string text;
    const auto ours = [&] {
        // The width of 16, the 8 candidates and the weights 0.5 and 0 are repeated in the peer's
        // command line. Changed on one side only, the texts would no longer be comparable.
        text = ctcBeamSearch(logProbs, vocabulary, &model, 16, kPieces, 8, 0.5f, 0.0f);
    };
    std::vector<double> oursSeconds, theirs;
    for (auto _ : state) {
        oursSeconds.push_back(medianSeconds(ours, 5));
        state.SetIterationTime(oursSeconds.back());
        const double t =
            peer("beam " + q(matrix) + " 188 " + std::to_string(kClasses) + " " + q(vocabFile) +
                     " " + q(file) + " " + std::to_string(kPieces) + " 16 8 0.5 0 3 " + q(output),
                 folder() / "beam-times.txt");
        if (t < 0)
            return state.SkipWithError("python3 did not run");
        theirs.push_back(t);
    }
    // The peer's text is the first line of its output, and it must equal ours character for
    // character. With random frames there is no correct sentence, so the agreement of the two
    // searches is the only check.
    std::ifstream in(output);
    std::string theirText;
    std::getline(in, theirText);
    report(state, bench::median(oursSeconds), bench::median(theirs), theirText == text);
}
BENCHMARK(BM_BeamSearchBesidePython)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
