/*
 * Writes tiny TorchScript models to disk, each as a folder with model.pt and a manifest.json that
 * declares names, types and shapes. Apart from the eight-bit linear model, which saves its own
 * module, they go through writeCompiledModel. Their arithmetic is chosen so that a test can work
 * out the results by hand: the transcription set carries token ids as audio amplitude from stage
 * to stage, and the diarizer sets react to frame means or to sine tones. Source and manifest are
 * separate strings that nothing here checks against each other, so a changed return value needs a
 * matching change in the manifest.
 */
#include "TinyModels.hpp"

// The module alone (define and save) rather than <torch/script.h>, which brings the whole C++ API
// and costs a third more to compile.
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/frontend/resolver.h>
#include <torch/csrc/jit/frontend/sugared_value.h>
#include <torch/csrc/jit/serialization/import.h>

#include <ATen/Context.h>
#include <ATen/core/dispatch/Dispatcher.h>
#include <ATen/native/quantized/PackedParams.h>
#include <ATen/ops/from_blob.h>
#include <ATen/ops/quantize_per_channel.h>
#include <ATen/ops/quantize_per_tensor.h>
#include <ATen/ops/zeros.h>

#include <ATen/ops/empty.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>

namespace murmeltide::testing {

namespace fs = std::filesystem;

// For models without weights: passes an empty list on, so that no attribute is registered and the
// source may use only its arguments and constants.
void writeCompiledModel(const fs::path& folder, const std::string& torchScriptSource,
                        const std::string& manifestJson) {
    writeCompiledModel(folder, torchScriptSource, manifestJson, {});
}

// Builds the module in three ordered steps: weights become attributes, the source is compiled
// against them, then both files are written. Existing files of the same names are replaced, but
// other files in the folder stay.
void writeCompiledModel(const fs::path& folder, const std::string& torchScriptSource,
                        const std::string& manifestJson, const std::vector<ModelWeight>& weights) {
    // Must come before the writes below, since opening an output file does not create its parent
    // folders.
    fs::create_directories(folder);
    torch::jit::Module module("TinyModel");
    // Normal values of standard deviation 1/sqrt(fan-in) from a fixed seed: activations keep
    // their scale through a deep stack, and every written model is the same.
    std::mt19937 random(7);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    // All weights draw from the one generator in list order, so inserting, resizing or reordering
    // an entry changes the values of those after it.
    for (const auto& w : weights) {
        at::Tensor t = at::empty(w.shape, at::kFloat);
        // The lower bound of 1 keeps a fan-in of 0 from dividing by zero. A fan-in of 64 gives a
        // scale of 0.125, and one of 0 or 1 leaves the values at deviation 1.
        const float scale = 1.0f / std::sqrt(float(std::max<std::int64_t>(w.fanIn, 1)));
        float* data = t.data_ptr<float>();
        for (std::int64_t i = 0; i < t.numel(); ++i)
            data[i] = normal(random) * scale;
        module.register_attribute(w.name, c10::TensorType::get(), t);
    }
    // Has to follow the registration: the compiler looks up self.<name> while it reads the source
    // and rejects an attribute that does not exist yet.
    module.define(torchScriptSource);
    module.save((folder / "model.pt").string());
    std::ofstream manifest(folder / "manifest.json");
    manifest << manifestJson;
    // Also catches a file that could not be opened, because the failed open leaves the stream in
    // its error state.
    if (!manifest) {
        throw std::runtime_error("cannot write " + (folder / "manifest.json").string());
    }
}

// Changes the name in the manifest alone; model.pt is not touched. Only the top-level "outputs"
// list is searched, so names nested under "functions" keep their value. If several outputs carry
// the name `from`, all of them are renamed, and if none does the content stays the same.
void renameModelOutput(const fs::path& folder, const std::string& from, const std::string& to) {
    const fs::path file = folder / "manifest.json";
    // The temporary stream closes at the end of this statement, so the file is no longer open for
    // reading when it is truncated below.
    auto manifest = nlohmann::json::parse(std::ifstream(file));
    for (auto& output : manifest["outputs"]) {
        if (output["name"] == from) {
            output["name"] = to;
        }
    }
    std::ofstream(file, std::ios::trunc) << manifest.dump();
}

// With x = [1, 2] and bias = [10, 10] the outputs are sum [11, 12], doubled [2, 4] and count [2];
// without a bias, sum equals x. The count is the number of elements in x, made with dtype 3
// (int32) to agree with the manifest's Int32.
void writeAdderModel(const fs::path& folder) {
    writeCompiledModel(folder, R"(
def forward(self, x: Tensor, bias: Optional[Tensor]) -> Tuple[Tensor, Tensor, Tensor]:
    s = x
    if bias is not None:
        s = x + bias
    count = torch.full([1], x.numel(), dtype=3)
    return s, x * 2.0, count
)",
                       R"({
  "inputs": [
    {"name": "x", "dataType": "Float32", "shape": [1, -1]},
    {"name": "bias", "dataType": "Float32", "shape": [1, -1], "optional": true}
  ],
  "outputs": [
    {"name": "sum", "dataType": "Float32", "shape": [1, -1]},
    {"name": "doubled", "dataType": "Float32", "shape": [1, -1]},
    {"name": "count", "dataType": "Int32", "shape": [1]}
  ]
})");
}

