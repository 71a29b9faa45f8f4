// murmeltide-cli transcribe: a whole file through a file recogniser. The application's own batch
// recogniser (Parakeet TDT) is the default; --family picks another from the table below, or the
// multilingual streaming recogniser (MultilingualCommand.cpp).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Cli.hpp"
#include "MultilingualCommand.hpp"
#include "ProgressLine.hpp"
#include "Subtitles.hpp"
#include "VocabularyBoost.hpp"
#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/asr/cohere/CohereAsr.hpp"
#include "murmeltide/asr/paraformer/ParaformerManager.hpp"
#include "murmeltide/asr/sensevoice/SenseVoiceManager.hpp"
#include "murmeltide/asr/streaming/UnifiedAsrManager.hpp"
#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/hub/Repo.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLModelConfigurationUtils.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace murmeltide::cli {
namespace {

// Turns audio files into text, JSON or subtitles with one recogniser that is loaded once for the
// whole run. transcribe parses the arguments into a FileRequest, refuses combinations the chosen
// family cannot honour, and only then calls the load function in that family's kFamilies row. That
// function returns a Transcriber, which hands back one Transcript per file for print to write. The
// multilingual family leaves this path at the start and runs through runMultilingual. A thread
// limit must be set before the load, and an error in one file changes the exit status without
// stopping the loop.
constexpr char kTranscribeUsage[] =
    "Usage: murmeltide-cli transcribe [--family FAMILY] [--parakeet v3|v2|110m] [--precision P]\n"
    "                 [--terms FILE [--ctc ctc06b|ctc110m]] [--json|--srt|--vtt] [--threads N]\n"
    "                 [--models DIR] [--offline] FILE...\n"
    "       murmeltide-cli transcribe --family cohere [--language en|fr|de|...] [--long] ...\n"
    "       murmeltide-cli transcribe --family nemotron-multilingual [--stream] [--language CODE]\n"
    "                 [--forced-prefix] [--chunk-ms 560|1120|...] [--punctuate] [--json]\n"
    "                 [--threads N] [--models DIR] [--offline] FILE.wav\n"
    "  recognises each file whole and prints its text; the model loads once for all of them.\n"
    "  With several files each result is headed \"==> FILE <==\" in the order given; a file\n"
    "  that fails is reported on standard error, the others are still transcribed, and the\n"
    "  exit status is 2. A damaged file (cut off before the length its header states, or with\n"
    "  packets that do not decode) is transcribed as far as it reads, with a warning on\n"
    "  standard error and exit status 3 unless another file failed. Files longer than a minute\n"
    "  report their progress on standard error (parakeet-tdt).\n"
    "  --family     parakeet-tdt (the default: the application's batch recogniser, Parakeet TDT\n"
    "               0.6b v3), unified-offline, paraformer, sensevoice, cohere or\n"
    "               nemotron-multilingual\n"
    "  --parakeet   parakeet-tdt: the set, v3, v2 or 110m (default: the best one the models\n"
    "               folder holds, in that order; v3 when it holds none, fetched from the hub)\n"
    "  --precision  the encoder's: parakeet-tdt int8 (default; the set convert makes) or\n"
    "               int4 (a set fetched from the hub); unified-offline and\n"
    "               paraformer int8 (default) or fp16; sensevoice fp16 (default), int8 or fp32\n"
    "  --language   cohere: en, fr, de, es, it, pt, nl, pl, el, ar, ja, zh, vi or ko (default\n"
    "               en); nemotron-multilingual: steers the recogniser (and picks the latin or\n"
    "               multilingual variant); without it the language is detected. The other\n"
    "               families cannot be told a language and refuse it (Parakeet TDT v3 finds\n"
    "               the spoken language itself)\n"
    "  --long       cohere: windows beyond 35 s\n"
    "  --terms      parakeet-tdt: boosts the terms of a vocabulary file (JSON, or one term a\n"
    "               line with \"term: alias, alias\") as the live recogniser boosts a window: a "
    "term\n"
    "               takes the place of words heard where the custom vocabulary's CTC set hears\n"
    "               it better; the text printed is the boosted one (not with --srt or --vtt)\n"
    "  --ctc        the CTC set --terms boosts with: ctc06b (default; Parakeet CTC 0.6B, made\n"
    "               on this computer by murmeltide-cli convert nvidia/parakeet-ctc-0.6b) or\n"
    "               ctc110m\n"
    "  --json       one JSON object a line per file: \"file\", \"family\", \"text\"; parakeet-tdt\n"
    "               adds \"confidence\", \"duration\" and the recogniser's \"words\" and "
    "\"tokens\"\n"
    "               with \"start\" and \"end\" in seconds (tokens with their \"confidence\");\n"
    "               with --terms the boosted \"text\" and its \"replacements\" (\"original\",\n"
    "               \"replacement\", \"reason\"), the words and tokens as recognised;\n"
    "               nemotron-multilingual: its token timings and finish statistics\n"
    "  --srt, --vtt parakeet-tdt: subtitles (SubRip, WebVTT) from the word times, a cue per\n"
    "               sentence, at most 7 s and two lines of 42 characters\n"
    "  --threads    the threads inference computes on (default: the library's choice, every\n"
    "               core); parakeet-tdt decodes up to 4 windows of a long file side by side,\n"
    "               sharing them\n"
    "  --stream         nemotron-multilingual: feeds the file in 100 ms buffers and prints every\n"
    "                   partial text\n"
    "  --forced-prefix  nemotron-multilingual: starts the decoder on the language's tag\n"
    "  --chunk-ms       nemotron-multilingual: the variant's chunk length (default 1120)\n"
    "  --punctuate      nemotron-multilingual: closes the final text with a full stop\n"
    "  --models     the models folder (default: $XDG_DATA_HOME/Murmeltide/Models)\n"
    "  --offline    uses only what the models folder holds; no model hub requests\n";

constexpr const char* kDefaultFamily = "parakeet-tdt";
// Has no row in kFamilies: transcribe compares against it before searching the table, and
// transcribeFamilyNames appends it by hand.
constexpr const char* kMultilingualFamily = "nemotron-multilingual";

// Longer than this, a file's progress is worth showing.
constexpr double kProgressAfterSeconds = 60.0;

// What the command line asked for, handed to the family's load function. An empty optional means
// the option was not given, which lets each family apply its own default (int8 for Paraformer,
// fp16 for SenseVoice) and lets transcribe refuse an option the family does not take.
struct FileRequest {
    std::optional<std::string> precision, language, parakeet, ctc;
    std::optional<fs::path> terms;
    bool longAudio = false;
    std::optional<fs::path> models;
    std::optional<int> threads;
};

// One file's result: its text, and the batch recogniser's whole result where the family gives
// one (with its token timings).
struct Transcript {
    // With --terms this is the boosted text, while result->text stays as recognised.
    std::string text;
    // Filled by BatchTranscriber only. The subtitle branch of print dereferences it unchecked, so
    // a family whose row says wordTimes must always set it.
    std::optional<ASRResult> result;
    // Empty optional without --terms; an empty vector when the terms replaced nothing. JSON shows
    // the difference: no "replacements" key in the first case, an empty array in the second.
    std::optional<std::vector<VocabularyRescorer::RescoringResult>> replacements;  // --terms
};

// A family's recogniser, loaded once for every file of the run.
class Transcriber {
public:
    virtual ~Transcriber() = default;
    virtual Transcript transcribe(const fs::path& file) = 0;
};
using Loaded = std::unique_ptr<Transcriber>;

// The families that give text only.
class TextTranscriber final : public Transcriber {
public:
    // Takes ownership of a recogniser whose models are already loaded, since transcribe goes
    // straight to transcribeFile.
    explicit TextTranscriber(std::unique_ptr<FileRecognizer> recogniser)
        : recogniser_(std::move(recogniser)) {}
    Transcript transcribe(const fs::path& file) override {
        return {recogniser_->transcribeFile(file), std::nullopt, std::nullopt};
    }

private:
    std::unique_ptr<FileRecognizer> recogniser_;
};

// The batch recogniser keeps one progress stream per recogniser, ended only by a long run or
// by the recogniser going away; each file gets a recogniser of its own over the one loaded set,
// so that the file's progress reader always sees its stream end.
class BatchTranscriber final : public Transcriber {
public:
    BatchTranscriber(AsrModels models, ASRConfig config, std::unique_ptr<VocabularyBoost> boost)
        : models_(std::move(models)), config_(config), boost_(std::move(boost)) {}
    Transcript transcribe(const fs::path& file) override {
        // A file that states no duration gets no progress line, however long it turns out to be.
        const std::optional<double> stated = statedAudioDuration(file);
        // Locals are destroyed in reverse order, so declaring this before the manager makes the
        // manager go first. Swapping the two would destroy the progress reader while its stream is
        // still open.
        std::optional<ProgressLine> progress;  // outlives the recogniser, whose stream it reads
        AsrManager manager(config_);
        // models_ is not moved from here, because the next file loads its own manager from the
        // same set.
        manager.loadModels(models_);
        if (stated && *stated > kProgressAfterSeconds) {
            // The stream is taken before transcribe starts, so the reader is in place for the
            // whole run.
            progress.emplace(manager.transcriptionProgressStream(), file.string());
        }
        // Asked for after loadModels, as the layer count belongs to the loaded set. A new state
        // for each file keeps the decoder from carrying one file's context into the next.
        TdtDecoderState state(manager.decoderLayerCount());
        if (boost_) {
            // The spotter hears the same samples, so the file is read once.
            const std::vector<float> samples = readAudio(file);
            ASRResult result = manager.transcribe(samples, state);
            // Works from the recogniser's token timings and text, so it has to run before result
            // is moved into the Transcript. Missing timings are passed as an empty list.
            auto boosted = boost_->apply(
                samples, result.tokenTimings.value_or(std::vector<TokenTiming>{}), result.text);
            return {std::move(boosted.text), std::move(result), std::move(boosted.replacements)};
        }
        ASRResult result = manager.transcribe(file, state);
        // Copied before the move, so that both the Transcript's text and its result hold the
        // words.
        std::string text = result.text;
        return {std::move(text), std::move(result), std::nullopt};
    }

private:
    AsrModels models_;
    ASRConfig config_;
    std::unique_ptr<VocabularyBoost> boost_;
};

// The exit status when every file was transcribed but one was read only up to its damage.
constexpr int kReadToTheDamage = 3;

// Side by side, the windows of a long file share the threads --threads gives.
int windowsSideBySide(const FileRequest& r) {
    // The smaller of the library's default and --threads, and at least 1. With a default of 4,
    // --threads 2 gives 2 windows and --threads 8 gives 4. transcribe divides the threads by this
    // same number, so both must keep using this function.
    const int windows = ASRConfig::defaultConfig().parallelChunkConcurrency;
    return r.threads ? std::max(1, std::min(windows, *r.threads)) : windows;
}

// The Parakeet sets, best first, by the names --parakeet takes.
constexpr std::pair<std::string_view, AsrModelVersion> kParakeetSets[] = {
    {"v3", AsrModelVersion::v3},
    {"v2", AsrModelVersion::v2},
    {"110m", AsrModelVersion::tdtCtc110m},
};

fs::path parakeetFolder(const FileRequest& r, AsrModelVersion version) {
    // Both branches name the folder of one set, not the folder that holds all of them: with
    // --models DIR it is DIR plus the set's own folder name.
    return r.models ? *r.models / repo::folderName(AsrModels::repo(version))
                    : AsrModels::defaultCacheDirectory(version);
}

// The named set, else the best one present (a set converted on this computer, or fetched
// before), else v3 from the hub.
AsrModelVersion parakeetVersion(const FileRequest& r, ParakeetEncoderPrecision precision) {
    // A set asked for by name is returned without looking whether it is present; loading it is
    // left to parakeetTdt.
    if (r.parakeet) {
        for (const auto& [name, version] : kParakeetSets) {
            if (name == *r.parakeet)
                return version;
        }
        throw UsageError("--parakeet is v3, v2 or 110m");
    }
    // The table's order is the preference. If the folder holds only v2 and 110m, the test for v3
    // fails and v2 is returned. The precision is part of the test, so the search depends on the
    // encoder asked for.
    for (const auto& [name, version] : kParakeetSets) {
        if (AsrModels::modelsExist(parakeetFolder(r, version), version, precision))
            return version;
    }
    return AsrModelVersion::v3;
}

// Loads the recogniser and, with --terms, the boost that corrects its text. Cheap checks come
// first: the precision, then the vocabulary, then the choice of set, and only after them the two
// model loads.
Loaded parakeetTdt(const FileRequest& r) {
    const auto precision = parakeetEncoderPrecisionFromString(r.precision.value_or("int8"));
    if (!precision) {
        throw UsageError("--precision is int8 or int4");
    }
    // The vocabulary is read and checked before any model loads: a file it refuses costs none.
    std::optional<CustomVocabularyContext> terms;
    if (r.terms)
        terms = readTermsToBoost(*r.terms);
    const AsrModelVersion version = parakeetVersion(r, *precision);
    const std::optional<fs::path> folder = parakeetFolder(r, version);
    // Optional because the lambda assigns it from inside withConvertHint. It is dereferenced at
    // the end without a test, which relies on the lambda having run to its end or an exception
    // having left this function.
    std::optional<AsrModels> models;
    withConvertHint(AsrModels::repo(version), r.models, [&] {
        models = AsrModels::downloadAndLoad(folder, std::nullopt, version, *precision);
    });
    std::unique_ptr<VocabularyBoost> boost;
    if (terms) {
        // Dereferenced below without a check: transcribe has already refused a --ctc value that
        // fromRawValue does not know, and ctc06b stands in when none was given. A new caller would
        // have to make the same check.
        const auto variant = ctcModelVariant::fromRawValue(r.ctc.value_or("ctc06b"));
        withConvertHint(ctcModelVariant::repo(*variant), r.models, [&] {
            // Moves the vocabulary out, so terms must not be read after this.
            boost = std::make_unique<VocabularyBoost>(std::move(*terms), *variant, r.models);
        });
    }
    // boost is null without --terms, and BatchTranscriber takes that as the sign to transcribe the
    // file directly.
    return std::make_unique<BatchTranscriber>(
        std::move(*models), ASRConfig{.parallelChunkConcurrency = windowsSideBySide(r)},
        std::move(boost));
}

Loaded unifiedOffline(const FileRequest& r) {
    const auto precision = unifiedEncoderPrecisionFromString(r.precision.value_or("int8"));
    if (!precision) {
        throw UsageError("--precision is int8 or fp16");
    }
    // Made before its models are fetched, because the download is given the manager's own encoder
    // and ML configuration. Building it later, or from another precision, would separate what is
    // loaded from what the manager was set up for.
    auto manager = std::make_unique<UnifiedAsrManager>(UnifiedAsrConfig{.precision = *precision});
    manager->loadModels(
        UnifiedModels::downloadAndLoad(manager->encoder(), r.models, manager->mlConfiguration()));
    return std::make_unique<TextTranscriber>(std::move(manager));
}

// Unlike unifiedOffline, the precision goes to the download alone; the manager is built without
// it.
Loaded paraformer(const FileRequest& r) {
    const auto precision = paraformerPrecisionFromString(r.precision.value_or("int8"));
    if (!precision) {
        throw UsageError("--precision is int8 or fp16");
    }
    auto manager = std::make_unique<ParaformerManager>();
    manager->loadModels(ParaformerModels::downloadAndLoad(*precision, r.models));
    return std::make_unique<TextTranscriber>(std::move(manager));
}

Loaded senseVoice(const FileRequest& r) {
    // The default here is fp16, where the other families that take a precision start from int8.
    const auto precision = senseVoicePrecisionFromString(r.precision.value_or("fp16"));
    if (!precision) {
        throw UsageError("--precision is fp16, int8 or fp32");
    }
    auto manager = std::make_unique<SenseVoiceManager>();
    manager->loadModels(SenseVoiceModels::downloadAndLoad(*precision, r.models));
    return std::make_unique<TextTranscriber>(std::move(manager));
}

// The q8 set with the v2 decoder.
Loaded cohere(const FileRequest& r) {
    // The language is checked here, before any model is fetched, and English is used when none was
    // given. It is fixed in the recogniser's configuration, so it holds for every file of the run.
    const auto language = CohereAsrConfig::languageFromRawValue(r.language.value_or("en"));
    if (!language) {
        throw UsageError(
            "--language is one of en, fr, de, es, it, pt, nl, pl, el, ar, ja, zh, vi, ko");
    }
    auto recogniser = std::make_unique<CohereAsr>(
        CohereRecognitionConfig{.language = *language, .longAudio = r.longAudio});
    // Takes no precision; transcribe refuses --precision for this family so that the option is not
    // silently dropped.
    recogniser->loadModels(CoherePipeline::LoadedModels::downloadAndLoad(r.models));
    return std::make_unique<TextTranscriber>(std::move(recogniser));
}

// Each family's recogniser, loaded (downloaded first when missing) for the request; whether it
// gives word times; and, when it cannot be told a language, why.
struct Family {
    // Matched exactly against --family, and written as "family" in the JSON.
    std::string_view name;
    // Must return a recogniser that is ready to use, or throw UsageError for a value it does not
    // accept.
    Loaded (*load)(const FileRequest&);
    // Opens --srt and --vtt to the family. Set it only where every Transcript carries a result,
    // because print relies on that.
    bool wordTimes = false;
    // Null means the family takes --language. Otherwise the text is quoted in the refusal, so it
    // has to read well after a colon.
    const char* noLanguage = nullptr;
};

constexpr const char* kCannotBeTold = "the recogniser cannot be told a language";

// The order here is the order in which an unknown family's error lists the names. cohere leaves
// the last two members at their defaults: no word times, and a language is accepted.
constexpr Family kFamilies[] = {
    {kDefaultFamily, parakeetTdt, true,
     "Parakeet TDT finds the spoken language itself and cannot be told one"},
    {"unified-offline", unifiedOffline, false, kCannotBeTold},
    {"paraformer", paraformer, false, kCannotBeTold},
    {"sensevoice", senseVoice, false, kCannotBeTold},
    {"cohere", cohere},
};

enum class Format { text, json, srt, vtt };

// Times to the millisecond: encoder frames are 80 ms apart, and 1.8399999999999999 says no more
// than 1.84 does.
double milliseconds(double seconds) {
    // Rounds to the nearest thousandth: 2.3456 becomes 2345.6, then 2346, then 2.346.
    return std::round(seconds * 1000.0) / 1000.0;
}

// Writes one file's result to standard output. JSON and plain text return early, so what follows
// them is reached for subtitles only.
void print(const Transcript& t, Format format, const Family& family, const fs::path& file) {
    if (format == Format::json) {
        // The ordered variant keeps keys as inserted, so "file", "family" and "text" lead each
        // line; plain json would sort them by name.
        nlohmann::ordered_json report = {
            {"file", file.string()}, {"family", family.name}, {"text", t.text}};
        if (t.result) {
            nlohmann::ordered_json words = nlohmann::ordered_json::array();
            nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
            // A result without timings yields empty "words" and "tokens" arrays rather than
            // missing keys.
            const std::vector<TokenTiming> timings =
                t.result->tokenTimings.value_or(std::vector<TokenTiming>{});
            // Words are put together from the recogniser's tokens, so with --terms they can differ
            // from the boosted "text" above them.
            for (const WordTiming& w : buildWordTimings(timings)) {
                words.push_back({{"word", w.word},
                                 {"start", milliseconds(w.startTime)},
                                 {"end", milliseconds(w.endTime)}});
            }
            for (const TokenTiming& k : timings) {
                tokens.push_back({{"token", k.token},
                                  {"start", milliseconds(k.startTime)},
                                  {"end", milliseconds(k.endTime)},
                                  {"confidence", k.confidence}});
            }
            report["confidence"] = t.result->confidence;
            report["duration"] = t.result->duration;
            report["words"] = std::move(words);
            report["tokens"] = std::move(tokens);
        }
        if (t.replacements) {
            nlohmann::ordered_json replacements = nlohmann::ordered_json::array();
            for (const auto& r : *t.replacements) {
                // An entry without a replacement word gets an empty string, which keeps all three
                // keys in every object.
                replacements.push_back({{"original", r.originalWord},
                                        {"replacement", r.replacementWord.value_or("")},
                                        {"reason", r.reason}});
            }
            report["replacements"] = std::move(replacements);
        }
        // dump without an indent stays on one line, so that the output of several files can be
        // read line by line.
        std::printf("%s\n", report.dump().c_str());
        return;
    }
    if (format == Format::text) {
        std::printf("%s\n", t.text.c_str());
        return;
    }
    // result is dereferenced without a test: transcribe lets --srt and --vtt through only for
    // families with wordTimes. A result without timings leads to an empty word list, not a
    // failure.
    const auto cues = groupIntoCues(
        buildWordTimings(t.result->tokenTimings.value_or(std::vector<TokenTiming>{})));
    std::fputs((format == Format::srt ? subRip(cues) : webVtt(cues)).c_str(), stdout);
}

int transcribe(const Args& args) {
    // Read ahead of the real parse, because the multilingual family has options of its own that
    // the parser below would not know. It gets the arguments untouched.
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
    std::vector<Format> formats;
    std::vector<std::string> files;
    // Makes the handler of a format flag. A repeated flag is recorded once, so "--json --json" is
    // accepted, while "--json --srt" leaves two entries and is refused after parsing.
    const auto chosen = [&formats](Format f) {
        return [&formats, f] {
            if (std::find(formats.begin(), formats.end(), f) == formats.end())
                formats.push_back(f);
        };
    };
    OptionParser parser;
    // The value was taken above; the empty handler only makes the parser accept the option.
    parser.value("--family", [](const std::string&) {})
        .value("--precision", request.precision)
        .value("--parakeet", request.parakeet)
        .value("--language", request.language)
        .value("--terms", request.terms)
        .value("--ctc", request.ctc)
        .flag("--long", request.longAudio)
        .flag("--json", chosen(Format::json))
        .flag("--srt", chosen(Format::srt))
        .flag("--vtt", chosen(Format::vtt))
        .value("--threads", [&](const std::string& v) { request.threads = threadCount(v); })
        .operands(files, files.max_size(), "");
    // The request, the formats and the files are filled by this parse, so every check on them has
    // to come after it.
    hubOptions(parser, request.models).parse(args);
    if (formats.size() > 1) {
        throw UsageError("one output format at a time: --json, --srt or --vtt");
    }
    const Format format = formats.empty() ? Format::text : formats.front();
    // Refused before the load, so that a family without word times does not fetch its models
    // first. This is also what makes the unchecked result in print valid.
    if ((format == Format::srt || format == Format::vtt) && !family->wordTimes) {
        throw UsageError(std::string(format == Format::srt ? "--srt" : "--vtt") +
                         " needs word times, which " + std::string(family->name) +
                         " does not give (parakeet-tdt does)");
    }
    if (request.language && family->noLanguage) {
        throw UsageError("--language is not taken by " + std::string(family->name) + ": " +
                         family->noLanguage + " (cohere and nemotron-multilingual take it)");
    }
    // Options of one family only, so that none is accepted and then ignored.
    if (request.longAudio && family->name != "cohere") {
        throw UsageError("--long is cohere's");
    }
    if (request.parakeet && family->name != kDefaultFamily) {
        throw UsageError("--parakeet is parakeet-tdt's");
    }
    if (request.terms && family->name != kDefaultFamily) {
        throw UsageError("--terms is parakeet-tdt's");
    }
    // The boosted text may hold words that were never timed as such, while cues are built from the
    // recogniser's own word times.
    if (request.terms && (format == Format::srt || format == Format::vtt)) {
        throw UsageError("--terms gives text or JSON: subtitles are timed by the words heard");
    }
    if (request.ctc && !request.terms) {
        throw UsageError("--ctc is the set --terms boosts with, and needs --terms");
    }
    // Checked here although the value is used in parakeetTdt, which dereferences the variant
    // without looking.
    if (request.ctc && !ctcModelVariant::fromRawValue(*request.ctc)) {
        throw UsageError("--ctc is ctc06b or ctc110m");
    }
    if (request.precision && family->name == "cohere") {
        throw UsageError("--precision is not cohere's: its one set is q8");
    }
    if (files.empty()) {
        throw UsageError("transcribe needs a file");
    }
    // An option left out means no limit is set at all, and inference keeps the library's choice.
    if (request.threads) {
        // Set before any model runs: the first limit set in the process is the one kept. Only
        // the batch recogniser runs several windows side by side.
        const int sideBySide = family->name == kDefaultFamily ? windowsSideBySide(request) : 1;
        MLModel::limitIntraOpThreads(std::max(1, *request.threads / sideBySide));
    }
    // Outside the loop's try: without a recogniser no file can be done, so a failure here ends the
    // command instead of being reported once per file.
    const Loaded transcriber = family->load(request);
    const bool several = files.size() > 1;
    int status = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path file = files[i];
        try {
            // Inside the try, so an exception from the damage check counts against this file
            // alone.
            const std::optional<std::string> damage = audioFileDamage(file);
            // Finished before the heading is printed, so a file that fails here leaves no empty
            // heading on standard output.
            const Transcript t = transcriber->transcribe(file);
            // JSON lines need no heading, as each object names its file.
            if (several && format != Format::json) {
                std::printf("%s==> %s <==\n", i > 0 ? "\n" : "", file.c_str());
            }
            print(t, format, *family, file);
            if (damage) {
                std::fprintf(stderr,
                             "murmeltide-cli: warning: %s is damaged (%s); what could be read of "
                             "it was transcribed\n",
                             file.c_str(), damage->c_str());
                // Damage replaces only a status of 0, while the handler below always sets
                // kFailure. A damaged file followed by a failed one therefore ends in failure, and
                // so does the reverse order.
                status = status == 0 ? kReadToTheDamage : status;
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "murmeltide-cli: %s%s\n",
                         several ? (file.string() + ": ").c_str() : "", e.what());
            status = kFailure;
        }
        // Flushed after each file, so that a finished result shows at once even through a pipe,
        // and warnings stay near the text they belong to.
        std::fflush(stdout);
        std::fflush(stderr);
    }
    return status;
}

}  // namespace

std::string transcribeFamilyNames() {
    std::string names;
    for (const Family& f : kFamilies) {
        // Each table name is followed by a comma, which the name appended after the loop
        // completes: "..., cohere, nemotron-multilingual".
        names += std::string(f.name) + ", ";
    }
    return names + kMultilingualFamily;
}

const Command kTranscribeCommand{"transcribe", transcribe, kTranscribeUsage,
                                 "a whole file through a file recogniser (Parakeet TDT unless "
                                 "--family picks another)"};

}  // namespace murmeltide::cli
