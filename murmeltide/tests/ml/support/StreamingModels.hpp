#pragma once

// Generated stand-ins of the streaming and alternative recognisers' model sets, with the real
// file names, tensor names, shapes and element types (tiny geometry where a set's metadata.json
// sets it), whose tokens follow the audio through the recognisers' real front ends.
//
// Tone words. The encoders read the log-mel frames they are given: an encoder frame whose
// loudest mel band stands out is word `band / 8 + 1` (16 words, one per group of 8 of the 128
// Slaney bands of 0-8000 Hz), a quiet frame is silence. The joints emit the frame's word when
// it differs from the last emitted token and the blank otherwise; silence gives the blank, or
// in the end-of-utterance set, once a word was emitted, the end-of-utterance token (for the
// silence that ends a window: a quiet frame before a word of the same window is blank). So a tone
// held for a while is one word, and words in a row must differ (a word repeated after a
// silence is heard only once). `toneAudio` writes such audio; the vocabularies read word k as
// kStreamingWords[k].
//
// Each encoder frame covers eight 10 ms mel frames (80 ms); the end-of-utterance encoder gives
// its chunk size's frame count per window (2, 4 or 16). The caches and states change on every
// call (each cache + 1, each state's h + 1 per emitted token), so carrying them shows.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace murmeltide::testing {

// Word k (1 ... 16) of the fixture vocabularies; index 0 is unused.
inline constexpr std::array<const char*, 17> kStreamingWords = {
    "",           "\u2581hello", "\u2581world", "\u2581again",
    "\u2581one",  "\u2581two",   "\u2581three", "\u2581four",
    "\u2581five", "\u2581six",   "\u2581seven", "\u2581eight",
    "\u2581nine", "\u2581ten",   ".",           "?",
    "!"};

// The centre frequency of the mel band in the middle of word k's group.
double toneFrequency(int word);
struct ToneSegment {
    int word = 0;  // 0: silence
    double seconds = 0;
};
// 16 kHz audio of the segments, each word a sine of its frequency at `amplitude`.
std::vector<float> toneAudio(const std::vector<ToneSegment>& segments, float amplitude = 0.3f);

// ---- the end-of-utterance set ---------------------------------------------------------------

struct EouFixtureOptions {
    std::string chunk = "160ms";  // "160ms", "320ms" or "1280ms"
    bool withFused = true;        // decoder_joint_decision_fused.mlmodelc
    // Steps the prediction network answers ("decoder" [1, 640, U]); only the last one holds
    // the label, the others a value that would decode wrongly.
    std::int64_t decoderSteps = 1;
    bool encoderWithoutOutput = false;  // the encoder gives no "encoded_output"
};
// Writes the set into `folder` (a model folder, e.g. root/parakeet-eou-streaming/160ms).
// Vocabulary: the words, 1024 "<EOU>", 1026 "<blank>".
void writeEouModelSet(const std::filesystem::path& folder, const EouFixtureOptions& options = {});

// A joint and a decoder for decoder tests that build encoder outputs by hand ([1, 640, T]).
// Per frame: channel 0 the first token (negative: silence), channel 1 a second token to emit
// once the first was, channel 2 above 0.5: never the blank (each step emits last + 1).
inline constexpr std::int64_t kEouHidden = 640;

// ---- the English Nemotron set ---------------------------------------------------------------

struct NemotronFixtureOptions {
    std::int64_t chunkMs = 560;  // 2240, 1120 or 560
    bool withFused = true;       // decoder_joint.mlmodelc
    bool neverBlank = false;     // the joints never answer the blank (each step: last + 1)
    // Replaces the whole metadata.json (for bad-input tests) when not empty.
    std::string metadataOverride;
};
// metadata.json: 128 mel bins, chunkMs / 10 mel frames, pre-encode cache 9, vocabulary 32 with
// the blank 32, encoder dim 16, decoder 2 x 8, caches [1, 2, 4, 16] and [1, 2, 16, 3].
inline constexpr std::int64_t kNemotronBlank = 32;
void writeNemotronModelSet(const std::filesystem::path& folder,
                           const NemotronFixtureOptions& options = {});

