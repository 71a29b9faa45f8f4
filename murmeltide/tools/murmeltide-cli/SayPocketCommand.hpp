#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct PocketSayRequest {
    std::string text;
    std::filesystem::path out;
    std::optional<std::string> voice;
    std::optional<std::filesystem::path> clone;
    std::optional<std::filesystem::path> voiceFile;  // a voice saved by --save-voice earlier
    std::optional<std::filesystem::path> saveVoice;  // where the cloned voice is kept
    std::optional<std::uint64_t> seed;               // absent: a fresh random seed
    std::optional<float> temperature;                // absent: the engine's own
    bool stream = false;
    bool session = false;  // the text comes from standard input, one utterance a line
    bool postFilter = false;
    std::string placement = "gpu";
    std::string precision = "fp16";
    std::optional<std::filesystem::path> models;
};

// The exit code; a usage problem is left in `usageProblem` for the caller's usage text.
int sayPocket(const PocketSayRequest& request, std::string& usageProblem);
