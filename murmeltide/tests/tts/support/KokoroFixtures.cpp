/*
 * Builds seven small stage models whose audio can be computed from the token ids, the speed and
 * the voice-pack row. Ids become raw durations, the summed durations become a frame count carried
 * by tensor shapes alone, and pitch and level travel beside it to the tail, which renders a sine.
 * The variant writer adds a vocabulary and voice packs to the stages, and the repository writer
 * assembles three variants, moves them into place and then adds the G2P assets. The order inside
 * the repository writer matters, because its early steps delete and rename whole folders.
 */
#include "KokoroFixtures.hpp"

#include <cmath>
#include <fstream>

#include "G2PFixtures.hpp"
#include "MandarinFixtures.hpp"
#include "ManifestText.hpp"
#include "TinyModels.hpp"

namespace murmeltide::testing {

namespace fs = std::filesystem;

namespace {

using namespace manifestnames;

// `repeats` products of a [rows, width] block with a width-square matrix, folded to nothing.
std::string work(const KokoroStageOptions& o, const std::string& rows, int repeats) {
    // Zero or a negative width adds no code. `rows` is a TorchScript expression such as
    // "d.size(1)", evaluated inside forward, so the cost grows with the input. The closing assert
    // uses x, and tanh of non-negative values keeps the sum at 0 or above, so it holds even when x
    // shrinks to 0.
    if (o.workWidth <= 0)
        return "";
    const std::string w = std::to_string(o.workWidth);
    return "    m = torch.ones([" + w + ", " + w +
           "], dtype=6) * 0.001\n"
           "    x = torch.ones([" +
           rows + ", " + w +
           "], dtype=6)\n"
           "    for i in range(" +
           std::to_string(repeats) +
           "):\n"
           "        x = torch.tanh(x @ m)\n"
           "    assert float(x.sum().item()) >= 0.0\n";
}

}  // namespace

float kokoroRowLevel(int row) {
    // Rows 0 to 7 give 0.125 to 1.0 and row 8 starts again at 0.125, so the level alone names a
    // row modulo 8. The row has to be non-negative.
    return 0.125f * static_cast<float>(row % 8 + 1);
}

std::string kokoroVocabJson() {
    // An id is ten times the raw duration at speed 1: "b" (30) lasts 3.0 frames and "ˈ" (15) has
    // the raw value 1.5. The last three entries are the odd ones: a two-letter key, a text value
    // and a fraction.
    return R"({"a": 20, "b": 30, "c": 10, "ˈ": 15, " ": 10, ".": 10, "ʃ": 20, "ɑ": 30, ",": 10,
               "h": 10, "ɛ": 20, "l": 10, "o": 10, "ʊ": 10, "ə": 10, "j": 10, "u": 10, "s": 10,
               "m": 10, "i": 10, "t": 10, "æ": 10,
               "ab": 5, "z": "text", "q": 1.5})";
}

std::vector<float> kokoroVoicePack(float offset) {
    std::vector<float> pack(510 * 256);
    for (int r = 0; r < 510; ++r)
        for (int i = 0; i < 128; ++i) {
            // The first 128 floats of a row are the timbre half, the other 128 the prosody half.
            // Row 3 starts at index 768 with 0.5 and holds 103 from index 896 on. `offset` leaves
            // the timbre half alone, so two voices differ in pitch but not in level.
            pack[256 * r + i] = kokoroRowLevel(r);
            pack[256 * r + 128 + i] = 100.0f + static_cast<float>(r) + offset;
        }
    return pack;
}

void writeKokoroVoicePack(const fs::path& file, float offset) {
    fs::create_directories(file.parent_path());
    const std::vector<float> pack = kokoroVoicePack(offset);
    // Raw floats without a header, in the host's byte order: 510 * 256 * 4 = 522240 bytes.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(pack.data()),
               static_cast<std::streamsize>(pack.size() * sizeof(float)));
}

