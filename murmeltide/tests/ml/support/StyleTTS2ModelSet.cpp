/*
 * Writes small scripted models whose outputs are plain arithmetic on their inputs, so that a
 * waveform can be traced back to the tokens, style and noise that went in. The tensor names and
 * shapes chain them: tokens go through the text encoder and BERT, BERT's embedding through the
 * sampler, its other output through the duration predictor, and pitch, energy and harmonics
 * through the two decoder halves. BERT and the sampler take one fixed token count, the base pair
 * 57 and the bucket pairs their own. A chosen Fault bends one model's output, mostly its shape,
 * count or values, and leaves the others as they are.
 */
#include "StyleTTS2ModelSet.hpp"

#include <fstream>
#include <stdexcept>
#include <vector>

#include "TinyModels.hpp"
#include "murmeltide/tts/frontend/LexiconAssetCache.hpp"

namespace murmeltide::testing {

namespace fs = std::filesystem;
using Fault = StyleTTS2FixtureOptions::Fault;

namespace {

// The shape is pasted in unquoted, so it must already be JSON array text such as "[1, 2, -1]",
// where -1 stands for a dimension that varies. The name is not escaped.
std::string io(const std::string& name, const std::string& shape,
               const std::string& type = "Float32") {
    return R"({"name": ")" + name + R"(", "dataType": ")" + type + R"(", "shape": )" + shape + "}";
}

// Outputs are listed in the order in which the script returns its tuple; a script that gains or
// loses a result needs the same change here.
std::string styleManifest(const std::vector<std::string>& inputs,
                          const std::vector<std::string>& outputs) {
    const auto list = [](const std::vector<std::string>& items) {
        std::string s;
        for (std::size_t i = 0; i < items.size(); ++i)
            s += (i ? ", " : "") + items[i];
        return s;
    };
    return R"({"inputs": [)" + list(inputs) + R"(], "outputs": [)" + list(outputs) + "]}";
}

// The embedding's channel 0 holds the model's own length, which lets the sampler's result show
// which BERT fed it; channels 1 and 2 hold token and mask. The script fails unless the mask is a
// run of ones followed by zeros and every masked-out token is 0: tokens 5 7 0 0 pass with mask 1 1
// 0 0, but not with 1 0 1 0 or 1 0 0 0.
void writeBert(const fs::path& file, int length, Fault fault) {
    const std::string l = std::to_string(length);
    const bool three = fault == Fault::bertThreeOutputs;
    writeCompiledModel(file,
                       R"(
def forward(self, tokens: Tensor, attention_mask: Tensor):
    l = tokens.size(1)
    if l != )" + l + R"(:
        assert False, "this BERT takes )" +
                           l + R"( tokens"
    tk = tokens[0].to(dtype=6)
    m = attention_mask[0].to(dtype=6)
    if bool(((tk != 0.0) & (m == 0.0)).any()) or bool((m[1:] > m[:-1]).any()):
        assert False, "tokens are not zero-padded under a prefix mask"
    emb = torch.stack([torch.full([l], float(l)), tk, m], dim=1).unsqueeze(0)
    d_en = torch.stack([tk, m], dim=0).unsqueeze(0))" +
                           (fault == Fault::bertShortDen ? "[:, :, :l - 1]" : "") + R"(
    return d_en, emb)" + (three ? ", emb" : "") +
                           "\n",
                       styleManifest(
                           {io("tokens", "[1, " + l + "]", "Int32"),
                            io("attention_mask", "[1, " + l + "]", "Int32")},
                           three ? std::vector<std::string>{io("last_d_en", "[1, 2, -1]"),
                                                            io("hidden_states", "[1, -1, 3]"),
                                                            io("pooled", "[1, -1, 3]")}
                                 : std::vector<std::string>{io("last_d_en", "[1, 2, -1]"),
                                                            io("hidden_states", "[1, -1, 3]")}));
}

// The result is the initial noise plus the last of the four auxiliary noises plus embedding[0, 0,
// 0], which is BERT's length: with the 64-token pair every value is 64 above the noise sum. The
// features add nothing while finite, yet a NaN there still spreads to the output.
void writeSampler(const fs::path& file, int length) {
    const std::string l = std::to_string(length);
    writeCompiledModel(
        file,
        R"(
def forward(self, noise_init: Tensor, noises_aux: Tensor, embedding: Tensor, features: Tensor) -> Tensor:
    if embedding.size(1) != )" +
            l + R"(:
        assert False, "this sampler takes )" +
            l + R"( tokens"
    return noise_init[0] + noises_aux[3, 0] + embedding[0, 0, 0] + 0.0 * features
)",
        styleManifest({io("noise_init", "[1, 1, 256]"), io("noises_aux", "[4, 1, 1, 256]"),
                       io("embedding", "[1, " + l + ", 3]"), io("features", "[1, 256]")},
                      {io("s_pred", "[1, 256]")}));
}

}  // namespace

