#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "TinyModels.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"

namespace murmeltide::testing {

namespace fs = std::filesystem;

namespace {

const std::vector<std::pair<std::string, std::string>> lseendStates = {
    {"enc_kv", "[2, 1, 4, 4, 4]"},       {"enc_scale", "[2, 1]"},
    {"enc_conv_cache", "[2, 1, 3, 16]"}, {"cnn_window", "[1, 16, 4]"},
    {"dec_kv", "[1, 6, 4, 4, 4]"},       {"dec_scale", "[1, 1]"}};

void writeLSEENDCompiled(const fs::path& folder, const std::string& forward) {
    const std::string config =
        R"({\"chunk_size\": 10, \"frame_duration_seconds\": 0.1, \"max_speakers\": 4, \"sample_rate\": 8000, )"
        R"(\"max_nspks\": 6, \"hop_length\": 80, \"win_length\": 200, \"n_mels\": 23, \"context_size\": 7, )"
        R"(\"subsampling\": 10, \"conv_delay\": 2, \"n_units\": 16, \"n_heads\": 4, \"enc_n_layers\": 2, )"
        R"(\"dec_n_layers\": 1, \"conv_kernel_size\": 3})";
    const auto feature = [](const std::string& name, const std::string& shape) {
        return R"({"name": ")" + name + R"(", "dataType": "Float32", "shape": )" + shape + "}";
    };
    std::string inputs = feature("features", "[1, 105, 23]");
    std::string outputs = feature("probs", "[1, 10, 4]");
    for (const auto& [name, shape] : lseendStates) {
        inputs += ", " + feature(name, shape);
        outputs += ", " + feature(name + "_new", shape);
    }
    inputs += ", " + feature("valid_mask", "[10]");
    writeCompiledModel(folder, R"(
def forward(self, features: Tensor, enc_kv: Tensor, enc_scale: Tensor, enc_conv_cache: Tensor,
            cnn_window: Tensor, dec_kv: Tensor, dec_scale: Tensor, valid_mask: Tensor
            ) -> Tuple[Tensor, Tensor, Tensor, Tensor, Tensor, Tensor, Tensor]:
)" + forward,
                       R"({"inputs": [)" + inputs + R"(], "outputs": [)" + outputs +
                           R"(], "creatorDefinedMetadata": {"config": ")" + config + R"("}})");
}

const char* lseendFolder = "ls-eend/ch/optimized/ch/300ms/ls_eend_ch_300ms.mlmodelc";

}  // namespace

fs::path writeLSEENDModel(const fs::path& modelsRoot, int failingStep) {
    const fs::path folder = modelsRoot / lseendFolder;
    writeLSEENDCompiled(folder, R"(    if )" + std::to_string(failingStep) +
                                    R"( >= 0 and float(enc_scale[0, 0]) >= )" +
                                    std::to_string(failingStep) + R"(.0:
        assert False, "the model failed"
    frames = torch.arange(10, dtype=6).view(1, 10, 1)
    speakers = torch.arange(4, dtype=6).view(1, 1, 4)
    probs = valid_mask.view(1, 10, 1) * (0.1 * speakers + 0.01 * frames) + 0.001 * enc_scale[0, 0]
    return (probs, enc_kv + 1.0, enc_scale + 1.0, enc_conv_cache + 1.0, cnn_window + 1.0,
            dec_kv + 1.0, dec_scale + 1.0)
)");
    return folder;
}

fs::path writeLSEENDVoiceModel(const fs::path& modelsRoot) {
    // The 23-band mel band (0-4 kHz, FFT 256 at 8 kHz) nearest each voice's first tone.
    const auto bank = AudioMelSpectrogram::makeMelFilterbank(256, 23, 8000, 0.0f, 4000.0f);
    std::string bands;
    for (int k = 0; k < 4; ++k) {
        const auto bin = std::size_t(std::lround(voiceToneFrequencies[k][0] * 256.0 / 8000.0));
        std::size_t best = 0;
        for (std::size_t m = 0; m < bank.size(); ++m)
            if (bank[m][bin] > bank[best][bin])
                best = m;
        bands += (k ? ", " : "") + std::to_string(best);
    }
    const fs::path folder = modelsRoot / lseendFolder;
    // A voice is heard when its band stands 1.5 (log10) above the 3-4 kHz bands, which no voice
    // reaches: the running mean moves every band alike after the zeros of a flush. The median of
    // a frame's ten mel frames ignores the clicks of audio resampled piece by piece.
    // Output frame i of a step is the subsampled frame i - 2 (the conv delay): frames 2..9 come
    // from this window (10 mel frames each after the 7 of left context; the last has 8), frames
    // 0 and 1 are the previous window's last two, kept in "cnn_window".
    writeLSEENDCompiled(folder, R"(    bands = torch.tensor([)" + bands + R"(], dtype=4)
    mel = features[0].index_select(1, bands) - features[0, :, 20:23].mean(1, keepdim=True)
    levels = torch.zeros([10, 4])
    for k in range(10):
        levels[k] = mel[7 + 10 * k:min(17 + 10 * k, 105)].median(0)[0]
    heard = torch.sigmoid((levels - 1.5) * 8.0)
    frames = torch.cat([cnn_window[0, 0:2], heard[0:8]], 0)
    probs = (valid_mask.view(10, 1) * frames).unsqueeze(0)
    window = torch.zeros([1, 16, 4])
    window[0, 0:2] = heard[8:10]
    return (probs, enc_kv + 1.0, enc_scale + 1.0, enc_conv_cache + 1.0, window,
            dec_kv + 1.0, dec_scale + 1.0)
)");
    return folder;
}

}  // namespace murmeltide::testing
