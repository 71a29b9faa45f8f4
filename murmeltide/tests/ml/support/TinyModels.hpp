#pragma once

// Tiny TorchScript models written from C++ for tests, in the layout of the model cache: one
// folder per compiled model ("Encoder.mlmodelc/") holding model.pt and manifest.json.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace murmeltide::testing {

// Compiles `torchScriptSource` (class-method definitions taking `self`) into a module and
// writes it with its manifest (JSON text) to `folder`, which is created.
void writeCompiledModel(const std::filesystem::path& folder, const std::string& torchScriptSource,
                        const std::string& manifestJson);
// The same with float tensor attributes the source reads as `self.<name>`, filled with seeded
// normal values scaled by 1/sqrt(fanIn).
struct ModelWeight {
    std::string name;
    std::vector<std::int64_t> shape;
    std::int64_t fanIn = 1;
};
void writeCompiledModel(const std::filesystem::path& folder, const std::string& torchScriptSource,
                        const std::string& manifestJson, const std::vector<ModelWeight>& weights);

// Gives output `from` of the model in `folder` the name `to` in its manifest: the model still
// answers, but no longer under the name a caller reads.
void renameModelOutput(const std::filesystem::path& folder, const std::string& from,
                       const std::string& to);

// A few general-purpose models for runtime tests.
//  "Adder.mlmodelc": x Float32 [1, -1], optional bias Float32 [1, -1] ->
//      sum = x + bias (x when bias is absent), doubled = 2 x (Float32), count Int32 [1].
//  "Counter.mlmodelc" (stateful): x Float32 [1, 4], state "total" Float32 [1, 4];
//      total += x, output "running" = the new total.
//  "Arith.mlmodelc": functions "addOne" (default) and "timesTwo", each x Float32 [-1] -> y.
void writeAdderModel(const std::filesystem::path& folder);
//  "Linear8.mlmodelc": LibTorch's dynamic 8-bit linear layers of `inputs` (48) inputs over x
//      Float32 [-1, -1, inputs]: "plain" (`plainOutputs`, 40, one weight scale, a bias,
//      reduce_range), "rectified" (`channelOutputs`, 24, a scale per output, no bias, ReLU, full
//      range) and "weights" (the plain layer's weights read back, as floats).
// Returns what LibTorch itself answers for `x` (the layers as oneDNN packs them), output by
// output in that order.
struct EightBitLinearSizes {
    std::int64_t inputs = 48;
    std::int64_t plainOutputs = 40;
    std::int64_t channelOutputs = 24;
};
std::vector<std::vector<float>> writeEightBitLinearModel(const std::filesystem::path& folder,
                                                         const std::vector<std::int64_t>& shape,
                                                         const std::vector<float>& x,
                                                         EightBitLinearSizes sizes = {});
void writeCounterModel(const std::filesystem::path& folder);
void writeMultiFunctionModel(const std::filesystem::path& folder);

// A token-and-duration transducer model set with behaviour that is simple to predict.
//
// Audio is read in encoder frames of 1280 samples. The preprocessor gives two features per
// 160-sample hop ("mel", [1, 2, hops]: the hop's mean and mean magnitude; "mel_length" = the
// hops of audio_length, rounded up). The encoder gives "encoder" [1, hidden, frames], every
// value of frame t being the mean of the audio in frame t, and "encoder_length" = mel_length / 8
// rounded up. The decoder's projection "decoder" [1, 640, 1] holds the label as a float and
// h_out = h_in + 1, c_out = c_in. The joint emits token round(100 x frame mean) with
// probability 0.75 and duration bin 1 when that token is above 0 and differs from the label,
// else the blank with probability 0.5 and duration bin 1.
//
// So audio whose frames hold the constant levels id / 100 decodes to the run-length collapsed
// ids without zeros; `tdtAudioForFrameTokens` makes such audio. A decoder drops the decision
// whose advance leaves the window, so end the frames with a silent (0) frame to keep the last
// token inside it: frames {1, 2, 0, 3, 4, 0} give the tokens 1, 2, 3, 4 at frames 0, 1, 3, 4,
// each with duration 1 and confidence 0.75, which the fixture vocabulary reads "hello world".
struct TdtFixtureOptions {
    // "parakeet-tdt-0.6b-v3" (split front end) or "parakeet-tdt-ctc-110m" (the preprocessor
    // also encodes) or "parakeet-tdt-0.6b-v2", "parakeet-ja".
    std::string versionFolder = "parakeet-tdt-0.6b-v3";
    std::int64_t hiddenSize = 1024;
    std::int64_t blankId = 8192;
    std::string decoderFileName = "Decoder.mlmodelc";
    std::string jointFileName = "JointDecisionv3.mlmodelc";
    std::string vocabularyFileName = "parakeet_vocab.json";
    bool fusedEncoder = false;
    // Token id -> piece; written as a JSON object.
    std::map<int, std::string> vocabulary = {
        {1, "\u2581he"}, {2, "llo"}, {3, "\u2581wor"}, {4, "ld"}, {5, "\u2581again"}};
    // An encoder that omits "encoder_length" (to test the missing-output path).
    bool encoderWithoutLength = false;
    // How the encoder lays its output out: [1, hidden, T] (the default), [1, T, hidden],
    // [hidden, T] (rank 2) or [2, hidden, T] (batch 2); and the data type it declares.
    enum class EncoderLayout { hiddenFirst, timeFirst, rank2, batch2 };
    EncoderLayout encoderLayout = EncoderLayout::hiddenFirst;
    std::string encoderDataType = "Float32";
    // The joint's top-K outputs: none, both ("top_k_ids" Int32 [1, 1, 3] = token, blank, 1 with
    // "top_k_logits" Float32 = 2, 1, 0.5), the ids alone, 3 ids with 2 logits, or Float32 ids.
    enum class TopK { none, both, idsOnly, mismatched, floatIds };
    TopK jointTopK = TopK::none;
    // The joint answers duration bin 7 (outside the default bins) whenever it emits this token.
    int failingToken = 0;
    // The encoder spins for a while (some 100 ms) on a window whose first frame holds this
    // token, so that windows finish out of order.
    int slowToken = 0;
};