// ---- the multilingual Nemotron set ---------------------------------------------------------

// A variant folder (e.g. root/nemotron-multilingual/latin/560ms) with every model the recogniser
// can use: encoder, decoder, joint, decoder_joint, decoder_joint_argmax, decoder_joint_noencproj
// and joint_noencproj_batched (plus the preprocessor the set carries). metadata.json: 128 mel
// bins, chunkMs / 10 mel frames (T = chunkMs / 80 encoder frames), pre-encode cache 9, encoder
// dim 16, decoder 2 x 8, caches [1, 2, 4, 16] and [1, 2, 16, 3], blank 20, the language tags
// 17 "<en>", 18 "<fr>", 19 "<de>" and the prompts auto 0, en 1, fr 2, de 3.
//
// The tone words of the sets above, heard by every decode model alike: before the first word
// of a recording (the last token still the blank) a frame emits its prompt's tag (auto: "<fr>"),
// then a word once while it lasts; silence is blank. Decoders count their steps in h (+1) and
// c (+0.5); caches + 1 per encoder run. So every decode path gives the same ids and timings.
inline constexpr std::int64_t kMultilingualBlank = 20;
struct MultilingualFixtureOptions {
    std::int64_t chunkMs = 560;
    std::int64_t window = 4;             // K of the batched joint's "encoder_proj" [1, K, 640]
    bool withProjection = true;          // the encoder answers "encoder_proj"
    std::int64_t projectionWidth = 640;  // its last dimension, and the per-frame joint's
    bool statefulEncoder = false;        // its channel and time caches as model states
    bool halfPrecision = false;          // Float16 projection and batched logits
    bool poisonedProjection = false;     // channels 3, 4, 5 of the projection: NaN, inf, 1e-7
    bool withEncoded = true;             // the encoder answers "encoded"
    bool neverBlank = false;             // every step emits last + 1 (1 ... 16)
    int failingWord = 0;                 // the encoder fails on a chunk holding this word
    bool duplicateBlank = false;         // tokenizer.json also maps 13 to "<blank>"
    std::string metadataOverride;        // replaces metadata.json when not empty
    int encoderMatmuls = 0;              // the encoder's extra 64x64 products, to give it weight
    // Above 0: the published model's widths (encoder dim 1024 with the caches [1, 24, 56, 1024]
    // and [1, 24, 1024, 8], decoder 2 x 640, logits over 13088) and its work on seeded weights,
    // the answers staying those above: the encoder's striding convolutions and this many of its
    // 24 conformer layers (attention over the cached frames, convolution over the time cache;
    // no relative-position terms, which an export folds), the prediction network's two LSTM
    // layers and the joint net into the whole vocabulary. Non-stateful encoder only.
    int publishedLayers = 0;
};
void writeNemotronMultilingualModelSet(const std::filesystem::path& folder,
                                       const MultilingualFixtureOptions& options = {});

// ---- the unified set ------------------------------------------------------------------------

// The four streaming encoders (int8: "parakeet_unified_encoder_streaming_<l_c_r>_int8"), the
// offline encoder in both precisions, decoder, joint with "token_prob" (0.875 for a word),
// vocab.json (blank 1024) and metadata.json.
//
// The unified front end normalises every mel bin over the window, which leaves no loudest band
// to read; these encoders hear words by their length instead. A mel frame is loud when one of
// its normalised bins is above 0.25 (a bin that is loud for less than 94 % of the window), an
// 80 ms encoder frame when at least 5 of its 8 mel frames are, and a run of k loud frames is
// word k (up to 16), emitted at the run's last frame
// (which needs one frame of look-ahead). `unifiedAudio` writes such audio on the frame grid; a
// word must not fill the whole first window, and words in a row must differ.
inline constexpr std::int64_t kUnifiedEncoderDim = 32;
struct UnifiedFixtureOptions {
    bool fp16Streaming = false;
    // Each word k is followed at its frame by word k + 1 (two tokens of one frame).
    bool twoTokensPerWord = false;
};
void writeUnifiedModelSet(const std::filesystem::path& folder,
                          const UnifiedFixtureOptions& options = {});
