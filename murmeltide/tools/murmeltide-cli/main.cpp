// murmeltide-cli: runs the speech library's streaming and file recognisers on a WAV file.
//
//   murmeltide-cli list
//   murmeltide-cli stream --variant parakeet-eou-160ms [--json] [--commit ".?!"] talk.wav
//   murmeltide-cli transcribe --family unified-offline|paraformer|sensevoice [--precision P] file.wav
//   murmeltide-cli transcribe --family nemotron-multilingual [--stream] ... (MultilingualCommand.cpp)
//   murmeltide-cli diarize --lseend ch/300ms [--stream] [--threshold P] file.wav
//   murmeltide-cli vocabulary --terms FILE [--lm FILE.arpa] file.wav (VocabularyCommand.cpp)
//   common options: --models DIR (the models folder), --offline (no hub requests)
//
// Models come from the model hub (REGISTRY_URL) at first use and are cached in the models
// folder. A failure prints the library's description on standard error and exits with 2.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CliErrors.hpp"
#include "DiarizeLiveCommand.hpp"
#include "MultilingualCommand.hpp"
#include "murmeltide/PunctuationCommitLayer.hpp"
#include "murmeltide/asr/ParaformerManager.hpp"
#include "murmeltide/asr/SenseVoiceManager.hpp"
#include "murmeltide/asr/StreamingEouAsrManager.hpp"
#include "murmeltide/asr/StreamingModelVariant.hpp"
#include "murmeltide/asr/StreamingNemotronAsrManager.hpp"
#include "murmeltide/asr/StreamingUnifiedAsrManager.hpp"
#include "murmeltide/asr/UnifiedAsrManager.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/StringUtils.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/Repo.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using nlohmann::json;
using murmeltide::cli::kFailure;
using murmeltide::cli::UsageError;
namespace variants = murmeltide::streamingModelVariant;

// CohereCommand.cpp: the text of a file with the q8 Cohere set, fetched into `models` first.
std::string transcribeCohere(const fs::path& file, const std::string& language, bool longAudio,
                             const std::optional<fs::path>& models);

namespace {

constexpr std::size_t kBufferSamples = 1600;  // 100 ms at 16 kHz

const char* kUsage =
    "Usage:\n"
    "  murmeltide-cli list\n"
    "  murmeltide-cli stream --variant NAME [--json] [--commit MARKS] [--models DIR] [--offline] "
    "FILE.wav\n"
    "  murmeltide-cli transcribe --family unified-offline|paraformer|sensevoice|cohere\n"
    "                 [--language en|fr|de|... (cohere)] [--long (cohere: beyond 35 s)]\n"
    "                 [--precision int8|fp16|fp32 (fp32: sensevoice only)]\n"
    "                 [--json] [--models DIR] [--offline] FILE.wav\n"
    "  murmeltide-cli transcribe --family nemotron-multilingual [--stream] [--language CODE]\n"
    "                 [--forced-prefix] [--chunk-ms MS] [--punctuate] [--json] FILE.wav\n"
    "  murmeltide-cli diarize --lseend SET/STEP [--stream] [--threshold P] [--models DIR]\n"
    "                 [--offline] FILE.wav\n"
    "\n"
    "  list        the streaming variants (names for --variant)\n"
    "  stream      feeds the file to a streaming recogniser in 100 ms buffers and prints its\n"
    "              partial texts, ends of utterance and final text\n"
    "  transcribe  recognises the whole file with a file recogniser\n"
    "  diarize     who spoke when, by LS-EEND (diarize --lseend --help for its options)\n"
    "  --json      one JSON object with the texts and the token timings\n"
    "  --commit    runs the partial texts through a commit layer committing at these marks\n"
    "  --models    the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline   uses only what the models folder holds; no model hub requests\n"
    "  murmeltide-cli vocabulary --help shows the custom vocabulary command\n";

struct Options {
    std::string command;
    std::optional<std::string> variant;
    std::optional<std::string> family;
    std::optional<std::string> precision;
    std::optional<std::string> commitMarks;
    std::optional<std::string> language;
    bool longAudio = false;
    std::optional<fs::path> models;
    bool json = false;
    bool offline = false;
    std::optional<fs::path> file;
};

Options parse(int argc, char** argv) {
    Options o;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        throw UsageError("a command is needed");
    }
    o.command = args[0];
    const auto value = [&](std::size_t& i) {
        if (i + 1 >= args.size()) {
            throw UsageError(args[i] + " needs a value");
        }
        return args[++i];
    };
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--variant") {
            o.variant = value(i);
        } else if (a == "--family") {
            o.family = value(i);
        } else if (a == "--precision") {
            o.precision = value(i);
        } else if (a == "--language") {
            o.language = value(i);
        } else if (a == "--long") {
            o.longAudio = true;
        } else if (a == "--commit") {
            o.commitMarks = value(i);
        } else if (a == "--models") {
            o.models = value(i);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "--offline") {
            o.offline = true;
        } else if (a.starts_with("--")) {
            throw UsageError("unknown option " + a);
        } else if (!o.file) {
            o.file = a;
        } else {
            throw UsageError("one file at a time");
        }
    }
    return o;
}