void writeKokoroStages(const fs::path& folder, const KokoroStageOptions& o) {
    // This covers stage outputs; the declared input types stay fixed. With halfOutputs off,
    // bert_dur leaves the first stage as Float32 while the next one declares Float16, so the types
    // differ between stages.
    const std::string mid = o.halfOutputs ? "Float16" : "Float32";
    const std::string half = o.halfOutputs ? ".half()" : "";
    writeCompiledModel(
        folder / "KokoroAlbert.mlmodelc",
        R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Tensor:
)" + work(o, "input_ids.size(1)", 8) +
            R"(    return (input_ids * attention_mask).to(dtype=6).unsqueeze(2))" + half + "\n",
        manifest({io("input_ids", "Int32", "[1, -1]"), io("attention_mask", "Int32", "[1, -1]")},
                 {io("bert_dur", mid, "[1, -1, 1]")}));
    // Id 30 gives 3.0 at speed 1 and 1.5 at speed 2; rounding is left to the caller. A fixed list
    // keeps its own length, whatever the number of tokens.
    const std::string duration = o.durations.empty()
                                     ? "bert_dur[:, :, 0].float() / (10.0 * speed.float())"
                                     : "torch.tensor([" + floatList(o.durations) + "], dtype=6)";
    writeCompiledModel(folder / "KokoroPostAlbert.mlmodelc", R"(
def forward(self, bert_dur: Tensor, input_ids: Tensor, style_s: Tensor, speed: Tensor, attention_mask: Tensor):
)" + work(o, "input_ids.size(1)", 4) + R"(    t = input_ids.size(1)
    duration = )" + duration + R"(
    d = torch.zeros([1, t, 4], dtype=6))" + half + R"(
    t_en = torch.ones([1, 4, t], dtype=6))" + half + R"(
    return duration, d, t_en
)",
                       manifest(
                           {io("bert_dur", "Float16", "[1, -1, 1]"),
                            io("input_ids", "Int32", "[1, -1]"),
                            io("style_s", "Float16", "[1, 128]"), io("speed", "Float16", "[1]"),
                            io("attention_mask", "Int32", "[1, -1]")},
                           {io("duration", "Float32", "[1, -1]"), io("d", mid, "[1, -1, 4]"),
                            io("t_en", mid, "[1, 4, -1]")}));
    // The frame count is the sum of pred_dur: 1, 3, 2, 1 gives 7 frames. The outputs hold zeros,
    // so their third dimension is the information they pass on.
    writeCompiledModel(folder / "KokoroAlignment.mlmodelc", R"(
def forward(self, pred_dur: Tensor, d: Tensor, t_en: Tensor):
)" + work(o, "d.size(1)", 2) + R"(    f = int(pred_dur.sum().item())
    en = torch.zeros([1, 4, f], dtype=6))" + half + R"(
    asr = torch.zeros([1, 4, f], dtype=6))" + half + R"(
    return en, asr
)",
                       manifest(
                           {io("pred_dur", "Int32", "[1, -1]"), io("d", "Float16", "[1, -1, 4]"),
                            io("t_en", "Float16", "[1, 4, -1]")},
                           {io("en", mid, "[1, 4, -1]"), io("asr", mid, "[1, 4, -1]")}));
    // The result is not used by the outputs, so it costs time and changes no value. The other
    // branch has to be a newline rather than empty text, because it ends the `f = en.size(2)`
    // line.
    const std::string slow = o.slowProsody ? R"(
    m = torch.ones([400, 400], dtype=6)
    for i in range(80):
        m = torch.tanh(m @ m)
)"
                                           : "\n";
    writeCompiledModel(
        folder / "KokoroProsody.mlmodelc",
        R"(
def forward(self, en: Tensor, style_s: Tensor):
)" + work(o, "en.size(2)", 4) +
            R"(    f = en.size(2))" + slow +
            R"(    f0 = torch.ones([1, f], dtype=6) * style_s[0, 0].float()
    n = torch.zeros([1, f], dtype=6)
    return f0)" +
            half + ", n" + half + "\n",
        manifest({io("en", "Float16", "[1, 4, -1]"), io("style_s", "Float16", "[1, 128]")},
                 {io("F0", mid, "[1, -1]"), io("N", mid, "[1, -1]")}));
    writeCompiledModel(
        folder / "KokoroNoise_v2.mlmodelc", R"(
def forward(self, F0_curve: Tensor, style_timbre: Tensor):
)" + work(o, "F0_curve.size(1)", 2) + R"(    x0 = F0_curve.unsqueeze(1)
    x1 = torch.ones_like(x0) * style_timbre[0, 0]
    return x0)" + half + ", x1" + half + "\n",
        manifest({io("F0_curve", "Float32", "[1, -1]"), io("style_timbre", "Float32", "[1, 128]")},
                 {io("x_source_0", mid, "[1, 1, -1]"), io("x_source_1", mid, "[1, 1, -1]")}));
    // asr and style_timbre enter multiplied by 0.0: finite values leave the level unchanged, but a
    // NaN or an infinity in them still turns it into NaN. The level itself comes from x_source_1.
    writeCompiledModel(folder / "KokoroVocoder.mlmodelc", R"(
def forward(self, asr: Tensor, F0_curve: Tensor, N_pred: Tensor, x_source_0: Tensor, x_source_1: Tensor, style_timbre: Tensor) -> Tensor:
)" + work(o, "asr.size(2)", 8) + R"(    pitch = F0_curve.float() + N_pred.float()
    level = x_source_1[:, 0, :].float() + 0.0 * style_timbre[0, 0].float() + asr.float().sum() * 0.0
    return torch.stack([pitch, level], dim=2))" + half + "\n",
                       manifest({io("asr", "Float16", "[1, 4, -1]"),
                                 io("F0_curve", "Float16", "[1, -1]"),
                                 io("N_pred", "Float16", "[1, -1]"),
                                 io("x_source_0", "Float16", "[1, 1, -1]"),
                                 io("x_source_1", "Float16", "[1, 1, -1]"),
                                 io("style_timbre", "Float16", "[1, 128]")},
                                {io(o.withoutXPre ? "x_post" : "x_pre", mid, "[1, -1, 2]")}));
    // Frame i starts at sample 600 * i, which keeps the phase running across frames of equal
    // pitch, and the sine is computed in double precision. Seven frames give 4200 samples, 0.175 s
    // at 24000 Hz. The gain passes through std::to_string and so keeps six decimals.
    writeCompiledModel(
        folder / "KokoroTail.mlmodelc",
        R"(
def forward(self, x_pre: Tensor) -> Tensor:
)" + work(o, "x_pre.size(1)", 2) +
            R"(    f = x_pre.size(1)
    k = torch.arange(0, 600, dtype=7).unsqueeze(0)
    pitch = x_pre[0, :, 0].to(dtype=7).unsqueeze(1)
    level = x_pre[0, :, 1].to(dtype=7).unsqueeze(1)
    start = torch.arange(0, f, dtype=7).unsqueeze(1) * 600.0
    audio = level * torch.sin(2.0 * 3.141592653589793 * pitch * (start + k) / 24000.0)
    audio = audio.reshape([1, f * 600]).to(dtype=6) * )" +
            std::to_string(o.audioGain) + R"(
)" + (o.nanAudio ? "    audio[0, 0] = float('nan')\n" : "") +
            R"(    return audio
)",
        manifest({io("x_pre", "Float32", "[1, -1, 2]")}, {io("audio", "Float32", "[1, -1]")}));
}