namespace {

// Source read by `define` names LibTorch's quantized operators as `quantized.<name>`.
struct QuantizedOperators : torch::jit::NativeResolver {
    // Called by the compiler for names it finds neither among locals nor built in to the language.
    std::shared_ptr<torch::jit::SugaredValue> resolveValue(
        const std::string& name, torch::jit::GraphFunction& function,
        const torch::jit::SourceRange& loc) override {
        if (name == "quantized") {
            return std::make_shared<torch::jit::BuiltinModule>("quantized");
        }
        // Everything else, `torch` included, must still reach the native resolver, or the rest of
        // the source would not compile.
        return NativeResolver::resolveValue(name, function, loc);
    }
};

}  // namespace

// Writes a model with prepacked int8 weights and returns LibTorch's results for `x` as three flat
// vectors in the order of the manifest's outputs: plain, rectified, weights. The product of
// `shape` must equal the size of `x`, and its last dimension must be the input width.
std::vector<std::vector<float>> writeEightBitLinearModel(const fs::path& folder,
                                                         const std::vector<std::int64_t>& shape,
                                                         const std::vector<float>& x,
                                                         EightBitLinearSizes sizes) {
    // The engine decides which kind of packed weights the prepack operator makes, so it is set
    // before any packing. The setting is global to the process and is left in place on return.
    at::globalContext().setQEngine(at::QEngine::ONEDNN);
    std::mt19937 random(11);
    std::normal_distribution<float> normal(0.0f, 0.2f);
    // Each call continues the same random sequence, here in the order plain weights, channel
    // weights, plain bias. Swapping these calls would change the model's numbers.
    const auto randomTensor = [&](std::vector<std::int64_t> sizes) {
        at::Tensor t = at::empty(sizes, at::kFloat);
        for (std::int64_t i = 0; i < t.numel(); ++i)
            t.data_ptr<float>()[i] = normal(random);
        return t;
    };
    // Looked up once and kept for later calls. The typed signature has to match the operator's
    // schema, and a missing operator throws here rather than at the call.
    static const auto prepack = c10::Dispatcher::singleton()
                                    .findSchemaOrThrow("quantized::linear_prepack", "")
                                    .typed<c10::intrusive_ptr<LinearPackedParamsBase>(
                                        at::Tensor, c10::optional<at::Tensor>)>();
    const auto [inputs, plainOutputs, channelOutputs] = sizes;
    const at::Tensor plainWeights = randomTensor({plainOutputs, inputs});
    // Symmetric quantization with one scale for the whole matrix: the largest magnitude lands on
    // 127 and the zero point is 0. If the largest is 0.508, the scale is 0.004 and a weight of 0.1
    // is stored as 25.
    const at::Tensor plain = at::quantize_per_tensor(
        plainWeights, plainWeights.abs().max().item<double>() / 127.0, 0, at::kQInt8);
    const at::Tensor channelWeights = randomTensor({channelOutputs, inputs});
    // One scale per output row (axis 0), from the largest magnitude in that row; max(1) returns
    // values and indices, and get<0> takes the values. The zero points are one int64 zero per row.
    const at::Tensor channels =
        at::quantize_per_channel(channelWeights, std::get<0>(channelWeights.abs().max(1)) / 127.0,
                                 at::zeros({channelOutputs}, at::kLong), 0, at::kQInt8);

    fs::create_directories(folder);
    torch::jit::Module module("EightBitLinear");
    // The attributes hold packed-parameter objects, not tensors, so they are registered under the
    // custom class type that the linear operators in the source expect.
    const auto packedType = c10::getCustomClassType<c10::intrusive_ptr<LinearPackedParamsBase>>();
    module.register_attribute("plain", packedType,
                              prepack.call(plain, randomTensor({plainOutputs})));
    module.register_attribute("channels", packedType, prepack.call(channels, c10::nullopt));
    // The last argument of the two dynamic operators is reduce_range, so both settings are
    // exercised: True for the per-tensor weights with bias, False for the per-channel weights
    // without one. The third output unpacks the plain weights and shows them as floats after
    // rounding to int8.
    module.define(R"(
def forward(self, x: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    plain = quantized.linear_dynamic(x, self.plain, True)
    rectified = quantized.linear_relu_dynamic(x, self.channels, False)
    weights, bias = quantized.linear_unpack(self.plain)
    return plain, rectified, torch.dequantize(weights)
)",
                  std::make_shared<QuantizedOperators>());
    const fs::path file = folder / "model.pt";
    module.save(file.string());
    const auto text = [](std::int64_t n) { return std::to_string(n); };
    std::ofstream(folder / "manifest.json")
        << R"({"inputs": [{"name": "x", "dataType": "Float32", "shape": [-1, -1, )" + text(inputs) +
               R"(]}], "outputs": [{"name": "plain", "dataType": "Float32", "shape": [-1, -1, )" +
               text(plainOutputs) +
               R"(]}, {"name": "rectified", "dataType": "Float32", "shape": [-1, -1, )" +
               text(channelOutputs) +
               R"(]}, {"name": "weights", "dataType": "Float32", "shape": [)" + text(plainOutputs) +
               ", " + text(inputs) + "]}]}";

    // LibTorch's own answer, from the module as it loads without this library.
    torch::jit::Module loaded = torch::jit::load(file.string());
    // from_blob only borrows memory and takes a non-const pointer, hence the cast; the clone gives
    // the model a tensor of its own, so the caller's vector is not written to.
    at::Tensor input = at::from_blob(const_cast<float*>(x.data()), shape, at::kFloat).clone();
    const auto outputs = loaded.forward({input}).toTuple();
    std::vector<std::vector<float>> answers;
    for (const auto& output : outputs->elements()) {
        // The copy below reads numel() values in a row from the data pointer, which is only right
        // for a dense row-major layout.
        const at::Tensor t = output.toTensor().contiguous();
        answers.emplace_back(t.data_ptr<float>(), t.data_ptr<float>() + t.numel());
    }
    return answers;
}

