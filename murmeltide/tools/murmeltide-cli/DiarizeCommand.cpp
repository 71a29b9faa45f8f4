// murmeltide-cli diarize: who spoke when in a WAV file, by one of five diarizers.
//
//   --whole    the whole recording at once: segmentation, speaker embeddings and clustering
//   --chunked  10 s chunks matched against a database of known voices, which the run can start
//              from and save (JSON arrays of speaker records)
//   --lseend SET/STEP, --sortformer PRESET, --sortformer-offline: DiarizeLiveCommand.cpp
//
// Every diarizer prints one line per segment, "start end speaker" in seconds, then the speakers
// found (printTurns); --json prints the same as one object.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Cli.hpp"
#include "DiarizeLiveCommand.hpp"
#include "RefusedModels.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/diarization/chunk/DiarizerManager.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerManager.hpp"

namespace fs = std::filesystem;

namespace murmeltide::cli {
namespace {

// Parses the diarize command line, runs exactly one of five diarizers and prints who spoke when.
// The whole and chunked ways run here; the other three are gathered in a LiveDiarizeRequest and
// handed to runLiveDiarize. chunkedRun and turnsOf both reduce a diarizer's result to SpeakerTurn
// values, which printTurns sorts and prints as text or JSON. Number options are checked while
// parsing, so a bad value fails before any model loads. printTurns sits outside the unnamed
// namespaces, so other files can call it too.
constexpr char kDiarizeUsage[] =
    "Usage: murmeltide-cli diarize --whole [--num-speakers N] [--min-speakers N]\n"
    "                 [--max-speakers N] [--export-embeddings FILE] [--json] [--models DIR]\n"
    "                 [--offline] FILE.wav\n"
    "       murmeltide-cli diarize --chunked [--known-speakers FILE] [--save-speakers FILE]\n"
    "                 [--json] [--models DIR] [--offline] FILE.wav\n"
    "       murmeltide-cli diarize --lseend SET/STEP|--sortformer PRESET [--stream]\n"
    "                 [--threshold P] [--enroll NAME=FILE.wav]... [--json] [--models DIR]\n"
    "                 [--offline] FILE.wav\n"
    "       murmeltide-cli diarize --sortformer-offline [--threshold P] [--json] [--models DIR]\n"
    "                 [--offline] FILE.wav\n"
    "\n"
    "  Every way prints one line per segment, \"START END SPEAKER\" (seconds to two decimals,\n"
    "  in time order), then \"speakers (N): ...\" in order of first appearance. SPEAKER is the\n"
    "  rest of the line: S1, S2, ... as the diarizer numbers its speakers (--chunked: S and the\n"
    "  speaker's id in the database, kept across runs), or the name a speaker was given\n"
    "  (--enroll, or the \"name\" of a known speaker).\n"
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
    "  --json               {\"segments\": [{\"start\", \"end\", \"speaker\"}], \"speakers\": "
    "[...]}\n"
    "  --models             the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline            uses only what the models folder holds; no model hub requests\n";

// Reads the value of a speaker-count option: "0", "-2" and "2.5" each fail with a message naming
// the option. The name is passed in because the parser's callback receives only the value.
std::int64_t count(const std::string& option, const std::string& text) {
    const auto value = wholeNumber(text);
    if (!value || *value < 1)
        throw UsageError(option + " needs a whole number of at least 1, got \"" + text + "\"");
    return *value;
}

// A JSON array of speakers; a malformed file fails before any audio is read.
std::vector<Speaker> readSpeakers(const fs::path& path) {
    std::ifstream in(path);
    // Without this test a file that cannot be opened would be reported as malformed JSON.
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    try {
        // Text that is not JSON fails in parse, and JSON of the wrong shape in get; the library's
        // exceptions for both share one base, so a single catch covers them. An empty array is
        // valid and gives an empty list.
        return nlohmann::json::parse(in).get<std::vector<Speaker>>();
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error(path.string() + " is not a list of speakers: " + e.what());
    }
}

// The database's speakers go by their ids (1, 2, ...), which a saved database keeps; one whose
// name is other than the database's own ("Speaker 2", or the id) goes by that name.
std::vector<SpeakerTurn> chunkedRun(const fs::path& file, const std::optional<fs::path>& models,
                                    const std::optional<fs::path>& knownSpeakers,
                                    const std::optional<fs::path>& saveSpeakers) {
    DiarizerManager diarizer;
    // Seeding comes before the models load, so a bad speakers file fails without the cost of a
    // download.
    if (knownSpeakers)
        diarizer.initializeKnownSpeakers(readSpeakers(*knownSpeakers));
    loadRefusable("chunked diarizer", models, [&] {
        // This loader is given the set's own subfolder, while the whole-recording loader in
        // diarize is given the models folder itself. Without --models the choice of folder is left
        // to the library.
        diarizer.loadModels(DiarizerModels::downloadAndLoad(
            models ? std::optional<fs::path>(*models / "speaker-diarization") : std::nullopt));
    });
    // The converter's rate and the rate passed to diarize must stay the same number: the samples
    // are bare floats that carry no rate of their own, and a mismatch would shift the times.
    const std::vector<float> samples = AudioConverter(16000.0, false).resampleAudioFile(file);
    const DiarizationResult result = diarizer.diarize(samples, 16000);
    std::map<std::string, std::string> names;
    // The database is read after diarize has run, so that voices added during this run get a label
    // as well as the seeded ones.
    for (const Speaker& s : diarizer.speakerManager().allSpeakers()) {
        // Id "3" named "Speaker 3" becomes S3, id "3" named "Anna" becomes Anna, and id "guest"
        // without a name stays guest. The empty test is needed because all_of is true for an empty
        // string, which would give a bare "S".
        const bool numbered = !s.id.empty() && std::all_of(s.id.begin(), s.id.end(), [](char c) {
            return c >= '0' && c <= '9';
        });
        const bool named = !s.name.empty() && s.name != s.id && s.name != "Speaker " + s.id;
        names[s.id] = named ? s.name : numbered ? "S" + s.id : s.id;
    }
    std::vector<SpeakerTurn> turns;
    for (const TimedSpeakerSegment& s : result.segments) {
        // A segment whose speaker is not in the database falls back to its raw id, so no segment
        // is dropped.
        const auto named = names.find(s.speakerId);
        turns.push_back({s.startTimeSeconds, s.endTimeSeconds,
                         named != names.end() ? named->second : s.speakerId});
    }
    // The records are saved as the database holds them, not with the printed labels, so the file
    // can be given back through --known-speakers and its ids carry over.
    if (saveSpeakers) {
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const Speaker& s : diarizer.speakerManager().allSpeakers())
            all.push_back(s);
        writeWholeFile(*saveSpeakers, all.dump(2) + "\n");
    }
    return turns;
}

// The whole-recording diarizer names its clusters S1, S2, ... itself.
std::vector<SpeakerTurn> turnsOf(const DiarizationResult& result) {
    std::vector<SpeakerTurn> turns;
    for (const TimedSpeakerSegment& s : result.segments)
        turns.push_back({s.startTimeSeconds, s.endTimeSeconds, s.speakerId});
    return turns;
}

}  // namespace

