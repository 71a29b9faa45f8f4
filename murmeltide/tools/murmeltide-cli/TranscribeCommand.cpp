// murmeltide-cli transcribe: a whole file through a file recogniser. The application's own batch
// recogniser (Parakeet TDT) is the default; --family picks another from the table below, or the
// multilingual streaming recogniser (MultilingualCommand.cpp).

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Cli.hpp"
#include "MultilingualCommand.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/cohere/CohereAsr.hpp"
#include "murmeltide/asr/paraformer/ParaformerManager.hpp"
#include "murmeltide/asr/sensevoice/SenseVoiceManager.hpp"
#include "murmeltide/asr/streaming/UnifiedAsrManager.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace murmeltide::cli {
namespace {

constexpr char kTranscribeUsage[] =
    "Usage: murmeltide-cli transcribe [--family FAMILY] [--parakeet v3|v2|110m] [--precision P]\n"
    "                                 [--json] [--models DIR] [--offline] FILE.wav\n"
    "       murmeltide-cli transcribe --family cohere [--language en|fr|de|...] [--long] ...\n"
    "       murmeltide-cli transcribe --family nemotron-multilingual [--stream] [--language CODE]\n"
    "                 [--forced-prefix] [--chunk-ms 560|1120|...] [--punctuate] [--json]\n"
    "                 [--models DIR] [--offline] FILE.wav\n"
    "  recognises the whole file and prints its text\n"
    "  --family     parakeet-tdt (the default: the application's batch recogniser, Parakeet TDT\n"
    "               0.6b v3), unified-offline, paraformer, sensevoice, cohere or\n"
    "               nemotron-multilingual\n"
    "  --parakeet   parakeet-tdt: the set, v3, v2 or 110m (default: the best one the models\n"
    "               folder holds, in that order; v3 when it holds none, fetched from the hub)\n"
    "  --precision  the encoder's: parakeet-tdt int8 (default) or int4; unified-offline and\n"
    "               paraformer int8 (default) or fp16; sensevoice fp16 (default), int8 or fp32\n"
    "  --language   cohere: en, fr, de, es, it, pt, nl, pl, el, ar, ja, zh, vi or ko (default\n"
    "               en); nemotron-multilingual: steers the recogniser (and picks the latin or\n"
    "               multilingual variant); without it the language is detected\n"
    "  --long       cohere: windows beyond 35 s\n"
    "  --json       one JSON object with the family and the text (and the multilingual\n"
    "               recogniser's token timings and finish statistics)\n"
    "  --stream         nemotron-multilingual: feeds the file in 100 ms buffers and prints every\n"
    "                   partial text\n"
    "  --forced-prefix  nemotron-multilingual: starts the decoder on the language's tag\n"
    "  --chunk-ms       nemotron-multilingual: the variant's chunk length (default 1120)\n"
    "  --punctuate      nemotron-multilingual: closes the final text with a full stop\n"
    "  --models     the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline    uses only what the models folder holds; no model hub requests\n";

constexpr const char* kDefaultFamily = "parakeet-tdt";
constexpr const char* kMultilingualFamily = "nemotron-multilingual";

struct FileRequest {
    fs::path file;
    std::optional<std::string> precision, language, parakeet;
    bool longAudio = false;
    std::optional<fs::path> models;
};

using Recognizer = std::unique_ptr<FileRecognizer>;

// The Parakeet sets, best first, by the names --parakeet takes.
constexpr std::pair<std::string_view, AsrModelVersion> kParakeetSets[] = {
    {"v3", AsrModelVersion::v3},
    {"v2", AsrModelVersion::v2},
    {"110m", AsrModelVersion::tdtCtc110m},
};

fs::path parakeetFolder(const FileRequest& r, AsrModelVersion version) {
    return r.models ? *r.models / repo::folderName(AsrModels::repo(version))
                    : AsrModels::defaultCacheDirectory(version);
}

// The named set, else the best one present (a set converted on this computer, or fetched
// before), else v3 from the hub.
AsrModelVersion parakeetVersion(const FileRequest& r, ParakeetEncoderPrecision precision) {
    if (r.parakeet) {
        for (const auto& [name, version] : kParakeetSets) {
            if (name == *r.parakeet)
                return version;
        }
        throw UsageError("--parakeet is v3, v2 or 110m");
    }
    for (const auto& [name, version] : kParakeetSets) {
        if (AsrModels::modelsExist(parakeetFolder(r, version), version, precision))
            return version;
    }
    return AsrModelVersion::v3;
}

Recognizer parakeetTdt(const FileRequest& r) {
    const auto precision = parakeetEncoderPrecisionFromString(r.precision.value_or("int8"));
    if (!precision) {
        throw UsageError("--precision is int8 or int4");
    }
    const AsrModelVersion version = parakeetVersion(r, *precision);
    const std::optional<fs::path> folder = parakeetFolder(r, version);
    auto manager = std::make_unique<AsrManager>();
    withConvertHint(AsrModels::repo(version), r.models, [&] {
        manager->loadModels(AsrModels::downloadAndLoad(folder, std::nullopt, version, *precision));
    });
    return manager;
}

Recognizer unifiedOffline(const FileRequest& r) {
    const auto precision = unifiedEncoderPrecisionFromString(r.precision.value_or("int8"));
    if (!precision) {
        throw UsageError("--precision is int8 or fp16");
    }
    auto manager = std::make_unique<UnifiedAsrManager>(UnifiedAsrConfig{.precision = *precision});
    manager->loadModels(
        UnifiedModels::downloadAndLoad(manager->encoder(), r.models, manager->mlConfiguration()));
    return manager;
}

Recognizer paraformer(const FileRequest& r) {
    const auto precision = paraformerPrecisionFromString(r.precision.value_or("int8"));
    if (!precision) {
        throw UsageError("--precision is int8 or fp16");
    }
    auto manager = std::make_unique<ParaformerManager>();
    manager->loadModels(ParaformerModels::downloadAndLoad(*precision, r.models));
    return manager;
}

Recognizer senseVoice(const FileRequest& r) {
    const auto precision = senseVoicePrecisionFromString(r.precision.value_or("fp16"));
    if (!precision) {
        throw UsageError("--precision is fp16, int8 or fp32");
    }
    auto manager = std::make_unique<SenseVoiceManager>();
    manager->loadModels(SenseVoiceModels::downloadAndLoad(*precision, r.models));
    return manager;
}

// The q8 set with the v2 decoder.
Recognizer cohere(const FileRequest& r) {
    const auto language = CohereAsrConfig::languageFromRawValue(r.language.value_or("en"));
    if (!language) {
        throw UsageError(
            "--language is one of en, fr, de, es, it, pt, nl, pl, el, ar, ja, zh, vi, ko");
    }
    auto recogniser = std::make_unique<CohereAsr>(
        CohereRecognitionConfig{.language = *language, .longAudio = r.longAudio});
    recogniser->loadModels(CoherePipeline::LoadedModels::downloadAndLoad(r.models));
    return recogniser;
}

// Each family's recogniser, loaded (downloaded first when missing) for the request.
struct Family {
    std::string_view name;
    Recognizer (*load)(const FileRequest&);
};

constexpr Family kFamilies[] = {
    {kDefaultFamily, parakeetTdt},
    {"unified-offline", unifiedOffline},
    {"paraformer", paraformer},
    {"sensevoice", senseVoice},
    {"cohere", cohere},
};

int transcribe(const Args& args) {
    const std::string familyName = lastValueOf(args, "--family").value_or(kDefaultFamily);
    if (familyName == kMultilingualFamily) {
        return runMultilingual(args);
    }
    const Family* family = nullptr;
    for (const Family& f : kFamilies) {
        family = f.name == familyName ? &f : family;
    }
    if (!family) {
        throw UsageError("unknown family \"" + familyName + "\" (" + transcribeFamilyNames() + ")");
    }
    FileRequest request;
    bool asJson = false;
    std::vector<std::string> files;
    OptionParser parser;
    parser.value("--family", [](const std::string&) {})
        .value("--precision", request.precision)
        .value("--parakeet", request.parakeet)
        .value("--language", request.language)
        .flag("--long", request.longAudio)
        .flag("--json", asJson)
        .operands(files, 1, "one file at a time");
    hubOptions(parser, request.models).parse(args);
    if (files.empty()) {
        throw UsageError("transcribe needs a file");
    }
    request.file = files.front();
    const std::string text = family->load(request)->transcribeFile(request.file);
    if (asJson) {
        std::printf("%s\n", json{{"family", family->name}, {"text", text}}.dump(2).c_str());
    } else {
        std::printf("%s\n", text.c_str());
    }
    return 0;
}

}  // namespace

std::string transcribeFamilyNames() {
    std::string names;
    for (const Family& f : kFamilies) {
        names += std::string(f.name) + ", ";
    }
    return names + kMultilingualFamily;
}

const Command kTranscribeCommand{"transcribe", transcribe, kTranscribeUsage,
                                 "a whole file through a file recogniser (Parakeet TDT unless "
                                 "--family picks another)"};

}  // namespace murmeltide::cli
