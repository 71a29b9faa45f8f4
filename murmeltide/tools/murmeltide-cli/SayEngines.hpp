#pragma once

// murmeltide-cli say: what its engines share. Every engine is a row of one table (SayCommand.cpp)
// that loads a SpeechSynthesizer from the command's options; the rows of the engines that live in
// files of their own are declared here.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Cli.hpp"
#include "murmeltide/tts/SpeechSynthesizer.hpp"

namespace murmeltide::cli {

// Every option of say, read by one parser; each engine takes what it knows.
struct SayOptions {
    std::string engine;
    std::optional<std::string> text;
    std::optional<std::filesystem::path> out;
    std::optional<std::filesystem::path> models;
    tts::SynthesisRequest request;
    // Kokoro
    std::string variant = "english";
    std::string computeUnits = "default";
    // Supertonic-3
    std::string estimator = "ane-int4";
    // StyleTTS2: symbol ids spoken as they stand, in place of TEXT
    std::optional<std::string> tokenIds;
    // PocketTTS
    std::optional<std::filesystem::path> voiceFile;  // a voice saved by --save-voice earlier
    std::optional<std::filesystem::path> saveVoice;  // where the cloned voice is kept
    bool stream = false;
    bool session = false;  // the text comes from standard input, one utterance a line
    std::string placement = "gpu";
    std::string precision = "fp16";
};

// One engine: its name for --engine, its loaded synthesiser for the options (usage errors
// first), its lines of say's usage, and the forms of its own that the one verb does not carry
// (frames as they are made, saved voices, token ids): these run instead of `make` and `speak`
// when the options ask for one, and give none otherwise.
struct SayEngine {
    std::string_view name;
    std::unique_ptr<tts::SpeechSynthesizer> (*make)(const SayOptions& options);
    const char* usage;
    std::optional<int> (*ownForm)(const SayOptions& options) = nullptr;
    // A second name --engine takes for the same row.
    std::string_view alias = {};
};

extern const SayEngine kPocketEngine, kStyleTTS2Engine;

// Writes beside the target and renames over it, so a failed run leaves no cut-off WAV and no
// temporary.
void writeWav(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Refuses an -o that names a folder or anything but a file, a file in a folder that does not
// exist, or one in a place where no file can be written.
void checkOutputFile(const std::filesystem::path& path);

// Writes the speech's WAV to the -o file and prints what the run took; the exit code.
int reportSpeech(const SayOptions& options, const tts::SynthesizedSpeech& speech,
                 double loadMilliseconds, double speakSeconds);

}  // namespace murmeltide::cli
