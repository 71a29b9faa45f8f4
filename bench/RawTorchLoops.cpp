/*
 * Makes the model calls of several benchmark loops straight through LibTorch, so that a measured
 * side can be compared with a bare run of the same modules. Each class loads its TorchScript
 * modules from a folder's model.pt at construction and holds them, with the input tensors that can
 * be made ahead, behind a private Impl. The run methods open an InferenceMode guard, call the
 * modules and return a count, a score or plain vectors, which keeps LibTorch types out of the
 * callers. Some objects carry model state from one run to the next, while others start afresh each
 * time, so repeated runs are not all alike.
 */
#include "RawTorchLoops.hpp"

#include <ATen/Parallel.h>
#include <torch/script.h>

#include <algorithm>
#include <cstring>

namespace bench {

// Buffers are allocated once and refilled in place, so the loop's own bookkeeping needs no new
// input tensors for each step.
struct RawTdtLoop::Impl {
    torch::jit::Module decoder;
    torch::jit::Module joint;
    torch::Tensor encoder;  // [1, hidden, frames]
    torch::Tensor targets = torch::zeros({1, 1}, torch::kInt);
    torch::Tensor targetLength = torch::ones({1}, torch::kInt);
    torch::Tensor hidden = torch::zeros({2, 1, 640});
    torch::Tensor cell = torch::zeros({2, 1, 640});
    torch::Tensor encoderStep;
    torch::Tensor decoderStep = torch::zeros({1, 640, 1});
    int frames = 0;
    int blank = 0;

