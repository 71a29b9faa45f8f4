/*
 * Generates a small text-to-speech repository whose flow models keep their bookkeeping inside the
 * key cache of layer 0. Text embeddings, the voice file and the other conditioning rows put
 * content and control values into the first eight channels of head 0; a prefill copies them to
 * cache positions, each step adds its own mark, and the shared step method computes the
 * transformer output and the end logit from them. The joint, split and stateful models do the same
 * arithmetic over different cache layouts. Source text and manifest are built side by side, so
 * their names, order and counts have to be changed together.
 */
#include "PocketTtsFixtures.hpp"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "PocketTtsPackFiles.hpp"
#include "TinyModels.hpp"

namespace murmeltide::testing {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// The argument lists, manifests, tuple sizes and the voice file all follow this count.
constexpr int kLayers = 6;

std::string n(int i) {
    return std::to_string(i);
}

// The step every flow model shares: the transformer output and the end logit from the latent and
// head 0's bookkeeping channels ([512, 8], this step's mark already in).
const char* kStepMethods = R"(
def step(self, seq: Tensor, k: Tensor) -> Tuple[Tensor, Tensor]:
    assert float(k[:, 3].max()) <= 0.0, "marker token in the text"
    content = k[:, 0].sum()
    hint = float(k[:, 1].max())
    steps = float(k[:, 2].sum())
    transformer = seq.repeat([1, 1, 32]) * 0.5 + content * 0.01
    eos = torch.full([1, 1, 1], -10.0)
    if hint > 0.0 and steps >= hint:
        eos = torch.full([1, 1, 1], 0.0)
    if float(k[:, 4].max()) > 0.0:
        eos = torch.full([1, 1, 1], -4.0)
    if float(k[:, 5].max()) > 0.0:
        eos = torch.full([1, 1, 1], 0.0) / torch.full([1, 1, 1], 0.0)
    return transformer, eos

def flow(self, transformer: Tensor, noise: Tensor) -> Tensor:
    return transformer[:, 0:32] * 0.5 + noise * 0.3
)";

ordered_json feature(const std::string& name, const std::vector<std::int64_t>& shape,
                     const std::string& type = "Float32") {
    return {{"name", name}, {"dataType", type}, {"shape", shape}};
}

// The joint layout holds keys at index 0 and values at index 1, then 512 positions of 16 heads
// with 64 channels. The split layout drops the leading pair and has one tensor for each. 16 * 64 =
// 1024 is also the width of a conditioning row.
const std::vector<std::int64_t> kJoint = {2, 1, 512, 16, 64};
const std::vector<std::int64_t> kSplit = {1, 512, 16, 64};

// Joint caches, names found by their shapes: layer i's cache is "new_cache_<2i+1>_c", its
// position "var_<10 + 7i>"; both declared from the last layer down. Every cache comes back as a
// new tensor, as the real models give them.
void jointOutputs(ordered_json& outputs, std::string& returned, const std::string& cacheValue) {
    // The manifest entries and the returned expressions grow in the same loop, so they stay in
    // step. Layer 5 comes first as new_cache_11_c and var_45, layer 0 last as new_cache_1_c and
    // var_10.
    for (int i = kLayers - 1; i >= 0; --i) {
        outputs.push_back(feature("new_cache_" + n(2 * i + 1) + "_c", kJoint));
        outputs.push_back(feature("var_" + n(10 + 7 * i), {1}));
        // Layer 0 returns the caller's modified copy, the others plain clones. The text begins
        // with ", ", so it can follow an earlier value; a caller without one has to cut it off.
        returned += ", " + (i == 0 ? cacheValue : "cache" + n(i) + ".clone()") + ", position" +
                    n(i) + " + rows";
    }
}

// Names and order follow what addInputs declares for the joint layout.
std::string jointArguments() {
    std::string s;
    for (int i = 0; i < kLayers; ++i)
        s += ", cache" + n(i) + ": Tensor, position" + n(i) + ": Tensor";
    return s;
}