// Returns the updated sum twice because the manifest lists one output and one state. Fed back from
// zeros with x all ones, running reads 1, 2, 3 over three calls, so a state that is lost or reset
// shows at once.
void writeCounterModel(const fs::path& folder) {
    writeCompiledModel(folder, R"(
def forward(self, x: Tensor, total: Tensor) -> Tuple[Tensor, Tensor]:
    updated = total + x
    return updated, updated
)",
                       R"({
  "inputs": [{"name": "x", "dataType": "Float32", "shape": [1, 4]}],
  "outputs": [{"name": "running", "dataType": "Float32", "shape": [1, 4]}],
  "states": [{"name": "total", "dataType": "Float32", "shape": [1, 4]}]
})");
}

// The module has no forward method. The manifest's function names differ from the TorchScript
// method names ("addOne" against "add_one"), so a loader has to go through the "method" entry. For
// x = 3 the default function gives 4 and timesTwo gives 6.
void writeMultiFunctionModel(const fs::path& folder) {
    writeCompiledModel(folder, R"(
def add_one(self, x: Tensor) -> Tensor:
    return x + 1.0

def times_two(self, x: Tensor) -> Tensor:
    return x * 2.0
)",
                       R"({
  "defaultFunction": "addOne",
  "functions": {
    "addOne": {"method": "add_one",
               "inputs": [{"name": "x", "dataType": "Float32", "shape": [-1]}],
               "outputs": [{"name": "y", "dataType": "Float32", "shape": [-1]}]},
    "timesTwo": {"method": "times_two",
                 "inputs": [{"name": "x", "dataType": "Float32", "shape": [-1]}],
                 "outputs": [{"name": "y", "dataType": "Float32", "shape": [-1]}]}
  }
})");
}

// Sets only what differs from the option defaults for each known folder name. An unknown name is
// not an error: it gets the defaults with that folder name.
TdtFixtureOptions tdtFixtureFor(const std::string& versionFolder) {
    TdtFixtureOptions o;
    o.versionFolder = versionFolder;
    if (versionFolder == "parakeet-tdt-0.6b-v2") {
        o.blankId = 1024;
        o.jointFileName = "JointDecision.mlmodelc";
    } else if (versionFolder == "parakeet-tdt-ctc-110m") {
        o.blankId = 1024;
        o.hiddenSize = 512;
        o.jointFileName = "JointDecision.mlmodelc";
        o.fusedEncoder = true;
    } else if (versionFolder == "parakeet-ja") {
        o.blankId = 3072;
        o.decoderFileName = "Decoderv2.mlmodelc";
        o.jointFileName = "Jointerv2.mlmodelc";
        o.vocabularyFileName = "vocab.json";
    }
    return o;
}

namespace {

// Body lines spliced in after a "def ...:" header, so the leading newline and the four-space
// indent are part of the syntax. Each mel frame covers 160 samples: row 0 is their mean, row 1
// their mean magnitude. For 1280 samples, mel is [1, 2, 8] and mel_length is (1280 + 159) // 160 =
// 8.
const char* kMelSource = R"(
    hops = audio_signal.size(1) // 160
    x = audio_signal[:, : hops * 160].reshape(1, hops, 160)
    mel = torch.stack([x.mean(dim=2), x.abs().mean(dim=2)], dim=1)
    mel_length = torch.div(audio_length + 159, 160, rounding_mode='floor').to(3)
)";

// Returns source lines that read `mel` and `mel_length` and leave `encoder` and `encoder_length`.
// Each step averages mel row 0 over 8 frames, zero-padded at the end: 10 mel frames give t = 2,
// the second step being the sum of two frames divided by 8. Every hidden channel repeats that
// mean. A positive slowToken adds a 30000-pass loop that runs when the first step carries that
// token; adding spin * 0.0 keeps the encoder values as they were.
std::string encoderBody(std::int64_t hidden, TdtFixtureOptions::EncoderLayout layout,
                        int slowToken) {
    const std::string h = std::to_string(hidden);
    std::string shaped;
    switch (layout) {
        // `means` is [1, t]; the new middle dimension is expanded to the hidden size, giving [1,
        // hidden, t].
        case TdtFixtureOptions::EncoderLayout::hiddenFirst:
            shaped = "means.unsqueeze(1).expand(1, " + h + ", t)";
            break;
        case TdtFixtureOptions::EncoderLayout::timeFirst:
            shaped = "means.unsqueeze(2).expand(1, t, " + h + ")";
            break;
        // Here the batch dimension itself is expanded to the hidden size, so the result is
        // [hidden, t] with no batch.
        case TdtFixtureOptions::EncoderLayout::rank2:
            shaped = "means.expand(" + h + ", t)";
            break;
        // Two equal batch items, for callers that have to cope with a batch other than 1.
        case TdtFixtureOptions::EncoderLayout::batch2:
            shaped = "means.unsqueeze(1).expand(2, " + h + ", t)";
            break;
    }
    return R"(
    f = mel.size(2)
    t = (f + 7) // 8
    m = torch.constant_pad_nd(mel[:, 0, :], [0, t * 8 - f], 0.0)
    means = m.reshape(1, t, 8).mean(dim=2)
    encoder = )" +
           shaped + R"(.contiguous()
    encoder_length = torch.div(mel_length + 7, 8, rounding_mode='floor').to(3)
)" +
           (slowToken > 0 ? R"(    if int(torch.round(means[0, 0] * 100.0)) == )" +
                                std::to_string(slowToken) + R"(:
        spin = torch.zeros([1])
        for _ in range(30000):
            spin = spin + 1.0
        encoder = encoder + spin * 0.0
)"
                          : std::string());
}

