/*
 * Generates TorchScript models, JSON settings and voice styles that together act as a small,
 * predictable speech synthesizer. A voice's first style_ttl value passes through the text encoder
 * into text_emb, becomes the estimator's target and ends as the amplitude of the vocoder's sine,
 * while its first style_dp value scales the default duration. The helpers return script or JSON
 * text that the writers paste together, so line breaks and indentation inside those strings are
 * part of the generated programs.
 */
#include "SupertonicFixtures.hpp"

#include <cmath>
#include <fstream>

#include "ManifestText.hpp"
#include "TinyModels.hpp"

namespace murmeltide::testing {

namespace fs = std::filesystem;

namespace {

using namespace manifestnames;

// Shared by the duration and encoder signatures; `text` in writeSupertonicModelFolder declares the
// same two inputs in the same order, so the two change together.
const std::string kTextInputs = R"(text_ids: Tensor, text_mask: Tensor)";

// `width` square multiplications of a [rows, width] block, folded back to nothing: real work
// whose result leaves the output unchanged.
std::string work(const std::string& of, int width, int repeats) {
    // Both branches define `extra`, because the scripts that paste this in add it to their result.
    if (width <= 0)
        return "    extra = 0.0\n";
    const std::string w = std::to_string(width);
    // Only the first value of the input is read, spread over 64 rows. tanh keeps the entries
    // within -1 and 1, so the sum stays finite and times 0.0 gives 0; a NaN input would still
    // reach `extra`.
    return "    m = torch.ones([" + w + ", " + w +
           "], dtype=6) * 0.001\n"
           "    x = " +
           of + ".float().reshape([-1])[0:1].expand([64, " + w +
           "]).contiguous()\n"
           "    for i in range(" +
           std::to_string(repeats) +
           "):\n"
           "        x = torch.tanh(x @ m)\n"
           "    extra = float(x.sum().item()) * 0.0\n";
}

void writeEstimator(const fs::path& file, const SupertonicFixtureOptions& o,
                    const std::string& frames) {
    // One expression is returned, so with several options set the last matching `if` wins. Only
    // halfLatent also changes the output type in the manifest.
    std::string answer = "out";
    if (o.halfLatent)
        answer = "out.half()";
    if (o.flatLatent)
        answer = "out.reshape([out.size(1), out.size(2)])";
    if (o.shortLatent)
        answer = "out.reshape([-1])[1:]";
    // Both forms open with a line break, since the signature before them ends at its colon. In the
    // slow one each product of the all-ones matrix is 300 and tanh brings it back to 1, so nothing
    // grows however often it repeats.
    const std::string slow = o.slowEstimator ? R"(
    m = torch.ones([300, 300], dtype=6)
    for i in range(3):
        m = torch.tanh(m @ m)
    slowness = float(m[0, 0].item()) * 0.0
)"
                                             : "\n    slowness = 0.0\n";
    // current_step has to stay below total_step, or the division is by zero. From 0 towards 0.6 in
    // three steps the latent goes 0.2, 0.4, 0.6. The terms times 0.0 read the other inputs without
    // changing the result while those are finite.
    writeCompiledModel(
        file,
        R"(
def forward(self, noisy_latent: Tensor, text_emb: Tensor, style_ttl: Tensor, latent_mask: Tensor, text_mask: Tensor, current_step: Tensor, total_step: Tensor):)" +
            slow + work("noisy_latent", o.workWidth, 4) + R"(
    target = latent_mask * text_emb[0, 0, 0]
    remaining = total_step - current_step
    out = noisy_latent + (target - noisy_latent) / remaining + extra + slowness + text_mask.sum() * 0.0 + style_ttl[0, 0, 0] * 0.0
    return )" +
            answer + "\n",
        manifest(
            {io("noisy_latent", "Float32", "[1, -1, " + frames + "]"),
             io("text_emb", "Float32", "[1, -1, 128]"), io("style_ttl", "Float32", "[1, 50, 256]"),
             io("latent_mask", "Float32", "[1, 1, " + frames + "]"),
             io("text_mask", "Float32", "[1, 1, 128]"), io("current_step", "Float32", "[1]"),
             io("total_step", "Float32", "[1]")},
            {io("denoised_latent", o.halfLatent ? "Float16" : "Float32", "[-1]")}));
}

}  // namespace

float supertonicSample(float level, long long n) {
    // The same formula as the vocoder script below; a change of pitch or rate has to be made in
    // both.
    return level * std::sin(2.0f * 3.14159265f * 220.0f * static_cast<float>(n) / 44100.0f);
}
float supertonicTtlLevel(int voiceIndex) {
    return 0.1f * static_cast<float>(voiceIndex + 1);
}
float supertonicDpScale(int voiceIndex) {
    return 0.5f + 0.1f * static_cast<float>(voiceIndex);
}

std::string supertonicVoiceStyleJson(float ttl, float dp) {
    auto component = [](float v, int rows, int width) {
        // Six decimals are kept, so 0.6f is written as 0.600000 and anything finer is lost.
        const std::string value = std::to_string(v);
        std::string row = "[";
        for (int i = 0; i < width; ++i)
            row += (i ? "," : "") + value;
        row += "]";
        std::string data = "[[";
        for (int r = 0; r < rows; ++r)
            data += (r ? "," : "") + row;
        data += "]]";
        return R"({"data": )" + data + R"(, "dims": [1, )" + std::to_string(rows) + ", " +
               std::to_string(width) + R"(], "type": "float32"})";
    };
    return R"({"style_ttl": )" + component(ttl, 50, 256) + R"(, "style_dp": )" +
           component(dp, 8, 16) + R"(, "metadata": {"source": "fixture"}})";
}