std::string splitArguments() {
    std::string s;
    for (int i = 0; i < kLayers; ++i)
        s += ", k_cache" + n(i) + ": Tensor, v_cache" + n(i) + ": Tensor, position" + n(i) +
             ": Tensor";
    return s;
}

// The order within a layer, caches first and then the position, is the same as in jointArguments
// and splitArguments.
void addInputs(ordered_json& inputs, bool split) {
    for (int i = 0; i < kLayers; ++i) {
        if (split) {
            inputs.push_back(feature("k_cache" + n(i), kSplit));
            inputs.push_back(feature("v_cache" + n(i), kSplit));
        } else {
            inputs.push_back(feature("cache" + n(i), kJoint));
        }
        inputs.push_back(feature("position" + n(i), {1}));
    }
}

// TorchScript needs the exact number of tuple elements in the return type, so callers pass the
// number of values they return: 20 for the split step (2 + 6 * 3), 14 for the joint one with its
// end logit.
std::string tupleOf(int count) {
    std::string s = "Tuple[";
    for (int i = 0; i < count; ++i)
        s += std::string(i ? ", " : "") + "Tensor";
    return s + "]";
}

void writeModel(const fs::path& folder, const std::string& source, const ordered_json& manifest) {
    writeCompiledModel(folder, source, manifest.dump(2));
}

// One model for rows (no valid_len) and windows of 256 (valid_len rows taken).
void writeConditioning(const fs::path& folder, bool split) {
    ordered_json inputs = ordered_json::array(), outputs = ordered_json::array();
    inputs.push_back(feature("conditioning", {1, -1, 1024}));
    ordered_json valid = feature("valid_len", {1});
    valid["optional"] = true;
    inputs.push_back(valid);
    addInputs(inputs, split);
    // The write position comes from layer 0 alone, while each layer's position advances by the row
    // count. A window of 256 with valid_len 3 at position 4 fills slots 4, 5 and 6 and returns 7;
    // the padding rows are not copied.
    std::string body = R"(
    count = conditioning.shape[1]
    if valid_len is not None:
        count = int(valid_len[0])
    p = int(position0[0])
    rows = float(count)
)";
    std::string returned;
    if (split) {
        // The first eight conditioning channels land in head 0 of the keys. The write goes to a
        // clone, so the cache passed in stays as it was. p + count must not exceed 512, or the two
        // slices differ in size.
        body +=
            "    k0 = k_cache0.clone()\n    k0[0, p:p + count, 0, 0:8] = conditioning[0, 0:count, "
            "0:8]\n";
        for (int i = 0; i < kLayers; ++i) {
            outputs.push_back(feature("new_k_cache" + n(i), kSplit));
            outputs.push_back(feature("new_v_cache" + n(i), kSplit));
            outputs.push_back(feature("new_position" + n(i), {1}));
            returned += std::string(i ? ", " : "") +
                        (i == 0 ? "k0" : "k_cache" + n(i) + ".clone()") + ", v_cache" + n(i) +
                        ".clone(), position" + n(i) + " + rows";
        }
    } else {
        body +=
            "    c0 = cache0.clone()\n    c0[0, 0, p:p + count, 0, 0:8] = conditioning[0, 0:count, "
            "0:8]\n";
        jointOutputs(outputs, returned, "c0");
        // Drops the leading ", " from jointOutputs, since no other value is returned before the
        // caches here.
        returned = returned.substr(2);
    }
    const std::string source =
        "def forward(self, conditioning: Tensor, valid_len: Optional[Tensor]" +
        (split ? splitArguments() : jointArguments()) + ") -> " + tupleOf(int(outputs.size())) +
        ":" + body + "    return " + returned + "\n";
    writeModel(folder, source, {{"inputs", inputs}, {"outputs", outputs}});
}