int list() {
    for (StreamingModelVariant v : variants::allCases()) {
        const Repo repo = variants::repo(v);
        std::printf("%-30s %-44s %-17s %s\n", std::string(variants::rawValue(v)).c_str(),
                    std::string(variants::displayName(v)).c_str(),
                    std::string(variants::rawValue(variants::engineFamily(v))).c_str(),
                    repo::rawValue(repo).c_str());
    }
    std::printf("\nFile recognisers (transcribe --family): unified-offline, paraformer, sensevoice, cohere, nemotron-multilingual\n");
    return 0;
}

std::vector<float> readFile(const fs::path& file) {
    return AudioConverter().resampleAudioFile(file);
}

// The recogniser of a variant, loaded from the models folder (downloaded there when missing).
std::shared_ptr<StreamingAsrManager> loadedEngine(StreamingModelVariant v,
                                                  const std::optional<fs::path>& models) {
    auto engine = variants::createManager(v);
    if (!models) {
        engine->loadModels();
    } else if (auto eou = std::dynamic_pointer_cast<StreamingEouAsrManager>(engine)) {
        eou->downloadAndLoad(*models / "parakeet-eou-streaming");
    } else if (auto nemotron = std::dynamic_pointer_cast<StreamingNemotronAsrManager>(engine)) {
        nemotron->downloadAndLoad(*models);
    } else if (auto unified = std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(engine)) {
        unified->downloadAndLoad(*models);
    } else if (auto offline = std::dynamic_pointer_cast<UnifiedAsrManager>(engine)) {
        offline->downloadAndLoad(*models);
    }
    return engine;
}