void writeStyleTTS2BaseModels(const fs::path& folder, const StyleTTS2FixtureOptions& options) {
    const Fault fault = options.fault;
    // Looking the ids up in a table of 177 makes an id outside 0 to 176 fail. Token 5 gives the
    // channels 5, 6, 7, 8. The length check rejects input padded beyond input_lengths.
    writeCompiledModel(
        folder / "text_encoder_fp16.mlmodelc", R"(
def forward(self, tokens: Tensor, input_lengths: Tensor, text_mask: Tensor) -> Tensor:
    if int(input_lengths[0]) != tokens.size(1):
        assert False, "input_lengths is not the token count"
    ids = torch.arange(0, 177, dtype=6).index_select(0, tokens[0].to(dtype=4))
    return torch.stack([ids, ids + 1.0, ids + 2.0, ids + 3.0], dim=0).unsqueeze(0) + 0.0 * text_mask.sum()
)",
        styleManifest({io("tokens", "[1, -1]", "Int32"), io("input_lengths", "[1]", "Int32"),
                       io("text_mask", "[1, -1]")},
                      {io("t_en", "[1, 4, -1]")}));
    writeBert(folder / "bert_fp16.mlmodelc", 57, fault);
    // The two halves of the style differ by 1, so swapping them shows: a mel mean of 0.5 gives 128
    // values of 0.5, then 128 of 1.5.
    writeCompiledModel(folder / "ref_encoder_fp16.mlmodelc",
                       R"(
def forward(self, mel: Tensor) -> Tensor:
    m = mel.mean()
    style = torch.cat([torch.ones([1, 128], dtype=6) * m, torch.ones([1, 128], dtype=6) * (m + 1.0)], dim=1)
    return style)" + std::string(fault == Fault::shortStyle ? "[:, :255]" : "") +
                           "\n",
                       styleManifest({io("mel", "[1, 1, 80, -1]")}, {io("ref_s", "[1, -1]")}));
    writeSampler(folder / "fused_diffusion_sampler_fp16.mlmodelc", 57);

    // Token id 6 gives k = 6 % 4 + 1 = 3, hence three logits of 20 and five of -20, whose sigmoids
    // sum to almost exactly 3. The text is spliced into the script below and relies on its k and
    // t.
    std::string logits =
        "(torch.arange(0, 8, dtype=6).unsqueeze(0) < k.unsqueeze(1)).to(dtype=6) * 40.0 - 20.0";
    // A million logits of 20 per token make the sigmoid sum about a million for each token.
    if (fault == Fault::wideLogits)
        logits = "torch.full([t, 1000000], 20.0)";
    if (fault == Fault::nanLogits)
        logits = "torch.full([t, 8], float('nan'))";
    // Without the batch dimension the logits stay [t, 8], although the manifest still declares
    // three dimensions.
    const std::string batch = fault == Fault::rank2Logits ? "" : ".unsqueeze(0)";
    const bool missing = fault == Fault::missingDuration;
    writeCompiledModel(
        folder / "duration_predictor_fp16.mlmodelc", R"(
def forward(self, d_en: Tensor, s: Tensor, text_mask: Tensor) -> Tuple[Tensor, Optional[Tensor]]:
    t = d_en.size(2)
    ids = d_en[0, 0]
    k = torch.remainder(ids, 4.0) + 1.0
    logits = ()" + logits + ")" + batch + R"(
    d = torch.stack([ids, torch.ones_like(ids) * s[0, 0]], dim=1).unsqueeze(0) + 0.0 * text_mask.sum()
    return logits, )" + (missing ? "None" : "d") + "\n",
        styleManifest({io("d_en", "[1, 2, -1]"), io("s", "[1, 128]"), io("text_mask", "[1, -1]")},
                      {io("duration_logits", "[1, -1, -1]"), io("d_hidden", "[1, -1, 2]")}));
    const bool twoOutputs = fault == Fault::harTwoOutputs;
    // Harmonics come at two values per frame, pitch and energy at one. Pitch repeats s[0, 0],
    // harmonics s[0, 1], and energy copies channel 0 of en. In the two-output case N_pred leaves
    // both the script and the manifest, so the two still agree.
    writeCompiledModel(
        folder / "fused_f0n_har_source.mlmodelc", std::string(R"(
def forward(self, en: Tensor, s: Tensor):
    f = en.size(2)
    f0 = torch.ones([1, f], dtype=6) * s[0, 0]
    n = en[:, 0, :].clone()
    har = torch.ones([1, 1, 2 * f], dtype=6) * s[0, 1]
    return har, )") + (twoOutputs ? "f0" : "n, f0") + "\n",
        twoOutputs ? styleManifest({io("en", "[1, 2, -1]"), io("s", "[1, 128]")},
                                   {io("har_source", "[1, 1, -1]"), io("F0_pred", "[1, -1]")})
                   : styleManifest({io("en", "[1, 2, -1]"), io("s", "[1, 128]")},
                                   {io("har_source", "[1, 1, -1]"), io("N_pred", "[1, -1]"),
                                    io("F0_pred", "[1, -1]")}));
    // Doubles the frame rate by repeating each value, so frames 3, 7 become 3, 3, 7, 7. Channels 0
    // to 3 carry the text encoding, pitch, energy and style; the other 508 stay zero.
    writeCompiledModel(folder / "decoder_pre_fp16.mlmodelc", R"(
def forward(self, asr: Tensor, f0_pred: Tensor, n_pred: Tensor, ref: Tensor) -> Tensor:
    f = asr.size(2)
    x = torch.zeros([1, 512, 2 * f], dtype=6)
    x[0, 0] = asr[0, 0].repeat_interleave(2)
    x[0, 1] = f0_pred[0, :f].repeat_interleave(2)
    x[0, 2] = n_pred[0, :f].repeat_interleave(2)
    x[0, 3] = ref[0, 0]
    return x
)",
                       styleManifest({io("asr", "[1, 4, -1]"), io("f0_pred", "[1, -1]"),
                                      io("n_pred", "[1, -1]"), io("ref", "[1, 128]")},
                                     {io("x_pre", "[1, 512, -1]")}));
    const bool silent = fault == Fault::silentDecoder;
    // Each half frame becomes one block of samples whose first five are style, pitch, energy, text
    // encoding and harmonics, the rest zero. Sample i * kStyleTTS2SamplesPerHalfFrame + 1 is thus
    // the pitch of half frame i. The block must hold at least five samples.
    writeCompiledModel(folder / "decoder_upsample_fp16.mlmodelc",
                       std::string(R"(
def forward(self, x_pre: Tensor, ref: Tensor, har_source: Tensor) -> )") +
                           (silent ? "Optional[Tensor]" : "Tensor") + R"(:
    j = x_pre.size(2)
    out = torch.zeros([j, )" +
                           std::to_string(kStyleTTS2SamplesPerHalfFrame) + R"(], dtype=6)
    out[:, 0] = ref[0, 0]
    out[:, 1] = x_pre[0, 1]
    out[:, 2] = x_pre[0, 2]
    out[:, 3] = x_pre[0, 0]
    out[:, 4] = har_source[0, 0, :j]
    return )" + std::string(silent ? "None" : "out.reshape([1, -1])") +
                           R"(
)",
                       styleManifest({io("x_pre", "[1, 512, -1]"), io("ref", "[1, 128]"),
                                      io("har_source", "[1, 1, -1]")},
                                     {io("waveform", "[1, -1]")}));
}