// The declared counterpart of the shapes built in encoderBody; a new layout needs a case in both.
// The -1 marks the time dimension, which depends on the audio length.
std::vector<std::int64_t> encoderShape(const TdtFixtureOptions& o) {
    switch (o.encoderLayout) {
        case TdtFixtureOptions::EncoderLayout::timeFirst:
            return {1, -1, o.hiddenSize};
        case TdtFixtureOptions::EncoderLayout::rank2:
            return {o.hiddenSize, -1};
        case TdtFixtureOptions::EncoderLayout::batch2:
            return {2, o.hiddenSize, -1};
        default:
            return {1, o.hiddenSize, -1};
    }
}

// Builds one manifest entry through the JSON library, which quotes and escapes the name. The
// result is an object without a trailing comma, so callers join entries themselves.
std::string feature(const std::string& name, const std::string& type,
                    const std::vector<std::int64_t>& shape) {
    nlohmann::json j = {{"name", name}, {"dataType", type}, {"shape", shape}};
    return j.dump();
}

}  // namespace

// Writes the preprocessor, encoder, decoder, joint and vocabulary for one version folder and
// returns that folder. A token passes through as a number: amplitude 0.05 over 1280 samples
// becomes 0.05 in every channel of one encoder step, and the joint reads it back as 5.
fs::path writeTdtModelSet(const fs::path& modelsRoot, const TdtFixtureOptions& o) {
    const fs::path folder = modelsRoot / o.versionFolder;
    fs::create_directories(folder);
    const std::string audioInputs = "[" + feature("audio_signal", "Float32", {1, -1}) + "," +
                                    feature("audio_length", "Int32", {1}) + "]";
    // This list, the return statement and the return type below all hang on encoderWithoutLength
    // and have to change together, since a single tensor and a tuple of two need different
    // annotations.
    const std::string encoderOutputs =
        "[" + feature("encoder", o.encoderDataType, encoderShape(o)) +
        (o.encoderWithoutLength ? std::string() : "," + feature("encoder_length", "Int32", {1})) +
        "]";
    const std::string encoderReturn =
        o.encoderWithoutLength ? "    return encoder\n" : "    return encoder, encoder_length\n";
    const std::string encoderType = o.encoderWithoutLength ? "Tensor" : "Tuple[Tensor, Tensor]";

    // The fused form joins both bodies in one method: the mel lines set `mel` and `mel_length` as
    // locals, which the encoder lines then read. In the split form the same names are the
    // encoder's arguments. No Encoder folder is written when fused.
    if (o.fusedEncoder) {
        writeCompiledModel(
            folder / "Preprocessor.mlmodelc",
            "def forward(self, audio_signal: Tensor, audio_length: Tensor) -> " + encoderType +
                ":" + kMelSource + encoderBody(o.hiddenSize, o.encoderLayout, o.slowToken) +
                encoderReturn,
            R"({"inputs": )" + audioInputs + R"(, "outputs": )" + encoderOutputs + "}");
    } else {
        writeCompiledModel(
            folder / "Preprocessor.mlmodelc",
            std::string("def forward(self, audio_signal: Tensor, audio_length: Tensor) -> "
                        "Tuple[Tensor, Tensor]:") +
                kMelSource + "    return mel, mel_length\n",
            R"({"inputs": )" + audioInputs + R"(, "outputs": [)" +
                feature("mel", "Float32", {1, 2, -1}) + "," + feature("mel_length", "Int32", {1}) +
                "]}");
        writeCompiledModel(
            folder / "Encoder.mlmodelc",
            "def forward(self, mel: Tensor, mel_length: Tensor) -> " + encoderType + ":" +
                encoderBody(o.hiddenSize, o.encoderLayout, o.slowToken) + encoderReturn,
            R"({"inputs": [)" + feature("mel", "Float32", {1, 2, -1}) + "," +
                feature("mel_length", "Int32", {1}) + R"(], "outputs": )" + encoderOutputs + "}");
    }

    // Fills all 640 decoder values with the label, so the joint can read the previous token from
    // any of them. h_in + 1 counts the decoder runs since the state was last zero, while c_in is
    // passed through unchanged.
    writeCompiledModel(folder / o.decoderFileName, R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    label = targets.to(6).reshape(1, 1, 1)
    decoder = label.expand(1, 640, 1).contiguous()
    return decoder, h_in + 1.0, c_in.clone()
)",
                       R"({"inputs": [)" + feature("targets", "Int32", {1, 1}) + "," +
                           feature("target_length", "Int32", {1}) + "," +
                           feature("h_in", "Float32", {-1, 1, 640}) + "," +
                           feature("c_in", "Float32", {-1, 1, 640}) + R"(], "outputs": [)" +
                           feature("decoder", "Float32", {1, 640, 1}) + "," +
                           feature("h_out", "Float32", {-1, 1, 640}) + "," +
                           feature("c_out", "Float32", {-1, 1, 640}) + "]}");

    using TopK = TdtFixtureOptions::TopK;
    std::string topKReturn, topKType, topKOutputs;
    const std::string blank = std::to_string(o.blankId);
    // Refers to `token` and `level`, which are locals of the joint's source, so the text compiles
    // only inside it. The candidates are the chosen token, the blank and 1.
    const std::string ids =
        "torch.stack([token, torch.full_like(level, " + blank + ".0), torch.ones_like(level)])";
    // The return text, its type and the manifest entries are extended together. `mismatched` gives
    // 2 logits for 3 ids, `floatIds` leaves the ids as floats and declares them so, and `idsOnly`
    // drops the logits from both source and manifest.
    switch (o.jointTopK) {
        case TopK::none:
            break;
        case TopK::both:
        case TopK::mismatched:
        case TopK::floatIds: {
            const bool floatIds = o.jointTopK == TopK::floatIds;
            const std::string logits =
                o.jointTopK == TopK::mismatched ? "[2.0, 1.0]" : "[2.0, 1.0, 0.5]";
            topKReturn = ", " + ids + (floatIds ? "" : ".to(3)") +
                         ".reshape(1, 1, 3), torch.tensor(" + logits + ").reshape(1, 1, -1)";
            topKType = ", Tensor, Tensor";
            topKOutputs = "," + feature("top_k_ids", floatIds ? "Float32" : "Int32", {1, 1, 3}) +
                          "," + feature("top_k_logits", "Float32", {1, 1, -1});
            break;
        }
        case TopK::idsOnly:
            topKReturn = ", " + ids + ".to(3).reshape(1, 1, 3)";
            topKType = ", Tensor";
            topKOutputs = "," + feature("top_k_ids", "Int32", {1, 1, 3});
            break;
    }
    // Emits the frame's token unless it is 0 or equals the previous label; otherwise it gives the
    // blank. For frames 5, 5, 7 after a blank label, the results are 5, blank, 7, with
    // probabilities 0.75, 0.5, 0.75. Rounding after the factor 100 removes the float error of the
    // averaged amplitude. The duration is 1, but 1 + 6 = 7 when the token is failingToken.
    writeCompiledModel(folder / o.jointFileName,
                       R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Tuple[Tensor, Tensor, Tensor)" +
                           topKType + R"(]:
    level = torch.round(encoder_step[0, 0, 0] * 100.0)
    label = decoder_step[0, 0, 0]
    emit = (level > 0.5) & (level != label)
    token = torch.where(emit, level, torch.full_like(level, )" +
                           blank + R"(.0))
    prob = torch.where(emit, torch.full_like(level, 0.75), torch.full_like(level, 0.5))
    duration = (torch.ones([1, 1, 1]) + (token == )" +
                           std::to_string(o.failingToken) + R"(.0).to(6) * 6.0).to(3)
    return token.to(3).reshape(1, 1, 1), prob.reshape(1, 1, 1), duration)" +
                           topKReturn + R"(
)",
                       R"({"inputs": [)" +
                           feature("encoder_step", "Float32", {1, o.hiddenSize, 1}) + "," +
                           feature("decoder_step", "Float32", {1, 640, 1}) + R"(], "outputs": [)" +
                           feature("token_id", "Int32", {1, 1, 1}) + "," +
                           feature("token_prob", "Float32", {1, 1, 1}) + "," +
                           feature("duration", "Int32", {1, 1, 1}) + topKOutputs + "]}");

    // Starts as an object so that an empty vocabulary is written as {} and not as null. JSON keys
    // are strings, hence the ids as text.
    nlohmann::json vocab = nlohmann::json::object();
    for (const auto& [id, piece] : o.vocabulary) {
        vocab[std::to_string(id)] = piece;
    }
    std::ofstream(folder / o.vocabularyFileName) << vocab.dump();
    return folder;
}