void writeSupertonicVoiceStyles(const fs::path& folder) {
    // The order sets the index k and with it each voice's level and scale: F1 is 0, M1 is 5.
    static const char* names[] = {"F1", "F2", "F3", "F4", "F5", "M1", "M2", "M3", "M4", "M5"};
    fs::create_directories(folder / "voice_styles");
    for (int k = 0; k < 10; ++k)
        std::ofstream(folder / "voice_styles" / (std::string(names[k]) + ".json"))
            << supertonicVoiceStyleJson(supertonicTtlLevel(k), supertonicDpScale(k));
}

std::string supertonicIndexerJson() {
    std::string s = "[";
    // 0x250 gives 592 entries, 0 to 591, so a character's id is its own code point.
    for (int i = 0; i < 0x250; ++i)
        s += (i ? "," : "") + std::to_string(i);
    return s + "]";
}

void writeSupertonicModelFolder(const fs::path& folder, const SupertonicFixtureOptions& o,
                                bool voices) {
    fs::create_directories(folder);
    const std::string text =
        io("text_ids", "Int32", "[1, 128]") + ", " + io("text_mask", "Float32", "[1, 1, 128]");
    // durationFromFirstId goes before `durations`, and the mask is the fallback: 20 positions at
    // scale 0.5 give 20 x 0.05 x 0.5 = 0.5 s. Index 4 skips the four characters of "<en>".
    const std::string duration =
        o.durationFromFirstId
            ? "(text_ids[0, 4].double() * 1e-9).float().reshape([1]) + style_dp[0, 0, 0] * 0.0"
        : o.durations.empty()
            ? "(text_mask.sum() * 0.05 * style_dp[0, 0, 0]).reshape([1])"
            : "torch.tensor(" + floatList(o.durations) + ", dtype=6) + style_dp[0, 0, 0] * 0.0";
    writeCompiledModel(folder / "DurationPredictor.mlmodelc", R"(
def forward(self, )" + kTextInputs + R"(, style_dp: Tensor) -> Tensor:
    return )" + duration + " + text_ids.sum().float() * 0.0\n",
                       manifest({text, io("style_dp", "Float32", "[1, 8, 16]")},
                                {io("duration", "Float32", "[-1]")}));
    // The estimator reads only text_emb[0, 0, 0], so the mask's first position must be 1 for the
    // style's level to get through.
    writeCompiledModel(
        folder / "TextEncoder.mlmodelc",
        R"(
def forward(self, )" +
            kTextInputs + R"(, style_ttl: Tensor) -> Tensor:
)" + work("style_ttl", o.workWidth, 8) +
            R"(    return text_mask.expand([1, 4, 128]) * style_ttl[0, 0, 0] + text_ids.float().sum() * 0.0 + extra
)",
        manifest({text, io("style_ttl", "Float32", "[1, 50, 256]")},
                 {io("text_emb", "Float32", "[1, 4, 128]")}));
    // 3072 is base_chunk_size 512 times chunk_compress_factor 6 of the default tts.json, but fixed
    // here whatever ttsJson says. `n` runs on across frames, so the sine has no jump in phase
    // between them, and starts at 0 again with each call.
    writeCompiledModel(
        folder / "Vocoder.mlmodelc", R"(
def forward(self, latent: Tensor) -> Tensor:
)" + work("latent", o.workWidth, 8) + R"(    t = latent.size(2)
    level = latent.mean(dim=1).unsqueeze(2).expand([1, t, 3072]).reshape([1, t * 3072])
    n = torch.arange(0, t * 3072, dtype=6).unsqueeze(0)
    return level * torch.sin(2.0 * 3.14159265 * 220.0 * n / 44100.0) + extra
)",
        manifest({io("latent", "Float32", "[1, -1, -1]")}, {io("wav", "Float32", "[1, -1]")}));
    writeEstimator(folder / "VectorEstimator.mlmodelc", o, "-1");
    for (const char* q : {"int8", "int4"}) {
        writeEstimator(folder / "VectorEstimatorVariants" /
                           ("VectorEstimator_" + std::string(q) + ".mlmodelc"),
                       o, "-1");
        // The arithmetic is the same as in the dynamic models; only the frame count in the
        // manifest is fixed.
        for (int bucket : {128, 256, 512})
            writeEstimator(
                folder / "VectorEstimatorVariants" /
                    ("VectorEstimator_L" + std::to_string(bucket) + "_" + q + ".mlmodelc"),
                o, std::to_string(bucket));
    }
    // Without a text nothing is written, and a tts.json from an earlier call stays in place.
    if (o.ttsJson)
        std::ofstream(folder / "tts.json") << *o.ttsJson;
    std::ofstream(folder / "unicode_indexer.json") << supertonicIndexerJson();
    if (voices)
        writeSupertonicVoiceStyles(folder);
}

fs::path writeSupertonicHubRepository(const fs::path& root) {
    // The set goes straight into `root`, with the default options and the voices.
    writeSupertonicModelFolder(root);
    return root;
}

}  // namespace murmeltide::testing