// Options fitted to a version folder name (blank id, hidden size, file names).
TdtFixtureOptions tdtFixtureFor(const std::string& versionFolder);

// Writes the set into modelsRoot / versionFolder and returns that folder.
std::filesystem::path writeTdtModelSet(const std::filesystem::path& modelsRoot,
                                       const TdtFixtureOptions& options = {});

// Audio of frames.size() encoder frames, frame t holding the level frameTokens[t] / 100.
std::vector<float> tdtAudioForFrameTokens(const std::vector<int>& frameTokens);

// A joint ("ScriptedJoint.mlmodelc") that reads its decision from the encoder frame, for
// decoder tests that build encoder outputs by hand. Frame values, hidden index first:
//   [0] token A, [1] A's duration bin, [2] token B, [3] B's duration bin,
//   [4] the blank's duration bin, [5] the emitted token's probability.
// A is emitted while the label differs from it; once the label is A, B is emitted while the
// label differs from B; otherwise the blank (probability 0.5). A token of 0 is never emitted.
// encoder_step is Float32 [1, 8, 1]; the decoder of writeTdtModelSet fits it.
inline constexpr std::int64_t kScriptedJointHidden = 8;
void writeScriptedJoint(const std::filesystem::path& folder, std::int64_t blankId = 8192);

// The voice-activity model in the cache layout, folder
// modelsRoot/silero-vad/silero-vad-unified-256ms-v6.2.1.mlmodelc. Inputs "audio_input" [1, 4160],
// "hidden_state" and "cell_state" [1, 128]; the probability (Float32 [1, 1]) is the root mean
// square of the chunk (the last 4096 audio values) clamped to 1; the new hidden state is the
// old one plus 1, the new cell state the old one plus the mean of the 64 context values.
struct VadFixtureOptions {
    std::string probabilityName = "vad_output";
    std::string hiddenName = "new_hidden_state";
    std::string cellName = "new_cell_state";
    bool withStates = true;  // without: only the probability output
};
std::filesystem::path writeVadModel(const std::filesystem::path& modelsRoot,
                                    const VadFixtureOptions& options = {});

}  // namespace murmeltide::testing

namespace murmeltide::testing {

// The offline diarization set in the cache layout, modelsRoot/speaker-diarization/:
//  "Segmentation.mlmodelc": "audio" [B, 1, W] -> "segments" [B, 589, classes]; frame f covers
//      W / 589 samples and scores class c with -|10 x mean - c|, so audio at the level c / 10
//      decodes to powerset class c.
//  "FBank.mlmodelc": "audio" [1, 1, W] -> "fbank_features", the audio unchanged (a probe).
//  "Embedding.mlmodelc": "fbank_features" + "weights" [1, 589] -> "embedding" [1, 256]:
//      [0] the count of non-zero features, [1] the sum of the weights, [2] the sum of the
//      features, the rest 0 (a probe of what it was fed).
//  "PldaRho.mlmodelc": "embeddings" [n, 256] -> "rho" [n, 128], the first 128 values doubled.
//  "plda-parameters.json": 128 psi values 1.0, 1.5, 2.0, ...
struct OfflineDiarizerFixtureOptions {
    std::int64_t segmentationClasses = 7;
    // 3 as declared; 2 answers the first window only ([589, classes]); 4 adds a leading 1.
    int segmentationRank = 3;
    std::string segmentationOutputName = "segments";
    // The PLDA model's output name, its row width and its declared data type.
    std::string rhoName = "rho";
    std::int64_t rhoWidth = 128;
    std::string rhoDataType = "Float32";
    // The "audio" input of FBank: its declared shape and enumerated shapes or size ranges.
    std::string fbankAudioConstraint = R"("shape": [1, 1, 160000])";
    std::string weightsConstraint = R"("shape": [1, 589])";
    bool withPldaParameters = true;
};
std::filesystem::path writeOfflineDiarizerSet(const std::filesystem::path& modelsRoot,
                                              const OfflineDiarizerFixtureOptions& options = {});

}  // namespace murmeltide::testing

