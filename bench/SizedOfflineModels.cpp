/*
 * Builds a TorchScript module from seeded random tensors and source text compiled at run time,
 * then saves it beside a JSON manifest naming its input and output. The tensor shapes, the script
 * and the manifest must agree on 256 columns in and 128 out.
 */
#include "SizedOfflineModels.hpp"

#include <torch/script.h>

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

torch::Tensor pseudoRandom(std::vector<std::int64_t> shape, unsigned seed, float scale) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    // The memory starts uninitialised; the loop below writes every element through the flat
    // pointer.
    auto t = torch::empty(shape, torch::kFloat);
    float* p = t.data_ptr<float>();
    for (std::int64_t i = 0; i < t.numel(); ++i)
        p[i] = normal(rng);
    return t;
}

}  // namespace

std::filesystem::path writeSizedPldaRho(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    torch::jit::Module module("SizedPldaRho");
    // Attributes come before define, which resolves self.mean1 and the others while compiling.
    // Separate seeds matter: mean2 and mu share shape and scale, so one seed would make them
    // equal.
    module.register_attribute("mean1", c10::TensorType::get(), pseudoRandom({256}, 1, 0.1f));
    module.register_attribute("lda", c10::TensorType::get(), pseudoRandom({256, 128}, 2, 0.06f));
    module.register_attribute("mean2", c10::TensorType::get(), pseudoRandom({128}, 3, 0.1f));
    module.register_attribute("mu", c10::TensorType::get(), pseudoRandom({128}, 4, 0.1f));
    module.register_attribute("tr", c10::TensorType::get(), pseudoRandom({128, 128}, 5, 0.09f));
    // Rows are scaled to length 16 (the root of 256), then to the root of 128. The clamp keeps an
    // all-zero row at zero instead of dividing by zero.
    module.define(R"(
def forward(self, embeddings: Tensor) -> Tensor:
    x = embeddings - self.mean1
    x = x / torch.clamp(torch.sqrt((x * x).sum(dim=1, keepdim=True)), min=1e-12) * 16.0
    x = torch.matmul(x, self.lda) - self.mean2
    x = x / torch.clamp(torch.sqrt((x * x).sum(dim=1, keepdim=True)), min=1e-12) * 11.313708498984761
    return torch.matmul(x - self.mu, self.tr.t())
)");
    module.save((folder / "model.pt").string());
    std::ofstream manifest(folder / "manifest.json");
    manifest << R"({"inputs": [{"name": "embeddings", "dataType": "Float32", "shape": [-1, 256]}],
 "outputs": [{"name": "rho", "dataType": "Float32", "shape": [-1, 128]}]})";
    // A failed open doesn't throw by default; it shows only in the stream's state.
    if (!manifest)
        throw std::runtime_error("cannot write " + (folder / "manifest.json").string());
    return folder;
}

}  // namespace bench
