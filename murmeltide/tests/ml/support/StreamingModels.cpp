/*
 * Writes folders of tiny TorchScript speech models with their manifests and vocabularies, and
 * makes the audio whose transcript those models yield by plain arithmetic. In the transducer sets
 * the encoder puts a token id in channel 0 of a frame, the decoder echoes the last token as its
 * label, and the joint compares the two through jointRule. The Paraformer and SenseVoice sets read
 * the id from the peak level of 960-sample rows, and the Cohere set counts its decoding steps in a
 * cache. The audio builders and scripts share these scales, so a change to one side needs the same
 * on the other.
 */
#include "StreamingModels.hpp"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "StreamingModelText.hpp"
#include "TinyModels.hpp"

namespace murmeltide::testing {

namespace fs = std::filesystem;
using nlohmann::json;

namespace detail {

// The braces become a JSON object because each inner pair starts with a string. A -1 in the shape
// marks a dimension whose size is left open until the model is called.
json feature(const std::string& name, const std::string& type,
             const std::vector<std::int64_t>& shape) {
    return {{"name", name}, {"dataType", type}, {"shape", shape}};
}

std::string manifest(const std::vector<json>& inputs, const std::vector<json>& outputs) {
    return json{{"inputs", inputs}, {"outputs", outputs}}.dump();
}

// Replaces an existing file and makes missing parent folders. A failed open also leaves the stream
// in a bad state, so the one check after the write covers both.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

// Starts at 1 because id 0 is not a word: toneAudio treats it as silence. Extra pieces are set
// last and so win over a word with the same id.
std::string wordVocabulary(const std::map<std::int64_t, std::string>& extra) {
    json vocab = json::object();
    for (std::size_t k = 1; k < kStreamingWords.size(); ++k) {
        vocab[std::to_string(k)] = kStreamingWords[k];
    }
    for (const auto& [id, piece] : extra) {
        vocab[std::to_string(id)] = piece;
    }
    return vocab.dump();
}

// The word of each encoder frame from mel frames [first, first + frames x 8): the mean of each
// band over the frame's 8 mel frames, the loudest band's group, -1 below `threshold`.
std::string wordsOfMel(const std::string& mel, const std::string& first, const std::string& frames,
                       const std::string& threshold) {
    // The arguments are pasted as script text, so they may be literals or expressions. With first
    // "9" and frames "7" the slice is 9 : 9 + 7 * 8, mel frames 9 to 64. Bands 0 to 7 give word 1
    // and bands 120 to 127 word 16. The four-space indent fits the body of a function.
    return "    m = " + mel + "[0, :, " + first + " : " + first + " + " + frames +
           " * 8].reshape(128, " + frames + R"(, 8).mean(dim=2)
    loud, band = torch.max(m, dim=0)
    word = (torch.div(band, 8, rounding_mode='floor') + 1).to(6)
    word = torch.where(loud > )" +
           threshold + R"(, word, torch.full_like(word, -1.0))
)";
}

}  // namespace detail

using namespace detail;

namespace {

constexpr double kPi = 3.14159265358979323846;

// The Slaney mel scale of the front ends (linear below 1 kHz, logarithmic above).
double hzToMel(double hz) {
    // Below 1 kHz a mel is 200 / 3 Hz, so 1000 Hz is 15 mel; above it, 27 mels multiply the
    // frequency by 6.4, so 6400 Hz is 42 mel.
    const double fSp = 200.0 / 3.0;
    const double minLogHz = 1000.0;
    const double minLogMel = minLogHz / fSp;
    const double logStep = std::log(6.4) / 27.0;
    return hz < minLogHz ? hz / fSp : minLogMel + std::log(hz / minLogHz) / logStep;
}

// The exact inverse of hzToMel, with the same constants and the same break at 15 mel; changing one
// alone would shift the test tones off their bands.
double melToHz(double mel) {
    const double fSp = 200.0 / 3.0;
    const double minLogHz = 1000.0;
    const double minLogMel = minLogHz / fSp;
    const double logStep = std::log(6.4) / 27.0;
    return mel < minLogMel ? mel * fSp : minLogHz * std::exp(logStep * (mel - minLogMel));
}

// The decision of a joint: `label` (float) is the last emitted token, e0/e1/e2 the first three
// channels of the encoder frame. Leaves the decision in `token` (float).
std::string jointRule(std::int64_t blank, std::int64_t silenceToken, std::int64_t maxToken) {
    // Blank is the default, and it ends a frame. With e0 = 3 and e1 = 4, label 9 gives 3, label 3
    // gives 4 and label 4 gives blank, so a frame yields its pair once. A word held over several
    // frames also comes out once, as the label already equals it. A negative e0 marks silence and
    // gives silenceToken unless the label is blank. An e2 above 0.5 overrides the rest and counts
    // up from the label, wrapping to 1 past maxToken, so blank is not reached.
    const std::string b = std::to_string(blank) + ".0";
    return "    token = " + b + R"(
    if e2 > 0.5:
        token = label + 1.0
        if token > )" +
           std::to_string(maxToken) +
           R"(.0:
            token = 1.0
    elif e0 < -0.5:
        if label != )" +
           b +
           R"(:
            token = )" +
           std::to_string(silenceToken) +
           R"(.0
    elif e0 > 0.5 and label != e0 and not (e1 > 0.5 and label == e1):
        token = e0
    elif e1 > 0.5 and label == e0:
        token = e1
)";
}

// Goes between the line that sets `label` and the text of jointRule, which reads these names; it
// fits joints whose encoder argument is called encoder_step.
const char* kEncoderChannels = R"(
    e0 = float(encoder_step[0, 0, 0])
    e1 = float(encoder_step[0, 1, 0])
    e2 = float(encoder_step[0, 2, 0])
)";

}  // namespace

