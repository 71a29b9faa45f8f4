#pragma once

// Stand-ins of the Supertonic-3 model set in its hub and cache layout ("supertonic-3"), built so
// that the audio tells what ran:
//  - the duration predictor says 0.05 s per text position of the mask, times style_dp[0, 0, 0];
//  - the text encoder gives text_emb [1, 4, 128] = text_mask x style_ttl[0, 0, 0];
//  - each vector-estimator step moves the latent a 1 / (total - current) part of the way to its
//    target, latent_mask x text_emb[0, 0, 0], so after N >= 1 steps every real frame holds the
//    style's level and with N = 0 the noise itself goes on;
//  - the vocoder gives 3072 samples a frame: the frame's mean over the channels times a 220 Hz
//    sine at 44100 Hz (supertonicSample tells the value of sample n).
// Voice k of F1 ... M5 (k = 0 ... 9) has every style_ttl value 0.1 (k + 1) and every style_dp
// value 0.5 + 0.1 k, so M1 reads at 0.05 s a position with level 0.6.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murmeltide::testing {

struct SupertonicFixtureOptions {
    // The raw "duration" values, whatever the text; empty: from the mask and the style.
    std::vector<float> durations;
    // The duration is the id of the text's first character (after "<en>") times 1e-9 s.
    bool durationFromFirstId = false;
    bool halfLatent = false;     // the estimator answers in Float16
    bool flatLatent = false;     // the estimator answers [C, Tb]
    bool shortLatent = false;    // the estimator answers one value too few
    bool slowEstimator = false;  // each estimator step computes for a while
    // Models of realistic width for benchmarks: the encoder, each step and the vocoder multiply
    // by square matrices of this size (0: none).
    int workWidth = 0;
    // The "tts.json" text; none: no file at all.
    std::optional<std::string> ttsJson =
        std::string(R"({"ae": {"sample_rate": 44100, "base_chunk_size": 512, "extra": 1},)"
                    R"( "ttl": {"chunk_compress_factor": 6, "latent_dim": 24}, "note": "x"})");
};

float supertonicSample(float level, long long n);
float supertonicTtlLevel(int voiceIndex);
float supertonicDpScale(int voiceIndex);
// A voice-style file's JSON with every value of a component set to one number.
std::string supertonicVoiceStyleJson(float ttl, float dp);
void writeSupertonicVoiceStyles(const std::filesystem::path& modelFolder);
// "unicode_indexer.json" whose entry i is i, for the scalars below U+0250.
std::string supertonicIndexerJson();
// The model folder's models, "tts.json", "unicode_indexer.json" and, with `voices`, the ten
// voice styles. Every vector-estimator form: "VectorEstimator.mlmodelc", the dynamic int8 and
// int4 models and the int8 and int4 buckets of 128, 256 and 512 frames (fixed shapes).
void writeSupertonicModelFolder(const std::filesystem::path& folder,
                                const SupertonicFixtureOptions& options = {}, bool voices = true);
// The hub repository "Kestrelhaven/supertonic-3-coreml" below `root`. Returns `root`.
std::filesystem::path writeSupertonicHubRepository(const std::filesystem::path& root);

}  // namespace murmeltide::testing
