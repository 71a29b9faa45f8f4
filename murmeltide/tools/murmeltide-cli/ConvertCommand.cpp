// murmeltide-cli convert: a model set made on this computer from its publisher's own checkpoint,
// written where transcribe, vad and the language model's engine load it; check-set: a language
// model's set checked as its loader checks it.

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Cli.hpp"
#include "murmeltide/hub/CheckpointConverter.hpp"
#include "murmeltide/hub/LanguageModelSet.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;

namespace murmeltide::cli {
namespace {

// Backs two commands, convert and check-set, and the hint that leads from a refused model load to
// convert. The convert command resolves the repository to a CheckpointSource, lets
// CheckpointConverter build the set while ProgressLines reports on standard error, then prints the
// set's folder. The check-set command hands one folder to LanguageModelSet::check and prints the
// path it returns. withConvertHint wraps a load passed in by its caller and turns the hub's
// refusal into a message naming the command to run. Failures leave these functions as exceptions,
// not as return codes.
constexpr char kConvertUsage[] =
    "Usage: murmeltide-cli convert REPO [--models DIR] [--from FILE_OR_DIR] [--offline]\n"
    "                              [--precision P] [--keep-checkpoint]\n"
    "  fetches the publisher's own checkpoint into $XDG_CACHE_HOME/murmeltide/checkpoints/REPO/\n"
    "  and converts it on this computer (/usr/bin/python3 with python3-torch; for a language\n"
    "  model the engine's Python) into the set that transcribe, vad, the custom vocabulary or\n"
    "  the language model's engine load; prints the set's folder. Once the set is made, the\n"
    "  checkpoint files it fetched from the model hub are removed\n"
    "  REPO      nvidia/parakeet-tdt-0.6b-v3, nvidia/parakeet-tdt-0.6b-v2,\n"
    "            nvidia/parakeet-tdt_ctc-110m or nvidia/parakeet-ctc-0.6b (the custom\n"
    "            vocabulary's spotter; from the model hub), or silero-vad (the Silero VAD\n"
    "            authors' package on PyPI, checked against the sha256 PyPI publishes);\n"
    "            language models (a GGUF file, quantized on this computer, in\n"
    "            MODELS/<model>/<precision>/): HuggingFaceTB/SmolLM3-3B,\n"
    "            HuggingFaceTB/SmolLM2-1.7B-Instruct, HuggingFaceTB/SmolLM2-360M-Instruct or\n"
    "            HuggingFaceTB/SmolLM2-135M-Instruct\n"
    "  --from    converts a checkpoint already on disk: a folder holding its files, a package\n"
    "            archive (a .whl) holding them, or the one file of a one-file checkpoint; it is\n"
    "            left as it is\n"
    "  --models  the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline uses only the checkpoint already in the cache; no network requests\n"
    "  --precision  Parakeet's weights: int8 (the default; 8-bit linear layers, about a quarter\n"
    "            of the size, the same words on real speech) or float32 (as published); a\n"
    "            language model's: q4_k_m (the default) or q8_0\n"
    "  --keep-checkpoint  keeps the fetched checkpoint in the cache for another conversion\n";

constexpr char kCheckSetUsage[] =
    "Usage: murmeltide-cli check-set DIR\n"
    "  checks a language model's set as its loader does (its manifest, each file's size and\n"
    "  sha256, the GGUF file's magic) and prints the GGUF file's path; a file's sha256 is\n"
    "  computed once and remembered while its size and time stay. A damaged set exits with 2\n"
    "  and the command that makes it again\n";

// One line on standard error whenever the stage or the file changes, and every 5 percent; the
// transfer's size once, as soon as the hub's listing gives it.
class ProgressLines {
public:
    void operator()(const ConversionProgress& p) {
        if (!sizeShown_ && p.stage == ConversionProgress::Stage::downloading && p.totalBytes > 0) {
            sizeShown_ = true;
            std::fprintf(stderr, "downloading %.1f MB in all\n", double(p.totalBytes) / 1e6);
        }
        const char* stage =
            p.stage == ConversionProgress::Stage::downloading ? "downloading" : "converting";
        // Rounds down to a step of 5: a fraction of 0.37 gives 7.4, floored to 7, so 35. Rounding
        // down keeps 100 from showing before the fraction reaches 1.
        const int percent = static_cast<int>(std::floor(p.fraction * 20)) * 5;
        if (stage == stage_ && percent == percent_ && p.what == what_)
            return;
        stage_ = stage;
        percent_ = percent;
        what_ = p.what;
        std::fprintf(stderr, "%s %3d%% %s\n", stage, percent, p.what.c_str());
    }

private:
    // Points at one of the two literals in operator(), so nothing is owned here. The null stage
    // and the percent of -1 match no real report, so the first call prints a line.
    const char* stage_ = nullptr;
    bool sizeShown_ = false;
    int percent_ = -1;
    std::string what_;
};

int convert(const Args& args) {
    std::optional<fs::path> models, from;
    std::optional<std::string> precision;
    bool keepCheckpoint = false;
    std::vector<std::string> repositories;
    OptionParser parser;
    parser.value("--from", from)
        .value("--precision", precision)
        .flag("--keep-checkpoint", keepCheckpoint)
        .operands(repositories, 1, "one repository at a time");
    // The hub options have to be declared before parse runs, since parse rejects an option it does
    // not know.
    hubOptions(parser, models).parse(args);
    // The parser only caps the operands at one, so a missing repository has to be caught here,
    // before front() is used.
    if (repositories.empty())
        throw UsageError("convert needs a repository");
    // A null source means the converter does not know the name. It must be ruled out before the
    // calls below, which dereference it.
    const CheckpointSource* source = CheckpointConverter::source(repositories.front());
    if (!source)
        throw ConversionError::unknownRepository(repositories.front());
    const fs::path root = models ? *models : MLModelConfigurationUtils::defaultModelsDirectory();
    ProgressLines lines;
    // The same precision goes to setFolder and to the conversion, so that where the set lands and
    // what is built agree; change both together. The callback holds lines by reference, so lines
    // has to be declared before this call and outlive it.
    const fs::path set = CheckpointConverter::convert({
        .repository = repositories.front(),
        .setFolder = CheckpointConverter::setFolder(*source, root, precision.value_or("")),
        .from = from,
        .precision = precision.value_or(std::string()),
        .progress = [&](const ConversionProgress& p) { lines(p); },
    });
    // The checkpoint is some 2.5 GB that nothing reads once the set is made; only what the
    // library fetched goes (a checkpoint given with --from, or files put in the cache by hand,
    // stay).
    if (!from && !keepCheckpoint)
        CheckpointConverter::removeFetched(*source);
    // The folder is the only thing this command puts on standard output; progress goes to standard
    // error, so a script can capture the path.
    std::printf("%s\n", set.c_str());
    return 0;
}

int checkSet(const Args& args) {
    std::vector<std::string> folders;
    OptionParser parser;
    parser.operands(folders, 1, "one set at a time").parse(args);
    if (folders.empty())
        throw UsageError("check-set needs the set's folder");
    // A damaged set leaves check as an exception, which becomes the exit status 2 of the usage
    // text, so the print below is reached only by a set that passed.
    const auto checked = LanguageModelSet::check(folders.front());
    std::printf("%s\n", checked.model.c_str());
    return 0;
}

// The hub's refusal of a set it does not serve in this build's format: no such repository (or no
// access to it), or one that lacks the set's files.
bool refusedByTheHub(const DownloadError& error) {
    if (error.kind() == DownloadError::Kind::modelNotFound)
        return true;
    // The cause can be absent, so it is tested before it is dereferenced. Statuses 401, 403 and
    // 404 count as a refusal; a 500, or a failure outside HTTP, gives false, and the caller then
    // passes on the original error instead of suggesting a conversion.
    const auto& status = error.underlying();
    return error.kind() == DownloadError::Kind::downloadFailed && status &&
           status->domain() == kHttpErrorDomain &&
           (status->code() == 401 || status->code() == 403 || status->code() == 404);
}

}  // namespace

void withConvertHint(Repo set, const std::optional<fs::path>& models,
                     const std::function<void()>& load) {
    try {
        load();
    } catch (const DownloadError& error) {
        const CheckpointSource* source = CheckpointConverter::sourceOf(set);
        // With no checkpoint to convert from, or with another kind of failure, the bare throw
        // passes on the caught error itself, its type intact. Exceptions other than DownloadError
        // are not caught here at all.
        if (!source || !refusedByTheHub(error))
            throw;
        std::string command = "murmeltide-cli convert " + std::string(source->repository);
        // The quotes keep a folder with spaces in its name one argument when the command is pasted
        // into a shell. Repeating the folder matters, as convert would otherwise write the set to
        // the default one, where this load does not look.
        if (models)
            command += " --models '" + models->string() + "'";
        std::string said = error.what();
        // Drops trailing full stops and spaces so the sentence added below does not double them:
        // "Not found. " becomes "Not found", then "Not found. `murmeltide-cli ...". The empty test
        // ends the loop for a text made of nothing else.
        while (!said.empty() && (said.back() == '.' || said.back() == ' '))
            said.pop_back();
        // The new error is a plain runtime_error, so code further up can no longer catch it as a
        // DownloadError.
        throw std::runtime_error(said + ". `" + command +
                                 "` makes this set on this computer from its publisher's "
                                 "checkpoint.");
    }
}

// A const object at namespace scope is private to its file by default; the extern declaration in
// Cli.hpp is what lets the tool's table link to this one.
const Command kConvertCommand{"convert", convert, kConvertUsage,
                              "a model set made on this computer from its publisher's checkpoint"};
const Command kCheckSetCommand{"check-set", checkSet, kCheckSetUsage,
                               "a language model's set checked as its loader checks it"};

}  // namespace murmeltide::cli