// Aims at the fifth of the word's 8 bands, away from the edges of the group. The 128 band centres
// split the mel range up to 8 kHz into 129 steps, hence the + 1 and the 129. Word 1 takes band 4,
// about 117 Hz, and word 6 band 44, about 1055 Hz.
double toneFrequency(int word) {
    const int band = 8 * (word - 1) + 4;
    const double top = hzToMel(8000.0);
    return melToHz(top * static_cast<double>(band + 1) / 129.0);
}

std::vector<float> toneAudio(const std::vector<ToneSegment>& segments, float amplitude) {
    std::vector<float> audio;
    for (const ToneSegment& s : segments) {
        const auto n = static_cast<std::size_t>(std::llround(s.seconds * 16000.0));
        const double f = s.word > 0 ? toneFrequency(s.word) : 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            audio.push_back(s.word > 0
                                ? amplitude * static_cast<float>(std::sin(
                                                  2.0 * kPi * f * static_cast<double>(i) / 16000.0))
                                : 0.0f);
        }
    }
    return audio;
}

// ---- end of utterance -----------------------------------------------------------------------

void writeEouModelSet(const fs::path& folder, const EouFixtureOptions& o) {
    // encoderFrames is the number of frames the encoder returns per call, preCache the number of
    // trailing mel frames it hands back for the next call.
    struct Geometry {
        std::int64_t encoderFrames, preCache;
    };
    // A chunk name other than the two tested here falls through to 2 frames with a pre-cache of
    // 16.
    const Geometry g = o.chunk == "320ms"    ? Geometry{4, 9}
                       : o.chunk == "1280ms" ? Geometry{16, 16}
                                             : Geometry{2, 16};
    // The encoder reads encoderFrames x groups mel frames from the front of its input: 4 x 16 = 64
    // for "320ms", 16 x 8 = 128 for "1280ms" and 2 x 8 = 16 otherwise. A shorter input would make
    // the reshape fail.
    const std::int64_t groups = g.encoderFrames == 4 ? 16 : 8;  // mel frames per encoder frame
    const std::string T = std::to_string(g.encoderFrames);
    const std::string P = std::to_string(g.preCache);
    const std::string D = std::to_string(kEouHidden);
    fs::create_directories(folder);

    // `after` counts the spoken frames later in the chunk. A silent frame with speech still to
    // come becomes 0, which the joint answers with blank; silence with none to come becomes -1,
    // which can end the utterance. With word 3 in the second of four frames, the result is 0, 3,
    // -1, -1. The caches grow by 1 per call, so a host that feeds them back carries a count of its
    // calls.
    std::string body =
        R"(
def forward(self, audio_signal: Tensor, audio_length: Tensor, pre_cache: Tensor, cache_last_channel: Tensor, cache_last_time: Tensor, cache_last_channel_len: Tensor) -> Tuple[Tensor, Tensor, Tensor, Tensor)" +
        std::string(o.encoderWithoutOutput ? "" : ", Tensor") + R"(]:
    f = audio_signal.size(2)
    m = audio_signal[0, :, : )" +
        T + " * " + std::to_string(groups) + "].reshape(128, " + T + ", " + std::to_string(groups) +
        R"().mean(dim=2)
    loud, band = torch.max(m, dim=0)
    word = (torch.div(band, 8, rounding_mode='floor') + 1).to(6)
    spoken = (loud > -5.0).to(6)
    after = torch.flip(torch.cumsum(torch.flip(spoken, [0]), 0), [0]) - spoken
    quiet = torch.where(after > 0.5, torch.zeros_like(word), torch.full_like(word, -1.0))
    word = torch.where(spoken > 0.5, word, quiet)
    encoded = torch.cat([word.reshape(1, 1, )" +
        T + "), torch.zeros([1, " + std::to_string(kEouHidden - 1) + ", " + T + R"(])], dim=1)
    new_pre_cache = audio_signal[:, :, f - )" +
        P + R"(:]
    return )" +
        std::string(o.encoderWithoutOutput ? "" : "encoded, ") +
        "new_pre_cache, cache_last_channel + 1.0, cache_last_time + 1.0, "
        "cache_last_channel_len + 1\n";
    // Follows the order of the tuple the script returns. encoderWithoutOutput drops encoded_output
    // here and from the script alike, so the two still agree.
    std::vector<json> encoderOutputs;
    if (!o.encoderWithoutOutput) {
        encoderOutputs.push_back(feature("encoded_output", "Float32", {1, kEouHidden, -1}));
    }
    encoderOutputs.push_back(feature("new_pre_cache", "Float32", {1, 128, g.preCache}));
    encoderOutputs.push_back(feature("new_cache_last_channel", "Float32", {17, 1, 70, 512}));
    encoderOutputs.push_back(feature("new_cache_last_time", "Float32", {17, 1, 512, 8}));
    encoderOutputs.push_back(feature("new_cache_last_channel_len", "Int32", {1}));
    writeCompiledModel(folder / "streaming_encoder.mlmodelc", body,
                       manifest({feature("audio_signal", "Float32", {1, 128, -1}),
                                 feature("audio_length", "Int32", {1}),
                                 feature("pre_cache", "Float32", {1, 128, g.preCache}),
                                 feature("cache_last_channel", "Float32", {17, 1, 70, 512}),
                                 feature("cache_last_time", "Float32", {17, 1, 512, 8}),
                                 feature("cache_last_channel_len", "Int32", {1})},
                                encoderOutputs));

    const std::string U = std::to_string(o.decoderSteps);
    // The label sits in the last step, and earlier steps are filled with -7.0. With decoderSteps =
    // 3, channel 0 reads -7, -7, label, so a reader that takes the first step gets a wrong label.
    const std::string steps = o.decoderSteps > 1 ? "torch.cat([torch.full([1, " + D + ", " +
                                                       std::to_string(o.decoderSteps - 1) +
                                                       "], -7.0), last], dim=2)"
                                                 : "last";
    // Channel 0 of the output is the token just fed in, which the joint reads back as `label`. The
    // two states grow by different amounts, 1.0 and 0.5, so swapping them shows in their values.
    writeCompiledModel(
        folder / "decoder.mlmodelc",
        R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    label = targets.to(6).reshape(1, 1, 1)
    last = torch.cat([label, torch.zeros([1, )" +
            std::to_string(kEouHidden - 1) + R"(, 1])], dim=1)
    return )" +
            steps + ", h_in + 1.0, c_in + 0.5\n",
        manifest(
            {feature("targets", "Int32", {1, 1}), feature("target_length", "Int32", {1}),
             feature("h_in", "Float32", {1, 1, 640}), feature("c_in", "Float32", {1, 1, 640})},
            {feature("decoder", "Float32", {1, kEouHidden, o.decoderSteps}),
             feature("h_out", "Float32", {1, 1, 640}), feature("c_out", "Float32", {1, 1, 640})}));

    // Blank is 1026, silence after a word answers 1024, and counting stops at 999. The vocabulary
    // written at the end names 1024 and 1026 as `<EOU>` and `<blank>`.
    const std::string rule = jointRule(1026, 1024, 999);
    writeCompiledModel(folder / "joint_decision.mlmodelc",
                       std::string(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Tensor:
    label = float(decoder_step[0, 0, 0]))") +
                           kEncoderChannels + rule +
                           "    return torch.full([1, 1, 1], token).to(3)\n",
                       manifest({feature("encoder_step", "Float32", {1, kEouHidden, 1}),
                                 feature("decoder_step", "Float32", {1, kEouHidden, 1})},
                                {feature("token_id", "Int32", {1, 1, 1})}));
    // Decoder and joint in one model: the label comes straight from targets, while the rule and
    // the state steps are those of the separate pair, so both routes give the same tokens.
    if (o.withFused) {
        writeCompiledModel(
            folder / "decoder_joint_decision_fused.mlmodelc",
            std::string(R"(
def forward(self, targets: Tensor, h_in: Tensor, c_in: Tensor, encoder_step: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    label = float(targets[0, 0]))") +
                kEncoderChannels + rule +
                "    return torch.full([1, 1, 1], token).to(3), h_in + 1.0, c_in + 0.5\n",
            manifest(
                {feature("targets", "Int32", {1, 1}), feature("h_in", "Float32", {1, 1, 640}),
                 feature("c_in", "Float32", {1, 1, 640}),
                 feature("encoder_step", "Float32", {1, kEouHidden, 1})},
                {feature("token_id", "Int32", {1, 1, 1}), feature("h_out", "Float32", {1, 1, 640}),
                 feature("c_out", "Float32", {1, 1, 640})}));
    }
    writeText(folder / "vocab.json", wordVocabulary({{1024, "<EOU>"}, {1026, "<blank>"}}));
}

// ---- Nemotron -------------------------------------------------------------------------------

void writeNemotronModelSet(const fs::path& folder, const NemotronFixtureOptions& o) {
    // A mel frame is 10 ms and an encoder frame 8 of them: 560 ms give 56 mel frames and 7 encoder
    // frames. Both divisions round down, so chunkMs should be a multiple of 80.
    const std::int64_t chunk = o.chunkMs / 10;
    const std::int64_t frames = chunk / 8;
    const std::string T = std::to_string(frames);
    // One more than the vocab_size in the metadata, since the logits also need a place for blank,
    // which has the last id.
    const std::int64_t vocabulary = kNemotronBlank + 1;
    fs::create_directories(folder);
    const json metadata = {{"sample_rate", 16000},
                           {"mel_features", 128},
                           {"chunk_mel_frames", chunk},
                           {"chunk_ms", o.chunkMs},
                           {"pre_encode_cache", 9},
                           {"total_mel_frames", chunk + 9},
                           {"vocab_size", kNemotronBlank},
                           {"blank_idx", kNemotronBlank},
                           {"encoder_dim", 16},
                           {"decoder_hidden", 8},
                           {"decoder_layers", 2},
                           {"cache_channel_shape", {1, 2, 4, 16}},
                           {"cache_time_shape", {1, 2, 16, 3}}};
    // An override replaces the whole file and is written unparsed, so it may hold text that is not
    // valid JSON.
    writeText(folder / "metadata.json",
              o.metadataOverride.empty() ? metadata.dump(2) : o.metadataOverride);
    writeText(folder / "tokenizer.json", wordVocabulary({}));

    // Not run by the recogniser (it has its own front end); the set carries it.
    writeCompiledModel(folder / "preprocessor.mlmodelc", R"(
def forward(self, audio_signal: Tensor) -> Tensor:
    return audio_signal * 1.0
)",
                       manifest({feature("audio_signal", "Float32", {1, -1})},
                                {feature("mel", "Float32", {1, -1})}));

    // The first 9 mel frames are the pre-encode cache and are skipped, so the words come from the
    // new chunk alone. The 16 channels are the word, a zero, the neverBlank flag and 13 zeros.
    // With the flag set, e2 is 1 and the joint goes on counting up, so a decoding loop needs its
    // own limit on tokens per frame to leave a frame.
    writeCompiledModel(
        folder / "encoder" / "encoder_int8.mlmodelc",
        R"(
def forward(self, mel: Tensor, mel_length: Tensor, cache_channel: Tensor, cache_time: Tensor, cache_len: Tensor) -> Tuple[Tensor, Tensor, Tensor, Tensor]:
)" + wordsOfMel("mel", "9", T, "-5.0") +
            "    encoded = torch.cat([word.reshape(1, 1, " + T + "), torch.zeros([1, 1, " + T +
            "]), torch.full([1, 1, " + T + "], " + (o.neverBlank ? "1.0" : "0.0") +
            "), torch.zeros([1, 13, " + T + R"(])], dim=1)
    return encoded, cache_channel + 1.0, cache_time + 1.0, cache_len + 1
)",
        manifest(
            {feature("mel", "Float32", {1, 128, chunk + 9}), feature("mel_length", "Int32", {1}),
             feature("cache_channel", "Float32", {1, 2, 4, 16}),
             feature("cache_time", "Float32", {1, 2, 16, 3}), feature("cache_len", "Int32", {1})},
            {feature("encoded", "Float32", {1, 16, frames}),
             feature("cache_channel_out", "Float32", {1, 2, 4, 16}),
             feature("cache_time_out", "Float32", {1, 2, 16, 3}),
             feature("cache_len_out", "Int32", {1})}));

    // Silence maps to blank here, so quiet frames add no token and leave the label as it was.
    const std::string rule = jointRule(kNemotronBlank, kNemotronBlank, kNemotronBlank - 1);
    // A row with 1.0 at the chosen token and 0.0 elsewhere, so picking the largest logit gives
    // back the token of the rule.
    const std::string logits = "    logits = (torch.arange(" + std::to_string(vocabulary) +
                               ") == int(token)).to(6).reshape(1, 1, 1, " +
                               std::to_string(vocabulary) + ")\n";
    // The same three channels as kEncoderChannels, read from an argument named `encoder`.
    const char* channels = R"(
    e0 = float(encoder[0, 0, 0])
    e1 = float(encoder[0, 1, 0])
    e2 = float(encoder[0, 2, 0])
)";
    writeCompiledModel(
        folder / "decoder.mlmodelc", R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    label = token.to(6).reshape(1, 1, 1)
    return torch.cat([label, torch.zeros([1, 7, 1])], dim=1), h_in + 1.0, c_in + 0.5
)",
        manifest({feature("token", "Int32", {1, 1}), feature("token_length", "Int32", {1}),
                  feature("h_in", "Float32", {2, 1, 8}), feature("c_in", "Float32", {2, 1, 8})},
                 {feature("decoder_out", "Float32", {1, 8, 1}),
                  feature("h_out", "Float32", {2, 1, 8}), feature("c_out", "Float32", {2, 1, 8})}));
    writeCompiledModel(folder / "joint.mlmodelc",
                       std::string(R"(
def forward(self, encoder: Tensor, decoder: Tensor) -> Tensor:
    label = float(decoder[0, 0, 0]))") +
                           channels + rule + logits + "    return logits\n",
                       manifest({feature("encoder", "Float32", {1, 16, 1}),
                                 feature("decoder", "Float32", {1, 8, 1})},
                                {feature("logits", "Float32", {1, 1, 1, vocabulary})}));
    // The fused model takes its label from the token input and shares rule, logits and state steps
    // with the separate decoder and joint.
    if (o.withFused) {
        writeCompiledModel(
            folder / "decoder_joint.mlmodelc",
            std::string(R"(
def forward(self, token: Tensor, token_length: Tensor, h_in: Tensor, c_in: Tensor, encoder: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    label = float(token[0, 0]))") +
                channels + rule + logits + "    return logits, h_in + 1.0, c_in + 0.5\n",
            manifest(
                {feature("token", "Int32", {1, 1}), feature("token_length", "Int32", {1}),
                 feature("h_in", "Float32", {2, 1, 8}), feature("c_in", "Float32", {2, 1, 8}),
                 feature("encoder", "Float32", {1, 16, 1})},
                {feature("logits", "Float32", {1, 1, 1, vocabulary}),
                 feature("h_out", "Float32", {2, 1, 8}), feature("c_out", "Float32", {2, 1, 8})}));
    }
}