// Gives each token one encoder step: 8 mel frames of 160 samples make 1280. Token 5 becomes the
// constant 0.05, and 0 becomes silence, which the joint answers with the blank; token 0 itself can
// therefore not be emitted this way.
std::vector<float> tdtAudioForFrameTokens(const std::vector<int>& frameTokens) {
    std::vector<float> audio;
    audio.reserve(frameTokens.size() * 1280);
    for (int token : frameTokens) {
        audio.insert(audio.end(), 1280, static_cast<float>(token) / 100.0f);
    }
    return audio;
}

// Lets the encoder step dictate the result: e[0] and e[1] are a first token and its duration, e[2]
// and e[3] a second, e[4] the blank's duration and e[5] the tokens' probability. With e = [5, 0,
// 7, 2, 1, 0.9], a blank label gives 5 with duration 0, then label 5 gives 7 with duration 2.
// Label 7 would give 5 again. Tokens are compared without rounding, so they must be whole numbers,
// and kScriptedJointHidden must be at least 6.
void writeScriptedJoint(const fs::path& folder, std::int64_t blankId) {
    const std::string blank = std::to_string(blankId);
    writeCompiledModel(folder, R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    e = encoder_step[0, :, 0]
    label = float(decoder_step[0, 0, 0])
    a = float(e[0])
    b = float(e[2])
    token = )" + blank + R"(.0
    dur = float(e[4])
    prob = 0.5
    if a > 0.5 and label != a:
        token = a
        dur = float(e[1])
        prob = float(e[5])
    elif b > 0.5 and label == a and label != b:
        token = b
        dur = float(e[3])
        prob = float(e[5])
    t = torch.full([1, 1, 1], token).to(3)
    p = torch.full([1, 1, 1], prob)
    d = torch.full([1, 1, 1], dur).to(3)
    return t, p, d
)",
                       R"({"inputs": [)" +
                           feature("encoder_step", "Float32", {1, kScriptedJointHidden, 1}) + "," +
                           feature("decoder_step", "Float32", {1, 640, 1}) + R"(], "outputs": [)" +
                           feature("token_id", "Int32", {1, 1, 1}) + "," +
                           feature("token_prob", "Float32", {1, 1, 1}) + "," +
                           feature("duration", "Int32", {1, 1, 1}) + "]}");
}