namespace murmeltide::testing {

// The synthetic voices the voice-aware offline set tells apart: voice k sounds its two tones
// (Hz) at amplitude `voiceToneAmplitude` each.
inline constexpr double voiceToneFrequencies[4][2] = {
    {250.0, 1250.0}, {450.0, 1650.0}, {650.0, 2050.0}, {850.0, 2450.0}};
inline constexpr double voiceToneAmplitude = 0.2;
// Adds voice k's two tones over [from, to) seconds of a 16 kHz recording.
void soundVoice(std::vector<float>& samples, int voice, double from, double to);

// The offline set of writeOfflineDiarizerSet with models that hear the synthetic voices:
//  "Segmentation.mlmodelc": each of the 589 frames of a window hears voice k when its first tone
//      is louder than half the voice's amplitude; a window's local speakers are its voices
//      numbered by first appearance (at most three), and the frame's powerset class of them
//      scores 4, the others -4 (so windows must be linked by clustering).
//  "FBank.mlmodelc": "audio" [1, 1, 160000] -> "fbank_features" [1, 589, 12], the power per
//      frame at the eight voice tones and four tones between them.
//  "Embedding.mlmodelc": the weighted mean spectrum of the frames, scaled to sum 1, its square
//      root projected onto a fixed 256 x 12 basis.
//  "PldaRho.mlmodelc", "plda-parameters.json": as in writeOfflineDiarizerSet.
std::filesystem::path writeVoiceDiarizerSet(const std::filesystem::path& modelsRoot);

}  // namespace murmeltide::testing