// ---- unified --------------------------------------------------------------------------------

namespace {

// Encodes a word as the length of a loud run, placed on the run's last frame: three loud frames
// give 0, 0, 3. A frame is loud if at least 5 of its 8 mel frames peak above 0.25. The run also
// ends at the valid length, and words are capped at 16. With twoTokens the second channel holds
// the length plus one, so the run of three yields 3 and then 4. Mel frames beyond a multiple of 8
// are ignored.
void writeUnifiedEncoder(const fs::path& model, std::int64_t melFrames, bool twoTokens) {
    const std::int64_t frames = melFrames / 8;
    const std::string T = std::to_string(frames);
    writeCompiledModel(model,
                       R"(
def forward(self, mel: Tensor, mel_length: Tensor) -> Tuple[Tensor, Tensor]:
    t_all = )" + T + R"(
    valid = min(int(mel_length[0]) // 8, t_all)
    m = mel[0, :, : t_all * 8]
    loud_mel = (torch.amax(m, dim=0) > 0.25).to(6)
    loud = loud_mel.reshape(t_all, 8).sum(dim=1) >= 5.0
    word = torch.zeros([t_all])
    second = torch.zeros([t_all])
    run = 0.0
    for t in range(valid):
        if bool(loud[t]):
            run = run + 1.0
            ends = t + 1 >= valid
            if not ends:
                ends = not bool(loud[t + 1])
            if ends:
                word[t] = min(run, 16.0)
                if )" + std::string(twoTokens ? "True" : "False") +
                           R"(:
                    second[t] = min(run, 15.0) + 1.0
        else:
            run = 0.0
    encoder = torch.cat([word.reshape(1, 1, )" +
                           T + "), second.reshape(1, 1, " + T + "), torch.zeros([1, " +
                           std::to_string(kUnifiedEncoderDim - 2) + ", " + T +
                           R"(])], dim=1)
    return encoder, torch.div(mel_length, 8, rounding_mode='floor').to(3)
)",
                       manifest({feature("mel", "Float32", {1, 128, melFrames}),
                                 feature("mel_length", "Int32", {1})},
                                {feature("encoder", "Float32", {1, kUnifiedEncoderDim, frames}),
                                 feature("encoder_length", "Int32", {1})}));
}

}  // namespace

void writeUnifiedModelSet(const fs::path& folder, const UnifiedFixtureOptions& o) {
    fs::create_directories(folder);
    // (left + chunk + right) frames of 1280 samples; the mel frames are samples / 160 + 1.
    const std::vector<std::pair<std::string, std::int64_t>> variants = {
        {"70_13_13", 96}, {"70_7_7", 84}, {"70_2_2", 74}, {"70_7_1", 78}};
    for (const auto& [variant, frames] : variants) {
        // The 96 frames of 70_13_13 give 96 x 8 + 1 = 769 mel frames; the encoder divides by 8
        // again and drops the extra one.
        const std::int64_t melFrames = frames * 1280 / 160 + 1;
        writeUnifiedEncoder(
            folder / ("parakeet_unified_encoder_streaming_" + variant + "_int8.mlmodelc"),
            melFrames, o.twoTokensPerWord);
        // The int8 streaming encoders are there in either case; without this option a host that
        // asks for the other precision finds no file.
        if (o.fp16Streaming) {
            writeUnifiedEncoder(
                folder / ("parakeet_unified_encoder_streaming_" + variant + ".mlmodelc"), melFrames,
                o.twoTokensPerWord);
        }
    }
    // 1501 mel frames are 15 seconds, 240000 / 160 + 1, and make 187 encoder frames.
    writeUnifiedEncoder(folder / "parakeet_unified_encoder_int8.mlmodelc", 1501,
                        o.twoTokensPerWord);
    writeUnifiedEncoder(folder / "parakeet_unified_encoder.mlmodelc", 1501, o.twoTokensPerWord);

    // The label fills the first of 640 channels, the place the joint reads.
    writeCompiledModel(
        folder / "parakeet_unified_decoder.mlmodelc", R"(
def forward(self, targets: Tensor, target_length: Tensor, h_in: Tensor, c_in: Tensor) -> Tuple[Tensor, Tensor, Tensor]:
    label = targets.to(6).reshape(1, 1, 1)
    return torch.cat([label, torch.zeros([1, 639, 1])], dim=1), h_in + 1.0, c_in + 0.5
)",
        manifest(
            {feature("targets", "Int32", {1, 1}), feature("target_length", "Int32", {1}),
             feature("h_in", "Float32", {2, 1, 640}), feature("c_in", "Float32", {2, 1, 640})},
            {feature("decoder", "Float32", {1, 640, 1}), feature("h_out", "Float32", {2, 1, 640}),
             feature("c_out", "Float32", {2, 1, 640})}));
    // Blank and silence share id 1024, so a frame without a word emits nothing. Blank has
    // probability 0.5 and a real token 0.875; both are exact in binary, so a test can compare them
    // without a tolerance.
    writeCompiledModel(folder / "parakeet_unified_joint_decision_single_step.mlmodelc",
                       std::string(R"(
def forward(self, encoder_step: Tensor, decoder_step: Tensor) -> Tuple[Tensor, Tensor]:
    label = float(decoder_step[0, 0, 0]))") +
                           kEncoderChannels + jointRule(1024, 1024, 999) + R"(
    prob = 0.5
    if token != 1024.0:
        prob = 0.875
    return torch.full([1, 1, 1], token).to(3), torch.full([1, 1, 1], prob)
)",
                       manifest({feature("encoder_step", "Float32", {1, kUnifiedEncoderDim, 1}),
                                 feature("decoder_step", "Float32", {1, 640, 1})},
                                {feature("token_id", "Int32", {1, 1, 1}),
                                 feature("token_prob", "Float32", {1, 1, 1})}));
    writeText(folder / "vocab.json", wordVocabulary({{1024, "<blank>"}}));
    writeText(folder / "metadata.json",
              json{{"sample_rate", 16000}, {"frame_samples", 1280}, {"mel_features", 128}}.dump());
}