// The probability is the root mean square of the 4096 samples after the first 64, capped at 1: a
// constant 0.5 gives 0.5. The hidden state counts calls, and the cell state sums the means of
// those first 64 samples, so a test can see what was placed there.
fs::path writeVadModel(const fs::path& modelsRoot, const VadFixtureOptions& o) {
    const fs::path folder = modelsRoot / "silero-vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    // Starts with a comma because it extends the return statement. The return type and the
    // manifest's outputs follow the same flag; the state inputs stay declared either way.
    const std::string states = o.withStates ? ", hidden_state + 1.0, cell_state + "
                                              "audio_input[:, :64].mean(dim=1, keepdim=True)"
                                            : "";
    const std::string type = o.withStates ? "Tuple[Tensor, Tensor, Tensor]" : "Tensor";
    std::string outputs = feature(o.probabilityName, "Float32", {1, 1});
    if (o.withStates) {
        outputs += "," + feature(o.hiddenName, "Float32", {1, 128}) + "," +
                   feature(o.cellName, "Float32", {1, 128});
    }
    writeCompiledModel(folder,
                       "def forward(self, audio_input: Tensor, hidden_state: Tensor, cell_state: "
                       "Tensor) -> " +
                           type + R"(:
    chunk = audio_input[:, 64:]
    probability = torch.clamp(torch.sqrt((chunk * chunk).mean(dim=1, keepdim=True)), max=1.0)
    return probability)" + states +
                           "\n",
                       R"({"inputs": [)" + feature("audio_input", "Float32", {1, 4160}) + "," +
                           feature("hidden_state", "Float32", {1, 128}) + "," +
                           feature("cell_state", "Float32", {1, 128}) + R"(], "outputs": [)" +
                           outputs + "]}");
    return folder;
}

}  // namespace murmeltide::testing

namespace murmeltide::testing {

// Writes the segmentation, filter bank, embedding and PLDA models, with the parameter file on
// request, and returns their folder. Any segmentationRank other than 2 or 4 gives the rank 3 form.
fs::path writeOfflineDiarizerSet(const fs::path& modelsRoot,
                                 const OfflineDiarizerFixtureOptions& o) {
    const fs::path folder = modelsRoot / "speaker-diarization";
    const std::string classes = std::to_string(o.segmentationClasses);
    std::string result = "scores";
    std::string outShape = "[-1, 589, " + classes + "]";
    // Rank 2 keeps only the first batch item, while rank 4 puts an extra dimension of 1 in front
    // and keeps the batch.
    if (o.segmentationRank == 2) {
        result = "scores[0]";
        outShape = "[589, " + classes + "]";
    } else if (o.segmentationRank == 4) {
        result = "scores.unsqueeze(0)";
        outShape = "[1, -1, 589, " + classes + "]";
    }
    // Splits the audio into 589 frames of equal length and drops the remainder. The best class is
    // the one nearest to ten times the frame's mean: a constant 0.3 makes class 3 score about 0,
    // and classes 2 and 4 about -1.
    writeCompiledModel(
        folder / "Segmentation.mlmodelc",
        R"(
def forward(self, audio: Tensor) -> Tensor:
    b = audio.size(0)
    hop = audio.size(2) // 589
    x = audio[:, 0, : hop * 589].reshape(b, 589, hop)
    level = x.mean(dim=2).unsqueeze(2) * 10.0
    classes = torch.arange()" +
            classes + R"(, dtype=6).view(1, 1, )" + classes + R"()
    scores = -torch.abs(level - classes)
    return )" +
            result + "\n",
        R"({"inputs": [{"name": "audio", "dataType": "Float32", "shape": [-1, 1, -1]}],
 "outputs": [{"name": ")" +
            o.segmentationOutputName + R"(", "dataType": "Float32", "shape": )" + outShape + "}]}");
    // Hands the audio on unchanged, so the embedding below sees the very samples.
    // fbankAudioConstraint is pasted in as raw JSON after a comma and must be at least one
    // complete "key": value pair; the same holds for weightsConstraint below.
    writeCompiledModel(
        folder / "FBank.mlmodelc", R"(
def forward(self, audio: Tensor) -> Tensor:
    return audio * 1.0
)",
        R"({"inputs": [{"name": "audio", "dataType": "Float32", )" + o.fbankAudioConstraint + R"(}],
 "outputs": [{"name": "fbank_features", "dataType": "Float32"}]})");
    // Reports its input instead of embedding it: value 0 counts the nonzero features, value 1 sums
    // the weights and value 2 sums the features. The other 253 stay 0.
    writeCompiledModel(folder / "Embedding.mlmodelc", R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Tensor:
    out = torch.zeros([1, 256], dtype=6)
    out[0, 0] = (fbank_features != 0.0).sum().to(6)
    out[0, 1] = weights.sum()
    out[0, 2] = fbank_features.sum()
    return out
)",
                       R"({"inputs": [{"name": "fbank_features", "dataType": "Float32"},
            {"name": "weights", "dataType": "Float32", )" +
                           o.weightsConstraint + R"(}],
 "outputs": [{"name": "embedding", "dataType": "Float32", "shape": [1, 256]}]})");
    // The same width cuts the columns and fills the declared shape. It must not exceed 256,
    // because a longer slice stops at the 256 columns there are and would no longer match the
    // manifest.
    const std::string width = std::to_string(o.rhoWidth);
    writeCompiledModel(
        folder / "PldaRho.mlmodelc", R"(
def forward(self, embeddings: Tensor) -> Tensor:
    return embeddings[:, :)" + width + R"(] * 2.0
)",
        R"({"inputs": [{"name": "embeddings", "dataType": "Float32", "shape": [-1, 256]}],
 "outputs": [{"name": ")" +
            o.rhoName + R"(", "dataType": ")" + o.rhoDataType + R"(", "shape": [-1, )" + width +
            "]}]}");
    if (o.withPldaParameters) {
        std::string bytes;
        // The values run 1.0, 1.5, ... 64.5, stored as the raw bytes of 128 floats in the
        // machine's own byte order.
        for (int i = 0; i < 128; ++i) {
            const float v = 1.0f + 0.5f * static_cast<float>(i);
            bytes.append(reinterpret_cast<const char*>(&v), 4);
        }
        static const char* alphabet =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string text;
        // Base64: 512 bytes make 170 full groups of three and a last one of two, so the text has
        // 171 * 4 = 684 characters and ends in one "=".
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
            std::uint32_t chunk = 0;
            // Absent bytes count as zero so that the shifts below always work on 24 bits. The cast
            // to unsigned char keeps bytes of 128 and more from being sign-extended over the
            // earlier ones.
            for (std::size_t k = 0; k < 3; ++k)
                chunk = (chunk << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
            // n bytes fill n + 1 characters, and the rest of the four become padding.
            for (std::size_t k = 0; k < 4; ++k)
                text += k <= n ? alphabet[(chunk >> (18 - 6 * k)) & 63] : '=';
        }
        std::ofstream json(folder / "plda-parameters.json");
        json << R"({"tensors": {"psi": {"shape": [128], "data_base64": ")" << text << "\"}}}";
    }
    return folder;
}

}  // namespace murmeltide::testing

