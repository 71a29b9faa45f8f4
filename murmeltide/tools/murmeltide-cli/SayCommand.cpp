// murmeltide-cli say: speech from the on-device synthesis engines into a WAV file.
//
//   murmeltide-cli say --engine kokoro [--variant english|mandarin|japanese] [--voice V]
//                  [--speed S] [--phonemes] [--compute-units PRESET] TEXT -o OUT.wav
//   murmeltide-cli say --engine styletts2 --reference REF.wav ... (SayStyleTTS2Command.cpp)
//   murmeltide-cli say --engine supertonic [--language CODE] [--voice M1] [--steps N] [--speed S]
//                  [--silence SEC] [--estimator ane-int4|dyn-int8|fp16] TEXT -o OUT.wav
//   murmeltide-cli say --engine pocket [--voice V | --clone REF] [--stream | --session]
//   [--post-filter]
//                  [--placement gpu|ane|ane-state] [--precision fp16|int8] TEXT -o OUT.wav
//   common options: --models DIR (default: the synthesis cache's Models folder), --offline
//   `speak` is the same command, and `pocket-tts` the same engine as `pocket`.

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "Cli.hpp"
#include "SayEngines.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/tts/kokoro/KokoroAneManager.hpp"
#include "murmeltide/tts/supertonic/Supertonic3Manager.hpp"
#include "murmeltide/tts/supertonic/Supertonic3ModelStore.hpp"

namespace fs = std::filesystem;
using namespace murmeltide::tts;