void writeFlowStep(const fs::path& folder, bool split, bool withoutEos) {
    ordered_json inputs = ordered_json::array(), outputs = ordered_json::array();
    inputs.push_back(feature("sequence", {1, 1, 32}));
    if (!split)
        inputs.push_back(feature("bos_emb", {32}));
    addInputs(inputs, split);
    // A step takes one slot and marks it with 1.0 in channel 2. The embeddings written by these
    // fixtures leave that channel at 0, so its sum over all slots is the number of steps generated
    // so far.
    std::string body = "    rows = 1.0\n    p = int(position0[0])\n";
    std::string returned;
    if (split) {
        // The mark is set before step() runs, so the current step counts: the first one already
        // sees a sum of 1. The split model has no bos_emb, and a NaN latent would pass straight
        // through to its output.
        body +=
            "    k0 = k_cache0.clone()\n    k0[0, p, 0, 2] = 1.0\n"
            "    transformer, eos = self.step(sequence, k0[0, :, 0, 0:8])\n";
        outputs.push_back(feature("transformer_out", {1, 1, 1024}));
        outputs.push_back(feature("is_eos", {1, 1, 1}));
        returned = "transformer, eos";
        for (int i = 0; i < kLayers; ++i) {
            outputs.push_back(feature("new_k_cache" + n(i), kSplit));
            outputs.push_back(feature("new_v_cache" + n(i), kSplit));
            outputs.push_back(feature("new_position" + n(i), {1}));
            returned += ", " + (i == 0 ? std::string("k0") : "k_cache" + n(i) + ".clone()") +
                        ", v_cache" + n(i) + ".clone(), position" + n(i) + " + rows";
        }
    } else {
        // The joint model takes a NaN latent on the first step and starts from bos_emb instead.
        body +=
            "    seq = sequence\n    if bool(torch.isnan(sequence).any()):\n"
            "        seq = bos_emb.reshape([1, 1, 32])\n"
            "    c0 = cache0.clone()\n    c0[0, 0, p, 0, 2] = 1.0\n"
            "    transformer, eos = self.step(seq, c0[0, 0, :, 0, 0:8])\n";
        outputs.push_back(feature("var_300", {1, 1, 1024}));
        returned = "transformer";
        jointOutputs(outputs, returned, "c0");
        // Both the manifest entry and the returned value are left out, and since the tuple size is
        // taken from the outputs, the source still compiles.
        if (!withoutEos) {
            outputs.push_back(feature("var_301", {1, 1, 1}));
            returned += ", eos";
        }
    }
    const std::string source =
        std::string(kStepMethods) + "\ndef forward(self, sequence: Tensor" +
        (split ? "" : ", bos_emb: Tensor") + (split ? splitArguments() : jointArguments()) +
        ") -> " + tupleOf(int(outputs.size())) + ":\n" + body + "    return " + returned + "\n";
    writeModel(folder, source, {{"inputs", inputs}, {"outputs", outputs}});
}

// Uses the same flow method as the stateful model, so both routes give the same latent up to the
// rounding of half-precision caches. Put together, a latent is 0.25 * previous + 0.005 * content +
// 0.3 * noise; with content 1.0 and zeros elsewhere each value is 0.005.
void writeFlowDecoder(const fs::path& folder) {
    writeModel(
        folder, std::string(kStepMethods) + R"(
def forward(self, transformer_out: Tensor, latent_init: Tensor) -> Tensor:
    return self.flow(transformer_out, latent_init)
)",
        {{"inputs", {feature("transformer_out", {1, 1024}), feature("latent_init", {1, 32})}},
         {"outputs", {feature("latent_final", {1, 32})}}});
}

