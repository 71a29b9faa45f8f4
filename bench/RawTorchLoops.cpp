#include "RawTorchLoops.hpp"

#include <torch/script.h>

#include <algorithm>
#include <cstring>

namespace bench {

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
    c10::InferenceMode guard;
    impl_->decoder = torch::jit::load((decoderFolder / "model.pt").string());
    impl_->joint = torch::jit::load((jointFolder / "model.pt").string());
    impl_->decoder.eval();
    impl_->joint.eval();
    impl_->encoder = torch::from_blob(const_cast<float*>(encoder.data()), {1, hidden, frames}).clone();
    impl_->encoderStep = torch::zeros({1, hidden, 1});
    impl_->frames = frames;
    impl_->blank = blankId;
}

RawTdtLoop::~RawTdtLoop() = default;

int RawTdtLoop::run() {
    c10::InferenceMode guard;
    Impl& m = *impl_;
    m.hidden.zero_();
    m.cell.zero_();
    m.runDecoder(m.blank);
    int emitted = 0;
    for (int t = 0; t < m.frames;) {
        m.encoderStep.copy_(m.encoder.narrow(2, t, 1));
        auto out = m.joint.forward({m.encoderStep, m.decoderStep}).toTuple();
        const int token = out->elements()[0].toTensor().item<int>();
        const int duration = out->elements()[2].toTensor().item<int>();
        if (token != m.blank && t + std::max(duration, 1) < m.frames) {
            m.runDecoder(token);
            ++emitted;
        }
        t += std::max(duration, 1);
    }
    return emitted;
}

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
    std::memcpy(m.audio.data_ptr<float>(), input.data(), sizeof(float) * 4160);
    auto out = m.model.forward({m.audio, m.hidden, m.cell}).toTuple();
    m.hidden.copy_(out->elements()[1].toTensor());
    m.cell.copy_(out->elements()[2].toTensor());
    return out->elements()[0].toTensor().data_ptr<float>()[0];
}

struct RawForward::Impl {
    torch::jit::Module model;
    std::vector<torch::IValue> inputs;
};

RawForward::RawForward(const std::filesystem::path& modelFolder,
                       const std::vector<std::vector<std::int64_t>>& inputShapes, int missing)
    : impl_(std::make_unique<Impl>()) {
    impl_->model = torch::jit::load((modelFolder / "model.pt").string());
    impl_->model.eval();
    for (const auto& shape : inputShapes)
        impl_->inputs.emplace_back(torch::zeros(shape));
    for (int i = 0; i < missing; ++i)
        impl_->inputs.emplace_back();
}

RawForward::~RawForward() = default;

std::size_t RawForward::run() {
    c10::InferenceMode guard;
    auto out = impl_->model.forward(impl_->inputs);
    return out.isTuple() ? out.toTupleRef().elements().size() : 1;
}

}  // namespace bench
