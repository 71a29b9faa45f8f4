#pragma once

// The engines of murmeltide-cli say that live in files of their own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Cli.hpp"

namespace murmeltide::cli {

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

// SayPocketCommand.cpp: PocketTTS speech; the exit code.
int sayPocket(const PocketSayRequest& request);

// SayStyleTTS2Command.cpp: say --engine styletts2 with its own options (listed in say's usage).
int sayStyleTTS2(const Args& args);

}  // namespace murmeltide::cli
