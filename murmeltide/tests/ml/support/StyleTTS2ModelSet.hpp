#pragma once

// Stand-ins of the StyleTTS2 stage models, in the cache layout ("styletts2/") and in the hub's
// ("iteration_3/compiled/" for the base set, the bucket folders at the repository root).
//
// The stages are built so that the audio tells what ran. With T tokens and L the BERT and
// sampler length:
//  - text encoder: t_en [1, 4, T], row c holding id + c (ids outside 0 ... 176 fail);
//  - BERT (fixed L, refuses tokens not padded with zeros under a 1...1 0...0 mask): d_en
//    [1, 2, L] = (ids, mask) and the embedding [1, L, 3] = (L, id, mask);
//  - reference encoder: the mel's mean m in the first 128 style values, m + 1 in the rest;
//  - sampler (fixed L): s_pred = noise_init + noises_aux[3] + L;
//  - duration predictor: token id k lasts k % 4 + 1 frames (through 8 logits of +-20), and
//    d [1, T, 2] = (id, prosodic[0]);
//  - F0 / energy / harmonic source: F0 = prosodic[0], N = en row 0, har [1, 1, 2F] = prosodic[1];
//  - decoder: 150 samples per half frame j (300 per aligned frame): [0] acoustic[0], [1] F0,
//    [2] N, [3] asr row 0 (the shifted token id), [4] har[j], the rest 0.
// The multi-output stages declare their outputs in another order than their names sort.

#include <filesystem>
#include <string>

namespace murmeltide::testing {

inline constexpr int kStyleTTS2SamplesPerHalfFrame = 150;

struct StyleTTS2FixtureOptions {
    enum class Fault {
        none,
        bertThreeOutputs,  // BERT declares a third output
        bertShortDen,      // d_en one column short of L
        rank2Logits,       // the duration logits lose their batch dimension
        missingDuration,   // the duration predictor gives no "d"
        wideLogits,        // 10^6 logit columns, all +20
        nanLogits,         // every logit NaN
        shortStyle,        // the reference encoder gives 255 values
        harTwoOutputs,     // the F0 / energy / harmonic-source model declares two outputs
        silentDecoder,     // the decoder's second half gives no value
    };
    Fault fault = Fault::none;
};

// The eight base models into `folder`.
void writeStyleTTS2BaseModels(const std::filesystem::path& folder,
                              const StyleTTS2FixtureOptions& options = {});
// BERT and the sampler of one bucket (64, 128 or 256) into `folder`.
void writeStyleTTS2BucketModels(const std::filesystem::path& folder, int bucket);
// "Kestrelhaven/StyleTTS-2-coreml" in its layout below `root`: the base set in
// "iteration_3/compiled", the six bucket folders at the top. Returns `root`.
std::filesystem::path writeStyleTTS2HubRepository(const std::filesystem::path& root);
// A small "us_lexicon_cache.json" in `kokoroFolder`: "hello", "world", "ai" and "us"; the
// letters "A", "I", "U", "S" (with diphthong letters) and an entry whose tokens lie outside
// the symbol table.
void writeStyleTTS2Lexicon(const std::filesystem::path& kokoroFolder);

}  // namespace murmeltide::testing