int stream(const Options& o) {
    if (!o.variant || !o.file) {
        throw UsageError("stream needs --variant and a file");
    }
    const auto variant = variants::fromRawValue(*o.variant);
    if (!variant) {
        throw UsageError("unknown variant \"" + *o.variant + "\" (murmeltide-cli list names them)");
    }
    const std::vector<float> samples = readFile(*o.file);
    const auto engine = loadedEngine(*variant, o.models);

    json report = {{"variant", *o.variant}, {"recogniser", engine->displayName()},
                   {"partials", json::array()}, {"endOfUtteranceMs", json::array()}};
    std::shared_ptr<PunctuationCommitLayer> layer;
    std::size_t committedUpTo = 0;  // bytes of the running transcript already committed
    std::string lastPartial;
    const auto show = [&](const CommitLayerUpdate& u) {
        if (!o.json) {
            std::printf("committed: \"%s\"  ghost: \"%s\"\n", u.committedText.c_str(),
                        u.ghostText.c_str());
        }
    };
    if (o.commitMarks) {
        std::set<std::string> marks;
        for (const std::string& c : StringUtils::characters(*o.commitMarks)) {
            marks.insert(c);
        }
        // The file runs faster than it would live, so pauses commit nothing here.
        layer = PunctuationCommitLayer::create(1.0, marks, false);
    }
    engine->setPartialCallback([&](const std::string& text) {
        lastPartial = text;
        report["partials"].push_back(text);
        if (!o.json) {
            std::printf("partial: %s\n", text.c_str());
        }
        if (layer) {
            // What follows the committed part; its leading blank is the word boundary the layer
            // already put after the commit.
            std::string uncommitted = committedUpTo <= text.size() ? text.substr(committedUpTo) : text;
            uncommitted.erase(0, uncommitted.find_first_not_of(' '));
            const CommitLayerUpdate u = layer->processText(uncommitted);
            committedUpTo = text.size() - std::min(text.size(), u.ghostText.size());
            show(u);
        }
    });
    const auto eou = std::dynamic_pointer_cast<StreamingEouAsrManager>(engine);
    if (eou) {
        eou->setEouCallback([&](const std::string& text) {
            const auto times = eou->eouTimestampsMs();
            const std::int64_t at = times.empty() ? 0 : times.back();
            report["endOfUtteranceMs"].push_back(at);
            if (!o.json) {
                std::printf("end of utterance at %lld ms: %s\n", static_cast<long long>(at),
                            text.c_str());
            }
            if (layer) {
                const CommitLayerUpdate u = layer->handleEndOfUtterance();
                committedUpTo = lastPartial.size();
                show(u);
            }
        });
    }
    for (std::size_t at = 0; at < samples.size(); at += kBufferSamples) {
        const std::size_t n = std::min(kBufferSamples, samples.size() - at);
        AudioPCMBuffer buffer(AudioFormat::standard(16000), static_cast<std::uint32_t>(n));
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.floatChannelData(0));
        buffer.setFrameLength(static_cast<std::uint32_t>(n));
        engine->appendAudio(buffer);
        engine->processBufferedAudio();
    }

    json timings = json::array();
    std::string text;
    if (eou) {
        // A window of silence lets every sample of the file through a whole window, so the
        // token lists hold the file's tokens before finishing empties them.
        eou->appendSilence(static_cast<double>(streamingChunkSize::chunkSamples(eou->chunkSize())) /
                           16000.0);
        eou->processBufferedAudio();
        const auto times = eou->tokenTimestampsMs();
        const auto pieces = eou->rawTokenStrings();
        for (std::size_t i = 0; i < times.size() && i < pieces.size(); ++i) {
            timings.push_back({{"token", pieces[i]}, {"startMs", times[i]}});
        }
        text = eou->finish();
    } else if (auto nemotron = std::dynamic_pointer_cast<StreamingNemotronAsrManager>(engine)) {
        auto [finalText, tokenTimings] = nemotron->finishWithTokenTimings();
        text = std::move(finalText);
        for (const TokenTiming& t : tokenTimings) {
            timings.push_back(t.toJson());
        }
    } else if (auto unified = std::dynamic_pointer_cast<StreamingUnifiedAsrManager>(engine)) {
        text = unified->finish();
        for (const TokenTiming& t : unified->takeTokenTimings()) {
            timings.push_back(t.toJson());
        }
    } else {
        text = engine->finish();
    }
    if (layer) {
        const CommitLayerUpdate u = layer->handleEndOfUtterance();
        report["committed"] = u.committedText;
        show(u);
    }
    report["text"] = text;
    report["tokenTimings"] = timings;
    if (o.json) {
        std::printf("%s\n", report.dump(2).c_str());
    } else {
        std::printf("final: %s\n", text.c_str());
    }
    return 0;
}

