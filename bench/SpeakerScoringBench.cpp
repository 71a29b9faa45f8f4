// Speaker scoring beside its peers, each peer timed inside its own Python process
// (python3-numpy and python3-scipy from Debian): the diarization error rate of an hour at 10 ms
// frames with eight speakers beside numpy with scipy's assignment, and assignSpeaker against 50
// known speakers beside numpy's matrix-vector cosine on the same vectors.
// Counters: both medians, the ratio ours / peer, and whether the results agree.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "PythonPeers.h"
#include "murmeltide/diarization/chunk/DiarizationDER.hpp"
#include "murmeltide/diarization/speakers/SpeakerManager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

using namespace bench::peers;

// The qualified call is needed: inside this namespace the plain name finds this no-argument
// wrapper first and hides the one in bench::peers. The same holds for folder() below.
std::string python() {
    return bench::peers::python("SCORING_PYTHON");
}
fs::path folder() {
    return bench::peers::folder("murmeltide-bench-scoring");
}

// An hour of turns among eight voices, some overlapping; the hypothesis moves every boundary a
// little, renames the voices and gives one turn in eight to the wrong voice.
struct Conversation {
    std::vector<double> reference, hypothesis;  // (speaker, start, end) triples
};

// The fixed seed makes every run score the same turns, and since all draws come from one
// generator, adding or reordering a draw changes every turn after it.
Conversation hourOfTurns() {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> length(0.5, 6.0), jitter(-0.15, 0.15), unit;
    Conversation c;
    for (double t = 0; t < 3600;) {
        const double speaker = static_cast<double>(random() % 8);
        const double end = std::min(3600.0, t + length(random));
        c.reference.insert(c.reference.end(), {speaker, t, end});
        // The renaming is a fixed shift, so it costs no errors once voices are matched: voice 6
        // becomes (6 + 3) mod 8 = 1.
        double guess = std::fmod(speaker + 3, 8);
        // The extra shift is 1 to 7, never 0 or 8, so the guess always lands on another voice:
        // from 1, a draw of 6 gives (1 + 1 + 6) mod 8 = 0.
        if (unit(random) < 0.125)
            guess = std::fmod(guess + 1 + static_cast<double>(random() % 7), 8);
        c.hypothesis.insert(c.hypothesis.end(),
                            {guess, std::max(0.0, t + jitter(random)), end + jitter(random)});
        // One turn in five starts 0.4 s before the previous one ends, which makes the overlaps. An
        // unclipped turn lasts at least 0.5 s, so t still advances by 0.1 s or more. Once a turn
        // is clipped at 3600, the loop ends on the first draw that takes the other branch.
        t = unit(random) < 0.2 ? end - 0.4 : end + 0.3 * unit(random);
    }
    return c;
}

// The prefix keeps the two sides' labels apart ("ref3", "hyp3"), so equal numbers never look like
// the same speaker. An incomplete triple at the end is dropped.
std::vector<DERSpeakerSegment> segments(const std::vector<double>& triples, const char* prefix) {
    std::vector<DERSpeakerSegment> out;
    for (std::size_t i = 0; i + 2 < triples.size(); i += 3)
        out.push_back({prefix + std::to_string(static_cast<int>(triples[i])), triples[i + 1],
                       triples[i + 2]});
    return out;
}

