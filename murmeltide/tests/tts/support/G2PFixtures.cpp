/*
 * Writes TorchScript source and JSON manifests for two encoder-decoder pairs whose output can be
 * worked out by hand. Both encoders pass the token ids through as floats of shape [1, n, 1], so
 * the hidden states are the input ids themselves. Each decoder takes its step from m, the length
 * of the decoder input, and sets a single logit to 1.0. The variant is resolved while the source
 * text is put together, so a written model has one fixed behaviour.
 */
#include "G2PFixtures.hpp"

#include <fstream>

#include "TinyModels.hpp"

namespace murmeltide::testing {

namespace fs = std::filesystem;

namespace {

const char* kEncoderManifest = R"({
  "inputs": [{"name": "input_ids", "dataType": "Int32", "shape": [1, -1]}],
  "outputs": [{"name": "encoder_hidden_states", "dataType": "Float32", "shape": [1, -1, 1]}]
})";

// An empty vector gives "[]". TorchScript types a bare empty list as List[Tensor], which is why
// the source built from this annotates seq as List[int].
std::string listLiteral(const std::vector<int>& values) {
    std::string s = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        s += (i ? ", " : "") + std::to_string(values[i]);
    return s + "]";
}

}  // namespace

void writeEnglishG2P(const fs::path& folder, const std::string& variant) {
    fs::create_directories(folder);
    // An ofstream does not create folders, so create_directories has to run first. Id 8 ("ab") has
    // no phoneme entry, and the key "x1" is not a number.
    std::ofstream(folder / "g2p_vocab.json") << R"({
  "grapheme_to_id": {"h": 4, "e": 5, "l": 6, "o": 7, "ab": 8, "x": 9},
  "id_to_phoneme": {"4": "h", "5": "ɛ", "6": "l", "7": "oʊ", "39": "MARK", "x1": "ignored", "+9": "ks"},
  "bos_token_id": 1, "eos_token_id": 2, "unk_token_id": 3, "comment": "other keys are ignored"
})";
    writeCompiledModel(folder / "G2PEncoder.mlmodelc", R"(
def forward(self, input_ids: Tensor) -> Tensor:
    return input_ids.to(dtype=6).unsqueeze(2)
)",
                       kEncoderManifest);
    // Step m = 1 reads hidden state 1, so position 0 of the encoder input is not echoed. With ids
    // 1, 4, 5, 2 the steps give 4, 5, 2, and from m = 4 on the fallback 2, the end token.
    std::string next;
    if (variant == "endless")
        next = "    nxt = 4\n";
    else
        next =
            "    nxt = 2\n    if m < n:\n        nxt = int(encoder_hidden_states[0, m, "
            "0].item())\n";
    // "short" shrinks the logits to [1, 1, 40] and marks row 0 instead of row m - 1. Width 40
    // leaves 39, the marker id, as the last valid index.
    const std::string rows = variant == "short" ? "1" : "m";
    const std::string row = variant == "short" ? "0" : "m - 1";
    writeCompiledModel(folder / "G2PDecoder.mlmodelc", R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, position_ids: Tensor, causal_mask: Tensor) -> Tensor:
    m = decoder_input_ids.size(1)
    n = encoder_hidden_states.size(1)
    expected_positions = torch.arange(2, m + 2, dtype=4).unsqueeze(0)
    expected_mask = torch.triu(torch.ones([m, m], dtype=6), diagonal=1) * -10000.0
    ok = bool(torch.equal(position_ids.to(dtype=4), expected_positions)) and bool(torch.equal(causal_mask[0], expected_mask))
)" + next + R"(    if not ok:
        nxt = 39
    logits = torch.zeros([1, )" + rows + R"(, 40], dtype=6)
    logits[0, )" + row + R"(, nxt] = 1.0
    return logits
)",
                       R"({
  "inputs": [
    {"name": "decoder_input_ids", "dataType": "Int32", "shape": [1, -1]},
    {"name": "encoder_hidden_states", "dataType": "Float32", "shape": [1, -1, 1]},
    {"name": "position_ids", "dataType": "Int32", "shape": [1, -1]},
    {"name": "causal_mask", "dataType": "Float32", "shape": [1, -1, -1]}
  ],
  "outputs": [{"name": "logits", "dataType": "Float32", "shape": [1, -1, 40]}]
})");
}

void writeMultilingualG2P(const fs::path& folder, const std::string& variant,
                          const std::vector<int>& tokens) {
    writeCompiledModel(folder / "MultilingualG2PEncoder.mlmodelc", R"(
def forward(self, input_ids: Tensor, attention_mask: Tensor) -> Tensor:
    return (input_ids * attention_mask).to(dtype=6).unsqueeze(2)
)",
                       R"({
  "inputs": [
    {"name": "input_ids", "dataType": "Int32", "shape": [1, -1]},
    {"name": "attention_mask", "dataType": "Int32", "shape": [1, -1]}
  ],
  "outputs": [{"name": "last_hidden_state", "dataType": "Float32", "shape": [1, -1, 1]}]
})");
    // This echo starts at hidden state 0, so the first id comes back too, and 1 is the end token
    // here. Tokens have to lie in 0 to 299, the logits' width, and "endless" needs a non-empty
    // list because it takes front().
    std::string next;
    if (variant == "echo")
        next =
            "    nxt = 1\n    if m - 1 < n:\n        nxt = int(encoder_hidden_states[0, m - 1, "
            "0].item())\n";
    else if (variant == "endless")
        next = "    nxt = " + std::to_string(tokens.front()) + "\n";
    else
        next = "    seq: List[int] = " + listLiteral(tokens) +
               "\n    nxt = 1\n    if m - 1 < len(seq):\n        nxt = seq[m - 1]\n";
    writeCompiledModel(folder / "MultilingualG2PDecoder.mlmodelc", R"(
def forward(self, decoder_input_ids: Tensor, encoder_hidden_states: Tensor, encoder_attention_mask: Tensor) -> Tensor:
    m = decoder_input_ids.size(1)
    n = encoder_hidden_states.size(1)
)" + next + R"(    logits = torch.zeros([1, m, 300], dtype=6)
    logits[0, m - 1, nxt] = 1.0
    return logits
)",
                       R"({
  "inputs": [
    {"name": "decoder_input_ids", "dataType": "Int32", "shape": [1, -1]},
    {"name": "encoder_hidden_states", "dataType": "Float32", "shape": [1, -1, 1]},
    {"name": "encoder_attention_mask", "dataType": "Int32", "shape": [1, -1]}
  ],
  "outputs": [{"name": "logits", "dataType": "Float32", "shape": [1, -1, 300]}]
})");
}

}  // namespace murmeltide::testing