// Word n is n encoder frames of one fixed tone followed by 2 silent frames; 0 or less is 4 silent
// frames. Only the length carries the word, not the pitch: {3, 0} gives 3840 loud and 7680 silent
// samples. Equal neighbours come out once, because the joint answers blank while the label is
// still that word.
std::vector<float> unifiedAudio(const std::vector<int>& words) {
    std::vector<float> audio;
    const double f = toneFrequency(6);
    for (int word : words) {
        const std::size_t loud = word > 0 ? static_cast<std::size_t>(word) * 1280 : 0;
        for (std::size_t i = 0; i < loud; ++i) {
            audio.push_back(0.3f * static_cast<float>(
                                       std::sin(2.0 * kPi * f * static_cast<double>(i) / 16000.0)));
        }
        audio.insert(audio.end(), word > 0 ? 2 * 1280 : 4 * 1280, 0.0f);
    }
    return audio;
}

// ---- Paraformer -----------------------------------------------------------------------------

void writeParaformerModelSet(const fs::path& folder, const ParaformerFixtureOptions& o) {
    fs::create_directories(folder);
    // Three special pieces plus the words without entry 0, which is skipped: size - 1 + 3 = size +
    // 2.
    const std::int64_t vocabulary = static_cast<std::int64_t>(kParaformerWords.size()) + 2;
    const std::string V = std::to_string(vocabulary);
    const std::string extension = o.asPackages ? ".mlpackage" : ".mlmodelc";
    const auto at = [&](const std::string& stem) { return folder / (stem + extension); };

    // One row per 960 samples, with the peak in column 0; a shorter rest is dropped. The division
    // by 32768 expects samples in the 16-bit range, so a wave of amplitude 0.5 has to arrive
    // scaled to about 16384.
    writeCompiledModel(at("ParaformerPreprocessor"), R"(
def forward(self, waveform: Tensor) -> Tensor:
    t = waveform.size(1) // 960
    x = waveform[:, : t * 960].reshape(t, 960) / 32768.0
    peak = torch.amax(x.abs(), dim=1)
    return torch.cat([peak.reshape(1, t, 1), torch.zeros([1, t, 559])], dim=2)
)",
                       manifest({feature("waveform", "Float32", {1, -1})},
                                {feature("features", "Float32", {1, -1, 560})}));
    // Channel 0 is the token id and channel 1 the loudness flag. A peak of 0.5 gives round(5) + 2
    // = 7: level 1 becomes id 3, the first after the special pieces. Peaks up to 0.05 count as
    // silence and give 0 in both.
    const std::string encoder = R"(
