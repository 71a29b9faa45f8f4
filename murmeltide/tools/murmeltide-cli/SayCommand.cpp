// murmeltide-cli say: speech from the on-device synthesis engines into a WAV file. Every engine
// is a row of one table, loaded as a SpeechSynthesizer from the options and asked through the
// one verb; `speak` is the same command, and `pocket-tts` the same as `say --engine pocket`.

#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Cli.hpp"
#include "SayEngines.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/tts/kokoro/KokoroAneManager.hpp"
#include "murmeltide/tts/supertonic/Supertonic3Manager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide::tts;

namespace murmeltide::cli {

// The view borrows the bytes for the length of the call and copies nothing; reading them through a
// char pointer is allowed for any object type.
void writeWav(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    writeWholeFile(path,
                   std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The checks go from the target to its folder and end with a trial of the place itself, so each
// failure gets its own message. The error_code overloads answer false on a failed lookup instead
// of throwing, which leaves a path that does not exist yet to the later checks.
void checkOutputFile(const fs::path& path) {
    std::error_code error;
    if (fs::is_directory(path, error))
        throw std::runtime_error("-o " + path.string() +
                                 " is a folder: name the WAV file to write");
    // The WAV is renamed over what is there: a device or a pipe would be replaced by it.
    const auto there = fs::symlink_status(path, error);
    // symlink_status does not follow links, so a link is let through here by name; one that leads
    // to a folder was already refused above, where is_directory does follow it.
    if (fs::exists(there) && !fs::is_regular_file(there) && !fs::is_symlink(there)) {
        throw std::runtime_error("-o " + path.string() +
                                 " is not a regular file: name the WAV file to write");
    }
    // A bare name such as out.wav has an empty parent path, which would fail the folder checks, so
    // the current folder stands in for it.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (fs::exists(folder, error) && !fs::is_directory(folder, error))
        throw std::runtime_error("cannot write " + path.string() + ": " + folder.string() +
                                 " is not a folder");
    if (!fs::is_directory(folder, error)) {
        throw std::runtime_error("cannot write " + path.string() + ": the folder " +
                                 folder.string() + " does not exist");
    }
    try {
        checkWholeFileWritable(path);
    } catch (const FileError& e) {
        // The file layer's error is turned into the same "cannot write" wording as the checks
        // above, keeping only its reason.
        throw std::runtime_error("cannot write " + path.string() + ": " + e.reason());
    }
}

// Loading time comes in milliseconds and speaking time in seconds. The WAV is written first, so
// the "wrote" line appears only once the file is in place.
int reportSpeech(const SayOptions& o, const SynthesizedSpeech& speech, double loadMilliseconds,
                 double speakSeconds) {
    writeWav(*o.out, speech.wav);
    const std::string figures = speech.figures.empty() ? "" : " (" + speech.figures + ")";
    std::printf("wrote %s: %.3f s of audio at %d Hz%s\n", o.out->c_str(), speech.seconds(),
                speech.sampleRate, figures.c_str());
    std::string stages;
    double total = 0;
    for (const auto& [name, milliseconds] : speech.stageMilliseconds) {
        char line[96];
        // The separator is left out while the list is still empty, giving for example "encoder
        // 12.0, decoder 30.5". snprintf cuts an entry that would not fit the buffer.
        std::snprintf(line, sizeof line, "%s%s %.1f", stages.empty() ? "" : ", ", name.c_str(),
                      milliseconds);
        stages += line;
        total += milliseconds;
    }
    std::printf("load %.1f ms, synthesis %.1f ms", loadMilliseconds, speakSeconds * 1000);
    if (!stages.empty()) {
        std::printf("; stages (ms): %s, total %.1f", stages.c_str(), total);
    }
    // Time spent per second of audio: 2 s of work for 8 s of speech prints 0.250, and below 1 is
    // faster than playback. Speech of no length prints 0.000 instead of dividing by zero.
    std::printf("\nreal-time factor %.3f\n",
                speech.seconds() > 0 ? speakSeconds / speech.seconds() : 0.0);
    return 0;
}

namespace {

// The engines' usage blocks are joined with nothing between them, so each has to begin with its
// own indentation and end with a newline.
constexpr char kKokoroUsage[] =
    "       murmeltide-cli say --engine kokoro [--variant english|mandarin|japanese] [--voice V]\n"
    "                          [--speed S] [--phonemes] [--compute-units PRESET] TEXT -o OUT.wav\n"
    "  --phonemes       TEXT is a Kokoro phoneme string (at most 510 characters)\n"
    "  --compute-units  default, all-ane, cpu-and-gpu, cpu-only or ane-tail-gpu: on Linux every\n"
    "                   model runs on the CPU, whichever preset is named\n";

constexpr char kSupertonicUsage[] =
    "       murmeltide-cli say --engine supertonic [--language CODE] [--voice M1] [--steps N]\n"
    "                          [--speed S] [--silence SEC] [--estimator ane-int4|dyn-int8|fp16]\n"
    "                          TEXT -o OUT.wav\n"
    "  --language       one of Supertonic-3's 32 codes (default en)\n"
    "  --voice          Supertonic-3: F1 to F5 or M1 to M5 (default M1)\n"
    "  --steps          denoising steps (default 8); --silence: seconds between chunks (0.05)\n"
    "  --estimator      which vector-estimator model files load (default ane-int4); on Linux\n"
    "                   every model runs on the CPU\n";

// Both names are resolved before the manager is built, so a misspelt option is reported without
// waiting for a model to load. A voice that was not given is passed on as an empty optional.
std::unique_ptr<SpeechSynthesizer> makeKokoro(const SayOptions& o) {
    const auto variant = kokoroAneVariant::fromString(o.variant);
    if (!variant)
        throw UsageError("unknown variant '" + o.variant + "'");
    const auto preset = ttsComputeUnitPreset::parse(o.computeUnits);
    if (!preset)
        throw UsageError("unknown compute units '" + o.computeUnits + "'");
    auto manager = std::make_unique<KokoroAneManager>(
        KokoroAneConfig{.variant = *variant,
                        .defaultVoice = o.request.voice,
                        .directory = o.models,
                        .computeUnits = KokoroAneComputeUnits::preset(*preset)});
    manager->loadModels();
    return manager;
}

std::unique_ptr<SpeechSynthesizer> makeSupertonic(const SayOptions& o) {
    const auto estimator = Supertonic3VectorEstimator::parse(o.estimator);
    if (!estimator)
        throw UsageError("unknown estimator '" + o.estimator + "'");
    // The message dereferences the voice, which holds a value only if --voice was given. That
    // relies on the fallback M1 being a name fromName knows: a failure can then come only from a
    // given name.
    if (!supertonic3Voice::fromName(o.request.voice.value_or("M1")))
        throw UsageError("unknown voice '" + *o.request.voice + "' (F1 to F5, M1 to M5)");
    // An absent --steps counts as 0 here and passes; the request itself keeps it absent.
    if (o.request.steps.value_or(0) < 0)
        throw UsageError("--steps must be 0 or more");
    auto manager = std::make_unique<Supertonic3Manager>(
        Supertonic3EngineConfig{.directory = o.models, .vectorEstimator = *estimator});
    manager->loadModels();
    return manager;
}

const SayEngine kKokoroEngine{"kokoro", makeKokoro, kKokoroUsage};
const SayEngine kSupertonicEngine{"supertonic", makeSupertonic, kSupertonicUsage};

// In the order say's usage lists them.
const SayEngine* const kEngines[] = {&kKokoroEngine, &kStyleTTS2Engine, &kSupertonicEngine,
                                     &kPocketEngine};

// Built once at start-up from the table, so an engine added to kEngines shows up in the usage and
// in the lookup by name together.
const std::string kSayUsage = [] {
    std::string usage = "Usage: murmeltide-cli say --engine ENGINE [options] TEXT -o OUT.wav\n";
    for (const SayEngine* engine : kEngines) {
        usage += engine->usage;
    }
    return usage +
           "  (`speak` is the same command; `pocket-tts` and `--engine pocket-tts` are `--engine "
           "pocket`)\n"
           "  --models DIR     the models folder (default: $XDG_CACHE_HOME/murmeltide/Models, the\n"
           "                   synthesis cache's, not the recognisers' folder)\n"
           "  --offline        uses only what the models folder holds; no model hub requests\n";
}();

// Without --engine the name is empty. The test for an empty alias keeps such a name from matching
// the first row that has no alias, so it ends in the usage error instead of picking an engine.
const SayEngine& engineNamed(const std::string& name) {
    for (const SayEngine* engine : kEngines) {
        if (engine->name == name || (!engine->alias.empty() && engine->alias == name)) {
            return *engine;
        }
    }
    throw UsageError("unknown engine '" + name + "'");
}

// The option's name is passed in only for the message; infinities and NaN are refused along with
// text that is no number.
float numberOf(const std::string& option, const std::string& v) {
    const auto number = finiteNumber(v);
    if (!number) {
        throw UsageError(option + " needs a number");
    }
    return static_cast<float>(*number);
}

// The setters given to the parser hold references to o, r and texts, so parsing has to finish
// inside this function. Options are only read here; whether a voice or variant exists is left to
// the engine's own loader, because the same option can mean different things to different engines.
SayOptions parse(const Args& args) {
    SayOptions o;
    SynthesisRequest& r = o.request;
    std::vector<std::string> texts;
    // Makes a setter for a plain string field, whose default stays in place when the option is not
    // given.
    const auto text = [](std::string& into) { return [&into](const std::string& v) { into = v; }; };
    // Makes a setter for an optional number. The optional stays empty when the option is absent,
    // so an engine can tell "not given" from 0. The option name is kept as a pointer, which is
    // fine for the string literals passed below.
    const auto number = [](const char* option, std::optional<float>& into) {
        return [option, &into](const std::string& v) { into = numberOf(option, v); };
    };
    OptionParser parser;
    parser.flag("--phonemes", r.phonemes)
        .flag("--ipa", r.phonemes)
        .flag("--stream", o.stream)
        .flag("--session", o.session)
        .flag("--post-filter", r.postFilter)
        .value("--engine", text(o.engine))
        .value("--variant", text(o.variant))
        .value("--voice", r.voice)
        .value("--compute-units", text(o.computeUnits))
        .value("--language", r.language)
        .value("--estimator", text(o.estimator))
        .value("--placement", text(o.placement))
        .value("--precision", text(o.precision))
        .value("-o", o.out)
        .value("--clone", r.reference)
        .value("--reference", r.reference)
        .value("--voice-file", o.voiceFile)
        .value("--save-voice", o.saveVoice)
        .value("--token-ids", o.tokenIds)
        .value("--speed", [&](const std::string& v) { r.speed = numberOf("--speed", v); })
        .value("--silence", number("--silence", r.pause))
        .value("--temperature", number("--temperature", r.temperature))
        .value("--alpha", number("--alpha", r.acousticStyleWeight))
        .value("--beta", number("--beta", r.prosodicStyleWeight))
        .value("--steps",
               [&](const std::string& v) {
                   // The range is tested on the wider value, before the cast to int could change
                   // it. Negative counts pass here and are left to the engine.
                   const auto steps = wholeNumber(v);
                   if (!steps || *steps < INT_MIN || *steps > INT_MAX) {
                       throw UsageError("--steps needs a number");
                   }
                   r.steps = static_cast<int>(*steps);
               })
        .value("--seed",
               [&](const std::string& v) {
                   const auto seed = wholeNumber(v);  // a minus sign is no seed
                   if (!seed || *seed < 0) {
                       throw UsageError("--seed needs a number");
                   }
                   r.seed = static_cast<std::uint64_t>(*seed);
               })
        .operands(texts, 1, "one TEXT only");
    hubOptions(parser, o.models).parse(args);
    if (!texts.empty())
        o.text = texts.front();
    if (o.session && !o.text)
        o.text = "";  // the session reads its text from standard input
    return o;
}

// The order runs from cheap to costly: options, engine name, output path, and only then models.
int say(const Args& args) {
    const SayOptions o = parse(args);
    const SayEngine& engine = engineNamed(o.engine);
    if (!o.out)
        throw UsageError("TEXT and -o OUT.wav are needed");
    // Before any model loads: a synthesis is not thrown away for want of a place to write it.
    checkOutputFile(*o.out);
    if (engine.ownForm) {
        // A status ends the command here; nullopt means the options ask for nothing special, and
        // the run goes on with make and speak.
        if (const std::optional<int> status = engine.ownForm(o)) {
            return *status;
        }
    }
    if (!o.text)
        throw UsageError("TEXT and -o OUT.wav are needed");
    const auto started = std::chrono::steady_clock::now();
    const std::unique_ptr<SpeechSynthesizer> synthesizer = engine.make(o);
    const auto loaded = std::chrono::steady_clock::now();
    const SynthesizedSpeech speech = synthesizer->speak(*o.text, o.request);
    // The clock is read while the arguments are evaluated, before reportSpeech begins, so writing
    // the WAV is not counted as synthesis.
    return reportSpeech(
        o, speech, std::chrono::duration<double, std::milli>(loaded - started).count(),
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count());
}

// "pocket-tts ARGS" is "say --engine pocket ARGS".
int pocketTts(const Args& args) {
    // The engine is set by adding an ordinary option in front, so this command shares the parser,
    // the checks and the error messages of say.
    Args withEngine = {"--engine", "pocket"};
    withEngine.insert(withEngine.end(), args.begin(), args.end());
    return say(withEngine);
}

}  // namespace

// These commands have to stand below kSayUsage: objects in one file are initialised from top to
// bottom, and c_str() needs the finished string. The string is const and lives as long as the
// program, so the pointer stays valid.
const Command kSayCommand{"say", say, kSayUsage.c_str(),
                          "speech synthesis into a WAV file (kokoro, styletts2, supertonic, "
                          "pocket)"};
const Command kSpeakCommand{"speak", say, kSayUsage.c_str(), "the same as say"};
const Command kPocketTtsCommand{"pocket-tts", pocketTts, kSayUsage.c_str(),
                                "the same as say --engine pocket"};

}  // namespace murmeltide::cli
