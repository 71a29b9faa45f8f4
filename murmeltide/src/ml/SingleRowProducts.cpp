// LibTorch hands a linear layer's input to the BLAS's matrix product whatever its rows, and an
// LSTM's step to the same product per gate. For one row, OpenBLAS (0.3.21, Debian's) packs the
// whole weight into a buffer of its own at every call before it multiplies, so a call reads the
// weight, writes its copy and reads that again: a transducer's joint (a 640 x 8198 head, 21 MB)
// took 6-8 ms a step on one core that way, the matrix-vector product, which reads the weight
// once, 2-4 ms. Several rows go to oneDNN's product with the weight as stored where it has block
// kernels for the processor (StoredLayoutLinear.cpp), else keep LibTorch's, which packs to reuse
// each weight block across the rows.
#include "SingleRowProducts.hpp"

#include "StoredLayoutLinear.hpp"

#include <ATen/ATen.h>
#include <torch/csrc/jit/api/function_impl.h>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/ir/ir.h>
#include <torch/library.h>

#include <algorithm>
#include <tuple>
#include <vector>

namespace murmeltide::detail {

namespace {

bool isDenseFloat(const at::Tensor& t) {
    return t.defined() && t.layout() == at::kStrided && t.device().is_cpu() &&
           t.scalar_type() == at::kFloat;
}

// One row of `width` values: every other dimension is 1.
bool isSingleRow(const at::Tensor& input, std::int64_t width) {
    return isDenseFloat(input) && input.dim() >= 1 && width > 0 && input.size(-1) == width &&
           input.numel() == width;
}

at::Tensor linear(const at::Tensor& input, const at::Tensor& weight,
                  const c10::optional<at::Tensor>& bias) {
    const bool hasBias = bias.has_value() && bias->defined();
    const bool single =
        isDenseFloat(weight) && weight.dim() == 2 && isSingleRow(input, weight.size(1)) &&
        (!hasBias || (isDenseFloat(*bias) && bias->dim() == 1 && bias->size(0) == weight.size(0)));
    if (!single) {
        if (auto product = storedLayoutFloatLinear(input, weight, bias)) {
            return *std::move(product);
        }
        return at::linear(input, weight, bias);
    }
    const at::Tensor row = input.reshape({weight.size(1)});
    at::Tensor out = hasBias ? at::addmv(*bias, weight, row) : at::mv(weight, row);
    std::vector<std::int64_t> sizes = input.sizes().vec();
    sizes.back() = weight.size(0);
    return out.view(sizes);
}

// A convolution over time with a kernel of one (a Conformer's pointwise convolutions) is a
// linear layer over each frame: it goes to the same product, its frames as the rows.
at::Tensor conv1d(const at::Tensor& input, const at::Tensor& weight,
                  const c10::optional<at::Tensor>& bias, at::IntArrayRef stride,
                  at::IntArrayRef padding, at::IntArrayRef dilation, std::int64_t groups) {
    const auto ones = [](at::IntArrayRef v, std::int64_t one) {
        return std::all_of(v.begin(), v.end(), [one](std::int64_t x) { return x == one; });
    };
    const bool pointwise = isDenseFloat(input) && isDenseFloat(weight) && weight.dim() == 3 &&
                           weight.size(2) == 1 && weight.is_contiguous() && input.dim() == 3 &&
                           input.size(1) == weight.size(1) && groups == 1 && ones(stride, 1) &&
                           ones(padding, 0) && ones(dilation, 1);
    if (pointwise) {
        // The frames as rows, a view: the product copies them only when it takes them.
        if (auto product = storedLayoutFloatLinear(
                input.transpose(1, 2), weight.view({weight.size(0), weight.size(1)}), bias)) {
            return product->transpose(1, 2).contiguous();
        }
    }
    return at::conv1d(input, weight, bias, stride, padding, dilation, groups);
}

// LibTorch runs a 1x1 convolution of stride 1 through oneDNN on two or more threads and through
// its own im2col product on one, and the two sum in other orders. An 8-bit layer after it can then
// round an input to the next step, and a window of a real call decoded 45 tokens on one thread
// where it decoded 61 on more (nine words lost). Here every thread count takes oneDNN's
// convolution, as LibTorch lays out the operands for it, so the words do not follow the threads.
at::Tensor conv2d(const at::Tensor& input, const at::Tensor& weight,
                  const c10::optional<at::Tensor>& bias, at::IntArrayRef stride,
                  at::IntArrayRef padding, at::IntArrayRef dilation, std::int64_t groups) {
    const auto ones = [](at::IntArrayRef v, std::int64_t one) {
        return std::all_of(v.begin(), v.end(), [one](std::int64_t x) { return x == one; });
    };
    const bool hasBias = bias.has_value() && bias->defined();
    const bool pointwise = at::hasMKLDNN() && isDenseFloat(input) && isDenseFloat(weight) &&
                           input.dim() == 4 && weight.dim() == 4 && weight.size(2) == 1 &&
                           weight.size(3) == 1 && input.size(1) == weight.size(1) && groups == 1 &&
                           (!hasBias || isDenseFloat(*bias)) && ones(stride, 1) &&
                           ones(padding, 0) && ones(dilation, 1);
    if (!pointwise) {
        return at::conv2d(input, weight, bias, stride, padding, dilation, groups);
    }
    const bool channelsLast = input.suggest_memory_format() == at::MemoryFormat::ChannelsLast ||
                              weight.suggest_memory_format() == at::MemoryFormat::ChannelsLast;
    const auto layout =
        channelsLast ? at::MemoryFormat::ChannelsLast : at::MemoryFormat::Contiguous;
    const c10::optional<at::Tensor> contiguousBias =
        hasBias ? c10::optional<at::Tensor>(bias->contiguous()) : c10::nullopt;
    return at::mkldnn_convolution(input.contiguous(layout), weight.contiguous(layout),
                                  contiguousBias, padding, stride, dilation, groups);
}

using LstmResult = std::tuple<at::Tensor, at::Tensor, at::Tensor>;

// One step of a unidirectional, inference-only LSTM of a batch of one, in the gate order
// LibTorch keeps (input, forget, cell, output), without projections.
bool isSingleStep(const at::Tensor& input, at::TensorList hx, at::TensorList params, bool hasBiases,
                  std::int64_t layers, bool train, bool bidirectional) {
    if (train || bidirectional || layers < 1 || hx.size() != 2 || input.dim() != 3 ||
        params.size() != static_cast<std::size_t>(layers * (hasBiases ? 4 : 2))) {
        return false;
    }
    const at::Tensor& h = hx[0];
    const at::Tensor& c = hx[1];
    if (!isDenseFloat(h) || !isDenseFloat(c) || h.dim() != 3 || h.sizes() != c.sizes() ||
        h.size(0) != layers || h.size(1) != 1) {
        return false;
    }
    const std::int64_t hidden = h.size(2);
    std::int64_t width = input.size(2);
    if (!isSingleRow(input, width)) {
        return false;
    }
    const std::size_t stride = hasBiases ? 4 : 2;
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::size_t at = static_cast<std::size_t>(l) * stride;
        const at::Tensor& wih = params[at];
        const at::Tensor& whh = params[at + 1];
        if (!isDenseFloat(wih) || !isDenseFloat(whh) || wih.dim() != 2 || whh.dim() != 2 ||
            wih.size(0) != 4 * hidden || wih.size(1) != width || whh.size(0) != 4 * hidden ||
            whh.size(1) != hidden) {
            return false;
        }
        for (std::size_t b = 2; hasBiases && b < 4; ++b) {
            const at::Tensor& bias = params[at + b];
            if (!isDenseFloat(bias) || bias.dim() != 1 || bias.size(0) != 4 * hidden) {
                return false;
            }
        }
        width = hidden;
    }
    return true;
}

LstmResult lstm(const at::Tensor& input, at::TensorList hx, at::TensorList params, bool hasBiases,
                std::int64_t layers, double dropout, bool train, bool bidirectional,
                bool batchFirst) {
    if (!isSingleStep(input, hx, params, hasBiases, layers, train, bidirectional)) {
        return at::lstm(input, hx, params, hasBiases, layers, dropout, train, bidirectional,
                        batchFirst);
    }
    const std::int64_t hidden = hx[0].size(2);
    const std::size_t stride = hasBiases ? 4 : 2;
    at::Tensor x = input.reshape({input.size(2)});
    std::vector<at::Tensor> hs, cs;
    for (std::int64_t l = 0; l < layers; ++l) {
        const std::size_t at = static_cast<std::size_t>(l) * stride;
        const at::Tensor h = hx[0][l].reshape({hidden});
        const at::Tensor c = hx[1][l].reshape({hidden});
        at::Tensor gates =
            hasBiases ? at::addmv(params[at + 2], params[at], x) : at::mv(params[at], x);
        gates = at::addmv(gates, params[at + 1], h);
        if (hasBiases) {
            gates.add_(params[at + 3]);
        }
        const std::vector<at::Tensor> gate = gates.chunk(4);
        at::Tensor cell = gate[1].sigmoid() * c + gate[0].sigmoid() * gate[2].tanh();
        x = gate[3].sigmoid() * cell.tanh();
        hs.push_back(x);
        cs.push_back(std::move(cell));
    }
    return {x.view({1, 1, hidden}), at::stack(hs).view({layers, 1, hidden}),
            at::stack(cs).view({layers, 1, hidden})};
}

}  // namespace