namespace murmeltide::cli {
namespace {

constexpr char kSayUsage[] =
    "Usage: murmeltide-cli say --engine kokoro [--variant english|mandarin|japanese] [--voice V]\n"
    "                          [--speed S] [--phonemes] [--compute-units PRESET] TEXT -o OUT.wav\n"
    "       murmeltide-cli say --engine styletts2 --reference REF [--ipa | --token-ids 0,43,44]\n"
    "                          [--seed N] [--alpha A] [--beta B] TEXT -o OUT.wav\n"
    "       murmeltide-cli say --engine supertonic [--language CODE] [--voice M1] [--steps N]\n"
    "                          [--speed S] [--silence SEC] [--estimator ane-int4|dyn-int8|fp16]\n"
    "                          TEXT -o OUT.wav\n"
    "       murmeltide-cli say --engine pocket [--voice V | --voice-file F | --clone REF "
    "[--save-voice F]]\n"
    "                          [--seed N] [--temperature T] [--stream | --session] "
    "[--post-filter]\n"
    "                          [--placement gpu|ane|ane-state] [--precision fp16|int8] TEXT -o "
    "OUT.wav\n"
    "  (`speak` is the same command; `pocket-tts` and `--engine pocket-tts` are `--engine "
    "pocket`)\n"
    "  --phonemes       TEXT is a Kokoro phoneme string (at most 510 characters)\n"
    "  --reference      styletts2: the recording whose speaking style is taken (any audio format)\n"
    "  --ipa            styletts2: TEXT is an IPA phoneme string (at most 255 symbols)\n"
    "  --token-ids      styletts2: speak these symbol ids as they stand (no TEXT)\n"
    "  --seed N         styletts2: the diffusion noise's seed (0, the default, is a fixed seed);\n"
    "                   pocket: the sampling seed (default: a fresh random one)\n"
    "  --alpha, --beta  styletts2: the predicted style's weight in the acoustic and prosodic\n"
    "                   halves (default 0.3 and 0.7; 0 keeps the reference's style)\n"
    "  --clone REF      speaks in a voice cloned from the audio file REF (at least 1 s)\n"
    "  --stream         prints a line per 80 ms frame as it is made\n"
    "  --session        speaks standard input line by line (TEXT is left out), a line per frame\n"
    "  --post-filter    the 80 Hz high-pass and 6 kHz shelf before the WAV is written\n"
    "  --compute-units  default, all-ane, cpu-and-gpu, cpu-only or ane-tail-gpu\n"
    "  --language       one of Supertonic-3's 32 codes (default en)\n"
    "  --voice          Supertonic-3: F1 to F5 or M1 to M5 (default M1)\n"
    "  --steps          denoising steps (default 8); --silence: seconds between chunks (0.05)\n"
    "  --models DIR     the models folder (default: the synthesis cache's Models folder)\n"
    "  --offline        uses only what the models folder holds; no model hub requests\n";

struct SayOptions {
    std::string engine;
    std::string variant = "english";
    std::optional<std::string> voice;
    float speed = 1.0f;
    bool phonemes = false;
    std::string computeUnits = "default";
    std::string language = "en";
    int steps = 8;
    float silence = 0.05f;
    std::string estimator = "ane-int4";
    std::optional<fs::path> models;
    std::optional<fs::path> out;
    std::optional<std::string> text;
    std::optional<fs::path> clone;
    bool stream = false;
    bool session = false;
    bool postFilter = false;
    std::string placement = "gpu";
    std::string precision = "fp16";
    std::optional<fs::path> voiceFile;
    std::optional<fs::path> saveVoice;
    std::optional<std::uint64_t> seed;
    std::optional<float> temperature;
};

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

int sayKokoro(const SayOptions& o) {
    const auto variant = kokoroAneVariant::fromString(o.variant);
    if (!variant)
        throw UsageError("unknown variant '" + o.variant + "'");
    const auto preset = ttsComputeUnitPreset::parse(o.computeUnits);
    if (!preset)
        throw UsageError("unknown compute units '" + o.computeUnits + "'");
    KokoroAneManager manager({.variant = *variant,
                              .defaultVoice = o.voice,
                              .directory = o.models,
                              .computeUnits = KokoroAneComputeUnits::preset(*preset)});
    const auto started = std::chrono::steady_clock::now();
    manager.loadModels();
    const auto loaded = std::chrono::steady_clock::now();
    const KokoroAneSynthesisResult result =
        o.phonemes ? manager.synthesizeFromPhonemesDetailed(*o.text, o.voice, o.speed)
                   : manager.synthesizeDetailed(*o.text, o.voice, o.speed);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
    writeFile(*o.out, manager.wavData(result));
    const KokoroAneStageTimings& t = result.timings;
    std::printf("wrote %s: %.3f s of audio at %d Hz (%lld tokens, %lld frames)\n", o.out->c_str(),
                result.durationSeconds(), result.sampleRate, result.encoderTokens,
                result.acousticFrames);
    std::printf(
        "load %.1f ms; stages (ms): albert %.1f, postAlbert %.1f, alignment %.1f, "
        "prosody %.1f, noise %.1f, vocoder %.1f, tail %.1f, total %.1f\n",
        std::chrono::duration<double, std::milli>(loaded - started).count(), t.albert, t.postAlbert,
        t.alignment, t.prosody, t.noise, t.vocoder, t.tail, t.total());
    std::printf("real-time factor %.3f\n",
                result.durationSeconds() > 0 ? seconds / result.durationSeconds() : 0.0);
    return 0;
}

int saySupertonic(const SayOptions& o) {
    const auto estimator = Supertonic3VectorEstimator::parse(o.estimator);
    if (!estimator)
        throw UsageError("unknown estimator '" + o.estimator + "'");
    const auto voice = supertonic3Voice::fromName(o.voice.value_or("M1"));
    if (!voice)
        throw UsageError("unknown voice '" + *o.voice + "' (F1 to F5, M1 to M5)");
    if (o.steps < 0)
        throw UsageError("--steps must be 0 or more");
    Supertonic3Manager manager(o.models, MLComputeUnits::cpuAndNeuralEngine, *estimator);
    const auto started = std::chrono::steady_clock::now();
    manager.loadModels();
    const Supertonic3VoiceStyle style =
        Supertonic3ResourceDownloader::loadVoiceStyle(*voice, o.models);
    const auto loaded = std::chrono::steady_clock::now();
    const Supertonic3SynthesisResult result =
        manager.synthesize(*o.text, o.language, style, o.steps, o.speed, o.silence);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
    writeFile(*o.out,
              AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false));
    const double audio =
        static_cast<double>(result.samples.size()) / static_cast<double>(result.sampleRate);
    const Supertonic3StageTimings& t = result.timings;
    std::printf("wrote %s: %.3f s of audio at %lld Hz (%zu chunks, voice %s, %d steps)\n",
                o.out->c_str(), audio, static_cast<long long>(result.sampleRate), result.chunks,
                std::string(supertonic3Voice::rawValue(*voice)).c_str(), o.steps);
    std::printf(
        "load %.1f ms; models (ms): duration %.1f, text encoder %.1f, vector estimator %.1f, "
        "vocoder %.1f, total %.1f\n",
        std::chrono::duration<double, std::milli>(loaded - started).count(), t.durationPredictor,
        t.textEncoder, t.vectorEstimator, t.vocoder, t.total());
    std::printf("real-time factor %.3f\n", audio > 0 ? seconds / audio : 0.0);
    return 0;
}

int sayPocketEngine(const SayOptions& o) {
    PocketSayRequest r;
    r.text = *o.text;
    r.out = *o.out;
    r.voice = o.voice;
    r.clone = o.clone;
    r.voiceFile = o.voiceFile;
    r.saveVoice = o.saveVoice;
    r.seed = o.seed;
    r.temperature = o.temperature;
    r.stream = o.stream;
    r.session = o.session;
    r.postFilter = o.postFilter;
    r.placement = o.placement;
    r.precision = o.precision;
    r.models = o.models;
    return sayPocket(r);
}

float speedOf(const std::string& v) {
    const auto speed = finiteNumber(v);
    if (!speed) {
        throw UsageError("--speed needs a number");
    }
    return static_cast<float>(*speed);
}

int say(const Args& args) {
    if (lastValueOf(args, "--engine") == "styletts2") {
        return sayStyleTTS2(args);
    }
    SayOptions o;
    std::vector<std::string> texts;
    const auto text = [](std::string& into) { return [&into](const std::string& v) { into = v; }; };
    OptionParser parser;
    parser.flag("--phonemes", o.phonemes)
        .flag("--stream", o.stream)
        .flag("--session", o.session)
        .flag("--post-filter", o.postFilter)
        .value("--engine", text(o.engine))
        .value("--variant", text(o.variant))
        .value("--voice", o.voice)
        .value("--compute-units", text(o.computeUnits))
        .value("--language", text(o.language))
        .value("--estimator", text(o.estimator))
        .value("--placement", text(o.placement))
        .value("--precision", text(o.precision))
        .value("-o", o.out)
        .value("--clone", o.clone)
        .value("--voice-file", o.voiceFile)
        .value("--save-voice", o.saveVoice)
        .value("--speed", [&](const std::string& v) { o.speed = speedOf(v); })
        .value("--steps",
               [&](const std::string& v) {
                   const auto steps = wholeNumber(v);
                   if (!steps || *steps < INT_MIN || *steps > INT_MAX) {
                       throw UsageError("--steps needs a number");
                   }
                   o.steps = static_cast<int>(*steps);
               })
        .value("--silence",
               [&](const std::string& v) {
                   const auto silence = finiteNumber(v);
                   if (!silence) {
                       throw UsageError("--silence needs a number");
                   }
                   o.silence = static_cast<float>(*silence);
               })
        .value("--seed",
               [&](const std::string& v) {
                   const auto seed = wholeNumber(v);  // a minus sign is no seed
                   if (!seed || *seed < 0) {
                       throw UsageError("--seed needs a number");
                   }
                   o.seed = static_cast<std::uint64_t>(*seed);
               })
        .value("--temperature",
               [&](const std::string& v) {
                   const auto t = finiteNumber(v);
                   if (!t) {
                       throw UsageError("--temperature needs a number");
                   }
                   o.temperature = static_cast<float>(*t);
               })
        .operands(texts, 1, "one TEXT only");
    std::optional<fs::path> models;
    hubOptions(parser, models).parse(args);
    o.models = models;
    if (!texts.empty())
        o.text = texts.front();
    if (o.session && !o.text)
        o.text = "";  // the session reads its text from standard input
    if (!o.text || !o.out)
        throw UsageError("TEXT and -o OUT.wav are needed");
    // styletts2 reads options of its own and was picked before the parse.
    const struct {
        std::string_view name;
        int (*say)(const SayOptions&);
    } engines[] = {{"kokoro", sayKokoro},
                   {"supertonic", saySupertonic},
                   {"pocket", sayPocketEngine},
                   {"pocket-tts", sayPocketEngine}};
    for (const auto& engine : engines) {
        if (engine.name == o.engine) {
            return engine.say(o);
        }
    }
    throw UsageError("unknown engine '" + o.engine + "'");
}

// "pocket-tts ARGS" is "say --engine pocket ARGS".
int pocketTts(const Args& args) {
    Args withEngine = {"--engine", "pocket"};
    withEngine.insert(withEngine.end(), args.begin(), args.end());
    return say(withEngine);
}

}  // namespace

const Command kSayCommand{"say", say, kSayUsage,
                          "speech synthesis into a WAV file (kokoro, styletts2, supertonic, "
                          "pocket)"};
const Command kSpeakCommand{"speak", say, kSayUsage, "the same as say"};
const Command kPocketTtsCommand{"pocket-tts", pocketTts, kSayUsage,
                                "the same as say --engine pocket"};

}  // namespace murmeltide::cli