void printTurns(std::vector<SpeakerTurn> turns, bool json) {
    // Sorting has to come before the speakers are collected, since their order of first appearance
    // is read off the sorted turns. Turns with the same start go by their end, and the stable sort
    // leaves exact ties in the diarizer's order. The vector is taken by value, so the caller's
    // turns keep their order.
    std::stable_sort(turns.begin(), turns.end(), [](const SpeakerTurn& a, const SpeakerTurn& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    std::vector<std::string> speakers;
    for (const SpeakerTurn& t : turns) {
        // A linear search keeps the names in the order they appear, which a set would lose.
        if (std::find(speakers.begin(), speakers.end(), t.speaker) == speakers.end())
            speakers.push_back(t.speaker);
    }
    if (json) {
        // The diarizers count time in 32-bit floats: 3.8 s, not 3.799999952316284.
        const auto seconds = [](double value) {
            // Narrowing to float and reading its text back as a double gives a value that the JSON
            // writer prints in the same short form.
            const std::string text = formatFloat(static_cast<float>(value));
            double shortest = value;
            // If the text cannot be read as a number, from_chars leaves shortest untouched, so the
            // value passed in is used.
            std::from_chars(text.data(), text.data() + text.size(), shortest);
            return shortest;
        };
        nlohmann::ordered_json segments = nlohmann::ordered_json::array();
        for (const SpeakerTurn& t : turns) {
            // The library makes an object, not an array, from a braced list of pairs that each
            // begin with a string. ordered_json then keeps start, end and speaker in this order.
            segments.push_back(
                {{"start", seconds(t.start)}, {"end", seconds(t.end)}, {"speaker", t.speaker}});
        }
        const nlohmann::ordered_json report = {{"segments", segments}, {"speakers", speakers}};
        std::printf("%s\n", report.dump(2).c_str());
        return;
    }
    // Two decimals already hide the 32-bit noise (3.79999995 prints as 3.80), so the times need no
    // conversion here.
    for (const SpeakerTurn& t : turns)
        std::printf("%.2f %.2f %s\n", t.start, t.end, t.speaker.c_str());
    // With no turns this line still appears, as "speakers (0):", and the JSON form has two empty
    // arrays.
    std::printf("speakers (%zu):", speakers.size());
    for (const std::string& s : speakers)
        std::printf(" %s", s.c_str());
    std::printf("\n");
}

namespace {

int diarize(const Args& args) {
    OfflineDiarizerConfig config;
    std::optional<fs::path> knownSpeakers, saveSpeakers;
    bool whole = false, chunked = false;
    // Filled by the option callbacks below. Its json flag serves the whole and chunked ways as
    // well.
    LiveDiarizeRequest live;
    std::vector<std::string> files;
    OptionParser parser;
    parser.flag("--whole", whole)
        .flag("--chunked", chunked)
        .flag("--json", live.json)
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
                   // Both ends are excluded, so 0 and 1 are refused while 0.5 passes.
                   if (!threshold || !(*threshold > 0.0 && *threshold < 1.0))
                       throw UsageError("--threshold needs a probability between 0 and 1");
                   // One value sets both thresholds, so a segment opens and closes at the same
                   // probability, with no gap between the two.
                   live.config.onsetThreshold = static_cast<float>(*threshold);
                   live.config.offsetThreshold = static_cast<float>(*threshold);
               })
        .value("--enroll",
               [&](const std::string& v) {
                   // Splits at the first equals sign, so "Anna=a=b.wav" names Anna with the file
                   // a=b.wav. "=x.wav", "Anna" and "Anna=" are refused, so neither half can be
                   // empty.
                   const auto eq = v.find('=');
                   if (eq == 0 || eq == std::string::npos || eq + 1 == v.size())
                       throw UsageError("--enroll is NAME=FILE.wav");
                   // Appending keeps the order of the command line, which the usage text promises
                   // for repeated --enroll options.
                   live.enrolments.emplace_back(v.substr(0, eq), v.substr(eq + 1));
               })
        .operands(files, 1, "one file at a time");
    std::optional<fs::path> models;
    hubOptions(parser, models).parse(args);
    // Counts the ways chosen: none gives 0, and --whole with --chunked gives 2, both refused. The
    // branches below rely on the count being exactly one.
    const int ways = int(whole) + int(chunked) + int(live.lseend.has_value()) +
                     int(live.sortformer.has_value()) + int(live.sortformerOffline);
    if (ways != 1)
        throw UsageError(
            "choose how: --whole or --chunked, or a streaming diarizer (--lseend SET/STEP, "
            "--sortformer PRESET) or --sortformer-offline");
    if (files.empty())
        throw UsageError("diarize needs an audio file");
    const fs::path file = files.front();
    // Since one way was chosen, ruling out these two leaves --lseend, --sortformer or
    // --sortformer-offline, and runLiveDiarize picks among them from the request. The models
    // folder and the file are known only after the parse, so they are added here.
    if (!whole && !chunked) {
        live.models = models;
        live.file = file;
        return runLiveDiarize(live);
    }
    // Tested before the models load, so a mistyped path does not first cost a download.
    if (!fs::exists(file))
        throw std::runtime_error("no such file: " + file.string());
    if (whole) {
        // The speaker bounds read by the option callbacks take effect through config, so the
        // manager has to be built after the parse.
        OfflineDiarizerManager manager(config);
        loadRefusable("whole-recording diarizer", models,
                      [&] { manager.loadModels(OfflineDiarizerModels::downloadAndLoad(models)); });
        printTurns(turnsOf(manager.process(file)), live.json);
    } else {
        printTurns(chunkedRun(file, models, knownSpeakers, saveSpeakers), live.json);
    }
    return 0;
}

}  // namespace

// diarize itself is private to this file, so the tool's table reaches it through the function
// pointer held here.
const Command kDiarizeCommand{"diarize", diarize, kDiarizeUsage,
                              "who spoke when (--whole, --chunked, --lseend, --sortformer, ...)"};

}  // namespace murmeltide::cli