namespace murmeltide::testing {

namespace {

// std::to_string writes six decimals, so each element has a decimal point and TorchScript reads a
// list of floats: {350, 1050} becomes [350.000000, 1050.000000].
std::string tensorList(const std::vector<double>& values) {
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text + "]";
}

// TorchScript lines computing `power` [b, 589, n], each tone's squared amplitude per frame of
// `audio` [b, 1, W], from its projection on a cosine and a sine over the frame.
std::string tonePower(const std::vector<double>& frequencies) {
    // A tone of amplitude A projects to a length of about A * hop / 2 whatever its phase, so the
    // factor 4 / hop² brings the power back to A². 160000 samples give hop = 271, about 17 ms, so
    // tones closer than some 60 Hz are not well separated. The lines also leave `b`, which the
    // segmentation source uses.
    return R"(
    b = audio.size(0)
    hop = audio.size(2) // 589
    x = audio[:, 0, : hop * 589].reshape(b, 589, hop)
    t = torch.arange(hop, dtype=6) / 16000.0
    freqs = torch.tensor()" +
           tensorList(frequencies) + R"(, dtype=6)
    phase = 6.283185307179586 * freqs.view(-1, 1) * t.view(1, hop)
    re = torch.matmul(x, torch.cos(phase).t())
    im = torch.matmul(x, torch.sin(phase).t())
    power = (re * re + im * im) * (4.0 / float(hop * hop))
)";
}

}  // namespace