    // Takes one label through the decoder and leaves the result in the members: output 0 becomes
    // decoderStep for the next joint call, outputs 1 and 2 become the recurrent state for the next
    // decoder call. Each call therefore depends on the one before it. The reshape demands exactly
    // 640 values and throws otherwise.
    void runDecoder(int label) {
        targets.fill_(label);
        auto out = decoder.forward({targets, targetLength, hidden, cell}).toTuple();
        hidden.copy_(out->elements()[1].toTensor());
        cell.copy_(out->elements()[2].toTensor());
        decoderStep.copy_(out->elements()[0].toTensor().reshape({1, 640, 1}));
    }
};

RawTdtLoop::RawTdtLoop(const std::filesystem::path& decoderFolder,
                       const std::filesystem::path& jointFolder, const std::vector<float>& encoder,
                       int hidden, int frames, int blankId)
    : impl_(std::make_unique<Impl>()) {
    // The Impl members with initialisers were made before this guard and are ordinary tensors;
    // those made below are inference tensors, which PyTorch lets be changed in place only in
    // inference mode. That is why run() must hold a guard before it writes to encoderStep.
    c10::InferenceMode guard;
    impl_->decoder = torch::jit::load((decoderFolder / "model.pt").string());
    impl_->joint = torch::jit::load((jointFolder / "model.pt").string());
    impl_->decoder.eval();
    impl_->joint.eval();
    // from_blob only borrows the caller's vector, so the clone is what lets that vector go away
    // after construction. The vector must hold at least hidden * frames floats, as nothing here
    // checks its size.
    impl_->encoder =
        torch::from_blob(const_cast<float*>(encoder.data()), {1, hidden, frames}).clone();
    impl_->encoderStep = torch::zeros({1, hidden, 1});
    impl_->frames = frames;
    impl_->blank = blankId;
}

// Defaulted here and not in the header because unique_ptr can delete Impl only where the type is
// complete. The same holds for the other destructors below.
RawTdtLoop::~RawTdtLoop() = default;

int RawTdtLoop::run() {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    // Clearing the state and priming with the blank makes each run start from the same point.
    // Without the priming call, decoderStep would still hold the last token's output from the
    // previous run.
    m.hidden.zero_();
    m.cell.zero_();
    m.runDecoder(m.blank);
    int emitted = 0;
    for (int t = 0; t < m.frames;) {
        m.encoderStep.copy_(m.encoder.narrow(2, t, 1));
        auto out = m.joint.forward({m.encoderStep, m.decoderStep}).toTuple();
        const int token = out->elements()[0].toTensor().item<int>();
        const int duration = out->elements()[2].toTensor().item<int>();
        // A token is fed to the decoder and counted only if the jump still lands inside the
        // window. With 10 frames and a duration of 2, a token at frame 7 is counted since 9 < 10,
        // while one at frame 8 is not and the loop ends there.
        if (token != m.blank && t + std::max(duration, 1) < m.frames) {
            m.runDecoder(token);
            ++emitted;
        }
        // A duration of 0 still moves on by one frame, so the loop takes at most one joint call
        // per frame and is sure to end.
        t += std::max(duration, 1);
    }
    return emitted;
}

// The two states start at zero and are never reset, so each call continues from the one before; a
// new stream needs a new object.
struct RawVadStep::Impl {
    torch::jit::Module model;
    torch::Tensor audio = torch::zeros({1, 4160});
    torch::Tensor hidden = torch::zeros({1, 128});
    torch::Tensor cell = torch::zeros({1, 128});
};

RawVadStep::RawVadStep(const std::filesystem::path& modelFolder) : impl_(std::make_unique<Impl>()) {
    impl_->model = torch::jit::load((modelFolder / "model.pt").string());
    impl_->model.eval();
}

RawVadStep::~RawVadStep() = default;

float RawVadStep::run(const std::vector<float>& input) {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    // The copy length is fixed, so the input must hold at least 4160 floats; anything past that is
    // ignored.
    std::memcpy(m.audio.data_ptr<float>(), input.data(), sizeof(float) * 4160);
    auto out = m.model.forward({m.audio, m.hidden, m.cell}).toTuple();
    m.hidden.copy_(out->elements()[1].toTensor());
    m.cell.copy_(out->elements()[2].toTensor());
    return out->elements()[0].toTensor().data_ptr<float>()[0];
}

// The inputs stay in the object between runs, in the order the module takes them. run() leaves
// them as they are, while runCarrying() and the setters replace or rewrite single entries.
struct RawForward::Impl {
    torch::jit::Module model;
    std::string method;
    std::vector<torch::IValue> inputs;
};

RawForward::RawForward(const std::filesystem::path& modelFolder,
                       const std::vector<std::vector<std::int64_t>>& inputShapes, int missing,
                       const std::string& method, const std::vector<bool>& half)
    : impl_(std::make_unique<Impl>()) {
    impl_->model = torch::jit::load((modelFolder / "model.pt").string());
    impl_->model.eval();
    impl_->method = method;
    // A `half` list shorter than the shapes leaves the remaining inputs as float32, so the default
    // empty list makes them all float32.
    for (std::size_t i = 0; i < inputShapes.size(); ++i)
        impl_->inputs.emplace_back(torch::zeros(
            inputShapes[i], i < half.size() && half[i] ? torch::kHalf : torch::kFloat));
    // A default-constructed IValue is None, which TorchScript takes as an optional argument left
    // out. These come after the tensors, so only trailing arguments can be absent.
    for (int i = 0; i < missing; ++i)
        impl_->inputs.emplace_back();
}

RawForward::~RawForward() = default;

std::size_t RawForward::run() {
    c10::InferenceMode guard;
    auto out = impl_->method == "forward" ? impl_->model.forward(impl_->inputs)
                                          : impl_->model.get_method(impl_->method)(impl_->inputs);
    // A result that is not a tuple counts as one value.
    return out.isTuple() ? out.toTupleRef().elements().size() : 1;
}

std::size_t RawForward::runCarrying(
    const std::vector<std::pair<std::size_t, std::size_t>>& carried) {
    c10::InferenceMode guard;
    auto out = impl_->method == "forward" ? impl_->model.forward(impl_->inputs)
                                          : impl_->model.get_method(impl_->method)(impl_->inputs);
    // The module must return a tuple here, unlike in run(), since the outputs are picked by index.
    const auto& elements = out.toTupleRef().elements();
    // Assigning an IValue shares the output tensor and copies no elements, so carrying state adds
    // next to nothing to the timing. An index out of range throws.
    for (const auto& [from, to] : carried)
        impl_->inputs.at(to) = elements.at(from);
    return elements.size();
}

void RawForward::setInput(std::size_t index, const std::vector<float>& values) {
    c10::InferenceMode guard;  // a carried input is an output of a run, made in inference mode
    auto& tensor = impl_->inputs.at(index).toTensor();
    // Surplus values are dropped and a shortfall is left at zero: for a tensor of 4 elements, 6
    // values fill it with the first 4, and 3 values leave the last element 0.
    const auto n = std::min<std::int64_t>(tensor.numel(), static_cast<std::int64_t>(values.size()));
    // The flat view shares the input's storage, so writing through it changes the input itself.
    // The values are converted to the tensor's own type first, which lets the same call fill
    // half-precision inputs.
    auto flat = tensor.view({-1});
    flat.zero_();
    flat.narrow(0, 0, n).copy_(
        torch::from_blob(const_cast<float*>(values.data()), {n}, torch::kFloat)
            .to(tensor.scalar_type()));
}

void RawForward::setFirst(std::size_t index, float value) {
    // A write through the raw pointer is not a tensor operation, so no inference guard is needed
    // even when the input was carried over from a run.
    impl_->inputs.at(index).toTensor().data_ptr<float>()[0] = value;
}

void RawForward::setInputView(std::size_t index, const float* data,
                              const std::vector<std::int64_t>& shape,
                              const std::vector<std::int64_t>& strides) {
    // The tensor borrows `data`, so the buffer must outlive every run that reads it, and values
    // changed there are seen by the next run. Strides count elements, not bytes. The input's
    // former tensor is let go, whatever its shape was.
    impl_->inputs.at(index) =
        torch::from_blob(const_cast<float*>(data), shape, strides, torch::kFloat);
}

struct RawCtcLogProbs::Impl {
    torch::jit::Module mel, encoder;
    torch::Tensor audio, audioLength;
    torch::Tensor one = torch::ones({1, 1, 1, 1}, torch::kHalf);
};

RawCtcLogProbs::RawCtcLogProbs(const std::filesystem::path& setFolder,
                               const std::vector<float>& samples)
    : impl_(std::make_unique<Impl>()) {
    impl_->mel = torch::jit::load((setFolder / "MelSpectrogram.mlmodelc" / "model.pt").string());
    impl_->encoder = torch::jit::load((setFolder / "AudioEncoder.mlmodelc" / "model.pt").string());
    impl_->mel.eval();
    impl_->encoder.eval();
    const auto n = static_cast<std::int64_t>(samples.size());
    // Cloned so that the samples need not outlive the constructor; run() then reuses the same
    // audio and length each time.
    impl_->audio =
        torch::from_blob(const_cast<float*>(samples.data()), {1, n}, torch::kFloat).clone();
    impl_->audioLength = torch::full({1}, n, torch::kInt);
}

RawCtcLogProbs::~RawCtcLogProbs() = default;

std::vector<std::vector<float>> RawCtcLogProbs::run() {
    c10::InferenceMode guard;
    const auto mel = impl_->mel.forward({impl_->audio, impl_->audioLength}).toTuple();
    const auto& features = mel->elements();
    const auto logits = impl_->encoder.forward({features[0], features[1], impl_->one}).toTensor();
    // Index 0 drops the batch dimension, leaving one row per frame. contiguous() guarantees that
    // rows lie end to end, which the pointer arithmetic below relies on: with 5 classes, frame 2
    // is read from elements 10 up to 15.
    const auto logProbs = torch::log_softmax(logits[0], -1).contiguous();
    const auto frames = logProbs.size(0), classes = logProbs.size(1);
    const float* data = logProbs.data_ptr<float>();
    std::vector<std::vector<float>> out(static_cast<std::size_t>(frames));
    for (std::int64_t t = 0; t < frames; ++t)
        out[static_cast<std::size_t>(t)].assign(data + t * classes, data + (t + 1) * classes);
    return out;
}

struct RawPldaRows::Impl {
    torch::jit::Module model;
};

RawPldaRows::RawPldaRows(const std::filesystem::path& modelFolder)
    : impl_(std::make_unique<Impl>()) {
    impl_->model = torch::jit::load((modelFolder / "model.pt").string());
    impl_->model.eval();
}

RawPldaRows::~RawPldaRows() = default;

std::vector<std::vector<double>> RawPldaRows::run(const std::vector<std::vector<float>>& rows,
                                                  std::size_t batch) {
    c10::InferenceMode guard;
    std::vector<std::vector<double>> out;
    out.reserve(rows.size());
    // The last batch may be short: 10 rows with a batch of 4 give forwards of 4, 4 and 2 rows.
    // `batch` must be at least 1, because it is also the loop's step. With no rows the model is
    // not called and the result is empty.
    for (std::size_t first = 0; first < rows.size(); first += batch) {
        const std::size_t n = std::min(batch, rows.size() - first);
        // The width comes from the first row of the batch and is used to copy the others, so each
        // of them must be at least that long.
        const std::size_t width = rows[first].size();
        auto input = torch::empty({static_cast<std::int64_t>(n), static_cast<std::int64_t>(width)},
                                  torch::kFloat);
        float* to = input.data_ptr<float>();
        for (std::size_t i = 0; i < n; ++i)
            std::memcpy(to + i * width, rows[first + i].data(), width * sizeof(float));
        const auto rho = impl_->model.forward({input}).toTensor().contiguous();
        const auto d = rho.size(1);
        const float* values = rho.data_ptr<float>();
        // The iterator pair converts each float to double while the row's vector is built.
        for (std::int64_t i = 0; i < rho.size(0); ++i)
            out.emplace_back(values + i * d, values + (i + 1) * d);
    }
    return out;
}

struct RawStyleTTS2Stages::Impl {
    torch::jit::Module stage[8];
    std::vector<torch::IValue> inputs[8];
};

RawStyleTTS2Stages::RawStyleTTS2Stages(const std::filesystem::path& setFolder,
                                       const std::vector<std::int32_t>& ids, int length,
                                       const std::vector<float>& mel, int melFrames, int frames)
    : impl_(std::make_unique<Impl>()) {
    // Only stages 1 and 3 depend on the token length, so only their names take the suffix: a
    // length of 120 loads bert_fp16_t120 but still the plain text_encoder_fp16.
    const std::string suffix = length == 57 ? "" : "_t" + std::to_string(length);
    const char* names[8] = {"text_encoder_fp16",       "bert_fp16",
                            "ref_encoder_fp16",        "fused_diffusion_sampler_fp16",
                            "duration_predictor_fp16", "fused_f0n_har_source",
                            "decoder_pre_fp16",        "decoder_upsample_fp16"};
    for (int i = 0; i < 8; ++i) {
        const std::string name = std::string(names[i]) + (i == 1 || i == 3 ? suffix : "");
        impl_->stage[i] =
            torch::jit::load((setFolder / (name + ".mlmodelc") / "model.pt").string());
        impl_->stage[i].eval();
    }
    const auto t = static_cast<std::int64_t>(ids.size());
    const std::int64_t l = length, f = frames;
    const auto tokens =
        torch::from_blob(const_cast<std::int32_t*>(ids.data()), {1, t}, torch::kInt).clone();
    // The ids are padded with zeros up to `length`, and the mask marks the real ones: 3 ids at
    // length 5 give the mask 1 1 1 0 0. More ids than `length` make narrow throw.
    auto padded = torch::zeros({1, l}, torch::kInt), mask = torch::zeros({1, l}, torch::kInt);
    padded.narrow(1, 0, t).copy_(tokens);
    mask.narrow(1, 0, t).fill_(1);
    const auto melTensor =
        torch::from_blob(const_cast<float*>(mel.data()), {1, 1, 80, melFrames}).clone();
    const auto idsFloat = tokens.to(torch::kFloat);
    // Channel 0 carries the ids as floats and channel 1 stays zero.
    auto dEn = torch::zeros({1, 2, t});
    dEn.select(1, 0).copy_(idsFloat);
    impl_->inputs[0] = {tokens, torch::full({1}, t, torch::kInt), torch::zeros({1, t})};
    impl_->inputs[1] = {padded, mask};
    impl_->inputs[2] = {melTensor};
    // The noise is drawn once here, so all runs of one object work on the same values, though two
    // objects differ unless the caller seeds the generator.
    impl_->inputs[3] = {torch::randn({1, 1, 256}), torch::randn({4, 1, 1, 256}),
                        torch::zeros({1, l, 3}), torch::zeros({1, 256})};
    impl_->inputs[4] = {dEn, torch::zeros({1, 128}), torch::zeros({1, t})};
    impl_->inputs[5] = {torch::zeros({1, 2, f}), torch::zeros({1, 128})};
    impl_->inputs[6] = {torch::zeros({1, 4, f}), torch::zeros({1, f}), torch::zeros({1, f}),
                        torch::zeros({1, 128})};
    // The last stage works at twice the frame count of the two before it: 100 frames give it
    // inputs 200 long.
    impl_->inputs[7] = {torch::zeros({1, 512, 2 * f}), torch::zeros({1, 128}),
                        torch::zeros({1, 1, 2 * f})};
}

RawStyleTTS2Stages::~RawStyleTTS2Stages() = default;

std::size_t RawStyleTTS2Stages::run() {
    c10::InferenceMode guard;
    torch::IValue last;
    // No output is passed on to the next stage; each one runs on its own prepared inputs, and only
    // the last result is kept, for its size.
    for (int i = 0; i < 8; ++i)
        last = impl_->stage[i].forward(impl_->inputs[i]);
    return static_cast<std::size_t>(last.toTensor().numel());
}

struct RawG2PLoop::Impl {
    torch::jit::Module encoder, decoder;
    bool byteLevel;
};

RawG2PLoop::RawG2PLoop(const std::filesystem::path& encoderFolder,
                       const std::filesystem::path& decoderFolder, bool byteLevel)
    : impl_(std::make_unique<Impl>()) {
    impl_->encoder = torch::jit::load((encoderFolder / "model.pt").string());
    impl_->decoder = torch::jit::load((decoderFolder / "model.pt").string());
    impl_->encoder.eval();
    impl_->decoder.eval();
    impl_->byteLevel = byteLevel;
}

RawG2PLoop::~RawG2PLoop() = default;

std::size_t RawG2PLoop::run(const std::vector<std::int32_t>& inputIds, std::int32_t startId) {
    c10::InferenceMode guard;
    const auto n = static_cast<std::int64_t>(inputIds.size());
    torch::Tensor ids =
        torch::from_blob(const_cast<std::int32_t*>(inputIds.data()), {1, n}, torch::kInt32).clone();
    torch::Tensor attention = torch::ones({1, n}, torch::kInt32);
    // The byte-level encoder also takes the attention mask, which is all ones because a single
    // word has no padding.
    torch::Tensor hidden = impl_->byteLevel ? impl_->encoder.forward({ids, attention}).toTensor()
                                            : impl_->encoder.forward({ids}).toTensor();
    // `startId` is ignored for byte-level models. The start token stays in the list as the first
    // element of the decoder's prefix.
    std::vector<std::int32_t> tokens = {impl_->byteLevel ? 0 : startId};
    const int steps = impl_->byteLevel ? 128 : 64;
    const std::int32_t end = impl_->byteLevel ? 1 : 2;
    for (int step = 0; step < steps; ++step) {
        const auto m = static_cast<std::int64_t>(tokens.size());
        torch::Tensor input = torch::from_blob(tokens.data(), {1, m}, torch::kInt32).clone();
        torch::Tensor logits;
        if (impl_->byteLevel) {
            logits = impl_->decoder.forward({input, hidden, attention}).toTensor();
        } else {
            // Both inputs are rebuilt as the prefix grows. For two tokens the positions are 2 and
            // 3, and the mask rows are (0, -10000) and (0, 0), so the first token cannot attend to
            // the second.
            torch::Tensor positions = (torch::arange(m, torch::kInt32) + 2).unsqueeze(0);
            torch::Tensor mask =
                torch::triu(torch::ones({m, m}, torch::kFloat32), 1).mul(-10000.0f).unsqueeze(0);
            logits = impl_->decoder.forward({input, hidden, positions, mask}).toTensor();
        }
        // The whole prefix is run again at each step, but only the scores at its last position
        // choose the next token.
        const auto next = static_cast<std::int32_t>(logits[0][m - 1].argmax().item<std::int64_t>());
        if (next == end)
            break;
        tokens.push_back(next);
    }
    // Leaves out the start token; the end token was never added. If no end token comes, the result
    // is the step limit, 64 or 128.
    return tokens.size() - 1;
}

std::size_t loadModules(const std::vector<std::filesystem::path>& modelFolders) {
    // Holding the modules in the vector keeps them all in memory together until the return, as a
    // loaded set would be, so their release also falls within the call. A folder that fails to
    // load throws, so a returned count equals the number of folders.
    std::vector<torch::jit::Module> modules;
    for (const auto& folder : modelFolders) {
        modules.push_back(torch::jit::load((folder / "model.pt").string(), torch::kCPU));
        modules.back().eval();
    }
    return modules.size();
}

int intraOpThreads() {
    return at::get_num_threads();
}

}  // namespace bench
