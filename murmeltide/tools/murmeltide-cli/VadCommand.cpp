// murmeltide-cli vad: where speech starts and ends in a file, by the voice-activity model and
// the library's offline segmentation.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Cli.hpp"
#include "murmeltide/vad/VadManager.hpp"

namespace fs = std::filesystem;

namespace murmeltide::cli {
namespace {

// Finds speech in one audio file and prints either its segments or the model's probability for
// each chunk. vad parses and checks the options, reads the whole file into memory and has detector
// load the model. The samples then go through segmentSpeech for segments or through process for
// raw probabilities. Both forms can be written as plain lines or as a JSON array.
constexpr char kVadUsage[] =
    "Usage: murmeltide-cli vad [--threshold P] [--probabilities] [--json] [--models DIR]\n"
    "                          [--offline] FILE.wav\n"
    "  prints the file's speech segments, one a line: start and end in seconds\n"
    "  --threshold      the speech probability at or above which a chunk counts as voice;\n"
    "                   speech ends below it minus 0.15. The default, 0.85, is the library's:\n"
    "                   it cuts recordings into utterances for the recogniser, where noise\n"
    "                   taken for speech costs a window of recognition and stray words, so it\n"
    "                   asks for more certainty than the 0.5 the model's authors suggest for\n"
    "                   finding all speech (--threshold 0.5 gives theirs)\n"
    "  --probabilities  prints the model's speech probability of each 256 ms chunk instead,\n"
    "                   one a line: start and end in seconds, then the probability\n"
    "  --json       one JSON array of the segments' start and end (with --probabilities, of\n"
    "               the chunks' start, end and probability)\n"
    "  --models     the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline    uses only what the models folder holds; no model hub requests\n";

// Returns a manager with its models loaded. The config must be complete by now: it goes into the
// manager at construction, and its compute units also decide how the models are loaded.
std::unique_ptr<VadManager> detector(const VadConfig& config,
                                     const std::optional<fs::path>& models) {
    auto manager = std::make_unique<VadManager>(config);
    withConvertHint(Repo::vad, models, [&] {
        manager->loadModels(VadModels::downloadAndLoad(models, config.computeUnits));
    });
    return manager;
}

// Chunk i covers samples 4096 i up to 4096 (i + 1), the last one up to the end of the file.
void printProbabilities(const std::vector<VadResult>& chunks, std::size_t samples, bool asJson) {
    constexpr double rate = VadConstants::sampleRate;
    nlohmann::json all = nlohmann::json::array();
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const std::size_t from = i * VadConstants::chunkSize;
        // The last chunk is cut at the end of the file. With 16000 samples at 16 kHz, chunk 3
        // starts at 12288 and would end at 16384, so it ends at 16000 and prints as 0.768 to
        // 1.000.
        const std::size_t to = std::min(samples, from + VadConstants::chunkSize);
        if (asJson) {
            all.push_back({{"start", static_cast<double>(from) / rate},
                           {"end", static_cast<double>(to) / rate},
                           {"probability", chunks[i].probability}});
        } else {
            std::printf("%.3f %.3f %.3f\n", static_cast<double>(from) / rate,
                        static_cast<double>(to) / rate, chunks[i].probability);
        }
    }
    if (asJson) {
        // Printed after the loop, since the array has to be whole; a run without chunks still
        // gives a valid empty array.
        std::printf("%s\n", all.dump(2).c_str());
    }
}

int vad(const Args& args) {
    VadConfig config = VadConfig::defaultConfig();
    std::optional<fs::path> models;
    bool asJson = false, probabilities = false, thresholdGiven = false;
    std::vector<std::string> files;
    OptionParser parser;
    parser
        .value("--threshold",
               [&](const std::string& v) {
                   // Both ends are allowed: 0 and 1 pass, while anything that is not a finite
                   // number is refused.
                   const auto p = finiteNumber(v);
                   if (!p || *p < 0 || *p > 1) {
                       throw UsageError("--threshold needs a probability from 0 to 1");
                   }
                   config.defaultThreshold = static_cast<float>(*p);
                   // Kept apart from the value, because a threshold given as the default could not
                   // be told from none given.
                   thresholdGiven = true;
               })
        .flag("--json", asJson)
        .flag("--probabilities", probabilities)
        .operands(files, 1, "one file at a time");
    hubOptions(parser, models).parse(args);
    if (probabilities && thresholdGiven) {
        throw UsageError(
            "--probabilities prints every chunk's probability, which no threshold "
            "changes: give one or the other");
    }
    if (files.empty()) {
        throw UsageError("vad needs a file");
    }
    // Read before the model is loaded, so that a file that cannot be read costs no download.
    const std::vector<float> samples = readAudio(files.front());
    if (probabilities) {
        // The temporary manager lives until the end of this statement, so it is still there while
        // the chunks are printed.
        printProbabilities(detector(config, models)->process(samples), samples.size(), asJson);
        return 0;
    }
    // The threshold from the command line acts through the manager's config; the segmentation
    // settings are the library's defaults.
    const auto segments =
        detector(config, models)->segmentSpeech(samples, VadSegmentationConfig::defaultConfig());
    if (asJson) {
        nlohmann::json all = nlohmann::json::array();
        for (const VadSegment& s : segments) {
            all.push_back({{"start", s.startTime}, {"end", s.endTime}});
        }
        std::printf("%s\n", all.dump(2).c_str());
        return 0;
    }
    // A file without speech prints nothing here, or an empty array with --json, and still exits
    // with 0.
    for (const VadSegment& s : segments) {
        std::printf("%.3f %.3f\n", s.startTime, s.endTime);
    }
    return 0;
}

}  // namespace

const Command kVadCommand{"vad", vad, kVadUsage, "the speech segments of a file (voice activity)"};

}  // namespace murmeltide::cli
