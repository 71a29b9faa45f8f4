// murmeltide-cli diarize: who spoke when in a WAV file, by one of five diarizers.
//
//   --whole    the whole recording at once: segmentation, speaker embeddings and clustering
//   --chunked  10 s chunks matched against a database of known voices, which the run can start
//              from and save (JSON arrays of speaker records)
//   --lseend SET/STEP, --sortformer PRESET, --sortformer-offline: DiarizeLiveCommand.cpp
//
// The whole and chunked diarizers print one line per segment, "start end speaker" in seconds,
// then the speakers found.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cli.hpp"
#include "DiarizeLiveCommand.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/diarization/chunk/DiarizerManager.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerManager.hpp"

namespace fs = std::filesystem;

namespace murmeltide::cli {
namespace {

constexpr char kUsage[] =
    "Usage: murmeltide-cli diarize --whole [--num-speakers N] [--min-speakers N]\n"
    "                 [--max-speakers N] [--export-embeddings FILE] [--models DIR] [--offline]\n"
    "                 FILE.wav\n"
    "       murmeltide-cli diarize --chunked [--known-speakers FILE] [--save-speakers FILE]\n"
    "                 [--models DIR] [--offline] FILE.wav\n"
    "       murmeltide-cli diarize --lseend SET/STEP|--sortformer PRESET [--stream]\n"
    "                 [--threshold P] [--enroll NAME=FILE.wav]... [--models DIR] [--offline]\n"
    "                 FILE.wav\n"
    "       murmeltide-cli diarize --sortformer-offline [--threshold P] [--models DIR]\n"
    "                 [--offline] FILE.wav\n"
    "\n"
    "  --whole              the whole recording at once: segmentation, speaker embeddings and\n"
    "                       clustering\n"
    "  --chunked            10 s chunks matched against a database of known voices\n"
    "  --known-speakers     seeds that database from a JSON array of speakers\n"
    "  --save-speakers      writes the database afterwards as a JSON array of speakers\n"
    "  --num-speakers       exactly this many speakers\n"
    "  --min-speakers, --max-speakers  bounds on the number of speakers\n"
    "  --export-embeddings  writes every speaker embedding with its cluster as JSON\n"
    "  --lseend             LS-EEND trained on SET (ami, ch, dih2, dih3) stepping STEP\n"
    "                       (100ms ... 500ms)\n"
    "  --sortformer         the streaming Sortformer with PRESET (default, fastV2, fastV2_1,\n"
    "                       balancedV2, balancedV2_1, highContextV2, highContextV2_1,\n"
    "                       efficientV2_1)\n"
    "  --sortformer-offline the whole-recording Sortformer in overlapping 30.72 s windows\n"
    "  --stream             feeds the file in 100 ms pieces at 48 kHz instead of whole\n"
    "  --threshold          the speech probability that opens and closes a segment (default 0.5)\n"
    "  --enroll             names the speaker of FILE.wav NAME (repeatable, in order)\n"
    "  --models             the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline            uses only what the models folder holds; no model hub requests\n";

std::int64_t count(const std::string& option, const std::string& text) {
    const auto value = wholeNumber(text);
    if (!value || *value < 1)
        throw UsageError(option + " needs a whole number of at least 1, got \"" + text + "\"");
    return *value;
}

// A JSON array of speakers; a malformed file fails before any audio is read.
std::vector<Speaker> readSpeakers(const fs::path& path) {
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    try {
        return nlohmann::json::parse(in).get<std::vector<Speaker>>();
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(path.string() + " is not a list of speakers: " + e.what());
    }
}

DiarizationResult chunkedRun(const fs::path& file, const std::optional<fs::path>& models,
                             const std::optional<fs::path>& knownSpeakers,
                             const std::optional<fs::path>& saveSpeakers) {
    DiarizerManager diarizer;
    if (knownSpeakers)
        diarizer.initializeKnownSpeakers(readSpeakers(*knownSpeakers));
    diarizer.loadModels(DiarizerModels::downloadAndLoad(
        models ? std::optional<fs::path>(*models / "speaker-diarization") : std::nullopt));
    const std::vector<float> samples = AudioConverter(16000.0, false).resampleAudioFile(file);
    DiarizationResult result = diarizer.diarize(samples, 16000);
    if (saveSpeakers) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const Speaker& s : diarizer.speakerManager().allSpeakers())
            all.push_back(s);
        std::ofstream out(*saveSpeakers, std::ios::trunc);
        out << all.dump(2) << "\n";
        if (!out)
            throw std::runtime_error("cannot write " + saveSpeakers->string());
    }
    return result;
}

