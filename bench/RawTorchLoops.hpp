#pragma once

// The same model calls as the recogniser's loops, made straight through LibTorch on pre-made
// tensors: the peer side of the recognition benchmarks. LibTorch stays inside RawTorchLoops.cpp.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The greedy loop's calls on the fixture decoder and joint for one window: one joint call per
// frame, one decoder call to prime and one per emitted token.
class RawTdtLoop {
public:
    // `encoder` holds the window's encoder output, [hidden, frames] row by row.
    RawTdtLoop(const std::filesystem::path& decoderFolder, const std::filesystem::path& jointFolder,
               const std::vector<float>& encoder, int hidden, int frames, int blankId);
    ~RawTdtLoop();
    // Decodes the window; returns the number of emitted tokens.
    int run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One voice-activity model call on a 4160-sample input with the two states.
class RawVadStep {
public:
    explicit RawVadStep(const std::filesystem::path& modelFolder);
    ~RawVadStep();
    float run(const std::vector<float>& input4160);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The G2P models' greedy word loop straight through LibTorch: the encoder once, then the
// decoder over the whole prefix at every step. English (`byteLevel` false): inputs
// (decoder_input_ids, encoder_hidden_states, position_ids from 2, causal_mask of -10000), start
// `startId`, end 2, at most 64 steps; byte-level: (decoder_input_ids, encoder_hidden_states,
// encoder_attention_mask), start 0, end 1, at most 128 steps.
class RawG2PLoop {
public:
    RawG2PLoop(const std::filesystem::path& encoderFolder,
               const std::filesystem::path& decoderFolder, bool byteLevel);
    ~RawG2PLoop();
    // One word's input ids; returns the number of generated tokens.
    std::size_t run(const std::vector<std::int32_t>& inputIds, std::int32_t startId = 1);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The StyleTTS2 pipeline's eight forwards on tensors made once with the shapes and values the
// pipeline gives them for these token ids, mel and aligned frame count: the stages alone, with
// none of the arithmetic between them. `setFolder` holds the base models; L's bucket models beside
// them when L is not 57.
class RawStyleTTS2Stages {
public:
    RawStyleTTS2Stages(const std::filesystem::path& setFolder, const std::vector<std::int32_t>& ids,
                       int length, const std::vector<float>& mel, int melFrames, int frames);
    ~RawStyleTTS2Stages();
    // Returns the last stage's sample count.
    std::size_t run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One forward call of a compiled model's TorchScript module on pre-made tensors (zeros of the
// given shapes, then `missing` absent optional arguments): the peer of one MLModel prediction.
// With `method` another function of the module runs instead, and the inputs flagged in `half`
// are half-precision zeros (a stateful function's states).
class RawForward {
public:
    RawForward(const std::filesystem::path& modelFolder,
               const std::vector<std::vector<std::int64_t>>& inputShapes, int missing = 0,
               const std::string& method = "forward", const std::vector<bool>& half = {});
    ~RawForward();
    // Runs forward; returns how many values came back.
    std::size_t run();
    // Runs forward, then makes each listed output (output index, input index) that input of the
    // next run, as a loop carrying a model's state from call to call does.
    std::size_t runCarrying(const std::vector<std::pair<std::size_t, std::size_t>>& carried);
    // Fills input `index` (row-major, zeros past `values`) with `values`: a peer that runs on the
    // inputs the measured side gave its model rather than on zeros.
    void setInput(std::size_t index, const std::vector<float>& values);
    // Writes the first element of float input `index` in place: for a peer that changes a length
    // input before every run, where setInput's tensor operations would cost more than the write.
    void setFirst(std::size_t index, float value);
    // Makes input `index` a float view over `data` with these sizes and strides (no copy): a peer
    // handed the measured side's buffers where they lie.
    void setInputView(std::size_t index, const float* data, const std::vector<std::int64_t>& shape,
                      const std::vector<std::int64_t>& strides);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A CTC model set's window as a program using LibTorch alone would make it: the front end on
// the samples (a tensor made once), the encoder on the features and length it returns and the
// optional "input_1" (a half-precision 1, as the spotter gives it), then torch::log_softmax over
// the classes of the [1, T, V] logits and each frame copied into a vector of its own. The
// like-for-like peer of the keyword spotter's log-probabilities, which does all of that work;
// RawForward's two calls alone leave the last two steps out.
class RawCtcLogProbs {
public:
    RawCtcLogProbs(const std::filesystem::path& setFolder, const std::vector<float>& samples);
    ~RawCtcLogProbs();
    std::vector<std::vector<float>> run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The PLDA projection as a program using LibTorch alone would make it from the caller's rows:
// batch by batch, the rows copied into a fresh [n, width] float tensor, the forward, and each
// output row converted into a vector of doubles of its own. The like-for-like peer of
// PLDATransform::transform, which does all of that work; RawForward's calls alone leave the
// copies and the result rows out.
class RawPldaRows {
public:
    explicit RawPldaRows(const std::filesystem::path& modelFolder);
    ~RawPldaRows();
    // One output row per row of `rows` (all of one width), `batch` rows a forward.
    std::vector<std::vector<double>> run(const std::vector<std::vector<float>>& rows,
                                         std::size_t batch);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The streaming recognisers' model calls on the generated sets, made straight through LibTorch on
// tensors made once: each keeps the decoder state and the last token across runs and takes the
// same decisions as its recogniser, so both make the same calls. Each run returns the tokens it
// emitted.

// One end-of-utterance window: the streaming encoder on the window's mel [128 x frames] and the
// caches, then at most two decoder and joint steps a frame over `encoderFrames` frames.
class RawEouWindow {
public:
    RawEouWindow(const std::filesystem::path& setFolder, const std::vector<float>& mel,
                 int melFrames, int preCacheFrames, int encoderFrames);
    ~RawEouWindow();
    int run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One English Nemotron chunk: the encoder on its mel input [128 x total] and the caches, then
// the fused decoder-joint, at most ten attempts a frame, argmax over the logits.
class RawNemotronChunk {
public:
    RawNemotronChunk(const std::filesystem::path& setFolder, const std::vector<float>& melInput,
                     int totalFrames, int blank);
    ~RawNemotronChunk();
    int run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One multilingual chunk: the encoder on its mel input [128 x total], the caches and the prompt,
// then the fused decoder-joint on each frame of the projection, at most ten attempts a frame,
// argmax over the logits.
class RawMultilingualChunk {
public:
    RawMultilingualChunk(const std::filesystem::path& setFolder, const std::vector<float>& melInput,
                         int totalFrames, int blank);
    ~RawMultilingualChunk();
    int run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One unified window: the encoder on a mel input [128 x frames] with its valid length, then the
// greedy loop over frames first ..< last (one prediction per call and per token, one joint call
// per token and per frame that ends with the blank).
class RawUnifiedWindow {
public:
    RawUnifiedWindow(const std::filesystem::path& encoderFolder,
                     const std::filesystem::path& setFolder, const std::vector<float>& mel,
                     int melFrames, int validMelFrames, int first, int last, bool resetEachRun);
    ~RawUnifiedWindow();
    int run();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The Paraformer set's four forwards on tensors made once (waveform, encoder input, its output,
// the decoder's inputs): the peer of one whole transcription.
class RawParaformer {
public:
    RawParaformer(const std::filesystem::path& setFolder, const std::vector<float>& samples,
                  int bucket, int tokens);
    ~RawParaformer();
    std::size_t run();
    // The same job as the recogniser in plain loops on inputs kept across runs, as a careful
    // LibTorch program would do it: the samples scaled into the waveform input, the features'
    // rows copied into the bucket's input, the encoder and CIF forwards, the integrate-and-fire
    // of the encoder's rows into the decoder's token input and those rows into its encoder
    // input, the decoder, and each token row's arg-max with the special ids dropped. Returns
    // the ids kept; `loopSeconds`, when given, gets the seconds spent outside the forwards.
    std::size_t runSameJob(const std::vector<float>& samples, double* loopSeconds = nullptr);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The SenseVoice set's two forwards (preprocessor, then the encoder on a bucket-sized input made
// once): the peer of one whole transcription.
class RawSenseVoice {
public:
    RawSenseVoice(const std::filesystem::path& setFolder, const std::vector<float>& samples,
                  int bucket);
    ~RawSenseVoice();
    // The two forwards on inputs made at construction.
    std::size_t run();
    // The same two forwards, each timed: the peers of our recogniser's two steps.
    struct ForwardSeconds {
        double preprocessor = 0, encoder = 0;
    };
    ForwardSeconds runTimed();
    // The whole run as a LibTorch program would make it from the samples: scaled to the model's
    // range, features into the bucket's input, the forwards and each row's arg-max.
    std::size_t runFromSamples(const std::vector<float>& samples);
    // The same job in plain loops on inputs kept across runs, as a careful LibTorch program
    // would do it: the samples scaled into the waveform input, the features' rows copied into
    // the bucket's input, the forwards, and each valid row's arg-max with repeats and blanks
    // (id 0) dropped. Returns the tokens kept.
    std::size_t runSameJob(const std::vector<float>& samples);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Loads each folder's model.pt onto the CPU and puts it in inference mode, as a program using
// LibTorch alone would before its first call: the peer of loading a model set. Returns how many
// modules it loaded.
std::size_t loadModules(const std::vector<std::filesystem::path>& modelFolders);

// The intra-op threads LibTorch gives a call made on this thread (both sides of a benchmark run
// at it): a figure to report beside a ratio.
int intraOpThreads();

}  // namespace bench