int transcribe(const Options& o) {
    if (!o.family || !o.file) {
        throw UsageError("transcribe needs --family and a file");
    }
    const std::string precision = o.precision.value_or("int8");
    std::string text;
    if (*o.family == "unified-offline") {
        const auto p = unifiedEncoderPrecisionFromString(precision);
        if (!p) {
            throw UsageError("--precision is int8 or fp16");
        }
        UnifiedAsrManager manager(std::nullopt, UnifiedConfig{}, *p);
        manager.downloadAndLoad(o.models);
        text = manager.transcribe(readFile(*o.file));
    } else if (*o.family == "paraformer") {
        const auto p = paraformerPrecisionFromString(precision);
        if (!p) {
            throw UsageError("--precision is int8 or fp16");
        }
        const fs::path folder = ParaformerModels::download(*p, false, {}, o.models);
        ParaformerManager manager(ParaformerModels::load(folder, *p));
        text = manager.transcribeFile(*o.file);
    } else if (*o.family == "cohere") {
        text = transcribeCohere(*o.file, o.language.value_or("en"), o.longAudio, o.models);
    } else if (*o.family == "sensevoice") {
        const auto p = senseVoicePrecisionFromString(o.precision.value_or("fp16"));
        if (!p) {
            throw UsageError("--precision is fp16, int8 or fp32");
        }
        const fs::path folder = SenseVoiceModels::download(*p, false, {}, o.models);
        SenseVoiceManager manager(SenseVoiceModels::load(folder, *p));
        text = manager.transcribeFile(*o.file);
    } else {
        throw UsageError("unknown family \"" + *o.family +
                         "\" (unified-offline, paraformer, sensevoice or cohere)");
    }
    if (o.json) {
        std::printf("%s\n", json{{"family", *o.family}, {"text", text}}.dump(2).c_str());
    } else {
        std::printf("%s\n", text.c_str());
    }
    return 0;
}

}  // namespace

int vocabularyCommand(int argc, char** argv);  // VocabularyCommand.cpp

int main(int argc, char** argv) {
    if (murmeltide::cli::isLiveDiarizeRequest(argc, argv)) return murmeltide::cli::runLiveDiarize(argc, argv);
    if (murmeltide::cli::isMultilingualRequest(argc, argv)) return murmeltide::cli::runMultilingual(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "vocabulary") return vocabularyCommand(argc, argv);
    Options options;
    if (argc > 1 && std::string(argv[1]) == "text") { int runTextCommand(int, char**); return runTextCommand(argc - 2, argv + 2); }
    if (argc > 1 && std::string(argv[1]) == "tokenize") { int runTokenizeCommand(int, char**); return runTokenizeCommand(argc - 2, argv + 2); }
    if (argc > 1 && std::string(argv[1]) == "filter") { int runFilterCommand(int, char**); return runFilterCommand(argc - 2, argv + 2); }
    if (argc > 1 && std::string(argv[1]) == "g2p") { int runG2PCommand(int, char**); return runG2PCommand(argc - 2, argv + 2); }
    if (argc > 1 && (std::string(argv[1]) == "say" || std::string(argv[1]) == "speak")) { int runSayCommand(int, char**); return runSayCommand(argc - 2, argv + 2); }
    try {
        if (int runDiarize(int, char**); argc > 1 && std::string(argv[1]) == "diarize") return runDiarize(argc, argv);
        options = parse(argc, argv);
        if (options.command == "-h" || options.command == "--help" || options.command == "help") {
            std::printf("%s", kUsage);
            return 0;
        }
        if (options.offline) {
            ModelHub::setOfflineMode(true);
        }
        if (options.command == "list") {
            return list();
        }
        if (options.command == "stream") {
            return stream(options);
        }
        if (options.command == "transcribe") {
            return transcribe(options);
        }
        throw UsageError("unknown command \"" + options.command + "\"");
    } catch (const UsageError& e) {
        std::fprintf(stderr, "murmeltide-cli: %s\n\n%s", e.what(), kUsage);
        return kFailure;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli: %s\n", e.what());
        return kFailure;
    }
}