def forward(self, speech: Tensor, speech_lengths: Tensor) -> Tensor:
    b = speech.size(1)
    peak = speech[0, :, 0]
    loud = (peak > 0.05).to(6)
    token = (torch.round(peak * 10.0) + 2.0) * loud
    return torch.cat([token.reshape(1, b, 1), loud.reshape(1, b, 1), torch.zeros([1, b, 510])], dim=2)
)";
    const std::string encoderManifest = manifest(
        {feature("speech", "Float32", {1, -1, 560}), feature("speech_lengths", "Int32", {1})},
        {feature("enc_out", "Float32", {1, -1, 512})});
    writeCompiledModel(at("ParaformerEncoder"), encoder, encoderManifest);
    writeCompiledModel(at("ParaformerEncoder_int8"), encoder, encoderManifest);
    // A loud row weighs 0.5, so the two rows of one level add up to 1.0, the weight of one token.
    writeCompiledModel(at("ParaformerCifAlphas"), R"(
def forward(self, enc_out: Tensor) -> Tensor:
    return enc_out[:, :, 1] * 0.5
)",
                       manifest({feature("enc_out", "Float32", {1, -1, 512})},
                                {feature("alphas", "Float32", {1, -1})}));
    // Expects ac to hold encoder rows weighted by the alphas: two rows of id 7 at 0.5 add up to 7
    // again. Rounding absorbs small errors, and the clamp keeps the id inside the vocabulary. Rows
    // from tn on become id 0. The half variant differs just in the type of its logits, 5 in the
    // script for Float16 and 6 for Float32.
    const auto decoder = [&](const std::string& stem, bool half) {
        writeCompiledModel(
            at(stem),
            R"(
def forward(self, enc: Tensor, elen: Tensor, ac: Tensor, tn: Tensor) -> Tensor:
    ids = torch.clamp(torch.round(ac[0, :, 0]), 0.0, )" +
                std::to_string(vocabulary - 1) + R"(.0).to(4)
    k = torch.arange(128)
    ids = torch.where(k < tn[0].to(4), ids, torch.zeros_like(ids))
    return (ids.reshape(128, 1) == torch.arange()" +
                V + ").reshape(1, " + V + ")).to(" + (half ? "5" : "6") + ").reshape(1, 128, " + V +
                ")\n",
            manifest({feature("enc", "Float32", {1, 512, 512}), feature("elen", "Int32", {1}),
                      feature("ac", "Float32", {1, 128, 512}), feature("tn", "Int32", {1})},
                     {feature("logits", half ? "Float16" : "Float32", {1, 128, vocabulary})}));
    };
    decoder("ParaformerDecoder", false);
    decoder("ParaformerDecoder_int8", true);

    // Here the vocabulary is an array, so the position is the id; the order of the pushes has to
    // match the + 2 in the encoder.
    json vocab = json::array({"<blank>", "<s>", "</s>"});
    for (std::size_t k = 1; k < kParaformerWords.size(); ++k) {
        vocab.push_back(kParaformerWords[k]);
    }
    writeText(folder / "vocab.json", vocab.dump());
}

