// The generated multilingual Nemotron set (see StreamingModels.hpp).
#include <nlohmann/json.hpp>

#include "StreamingModelText.hpp"
#include "StreamingModels.hpp"
#include "TinyModels.hpp"

namespace murmeltide::testing {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace detail;

namespace {

// The decision of every multilingual decode model from the last token (`label`, float) and the
// frame's word e0, tag e1 and chatter e2: the tag before the first word of a recording, then
// each word once. Leaves it in `token`.
std::string multilingualRule() {
    const std::string blank = std::to_string(kMultilingualBlank) + ".0";
    return "    token = " + blank + R"(
    if e2 > 0.5:
        token = label + 1.0
        if token > 16.0:
            token = 1.0
    elif e0 > 0.5:
        if label == )" + blank + R"(:
            token = e1
        elif label != e0:
            token = e0
)";
}

std::string multilingualLogits(bool half) {
    const std::string v = std::to_string(kMultilingualBlank + 1);
    return "    logits = (torch.arange(" + v + ") == int(token)).to(" + (half ? "5" : "6") +
           ").reshape(1, 1, 1, " + v + ")\n";
}

}  // namespace

void writeNemotronMultilingualModelSet(const fs::path& folder, const MultilingualFixtureOptions& o) {
    const std::int64_t chunk = o.chunkMs / 10;
    const std::int64_t frames = chunk / 8;
    const std::string T = std::to_string(frames);
    const std::int64_t vocabulary = kMultilingualBlank + 1;
    fs::create_directories(folder);
    json metadata = {{"sample_rate", 16000},
                     {"mel_features", 128},
                     {"chunk_mel_frames", chunk},
                     {"chunk_ms", o.chunkMs},
                     {"pre_encode_cache", 9},
                     {"total_mel_frames", chunk + 9},
                     {"vocab_size", kMultilingualBlank},
                     {"blank_idx", kMultilingualBlank},
                     {"encoder_dim", 16},
                     {"decoder_hidden", 8},
                     {"decoder_layers", 2},
                     {"cache_channel_shape", {1, 2, 4, 16}},
                     {"cache_time_shape", {1, 2, 16, 3}},
                     {"num_prompts", 4},
                     {"default_prompt_id", 0},
                     {"prompt_dictionary", {{"auto", 0}, {"en", 1}, {"fr", 2}, {"de", 3}}},
                     {"lang_tag_token_ids", {17, 18, 19}}};
    writeText(folder / "metadata.json",
              o.metadataOverride.empty() ? metadata.dump(2) : o.metadataOverride);
    std::map<std::int64_t, std::string> tags = {
        {17, "<en>"}, {18, "<fr>"}, {19, "<de>"}, {kMultilingualBlank, "<blank>"}};
    if (o.duplicateBlank) {
        tags[13] = "<blank>";
    }
    writeText(folder / "tokenizer.json", wordVocabulary(tags));

    writeCompiledModel(folder / "preprocessor.mlmodelc", R"(
def forward(self, audio_signal: Tensor) -> Tensor:
    return audio_signal * 1.0
)",
                       manifest({feature("audio_signal", "Float32", {1, -1})},
                                {feature("mel", "Float32", {1, -1})}));

    // The frames: channel 0 the word (-1 silence), 1 the prompt's tag, 2 the chatter.
    // A chunk holding the failing word fails at a reshape that cannot be.
    const std::string failure =
        o.failingWord > 0 ? "    if bool((word == " + std::to_string(o.failingWord) +
                                ".0).any()):\n        word = word.reshape(1000, -1)\n"
                          : "";
    const std::string frameBody =
        wordsOfMel("mel", "9", T, "-5.0") + failure + R"(    p = int(prompt_id[0])
    tag = 18.0
    if p > 0:
        tag = 16.0 + float(p)
    chatter = )" + (o.neverBlank ? "1.0" : "0.0") + "\n" +
        (o.encoderMatmuls > 0
             ? "    weight = torch.ones([64, 64])\n    eye = torch.eye(64)\n    for _ in range(" +
                   std::to_string(o.encoderMatmuls) +
                   "):\n        weight = torch.mm(weight, eye)\n"
                   "    chatter = chatter + float(weight[0, 0]) * 0.0\n"
             : "") +
        "    encoded = torch.cat([word.reshape(1, 1, " + T + "), torch.full([1, 1, " + T +
        "], tag), torch.full([1, 1, " + T + "], chatter), torch.zeros([1, 13, " + T +
        "])], dim=1)\n    proj = torch.cat([word.reshape(1, " + T + ", 1), torch.full([1, " + T +
        ", 1], tag), torch.full([1, " + T + ", 1], chatter), " +
        (o.poisonedProjection ? "torch.full([1, " + T + ", 1], float('nan')), torch.full([1, " + T +
                                    ", 1], float('inf')), torch.full([1, " + T +
                                    ", 1], 1e-7), torch.zeros([1, " + T + ", " +
                                    std::to_string(o.projectionWidth - 6) + "])"
                              : "torch.zeros([1, " + T + ", " +
                                    std::to_string(o.projectionWidth - 3) + "])") +
        "], dim=2)" + (o.halfPrecision ? ".to(5)" : "") + "\n";
    const std::string projType = o.halfPrecision ? "Float16" : "Float32";
    std::vector<json> outputs;
    if (o.withEncoded) {
        outputs.push_back(feature("encoded", "Float32", {1, 16, frames}));
    }
    const std::string encodedOut = o.withEncoded ? "encoded, " : "";
    const std::string encodedType = o.withEncoded ? "Tensor, " : "";
    if (o.withProjection) {
        outputs.push_back(feature("encoder_proj", projType, {1, frames, o.projectionWidth}));
    }
    const std::string projOut = o.withProjection ? "proj, " : "";
    const fs::path encoder = folder / "encoder.mlmodelc";
    if (o.statefulEncoder) {
        outputs.push_back(feature("cache_len_out", "Int32", {1}));
        json m = {{"inputs",
                   {feature("mel", "Float32", {1, 128, chunk + 9}), feature("mel_length", "Int32", {1}),
                    feature("cache_len", "Int32", {1}), feature("prompt_id", "Int32", {1})}},
                  {"outputs", outputs},
                  {"states",
                   {feature("cache_channel", "Float32", {1, 2, 4, 16}),
                    feature("cache_time", "Float32", {1, 2, 16, 3})}}};
        writeCompiledModel(
            encoder,
            "\ndef forward(self, mel: Tensor, mel_length: Tensor, cache_len: Tensor, prompt_id: "
            "Tensor, cache_channel: Tensor, cache_time: Tensor) -> Tuple[" + encodedType +
                std::string(o.withProjection ? "Tensor, " : "") +
                "Tensor, Tensor, Tensor]:\n" + frameBody + "    return " + encodedOut + projOut +
                "cache_len + 1, cache_channel + 1.0, cache_time + 1.0\n",
            m.dump());
    } else {
        outputs.push_back(feature("cache_channel_out", "Float32", {1, 2, 4, 16}));
        outputs.push_back(feature("cache_time_out", "Float32", {1, 2, 16, 3}));
        outputs.push_back(feature("cache_len_out", "Int32", {1}));
        writeCompiledModel(
            encoder,
            "\ndef forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, "
            "cache_time: Tensor, cache_len: Tensor, prompt_id: Tensor) -> Tuple[" + encodedType +
                std::string(o.withProjection ? "Tensor, " : "") + "Tensor, Tensor, Tensor]:\n" +
                frameBody + "    return " + encodedOut + projOut +
                "cache_channel + 1.0, cache_time + 1.0, cache_len + 1\n",
            manifest({feature("mel", "Float32", {1, 128, chunk + 9}),
                      feature("mel_length", "Int32", {1}),
                      feature("cache_channel", "Float32", {1, 2, 4, 16}),
                      feature("cache_time", "Float32", {1, 2, 16, 3}),
                      feature("cache_len", "Int32", {1}), feature("prompt_id", "Int32", {1})},
                     outputs));
    }

    const std::vector<json> tokenInputs = {
        feature("token", "Int32", {1, 1}), feature("token_length", "Int32", {1}),
        feature("h_in", "Float32", {2, 1, 8}), feature("c_in", "Float32", {2, 1, 8})};
    const auto with = [&](json extra) {
        std::vector<json> inputs = tokenInputs;
        inputs.push_back(std::move(extra));
        return inputs;
    };
    const std::vector<json> state = {feature("h_out", "Float32", {2, 1, 8}),
                                     feature("c_out", "Float32", {2, 1, 8})};
    const auto plus = [&](json first) {
        std::vector<json> out{std::move(first)};
        out.insert(out.end(), state.begin(), state.end());
        return out;
    };
    const std::string rule = multilingualRule();
    const std::string logits = multilingualLogits(false);
    const json logitsOut = feature("logits", "Float32", {1, 1, 1, vocabulary});
    const char* fromEncoder = R"(
    e0 = float(encoder[0, 0, 0])
    e1 = float(encoder[0, 1, 0])
    e2 = float(encoder[0, 2, 0])
)";
    const char* fromProjection = R"(
    e0 = float(encoder_proj[0, 0, 0])
    e1 = float(encoder_proj[0, 0, 1])
    e2 = float(encoder_proj[0, 0, 2])
)";
    const char* tokenArgs = "token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor";

    writeCompiledModel(folder / "decoder.mlmodelc", std::string("\ndef forward(self, ") + tokenArgs + R"() -> Tuple[Tensor, Tensor, Tensor]:
    label = token.to(6).reshape(1, 1, 1)
    return torch.cat([label, torch.zeros([1, 7, 1])], dim=1), h_in + 1.0, c_in + 0.5
)",
                       manifest(tokenInputs, plus(feature("decoder_out", "Float32", {1, 8, 1}))));
    writeCompiledModel(folder / "joint.mlmodelc",
                       std::string(R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Tensor:
    label = float(decoder[0, 0, 0]))") + fromEncoder + rule + logits + "    return logits\n",
                       manifest({feature("encoder", "Float32", {1, 16, 1}),
                                 feature("decoder", "Float32", {1, 8, 1})},
                                {logitsOut}));
    const std::string fusedHead = std::string("\ndef forward(self, ") + tokenArgs;
    const std::string fusedLabel = R"() -> Tuple[Tensor, Tensor, Tensor]:
    label = float(token[0, 0]))";
    writeCompiledModel(folder / "decoder_joint.mlmodelc",
                       fusedHead + ", encoder: Tensor" + fusedLabel + fromEncoder + rule + logits +
                           "    return logits, h_in + 1.0, c_in + 0.5\n",
                       manifest(with(feature("encoder", "Float32", {1, 16, 1})), plus(logitsOut)));
    writeCompiledModel(folder / "decoder_joint_argmax.mlmodelc",
                       fusedHead + ", encoder: Tensor" + fusedLabel + fromEncoder + rule +
                           "    return torch.full([1, 1], int(token)).to(3), h_in + "
                           "1.0, c_in + 0.5\n",
                       manifest(with(feature("encoder", "Float32", {1, 16, 1})),
                                plus(feature("token_id", "Int32", {1, 1}))));
    writeCompiledModel(
        folder / "decoder_joint_noencproj.mlmodelc",
        fusedHead + ", encoder_proj: Tensor" + fusedLabel + fromProjection + rule + logits +
            "    return logits, h_in + 1.0, c_in + 0.5\n",
        manifest(with(feature("encoder_proj", "Float32", {1, 1, o.projectionWidth})),
                 plus(logitsOut)));
    // The same rule on every row at once, as one batched call would.
    const std::string K = std::to_string(o.window);
    const std::string blank = std::to_string(kMultilingualBlank) + ".0";
    writeCompiledModel(
        folder / "joint_noencproj_batched.mlmodelc",
        R"(
def forward(self, encoder_proj: Tensor, decoder: Tensor) -> Tensor:
    label = float(decoder[0, 0, 0])
    e0 = encoder_proj[0, :, 0]
    e1 = encoder_proj[0, :, 1]
    e2 = encoder_proj[0, :, 2]
    blank = torch.full_like(e0, )" + blank + R"()
    chatter = label + 1.0
    if chatter > 16.0:
        chatter = 1.0
    if label == )" + blank + R"(:
        spoken = e1
    else:
        spoken = torch.where(e0 != label, e0, blank)
    token = torch.where(e2 > 0.5, torch.full_like(e0, chatter), torch.where(e0 > 0.5, spoken, blank))
    hits = torch.arange()" + std::to_string(vocabulary) + R"().reshape(1, )" + std::to_string(vocabulary) +
            R"() == token.to(4).reshape()" + K + R"(, 1)
    return hits.to()" + (o.halfPrecision ? "5" : "6") + ").reshape(1, " + K + ", 1, " +
            std::to_string(vocabulary) + R"()
)",
        manifest({feature("encoder_proj", "Float32", {1, o.window, 640}),
                  feature("decoder", "Float32", {1, 8, 1})},
                 {feature("logits", o.halfPrecision ? "Float16" : "Float32",
                          {1, o.window, 1, vocabulary})}));
}

}  // namespace murmeltide::testing
