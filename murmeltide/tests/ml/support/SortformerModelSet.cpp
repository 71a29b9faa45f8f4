/*
 * Writes two generated TorchScript speaker models, one fed chunk by chunk and one given a long mel
 * at once, and mixes the voices they recognise. A voice is a pair of tones; the mel band of its
 * first tone is worked out here and pasted into the scripts, so soundVoice and the models agree
 * through voiceToneFrequencies. A model reports a voice when its band stands well above the top
 * bands and close to the loudest voice. The set functions choose the path under the models root.
 */
#include <cmath>
#include <string>

#include "TinyModels.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"

namespace murmeltide::testing {

namespace {

// The mel band (of 128 over 0-8 kHz, FFT 512 at 16 kHz) that hears a tone at `hz` most.
int melBandOf(double hz) {
    // Bins lie 16000 / 512 = 31.25 Hz apart, so a 1000 Hz tone is looked up in bin 32. The tone
    // has to stay within the bank's 0 to 8000 Hz, as the bin is not checked.
    const auto bank = AudioMelSpectrogram::makeMelFilterbank(512, 128, 16000, 0.0f, 8000.0f);
    const auto fftBin = std::size_t(std::lround(hz * 512.0 / 16000.0));
    int best = 0;
    for (std::size_t m = 0; m < bank.size(); ++m)
        if (bank[m][fftBin] > bank[std::size_t(best)][fftBin])
            best = int(m);
    return best;
}

}  // namespace

// Adds to what samples already holds, so voices laid over one span overlap. The span is in
// seconds, excludes its end and is cut at the end of the buffer: 0.5 to 1.0 touches samples 8000
// to 15999.
void soundVoice(std::vector<float>& samples, int voice, double from, double to) {
    const auto& tones = voiceToneFrequencies[voice];
    for (auto i = std::size_t(from * 16000); i < std::size_t(to * 16000) && i < samples.size();
         ++i) {
        // Time counts from the start of the buffer, not of the span, so two adjoining calls for
        // one voice continue the same wave without a jump in phase.
        const double t = double(i) / 16000;
        samples[i] += float(voiceToneAmplitude * (std::sin(2 * M_PI * tones[0] * t) +
                                                  std::sin(2 * M_PI * tones[1] * t)));
    }
}

std::filesystem::path writeSortformerModel(const std::filesystem::path& folder,
                                           const SortformerFixtureOptions& options) {
    // The position of a band in this list becomes the speaker column of the predictions.
    std::string bands;
    for (int k = 0; k < 4; ++k)
        bands += (k ? ", " : "") + std::to_string(melBandOf(voiceToneFrequencies[k][0]));
    const std::string suffix = options.plainOutputNames ? "" : "_out";
    // Keys and values are pasted into the JSON unescaped, so they must hold no quote or backslash.
    std::string metadata;
    for (const auto& [key, value] : options.metadata)
        metadata +=
            std::string(metadata.empty() ? "" : ", ") + "\"" + key + "\": \"" + value + "\"";
    // Room for a full cache, a full FIFO and the chunk's 112 / 8 = 14 frames: a cache of 188 and a
    // FIFO of 40 give 242.
    const std::string rows = std::to_string(options.spkcacheLen + options.fifoLen + 14);
    std::vector<ModelWeight> weights;
    std::string fullSized;
    if (options.fullSizedCompute) {
        // The layer counts; the script's loops repeat 17 and 18 as literals, so a change here
        // needs one there.
        const std::int64_t L = 17, T = 18;
        // The last number of an entry equals the inputs that feed one output value, such as 9 for
        // a 3 x 3 depthwise kernel. pre_out takes 4096 because three halvings leave 256 channels
        // of 16 bands per frame.
        weights = {{"c1", {256, 1, 3, 3}, 9},      {"dw1", {256, 1, 3, 3}, 9},
                   {"pw1", {256, 256, 1, 1}, 256}, {"dw2", {256, 1, 3, 3}, 9},
                   {"pw2", {256, 256, 1, 1}, 256}, {"pre_out", {4096, 512}, 4096},
                   {"ff1a", {L, 512, 2048}, 512},  {"ff1b", {L, 2048, 512}, 2048},
                   {"qkv", {L, 512, 1536}, 512},   {"att_o", {L, 512, 512}, 512},
                   {"pw_a", {L, 512, 1024}, 512},  {"dwc", {L, 512, 1, 9}, 9},
                   {"pw_b", {L, 512, 512}, 512},   {"ff2a", {L, 512, 2048}, 512},
                   {"ff2b", {L, 2048, 512}, 2048}, {"proj", {512, 192}, 512},
                   {"tqkv", {T, 192, 576}, 192},   {"to", {T, 192, 192}, 192},
                   {"tf1", {T, 192, 768}, 192},    {"tf2", {T, 768, 192}, 768},
                   {"head", {192, 4}, 192}};
        // The chunk's striding convolutions (112 x 128 mel to 14 x 512), then the conformer over
        // cache, FIFO and chunk rows, then the transformer and the speaker head.
        fullSized = R"(
def full_sized(self, chunk: Tensor, spkcache: Tensor, fifo: Tensor) -> Tensor:
    x = torch.relu(torch.conv2d(chunk[0].unsqueeze(0).unsqueeze(0), self.c1, None, [2, 2], [1, 1]))
    x = torch.conv2d(x, self.dw1, None, [2, 2], [1, 1], [1, 1], 256)
    x = torch.relu(torch.conv2d(x, self.pw1))
    x = torch.conv2d(x, self.dw2, None, [2, 2], [1, 1], [1, 1], 256)
    x = torch.relu(torch.conv2d(x, self.pw2))
    pre = x[0].permute(1, 0, 2).reshape(14, 4096) @ self.pre_out
    rows = torch.cat([spkcache[0], fifo[0], pre], 0)
    n = rows.size(0)
    for i in range(17):
        rows = rows + 0.5 * (torch.relu(torch.layer_norm(rows, [512]) @ self.ff1a[i]) @ self.ff1b[i])
        h = (torch.layer_norm(rows, [512]) @ self.qkv[i]).reshape(n, 3, 8, 64).permute(1, 2, 0, 3)
        a = torch.softmax(h[0] @ h[1].transpose(1, 2) * 0.125, -1) @ h[2]
        rows = rows + a.permute(1, 0, 2).reshape(n, 512) @ self.att_o[i]
        c = torch.glu(torch.layer_norm(rows, [512]) @ self.pw_a[i], 1)
        c = torch.conv1d(c.t().unsqueeze(0), self.dwc[i], None, [1], [4], [1], 512)
        rows = rows + torch.silu(c[0].t()) @ self.pw_b[i]
        rows = rows + 0.5 * (torch.relu(torch.layer_norm(rows, [512]) @ self.ff2a[i]) @ self.ff2b[i])
        rows = torch.layer_norm(rows, [512])
    t = rows @ self.proj
    for i in range(18):
        h = (t @ self.tqkv[i]).reshape(n, 3, 8, 24).permute(1, 2, 0, 3)
        a = torch.softmax(h[0] @ h[1].transpose(1, 2) * 0.2041241, -1) @ h[2]
        t = torch.layer_norm(t + a.permute(1, 0, 2).reshape(n, 192) @ self.to[i], [192])
        t = torch.layer_norm(t + torch.relu(t @ self.tf1[i]) @ self.tf2[i], [192])
    return torch.sigmoid(t @ self.head)
)";
    }
    // Multiplied by zero, the heavy result costs its computation but leaves the predictions as
    // they were. The shapes match because full_sized takes the whole cache and FIFO inputs, not
    // just their filled part.
    const std::string addFullSized =
        options.fullSizedCompute
            ? "    preds = preds + 0.0 * self.full_sized(chunk, spkcache, fifo)\n"
            : "";
    // An embedding is the mean of 8 mel frames followed by 384 zeros, so rows that return through
    // the cache or FIFO are judged like new ones. Filled rows are packed: after 10 cache and 5
    // FIFO rows the chunk starts at row 15. Zero rows, such as frames past the valid length, score
    // zero; 100 mel frames give (100 + 7) // 8 = 13 valid. A negative failingFifoLength switches
    // the assertion off.
    writeCompiledModel(folder,
                       fullSized + R"(
def rows_to_preds(self, rows: Tensor) -> Tensor:
    bands = torch.tensor([)" +
                           bands + R"(], dtype=4)
    reference = rows[:, 100:128].mean(1, keepdim=True)
    level = rows.index_select(1, bands)
    loudest = level.max(1, keepdim=True)[0]
    present = torch.sigmoid((level - reference - 4.0) * 2.0) * torch.sigmoid((level - loudest + 3.0) * 4.0)
    return present * (rows.abs().sum(1, keepdim=True) > 0).float()

def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor,
            fifo: Tensor, fifo_lengths: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    if )" + std::to_string(options.failingFifoLength) +
                           R"( >= 0 and int(fifo_lengths[0]) >= )" +
                           std::to_string(options.failingFifoLength) + R"(:
        assert False, "the model failed"
    frames = chunk.size(1) // 8
    valid = (int(chunk_lengths[0]) + 7) // 8
    mel = chunk[0, 0:frames * 8].reshape(frames, 8, 128).mean(1)
    mask = (torch.arange(frames) < valid).float().view(frames, 1)
    embs = torch.cat([mel, torch.zeros([frames, 384])], 1) * mask
    known = torch.cat([spkcache[0, 0:int(spkcache_lengths[0])], fifo[0, 0:int(fifo_lengths[0])], embs], 0)
    preds = torch.zeros([)" +
                           rows + R"(, 4])
    preds[0:known.size(0)] = self.rows_to_preds(known)
)" + addFullSized + R"(
    return (preds.unsqueeze(0), embs.unsqueeze(0), torch.tensor([valid], dtype=3))
)",
                       R"({"inputs": [
  {"name": "chunk", "dataType": "Float32", "shape": [1, 112, 128]},
  {"name": "chunk_lengths", "dataType": "Int32", "shape": [1]},
  {"name": "spkcache", "dataType": "Float32", "shape": [1, )" +
                           std::to_string(options.spkcacheLen) + R"(, 512]},
  {"name": "spkcache_lengths", "dataType": "Int32", "shape": [1]},
  {"name": "fifo", "dataType": "Float32", "shape": [1, )" +
                           std::to_string(options.fifoLen) + R"(, 512]},
  {"name": "fifo_lengths", "dataType": "Int32", "shape": [1]}],
 "outputs": [
  {"name": "speaker_preds)" +
                           suffix + R"(", "dataType": "Float32", "shape": [1, )" + rows + R"(, 4]},
  {"name": "chunk_pre_encoder_embs)" +
                           suffix + R"(", "dataType": "Float32", "shape": [1, 14, 512]},
  {"name": "chunk_pre_encoder_lengths)" +
                           suffix + R"(", "dataType": "Int32", "shape": [1]}],
 "creatorDefinedMetadata": {)" +
                           metadata + R"(}})",
                       weights);
    return folder;
}

// Unlike the streaming model, this one orders the speaker columns by first appearance, not by
// voice. outputFrames cuts the predictions from the front; above 384 the slice still gives 384.
std::filesystem::path writeOfflineSortformerModel(const std::filesystem::path& folder,
                                                  std::int64_t outputFrames) {
    std::string bands;
    for (int k = 0; k < 4; ++k)
        bands += (k ? ", " : "") + std::to_string(melBandOf(voiceToneFrequencies[k][0]));
    // An absent voice gets 1.0e6 as its first step and sorts behind the present ones; 0.001 per
    // voice settles two that start together. If voice 2 speaks before voice 0, column 0 is voice
    // 2. A present voice scores 0.9 + 0.05 = 0.95, a silent one 0.05, and steps past the valid
    // length 0.
    writeCompiledModel(folder,
                       R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Tensor:
    valid = (int(mel_length[0]) + 7) // 8
    frames = mel[0].t().reshape(384, 8, 128).mean(1)
    mask = (torch.arange(384) < valid).float().view(384, 1)
    bands = torch.tensor([)" +
                           bands + R"(], dtype=4)
    reference = frames[:, 100:128].mean(1, keepdim=True)
    level = frames.index_select(1, bands)
    loudest = level.max(1, keepdim=True)[0]
    present = ((level - reference > 4.0) & (level > loudest - 3.0)).float() * mask
    steps = torch.arange(384, dtype=6).view(384, 1).expand(384, 4)
    first = torch.where(present > 0.5, steps, torch.full([384, 4], 1.0e6)).min(0)[0]
    order = torch.argsort(first + torch.arange(4, dtype=6) * 1.0e-3)
    preds = present.index_select(1, order) * 0.9 + 0.05 * mask
    return preds[0:)" + std::to_string(outputFrames) +
                           R"(].unsqueeze(0)
)",
                       R"({"inputs": [
  {"name": "mel", "dataType": "Float32", "shape": [1, 128, 3072]},
  {"name": "mel_length", "dataType": "Int32", "shape": [1]}],
 "outputs": [{"name": "speaker_preds", "dataType": "Float32", "shape": [1, -1, 4]}]})");
    return folder;
}

std::filesystem::path writeSortformerModelSet(const std::filesystem::path& modelsRoot) {
    writeOfflineSortformerSet(modelsRoot);
    return writeSortformerSet(modelsRoot);
}

// The caller gets the sortformer folder, not the model's own path three levels further down.
std::filesystem::path writeSortformerSet(const std::filesystem::path& modelsRoot,
                                         const SortformerFixtureOptions& options) {
    writeSortformerModel(modelsRoot / "sortformer/v3/fp16/Sortformer_v2.1.mlmodelc", options);
    return modelsRoot / "sortformer";
}

std::filesystem::path writeOfflineSortformerSet(const std::filesystem::path& modelsRoot,
                                                std::int64_t outputFrames) {
    writeOfflineSortformerModel(modelsRoot / "sortformer/v3/fp16/SortformerOffline_v2.1.mlmodelc",
                                outputFrames);
    return modelsRoot / "sortformer";
}

}  // namespace murmeltide::testing
