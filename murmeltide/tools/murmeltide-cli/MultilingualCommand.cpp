// transcribe --family nemotron-multilingual: the variant of the language's family fetched from
// the hub, the file fed to the live recogniser (in 100 ms buffers with --stream, printing each
// partial text), then the detected language and the final text.
#include "MultilingualCommand.hpp"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CliErrors.hpp"
#include "murmeltide/asr/StreamingNemotronMultilingualAsrManager.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/hub/ModelHub.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace murmeltide::cli {
namespace {

constexpr std::size_t kBufferSamples = 1600;  // 100 ms at 16 kHz

const char* kUsage =
    "Usage: murmeltide-cli transcribe --family nemotron-multilingual [--stream]\n"
    "         [--language CODE] [--forced-prefix] [--chunk-ms 560|1120|...] [--punctuate]\n"
    "         [--json] [--models DIR] [--offline] FILE.wav\n"
    "  --stream         feeds the file in 100 ms buffers and prints every partial text\n"
    "  --language       steers the recogniser (and picks the latin or multilingual variant);\n"
    "                   without it the language is detected\n"
    "  --forced-prefix  starts the decoder on the language's tag\n"
    "  --chunk-ms       the variant's chunk length (default 1120)\n"
    "  --punctuate      closes the final text with a full stop\n"
    "  --json           one JSON object with the texts, token timings and finish statistics\n";

struct Options {
    bool stream = false, forcedPrefix = false, punctuate = false, json = false, offline = false;
    std::optional<std::string> language;
    std::int64_t chunkMs = 1120;
    std::optional<fs::path> models, file;
};

Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 2, argv + argc);
    const auto value = [&](std::size_t& i) {
        if (i + 1 >= args.size()) {
            throw UsageError(args[i] + " needs a value");
        }
        return args[++i];
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--family") {
            value(i);
        } else if (a == "--stream") {
            o.stream = true;
        } else if (a == "--forced-prefix") {
            o.forcedPrefix = true;
        } else if (a == "--punctuate") {
            o.punctuate = true;
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--offline") {
            o.offline = true;
        } else if (a == "--language") {
            o.language = value(i);
        } else if (a == "--models") {
            o.models = value(i);
        } else if (a == "--chunk-ms") {
            const std::string v = value(i);
            std::size_t used = 0;
            long long ms = 0;
            try {
                ms = std::stoll(v, &used);
            } catch (const std::exception&) {
                used = 0;
            }
            if (used != v.size() || ms < 80 || ms > 60000) {
                throw UsageError("--chunk-ms is a whole number of milliseconds (80 to 60000)");
            }
            o.chunkMs = ms;
        } else if (a.starts_with("--")) {
            throw UsageError("unknown option " + a);
        } else if (!o.file) {
            o.file = a;
        } else {
            throw UsageError("one file at a time");
        }
    }
    if (!o.file) {
        throw UsageError("a file is needed");
    }
    return o;
}

int run(int argc, char** argv) {
    const Options o = parse(argc, argv);
    if (o.offline) {
        ModelHub::setOfflineMode(true);
    }
    const std::vector<float> samples = AudioConverter().resampleAudioFile(*o.file);
    StreamingNemotronMultilingualAsrManager recogniser;
    recogniser.initialize(SharedNemotronMultilingualModels::downloadAndLoad(o.language.value_or(""),
                                                                            o.chunkMs, o.models));
    if (o.language) {
        recogniser.setLanguage(o.language);
    }
    if (o.forcedPrefix) {
        recogniser.setForcedPrefix(true);
    }
    recogniser.setAppendTerminalPunctuation(o.punctuate);
    json partials = json::array();
    recogniser.setPartialCallback([&](const std::string& text) {
        partials.push_back(text);
        if (o.stream && !o.json) {
            std::printf("partial: %s\n", text.c_str());
        }
    });
    if (o.stream) {
        for (std::size_t at = 0; at < samples.size(); at += kBufferSamples) {
            recogniser.processSamples(
                std::span(samples).subspan(at, std::min(kBufferSamples, samples.size() - at)));
        }
    } else {
        recogniser.processSamples(samples);
    }
    auto [text, timings] = recogniser.finishWithTokenTimings();
    const auto stats = recogniser.lastFinishStats();
    if (o.json) {
        json tokens = json::array();
        for (const TokenTiming& t : timings) {
            tokens.push_back(t.toJson());
        }
        const json report = {
            {"family", "nemotron-multilingual"},
            {"text", text},
            {"language", stats.detectedLanguage ? json(*stats.detectedLanguage) : json(nullptr)},
            {"partials", partials},
            {"tokenTimings", tokens},
            {"lastFinishStats",
             {{"tokenCount", stats.tokenCount},
              {"detectedLanguage",
               stats.detectedLanguage ? json(*stats.detectedLanguage) : json(nullptr)},
              {"processedChunks", stats.processedChunks}}}};
        std::printf("%s\n", report.dump(2).c_str());
    } else if (o.stream) {
        std::printf("language: %s\nfinal: %s\n", stats.detectedLanguage.value_or("unknown").c_str(),
                    text.c_str());
    } else {
        std::printf("%s\n", text.c_str());
    }
    return 0;
}

}  // namespace

bool isMultilingualRequest(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) != "transcribe") {
        return false;
    }
    for (int i = 2; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--family" &&
            std::string(argv[i + 1]) == "nemotron-multilingual") {
            return true;
        }
    }
    return false;
}

int runMultilingual(int argc, char** argv) {
    return reportingErrors(kUsage, [&] { return run(argc, argv); });
}

}  // namespace murmeltide::cli