namespace murmeltide::testing {

// The LS-EEND model in the cache layout, modelsRoot/ls-eend/ch/optimized/ch/300ms/
// ls_eend_ch_300ms.mlmodelc, with a small "config" (chunk 10 frames of 0.1 s, 4 speakers,
// 8 kHz, 23 mels, context 7, subsampling 10, conv delay 2, 16 units, 4 heads, 2 + 1 layers,
// kernel 3, 6 decoder speakers): "probs"[0, i, s] = valid_mask[i] x (0.1 s + 0.01 i) + 0.001 x
// enc_scale[0, 0], and every "*_new" state output its input plus 1 (so steps are counted).
// With `failingStep` >= 0, that step (counted from 0) and every later one raise an error.
std::filesystem::path writeLSEENDModel(const std::filesystem::path& modelsRoot,
                                       int failingStep = -1);
// The same model in the same place hearing the synthetic voices: column k is voice k, heard
// when the mean-normalised mel band nearest its first tone stands above the 3-4 kHz bands,
// with the model's two frames of delay carried in "cnn_window".
std::filesystem::path writeLSEENDVoiceModel(const std::filesystem::path& modelsRoot);

// A streaming Sortformer model for the fixed default geometry (chunk 112 mel frames, FIFO and
// cache as given, 512-wide embeddings): each output frame's embedding is the mean log-mel of its
// 8 mel frames (zero past "chunk_lengths"), and a row's speaker k is active when the band of
// voiceToneFrequencies[k]'s first tone stands 4 above the 5-8 kHz bands and
// within 3 of the loudest of the four voices' bands. Predictions cover the
// valid cache rows, the valid FIFO rows and the chunk, zero after. Outputs end in "_out" unless
// `plainOutputNames`.
struct SortformerFixtureOptions {
    bool plainOutputNames = false;
    // >= 0: a call whose "fifo_lengths" reaches it raises an error.
    std::int64_t failingFifoLength = -1;
    std::int64_t fifoLen = 40;
    std::int64_t spkcacheLen = 188;
    // Also runs, on every call, the work of a full-sized model over the whole padded input (a
    // 17-layer, 512-wide conformer over cache, FIFO and chunk rows, then an 18-layer, 192-wide
    // transformer; about 110 M weights) and adds it to the predictions times zero: the
    // predictions stay the small model's, the call costs what a real one does.
    bool fullSizedCompute = false;
    std::map<std::string, std::string> metadata = {{"chunk_len", "6"},
                                                   {"chunk_left_context", "1"},
                                                   {"chunk_right_context", "7"},
                                                   {"fifo_len", "40"},
                                                   {"spkcache_len", "188"}};
};
std::filesystem::path writeSortformerModel(const std::filesystem::path& folder,
                                           const SortformerFixtureOptions& options);
// The offline Sortformer model: "mel" [1, 128, 3072] bin-major and "mel_length" to
// "speaker_preds" [1, outputFrames, 4]. Each output frame hears the voices as the streaming
// fixture does (0.95 when present, 0.05 when not, 0 past the valid frames), but the columns
// number the voices of the window by first appearance, so they permute between windows.
std::filesystem::path writeOfflineSortformerModel(const std::filesystem::path& folder,
                                                  std::int64_t outputFrames = 384);
// The default sets in the cache layout: modelsRoot/sortformer/v3/fp16/Sortformer_v2.1.mlmodelc
// and SortformerOffline_v2.1.mlmodelc beside it; returns the set's folder (modelsRoot/sortformer).
std::filesystem::path writeSortformerModelSet(const std::filesystem::path& modelsRoot);
// Only the streaming model of the default variant, or only the offline model, at its place in
// the set's folder below modelsRoot; returns that folder.
std::filesystem::path writeSortformerSet(const std::filesystem::path& modelsRoot,
                                         const SortformerFixtureOptions& options = {});
std::filesystem::path writeOfflineSortformerSet(const std::filesystem::path& modelsRoot,
                                                std::int64_t outputFrames = 384);

// A CTC model set in the cache layout (the keyword spotter's models), with "vocab.json" and a
// BPE "tokenizer.json" whose merges spell the vocabulary's pieces.
//  "MelSpectrogram.mlmodelc": "audio" [1, 240000] (or [240000]) Float32 (or Float16) and
//      "audio_length" Int32 [1] -> "melspectrogram_features" [1, 1, T] (or [1, 1, T, 1]) holding
//      the mean of each 1280-sample frame, T = the frames of the input rounded up (188 for
//      240000 samples), and "mel_length" Int32 [1] = T (unless told otherwise).
//  "AudioEncoder.mlmodelc": the features and "mel_length" (and an optional "input_1") ->
//      "ctc_head_raw_output" [1, T, V] (or [1, V, 1, T]), or only the post-softmax
//      "ctc_head_output": logit 10 for the class of the frame's level round(100 x mean) in the
//      level table, 0 for the others; a level outside the table is the blank (id V - 1).
// So the frames of `tdtAudioForFrameTokens` are frames here too: levels 6 and 7 read
// "▁kuber" "netes" (the term 'Kubernetes'), while the TDT fixture with `tdtVocabularyWithCooper`
// reads the same signal "cooper netes".
struct CtcFixtureOptions {
    std::string folderName = "parakeet-ctc-110m-coreml";
    std::string audioDataType = "Float32";
    bool batchedAudio = true;  // [1, 240000], else [240000]
    int featureRank = 3;       // 3 or 4
    bool withMelLength = true;
    int melLengthValue = -1;  // -1: T
    bool withInput1 = true;
    bool timeFirst = true;            // [1, T, V], else [1, V, 1, T]
    bool rawOutput = true;            // "ctc_head_raw_output", else only "ctc_head_output"
    int outputRank = 0;               // 0: as the layout says; 2: [T, V] (an unexpected rank)
    bool melWithoutFeatures = false;  // the front end answers "features" instead
    bool encoderWithoutHead = false;  // the encoder answers "logits" instead
    // Token id -> piece of "vocab.json"; the blank is its size.
    std::map<int, std::string> vocabulary = {
        {0, "<unk>"},  {1, "\u2581kuber"}, {2, "netes"},      {3, "\u2581cooper"},
        {4, "\u2581"}, {5, "\u2581hello"}, {6, "\u2581world"}};
    // Audio level (100 x frame mean) -> class.
    std::map<int, int> levels = {{1, 5}, {2, 5}, {3, 6}, {4, 6}, {6, 1}, {7, 2}};
    bool withTokenizer = true;
    bool withVocabulary = true;
    // Above 0: the encoder also multiplies a [T, workWidth] block by a square matrix
    // `workProducts` times, so that a forward costs about what a real encoder of that width
    // and depth does; the outputs stay the same.
    int workWidth = 0;
    int workProducts = 0;
};

std::filesystem::path writeCtcModelSet(const std::filesystem::path& modelsRoot,
                                       const CtcFixtureOptions& options = {});

// The TDT fixture's vocabulary with "▁cooper" (6) and "▁netes" (7) added.
std::map<int, std::string> tdtVocabularyWithCooper();

}  // namespace murmeltide::testing
