// The generated CTC model set of the keyword spotter's tests.
#include <fstream>
#include <nlohmann/json.hpp>

#include "TinyModels.hpp"

namespace murmeltide::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A -1 in the shape stands for a dimension that varies with the input, as with the frame count
// below. The "optional" key is written only when true, so required features carry no such key.
json ctcFeature(const std::string& name, const std::string& type, std::vector<std::int64_t> shape,
                bool optional = false) {
    json j = {{"name", name}, {"dataType", type}, {"shape", shape}};
    if (optional) {
        j["optional"] = true;
    }
    return j;
}

// Merges that build every piece from its characters, left to right.
json mergesFor(const std::map<int, std::string>& vocabulary) {
    json merges = json::array();
    for (const auto& [id, piece] : vocabulary) {
        // Pieces in angle brackets, such as "<unk>", are whole tokens that are never assembled
        // from characters, so they get no merges.
        if (piece.starts_with("<")) {
            continue;
        }
        std::vector<std::string> chars;
        for (std::size_t i = 0; i < piece.size();) {
            std::size_t n = 1;
            const auto c = static_cast<unsigned char>(piece[i]);
            n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            chars.push_back(piece.substr(i, n));
            i += n;
        }
        std::string left = chars.empty() ? "" : chars[0];
        for (std::size_t k = 1; k < chars.size(); ++k) {
            merges.push_back(left + " " + chars[k]);
            left += chars[k];
        }
    }
    return merges;
}

}  // namespace

std::map<int, std::string> tdtVocabularyWithCooper() {
    // This is a copy, so ids 6 and 7 are set without touching the defaults.
    auto v = TdtFixtureOptions{}.vocabulary;
    v[6] = "\u2581cooper";
    v[7] = "\u2581netes";
    return v;
}