// Both functions of the stateful model: the same arithmetic as the split models, over half-
// precision states.
void writeStateModel(const fs::path& folder, const std::string& latentOutput = "latent_final",
                     const std::string& eosOutput = "is_eos") {
    ordered_json states = ordered_json::array();
    std::string arguments, returned;
    // The caches are states here: the methods write into them in place and return them after the
    // real outputs, whereas the split models work on clones. The manifest lists them under
    // "states" and not among the outputs.
    for (int i = 0; i < kLayers; ++i) {
        states.push_back(feature("k_cache" + n(i), kSplit, "Float16"));
        states.push_back(feature("v_cache" + n(i), kSplit, "Float16"));
        arguments += ", k_cache" + n(i) + ": Tensor, v_cache" + n(i) + ": Tensor";
        returned += ", k_cache" + n(i) + ", v_cache" + n(i);
    }
    // Like the split models, only layer 0's key cache keeps the bookkeeping.
    const std::string prefillWrites =
        "    k_cache0[0, p:p + count, 0, 0:8] = conditioning[0, 0:count, 0:8].to(dtype=5)\n";
    // prefill returns the advanced position but generate does not, so whoever calls generate has
    // to count the position up between steps. The cache slice is widened with float() because
    // step() computes in single precision.
    const std::string source =
        std::string(kStepMethods) +
        "\ndef prefill(self, conditioning: Tensor, valid_len: Tensor, position: Tensor" +
        arguments + ") -> " + tupleOf(1 + 2 * kLayers) +
        ":\n    count = int(valid_len[0])\n    p = int(position[0])\n" + prefillWrites +
        "    return position + float(count)" + returned +
        "\n\ndef generate(self, sequence: Tensor, latent_init: Tensor, position: Tensor" +
        arguments + ") -> " + tupleOf(2 + 2 * kLayers) +
        ":\n    p = int(position[0])\n    k_cache0[0, p, 0, 2] = 1.0\n"
        "    transformer, eos = self.step(sequence, k_cache0[0, :, 0, 0:8].float())\n"
        "    latent = self.flow(transformer.reshape([1, 1024]), latent_init)\n"
        "    return latent, eos.reshape([1])" +
        returned + "\n";
    // The two output names change the manifest and not the source, so a caller can declare other
    // names over the same arithmetic.
    ordered_json manifest = {
        {"defaultFunction", "generate"},
        {"functions",
         {{"prefill",
           {{"method", "prefill"},
            {"inputs",
             {feature("conditioning", {1, 256, 1024}), feature("valid_len", {1}),
              feature("position", {1})}},
            {"outputs", {feature("new_position", {1})}},
            {"states", states}}},
          {"generate",
           {{"method", "generate"},
            {"inputs",
             {feature("sequence", {1, 1, 32}), feature("latent_init", {1, 32}),
              feature("position", {1})}},
            {"outputs", {feature(latentOutput, {1, 32}), feature(eosOutput, {1})}},
            {"states", states}}}}}};
    writeModel(folder, source, manifest);
}

// The audio exposes the decoder's state: sample 0 is the frame count, samples 1 to 32 the latent,
// samples 33 and 34 channel 0 of conv0_prev. That state shifts left by one column and takes in the
// latent. From the stored state the first frame shows 0.125 and 0.25, the second 0.25 and the
// first latent's value 0, so a state that is not carried over shows up in the samples.
void writeMimiDecoder(const fs::path& folder) {
    writeModel(folder, R"(
def forward(self, latent: Tensor, attn0_offset: Tensor, conv0_prev: Tensor, upsample_partial: Tensor) -> Tuple[Tensor, Tensor, Tensor, Tensor]:
    count = attn0_offset + 1.0
    audio = torch.zeros([1, 1, 1920])
    audio[0, 0, 0] = count[0]
    audio[0, 0, 1:33] = latent[0]
    audio[0, 0, 33:35] = conv0_prev[0, 0, :]
    prev = torch.cat([conv0_prev[:, :, 1:2], latent.reshape([1, 32, 1])], dim=2)
    return audio, count, prev, upsample_partial.clone()
)",
               {{"inputs",
                 {feature("latent", {1, 32}), feature("attn0_offset", {1}),
                  feature("conv0_prev", {1, 32, 2}), feature("upsample_partial", {1, 0})}},
                {"outputs",
                 {feature("var_88", {1, 1, 1920}), feature("attn0_offset", {1}),
                  feature("var_20", {1, 32, 2}), feature("var_7", {1, 0})}}});
}

