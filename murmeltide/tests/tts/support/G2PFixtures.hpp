#pragma once

// Stand-ins of the G2P encoder-decoder pairs in the cache layout ("Models/kokoro").

#include <filesystem>
#include <string>
#include <vector>

namespace murmeltide::testing {

// The English pair and "g2p_vocab.json". The decoder copies the encoder's input ids one step
// at a time (so a word comes back as its own letters' phonemes: h -> "h", e -> "ɛ", l -> "l",
// o -> "oʊ"), and emits the marker id 39 ("MARK") whenever the position ids or the causal mask
// differ from 2, 3, ... and the upper triangle of -10000. Variants: "echo", "endless" (never
// the end token), "short" (logits of one row whatever the step).
void writeEnglishG2P(const std::filesystem::path& kokoroFolder,
                     const std::string& variant = "echo");
// The byte-level pair. "echo" gives back the input bytes (prompt included); any other variant
// emits `tokens` one per step and then the end token (or `tokens.front()` forever for
// "endless").
void writeMultilingualG2P(const std::filesystem::path& kokoroFolder,
                          const std::string& variant = "echo", const std::vector<int>& tokens = {});

}  // namespace murmeltide::testing