namespace {

const c10::Symbol kAtenLinear = c10::Symbol::fromQualString("aten::linear");
const c10::Symbol kAtenLstm = c10::Symbol::fromQualString("aten::lstm");
const c10::Symbol kAtenConv1d = c10::Symbol::fromQualString("aten::conv1d");
const c10::Symbol kOurConv1d = c10::Symbol::fromQualString("murmeltide::conv1d");
const c10::Symbol kAtenConv2d = c10::Symbol::fromQualString("aten::conv2d");
const c10::Symbol kOurConv2d = c10::Symbol::fromQualString("murmeltide::conv2d");
const c10::Symbol kOurLinear = c10::Symbol::fromQualString("murmeltide::linear");
const c10::Symbol kOurLstm = c10::Symbol::fromQualString("murmeltide::lstm");

void rewriteBlock(torch::jit::Block* block) {
    for (auto it = block->nodes().begin(); it != block->nodes().end();) {
        torch::jit::Node* node = *it++;
        for (torch::jit::Block* inner : node->blocks()) {
            rewriteBlock(inner);
        }
        c10::Symbol target;
        if (node->kind() == kAtenLinear) {
            target = kOurLinear;
        } else if (node->kind() == kAtenConv1d && node->maybeSchema() &&
                   node->maybeSchema()->overload_name().empty()) {
            target = kOurConv1d;  // not the form whose padding is a word
        } else if (node->kind() == kAtenConv2d && node->maybeSchema() &&
                   node->maybeSchema()->overload_name().empty()) {
            target = kOurConv2d;
        } else if (node->kind() == kAtenLstm && node->maybeSchema() &&
                   node->maybeSchema()->overload_name() == "input") {
            target = kOurLstm;  // not the packed-sequence form
        } else {
            continue;
        }
        torch::jit::Graph* graph = node->owningGraph();
        torch::jit::WithInsertPoint here(node);
        torch::jit::Node* ours =
            graph->insertNode(graph->create(target, node->inputs(), node->outputs().size()));
        for (std::size_t i = 0; i < node->outputs().size(); ++i) {
            ours->output(i)->setType(node->output(i)->type());
            node->output(i)->replaceAllUsesWith(ours->output(i));
        }
        node->destroy();
    }
}

// The operators are registered when the first model loads, not by a static registration: a
// second copy of the library in the process (linked into two loadable modules) would abort the
// process at its start by registering the namespace again. That copy's registration fails here
// and finds the first one's, which computes the same.
bool operatorsRegistered() {
    static const bool registered = [] {
        try {
            static auto* const library = new torch::Library(torch::Library::DEF, "murmeltide",
                                                            c10::nullopt, __FILE__, __LINE__);
            library->def("linear(Tensor input, Tensor weight, Tensor? bias=None) -> Tensor",
                         &linear);
            library->def(
                "conv1d(Tensor input, Tensor weight, Tensor? bias=None, int[1] stride=1, "
                "int[1] padding=0, int[1] dilation=1, int groups=1) -> Tensor",
                &conv1d);
            library->def(
                "conv2d(Tensor input, Tensor weight, Tensor? bias=None, int[2] stride=1, "
                "int[2] padding=0, int[2] dilation=1, int groups=1) -> Tensor",
                &conv2d);
            library->def(
                "lstm(Tensor input, Tensor[] hx, Tensor[] params, bool has_biases, "
                "int num_layers, float dropout, bool train, bool bidirectional, "
                "bool batch_first) -> (Tensor, Tensor, Tensor)",
                &lstm);
        } catch (const c10::Error&) {
        }
        auto& dispatcher = c10::Dispatcher::singleton();
        return dispatcher.findSchema({"murmeltide::linear", ""}).has_value() &&
               dispatcher.findSchema({"murmeltide::conv1d", ""}).has_value() &&
               dispatcher.findSchema({"murmeltide::conv2d", ""}).has_value() &&
               dispatcher.findSchema({"murmeltide::lstm", ""}).has_value();
    }();
    return registered;
}

}  // namespace

void routeSingleRowProducts(torch::jit::Module& module) {
    if (!operatorsRegistered()) {
        return;  // LibTorch's own operators then run every product
    }
    for (const torch::jit::Module& part : module.modules()) {
        for (const torch::jit::Method& method : part.get_methods()) {
            if (auto* function = torch::jit::tryToGraphFunction(method.function())) {
                rewriteBlock(function->graph()->block());
            }
        }
    }
}

}  // namespace murmeltide::detail