void printSpeakers(const DiarizationResult& result) {
    std::set<std::string> speakers;
    for (const TimedSpeakerSegment& s : result.segments) {
        std::printf("%.2f %.2f %s\n", s.startTimeSeconds, s.endTimeSeconds, s.speakerId.c_str());
        speakers.insert(s.speakerId);
    }
    std::printf("speakers (%zu):", speakers.size());
    for (const std::string& s : speakers)
        std::printf(" %s", s.c_str());
    std::printf("\n");
}

int diarize(const Args& args) {
    OfflineDiarizerConfig config;
    std::optional<fs::path> knownSpeakers, saveSpeakers;
    bool whole = false, chunked = false;
    LiveDiarizeRequest live;
    std::vector<std::string> files;
    OptionParser parser;
    parser.flag("--whole", whole)
        .flag("--chunked", chunked)
        .value("--known-speakers", knownSpeakers)
        .value("--save-speakers", saveSpeakers)
        .value("--num-speakers",
               [&](const std::string& v) {
                   config.clustering.numSpeakers = count("--num-speakers", v);
               })
        .value("--min-speakers",
               [&](const std::string& v) {
                   config.clustering.minSpeakers = count("--min-speakers", v);
               })
        .value("--max-speakers",
               [&](const std::string& v) {
                   config.clustering.maxSpeakers = count("--max-speakers", v);
               })
        .value("--export-embeddings",
               [&](const std::string& v) { config.export_.embeddingsPath = v; })
        .value("--lseend", live.lseend)
        .value("--sortformer", live.sortformer)
        .flag("--sortformer-offline", live.sortformerOffline)
        .flag("--stream", live.streamed)
        .value("--threshold",
               [&](const std::string& p) {
                   const auto threshold = finiteNumber(p);
                   if (!threshold || !(*threshold > 0.0 && *threshold < 1.0))
                       throw UsageError("--threshold needs a probability between 0 and 1");
                   live.config.onsetThreshold = static_cast<float>(*threshold);
                   live.config.offsetThreshold = static_cast<float>(*threshold);
               })
        .value("--enroll",
               [&](const std::string& v) {
                   const auto eq = v.find('=');
                   if (eq == 0 || eq == std::string::npos || eq + 1 == v.size())
                       throw UsageError("--enroll is NAME=FILE.wav");
                   live.enrolments.emplace_back(v.substr(0, eq), v.substr(eq + 1));
               })
        .operands(files, 1, "one file at a time");
    std::optional<fs::path> models;
    hubOptions(parser, models).parse(args);
    const int ways = int(whole) + int(chunked) + int(live.lseend.has_value()) +
                     int(live.sortformer.has_value()) + int(live.sortformerOffline);
    if (ways != 1)
        throw UsageError(
            "choose how: --whole or --chunked, or a streaming diarizer (--lseend SET/STEP, "
            "--sortformer PRESET) or --sortformer-offline");
    if (files.empty())
        throw UsageError("diarize needs an audio file");
    const fs::path file = files.front();
    if (!whole && !chunked) {
        live.models = models;
        live.file = file;
        return runLiveDiarize(live);
    }
    if (!fs::exists(file))
        throw std::runtime_error("no such file: " + file.string());
    if (whole) {
        OfflineDiarizerManager manager(config);
        manager.loadModels(OfflineDiarizerModels::downloadAndLoad(models));
        printSpeakers(manager.process(file));
    } else {
        printSpeakers(chunkedRun(file, models, knownSpeakers, saveSpeakers));
    }
    return 0;
}

}  // namespace

const Command kDiarizeCommand{"diarize", diarize, kUsage,
                              "who spoke when (--whole, --chunked, --lseend, --sortformer, ...)"};

}  // namespace murmeltide::cli