void BM_ErrorRateBesideNumpy(benchmark::State& state) {
    const Conversation c = hourOfTurns();
    const auto reference = segments(c.reference, "ref");
    const auto hypothesis = segments(c.hypothesis, "hyp");
    const fs::path ref = folder() / "der-ref.f64", hyp = folder() / "der-hyp.f64",
                   out = folder() / "der-peer.f64";
    writeFlat(ref, c.reference);
    writeFlat(hyp, c.hypothesis);
    // The 0.01 and 0.25 here must equal the arguments given to compute below, or the two sides
    // score different problems. The single quotes keep a path with spaces in one argument.
    const std::string command = python() + " '" PEER_SCORING_SCRIPT "' der '" + ref.string() +
                                "' '" + hyp.string() + "' 0.01 0.25 '" + out.string() + "' 5";
    DERResult result;
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        std::vector<double> round;
        for (int i = 0; i < 5; ++i)
            round.push_back(seconds(
                [&] { result = DiarizationDER::compute(reference, hypothesis, 0.01, 0.25); }));
        ours.push_back(median(round));
        // Manual timing needs this in each iteration; it keeps the Python process's start-up out
        // of the reported time.
        state.SetIterationTime(ours.back());
        double t = 0;
        if (!peerSeconds(command, folder() / "der.txt", t))
            return state.SkipWithError("the peer did not run (python3-numpy, python3-scipy?)");
        theirs.push_back(t);
    }
    const std::vector<double> peer = readDoubles(out);
    if (peer.size() != 5)
        return state.SkipWithError("the peer wrote another shape");
    // The order has to match that of the five values the peer writes, because they are compared by
    // position.
    const double mine[] = {result.der, result.confusion, result.falseAlarm, result.miss,
                           result.totalRefSpeech};
    double worst = 0;
    for (int i = 0; i < 5; ++i)
        worst = std::max(worst, std::fabs(mine[i] - peer[static_cast<std::size_t>(i)]));
    report(state, "numpy", ours, theirs);
    state.counters["der"] = result.der;
    state.counters["max_diff"] = worst;
}
BENCHMARK(BM_ErrorRateBesideNumpy)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Draws Gaussian noise of the given spread per component around a centre, then scales to length 1.
// An empty centre stands for the origin and gives a random direction; any other must hold at least
// embeddingSize values.
std::vector<float> unitVector(std::mt19937_64& random, const std::vector<float>& around,
                              float spread) {
    std::normal_distribution<float> normal;
    std::vector<float> v(SpeakerManager::embeddingSize);
    double sum = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = (around.empty() ? 0.0f : around[i]) + spread * normal(random);
        sum += static_cast<double>(v[i]) * v[i];
    }
    for (float& x : v)
        x = static_cast<float>(x / std::sqrt(sum));
    return v;
}

void BM_AssignSpeakerBesideNumpyCosine(benchmark::State& state) {
    // Both sizes are repeated as text in the peer's command, so they must be changed together.
    constexpr std::size_t known = 50, queries = 10000;
    std::mt19937_64 random(11);
    std::vector<std::vector<float>> voices;
    std::vector<float> knownFlat, queryFlat;
    for (std::size_t i = 0; i < known; ++i) {
        voices.push_back(unitVector(random, {}, 1.0f));
        knownFlat.insert(knownFlat.end(), voices.back().begin(), voices.back().end());
    }
    std::vector<std::vector<float>> asked;
    for (std::size_t i = 0; i < queries; ++i) {
        asked.push_back(unitVector(random, voices[random() % known], 0.08f));
        queryFlat.insert(queryFlat.end(), asked.back().begin(), asked.back().end());
    }
    const fs::path k = folder() / "known.f32", q = folder() / "queries.f32",
                   out = folder() / "cosine-peer.f64";
    writeFlat(k, knownFlat);
    writeFlat(q, queryFlat);
    const std::string command = python() + " '" PEER_SCORING_SCRIPT "' cosine '" + k.string() +
                                "' 50 '" + q.string() + "' 10000 '" + out.string() + "' 3";
    // An embedding threshold of 0 keeps every stored embedding where it is, so each query meets
    // the same 50 vectors as the peer's.
    auto fresh = [&] {
        SpeakerManager manager({.embeddingThreshold = 0.0f});
        for (std::size_t i = 0; i < known; ++i)
            manager.upsertSpeaker(Speaker(std::to_string(i + 1), std::nullopt, voices[i], 5.0f));
        return manager;
    };
    std::vector<double> chosen(queries);
    std::vector<double> ours, theirs;
    for (auto _ : state) {
        // Built anew outside the timed section, so no iteration starts from state left by the
        // previous one's queries.
        SpeakerManager manager = fresh();
        ours.push_back(seconds([&] {
            for (std::size_t i = 0; i < queries; ++i) {
                const auto s = manager.assignSpeaker(asked[i], 1.5f);
                // Ids count from "1" and the peer's choices are compared as indices from 0, so
                // "50" becomes 49. No speaker becomes -1, which is no valid index. This conversion
                // is part of the measured time.
                chosen[i] = s ? std::stod(s->id) - 1 : -1;
            }
        }));
        state.SetIterationTime(ours.back());
        double t = 0;
        if (!peerSeconds(command, folder() / "cosine.txt", t))
            return state.SkipWithError("the peer did not run (python3-numpy?)");
        theirs.push_back(t);
    }
    const std::vector<double> peer = readDoubles(out);
    if (peer.size() != queries)
        return state.SkipWithError("the peer wrote another shape");
    // Each unequal pair adds 1. Exact comparison of doubles is sound here because small whole
    // numbers are represented exactly.
    double differing = 0;
    for (std::size_t i = 0; i < queries; ++i)
        differing += chosen[i] != peer[i];
    report(state, "numpy", ours, theirs);
    state.counters["differing_choices"] = differing;
}
BENCHMARK(BM_AssignSpeakerBesideNumpyCosine)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
