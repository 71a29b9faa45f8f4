// LibTorch 1.13's oneDNN 8-bit linear layer reorders every weight matrix at load into a blocked
// copy (0.9 s of the recogniser's encoder load on 4 threads) and keeps the weights it was made
// from beside it, so the set is held twice. The layers here hand oneDNN's matrix product the
// weights as they were stored (one row of 8-bit values per output, which the product reads in
// place), so they are held once and nothing is reordered. Each layer quantizes its input as
// LibTorch's does (the same range, scale, zero point and rounding), so a module gives the same
// words either way.
#include "StoredLayoutLinear.hpp"

#include "murmeltide/common/SystemInfo.hpp"
#include "murmeltide/ml/IdleCores.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <ATen/core/dispatch/Dispatcher.h>
#include <ATen/native/quantized/PackedParams.h>
#include <ATen/native/quantized/cpu/QuantUtils.h>
#include <c10/core/CPUAllocator.h>
#include <caffe2/serialize/inline_container.h>
#include <caffe2/serialize/read_adapter_interface.h>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/serialization/import.h>

#include <oneapi/dnnl/dnnl.hpp>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace murmeltide::detail {

namespace {

constexpr const char* kPackedLinearClass =
    "__torch__.torch.classes.quantized.LinearPackedParamsBase";
constexpr const char* kRecurrentCellsClass = "__torch__.torch.classes.rnn.CellParamsBase";

bool isObjectOf(const c10::IValue& value, const char* qualifiedName) {
    if (!value.isObject()) {
        return false;
    }
    const auto name = value.toObject()->type()->name();
    return name && name->qualifiedName() == qualifiedName;
}

// The same from the archive, before it loads: the pickled objects name their classes. Anything
// unreadable here is left for the load to report.
bool namesQuantizedRecurrentCells(
    const std::shared_ptr<caffe2::serialize::ReadAdapterInterface>& reader) {
    try {
        caffe2::serialize::PyTorchStreamReader archive(reader);
        if (!archive.hasRecord("data.pkl")) {
            return false;
        }
        const auto [data, size] = archive.getRecord("data.pkl");
        const std::string_view pickled(static_cast<const char*>(data.get()), size);
        return pickled.find("CellParamsBase") != std::string_view::npos;
    } catch (const std::exception&) {
        return false;
    }
}

// A quantized LSTM's cells hold packed linear layers of their own, out of this layer's reach,
// which run with the packing they were loaded with.
bool hasQuantizedRecurrentCells(const torch::jit::Module& module) {
    for (const auto& attribute : module.named_attributes(/*recurse=*/true)) {
        if (isObjectOf(attribute.value, kRecurrentCellsClass)) {
            return true;
        }
    }
    return false;
}

const dnnl::engine& cpuEngine() {
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

// Weights this product can read as stored: a matrix of signed 8-bit values, one row per output,
// symmetric (oneDNN's packing refuses any other zero point), one scale or one per row.
bool readableAsStored(const at::Tensor& weight) {
    if (!weight.defined() || weight.dim() != 2 || weight.scalar_type() != at::kQInt8 ||
        !weight.is_contiguous() || weight.size(0) == 0 || weight.size(1) == 0) {
        return false;
    }
    if (weight.qscheme() == at::kPerTensorAffine) {
        return weight.q_zero_point() == 0;
    }
    if (weight.qscheme() == at::kPerChannelAffine && weight.q_per_channel_axis() == 0) {
        return weight.q_per_channel_zero_points().eq(0).all().item<bool>();
    }
    return false;
}

// The columns an idle core computes at a time when it joins a product: on the 30 s file of real
// speech, four cores, narrower columns (64, 128) cost more in calls than they gained in balance
// and wider ones (512) left the last helper late.
constexpr int64_t kSharedWidth = 256;
// Below this many multiplications a part of a product costs about as much to hand out as to do.
constexpr int64_t kSmallestShare = int64_t{1} << 20;

class StoredLayoutLinear final : public LinearPackedParamsBase {
public:
    StoredLayoutLinear(at::Tensor weight, c10::optional<at::Tensor> bias)
        : weight_(std::move(weight)),
          bias_(std::move(bias)),
          outputs_(weight_.size(0)),
          inputs_(weight_.size(1)) {
        if (weight_.qscheme() == at::kPerTensorAffine) {
            weightScales_.assign(1, static_cast<float>(weight_.q_scale()));
        } else {
            const at::Tensor scales = weight_.q_per_channel_scales().to(at::kFloat).contiguous();
            weightScales_.assign(scales.data_ptr<float>(), scales.data_ptr<float>() + outputs_);
        }
        storeBias();
    }

    at::Tensor apply(at::Tensor input, double scale, int64_t zeroPoint) override {
        return fallback().apply(std::move(input), scale, zeroPoint);
    }
    at::Tensor apply_relu(at::Tensor input, double scale, int64_t zeroPoint) override {
        return fallback().apply_relu(std::move(input), scale, zeroPoint);
    }
    at::Tensor apply_dynamic(at::Tensor input, bool reduceRange) override {
        return run(input, reduceRange, /*relu=*/false);
    }
    at::Tensor apply_dynamic_relu(at::Tensor input, bool reduceRange) override {
        return run(input, reduceRange, /*relu=*/true);
    }
    std::tuple<at::Tensor, c10::optional<at::Tensor>> unpack() override { return {weight_, bias_}; }
    c10::optional<at::Tensor> bias() override { return bias_; }
    void set_bias(c10::optional<at::Tensor> bias) override {
        const std::lock_guard lock(mutex_);
        bias_ = std::move(bias);
        storeBias();
        packed_.reset();
    }

private:
    // The static (quantized input) forms, which no set here calls: LibTorch's own layer, made
    // once from the stored weights when first asked for.
    LinearPackedParamsBase& fallback() {
        const std::lock_guard lock(mutex_);
        if (!packed_) {
            static const auto prepack = c10::Dispatcher::singleton()
                                            .findSchemaOrThrow("quantized::linear_prepack", "")
                                            .typed<c10::intrusive_ptr<LinearPackedParamsBase>(
                                                at::Tensor, c10::optional<at::Tensor>)>();
            packed_ = prepack.call(weight_, bias_);
        }
        return *packed_;
    }

    void storeBias() {
        floatBias_.reset();
        if (bias_ && bias_->defined()) {
            TORCH_CHECK(bias_->dim() == 1 && bias_->size(0) == outputs_,
                        "the bias of an 8-bit linear layer has one value per output");
            floatBias_ = bias_->to(at::kFloat).contiguous();
        }
    }

    // The product for one set of options and a width of outputs (all of them, or the columns one
    // core computes when idle cores share the product), made at the first call: its rows are given
    // at each run, as are the input's zero point and the scales, which follow each input's range.
    struct Product {
        dnnl::matmul matmul;
        std::size_t scratchpadBytes = 0;
    };
    const Product& product(bool relu, bool withBias, int64_t width) {
        const std::lock_guard lock(mutex_);
        auto& slot = products_[{relu, withBias, width}];
        if (!slot) {
            using dt = dnnl::memory::data_type;
            const dnnl::memory::dims runtime{DNNL_RUNTIME_DIM_VAL, inputs_};
            const dnnl::memory::desc src(runtime, dt::u8, {inputs_, 1});
            const dnnl::memory::desc weights({inputs_, width}, dt::s8, {1, inputs_});
            const dnnl::memory::desc dst({DNNL_RUNTIME_DIM_VAL, width}, dt::f32, {outputs_, 1});
            dnnl::primitive_attr attr;
            attr.set_output_scales(weightScales_.size() == 1 ? 0 : 1 << 1, {DNNL_RUNTIME_F32_VAL});
            attr.set_zero_points(DNNL_ARG_SRC, 0, {DNNL_RUNTIME_S32_VAL});
            attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
            if (relu) {
                dnnl::post_ops ops;
                ops.append_eltwise(1.0F, dnnl::algorithm::eltwise_relu, 0.0F, 0.0F);
                attr.set_post_ops(ops);
            }
            const auto desc =
                withBias
                    ? dnnl::matmul::desc(
                          src, weights, dnnl::memory::desc({1, width}, dt::f32, {outputs_, 1}), dst)
                    : dnnl::matmul::desc(src, weights, dst);
            const dnnl::matmul::primitive_desc pd(desc, attr, cpuEngine());
            slot = std::make_unique<Product>(
                Product{dnnl::matmul(pd), pd.scratchpad_desc().get_size()});
        }
        return *slot;
    }

    // The columns an idle core computes at a time, where the product is worth sharing; none (0)
    // where the outputs do not divide evenly.
    int64_t sharedWidth(int64_t rows) const {
        const bool worth = outputs_ % kSharedWidth == 0 && outputs_ / kSharedWidth >= 2 &&
                           rows * inputs_ * kSharedWidth >= kSmallestShare;
        return worth ? kSharedWidth : 0;
    }

    // x / scale + zero point, rounded to the nearest (ties to even) and held to 0..255, by
    // oneDNN's reorder, as LibTorch's layer quantizes its input.
    static void quantize(const float* x, std::uint8_t* q, int64_t rows, int64_t columns,
                         float inverseScale, int32_t zeroPoint) {
        using dt = dnnl::memory::data_type;
        const dnnl::engine& engine = cpuEngine();
        const dnnl::memory::desc from({rows, columns}, dt::f32, {columns, 1});
        const dnnl::memory::desc to({rows, columns}, dt::u8, {columns, 1});
        dnnl::primitive_attr attr;
        attr.set_output_scales(0, {DNNL_RUNTIME_F32_VAL});
        attr.set_zero_points(DNNL_ARG_DST, 0, {DNNL_RUNTIME_S32_VAL});
        const dnnl::reorder::primitive_desc pd(engine, from, engine, to, attr);
        dnnl::memory src(from, engine, const_cast<float*>(x));
        dnnl::memory dst(to, engine, q);
        dnnl::memory scale({{1}, dt::f32, {1}}, engine, &inverseScale);
        dnnl::memory zero({{1}, dt::s32, {1}}, engine, &zeroPoint);
        dnnl::stream stream(engine);
        dnnl::reorder(pd).execute(stream, {{DNNL_ARG_FROM, src},
                                           {DNNL_ARG_TO, dst},
                                           {DNNL_ARG_ATTR_OUTPUT_SCALES, scale},
                                           {DNNL_ARG_ATTR_ZERO_POINTS | DNNL_ARG_DST, zero}});
        stream.wait();
    }

    at::Tensor run(const at::Tensor& input, bool reduceRange, bool relu) {
        if (input.scalar_type() != at::kFloat || !input.device().is_cpu() || input.dim() < 1 ||
            input.size(-1) != inputs_) {
            return relu ? fallback().apply_dynamic_relu(input, reduceRange)
                        : fallback().apply_dynamic(input, reduceRange);
        }
        at::internal::lazy_init_num_threads();
        const at::Tensor x = input.contiguous();
        std::vector<int64_t> outSizes = x.sizes().vec();
        outSizes.back() = outputs_;
        const int64_t rows = x.numel() / inputs_;
        at::Tensor out = at::empty(outSizes, x.options());
        if (rows == 0) {
            return out;
        }

        // The input's range and its 8-bit form as LibTorch's dynamic layer chooses them.
        const auto [low, high] = at::aminmax(x);
        const auto params = quant_utils::ChooseQuantizationParams(
            low.item<float>(), high.item<float>(), 0, 255, /*preserve_sparsity=*/false,
            /*force_scale_power_of_two=*/false, reduceRange);
        at::Tensor q = at::empty({rows, inputs_}, x.options().dtype(at::kByte));
        quantize(x.data_ptr<float>(), q.data_ptr<std::uint8_t>(), rows, inputs_,
                 1.0F / static_cast<float>(params.scale), params.zero_point);
        std::vector<float> scales(weightScales_.size());
        for (std::size_t i = 0; i < scales.size(); ++i) {
            scales[i] = static_cast<float>(params.scale) * weightScales_[i];
        }
        int32_t zeroPoint = params.zero_point;

        const bool withBias = floatBias_.has_value();
        // oneDNN adds the bias to the 32-bit sums before it scales them.
        std::vector<float> bias;
        if (withBias) {
            const float* given = floatBias_->data_ptr<float>();
            bias.resize(static_cast<std::size_t>(outputs_));
            for (int64_t n = 0; n < outputs_; ++n) {
                bias[n] = given[n] / scales[scales.size() == 1 ? 0 : n];
            }
        }
        const Operands operands{q.data_ptr<std::uint8_t>(),
                                out.data_ptr<float>(),
                                scales.data(),
                                bias.empty() ? nullptr : bias.data(),
                                zeroPoint,
                                rows};

        // Each output's sum is exact in 32 bits and scaled alone, so columns computed apart are
        // the very values of the whole product.
        const int64_t width = sharedWidth(rows);
        const int helpers = width > 0 && at::get_num_threads() == 1 ? IdleCores::idle() : 0;
        if (helpers > 0) {
            const Product& columns = product(relu, withBias, width);
            IdleCores::share(static_cast<int>(outputs_ / width), helpers, [&](int part) {
                // A helper's first product would otherwise run on a team of every core.
                at::internal::lazy_init_num_threads();
                multiply(columns, operands, part * width, width);
            });
        } else {
            multiply(product(relu, withBias, outputs_), operands, 0, outputs_);
        }
        return out;
    }

    struct Operands {
        const std::uint8_t* input;
        float* out;
        const float* scales;  // one, or one per output
        const float* bias;    // one per output, or none
        int32_t zeroPoint;
        int64_t rows;
    };

    // Outputs [first, first + width) of the product.
    void multiply(const Product& product, const Operands& o, int64_t first, int64_t width) const {
        thread_local std::vector<std::uint8_t> scratch;
        if (scratch.size() < product.scratchpadBytes) {
            scratch.resize(product.scratchpadBytes);
        }
        const bool perOutput = weightScales_.size() != 1;
        int32_t zeroPoint = o.zeroPoint;
        using dt = dnnl::memory::data_type;
        const dnnl::engine& engine = cpuEngine();
        const dnnl::memory src({{o.rows, inputs_}, dt::u8, {inputs_, 1}}, engine,
                               const_cast<std::uint8_t*>(o.input));
        const dnnl::memory weights({{inputs_, width}, dt::s8, {1, inputs_}}, engine,
                                   weight_.data_ptr<c10::qint8>() + first * inputs_);
        const dnnl::memory dst({{o.rows, width}, dt::f32, {outputs_, 1}}, engine, o.out + first);
        const int64_t scaleCount = perOutput ? width : 1;
        const dnnl::memory scaleMemory({{scaleCount}, dt::f32, {1}}, engine,
                                       const_cast<float*>(o.scales + (perOutput ? first : 0)));
        const dnnl::memory zeroPointMemory({{1}, dt::s32, {1}}, engine, &zeroPoint);
        const dnnl::memory scratchMemory(
            {{static_cast<int64_t>(product.scratchpadBytes)}, dt::u8, {1}}, engine, scratch.data());
        std::unordered_map<int, dnnl::memory> args{
            {DNNL_ARG_SRC, src},
            {DNNL_ARG_WEIGHTS, weights},
            {DNNL_ARG_DST, dst},
            {DNNL_ARG_ATTR_OUTPUT_SCALES, scaleMemory},
            {DNNL_ARG_ATTR_ZERO_POINTS | DNNL_ARG_SRC, zeroPointMemory},
            {DNNL_ARG_SCRATCHPAD, scratchMemory}};
        if (o.bias) {
            args.emplace(DNNL_ARG_BIAS, dnnl::memory({{1, width}, dt::f32, {outputs_, 1}}, engine,
                                                     const_cast<float*>(o.bias + first)));
        }
        dnnl::stream stream(engine);
        product.matmul.execute(stream, args);
        stream.wait();
    }

    at::Tensor weight_;
    c10::optional<at::Tensor> bias_;
    std::optional<at::Tensor> floatBias_;
    std::vector<float> weightScales_;
    int64_t outputs_;
    int64_t inputs_;
    std::mutex mutex_;
    std::map<std::tuple<bool, bool, int64_t>, std::unique_ptr<Product>> products_;
    c10::intrusive_ptr<LinearPackedParamsBase> packed_;
};

// ---- float linear layers --------------------------------------------------------------------

// One row has a path of its own (the matrix-vector product). A few rows went to LibTorch's
// product until OpenBLAS's packing of every weight at every call was seen to cost the look at
// unheard speech (ten rows through the whole float32 encoder) 0.55 s on one core, where oneDNN's
// product takes 0.32 s.
constexpr std::int64_t kFewestFloatRows = 2;
// oneDNN's fastest kernels are made for one row count: a recording's windows bring few, a live
// session's utterances many; past this many shapes, new ones keep LibTorch's product.
constexpr std::size_t kMostFloatShapes = 256;

struct FloatProduct {
    dnnl::matmul matmul;
    std::size_t scratchpadBytes;
};

// oneDNN's product for rows x inputs by the stored [outputs, inputs] weights, read transposed in
// place; null where oneDNN would multiply with a general kernel rather than its block kernels
// for AVX-512 (brgemm): on a 15-core EPYC, one core, the encoder's shapes (188 rows, 1024 x
// 4096 and the like) ran at 140-162 GFLOP/s that way against OpenBLAS's 115-133, where on AVX2
// alone oneDNN's general kernel ran at 78-89 against OpenBLAS's 80-90.
std::shared_ptr<const FloatProduct> floatProduct(std::int64_t rows, std::int64_t inputs,
                                                 std::int64_t outputs, bool withBias) {
    static std::mutex mutex;
    static std::map<std::tuple<std::int64_t, std::int64_t, std::int64_t, bool>,
                    std::shared_ptr<const FloatProduct>>
        made;
    const std::lock_guard lock(mutex);
    const auto key = std::make_tuple(rows, inputs, outputs, withBias);
    if (const auto found = made.find(key); found != made.end()) {
        return found->second;
    }
    if (made.size() >= kMostFloatShapes) {
        return nullptr;
    }
    std::shared_ptr<const FloatProduct> product;
    try {
        using dt = dnnl::memory::data_type;
        const dnnl::memory::desc src({rows, inputs}, dt::f32, {inputs, 1});
        const dnnl::memory::desc weights({inputs, outputs}, dt::f32, {1, inputs});
        const dnnl::memory::desc dst({rows, outputs}, dt::f32, {outputs, 1});
        dnnl::primitive_attr attr;
        attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
        const auto desc =
            withBias
                ? dnnl::matmul::desc(src, weights,
                                     dnnl::memory::desc({1, outputs}, dt::f32, {outputs, 1}), dst)
                : dnnl::matmul::desc(src, weights, dst);
        const dnnl::matmul::primitive_desc pd(desc, attr, cpuEngine());
        if (std::string(pd.impl_info_str()).rfind("brg:avx512", 0) == 0) {
            product = std::make_shared<const FloatProduct>(
                FloatProduct{dnnl::matmul(pd), pd.scratchpad_desc().get_size()});
        }
    } catch (const dnnl::error&) {
        // No product for this shape: LibTorch's runs it.
    }
    made.emplace(key, product);
    return product;
}

// A module's weights keep requires_grad from their loading; what counts is whether a gradient
// is being recorded (never, where models predict).
bool isDenseFloat(const at::Tensor& t) {
    return t.defined() && t.layout() == at::kStrided && t.device().is_cpu() &&
           t.scalar_type() == at::kFloat && !(at::GradMode::is_enabled() && t.requires_grad());
}

// ---- reads that run on while the module loads -------------------------------------------------

// A record of two parts this large or more is read in parts on threads of their own, which can
// also be left to those threads while LibTorch goes on unpickling (0.14-0.17 s of the
// recogniser's encoder read behind the 0.16 s LibTorch spends on the rest of its load).
constexpr std::size_t kSmallestPart = std::size_t{1} << 20;
// Blocks this large, allocated while a module loads, are pages of their own, where a record that
// starts on a page of the file is mapped rather than read (the converter places every record of
// this size so).
constexpr std::size_t kSmallestMapped = std::size_t{64} << 10;

std::size_t pageSize() {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t wholePages(std::size_t bytes) {
    return (bytes + pageSize() - 1) / pageSize() * pageSize();
}

// The blocks the loading thread allocated, with their lengths and how many parts of a read that
// runs on are still being written into each. LibTorch frees a block itself when a load fails
// halfway, and a block is freed only once no part is being written into it.
class PendingReads {
public:
    static PendingReads& shared() {
        static auto* const reads = new PendingReads;  // never destroyed: blocks are freed at exit
        return *reads;
    }

    void add(void* block, std::size_t length) {
        const std::lock_guard lock(mutex_);
        parts_[block] = {length, 0};
    }

    // The length of a block made here; none for any other memory.
    std::optional<std::size_t> length(void* block) {
        const std::lock_guard lock(mutex_);
        const auto found = parts_.find(block);
        return found == parts_.end() ? std::nullopt : std::optional(found->second.length);
    }

    // False for a block not made for reads that run on: the read is made there and then.
    bool begin(void* block, std::size_t parts) {
        const std::lock_guard lock(mutex_);
        const auto found = parts_.find(block);
        if (found == parts_.end()) {
            return false;
        }
        found->second.parts += parts;
        return true;
    }

    void end(void* block) {
        const std::lock_guard lock(mutex_);
        if (--parts_.at(block).parts == 0) {
            written_.notify_all();
        }
    }

    // Waits for the parts still being written into `block` and gives its length; none for a
    // block not listed.
    std::optional<std::size_t> release(void* block) {
        std::unique_lock lock(mutex_);
        const auto found = parts_.find(block);
        if (found == parts_.end()) {
            return std::nullopt;
        }
        written_.wait(lock, [&] { return parts_.at(block).parts == 0; });
        const std::size_t length = parts_.at(block).length;
        parts_.erase(block);
        return length;
    }

private:
    struct Block {
        std::size_t length = 0;
        std::size_t parts = 0;
    };
    std::mutex mutex_;
    std::condition_variable written_;
    std::unordered_map<void*, Block> parts_;
};

thread_local bool loadingHere = false;

// LibTorch's CPU allocator with one change: while a module loads, the loading thread's large
// blocks are pages of their own, listed above, and their deleter waits for the reads into them
// that may still run. Everything else is the allocator's it wraps, as before.
class LoadingAllocator final : public c10::Allocator {
public:
    explicit LoadingAllocator(c10::Allocator* fallback) : fallback_(fallback) {
        fallbackDeleter() = fallback->raw_deleter();
    }

    c10::DataPtr allocate(std::size_t bytes) const override {
        if (!loadingHere || bytes < kSmallestMapped) {
            return fallback_->allocate(bytes);
        }
        const std::size_t length = wholePages(bytes);
        void* block =
            ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED) {
            throw std::bad_alloc();
        }
        PendingReads::shared().add(block, length);
        return {block, block, &release, c10::Device(c10::DeviceType::CPU)};
    }

    c10::DeleterFnPtr raw_deleter() const override {
        return fallbackDeleter() ? &release : nullptr;
    }

    static void installOnce() {
        static std::once_flag once;
        std::call_once(once, [] {
            // Never destroyed: tensors it made may be freed during the process's exit.
            static auto* const allocator = new LoadingAllocator(c10::GetCPUAllocator());
            c10::SetCPUAllocator(allocator);
        });
    }

private:
    static void release(void* block) {
        if (const std::optional<std::size_t> length = PendingReads::shared().release(block)) {
            ::munmap(block, *length);
        } else {
            fallbackDeleter()(block);
        }
    }

    static c10::DeleterFnPtr& fallbackDeleter() {
        static c10::DeleterFnPtr deleter = nullptr;
        return deleter;
    }

    c10::Allocator* fallback_;
};

// LibTorch reads each tensor of a module into memory it has just allocated, so a read is mostly
// the kernel faulting those pages in, one at a time, on the one loading thread: 0.5 s of the
// recogniser's encoder (625 MB at 8 bits) in a load of 0.7-1.0 s. A large record is read in
// parts side by side, each on its own thread, whose faults on different pages do not wait for
// each other; while reads run on (`runReadsOn`), the parts are left to helper threads and the
// read returns at once.
class SideBySideFileReader final : public caffe2::serialize::ReadAdapterInterface {
public:
    explicit SideBySideFileReader(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), path_(path) {
        if (fd_ < 0) {
            throw readFailure(std::strerror(errno));
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0) {
            const int error = errno;
            ::close(fd_);
            throw readFailure(std::strerror(error));
        }
        size_ = static_cast<std::size_t>(st.st_size);
        readers_ = std::clamp<std::size_t>(static_cast<std::size_t>(SystemInfo::usableProcessors()),
                                           1, kMostReaders);
    }
    ~SideBySideFileReader() override {
        stopHelpers();
        ::close(fd_);
    }
    SideBySideFileReader(const SideBySideFileReader&) = delete;
    SideBySideFileReader& operator=(const SideBySideFileReader&) = delete;

    std::size_t size() const override { return size_; }

    // From here until `finishReads` the calling thread's large reads return before their data
    // is in, and nothing may read the tensors in between. On one core there is no one to leave
    // the reads to: they are made there and then.
    void runReadsOn() {
        if (readers_ < 2) {
            return;
        }
        runningOn_ = true;
    }

    // Waits for the reads left running and throws the first one's failure (`quietly`: only
    // waits, for a load that failed for its own reason).
    void finishReads(bool quietly = false) {
        if (!runningOn_) {
            return;
        }
        runningOn_ = false;
        stopHelpers();
        std::string failure;
        {
            const std::lock_guard lock(queueMutex_);
            failure.swap(failure_);
        }
        if (!failure.empty() && !quietly) {
            throw readFailure(failure);
        }
    }

    std::size_t read(std::uint64_t pos, void* buf, std::size_t n,
                     const char* /*what*/) const override {
        auto* bytes = static_cast<char*>(buf);
        if (const std::optional<std::size_t> mapped = mapRecord(pos, bytes, n)) {
            return *mapped;
        }
        const std::size_t parts = std::min(readers_, n / kSmallestPart);
        if (parts < 2) {
            return readPart(pos, bytes, n);
        }
        const std::vector<std::size_t> bounds = partBounds(bytes, n, parts);
        // A record that ends past the file is read here, to report how far it came.
        if (runningOn_ && pos + n <= size_ && leaveToHelpers(pos, bytes, bounds)) {
            return n;
        }
        std::vector<std::size_t> got(parts, 0);
        std::vector<std::string> failures(parts);
        const auto readOne = [&](std::size_t i) {
            try {
                got[i] = readPart(pos + bounds[i], bytes + bounds[i], bounds[i + 1] - bounds[i]);
            } catch (const std::exception& e) {
                failures[i] = e.what();
            }
        };
        std::vector<std::thread> helpers;
        for (std::size_t i = 1; i < parts; ++i) {
            try {
                helpers.emplace_back(readOne, i);
            } catch (const std::system_error&) {
                readOne(i);  // no thread to spare: this part is read here
            }
        }
        readOne(0);
        for (std::thread& helper : helpers) {
            helper.join();
        }
        for (const std::string& failure : failures) {
            if (!failure.empty()) {
                throw readFailure(failure);
            }
        }
        // Whole up to the first part that came short (the file ends there).
        std::size_t total = 0;
        for (std::size_t i = 0; i < parts; ++i) {
            total += got[i];
            if (got[i] != bounds[i + 1] - bounds[i]) {
                break;
            }
        }
        return total;
    }

private:
    static constexpr std::size_t kMostReaders = 4;

    enum class Work { read, populate };
    struct Part {
        std::uint64_t pos;
        char* buf;
        std::size_t n;
        void* block;
        Work work;
    };

    static void populate(char* bytes, std::size_t n) { ::madvise(bytes, n, MADV_POPULATE_READ); }

    // A record on a page of the file, into a block of pages made for it, is those pages of the
    // file, mapped privately: nothing is copied, the pages are the kernel's cache of the file
    // (shared with every process that loads the set, dropped rather than swapped, and unmapped
    // at exit rather than freed), and a write into a weight copies that page alone. How much
    // came; none where the record is read instead.
    std::optional<std::size_t> mapRecord(std::uint64_t pos, char* bytes, std::size_t n) const {
        if (n < kSmallestMapped || pos % pageSize() != 0 ||
            reinterpret_cast<std::uintptr_t>(bytes) % pageSize() != 0 || pos + n > size_) {
            return std::nullopt;
        }
        const std::optional<std::size_t> block = PendingReads::shared().length(bytes);
        const std::size_t whole = n / pageSize() * pageSize();
        if (!block || *block < n || whole == 0) {
            return std::nullopt;
        }
        if (::mmap(bytes, whole, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd_,
                   static_cast<off_t>(pos)) == MAP_FAILED) {
            // A mapping that fails may leave the range unmapped: the block gets fresh pages
            // again and the record is read into them.
            if (::mmap(bytes, whole, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
                throw std::bad_alloc();
            }
            return std::nullopt;
        }
        // The pages found at once, where they would otherwise fault in one run of them at a
        // time through the first window (kernels before 5.14 refuse and they do); while reads
        // run on, by the helpers as LibTorch goes on unpickling.
        const std::size_t parts =
            std::max<std::size_t>(1, std::min(readers_, whole / kSmallestPart));
        if (!runningOn_ ||
            !leaveToHelpers(pos, bytes, partBounds(bytes, whole, parts), Work::populate)) {
            populate(bytes, whole);
        }
        return whole + (n > whole ? readPart(pos + whole, bytes + whole, n - whole) : 0);
    }

    // The parts meet on page boundaries of the destination: no two threads fault one page.
    static std::vector<std::size_t> partBounds(const char* bytes, std::size_t n,
                                               std::size_t parts) {
        const auto first = reinterpret_cast<std::uintptr_t>(bytes);
        const std::uintptr_t page = pageSize();
        std::vector<std::size_t> bounds{0};
        for (std::size_t i = 1; i < parts; ++i) {
            bounds.push_back((first + n / parts * i) / page * page - first);
        }
        bounds.push_back(n);
        return bounds;
    }

    // Queues the parts for the helpers (to read, or to populate where mapped); false where
    // `bytes` is no block made for it or no helper could be started.
    bool leaveToHelpers(std::uint64_t pos, char* bytes, const std::vector<std::size_t>& bounds,
                        Work work = Work::read) const {
        const std::size_t parts = bounds.size() - 1;
        {
            const std::lock_guard lock(queueMutex_);
            // The main thread unpickles meanwhile: one helper fewer than the readers.
            while (helpers_.size() < readers_ - 1) {
                try {
                    helpers_.emplace_back([this] { helpWithReads(); });
                } catch (const std::system_error&) {
                    break;
                }
            }
            if (helpers_.empty() || !PendingReads::shared().begin(bytes, parts)) {
                return false;
            }
            for (std::size_t i = 0; i < parts; ++i) {
                queue_.push_back(
                    {pos + bounds[i], bytes + bounds[i], bounds[i + 1] - bounds[i], bytes, work});
            }
        }
        queued_.notify_all();
        return true;
    }

    void helpWithReads() const {
        for (;;) {
            Part part{};
            {
                std::unique_lock lock(queueMutex_);
                queued_.wait(lock, [&] { return !queue_.empty() || closed_; });
                if (queue_.empty()) {
                    return;
                }
                part = queue_.front();
                queue_.pop_front();
            }
            std::string failure;
            try {
                if (part.work == Work::populate) {
                    populate(part.buf, part.n);
                } else if (readPart(part.pos, part.buf, part.n) != part.n) {
                    failure = "the file ends inside a tensor's record";
                }
            } catch (const std::exception& e) {
                failure = e.what();
            }
            if (!failure.empty()) {
                const std::lock_guard lock(queueMutex_);
                if (failure_.empty()) {
                    failure_ = failure;
                }
            }
            PendingReads::shared().end(part.block);
        }
    }

    // The helpers finish what is queued and end.
    void stopHelpers() {
        {
            const std::lock_guard lock(queueMutex_);
            closed_ = true;
        }
        queued_.notify_all();
        for (std::thread& helper : helpers_) {
            helper.join();
        }
        const std::lock_guard lock(queueMutex_);
        helpers_.clear();
        closed_ = false;
    }

    std::size_t readPart(std::uint64_t pos, char* buf, std::size_t n) const {
        prefault(buf, n);
        std::size_t done = 0;
        while (done < n) {
            const ssize_t r = ::pread(fd_, buf + done, n - done, static_cast<off_t>(pos + done));
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw readFailure(std::strerror(errno));
            }
            if (r == 0) {
                break;
            }
            done += static_cast<std::size_t>(r);
        }
        return done;
    }

    // The whole pages of a destination, faulted in by one call before the read writes them: a
    // fault at a time cost the encoder's read a fifth to a third more (most of all in a virtual
    // machine, where each is a trip out of the guest). Kernels before 5.14 refuse the advice
    // and the read faults the pages in itself.
    static void prefault(char* buf, std::size_t n) {
        if (n < kSmallestPart) {
            return;
        }
        const std::uintptr_t page = pageSize();
        const auto from = (reinterpret_cast<std::uintptr_t>(buf) + page - 1) / page * page;
        const auto to = (reinterpret_cast<std::uintptr_t>(buf) + n) / page * page;
        if (to > from) {
            ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
        }
    }

    // The library's own error for the module file that cannot be read, naming it.
    MLRuntimeError readFailure(const std::string& reason) const {
        return MLRuntimeError(MLRuntimeError::Kind::modelLoadFailed,
                              "Cannot read " + path_ + ": " + reason);
    }

    int fd_;
    std::string path_;
    std::size_t size_ = 0;
    std::size_t readers_ = 1;
    bool runningOn_ = false;
    mutable std::mutex queueMutex_;
    mutable std::condition_variable queued_;
    mutable std::deque<Part> queue_;
    mutable std::vector<std::thread> helpers_;
    mutable bool closed_ = false;
    mutable std::string failure_;
};

}  // namespace

std::optional<at::Tensor> storedLayoutFloatLinear(const at::Tensor& input, const at::Tensor& weight,
                                                  const c10::optional<at::Tensor>& bias) {
    const bool withBias = bias.has_value() && bias->defined();
    if (!isDenseFloat(input) || !isDenseFloat(weight) || weight.dim() != 2 ||
        !weight.is_contiguous() || input.dim() < 1 || weight.size(0) == 0 || weight.size(1) == 0 ||
        input.size(-1) != weight.size(1) ||
        (withBias &&
         (!isDenseFloat(*bias) || bias->dim() != 1 || bias->size(0) != weight.size(0)))) {
        return std::nullopt;
    }
    const std::int64_t inputs = weight.size(1);
    const std::int64_t outputs = weight.size(0);
    const std::int64_t rows = input.numel() / inputs;
    if (rows < kFewestFloatRows) {
        return std::nullopt;
    }
    const auto product = floatProduct(rows, inputs, outputs, withBias);
    if (!product) {
        return std::nullopt;
    }
    at::internal::lazy_init_num_threads();
    const at::Tensor x = input.contiguous();
    std::vector<int64_t> sizes = x.sizes().vec();
    sizes.back() = outputs;
    at::Tensor out = at::empty(sizes, x.options());
    thread_local std::vector<std::uint8_t> scratch;
    if (scratch.size() < product->scratchpadBytes) {
        scratch.resize(product->scratchpadBytes);
    }
    using dt = dnnl::memory::data_type;
    const dnnl::engine& engine = cpuEngine();
    std::unordered_map<int, dnnl::memory> args{
        {DNNL_ARG_SRC,
         dnnl::memory({{rows, inputs}, dt::f32, {inputs, 1}}, engine, x.data_ptr<float>())},
        {DNNL_ARG_WEIGHTS,
         dnnl::memory({{inputs, outputs}, dt::f32, {1, inputs}}, engine, weight.data_ptr<float>())},
        {DNNL_ARG_DST,
         dnnl::memory({{rows, outputs}, dt::f32, {outputs, 1}}, engine, out.data_ptr<float>())},
        {DNNL_ARG_SCRATCHPAD,
         dnnl::memory({{static_cast<int64_t>(product->scratchpadBytes)}, dt::u8, {1}}, engine,
                      scratch.data())}};
    at::Tensor b;
    if (withBias) {
        b = bias->contiguous();
        args.emplace(DNNL_ARG_BIAS, dnnl::memory({{1, outputs}, dt::f32, {outputs, 1}}, engine,
                                                 b.data_ptr<float>()));
    }
    dnnl::stream stream(engine);
    product->matmul.execute(stream, args);
    stream.wait();
    return out;
}

c10::intrusive_ptr<LinearPackedParamsBase> makeStoredLayoutLinear(at::Tensor weight,
                                                                  c10::optional<at::Tensor> bias) {
    if (!readableAsStored(weight)) {
        return {};
    }
    return c10::make_intrusive<StoredLayoutLinear>(std::move(weight), std::move(bias));
}

void useStoredLayoutLinears(torch::jit::Module& module) {
    bool replaced = false;
    for (const auto& attribute : module.named_attributes(/*recurse=*/true)) {
        if (!isObjectOf(attribute.value, kPackedLinearClass)) {
            continue;
        }
        const auto object = attribute.value.toObject();
        if (object->slots().size() != 1 || !object->getSlot(0).isCapsule()) {
            continue;
        }
        auto packed = c10::static_intrusive_pointer_cast<LinearPackedParamsBase>(
            object->getSlot(0).toCapsule());
        if (!packed || dynamic_cast<const StoredLayoutLinear*>(packed.get())) {
            continue;
        }
        auto [weight, bias] = packed->unpack();
        auto stored = makeStoredLayoutLinear(std::move(weight), std::move(bias));
        if (!stored) {
            continue;
        }
        object->setSlot(0, c10::IValue::make_capsule(std::move(stored)));
        replaced = true;
    }
    // A packing the module loaded with (oneDNN's blocked copy) was many blocks of a few
    // megabytes; the allocator keeps freed blocks of that size for its next requests unless told
    // to hand them back.
    if (replaced) {
        ::malloc_trim(0);
    }
}

torch::jit::Module loadWithStoredLayoutLinears(const std::string& path) {
    // The engine is LibTorch's one global setting: two loads at once would each restore the
    // other's.
    static std::mutex loading;
    const std::lock_guard lock(loading);
    auto& context = at::globalContext();
    const at::QEngine engine = context.qEngine();
    const auto& engines = context.supportedQEngines();
    const bool lazy =
        std::find(engines.begin(), engines.end(), at::QEngine::QNNPACK) != engines.end();
    struct RestoreEngine {
        at::Context& context;
        at::QEngine engine;
        ~RestoreEngine() { context.setQEngine(engine); }
    } restore{context, engine};
    const auto reader = std::make_shared<SideBySideFileReader>(path);
    // QNNPACK's LSTM cells would run as QNNPACK's (four times slower here than oneDNN's, and
    // warning on standard error at every step): a module that has them, small so far, loads
    // with the engine in force, found from the names its objects are saved under where they
    // say so, else once loaded, and loaded again.
    if (lazy && !(engine != at::QEngine::QNNPACK && namesQuantizedRecurrentCells(reader))) {
        context.setQEngine(at::QEngine::QNNPACK);
    }
    // With QNNPACK's packing nothing reads a tensor while the module loads (it keeps the weights
    // as read, and the float tensors are only kept): the reads may run on until the load is
    // done. oneDNN's packing reads every weight as it loads.
    LoadingAllocator::installOnce();
    const auto load = [&] {
        if (context.qEngine() == at::QEngine::QNNPACK) {
            reader->runReadsOn();
        }
        struct LoadingHere {
            LoadingHere() { loadingHere = true; }
            ~LoadingHere() { loadingHere = false; }
        };
        torch::jit::Module loaded;
        try {
            const LoadingHere here;
            loaded = torch::jit::load(reader, at::kCPU);
        } catch (...) {
            reader->finishReads(/*quietly=*/true);
            throw;
        }
        reader->finishReads();
        return loaded;
    };
    torch::jit::Module module = load();
    if (context.qEngine() != engine && hasQuantizedRecurrentCells(module)) {
        context.setQEngine(engine);
        module = load();
    }
    useStoredLayoutLinears(module);
    return module;
}

}  // namespace murmeltide::detail
