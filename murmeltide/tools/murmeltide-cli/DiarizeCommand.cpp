// murmeltide-cli diarize: who spoke when in a WAV file.
//
//   murmeltide-cli diarize --offline [--num-speakers N] [--min-speakers N] [--max-speakers N]
//                  [--export-embeddings FILE] [--models DIR] [--no-hub] FILE.wav
//   murmeltide-cli diarize --chunked [--known-speakers FILE] [--save-speakers FILE]
//                  [--models DIR] [--no-hub] FILE.wav
//
// Prints one line per segment, "start end speaker" in seconds, then the speakers found. The
// chunked diarizer can start from known voices and save the ones it ends with (JSON arrays of
// speaker records).

#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fstream>

#include <nlohmann/json.hpp>

#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/diarization/DiarizerManager.hpp"
#include "murmeltide/diarization/OfflineDiarizerManager.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;

namespace {

const char* kDiarizeUsage =
    "Usage:\n"
    "  murmeltide-cli diarize --offline [--num-speakers N] [--min-speakers N] [--max-speakers N]\n"
    "                 [--export-embeddings FILE] [--models DIR] [--no-hub] FILE.wav\n"
    "  murmeltide-cli diarize --chunked [--known-speakers FILE] [--save-speakers FILE]\n"
    "                 [--models DIR] [--no-hub] FILE.wav\n"
    "\n"
    "  --offline            the whole recording at once: segmentation, speaker embeddings and\n"
    "                       clustering\n"
    "  --chunked            10 s chunks matched against a database of known voices\n"
    "  --known-speakers     seeds that database from a JSON array of speakers\n"
    "  --save-speakers      writes the database afterwards as a JSON array of speakers\n"
    "  --num-speakers       exactly this many speakers\n"
    "  --min-speakers, --max-speakers  bounds on the number of speakers\n"
    "  --export-embeddings  writes every speaker embedding with its cluster as JSON\n"
    "  --models             the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --no-hub             uses only what the models folder holds; no model hub requests\n";

struct DiarizeUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::int64_t count(const std::string& option, const std::string& text) {
    std::size_t used = 0;
    long long value = 0;
    try {
        value = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != text.size() || value < 1)
        throw DiarizeUsageError(option + " needs a whole number of at least 1, got \"" + text + "\"");
    return value;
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
    diarizer.initialize(DiarizerModels::download(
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

}  // namespace

int runDiarize(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv + 2, argv + argc);
        OfflineDiarizerConfig config;
        std::optional<fs::path> models, file, knownSpeakers, saveSpeakers;
        bool offline = false, chunked = false;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            const auto value = [&] {
                if (i + 1 >= args.size())
                    throw DiarizeUsageError(a + " needs a value");
                return args[++i];
            };
            if (a == "-h" || a == "--help") {
                std::printf("%s", kDiarizeUsage);
                return 0;
            } else if (a == "--offline") {
                offline = true;
            } else if (a == "--chunked") {
                chunked = true;
            } else if (a == "--known-speakers") {
                knownSpeakers = value();
            } else if (a == "--save-speakers") {
                saveSpeakers = value();
            } else if (a == "--num-speakers") {
                config.clustering.numSpeakers = count(a, value());
            } else if (a == "--min-speakers") {
                config.clustering.minSpeakers = count(a, value());
            } else if (a == "--max-speakers") {
                config.clustering.maxSpeakers = count(a, value());
            } else if (a == "--export-embeddings") {
                config.export_.embeddingsPath = value();
            } else if (a == "--models") {
                models = value();
            } else if (a == "--no-hub") {
                ModelHub::setOfflineMode(true);
            } else if (a.starts_with("--")) {
                throw DiarizeUsageError("unknown option " + a);
            } else if (!file) {
                file = a;
            } else {
                throw DiarizeUsageError("one file at a time");
            }
        }
        if (offline == chunked)
            throw DiarizeUsageError("choose how: --offline or --chunked");
        if (!file)
            throw DiarizeUsageError("a WAV file is needed");
        if (!fs::exists(*file))
            throw std::runtime_error("no such file: " + file->string());

        DiarizationResult result;
        if (offline) {
            OfflineDiarizerManager manager(config);
            manager.prepareModels(models);
            result = manager.process(*file);
        } else {
            result = chunkedRun(*file, models, knownSpeakers, saveSpeakers);
        }
        std::set<std::string> speakers;
        for (const TimedSpeakerSegment& s : result.segments) {
            std::printf("%.2f %.2f %s\n", s.startTimeSeconds, s.endTimeSeconds, s.speakerId.c_str());
            speakers.insert(s.speakerId);
        }
        std::printf("speakers (%zu):", speakers.size());
        for (const std::string& s : speakers)
            std::printf(" %s", s.c_str());
        std::printf("\n");
        return 0;
    } catch (const DiarizeUsageError& e) {
        std::fprintf(stderr, "murmeltide-cli diarize: %s\n\n%s", e.what(), kDiarizeUsage);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli diarize: %s\n", e.what());
        return 2;
    }
}