// 240000 samples are 125 frames of 1920. Each frame's mean absolute value goes to channel 0, the
// content channel, so a constant signal of 0.5 gives rows with content 0.5 and the control
// channels stay 0.
void writeMimiEncoder(const fs::path& folder) {
    writeModel(folder, R"(
def forward(self, audio: Tensor) -> Tensor:
    frames = audio.reshape([1, 125, 1920]).abs().mean(dim=2, keepdim=True)
    out = torch.zeros([1, 125, 1024])
    out[:, :, 0:1] = frames
    return out
)",
               {{"inputs", {feature("audio", {1, 1, 240000})}},
                {"outputs", {feature("conditioning", {1, 125, 1024})}}});
}

// Four positions of content 0.25 in every layer, offset 4.
std::string voiceFile() {
    ordered_json header = ordered_json::object();
    std::string data;
    constexpr int positions = 4;
    for (int i = 0; i < kLayers; ++i) {
        // Keys and values take 1024 floats per position each, with all keys first, so index p *
        // 1024 is channel 0 of head 0 in key slot p. The values half stays 0. Over the four
        // positions layer 0 adds 4 * 0.25 = 1.0 to the content sum.
        std::vector<float> cache(std::size_t(positions) * 2048, 0.0f);
        for (int p = 0; p < positions; ++p)
            cache[std::size_t(p) * 1024] = 0.25f;
        // Offsets count from the start of the data block and the end is exclusive, so each begin
        // has to be taken before its tensor is appended.
        const auto begin = data.size();
        data += pockettts_fixtures::floatBytes(cache);
        header["transformer.layers." + n(i) + ".self_attn/cache"] = {
            {"dtype", "F32"},
            {"shape", {2, 1, positions, 16, 64}},
            {"data_offsets", {begin, data.size()}}};
        const auto offsetBegin = data.size();
        data += pockettts_fixtures::int64Bytes(positions);
        header["transformer.layers." + n(i) + ".self_attn/offset"] = {
            {"dtype", "I64"}, {"shape", {1}}, {"data_offsets", {offsetBegin, data.size()}}};
    }
    return pockettts_fixtures::safetensors(header.dump(), data);
}

}  // namespace

void writePocketTtsStateModel(const fs::path& folder, const std::string& latentOutput,
                              const std::string& eosOutput) {
    writeStateModel(folder, latentOutput, eosOutput);
}

const std::vector<std::string>& pocketTtsPieces() {
    // Built once and returned by reference. The position in this list is also the row in the
    // embedding table, so inserting a piece shifts the content value of the ones after it. The
    // order gives "a" index 4, "A" 30, "0" 56 and "^" 76, 77 pieces in all.
    static const std::vector<std::string> pieces = [] {
        std::vector<std::string> p = {"\u2581", "\u2581hello", "\u2581Hello", "\u2581world"};
        for (char c = 'a'; c <= 'z'; ++c)
            p.push_back(std::string(1, c));
        for (char c = 'A'; c <= 'Z'; ++c)
            p.push_back(std::string(1, c));
        for (char c = '0'; c <= '9'; ++c)
            p.push_back(std::string(1, c));
        for (const char* s : {".", ",", "!", "?", "'", ";", ":", "-", "#", "~", "^"})
            p.push_back(s);
        return p;
    }();
    return pieces;
}

