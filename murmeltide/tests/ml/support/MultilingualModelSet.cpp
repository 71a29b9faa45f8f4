// The generated multilingual Nemotron set (see StreamingModels.hpp).
#include <nlohmann/json.hpp>

#include <algorithm>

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
    // The blank id becomes a float literal because label is a float in the script. Suppose the
    // frame says word 5 with tag 17, and the caller feeds each token back as the label: a blank
    // label answers 17, label 17 answers 5, and label 5 answers blank. Since only the last token
    // is compared, word 5 coming again after a silence also stays blank while the label is still
    // 5.
    const std::string blank = std::to_string(kMultilingualBlank) + ".0";
    // Chatter is tested first and so wins over the word. It counts the label upward and wraps
    // after 16: label 16 gives 17, which becomes 1. A silent frame has e0 at -1, fails both tests
    // and keeps the blank set at the top.
    return "    token = " + blank + R"(
    if e2 > 0.5:
        token = label + 1.0
        if token > 16.0:
            token = 1.0
    elif e0 > 0.5:
        if label == )" +
           blank + R"(:
            token = e1
        elif label != e0:
            token = e0
)";
}

std::string multilingualLogits(bool half, std::int64_t width) {
    const std::string v = std::to_string(width);
    return "    logits = (torch.arange(" + v + ") == int(token)).to(" + (half ? "5" : "6") +
           ").reshape(1, 1, 1, " + v + ")\n";
}