// The two models form a chain that lets a test choose tokens through loudness. The mel model
// averages each 1280 samples into one value, and the encoder turns that value into a level and
// looks up its class in o.levels. Samples held at 0.05 give level 5 in each full frame, hence the
// class set for level 5.
fs::path writeCtcModelSet(const fs::path& modelsRoot, const CtcFixtureOptions& o) {
    const fs::path folder = modelsRoot / o.folderName;
    fs::create_directories(folder);
    // The blank takes the class after the last piece: eight pieces with ids 0 to 7 give V = 9 and
    // blank 8. This relies on ids running from 0 without gaps.
    const std::int64_t V = static_cast<std::int64_t>(o.vocabulary.size()) + 1;
    const std::string blank = std::to_string(V - 1);

    const std::string features =
        o.featureRank == 4
            ? "padded.reshape(1, 1, frames, 1280).mean(dim=3).reshape(1, 1, frames, 1)"
            : "padded.reshape(1, 1, frames, 1280).mean(dim=3)";
    const std::string melLength =
        o.melLengthValue >= 0 ? std::to_string(o.melLengthValue) : "frames";
    // Frames round up and the tail is zero-filled: 240000 samples make 188 frames, the last
    // holding 640 real samples, so its mean is halved. The count comes from the tensor's size;
    // audio_length is not read.
    std::string melSource = R"(
def forward(self, audio: Tensor, audio_length: Tensor) -> Tuple[Tensor, Tensor]:
    flat = audio.reshape(-1).float()
    n = flat.shape[0]
    frames = (n + 1279) // 1280
    padded = torch.zeros([frames * 1280])
    padded[:n] = flat
    features = )" + features +
                            R"(
    return features, torch.full([1], )" +
                            melLength + R"(, dtype=3)
)";
    const std::vector<std::int64_t> audioShape =
        o.batchedAudio ? std::vector<std::int64_t>{1, 240000} : std::vector<std::int64_t>{240000};
    const std::vector<std::int64_t> featureShape = o.featureRank == 4
                                                       ? std::vector<std::int64_t>{1, 1, -1, 1}
                                                       : std::vector<std::int64_t>{1, 1, -1};
    json melOutputs = json::array({ctcFeature(
        o.melWithoutFeatures ? "features" : "melspectrogram_features", "Float32", featureShape)});
    // Without the length the graph must return a bare tensor instead of a tuple, so source and
    // manifest change together. The encoder still declares mel_length as an input.
    if (o.withMelLength) {
        melOutputs.push_back(ctcFeature("mel_length", "Int32", {1}));
    } else {
        melSource = R"(
def forward(self, audio: Tensor, audio_length: Tensor) -> Tensor:
    flat = audio.reshape(-1).float()
    n = flat.shape[0]
    frames = (n + 1279) // 1280
    padded = torch.zeros([frames * 1280])
    padded[:n] = flat
    return )" + features +
                    "\n";
    }
    writeCompiledModel(folder / "MelSpectrogram.mlmodelc", melSource,
                       json{{"inputs",
                             {ctcFeature("audio", o.audioDataType, audioShape),
                              ctcFeature("audio_length", "Int32", {1})}},
                            {"outputs", melOutputs}}
                           .dump());

    // Levels that are not listed fall to the blank, including silence at level 0. The 64 entries
    // match the encoder's clamp to 0..63.
    std::vector<std::int64_t> table(64, V - 1);
    for (const auto& [level, cls] : o.levels) {
        if (level >= 0 && level < 64) {
            table[static_cast<std::size_t>(level)] = cls;
        }
    }
    std::string tableText;
    for (auto c : table) {
        tableText += (tableText.empty() ? "" : ", ") + std::to_string(c);
    }
    // Logits start as [t, V]. The transpose must come before the reshape to [1, V, 1, t], or
    // values of different frames would be mixed.
    std::string layout = o.timeFirst ? "logits.unsqueeze(0)"
                                     : "logits.t().reshape(1, " + std::to_string(V) + ", 1, t)";
    std::vector<std::int64_t> outShape =
        o.timeFirst ? std::vector<std::int64_t>{1, -1, V} : std::vector<std::int64_t>{1, V, 1, -1};
    // Rank 2 overrides timeFirst and keeps the plain [t, V] layout.
    if (o.outputRank == 2) {
        layout = "logits";
        outShape = {-1, V};
    }
    // Softmax must run over the class axis, which is last except in the [1, V, 1, t] layout, where
    // it is axis 1.
    const std::string softmaxDim = o.timeFirst || o.outputRank == 2 ? "-1" : "1";
    const std::string head = o.rawOutput ? "out" : "torch.softmax(out, dim=" + softmaxDim + ")";
    const std::string input1 = o.withInput1 ? ", input_1: Optional[Tensor]" : "";
    // Each product's rows sum to twice the value, so tanh holds them near 0.96: they never
    // sink into subnormals, which would make the products slower than any real encoder.
    std::string work;
    // The assert reads y, which keeps TorchScript from dropping the loop as dead code. It holds
    // because y stays positive.
    if (o.workWidth > 0 && o.workProducts > 0) {
        const std::string w = std::to_string(o.workWidth);
        work = "    m = torch.ones([" + w + ", " + w + "]) * (2.0 / " + w +
               ")\n"
               "    y = torch.ones([t, " +
               w +
               "])\n"
               "    for i in range(" +
               std::to_string(o.workProducts) +
               "):\n"
               "        y = torch.tanh(y @ m)\n"
               "    assert float(y.sum().item()) >= 0.0\n";
    }
    // NaN and infinities are replaced before the integer conversion, so the table index stays in
    // range. The chosen class gets 10 and the others 0, which softmax turns into about 0.9996 when
    // V is 9.
    writeCompiledModel(
        folder / "AudioEncoder.mlmodelc",
        R"(
def forward(self, melspectrogram_features: Tensor, mel_length: Tensor)" +
            input1 + R"() -> Tensor:
    x = melspectrogram_features.reshape(-1)
    t = x.shape[0]
    level = torch.clamp(torch.nan_to_num(torch.round(x * 100.0), 0.0, 63.0, 0.0), 0.0, 63.0).to(4)
    table = torch.tensor([)" +
            tableText + R"(])
    cls = table[level]
    logits = torch.zeros([t, )" +
            std::to_string(V) + R"(]).scatter_(1, cls.unsqueeze(1), 10.0)
)" + work + R"(    out = )" +
            layout + R"(
    return )" +
            head + "\n",
        json{{"inputs",
              o.withInput1
                  ? json::array({ctcFeature("melspectrogram_features", "Float32", featureShape),
                                 ctcFeature("mel_length", "Int32", {1}),
                                 ctcFeature("input_1", "Float16", {1, 1, 1, 1}, true)})
                  : json::array({ctcFeature("melspectrogram_features", "Float32", featureShape),
                                 ctcFeature("mel_length", "Int32", {1})})},
             {"outputs",
              {ctcFeature(o.encoderWithoutHead ? "logits"
                          : o.rawOutput        ? "ctc_head_raw_output"
                                               : "ctc_head_output",
                          "Float32", outShape)}}}
            .dump());

    if (o.withVocabulary) {
        json vocab = json::object();
        for (const auto& [id, piece] : o.vocabulary) {
            vocab[std::to_string(id)] = piece;
        }
        std::ofstream(folder / "vocab.json") << vocab.dump();
    }
    if (o.withTokenizer) {
        json pieces = json::object();
        for (const auto& [id, piece] : o.vocabulary) {
            // The tokenizer needs the reverse map, piece to id. If two ids share a piece, the
            // higher id wins because the map is walked in ascending order.
            pieces[piece] = id;
        }
        const json tokenizer = {
            {"version", "1.0"},
            {"added_tokens", json::array({{{"id", 0}, {"content", "<unk>"}, {"special", true}}})},
            {"normalizer", nullptr},
            {"model", {{"type", "BPE"}, {"vocab", pieces}, {"merges", mergesFor(o.vocabulary)}}}};
        std::ofstream(folder / "tokenizer.json") << tokenizer.dump(1);
    }
    return folder;
}

}  // namespace murmeltide::testing
