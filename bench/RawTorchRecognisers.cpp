// The recognisers' raw forwards, apart from RawTorchLoops.cpp so that neither unit of Torch
// headers grows past what one compile should take.
#include "RawTorchLoops.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <torch/script.h>

namespace bench {

namespace {

// Loads TorchScript modules and drives them directly through LibTorch, with just enough decoding
// around the forwards to turn audio or mel values into a count. Constructors do the loading and
// build the input tensors, so a run reuses them and pays mainly for the forwards and the loops
// between them. The transducer classes feed encoder frames to a greedy loop whose last token and
// recurrent state live in Impl, so a second run continues from the first unless a reset is asked
// for. The Paraformer and SenseVoice classes keep fixed-size input tensors that their runSameJob
// methods overwrite in place, which changes what a later run reads.
torch::jit::Module loadModule(const std::filesystem::path& folder) {
    auto module = torch::jit::load((folder / "model.pt").string());
    module.eval();
    return module;
}

// from_blob only borrows the vector's memory, so the clone is what lets the tensor outlive the
// caller's values. The shape must not ask for more elements than the vector holds, since from_blob
// cannot check that.
torch::Tensor fromValues(const std::vector<float>& values, std::vector<std::int64_t> shape) {
    return torch::from_blob(const_cast<float*>(values.data()), shape).clone();
}

}  // namespace

struct RawEouWindow::Impl {
    torch::jit::Module encoder, decoder, joint;
    std::vector<torch::IValue> encoderInputs;
    torch::Tensor targets = torch::zeros({1, 1}, torch::kInt);
    torch::Tensor targetLength = torch::ones({1}, torch::kInt);
    // Recurrent state carried between tokens and between runs; run replaces it only when a token
    // is emitted.
    torch::Tensor hidden = torch::zeros({1, 1, 640});
    torch::Tensor cell = torch::zeros({1, 1, 640});
    // The id that run treats as "nothing more in this frame", so the first decoder call starts
    // from it rather than from a real token.
    int last = 1026;
    int frames = 0;
};

RawEouWindow::RawEouWindow(const std::filesystem::path& set, const std::vector<float>& mel,
                           int melFrames, int preCacheFrames, int encoderFrames)
    : impl_(std::make_unique<Impl>()) {
    // Tensors built under this guard are inference tensors, which LibTorch refuses to update in
    // place outside inference mode, so run takes the guard as well.
    c10::InferenceMode guard;
    impl_->encoder = loadModule(set / "streaming_encoder.mlmodelc");
    impl_->decoder = loadModule(set / "decoder.mlmodelc");
    impl_->joint = loadModule(set / "joint_decision.mlmodelc");
    // The order is the positional argument order of the encoder's forward. The zero tensors after
    // the length are never replaced by the encoder's outputs, so each run starts from the same
    // empty context.
    impl_->encoderInputs = {
        fromValues(mel, {1, 128, melFrames}),   torch::full({1}, melFrames, torch::kInt),
        torch::zeros({1, 128, preCacheFrames}), torch::zeros({17, 1, 70, 512}),
        torch::zeros({17, 1, 512, 8}),          torch::zeros({1}, torch::kInt)};
    impl_->frames = encoderFrames;
}

RawEouWindow::~RawEouWindow() = default;

int RawEouWindow::run() {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    auto out = m.encoder.forward(m.encoderInputs).toTuple();
    const torch::Tensor encoded = out->elements()[0].toTensor();
    int emitted = 0;
    // The frame count comes from the constructor, not from the output, so it must not exceed the
    // size of dimension 2, or narrow throws.
    for (int t = 0; t < m.frames; ++t) {
        const torch::Tensor step = encoded.narrow(2, t, 1).contiguous();
        // At most two tokens a frame. If the joint answers 5, 1026 on one frame and 7, 9 on the
        // next, the first frame ends at 1026, the second at the cap, and three tokens are counted.
        for (int n = 0; n < 2; ++n) {
            m.targets.fill_(m.last);
            auto d = m.decoder.forward({m.targets, m.targetLength, m.hidden, m.cell}).toTuple();
            const int token =
                m.joint.forward({step, d->elements()[0].toTensor()}).toTensor().item<int>();
            // This id ends the whole window, not just the frame. The return comes before the state
            // is stored, so the next run resumes from the last emitted token.
            if (token == 1024) {
                return emitted;
            }
            // Leaving here discards the decoder's new state, so the next frame calls the decoder
            // again with the same token and state.
            if (token == 1026) {
                break;
            }
            // Token and state must move together: the state stored is the one the decoder returned
            // with the prediction that gave this token.
            m.last = token;
            m.hidden = d->elements()[1].toTensor();
            m.cell = d->elements()[2].toTensor();
            ++emitted;
        }
    }
    return emitted;
}

// The fused decoder-joint's greedy loop over the frames along `dim` of an encoder output, at most
// ten tokens a frame, argmax over the logits: the same for the English and multilingual chunks.
struct FusedGreedyDecoder {
    torch::jit::Module fused;
    torch::Tensor token = torch::zeros({1, 1}, torch::kInt);
    torch::Tensor tokenLength = torch::ones({1}, torch::kInt);
    torch::Tensor hidden = torch::zeros({2, 1, 8});
    torch::Tensor cell = torch::zeros({2, 1, 8});
    // Both ids are set by the owning constructor to the model's blank. Afterwards last follows the
    // emitted tokens and is not reset between runs.
    int last = 0;
    int blank = 0;

