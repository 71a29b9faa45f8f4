#pragma once

// A language model's set as the converter made it: one folder (smollm3-3b/q4_k_m below the
// models folder) holding the GGUF file the engine loads and manifest.json, which records each
// file's size and sha256 and what the set was made from. A loader checks the set before it
// starts the engine on it, so that a damaged file is named and made again rather than loaded.

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

namespace murmeltide::LanguageModelSet {

struct Checked {
    // The GGUF file the engine loads.
    std::filesystem::path model;
    // From the manifest: the publisher's repository, the precision, llama.cpp's architecture.
    std::string repository;
    std::string precision;
    std::string architecture;
    std::int64_t size = 0;
};

// The manifest is there and names its files, each is a regular file of the size it records,
// the model starts with GGUF's magic, and each file's sha256 is the recorded one. A file's hash
// is computed once and noted in the folder with its size and time (.murmeltide-checked.json);
// while both stay, it is not read again. Throws ConversionError::damagedSet, one sentence that
// names the folder and the command that makes the set again; CancellationError on a stop.
Checked check(const std::filesystem::path& folder, std::stop_token stop = {});

}  // namespace murmeltide::LanguageModelSet
