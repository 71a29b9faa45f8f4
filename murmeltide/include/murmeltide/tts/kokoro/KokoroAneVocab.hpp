#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace murmeltide::tts {

// The Kokoro symbol table: one phoneme or punctuation character (a grapheme cluster) to its id.
struct KokoroAneVocab {
    std::map<std::string, std::int32_t> map;

    // Reads "vocab.json". Members with a key that is not one character or a value that is not
    // an integer are skipped; an id outside 32 bits fails the load rather than wrapping.
    static KokoroAneVocab load(const std::filesystem::path& file);
    // 0, the ids of the characters the table knows, 0. More than 510 characters fails with
    // phonemeSequenceTooLong.
    std::vector<std::int32_t> encode(std::string_view phonemes) const;
};

}  // namespace murmeltide::tts