    int run(const torch::Tensor& frames, int dim) {
        int emitted = 0;
        for (std::int64_t t = 0; t < frames.size(dim); ++t) {
            // narrow gives a strided view when dim is the last dimension; contiguous packs the
            // single frame before it goes to the model.
            const torch::Tensor frame = frames.narrow(dim, t, 1).contiguous();
            for (int n = 0; n < 10; ++n) {
                token.fill_(last);
                // Decoder and joint are one call here, so even a step that ends in blank pays for
                // both, and the state it returned is dropped.
                auto out = fused.forward({token, tokenLength, hidden, cell, frame}).toTuple();
                // argmax without a dimension flattens the tensor, so the index is a token id only
                // because the logits cover a single step.
                const int k =
                    static_cast<int>(out->elements()[0].toTensor().argmax().item<std::int64_t>());
                if (k == blank) {
                    break;
                }
                last = k;
                hidden = out->elements()[1].toTensor();
                cell = out->elements()[2].toTensor();
                ++emitted;
            }
        }
        return emitted;
    }
};

struct RawNemotronChunk::Impl {
    torch::jit::Module encoder;
    std::vector<torch::IValue> encoderInputs;
    FusedGreedyDecoder decoder;
};

RawNemotronChunk::RawNemotronChunk(const std::filesystem::path& set,
                                   const std::vector<float>& melInput, int totalFrames, int blank)
    : impl_(std::make_unique<Impl>()) {
    c10::InferenceMode guard;
    impl_->encoder = loadModule(set / "encoder" / "encoder_int8.mlmodelc");
    impl_->decoder.fused = loadModule(set / "decoder_joint.mlmodelc");
    // Positional arguments again; the cache tensors and the last length stay as built, so every
    // run encodes the same chunk from the same starting context.
    impl_->encoderInputs = {fromValues(melInput, {1, 128, totalFrames}),
                            torch::full({1}, totalFrames, torch::kInt), torch::zeros({1, 2, 4, 16}),
                            torch::zeros({1, 2, 16, 3}), torch::ones({1}, torch::kInt)};
    // With no token emitted yet, the first fused call is given blank as its previous token.
    impl_->decoder.last = blank;
    impl_->decoder.blank = blank;
}

RawNemotronChunk::~RawNemotronChunk() = default;

int RawNemotronChunk::run() {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    // This encoder's frames lie along dimension 2 of its first output, so the decoder steps over
    // that dimension.
    return m.decoder.run(m.encoder.forward(m.encoderInputs).toTuple()->elements()[0].toTensor(), 2);
}

struct RawMultilingualChunk::Impl {
    torch::jit::Module encoder;
    std::vector<torch::IValue> encoderInputs;
    FusedGreedyDecoder decoder;
};

RawMultilingualChunk::RawMultilingualChunk(const std::filesystem::path& set,
                                           const std::vector<float>& melInput, int totalFrames,
                                           int blank)
    : impl_(std::make_unique<Impl>()) {
    c10::InferenceMode guard;
    impl_->encoder = loadModule(set / "encoder.mlmodelc");
    impl_->decoder.fused = loadModule(set / "decoder_joint_noencproj.mlmodelc");
    // One argument more than the Nemotron encoder takes: the trailing integer zero.
    impl_->encoderInputs = {fromValues(melInput, {1, 128, totalFrames}),
                            torch::full({1}, totalFrames, torch::kInt),
                            torch::zeros({1, 2, 4, 16}),
                            torch::zeros({1, 2, 16, 3}),
                            torch::ones({1}, torch::kInt),
                            torch::zeros({1}, torch::kInt)};
    impl_->decoder.last = blank;
    impl_->decoder.blank = blank;
}

RawMultilingualChunk::~RawMultilingualChunk() = default;

int RawMultilingualChunk::run() {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    // The projection [1, frames, 640] is what the multilingual decoder reads.
    return m.decoder.run(m.encoder.forward(m.encoderInputs).toTuple()->elements()[1].toTensor(), 1);
}

struct RawUnifiedWindow::Impl {
    torch::jit::Module encoder, decoder, joint;
    std::vector<torch::IValue> encoderInputs;
    torch::Tensor targets = torch::zeros({1, 1}, torch::kInt);
    torch::Tensor targetLength = torch::ones({1}, torch::kInt);
    torch::Tensor hidden = torch::zeros({2, 1, 640});
    torch::Tensor cell = torch::zeros({2, 1, 640});
    int last = 1024;
    // A half-open range of encoder frames to decode: first 10 and end 13 give frames 10, 11 and
    // 12.
    int first = 0, end = 0;
    bool resetEachRun = false;
};

RawUnifiedWindow::RawUnifiedWindow(const std::filesystem::path& encoderFolder,
                                   const std::filesystem::path& set, const std::vector<float>& mel,
                                   int melFrames, int validMelFrames, int first, int last,
                                   bool resetEachRun)
    : impl_(std::make_unique<Impl>()) {
    c10::InferenceMode guard;
    impl_->encoder = loadModule(encoderFolder);
    impl_->decoder = loadModule(set / "parakeet_unified_decoder.mlmodelc");
    impl_->joint = loadModule(set / "parakeet_unified_joint_decision_single_step.mlmodelc");
    // The tensor holds melFrames frames, but the length passed beside it is validMelFrames, so
    // padding can be told from speech.
    impl_->encoderInputs = {fromValues(mel, {1, 128, melFrames}),
                            torch::full({1}, validMelFrames, torch::kInt)};
    impl_->first = first;
    // The parameter called last is stored as the exclusive end of the range.
    impl_->end = last;
    impl_->resetEachRun = resetEachRun;
}

RawUnifiedWindow::~RawUnifiedWindow() = default;

int RawUnifiedWindow::run() {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    // Without the reset, decoding picks up from the token and state the previous run ended with,
    // so repeated runs on the same window may emit different tokens.
    if (m.resetEachRun) {
        m.hidden.zero_();
        m.cell.zero_();
        m.last = 1024;
    }
    const torch::Tensor encoded =
        m.encoder.forward(m.encoderInputs).toTuple()->elements()[0].toTensor();
    const auto predict = [&](int token, const torch::Tensor& h, const torch::Tensor& c) {
        m.targets.fill_(token);
        return m.decoder.forward({m.targets, m.targetLength, h, c}).toTuple();
    };
    // The prediction depends only on the last token and state, so it stays valid across blanks and
    // is recomputed only after an emission. Four frames with two tokens and no capped frame take
    // three decoder calls and six joint calls.
    auto g = predict(m.last, m.hidden, m.cell);
    int emitted = 0;
    for (int t = m.first; t < m.end; ++t) {
        const torch::Tensor frame = encoded.narrow(2, t, 1).contiguous();
        for (int n = 0; n < 10; ++n) {
            auto out = m.joint.forward({frame, g->elements()[0].toTensor()}).toTuple();
            const int k = out->elements()[0].toTensor().item<int>();
            if (k == 1024) {
                break;
            }
            m.last = k;
            // This is the state from before k is consumed, paired with k in last. The next run's
            // opening predict call therefore rebuilds the same prediction this run ended on.
            m.hidden = g->elements()[1].toTensor();
            m.cell = g->elements()[2].toTensor();
            g = predict(k, m.hidden, m.cell);
            ++emitted;
        }
    }
    return emitted;
}

struct RawParaformer::Impl {
    torch::jit::Module preprocessor, encoder, cif, decoder;
    // The last four are the decoder's inputs: encoder rows, their count, token embeddings and the
    // token count. The constructor fills the tensors with zeros, and runSameJob writes real
    // values.
    torch::Tensor waveform, speech, speechLength, enc, elen, ac, tn;
    std::vector<float> accumulator;
    std::vector<std::int64_t> ids;
};

RawParaformer::RawParaformer(const std::filesystem::path& set, const std::vector<float>& samples,
                             int bucket, int tokens)
    : impl_(std::make_unique<Impl>()) {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    m.preprocessor = loadModule(set / "ParaformerPreprocessor.mlmodelc");
    m.encoder = loadModule(set / "ParaformerEncoder.mlmodelc");
    m.cif = loadModule(set / "ParaformerCifAlphas.mlmodelc");
    m.decoder = loadModule(set / "ParaformerDecoder.mlmodelc");
    // Scales the samples by 32768, so 0.5 becomes 16384.
    m.waveform = fromValues(samples, {1, static_cast<std::int64_t>(samples.size())}) * 32768.0f;
    // One preprocessor pass here tells how many feature frames the samples give, which sizes the
    // lengths below.
    const auto features = m.preprocessor.forward({m.waveform}).toTensor();
    m.speech = torch::zeros({1, bucket, 560});
    // Frames beyond the features stay zero. Features longer than the bucket make narrow throw.
    m.speech.narrow(1, 0, features.size(1)).copy_(features);
    m.speechLength = torch::full({1}, features.size(1), torch::kInt);
    m.enc = torch::zeros({1, 512, 512});
    m.elen = torch::full({1}, features.size(1), torch::kInt);
    m.ac = torch::zeros({1, 128, 512});
    m.tn = torch::full({1}, tokens, torch::kInt);
}

RawParaformer::~RawParaformer() = default;

std::size_t RawParaformer::run() {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    const auto features = m.preprocessor.forward({m.waveform}).toTensor();
    // The stages are not fully chained: the encoder reads the stored speech, not the features just
    // computed, and the decoder reads stored tensors, not the alphas. The result counts output
    // elements, not tokens.
    const auto encoded = m.encoder.forward({m.speech, m.speechLength}).toTensor();
    const auto alphas = m.cif.forward({encoded}).toTensor();
    const auto logits = m.decoder.forward({m.enc, m.elen, m.ac, m.tn}).toTensor();
    return static_cast<std::size_t>(features.numel() + alphas.numel() + logits.numel());
}

std::size_t RawParaformer::runSameJob(const std::vector<float>& samples, double* loopSeconds) {
    using Clock = std::chrono::steady_clock;
    c10::InferenceMode guard;
    Impl& m = *impl_;
    Clock::duration loops{};
    auto t0 = Clock::now();
    // Times everything except the models. Each call adds the gap since the previous forward ended,
    // then restarts the clock after its own. With 2 ms of work, a 5 ms forward and 1 ms more
    // before the next, loops holds 3 ms. The contiguous call counts as model time and makes the
    // raw pointer walks below valid.
    const auto forward = [&](torch::jit::Module& module, std::vector<torch::IValue> inputs) {
        const auto t1 = Clock::now();
        loops += t1 - t0;
        auto out = module.forward(std::move(inputs)).toTensor().contiguous();
        t0 = Clock::now();
        return out;
    };
    // Reallocates only when the length changes; empty is enough because every sample is written
    // just below.
    if (m.waveform.size(1) != static_cast<std::int64_t>(samples.size()))
        m.waveform = torch::empty({1, static_cast<std::int64_t>(samples.size())});
    float* wave = m.waveform.data_ptr<float>();
    for (std::size_t i = 0; i < samples.size(); ++i)
        wave[i] = samples[i] * 32768.0f;
    const auto features = forward(m.preprocessor, {m.waveform});
    const std::int64_t frames = features.size(1);
    // memcpy checks no bounds, so frames must fit the bucket and each must be 560 values wide.
    // Rows past frames keep their old contents; the length tensor tells the encoder how many
    // count.
    std::memcpy(m.speech.data_ptr<float>(), features.data_ptr<float>(),
                static_cast<std::size_t>(frames * 560) * sizeof(float));
    m.speechLength.data_ptr<std::int32_t>()[0] = static_cast<std::int32_t>(frames);
    const auto encoded = forward(m.encoder, {m.speech, m.speechLength});
    const auto alphas = forward(m.cif, {encoded});
    // Integrate-and-fire: a token's embedding each time the weights reach 1, the frame's share
    // past it starting the next; then a tail step of 0.45 over a zero frame.
    constexpr std::int64_t width = 512;
    const float* rows = encoded.data_ptr<float>();
    const float* weight = alphas.data_ptr<float>();
    float* ac = m.ac.data_ptr<float>();
    // The accumulator holds the weighted sum of rows for the token in progress and must start from
    // zero on every call.
    m.accumulator.assign(width, 0.0f);
    float* acc = m.accumulator.data();
    float integrated = 0.0f;
    std::int64_t fired = 0;
    // The extra step at t == frames is the tail. Its row pointer lies past the frames and is never
    // read.
    for (std::int64_t t = 0; t <= frames; ++t) {
        const bool tail = t == frames;
        // The tail fires one more token only if at least about 0.55 was left over: 0.6 reaches
        // 1.05 and fires, 0.5 stops at 0.95.
        const float a = tail ? 0.45f : weight[t];
        const float* row = rows + t * width;
        integrated += a;
        if (integrated < 1.0f) {
            if (!tail)
                for (std::int64_t d = 0; d < width; ++d)
                    acc[d] += a * row[d];
            continue;
        }
        // Splits the firing frame between two tokens. Weights 0.4, 0.5, 0.3 sum to 1.2 at the
        // third frame, so 0.1 of that row completes this embedding and 0.2 of it starts the next.
        const float remainder = integrated - 1.0f;
        const float used = a - remainder;
        if (fired < 128) {  // later embeddings are dropped, as the recogniser drops them
            float* out = ac + fired * width;
            for (std::int64_t d = 0; d < width; ++d)
                out[d] = acc[d] + (tail ? 0.0f : used * row[d]);
        }
        for (std::int64_t d = 0; d < width; ++d)
            acc[d] = tail ? 0.0f : remainder * row[d];
        integrated = remainder;
        ++fired;
    }
    // fired goes on counting past the 128 rows that ac can hold, so the count given to the decoder
    // is capped.
    const std::int64_t tokens = std::min<std::int64_t>(fired, 128);
    // enc has 512 rows, so frames must not exceed that. The copy gives the decoder its fixed-size
    // input whatever the encoder's length.
    std::memcpy(m.enc.data_ptr<float>(), rows,
                static_cast<std::size_t>(frames * width) * sizeof(float));
    m.elen.data_ptr<std::int32_t>()[0] = static_cast<std::int32_t>(frames);
    m.tn.data_ptr<std::int32_t>()[0] = static_cast<std::int32_t>(tokens);
    const auto logits = forward(m.decoder, {m.enc, m.elen, m.ac, m.tn});
    const std::int64_t v = logits.size(2);
    const float* logit = logits.data_ptr<float>();
    m.ids.clear();
    for (std::int64_t r = 0; r < std::min(tokens, logits.size(1)); ++r, logit += v) {
        // max_element returns the first maximum, so a tie goes to the lower id.
        const std::int64_t k = std::max_element(logit, logit + v) - logit;
        if (k > 2)  // <blank>, <s>, </s>
            m.ids.push_back(k);
    }
    // Adds the stretch since the decoder's forward, which no later forward call would pick up.
    loops += Clock::now() - t0;
    if (loopSeconds)
        *loopSeconds = std::chrono::duration<double>(loops).count();
    return m.ids.size();
}

struct RawSenseVoice::Impl {
    torch::jit::Module preprocessor, encoder;
    torch::Tensor waveform, speech, speechLength, language, textnorm;
    std::vector<int> ids;
};

RawSenseVoice::RawSenseVoice(const std::filesystem::path& set, const std::vector<float>& samples,
                             int bucket)
    : impl_(std::make_unique<Impl>()) {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    m.preprocessor = loadModule(set / "SenseVoicePreprocessor.mlmodelc");
    m.encoder = loadModule(set / "SenseVoiceSmall.mlmodelc");
    m.waveform = fromValues(samples, {1, static_cast<std::int64_t>(samples.size())}) * 32768.0f;
    const auto features = m.preprocessor.forward({m.waveform}).toTensor();
    m.speech = torch::zeros({1, bucket, 560});
    m.speech.narrow(1, 0, features.size(1)).copy_(features);
    m.speechLength = torch::full({1}, features.size(1), torch::kInt);
    // No method writes language or textnorm after this, so all runs use the same two prompt
    // values.
    m.language = torch::full({1}, 0, torch::kInt);
    m.textnorm = torch::full({1}, 15, torch::kInt);
}

RawSenseVoice::~RawSenseVoice() = default;

std::size_t RawSenseVoice::run() {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    const auto features = m.preprocessor.forward({m.waveform}).toTensor();
    const auto logits =
        m.encoder.forward({m.speech, m.speechLength, m.language, m.textnorm}).toTensor();
    return static_cast<std::size_t>(features.numel() + logits.numel());
}

RawSenseVoice::ForwardSeconds RawSenseVoice::runTimed() {
    using Clock = std::chrono::steady_clock;
    c10::InferenceMode guard;
    Impl& m = *impl_;
    ForwardSeconds seconds;
    const auto t0 = Clock::now();
    const auto features = m.preprocessor.forward({m.waveform}).toTensor();
    // One reading ends the preprocessor's time and starts the encoder's, so the two spans meet
    // with no gap.
    const auto t1 = Clock::now();
    const auto logits =
        m.encoder.forward({m.speech, m.speechLength, m.language, m.textnorm}).toTensor();
    const auto t2 = Clock::now();
    seconds.preprocessor = std::chrono::duration<double>(t1 - t0).count();
    seconds.encoder = std::chrono::duration<double>(t2 - t1).count();
    return seconds;
}

std::size_t RawSenseVoice::runFromSamples(const std::vector<float>& samples) {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    // No clone is needed: the multiplication writes to a new tensor, and the caller's samples are
    // only read.
    const auto waveform = torch::from_blob(const_cast<float*>(samples.data()),
                                           {1, static_cast<std::int64_t>(samples.size())}) *
                          32768.0f;
    const auto features = m.preprocessor.forward({waveform}).toTensor();
    m.speech.narrow(1, 0, features.size(1)).copy_(features);
    const auto lengths = torch::full({1}, features.size(1), torch::kInt);
    const auto logits = m.encoder.forward({m.speech, lengths, m.language, m.textnorm}).toTensor();
    // One id per output row, repeats and zeros included, so the value returned is the number of
    // rows rather than of recognised tokens.
    const auto ids = logits.argmax(2);
    return static_cast<std::size_t>(ids.numel());
}

std::size_t RawSenseVoice::runSameJob(const std::vector<float>& samples) {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    if (m.waveform.size(1) != static_cast<std::int64_t>(samples.size()))
        m.waveform = torch::empty({1, static_cast<std::int64_t>(samples.size())});
    float* wave = m.waveform.data_ptr<float>();
    for (std::size_t i = 0; i < samples.size(); ++i)
        wave[i] = samples[i] * 32768.0f;
    const auto features = m.preprocessor.forward({m.waveform}).toTensor().contiguous();
    const std::int64_t frames = features.size(1);
    std::memcpy(m.speech.data_ptr<float>(), features.data_ptr<float>(),
                static_cast<std::size_t>(frames * 560) * sizeof(float));
    // Updates the length in place, keeping it in step with the frames just copied into speech.
    m.speechLength.fill_(frames);
    const auto logits =
        m.encoder.forward({m.speech, m.speechLength, m.language, m.textnorm}).toTensor();
    // The model answers four prompt rows before the speech's own.
    const std::int64_t rows = std::min<std::int64_t>(logits.size(1), frames + 4);
    const std::int64_t v = logits.size(2);
    const float* row = logits.data_ptr<float>();
    m.ids.clear();
    // No index equals -1, so the first row can be dropped only for being 0.
    std::int64_t previous = -1;
    for (std::int64_t r = 0; r < rows; ++r, row += v) {
        const std::int64_t k = std::max_element(row, row + v) - row;
        // Collapses the row-by-row answers: 0, 7, 7, 0, 7, 3 keeps 7, 7, 3. The prompt rows pass
        // through the same test, so their ids count too.
        if (k != 0 && k != previous)
            m.ids.push_back(static_cast<int>(k));
        // Updated on zeros as well, which is what lets the same id count again after a zero row.
        previous = k;
    }
    return m.ids.size();
}

}  // namespace bench