void writeKokoroVariant(const fs::path& models, const std::string& variant,
                        const KokoroStageOptions& options) {
    const std::string sub = variant == "mandarin"   ? "ANE-zh"
                            : variant == "japanese" ? "ANE-ja"
                                                    : "ANE";
    const fs::path folder = models / "kokoro-82m-coreml" / sub;
    fs::create_directories(folder);
    writeKokoroStages(folder, options);
    std::ofstream(folder / "vocab.json") << kokoroVocabJson();
    // English voices lie beside vocab.json, the others in a "voices" subfolder.
    if (variant == "english") {
        writeKokoroVoicePack(folder / "af_heart.bin");
        writeKokoroVoicePack(folder / "af_bella.bin", 50.0f);
    } else if (variant == "mandarin") {
        writeKokoroVoicePack(folder / "voices" / "zf_001.bin");
        writeKokoroVoicePack(folder / "voices" / "zf_002.bin", 50.0f);
        // The polyphone model arrives with the Mandarin folder; the synthesis path never runs it.
        if (!fs::exists(folder / "g2pw" / "g2pw.mlmodelc"))
            writeCompiledModel(folder / "g2pw" / "g2pw.mlmodelc",
                               "\ndef forward(self, x: Tensor) -> Tensor:\n    return x\n",
                               manifest({io("x", "Float32", "[1]")}, {io("y", "Float32", "[1]")}));
    } else {
        writeKokoroVoicePack(folder / "voices" / "jf_alpha.bin");
        writeKokoroVoicePack(folder / "voices" / "jf_beta.bin", 50.0f);
    }
}

fs::path writeKokoroHubRepository(const fs::path& root) {
    // writeKokoroVariant writes "<models>/kokoro-82m-coreml/<sub>": the repository is that folder.
    const fs::path models = root.parent_path() / (root.filename().string() + ".models");
    // This has to come before the variants: writeKokoroVariant puts a placeholder at the same
    // path, but not when a model already exists there.
    writeG2pwModel(models / "kokoro-82m-coreml" / "ANE-zh" / "g2pw" / "g2pw.mlmodelc");
    for (const char* variant : {"english", "mandarin", "japanese"})
        writeKokoroVariant(models, variant);
    // Whatever stood at `root` is deleted, since a rename onto a non-empty folder fails. The
    // ".models" folder is a sibling of `root`, so the rename moves a folder within one parent.
    fs::remove_all(root);
    fs::create_directories(root.parent_path());
    fs::rename(models / "kokoro-82m-coreml", root);
    fs::remove_all(models);
    // Files below `root` have to be written after the rename, or remove_all would take them away.
    writePinyinDictionary(root / "ANE-zh" / "assets");
    writeJiebaTables(root / "ANE-zh" / "assets");
    writeG2pwAssets(root / "ANE-zh" / "g2pw");
    writeEnglishG2P(root);
    // The phonemes are spelled with symbols of kokoroVocabJson, where "oʊ" is covered by two
    // entries, "o" and "ʊ".
    std::ofstream(root / "us_lexicon_cache.json")
        << R"({"lower":{"meet":["m","i","t"],"at":["æ","t"],"hello":["h","ə","l","oʊ"]},)"
           R"("caseSensitive":{"A":["ɑ"]},"v":1})";
    return root;
}

}  // namespace murmeltide::testing
