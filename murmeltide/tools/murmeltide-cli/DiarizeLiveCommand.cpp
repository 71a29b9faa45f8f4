// murmeltide-cli diarize --sortformer-offline FILE.wav [--threshold P] [--models DIR] [--offline]
// murmeltide-cli diarize --lseend SET/STEP|--sortformer PRESET [--stream] [--threshold P] [--enroll NAME=FILE.wav]... [--models DIR] [--offline] FILE.wav
//
// Diarizes the file with LS-EEND (SET: ami, ch, dih2 or dih3; STEP: 100ms ... 500ms) or the
// streaming Sortformer (PRESET: default or a variant such as fastV2_1), whole or,
// with --stream, fed in 100 ms pieces at 48 kHz as a live source would, and prints one line per
// segment: start and end in seconds and the speaker's name or label. Each --enroll names the
// voice of its file before the run.

#include "DiarizeLiveCommand.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "CliErrors.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/diarization/LSEENDDiarizer.hpp"
#include "murmeltide/diarization/OfflineSortformerDiarizer.hpp"
#include "murmeltide/diarization/SortformerDiarizer.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace murmeltide::cli {

namespace {

namespace fs = std::filesystem;
using namespace ModelNames::LSEEND;


const char* kUsage =
    "Usage:\n"
    "  murmeltide-cli diarize --lseend SET/STEP|--sortformer PRESET [--stream] [--threshold P] [--enroll NAME=FILE.wav]... [--models DIR] [--offline] FILE.wav\n"
    "\n"
    "  --lseend    LS-EEND trained on SET (ami, ch, dih2, dih3) stepping STEP (100ms ... 500ms)\n"
    "  murmeltide-cli diarize --sortformer-offline FILE.wav [--threshold P] [--models DIR] [--offline]\n"
    "\n"
    "  --sortformer-offline the whole-recording Sortformer in overlapping 30.72 s windows\n"
    "  --sortformer the streaming Sortformer with PRESET (default, fastV2, fastV2_1, balancedV2,\n"
    "              balancedV2_1, highContextV2, highContextV2_1, efficientV2_1)\n"
    "  --stream    feeds the file in 100 ms pieces at 48 kHz instead of whole\n"
    "  --threshold the speech probability that opens and closes a segment (default 0.5)\n"
    "  --enroll    names the speaker of FILE.wav NAME (repeatable, in order)\n"
    "  --models    the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline   no hub requests: the models must be in the folder\n";

std::optional<Variant> variantOf(const std::string& set) {
    for (Variant v : allVariants())
        if (std::string(name(v)) == "ls_eend_" + set)
            return v;
    return std::nullopt;
}

std::optional<StepSize> stepOf(const std::string& step) {
    for (int raw = 1; raw <= 5; ++raw) {
        const auto s = stepSizeFromRawValue(raw);
        if (s && description(*s) == step)
            return s;
    }
    return std::nullopt;
}

std::optional<SortformerConfig> sortformerPreset(const std::string& preset) {
    const std::pair<const char*, const SortformerConfig& (*)()> presets[] = {
        {"default", &SortformerConfig::defaultConfig},     {"fastV2", &SortformerConfig::fastV2},
        {"fastV2_1", &SortformerConfig::fastV2_1},         {"balancedV2", &SortformerConfig::balancedV2},
        {"balancedV2_1", &SortformerConfig::balancedV2_1}, {"highContextV2", &SortformerConfig::highContextV2},
        {"highContextV2_1", &SortformerConfig::highContextV2_1}, {"efficientV2_1", &SortformerConfig::efficientV2_1}};
    for (const auto& [name, make] : presets)
        if (preset == name)
            return make();
    return std::nullopt;
}

void printSegments(DiarizerTimeline& timeline) {
    std::vector<std::pair<DiarizerSegment, std::string>> rows;
    for (const auto& [column, speaker] : timeline.speakers()) {
        const std::string who = speaker->displayName();
        for (const auto& segment : speaker->finalizedSegments())
            rows.emplace_back(segment, who);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [segment, who] : rows)
        std::printf("%.2f\t%.2f\t%s\n", segment.startTime(), segment.endTime(), who.c_str());
}

int run(int argc, char** argv) {
    std::optional<std::string> lseend, sortformer, models;
    std::optional<fs::path> file;
    bool streamed = false;
    std::vector<std::pair<std::string, fs::path>> enrolments;
    DiarizerTimelineConfig config = DiarizerTimelineConfig::defaultConfig();
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw UsageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--lseend")
            lseend = value();
        else if (a == "--sortformer")
            sortformer = value();
        else if (a == "--sortformer-offline")
            file = value();
        else if (a == "--enroll") {
            const std::string v = value();
            const auto eq = v.find('=');
            if (eq == 0 || eq == std::string::npos || eq + 1 == v.size())
                throw UsageError("--enroll is NAME=FILE.wav");
            enrolments.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--models")
            models = value();
        else if (a == "--threshold") {
            const std::string p = value();
            char* end = nullptr;
            const float threshold = std::strtof(p.c_str(), &end);
            if (p.empty() || *end != '\0' || !(threshold > 0.0f && threshold < 1.0f))
                throw UsageError("--threshold needs a probability between 0 and 1");
            config.onsetThreshold = threshold;
            config.offsetThreshold = threshold;
        } else if (a == "--stream")
            streamed = true;
        else if (a == "--offline")
            ModelHub::setOfflineMode(true);
        else if (a == "-h" || a == "--help") {
            std::printf("%s", kUsage);
            return 0;
        } else if (!a.empty() && a[0] == '-')
            throw UsageError("unknown option \"" + a + "\"");
        else if (!file)
            file = a;
        else
            throw UsageError("one audio file only");
    }
    const bool offlineRun = std::find_if(argv + 2, argv + argc, [](const char* a) {
                                return std::string(a) == "--sortformer-offline";
                            }) != argv + argc;
    if (offlineRun) {
        if (lseend || sortformer || streamed || !enrolments.empty())
            throw UsageError("--sortformer-offline takes no --lseend, --sortformer, --stream or --enroll");
        DiarizerTimelineConfig timelineConfig = config;
        OfflineSortformerDiarizer whole({}, timelineConfig);
        whole.initialize(MLComputeUnits::all, {}, models ? std::optional<fs::path>(*models) : std::nullopt);
        printSegments(*whole.process(*file));
        return 0;
    }
    if (bool(lseend) == bool(sortformer))
        throw UsageError("diarize needs one of --lseend SET/STEP and --sortformer PRESET");
    if (!file)
        throw UsageError("diarize needs an audio file");
    const std::optional<fs::path> modelsFolder = models ? std::optional<fs::path>(*models) : std::nullopt;
    std::unique_ptr<Diarizer> chosen;
    if (lseend) {
        const auto slash = lseend->find('/');
        const auto variant = variantOf(lseend->substr(0, slash));
        const auto step = slash == std::string::npos ? std::nullopt : stepOf(lseend->substr(slash + 1));
        if (!variant || !step)
            throw UsageError("--lseend is SET/STEP, SET one of ami, ch, dih2, dih3 and STEP 100ms ... 500ms");
        auto live = std::make_unique<LSEENDDiarizer>(config);
        live->initialize(*variant, *step, modelsFolder);
        chosen = std::move(live);
    } else {
        const auto preset = sortformerPreset(*sortformer);
        if (!preset)
            throw UsageError("--sortformer is one of default, fastV2, fastV2_1, balancedV2, balancedV2_1, "
                             "highContextV2, highContextV2_1, efficientV2_1");
        auto live = std::make_unique<SortformerDiarizer>(*preset, config);
        live->initialize(SortformerModels::downloadAndLoad(*preset, modelsFolder));
        chosen = std::move(live);
    }
    Diarizer& diarizer = *chosen;
    for (const auto& [who, sample] : enrolments) {
        const auto rate = double(*diarizer.targetSampleRate());
        const auto speech = AudioConverter(rate, false).resampleAudioFile(sample);
        if (!diarizer.enrollSpeaker(speech, rate, who, false))
            throw std::runtime_error("no speaker for " + who + " found in " + sample.string());
    }
    if (streamed) {
        const auto samples = AudioConverter(48000.0, false).resampleAudioFile(*file);
        constexpr std::size_t piece = 4800;
        for (std::size_t at = 0; at < samples.size(); at += piece) {
            const std::size_t n = std::min(piece, samples.size() - at);
            diarizer.process(std::span<const float>(samples.data() + at, n), 48000.0);
        }
        diarizer.finalizeStream();
    } else {
        diarizer.processComplete(*file, std::nullopt, true, {});
    }
    printSegments(diarizer.timeline());
    return 0;
}

}  // namespace

bool isLiveDiarizeRequest(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "diarize")
        return false;
    for (int i = 2; i < argc; ++i)
        if (std::string(argv[i]) == "--lseend" || std::string(argv[i]) == "--sortformer" ||
            std::string(argv[i]) == "--sortformer-offline")
            return true;
    return false;
}

int runLiveDiarize(int argc, char** argv) {
    return reportingErrors(kUsage, [&] { return run(argc, argv); });
}

}  // namespace murmeltide::cli
