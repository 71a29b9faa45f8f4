#pragma once

// Stand-ins of the Kokoro stage models, vocabulary and voice packs, in the hub and cache layout
// ("kokoro-82m-coreml/ANE", "ANE-zh", "ANE-ja").
//
// The stages are built so that the audio tells what ran: token id k lasts round(k / 10 / speed)
// frames (the boundary id 0 at least one), every frame is 600 samples of a sine whose pitch is
// style_s[0] (Hz) and whose level is style_timbre[0]. Voice-pack row r has the prosody value
// 100 + r and the timbre level kokoroRowLevel(r), so pitch and level name the row used.

#include <filesystem>
#include <string>
#include <vector>

namespace murmeltide::testing {

struct KokoroStageOptions {
    // The raw "duration" values, whatever the ids; empty: from the ids and the speed.
    std::vector<float> durations;
    bool withoutXPre = false;  // the vocoder names its output otherwise
    bool halfOutputs = false;  // every stage but the tail answers in Float16
    bool slowProsody = false;  // the prosody stage computes for a while
    float audioGain = 1.0f;    // the tail multiplies its audio
    bool nanAudio = false;     // the tail's first sample is NaN
    // Above 0: every stage also multiplies a [tokens or frames, workWidth] block, so that a
    // forward costs about what a real one of that width does; the outputs stay the same.
    int workWidth = 0;
};

float kokoroRowLevel(int row);
// The symbols of the fixture vocabulary: "a" (id 20), "b" (30), "ɛ" (20), "ʃ" (20), "ɑ" (30),
// "ˈ" (15); "c", " ", ".", ",", "h", "l", "o", "ʊ", "ə", "j", "u", "s", "m", "i", "t", "æ" (10
// each).
std::string kokoroVocabJson();
// 510 rows; `offset` shifts every prosody value (another voice).
std::vector<float> kokoroVoicePack(float offset = 0.0f);
void writeKokoroVoicePack(const std::filesystem::path& file, float offset = 0.0f);
// The seven stages into `folder`.
void writeKokoroStages(const std::filesystem::path& folder, const KokoroStageOptions& options = {});
// A whole variant folder: stages, "vocab.json" and its default voice plus "af_bella" /
// "voices/zf_002" style second voice with offset 50 ("af_bella", "zf_002", "jf_beta").
void writeKokoroVariant(const std::filesystem::path& modelsFolder, const std::string& variant,
                        const KokoroStageOptions& options = {});

// The hub repository "Kestrelhaven/kokoro-82m-coreml" in its own layout below `root`: "ANE",
// "ANE-zh" (with "assets" and "g2pw"), "ANE-ja", and at the top the English G2P pair and
// "us_lexicon_cache.json". Returns `root`.
std::filesystem::path writeKokoroHubRepository(const std::filesystem::path& root);

}  // namespace murmeltide::testing