// A level lasts two rows of 960 samples and is followed by one silent row; 0 or less gives two
// silent rows. The wave starts at its crest, and 440 Hz makes 11 whole cycles in 400 samples, so a
// crest falls on samples 0, 400, 800, 1200 and 1600. Both rows therefore peak at level / 10.
std::vector<float> paraformerAudio(const std::vector<int>& levels) {
    std::vector<float> audio;
    for (int level : levels) {
        if (level <= 0) {
            audio.insert(audio.end(), 1920, 0.0f);
            continue;
        }
        const float amplitude = static_cast<float>(level) / 10.0f;
        for (int i = 0; i < 1920; ++i) {
            audio.push_back(amplitude * static_cast<float>(
                                            std::sin(2.0 * kPi * 440.0 * i / 16000.0 + kPi / 2)));
        }
        audio.insert(audio.end(), 960, 0.0f);
    }
    return audio;
}

// ---- SenseVoice -----------------------------------------------------------------------------

void writeSenseVoiceModelSet(const fs::path& folder, const SenseVoiceFixtureOptions& o) {
    fs::create_directories(folder);
    // Entry 0 of the list is not a word. Word ids run from kSenseVoiceFirstWordId upwards, and
    // `beyond` is the id right after the last. The fixed 25055 of the full-width case has to stay
    // above it.
    const std::int64_t words = static_cast<std::int64_t>(kSenseVoiceWords.size()) - 1;
    const std::int64_t beyond = kSenseVoiceFirstWordId + words;
    const std::int64_t vocabulary = o.fullWidthBlocks > 0 ? 25055 : beyond + 1;
    const std::string V = std::to_string(vocabulary);
    const std::string extension = o.asPackages ? ".mlpackage" : ".mlmodelc";
    const auto at = [&](const std::string& stem) { return folder / (stem + extension); };
    const std::string featureType = o.halfFeatures ? "Float16" : "Float32";

    // The script's cast, 5 or 6, has to match the type the manifest names in featureType.
    writeCompiledModel(at("SenseVoicePreprocessor"),
                       R"(
def forward(self, waveform: Tensor) -> Tensor:
    t = waveform.size(1) // 960
    x = waveform[:, : t * 960].reshape(t, 960) / 32768.0
    peak = torch.amax(x.abs(), dim=1)
    return torch.cat([peak.reshape(1, t, 1), torch.zeros([1, t, 559])], dim=2).to()" +
                           std::string(o.halfFeatures ? "5" : "6") + ")\n",
                       manifest({feature("waveform", "Float32", {1, -1})},
                                {feature("features", featureType, {1, -1, 560})}));
    // SenseVoice-Small's widths on every row of the bucket (weights of zero keep the answer).
    const std::string fullWidth = o.fullWidthBlocks <= 0
                                      ? std::string()
                                      : R"(    h = torch.mm(speech[0], torch.zeros([560, 512]))
    wqkv = torch.zeros([512, 1536])
    wo = torch.zeros([512, 512])
    w1 = torch.zeros([512, 2048])
    w2 = torch.zeros([2048, 512])
    for _ in range()" + std::to_string(o.fullWidthBlocks) +
                                            R"():
        qkv = torch.mm(h, wqkv)
        q = qkv[:, 0:512].reshape(b, 4, 128).transpose(0, 1)
        k = qkv[:, 512:1024].reshape(b, 4, 128).transpose(0, 1)
        v = qkv[:, 1024:1536].reshape(b, 4, 128).transpose(0, 1)
        att = torch.softmax(torch.bmm(q, k.transpose(1, 2)) * 0.088388, dim=2)
        h = h + torch.mm(torch.bmm(att, v).transpose(0, 1).reshape(b, 512), wo)
        h = h + torch.mm(torch.relu(torch.mm(h, w1)), w2)
    head = torch.mm(h, torch.zeros([512, )" +
                                            V + R"(]))
    logits = logits + torch.cat([torch.zeros([4, )" +
                                            V + R"(]), head]) * 0.0
)";
    // Four tag rows come before the b audio rows, so the output has b + 4. Language 0 gives tag 1
    // and others 2; textnorm 15 gives tag 3 and others 4. Level 1 becomes the first word id, level
    // 0 blank. Rows from speech_lengths on get `beyond`, so text decoded past the true length
    // shows up as an extra piece. The full-width part adds to the logits in Float32, which is why
    // the cast to the output type comes last.
    const auto encoder = [&](const std::string& stem, bool half) {
        writeCompiledModel(
            at(stem),
            R"(
def forward(self, speech: Tensor, speech_lengths: Tensor, language: Tensor, textnorm: Tensor) -> Tensor:
    b = speech.size(1)
    level = torch.round(speech[0, :, 0] * 10.0)
    ids = torch.where(level > 0.5, level + )" +
                std::to_string(kSenseVoiceFirstWordId - 1) + R"(.0, torch.zeros_like(level))
    rows = torch.arange(b)
    ids = torch.where(rows >= speech_lengths[0].to(4), torch.full_like(ids, )" +
                std::to_string(beyond) + R"(.0), ids)
    lang = torch.where(language[0] == 0, torch.tensor(1.0), torch.tensor(2.0))
    norm = torch.where(textnorm[0] == 15, torch.tensor(3.0), torch.tensor(4.0))
    tags = torch.stack([lang, norm, torch.tensor(5.0), torch.tensor(0.0)])
    all = torch.cat([tags, ids]).to(4)
    logits = (all.reshape(b + 4, 1) == torch.arange()" +
                V + ").reshape(1, " + V + ")).to(" +
                (fullWidth.empty() ? std::string(half ? "5" : "6") : "6") + ")\n" + fullWidth +
                "    return logits.to(" + (half ? "5" : "6") + ").reshape(1, b + 4, " + V + ")\n",
            manifest({feature("speech", "Float32", {1, -1, 560}),
                      feature("speech_lengths", "Int32", {1}), feature("language", "Int32", {1}),
                      feature("textnorm", "Int32", {1})},
                     {feature("ctc_logits", half ? "Float16" : "Float32", {1, -1, vocabulary})}));
    };
    encoder("SenseVoiceSmall", false);
    encoder("SenseVoiceSmall_int8", true);
    encoder("SenseVoiceSmall_fp32", false);

    // An object keyed by id, with a key that is not one.
    json vocab = {{"0", "<blank>"},     {"1", "<|zh|>"},     {"2", "<|en|>"}, {"3", "<|woitn|>"},
                  {"4", "<|withitn|>"}, {"5", "<|Speech|>"}, {"x", "ignored"}};
    // k counts from 1, hence the - 1: word 1 gets kSenseVoiceFirstWordId itself, the id the
    // encoder gives level 1.
    for (std::int64_t k = 1; k <= words; ++k) {
        vocab[std::to_string(kSenseVoiceFirstWordId + k - 1)] =
            kSenseVoiceWords[static_cast<std::size_t>(k)];
    }
    vocab[std::to_string(beyond)] = "\u2581beyond";
    writeText(folder / "vocab.json", vocab.dump());
}

// One row of 960 samples per level with no gap between them. CTC decoding merges equal neighbours,
// so a repeated word needs a 0 in between, as in {3, 0, 3}. The wave restarts at its crest for
// each level, so the row peaks at level / 10.
std::vector<float> senseVoiceAudio(const std::vector<int>& levels) {
    std::vector<float> audio;
    for (int level : levels) {
        const float amplitude = static_cast<float>(level) / 10.0f;
        for (int i = 0; i < 960; ++i) {
            audio.push_back(amplitude * static_cast<float>(
                                            std::sin(2.0 * kPi * 440.0 * i / 16000.0 + kPi / 2)));
        }
    }
    return audio;
}

// ---- Cohere ---------------------------------------------------------------------------------

void writeCohereModelSet(const fs::path& folder) {
    fs::create_directories(folder);
    // The hidden states carry nothing but the number of words to decode: one per 500 feature
    // frames, so 1700 frames give 3 and the full 3500 give 7.
    writeCompiledModel(folder / "cohere_encoder.mlmodelc", R"(
def forward(self, input_features: Tensor, feature_length: Tensor) -> Tensor:
    n = torch.div(feature_length[0], 500, rounding_mode='floor').to(6)
    return torch.zeros([1, 438, 4]) + n
)",
                       manifest({feature("input_features", "Float32", {1, 128, 3500}),
                                 feature("feature_length", "Int32", {1})},
                                {feature("hidden_states", "Float32", {1, 438, 4})}));
    // The half variant has Float16 masks and caches and an attention mask fixed at 108 entries; in
    // the other one the mask's length is open, since it grows with the position.
    const auto decoder = [&](const std::string& file, bool half) {
        const std::string type = half ? "Float16" : "Float32";
        std::string args, outs;
        std::vector<json> inputs = {feature("input_id", "Int32", {1, 1}),
                                    feature("position_id", "Int32", {1, 1}),
                                    feature("encoder_hidden_states", "Float32", {1, 438, 4}),
                                    feature("cross_attention_mask", type, {1, 1, 1, 438}),
                                    feature("attention_mask", type, {1, 1, 1, half ? 108 : -1})};
        std::vector<json> outputs = {feature("logits", "Float32", {1, 1, 40})};
        // Inputs, arguments and outputs are built in the same loop, so k and v alternate in one
        // order throughout. The first key cache is returned as `marked`, the copy that carries the
        // new mark; the others pass through unchanged.
        for (int i = 0; i < 8; ++i) {
            const std::string k = "k_cache_" + std::to_string(i),
                              v = "v_cache_" + std::to_string(i);
            args += ", " + k + ": Tensor, " + v + ": Tensor";
            outs += i == 0 ? ", marked, " + v : ", " + k + ", " + v;
            inputs.push_back(feature(k, type, {1, 8, 108, 128}));
            inputs.push_back(feature(v, type, {1, 8, 108, 128}));
            outputs.push_back(feature(k + "_out", type, {1, 8, 108, 128}));
            outputs.push_back(feature(v + "_out", type, {1, 8, 108, 128}));
        }
        std::string tuple = "Tuple[Tensor";
        // Eight key and eight value caches follow the logits.
        for (int i = 0; i < 16; ++i)
            tuple += ", Tensor";
        tuple += "]";
        // A wrong mask (shape or masked count) answers id 1 instead of a word.
        const std::string maskCheck =
            half ? "ok = torch.tensor(attention_mask.size(3) == 108) & ((attention_mask[0, 0, 0] < "
                   "-5000.0).sum() == 107 - pos)"
                 : "ok = (attention_mask.size(3) == pos + 1) & ((attention_mask != 0).sum() == 0)";
        // A call marks its position in k_cache_0, so `written` counts the earlier calls whose
        // cache was fed back. With n = 3, positions 9, 10 and 11 answer ids 20, 21 and 22, and
        // position 12 answers 3, the end. If the cache is not carried over, the count stays behind
        // and the words come out wrong. The half variant wants 107 - pos entries below -5000, so
        // 98 at position 9; the other wants pos + 1 entries, all zero.
        writeCompiledModel(folder / file,
                           R"(
def forward(self, input_id: Tensor, position_id: Tensor, encoder_hidden_states: Tensor, cross_attention_mask: Tensor, attention_mask: Tensor)" +
                               args + ") -> " + tuple + R"(:
    pos = position_id[0, 0].to(4)
    written = (k_cache_0[0, 0, :, 0] != 0).sum().to(4)
    n = encoder_hidden_states[0, 0, 0].to(4)
    word = written - 9
    )" + maskCheck + R"(
    choice = torch.where(word >= n, torch.tensor(3), word + 20)
    choice = torch.where(ok, choice, torch.tensor(1))
    logits = (torch.arange(40) == choice).to(6).reshape(1, 1, 40)
    marked = k_cache_0.clone()
    marked[0, 0, pos, 0] = 1.0
    return (logits)" + outs + ")\n",
                           manifest(inputs, outputs));
    };
    decoder("cohere_decoder_cache_external_v2.mlmodelc", true);
    decoder("cohere_decoder_cache_external.mlmodelc", false);
    json vocab = {{"0", "<unk>"}, {"1", "<|bad|>"}, {"3", "<|endoftext|>"}, {"x", "skipped"}};
    // This list is used from entry 0, which gets id 20, matching the `word + 20` of the decoder.
    for (std::size_t k = 0; k < kCohereWords.size(); ++k) {
        vocab[std::to_string(20 + k)] = kCohereWords[k];
    }
    writeText(folder / "vocab.json", vocab.dump());
}

}  // namespace murmeltide::testing