// Starts from the default offline set, keeps its PLDA files and replaces the other three models
// with ones that recognise voices by their tones. Two models for the chunk diarizer are added to
// the same folder.
fs::path writeVoiceDiarizerSet(const fs::path& modelsRoot) {
    const fs::path folder = writeOfflineDiarizerSet(modelsRoot);
    // `detect` has one tone per voice, so its column index is the voice. `bank` has both tones of
    // each voice plus four more; the filter bank's declared width of 12 holds for four voices.
    std::vector<double> detect, bank;
    for (const auto& voice : voiceToneFrequencies) {
        detect.push_back(voice[0]);
        bank.push_back(voice[0]);
        bank.push_back(voice[1]);
    }
    for (double f : {350.0, 1050.0, 1850.0, 2850.0})
        bank.push_back(f);
    // Power is squared amplitude, so a quarter of the full value means that a voice counts as
    // active from half its amplitude upwards.
    const double threshold = voiceToneAmplitude * voiceToneAmplitude / 4.0;
    // The same voices heard by the whole-recording segmentation and by the chunk diarizer's.
    const std::string segmentation =
        "def forward(self, audio: Tensor) -> Tensor:" + tonePower(detect) + R"(
    active = (power > )" +
        std::to_string(threshold) + R"().to(6)
    v = active.size(2)
    frames = torch.arange(589, dtype=6).view(1, 589, 1).expand(b, 589, v)
    never = torch.full([b, 589, v], 1.0e9, dtype=6)
    first = torch.where(active > 0.5, frames, never).amin(dim=1)
    order = torch.argsort(first, dim=1)[:, :3]
    heard = (torch.gather(first, 1, order) < 1.0e8).to(6)
    local = torch.gather(active, 2, order.unsqueeze(1).expand(b, 589, 3)) * heard.unsqueeze(1)
    code = (local[:, :, 0] + 2.0 * local[:, :, 1] + 4.0 * local[:, :, 2]).to(4)
    table = torch.tensor([0, 1, 2, 4, 3, 5, 6, 6], dtype=4)
    classes = table[code]
    scores = torch.full([b, 589, 7], -4.0, dtype=6)
    scores.scatter_(2, classes.unsqueeze(2), 4.0)
    return scores
)";
    // Clears the folder so that nothing of the model written by the base set stays next to the new
    // one.
    fs::remove_all(folder / "Segmentation.mlmodelc");
    writeCompiledModel(
        folder / "Segmentation.mlmodelc", segmentation,
        R"({"inputs": [{"name": "audio", "dataType": "Float32", "shape": [-1, 1, -1]}],
 "outputs": [{"name": "segments", "dataType": "Float32", "shape": [-1, 589, 7]}]})");
    writeCompiledModel(
        folder / "pyannote_segmentation.mlmodelc", segmentation,
        R"({"inputs": [{"name": "audio", "dataType": "Float32", "shape": [1, 1, 160000]}],
 "outputs": [{"name": "segments", "dataType": "Float32", "shape": [1, 589, 7]}]})");
    // The chunk diarizer's embedding: the masked audio's energy in 256 pitch bands, 10 Hz apart
    // from 200 Hz, so one voice lies near itself and far from the others. Mask frames map onto
    // the 589 analysis frames proportionally.
    std::vector<double> bands;
    // Covers 200 to 2750 Hz.
    for (int k = 0; k < 256; ++k)
        bands.push_back(200.0 + 10.0 * k);
    // Uses only the first of the three waveform and mask rows, and rows 1 and 2 of the result stay
    // zero. With 100 mask frames, analysis frame 588 reads 588 * 100 // 589 = 99, the last one, so
    // the index never leaves the mask. The 1e-6 turns an empty mask into a zero embedding instead
    // of a division by zero.
    writeCompiledModel(
        folder / "wespeaker_v2.mlmodelc",
        "def forward(self, waveform: Tensor, mask: Tensor) -> Tensor:\n"
        "    audio = waveform[0:1].unsqueeze(1)" +
            tonePower(bands) + R"(
    m = mask.size(1)
    index = torch.div(torch.arange(589) * m, 589, rounding_mode="floor")
    w = mask[0][index].view(589, 1)
    spectrum = (w * power[0]).sum(dim=0) / (w.sum() + 1.0e-6)
    out = torch.zeros([3, 256], dtype=6)
    out[0] = 10.0 * torch.clamp(spectrum, min=0.0)
    return out
)",
        R"({"inputs": [{"name": "waveform", "dataType": "Float32", "shape": [3, 160000]},
            {"name": "mask", "dataType": "Float32", "shape": [3, -1]}],
 "outputs": [{"name": "embedding", "dataType": "Float32", "shape": [3, 256]}]})");
    fs::remove_all(folder / "FBank.mlmodelc");
    // Its features are the tone powers per frame, [1, 589, 12], in the order of `bank`; the
    // embedding below averages them over the frames.
    writeCompiledModel(
        folder / "FBank.mlmodelc",
        "def forward(self, audio: Tensor) -> Tensor:" + tonePower(bank) + "    return power\n",
        R"({"inputs": [{"name": "audio", "dataType": "Float32", "shape": [1, 1, 160000]}],
 "outputs": [{"name": "fbank_features", "dataType": "Float32", "shape": [1, 589, 12]}]})");
    fs::remove_all(folder / "Embedding.mlmodelc");
    // Averages the tone powers over the weighted frames and scales them to sum 1, so loudness
    // drops out: doubling the amplitude multiplies all powers by 4 and leaves the result nearly
    // unchanged. The square root makes that spectrum about unit length. The fixed cosine matrix
    // spreads it over 256 values, the same way on each call, so embeddings can be compared.
    // All-zero weights give a zero vector.
    writeCompiledModel(folder / "Embedding.mlmodelc", R"(
def forward(self, fbank_features: Tensor, weights: Tensor) -> Tensor:
    f = fbank_features[0]
    w = weights.reshape(-1)[: f.size(0)].view(-1, 1)
    spectrum = (w * f).sum(dim=0) / (w.sum() + 1.0e-6)
    spectrum = spectrum / (spectrum.sum() + 1.0e-9)
    rows = torch.arange(256, dtype=6).view(256, 1) + 1.0
    cols = torch.arange(f.size(1), dtype=6).view(1, -1) + 1.0
    basis = torch.cos(0.61 * rows * cols + 0.3 * cols)
    return torch.matmul(basis, torch.sqrt(spectrum)).view(1, 256)
)",
                       R"({"inputs": [{"name": "fbank_features", "dataType": "Float32"},
            {"name": "weights", "dataType": "Float32", "shape": [1, 589]}],
 "outputs": [{"name": "embedding", "dataType": "Float32", "shape": [1, 256]}]})");
    return folder;
}

}  // namespace murmeltide::testing