// The published encoder's work on the chunk: the striding convolutions (the mel's 65 frames to
// 9 x 4096, the last T of them into width 1024), then `layers` conformer layers, each attending
// over its 56 cached frames and the chunk's and convolving over its 8 cached steps. Answers the
// encoded frames [1, 1024, T], their projection [1, T, 640] and both caches as they would follow.
// The layers take their weights in turn from two sets: 96 MB a layer, so each still reads its
// own from memory as every layer of the real model does, while the file stays a twelfth of its
// size and quick to write.
constexpr int kPublishedWeightSets = 2;
// T and the layer count are spliced into the script as literals. A mel of 8T + 9 frames is halved
// three times, rounding up, to T + 2 rows, so the slice from n - T drops the two oldest: 65 frames
// give 9 rows, of which 7 are kept. The caches are indexed by layer, so `layers` may not exceed
// their 24 entries.
std::string publishedEncoderWork(int layers, const std::string& T) {
    const std::string L = std::to_string(layers);
    // In each layer the context holds 56 cached frames plus T new ones, and cutting T from its
    // front leaves 56 again for the next call. The convolution works the same way: 8 cached steps
    // plus T under a kernel of 9 without padding give exactly T outputs. The factor 0.08838835 is
    // 1 / sqrt(128) for the 8 heads of 128. Cache entries past the last layer run are passed
    // through, so both caches keep their full shape.
    return R"(
def published(self, mel: Tensor, cache_channel: Tensor,
              cache_time: Tensor) -> Tuple[Tensor, Tensor, Tensor, Tensor]:
    x = mel[0].t().unsqueeze(0).unsqueeze(0)
    x = torch.relu(torch.conv2d(x, self.c1, None, [2, 2], [1, 1]))
    x = torch.conv2d(x, self.dw1, None, [2, 2], [1, 1], [1, 1], 256)
    x = torch.relu(torch.conv2d(x, self.pw1))
    x = torch.conv2d(x, self.dw2, None, [2, 2], [1, 1], [1, 1], 256)
    x = torch.relu(torch.conv2d(x, self.pw2))
    n = x.size(2)
    x = x[0].permute(1, 0, 2).reshape(n, 4096)[n - )" +
           T + R"(:] @ self.pre_out
    channels: List[Tensor] = []
    times: List[Tensor] = []
    for i in range()" +
           L + R"():
        j = i % )" +
           std::to_string(kPublishedWeightSets) + R"(
        x = x + 0.5 * (torch.silu(torch.layer_norm(x, [1024]) @ self.ff1a[j]) @ self.ff1b[j])
        h = torch.layer_norm(x, [1024])
        context = torch.cat([cache_channel[0, i], h], 0)
        channels.append(context[)" +
           T + R"(:])
        q = (h @ self.wq[j]).reshape()" +
           T + R"(, 8, 128).transpose(0, 1)
        kv = (context @ self.wkv[j]).reshape(context.size(0), 2, 8, 128).permute(1, 2, 0, 3)
        a = torch.softmax(q @ kv[0].transpose(1, 2) * 0.08838835, -1) @ kv[1]
        x = x + a.transpose(0, 1).reshape()" +
           T + R"(, 1024) @ self.wo[j]
        c = torch.glu(torch.layer_norm(x, [1024]) @ self.pw_a[j], 1)
        c = torch.cat([cache_time[0, i], c.t()], 1)
        times.append(c[:, )" +
           T + R"(:])
        c = torch.conv1d(c.unsqueeze(0), self.dwc[j], None, [1], [0], [1], 1024)
        x = x + torch.silu(c[0].t()) @ self.pw_b[j]
        x = x + 0.5 * (torch.silu(torch.layer_norm(x, [1024]) @ self.ff2a[j]) @ self.ff2b[j])
        x = torch.layer_norm(x, [1024])
    channel = torch.cat([torch.stack(channels), cache_channel[0, )" +
           L + R"(:]], 0).unsqueeze(0)
    time = torch.cat([torch.stack(times), cache_time[0, )" +
           L + R"(:]], 0).unsqueeze(0)
    return x.t().unsqueeze(0), (x @ self.proj).unsqueeze(0), channel, time
)";
}

// Here L is the number of weight sets, not the number of layers as in publishedEncoderWork. The
// names must match the `self.` attributes read there, and the layer weights carry L as first
// dimension because the script picks them with j.
std::vector<ModelWeight> publishedEncoderWeights(std::int64_t L) {
    // The last number of each entry equals how many inputs one output sums: 3 x 3 x 1 = 9 for c1,
    // 4096 for pre_out. Two widths are doubled: wkv gives key and value of 1024 each, and pw_a
    // gives 2048 that glu halves to 1024.
    return {{"c1", {256, 1, 3, 3}, 9},       {"dw1", {256, 1, 3, 3}, 9},
            {"pw1", {256, 256, 1, 1}, 256},  {"dw2", {256, 1, 3, 3}, 9},
            {"pw2", {256, 256, 1, 1}, 256},  {"pre_out", {4096, 1024}, 4096},
            {"ff1a", {L, 1024, 4096}, 1024}, {"ff1b", {L, 4096, 1024}, 4096},
            {"wq", {L, 1024, 1024}, 1024},   {"wkv", {L, 1024, 2048}, 1024},
            {"wo", {L, 1024, 1024}, 1024},   {"pw_a", {L, 1024, 2048}, 1024},
            {"dwc", {L, 1024, 1, 9}, 9},     {"pw_b", {L, 1024, 1024}, 1024},
            {"ff2a", {L, 1024, 4096}, 1024}, {"ff2b", {L, 4096, 1024}, 4096},
            {"proj", {1024, 640}, 1024}};
}

// The published prediction network (two LSTM layers of 640 from the step's state; the
// embedding's one-row read left out) and joint net (the projected frames plus the projected
// prediction, into the 13088 scores), for the decode models to run beside their answer.
constexpr char kPublishedPrediction[] = R"(
def lstm(self, h_in: Tensor, c_in: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    x = torch.zeros([640])
    hs: List[Tensor] = []
    cs: List[Tensor] = []
    for l in range(2):
        g = x @ self.wih[l] + h_in[l, 0] @ self.whh[l]
        c = torch.sigmoid(g[640:1280]) * c_in[l, 0]
        c = c + torch.sigmoid(g[0:640]) * torch.tanh(g[1280:1920])
        x = torch.sigmoid(g[1920:2560]) * torch.tanh(c)
        hs.append(x)
        cs.append(c)
    return x, torch.stack(hs).unsqueeze(1), torch.stack(cs).unsqueeze(1)
)";
// The prediction is one vector of 640 and broadcasts over the frames, so the same method scores a
// single frame [640] into [13088] and a window [K, 640] into [K, 13088].
constexpr char kPublishedJoint[] = R"(
def joint_net(self, frames: Tensor, prediction: Tensor) -> Tensor:
    return torch.relu(frames + prediction @ self.wdec) @ self.wout
)";

// The flags must follow the methods and expressions placed in the same model: lstm reads wih and
// whh, joint_net reads wdec and wout, and wenc is read where a raw encoder frame is projected in
// the call to joint_net.
std::vector<ModelWeight> publishedDecodeWeights(bool prediction, bool joint, bool fromEncoder) {
    std::vector<ModelWeight> weights;
    // The 2560 columns are four blocks of 640, sliced in lstm as input gate, forget gate, cell
    // candidate and output gate. The leading 2 is the LSTM layer.
    if (prediction) {
        weights.push_back({"wih", {2, 640, 2560}, 640});
        weights.push_back({"whh", {2, 640, 2560}, 640});
    }
    if (joint) {
        weights.push_back({"wdec", {640, 640}, 640});
        weights.push_back({"wout", {640, 13088}, 640});
    }
    if (fromEncoder) {
        weights.push_back({"wenc", {1024, 640}, 1024});
    }
    return weights;
}

}  // namespace

// Writes the metadata and tokenizer first, then the preprocessor, the encoder and the decode
// models, all into `folder`. The encoder puts word, tag and chatter into its first three channels,
// and the decode models read them back from there, so both ends must agree on that order. With
// publishedLayers above 0, the stateless encoder adds a [1, T, 640] tensor to its projection, so
// projectionWidth must then be 640.
void writeNemotronMultilingualModelSet(const fs::path& folder,
                                       const MultilingualFixtureOptions& o) {
    // A mel frame covers 10 ms and an encoder frame 8 mel frames: 560 ms gives 56 mel frames and 7
    // encoder frames. Both divisions round down, so chunkMs should be a multiple of 80 to lose
    // nothing.
    const std::int64_t chunk = o.chunkMs / 10;
    const std::int64_t frames = chunk / 8;
    const std::string T = std::to_string(frames);
    // Blank is the last id, so the scores need one slot more than its value. The metadata below
    // gives vocab_size without that slot.
    const std::int64_t vocabulary = kMultilingualBlank + 1;
    const bool published = o.publishedLayers > 0;
    // The widths: the tiny ones, or the published model's; the ids and the answers are the same.
    const std::int64_t D = published ? 1024 : 16, H = published ? 640 : 8;
    const std::int64_t scores = published ? 13088 : vocabulary;
    using Shape = std::vector<std::int64_t>;
    // The two caches order their dimensions differently: this one is batch, layer, frame, width,
    // while the time cache is batch, layer, width, step.
    const Shape channelCache = published ? Shape{1, 24, 56, 1024} : Shape{1, 2, 4, 16};
    const Shape timeCache = published ? Shape{1, 24, 1024, 8} : Shape{1, 2, 16, 3};
    const Shape state{2, 1, H};
    fs::create_directories(folder);
    // The prompt ids and the tag ids are tied by the encoder's rule of 16 plus the prompt: "en" is
    // 1 and gives 17, "de" is 3 and gives 19. Prompt 0, "auto", answers 18. A change to either
    // list must keep to that sum.
    json metadata = {{"sample_rate", 16000},
                     {"mel_features", 128},
                     {"chunk_mel_frames", chunk},
                     {"chunk_ms", o.chunkMs},
                     {"pre_encode_cache", 9},
                     {"total_mel_frames", chunk + 9},
                     {"vocab_size", kMultilingualBlank},
                     {"blank_idx", kMultilingualBlank},
                     {"encoder_dim", D},
                     {"decoder_hidden", H},
                     {"decoder_layers", 2},
                     {"cache_channel_shape", channelCache},
                     {"cache_time_shape", timeCache},
                     {"num_prompts", 4},
                     {"default_prompt_id", 0},
                     {"prompt_dictionary", {{"auto", 0}, {"en", 1}, {"fr", 2}, {"de", 3}}},
                     {"lang_tag_token_ids", {17, 18, 19}}};
    // An override replaces the whole text and is not merged or parsed here, so it may also be
    // malformed JSON.
    writeText(folder / "metadata.json",
              o.metadataOverride.empty() ? metadata.dump(2) : o.metadataOverride);
    std::map<std::int64_t, std::string> tags = {
        {17, "<en>"}, {18, "<fr>"}, {19, "<de>"}, {kMultilingualBlank, "<blank>"}};
    // Id 13 lies among the words 1 to 16, so the text "<blank>" then belongs to two ids, while the
    // models go on answering kMultilingualBlank.
    if (o.duplicateBlank) {
        tags[13] = "<blank>";
    }
    writeText(folder / "tokenizer.json", wordVocabulary(tags));

    // The audio comes back with its shape and values unchanged, so the numbers a test puts into
    // the samples reach the mel as they are.
    writeCompiledModel(folder / "preprocessor.mlmodelc", R"(
def forward(self, audio_signal: Tensor) -> Tensor:
    return audio_signal * 1.0
)",
                       manifest({feature("audio_signal", "Float32", {1, -1})},
                                {feature("mel", "Float32", {1, -1})}));

    // The frames: channel 0 the word (-1 silence), 1 the prompt's tag, 2 the chatter.
    // A chunk holding the failing word fails at a reshape that cannot be.
    const std::string failure = o.failingWord > 0
                                    ? "    if bool((word == " + std::to_string(o.failingWord) +
                                          ".0).any()):\n        word = word.reshape(1000, -1)\n"
                                    : "";
    // The matrix products multiply ones by the identity and enter chatter times zero: they cost
    // time without changing the answer, and being used they cannot be dropped as dead code.
    // `encoded` has its channels in dimension 1, `proj` in dimension 2. The poisoned projection
    // puts NaN, infinity and 1e-7 into columns 3 to 5, past the three that the decision reads, and
    // needs a projectionWidth of at least 6; otherwise 3 is enough.
    const std::string frameBody =
        wordsOfMel("mel", "9", T, "-5.0") + failure + R"(    p = int(prompt_id[0])
    tag = 18.0
    if p > 0:
        tag = 16.0 + float(p)
    chatter = )" +
        (o.neverBlank ? "1.0" : "0.0") + "\n" +
        (o.encoderMatmuls > 0
             ? "    weight = torch.ones([64, 64])\n    eye = torch.eye(64)\n    for _ in range(" +
                   std::to_string(o.encoderMatmuls) +
                   "):\n        weight = torch.mm(weight, eye)\n"
                   "    chatter = chatter + float(weight[0, 0]) * 0.0\n"
             : "") +
        "    encoded = torch.cat([word.reshape(1, 1, " + T + "), torch.full([1, 1, " + T +
        "], tag), torch.full([1, 1, " + T + "], chatter), torch.zeros([1, " +
        std::to_string(D - 3) + ", " + T + "])], dim=1)\n    proj = torch.cat([word.reshape(1, " +
        T + ", 1), torch.full([1, " + T + ", 1], tag), torch.full([1, " + T + ", 1], chatter), " +
        (o.poisonedProjection
             ? "torch.full([1, " + T + ", 1], float('nan')), torch.full([1, " + T +
                   ", 1], float('inf')), torch.full([1, " + T + ", 1], 1e-7), torch.zeros([1, " +
                   T + ", " + std::to_string(o.projectionWidth - 6) + "])"
             : "torch.zeros([1, " + T + ", " + std::to_string(o.projectionWidth - 3) + "])") +
        "], dim=2)" + (o.halfPrecision ? ".to(5)" : "") + "\n";
    // Must agree with the `.to(5)` at the end of the frame body, or the manifest would declare
    // another type than the tensor has.
    const std::string projType = o.halfPrecision ? "Float16" : "Float32";
    // The manifest's outputs, the Tuple type and the return line are built from the same flags and
    // must keep one order: encoded, projection, caches, cache length. An output switched off is
    // still computed but left out of all three.
    std::vector<json> outputs;
    if (o.withEncoded) {
        outputs.push_back(feature("encoded", "Float32", {1, D, frames}));
    }
    const std::string encodedOut = o.withEncoded ? "encoded, " : "";
    const std::string encodedType = o.withEncoded ? "Tensor, " : "";
    if (o.withProjection) {
        outputs.push_back(feature("encoder_proj", projType, {1, frames, o.projectionWidth}));
    }
    const std::string projOut = o.withProjection ? "proj, " : "";
    const fs::path encoder = folder / "encoder.mlmodelc";
    if (o.statefulEncoder) {
        // The caches are declared as states here, not as inputs and outputs, so only the length is
        // listed. In the script the states are the last parameters, and their new values come last
        // in the returned tuple, after the listed outputs.
        outputs.push_back(feature("cache_len_out", "Int32", {1}));
        json m = {
            {"inputs",
             {feature("mel", "Float32", {1, 128, chunk + 9}), feature("mel_length", "Int32", {1}),
              feature("cache_len", "Int32", {1}), feature("prompt_id", "Int32", {1})}},
            {"outputs", outputs},
            {"states",
             {feature("cache_channel", "Float32", {1, 2, 4, 16}),
              feature("cache_time", "Float32", {1, 2, 16, 3})}}};
        writeCompiledModel(
            encoder,
            "\ndef forward(self, mel: Tensor, mel_length: Tensor, cache_len: Tensor, prompt_id: "
            "Tensor, cache_channel: Tensor, cache_time: Tensor) -> Tuple[" +
                encodedType + std::string(o.withProjection ? "Tensor, " : "") +
                "Tensor, Tensor, Tensor]:\n" + frameBody + "    return " + encodedOut + projOut +
                "cache_len + 1, cache_channel + 1.0, cache_time + 1.0\n",
            m.dump());
    } else {
        outputs.push_back(feature("cache_channel_out", "Float32", channelCache));
        outputs.push_back(feature("cache_time_out", "Float32", timeCache));
        outputs.push_back(feature("cache_len_out", "Int32", {1}));
        // The published work beside the answer (times zero, so the answer is the one above).
        const std::string work = published
                                     ? "    work = self.published(mel, cache_channel, cache_time)\n"
                                       "    encoded = encoded + 0.0 * work[0]\n"
                                       "    proj = proj + (0.0 * work[1]).to(proj.dtype)\n"
                                     : "";
        // Each cache grows by 1.0 a call, so a cache started at zero holds 3.0 after three chunks,
        // which shows whether it was carried over. The published caches have the same shapes as
        // the inputs, so they can be added directly.
        const std::string caches =
            published ? "cache_channel + 1.0 + 0.0 * work[2], cache_time + 1.0 + 0.0 * work[3], "
                      : "cache_channel + 1.0, cache_time + 1.0, ";
        // Only as many weight sets are written as the layers use, at most two: three layers take
        // sets 0, 1 and 0, and a single layer needs only set 0.
        writeCompiledModel(
            encoder,
            (published ? publishedEncoderWork(o.publishedLayers, T) : std::string()) +
                "\ndef forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, "
                "cache_time: Tensor, cache_len: Tensor, prompt_id: Tensor) -> Tuple[" +
                encodedType + std::string(o.withProjection ? "Tensor, " : "") +
                "Tensor, Tensor, Tensor]:\n" + frameBody + work + "    return " + encodedOut +
                projOut + caches + "cache_len + 1\n",
            manifest({feature("mel", "Float32", {1, 128, chunk + 9}),
                      feature("mel_length", "Int32", {1}),
                      feature("cache_channel", "Float32", channelCache),
                      feature("cache_time", "Float32", timeCache),
                      feature("cache_len", "Int32", {1}), feature("prompt_id", "Int32", {1})},
                     outputs),
            published ? publishedEncoderWeights(std::min(o.publishedLayers, kPublishedWeightSets))
                      : std::vector<ModelWeight>{});
    }

    // The order must match the parameters in tokenArgs; the frame input, where there is one,
    // follows last in both.
    const std::vector<json> tokenInputs = {
        feature("token", "Int32", {1, 1}), feature("token_length", "Int32", {1}),
        feature("h_in", "Float32", state), feature("c_in", "Float32", state)};
    const auto with = [&](json extra) {
        std::vector<json> inputs = tokenInputs;
        inputs.push_back(std::move(extra));
        return inputs;
    };
    const std::vector<json> stateOut = {feature("h_out", "Float32", state),
                                        feature("c_out", "Float32", state)};
    // Puts the model's own answer before h_out and c_out, the order in which the decode scripts
    // return them.
    const auto plus = [&](json first) {
        std::vector<json> out{std::move(first)};
        out.insert(out.end(), stateOut.begin(), stateOut.end());
        return out;
    };
    const std::string rule = multilingualRule();
    const std::string logits = multilingualLogits(false, scores);
    const json logitsOut = feature("logits", "Float32", {1, 1, 1, scores});
    // This text and the next one begin with a line break, which the joint model relies on: its own
    // text stops right after the label expression.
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
    // The published work of each decode model, added times zero to its answer: the prediction
    // network from the step's state, the joint net on the frame given (an encoder frame is
    // projected first) and the prediction.
    const std::string predictionMethod = published ? kPublishedPrediction : "";
    const std::string jointMethod = published ? kPublishedJoint : "";
    const std::string predict = published ? "    work = self.lstm(h_in, c_in)\n" : "";
    // The two states grow by different amounts, so a mix-up shows: from zero, two steps give 2.0
    // in h and 1.0 in c.
    const std::string nextState = published
                                      ? "h_in + 1.0 + 0.0 * work[1], c_in + 0.5 + 0.0 * work[2]\n"
                                      : "h_in + 1.0, c_in + 0.5\n";
    // The frame and prediction are script expressions, not values. Multiplying by zero keeps the
    // answer only while the scores are finite, since 0.0 times infinity or NaN is NaN and would
    // spread into the logits.
    const auto score = [&](const std::string& frames, const std::string& prediction) {
        return published ? "    logits = logits + 0.0 * self.joint_net(" + frames + ", " +
                               prediction + ").reshape(logits.shape)\n"
                         : std::string();
    };
    const auto weights = [&](bool prediction, bool joint, bool encoderFrame) {
        return published ? publishedDecodeWeights(prediction, joint, encoderFrame)
                         : std::vector<ModelWeight>{};
    };
    const std::string H1 = std::to_string(H - 1);

    // The decoder's output carries the last token in slot 0 with H - 1 zeros below it. That is how
    // the separate joint model learns the label, as it never sees the token itself.
    writeCompiledModel(folder / "decoder.mlmodelc",
                       predictionMethod + "\ndef forward(self, " + tokenArgs +
                           R"() -> Tuple[Tensor, Tensor, Tensor]:
    label = token.to(6).reshape(1, 1, 1)
)" + predict + "    out = torch.cat([label, torch.zeros([1, " +
                           H1 + ", 1])], dim=1)\n" +
                           (published ? "    out = out + 0.0 * work[0].reshape(1, 640, 1)\n" : "") +
                           "    return out, " + nextState,
                       manifest(tokenInputs, plus(feature("decoder_out", "Float32", {1, H, 1}))),
                       weights(true, false, false));
    writeCompiledModel(
        folder / "joint.mlmodelc",
        jointMethod + R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Tensor:
    label = float(decoder[0, 0, 0]))" +
            fromEncoder + rule + logits +
            score("encoder[0, :, 0] @ self.wenc", "decoder[0, :, 0]") + "    return logits\n",
        manifest(
            {feature("encoder", "Float32", {1, D, 1}), feature("decoder", "Float32", {1, H, 1})},
            {logitsOut}),
        weights(false, true, true));
    // The parameter list is left open here so that each fused model can add its own frame input;
    // fusedLabel closes it.
    const std::string fusedHead =
        predictionMethod + jointMethod + "\ndef forward(self, " + tokenArgs;
    const std::string fusedLabel = R"() -> Tuple[Tensor, Tensor, Tensor]:
    label = float(token[0, 0])
)" + predict;
    // Reads work[0], so it must come after fusedLabel, whose text runs the prediction network.
    const std::string fromFrame = score("encoder[0, :, 0] @ self.wenc", "work[0]");
    writeCompiledModel(folder / "decoder_joint.mlmodelc",
                       fusedHead + ", encoder: Tensor" + fusedLabel + fromEncoder + rule + logits +
                           fromFrame + "    return logits, " + nextState,
                       manifest(with(feature("encoder", "Float32", {1, D, 1})), plus(logitsOut)),
                       weights(true, true, true));
    // The id is answered directly as Int32, PyTorch's type code 3. The tiny model builds no
    // logits; the published one does, and adds their argmax times zero so that the scoring stays
    // part of the result.
    writeCompiledModel(folder / "decoder_joint_argmax.mlmodelc",
                       fusedHead + ", encoder: Tensor" + fusedLabel + fromEncoder + rule +
                           (published ? logits + fromFrame : std::string()) +
                           "    return torch.full([1, 1], int(token)).to(3)" +
                           (published ? " + torch.argmax(logits).to(3) * 0" : "") + ", " +
                           nextState,
                       manifest(with(feature("encoder", "Float32", {1, D, 1})),
                                plus(feature("token_id", "Int32", {1, 1}))),
                       weights(true, true, true));
    // Takes a frame that the encoder has already projected, so wenc is not among its weights.
    writeCompiledModel(folder / "decoder_joint_noencproj.mlmodelc",
                       fusedHead + ", encoder_proj: Tensor" + fusedLabel + fromProjection + rule +
                           logits + score("encoder_proj[0, 0]", "work[0]") + "    return logits, " +
                           nextState,
                       manifest(with(feature("encoder_proj", "Float32", {1, 1, o.projectionWidth})),
                                plus(logitsOut)),
                       weights(true, true, false));
    // The same rule on every row at once, as one batched call would.
    const std::string K = std::to_string(o.window);
    const std::string blank = std::to_string(kMultilingualBlank) + ".0";
    const std::string V = std::to_string(scores);
    // One label serves the whole window, so a row does not know what earlier rows answered. With
    // label 5 and words 5, 5, 7, 7 the rows give blank, blank, 7, 7; the last 7 turns blank only
    // when the model runs again with label 7. The results therefore hold up to and including the
    // first row that is not blank. The comparison broadcasts [1, V] against [K, 1], so the input
    // must have exactly K rows.
    writeCompiledModel(folder / "joint_noencproj_batched.mlmodelc",
                       jointMethod + R"(
def forward(self, encoder_proj: Tensor, decoder: Tensor) -> Tensor:
    label = float(decoder[0, 0, 0])
    e0 = encoder_proj[0, :, 0]
    e1 = encoder_proj[0, :, 1]
    e2 = encoder_proj[0, :, 2]
    blank = torch.full_like(e0, )" +
                           blank + R"()
    chatter = label + 1.0
    if chatter > 16.0:
        chatter = 1.0
    if label == )" + blank +
                           R"(:
        spoken = e1
    else:
        spoken = torch.where(e0 != label, e0, blank)
    token = torch.where(e2 > 0.5, torch.full_like(e0, chatter), torch.where(e0 > 0.5, spoken, blank))
    hits = torch.arange()" +
                           V + ").reshape(1, " + V + ") == token.to(4).reshape(" + K + R"(, 1)
    logits = hits.to(6).reshape(1, )" +
                           K + ", 1, " + V + ")\n" + score("encoder_proj[0]", "decoder[0, :, 0]") +
                           "    return logits.to(" + (o.halfPrecision ? "5" : "6") + ")\n",
                       manifest({feature("encoder_proj", "Float32", {1, o.window, 640}),
                                 feature("decoder", "Float32", {1, H, 1})},
                                {feature("logits", o.halfPrecision ? "Float16" : "Float32",
                                         {1, o.window, 1, scores})}),
                       weights(false, true, false));
}

}  // namespace murmeltide::testing