fs::path writePocketTtsRepository(const fs::path& repository,
                                  const PocketTtsFixtureOptions& options) {
    using pockettts_fixtures::floatBytes;
    using pockettts_fixtures::writeFile;
    // The models and constants go below this folder, except the Mimi encoder, which lies at the
    // top of the repository.
    const fs::path root = repository / "v2.1" / "english";
    writeConditioning(root / "cond_prefill.mlmodelc", false);
    // The option removes the end logit from the joint step; the split step keeps its own.
    writeFlowStep(root / "flowlm_step.mlmodelc", false, options.flowStepWithoutEos);
    writeConditioning(root / "cond_prefill_ane.mlmodelc", true);
    writeFlowStep(root / "flowlm_step_ane.mlmodelc", true, false);
    writeFlowDecoder(root / "flow_decoder_fused.mlmodelc");
    writeMimiDecoder(root / "mimi_decoder.mlmodelc");
    writeStateModel(root / "pocket_state.mlmodelc");
    writeMimiEncoder(repository / "mimi_encoderv2.mlmodelc");
    // The int8 step is the fp16 one under its own name: the download keeps one of the two.
    fs::copy(root / "flowlm_step.mlmodelc", root / "flowlm_stepv2.mlmodelc",
             fs::copy_options::recursive);

    const fs::path constants = root / "constants_bin";
    // Values run from 0.03125 to 1.0, all different and none zero, so a start from bos_emb can be
    // told from a start from zeros.
    std::vector<float> bos(32);
    for (int k = 0; k < 32; ++k)
        bos[std::size_t(k)] = float(k + 1) * 0.03125f;
    writeFile(constants / "bos_emb.bin", floatBytes(bos));
    std::vector<float> beforeVoice(1024, 0.0f);
    // Channel 0 is content, so this row adds 0.5 to the sum when it is prefilled.
    beforeVoice[0] = 0.5f;
    writeFile(constants / "bos_before_voice.bin", floatBytes(beforeVoice));
    const auto& pieces = pocketTtsPieces();
    std::vector<float> table(pieces.size() * 1024, 0.0f);
    for (std::size_t t = 0; t < pieces.size(); ++t) {
        float* row = table.data() + t * 1024;
        // Content cycles through 0 to 0.9375 in steps of 0.0625, so pieces 16 apart share a value.
        // The steps are exact in half precision, which keeps the stateful model's sums equal to
        // the others'.
        row[0] = float(t % 16) * 0.0625f;
        const std::string& piece = pieces[t];
        // A digit sets the step at which the end logit rises from -10 to 0: with "3" in the text,
        // the third step is the first to reach it. The largest digit wins, because step() takes
        // the maximum. "0" sets nothing, and a text without digits never ends this way.
        if (piece.size() == 1 && piece[0] >= '1' && piece[0] <= '9')
            row[1] = float(piece[0] - '0');
        // Makes the assert in step() fail once the piece has been prefilled, so text that must not
        // reach the model ends in an error.
        if (piece == "#")
            row[3] = 1.0f;
        // Holds the end logit at -4, between the usual -10 and the 0 of a digit. It is tested
        // after the digit and so overrides it.
        if (piece == "~")
            row[4] = 1.0f;
        // Turns the end logit into NaN through 0 / 0. Tested last, it overrides both the digit and
        // "~".
        if (piece == "^")
            row[5] = 1.0f;
    }
    writeFile(constants / "text_embed_table.bin", floatBytes(table));
    writeFile(constants / "tokenizer.model", pockettts_fixtures::tokenizerModel(pieces));
    writeFile(constants / "alba.safetensors", voiceFile());
    // The file fills the decoder's [1, 32, 2] state row by row, so channel 0 gets 0.125 and 0.25
    // and the last channel ends at 8.0.
    std::vector<float> previous(64);
    for (int k = 0; k < 64; ++k)
        previous[std::size_t(k)] = float(k + 1) * 0.125f;
    writeFile(constants / "mimi_init_state" / "conv0_prev.bin", floatBytes(previous));
    // One value short of a whole tensor's worth: the decoder starts that state from zeros.
    writeFile(constants / "mimi_init_state" / "attn0_offset.bin", std::string(2, '\0'));
    return root;
}

}  // namespace murmeltide::testing
