#pragma once

// Model sets made on this computer from their publishers' own checkpoints: the checkpoint is
// fetched once into a cache of its own (the public hub for NVIDIA's Parakeet and the language
// models, the VAD authors' package on PyPI for Silero), then the project's converter
// (murmeltide/convert) writes the set where the families load it: plain torch run by
// /usr/bin/python3 for the speech sets, the language model engine's own Python (numpy, gguf and
// llama.cpp's quantizer) for a language model's GGUF file. The hub client alone does this: a
// program that converts maps no model engine.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace murmeltide {

class ConversionError : public MurmeltideError {
public:
    enum class Kind {
        unknownRepository,  // no converter for it
        converterMissing,   // convert.py or python3 is not where it is looked for
        conversionFailed,   // the converter's own sentence
        checksumMismatch,   // a package that is not the one its index announced
        invalidPackage,     // an index answer or an archive that cannot be read
        unknownPrecision,   // a precision the source is not made at
        damagedSet,         // a made set that is not as its manifest says
    };

    static ConversionError unknownRepository(const std::string& repository);
    static ConversionError converterMissing(const std::string& what);
    static ConversionError conversionFailed(const std::string& sentence);
    static ConversionError checksumMismatch(const std::string& file);
    static ConversionError invalidPackage(const std::string& file, const std::string& reason);
    static ConversionError unknownPrecision(const std::string& repository,
                                            const std::string& precision);
    // `remake`: the command that makes the set again.
    static ConversionError damagedSet(const std::filesystem::path& folder,
                                      const std::string& reason, const std::string& remake);

    Kind kind() const noexcept { return kind_; }

private:
    ConversionError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    Kind kind_;
};

// Where a publisher's checkpoint is fetched from, and the set it becomes.
struct CheckpointSource {
    enum class Origin { hub, packageIndex };
    // As the tool and the converter name it: the hub repository, or the package's name.
    std::string_view repository;
    Origin origin = Origin::hub;
    // The set it becomes; its folder below the models folder is repo::folderName(set) (for a
    // language model, with one folder per precision inside it: setFolder()).
    Repo set = Repo::vad;
    // What its converter needs: torch (Debian's /usr/bin/python3), or the language model
    // engine's Python, whose quantizer is the engine's own.
    enum class Runtime { torch, languageModel };
    Runtime runtime = Runtime::torch;
};

struct ConversionProgress {
    enum class Stage { downloading, converting };
    Stage stage = Stage::downloading;
    // Of the stage, 0 to 1.
    double fraction = 0;
    // A few words: the file that arrives, what the converter does.
    std::string what;
    // While downloading: the bytes of the checkpoint's transfer so far and in all, by the hub's
    // listing of the files it fetches; -1 where nothing was listed.
    std::int64_t bytes = -1;
    std::int64_t totalBytes = -1;
};

struct ConversionRequest {
    // A source's repository ("nvidia/parakeet-tdt-0.6b-v3", "silero-vad").
    std::string repository;
    // The set's own folder, written whole or not at all.
    std::filesystem::path setFolder;
    // A checkpoint already on disk: a folder holding its files, a package archive (a wheel)
    // holding them, or the one file of a checkpoint of one file. Nothing is fetched then.
    std::optional<std::filesystem::path> from;
    // The weights' precision, one the family's converter knows ("int8", "float32" for
    // Parakeet; "q4_k_m", "q8_0" for a language model); empty for the family's default
    // (Parakeet's compact int8 set, a language model's first of languageModelPrecisions()).
    std::string precision;
    // On the calling thread.
    std::function<void(const ConversionProgress&)> progress;
};

namespace CheckpointConverter {

// Every source, best Parakeet first.
const std::vector<CheckpointSource>& sources();
const CheckpointSource* source(std::string_view repository);
const CheckpointSource* sourceOf(Repo set);

// "$XDG_CACHE_HOME/murmeltide/checkpoints" (default "~/.cache/murmeltide/checkpoints"); a
// source's checkpoint lies in its repository's folder there.
std::filesystem::path checkpointsDirectory();
// MURMELTIDE_CONVERTER when set, else "<executable's folder>/../share/murmeltide/convert/
// convert.py". Throws converterMissing when no file is there.
std::filesystem::path converterScript();
// The package index (PyPI's JSON API): MURMELTIDE_PACKAGE_INDEX_URL, else "https://pypi.org".
std::string packageIndexURL();

// The interpreter that runs the source's converter. torch: /usr/bin/python3. A language model:
// MURMELTIDE_LANGUAGE_MODEL_PYTHON when set, else the engine's installed environment
// "<executable's folder>/../lib/murmeltide/language-model-venv/bin/python3" (in a build tree a
// link to third_party/language-model-venv). Throws converterMissing when it is not there.
std::filesystem::path pythonFor(const CheckpointSource& source);

// A language model's precisions, the default first: "q4_k_m", "q8_0".
const std::vector<std::string>& languageModelPrecisions();
// The folder of the source's set made at `precision` (empty: the default) below the models
// folder: models/repo::folderName(set), and for a language model one folder further, named by
// the precision ("smollm3-3b/q4_k_m"). Throws unknownPrecision for a language model's
// precision it is not made at.
std::filesystem::path setFolder(const CheckpointSource& source, const std::filesystem::path& models,
                                std::string_view precision = {});

// The checkpoint's files, as the converter names them (paths relative to the repository or
// the package).
std::vector<std::string> checkpointFiles(const CheckpointSource& source, std::stop_token stop = {});

// The checkpoint's folder in the cache, with every file fetched that is not there yet (resumed
// where a transfer stopped, checked against the sha256 the hub lists). A hub checkpoint's file
// already there is checked against the listing once, and again whenever its size or time
// changes; one that differs is fetched again. Files checked and unchanged are used as they are
// and nothing is asked of the network. In the hub's offline mode a missing file is
// DownloadError::networkDisabled, and a file not checked yet ConversionError::conversionFailed.
std::filesystem::path fetchCheckpoint(
    const CheckpointSource& source, const std::vector<std::string>& files,
    const std::function<void(const ConversionProgress&)>& progress = {}, std::stop_token stop = {});

// The files in the source's cache folder that the library wrote and nobody changed since: each
// checkpoint file noted as checked (still with the size and time it was noted at), the note
// itself, and every partial transfer with its resume validator. Nothing under a link; a file
// placed there by hand is not among them.
std::vector<std::filesystem::path> fetchedFiles(const CheckpointSource& source);
// Removes fetchedFiles(source), then the folders that leaves empty up to the checkpoints
// folder; everything else stays.
void removeFetched(const CheckpointSource& source);

// Fetches (unless `from`) and converts; returns the set's folder. A stop request ends the
// converter and the transfer; the set is then left as it was. Errors: the hub's DownloadError,
// ConversionError, CancellationError.
std::filesystem::path convert(const ConversionRequest& request, std::stop_token stop = {});

}  // namespace CheckpointConverter
}  // namespace murmeltide
