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

#include "murmeltide/asr/multilingual/StreamingNemotronMultilingualAsrManager.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace murmeltide::cli {
namespace {

// Sets how much audio each call gets with --stream; it is separate from --chunk-ms, which goes to
// the model download.
constexpr std::size_t kBufferSamples = 1600;  // 100 ms at 16 kHz

// What parse() fills in. An unset optional means the option was not given, and the run then skips
// the matching setter or lets the callee handle nullopt.
struct Options {
    bool stream = false, forcedPrefix = false, punctuate = false, json = false;
    std::optional<std::string> language;
    std::int64_t chunkMs = 1120;
    std::optional<int> threads;
    std::optional<fs::path> models;
    fs::path file;
};

// The handlers write into locals of this function, so parsing has to finish before it returns; o
// is then handed back by value.
Options parse(const Args& args) {
    Options o;
    std::vector<std::string> files;
    OptionParser parser;
    // The value is accepted and dropped. Without this entry the parser would reject --family,
    // which is still among the arguments, as an unknown option.
    parser.value("--family", [](const std::string&) {})
        .flag("--stream", o.stream)
        .flag("--forced-prefix", o.forcedPrefix)
        .flag("--punctuate", o.punctuate)
        .flag("--json", o.json)
        .value("--language", o.language)
        .value("--threads", [&](const std::string& v) { o.threads = threadCount(v); })
        .value(
            "--chunk-ms",
            [&](const std::string& v) {
                // Both ends are allowed: 80 and 60000 pass, 79 does not. Text such as "1.5" is no
                // whole number and fails the same test.
                const auto ms = wholeNumber(v);
                if (!ms || *ms < 80 || *ms > 60000) {
                    throw UsageError("--chunk-ms is a whole number of milliseconds (80 to 60000)");
                }
                o.chunkMs = *ms;
            })
        .operands(files, 1, "one file at a time");
    // hubOptions adds --models and --offline to this same parser and returns it, so parse() sees
    // the options from above as well.
    hubOptions(parser, o.models).parse(args);
    if (files.empty()) {
        throw UsageError("a file is needed");
    }
    o.file = files.front();
    return o;
}

}  // namespace

// Reads the audio before it loads models, so an unreadable file fails without a download. The
// settings and the partial callback are in place before the first sample goes in.
int runMultilingual(const Args& args) {
    const Options o = parse(args);
    if (o.threads) {
        // The limit is set before any model is loaded.
        MLModel::limitIntraOpThreads(*o.threads);
    }
    const std::vector<float> samples = readAudio(o.file);
    StreamingNemotronMultilingualAsrManager recogniser;
    recogniser.loadModels(SharedNemotronMultilingualModels::downloadAndLoad(o.language.value_or(""),
                                                                            o.chunkMs, o.models));
    // The language is used twice: above to choose the models, here to set the recogniser. Without
    // --language this call is skipped.
    if (o.language) {
        recogniser.setLanguage(o.language);
    }
    if (o.forcedPrefix) {
        recogniser.setForcedPrefix(true);
    }
    recogniser.setAppendTerminalPunctuation(o.punctuate);
    json partials = json::array();
    // Every partial text is collected, but printed live just for --stream without --json;
    // otherwise the lines would mix with the JSON report on stdout.
    recogniser.setPartialCallback([&](const std::string& text) {
        partials.push_back(text);
        if (o.stream && !o.json) {
            std::printf("partial: %s\n", text.c_str());
        }
    });
    if (o.stream) {
        for (std::size_t at = 0; at < samples.size(); at += kBufferSamples) {
            // The length is cut to what is left, as a subspan past the end is undefined. 4000
            // samples go in as 1600, 1600 and 800.
            recogniser.processSamples(
                std::span(samples).subspan(at, std::min(kBufferSamples, samples.size() - at)));
        }
    } else {
        recogniser.processSamples(samples);
    }
    // Finishing comes before lastFinishStats, which describes this finish, and before the report,
    // so that partials delivered up to here are included.
    auto [text, timings] = recogniser.finishWithTokenTimings();
    const auto stats = recogniser.lastFinishStats();
    if (o.json) {
        json tokens = json::array();
        for (const TokenTiming& t : timings) {
            tokens.push_back(t.toJson());
        }
        // A language that was not detected becomes null, so the key is present in every report.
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

}  // namespace murmeltide::cli
