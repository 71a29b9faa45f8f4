#include <cmath>
#include <string>

#include "TinyModels.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"

namespace murmeltide::testing {

namespace {

// The mel band (of 128 over 0-8 kHz, FFT 512 at 16 kHz) that hears a tone at `hz` most.
int melBandOf(double hz) {
    const auto bank = AudioMelSpectrogram::makeMelFilterbank(512, 128, 16000, 0.0f, 8000.0f);
    const auto fftBin = std::size_t(std::lround(hz * 512.0 / 16000.0));
    int best = 0;
    for (std::size_t m = 0; m < bank.size(); ++m)
        if (bank[m][fftBin] > bank[std::size_t(best)][fftBin])
            best = int(m);
    return best;
}

}  // namespace

void soundVoice(std::vector<float>& samples, int voice, double from, double to) {
    const auto& tones = voiceToneFrequencies[voice];
    for (auto i = std::size_t(from * 16000); i < std::size_t(to * 16000) && i < samples.size(); ++i) {
        const double t = double(i) / 16000;
        samples[i] += float(voiceToneAmplitude * (std::sin(2 * M_PI * tones[0] * t) + std::sin(2 * M_PI * tones[1] * t)));
    }
}

std::filesystem::path writeSortformerModel(const std::filesystem::path& folder, const SortformerFixtureOptions& options) {
    std::string bands;
    for (int k = 0; k < 4; ++k)
        bands += (k ? ", " : "") + std::to_string(melBandOf(voiceToneFrequencies[k][0]));
    const std::string suffix = options.plainOutputNames ? "" : "_out";
    std::string metadata;
    for (const auto& [key, value] : options.metadata)
        metadata += std::string(metadata.empty() ? "" : ", ") + "\"" + key + "\": \"" + value + "\"";
    const std::string rows = std::to_string(options.spkcacheLen + options.fifoLen + 14);
    writeCompiledModel(folder, R"(
def rows_to_preds(self, rows: Tensor) -> Tensor:
    bands = torch.tensor([)" + bands + R"(], dtype=4)
    reference = rows[:, 100:128].mean(1, keepdim=True)
    level = rows.index_select(1, bands)
    loudest = level.max(1, keepdim=True)[0]
    present = torch.sigmoid((level - reference - 4.0) * 2.0) * torch.sigmoid((level - loudest + 3.0) * 4.0)
    return present * (rows.abs().sum(1, keepdim=True) > 0).float()

def forward(self, chunk: Tensor, chunk_lengths: Tensor, spkcache: Tensor, spkcache_lengths: Tensor,
            fifo: Tensor, fifo_lengths: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    if )" + std::to_string(options.failingFifoLength) + R"( >= 0 and int(fifo_lengths[0]) >= )" + std::to_string(options.failingFifoLength) + R"(:
        assert False, "the model failed"
    frames = chunk.size(1) // 8
    valid = (int(chunk_lengths[0]) + 7) // 8
    mel = chunk[0, 0:frames * 8].reshape(frames, 8, 128).mean(1)
    mask = (torch.arange(frames) < valid).float().view(frames, 1)
    embs = torch.cat([mel, torch.zeros([frames, 384])], 1) * mask
    known = torch.cat([spkcache[0, 0:int(spkcache_lengths[0])], fifo[0, 0:int(fifo_lengths[0])], embs], 0)
    preds = torch.zeros([)" + rows + R"(, 4])
    preds[0:known.size(0)] = self.rows_to_preds(known)
    return (preds.unsqueeze(0), embs.unsqueeze(0), torch.tensor([valid], dtype=3))
)",
                       R"({"inputs": [
  {"name": "chunk", "dataType": "Float32", "shape": [1, 112, 128]},
  {"name": "chunk_lengths", "dataType": "Int32", "shape": [1]},
  {"name": "spkcache", "dataType": "Float32", "shape": [1, )" + std::to_string(options.spkcacheLen) + R"(, 512]},
  {"name": "spkcache_lengths", "dataType": "Int32", "shape": [1]},
  {"name": "fifo", "dataType": "Float32", "shape": [1, )" + std::to_string(options.fifoLen) + R"(, 512]},
  {"name": "fifo_lengths", "dataType": "Int32", "shape": [1]}],
 "outputs": [
  {"name": "speaker_preds)" + suffix + R"(", "dataType": "Float32", "shape": [1, )" + rows + R"(, 4]},
  {"name": "chunk_pre_encoder_embs)" + suffix + R"(", "dataType": "Float32", "shape": [1, 14, 512]},
  {"name": "chunk_pre_encoder_lengths)" + suffix + R"(", "dataType": "Int32", "shape": [1]}],
 "creatorDefinedMetadata": {)" + metadata + R"(}})");
    return folder;
}

std::filesystem::path writeOfflineSortformerModel(const std::filesystem::path& folder, std::int64_t outputFrames) {
    std::string bands;
    for (int k = 0; k < 4; ++k)
        bands += (k ? ", " : "") + std::to_string(melBandOf(voiceToneFrequencies[k][0]));
    writeCompiledModel(folder, R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Tensor:
    valid = (int(mel_length[0]) + 7) // 8
    frames = mel[0].t().reshape(384, 8, 128).mean(1)
    mask = (torch.arange(384) < valid).float().view(384, 1)
    bands = torch.tensor([)" + bands + R"(], dtype=4)
    reference = frames[:, 100:128].mean(1, keepdim=True)
    level = frames.index_select(1, bands)
    loudest = level.max(1, keepdim=True)[0]
    present = ((level - reference > 4.0) & (level > loudest - 3.0)).float() * mask
    steps = torch.arange(384, dtype=6).view(384, 1).expand(384, 4)
    first = torch.where(present > 0.5, steps, torch.full([384, 4], 1.0e6)).min(0)[0]
    order = torch.argsort(first + torch.arange(4, dtype=6) * 1.0e-3)
    preds = present.index_select(1, order) * 0.9 + 0.05 * mask
    return preds[0:)" + std::to_string(outputFrames) + R"(].unsqueeze(0)
)",
                       R"({"inputs": [
  {"name": "mel", "dataType": "Float32", "shape": [1, 128, 3072]},
  {"name": "mel_length", "dataType": "Int32", "shape": [1]}],
 "outputs": [{"name": "speaker_preds", "dataType": "Float32", "shape": [1, -1, 4]}]})");
    return folder;
}

std::filesystem::path writeSortformerModelSet(const std::filesystem::path& modelsRoot) {
    writeOfflineSortformerModel(modelsRoot / "sortformer/v3/fp16/SortformerOffline_v2.1.mlmodelc");
    return writeSortformerModel(modelsRoot / "sortformer/v3/fp16/Sortformer_v2.1.mlmodelc", {});
}

}  // namespace murmeltide::testing