// Per word k (1 ... 16) k x 1280 samples of a 0.3 tone, then 2 quiet frames; 0: 4 quiet frames.
std::vector<float> unifiedAudio(const std::vector<int>& words);

// ---- the Paraformer set ---------------------------------------------------------------------

// Frames of 60 ms (960 samples). A frame whose peak is above 0.05 is loud: its CIF weight is
// 0.5 and its token `round(10 x peak) + 2`; quiet frames weigh 0. So each loud pair of frames
// fires one token. `paraformerAudio` writes such audio frame-aligned; vocab.json is an array,
// token k + 2 (level k) reading kParaformerWords[k].
inline constexpr std::array<const char*, 10> kParaformerWords = {
    "", "你", "好", "世", "界", "早", "上", "再", "见", "\u2581ok"};
struct ParaformerFixtureOptions {
    bool asPackages = false;  // ".mlpackage" folders only
};
// Both precisions: the int8 decoder answers its logits in Float16.
void writeParaformerModelSet(const std::filesystem::path& folder,
                             const ParaformerFixtureOptions& options = {});
// 16 kHz audio: per level (1 ... 9) two loud frames of a 440 Hz sine at level / 10, then one
// quiet frame; 0 adds two quiet frames.
std::vector<float> paraformerAudio(const std::vector<int>& levels);

// ---- the SenseVoice set ---------------------------------------------------------------------

// Frames of 960 samples whose feature 0 is the frame's peak. The encoder's "ctc_logits" has
// bucket + 4 rows: four tag rows first ("<|zh|>" or "<|en|>" for language 0 or another, then
// "<|woitn|>" for textnorm 15, else "<|withitn|>", "<|Speech|>" and a blank), then per frame
// the word of level round(10 x peak) (0: blank). Rows beyond speech_lengths + 4 read
// "▁beyond", so reading too far shows. The int8 encoder answers in Float16.
inline constexpr std::array<const char*, 5> kSenseVoiceWords = {"", "▁hello", "▁world", "s",
                                                                "▁again"};
inline constexpr std::int64_t kSenseVoiceFirstWordId = 6;  // level 1
struct SenseVoiceFixtureOptions {
    bool asPackages = false;    // ".mlpackage" folders only
    bool halfFeatures = false;  // the preprocessor answers in Float16
    // The encoders also do the work of SenseVoice-Small's shape on every frame of the bucket:
    // the 560 features into width 512, this many of its blocks (four-head attention over the
    // bucket, a 2048-wide feed-forward) and the CTC head over its 25055-token vocabulary, whose
    // logits are then as wide; with weights of zero, so the answer is the one above. 0: none.
    int fullWidthBlocks = 0;
};
void writeSenseVoiceModelSet(const std::filesystem::path& folder,
                             const SenseVoiceFixtureOptions& options = {});
// 16 kHz audio: one 960-sample frame per level (0 ... 4), a 440 Hz sine at level / 10.
std::vector<float> senseVoiceAudio(const std::vector<int>& levels);

// ---- the Cohere set -------------------------------------------------------------------------

// The encoder's "hidden_states" [1, 438, 4] carry N = feature_length / 500 (one word per 5 s of
// audio). Each decoder step marks its position in k_cache_0 and answers, from step 9 on, word
// (marked positions - 9), token id 20 + that, until N words are out (then id 3): without the
// caches fed back the words never advance. v2 keeps Float16 caches and a [1, 1, 1, 108] mask,
// v1 Float32 caches and a growing mask; both check their mask's shape and masked values.
inline constexpr std::array<const char*, 8> kCohereWords = {
    "\u2581un",   "\u2581deux", "\u2581trois", "\u2581quatre",
    "\u2581cinq", "\u2581six",  "\u2581sept",  "\u2581huit"};
void writeCohereModelSet(const std::filesystem::path& folder);

}  // namespace murmeltide::testing