void writeStyleTTS2BucketModels(const fs::path& folder, int bucket) {
    const std::string n = std::to_string(bucket);
    writeBert(folder / ("bert_fp16_t" + n + ".mlmodelc"), bucket, Fault::none);
    writeSampler(folder / ("fused_diffusion_sampler_fp16_t" + n + ".mlmodelc"), bucket);
}

// The base set lies two folders down, while the bucket models sit directly in the root.
fs::path writeStyleTTS2HubRepository(const fs::path& root) {
    writeStyleTTS2BaseModels(root / "iteration_3" / "compiled");
    for (int bucket : {64, 128, 256})
        writeStyleTTS2BucketModels(root, bucket);
    return root;
}

void writeStyleTTS2Lexicon(const fs::path& kokoroFolder) {
    using Lexicon = tts::LexiconAssetCache::Lexicon;
    const Lexicon lower{{"hello", {"h", "ə", "l", "O"}},
                        {"world", {"w", "ɜ", "ɹ", "l", "d"}},
                        {"ai", {"A", "I"}},
                        {"us", {"ʌ", "s"}},
                        {"zorp", {"ᵊ", "ᶻ"}}};
    const Lexicon caseSensitive{{"A", {"A"}}, {"I", {"I"}}, {"U", {"j", "u"}}, {"S", {"ɛ", "s"}}};
    // Opening an output stream does not create missing folders, so this has to come first.
    fs::create_directories(kokoroFolder);
    std::ofstream out(kokoroFolder / tts::LexiconAssetCache::kFileName, std::ios::binary);
    out << tts::LexiconAssetCache::encode(lower, caseSensitive);
    if (!out)
        throw std::runtime_error("cannot write the lexicon in " + kokoroFolder.string());
}

}  // namespace murmeltide::testing
