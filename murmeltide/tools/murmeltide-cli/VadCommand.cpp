// murmeltide-cli vad: where speech starts and ends in a file, by the voice-activity model and
// the library's offline segmentation.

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

constexpr char kVadUsage[] =
    "Usage: murmeltide-cli vad [--threshold P] [--json] [--models DIR] [--offline] FILE.wav\n"
    "  prints the file's speech segments, one a line: start and end in seconds\n"
    "  --threshold  the speech probability at or above which a chunk counts as voice\n"
    "               (default 0.85)\n"
    "  --json       one JSON array of the segments' start and end\n"
    "  --models     the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline    uses only what the models folder holds; no model hub requests\n";

std::unique_ptr<VadManager> detector(const VadConfig& config,
                                     const std::optional<fs::path>& models) {
    auto manager = std::make_unique<VadManager>(config);
    withConvertHint(Repo::vad, models, [&] {
        manager->loadModels(VadModels::downloadAndLoad(models, config.computeUnits));
    });
    return manager;
}

int vad(const Args& args) {
    VadConfig config = VadConfig::defaultConfig();
    std::optional<fs::path> models;
    bool asJson = false;
    std::vector<std::string> files;
    OptionParser parser;
    parser
        .value("--threshold",
               [&](const std::string& v) {
                   const auto p = finiteNumber(v);
                   if (!p || *p < 0 || *p > 1) {
                       throw UsageError("--threshold needs a probability from 0 to 1");
                   }
                   config.defaultThreshold = static_cast<float>(*p);
               })
        .flag("--json", asJson)
        .operands(files, 1, "one file at a time");
    hubOptions(parser, models).parse(args);
    if (files.empty()) {
        throw UsageError("vad needs a file");
    }
    const std::vector<float> samples = readAudio(files.front());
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
    for (const VadSegment& s : segments) {
        std::printf("%.3f %.3f\n", s.startTime, s.endTime);
    }
    return 0;
}

}  // namespace

const Command kVadCommand{"vad", vad, kVadUsage, "the speech segments of a file (voice activity)"};

}  // namespace murmeltide::cli
