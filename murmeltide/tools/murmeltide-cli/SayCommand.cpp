// murmeltide-cli say: speech from the on-device synthesis engines into a WAV file.
//
//   murmeltide-cli say --engine kokoro [--variant english|mandarin|japanese] [--voice V]
//                  [--speed S] [--phonemes] [--compute-units PRESET] TEXT -o OUT.wav
//   murmeltide-cli say --engine styletts2 --reference REF.wav ... (SayStyleTTS2Command.cpp)
//   murmeltide-cli say --engine supertonic [--language CODE] [--voice M1] [--steps N] [--speed S]
//                  [--silence SEC] [--estimator ane-int4|dyn-int8|fp16] TEXT -o OUT.wav
//   murmeltide-cli say --engine pocket [--voice V | --clone REF] [--stream | --session] [--post-filter]
//                  [--placement gpu|ane|ane-state] [--precision fp16|int8] TEXT -o OUT.wav
//   common options: --models DIR (default: the synthesis cache's Models folder), --offline
//   `speak` is the same command, and `pocket-tts` the same engine as `pocket`.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "murmeltide/audio/AudioWAV.hpp"
#include "SayPocketCommand.hpp"
#include "murmeltide/hub/ModelHub.hpp"
#include "murmeltide/tts/kokoro/KokoroAneManager.hpp"
#include "murmeltide/tts/supertonic/Supertonic3Manager.hpp"
#include "murmeltide/tts/supertonic/Supertonic3ModelStore.hpp"

namespace fs = std::filesystem;
using namespace murmeltide;
using namespace murmeltide::tts;


namespace {

const char* kSayUsage =
    "Usage: murmeltide-cli say --engine kokoro [--variant english|mandarin|japanese] [--voice V]\n"
    "                          [--speed S] [--phonemes] [--compute-units PRESET] TEXT -o OUT.wav\n"
    "       murmeltide-cli say --engine styletts2 --help (speech in a reference recording's style)\n"
    "       murmeltide-cli say --engine supertonic [--language CODE] [--voice M1] [--steps N]\n"
    "                          [--speed S] [--silence SEC] [--estimator ane-int4|dyn-int8|fp16]\n"
    "                          TEXT -o OUT.wav\n"
    "       murmeltide-cli say --engine pocket [--voice V | --voice-file F | --clone REF [--save-voice F]]\n"
    "                          [--seed N] [--temperature T] [--stream | --session] [--post-filter]\n"
    "                          [--placement gpu|ane|ane-state] [--precision fp16|int8] TEXT -o OUT.wav\n"
    "  (`speak` is the same command; `--engine pocket-tts` is `--engine pocket`)\n"
    "  --phonemes       TEXT is a Kokoro phoneme string (at most 510 characters)\n"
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

int usage(const std::string& message) {
    if (!message.empty())
        std::fprintf(stderr, "murmeltide-cli say: %s\n", message.c_str());
    std::fputs(kSayUsage, stderr);
    return 2;
}

void writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

int sayKokoro(const SayOptions& o) {
    const auto variant = kokoroAneVariant::fromString(o.variant);
    if (!variant)
        return usage("unknown variant '" + o.variant + "'");
    const auto preset = ttsComputeUnitPreset::parse(o.computeUnits);
    if (!preset)
        return usage("unknown compute units '" + o.computeUnits + "'");
    KokoroAneManager manager(*variant, o.voice, o.models, KokoroAneComputeUnits::preset(*preset));
    const auto started = std::chrono::steady_clock::now();
    manager.initialize();
    const auto loaded = std::chrono::steady_clock::now();
    const KokoroAneSynthesisResult result =
        o.phonemes ? manager.synthesizeFromPhonemesDetailed(*o.text, o.voice, o.speed)
                   : manager.synthesizeDetailed(*o.text, o.voice, o.speed);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
    writeFile(*o.out, manager.wavData(result));
    const KokoroAneStageTimings& t = result.timings;
    std::printf("wrote %s: %.3f s of audio at %d Hz (%lld tokens, %lld frames)\n",
                o.out->c_str(), result.durationSeconds(), result.sampleRate, result.encoderTokens,
                result.acousticFrames);
    std::printf("load %.1f ms; stages (ms): albert %.1f, postAlbert %.1f, alignment %.1f, "
                "prosody %.1f, noise %.1f, vocoder %.1f, tail %.1f, total %.1f\n",
                std::chrono::duration<double, std::milli>(loaded - started).count(), t.albert,
                t.postAlbert, t.alignment, t.prosody, t.noise, t.vocoder, t.tail, t.total());
    std::printf("real-time factor %.3f\n",
                result.durationSeconds() > 0 ? seconds / result.durationSeconds() : 0.0);
    return 0;
}

int saySupertonic(const SayOptions& o) {
    const auto estimator = Supertonic3VectorEstimator::parse(o.estimator);
    if (!estimator)
        return usage("unknown estimator '" + o.estimator + "'");
    const auto voice = supertonic3Voice::fromName(o.voice.value_or("M1"));
    if (!voice)
        return usage("unknown voice '" + *o.voice + "' (F1 to F5, M1 to M5)");
    if (o.steps < 0)
        return usage("--steps must be 0 or more");
    Supertonic3Manager manager(o.models, MLComputeUnits::cpuAndNeuralEngine, *estimator);
    const auto started = std::chrono::steady_clock::now();
    manager.initialize();
    const Supertonic3VoiceStyle style = Supertonic3ResourceDownloader::loadVoiceStyle(*voice, o.models);
    const auto loaded = std::chrono::steady_clock::now();
    const Supertonic3SynthesisResult result =
        manager.synthesize(*o.text, o.language, style, o.steps, o.speed, o.silence);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
    writeFile(*o.out, AudioWAV::data(result.samples, static_cast<double>(result.sampleRate), false));
    const double audio = static_cast<double>(result.samples.size()) / static_cast<double>(result.sampleRate);
    const Supertonic3StageTimings& t = result.timings;
    std::printf("wrote %s: %.3f s of audio at %lld Hz (%zu chunks, voice %s, %d steps)\n",
                o.out->c_str(), audio, static_cast<long long>(result.sampleRate), result.chunks,
                std::string(supertonic3Voice::rawValue(*voice)).c_str(), o.steps);
    std::printf("load %.1f ms; models (ms): duration %.1f, text encoder %.1f, vector estimator %.1f, "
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
    std::string problem;
    const int code = sayPocket(r, problem);
    return problem.empty() ? code : usage(problem);
}

}  // namespace

int runSayCommand(int argc, char** argv) {
    for (int i = 0; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--engine" && std::string(argv[i + 1]) == "styletts2") { int runSayStyleTTS2Command(int, char**); return runSayStyleTTS2Command(argc, argv); }
    SayOptions o;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kSayUsage, stdout);
            return 0;
        } else if (arg == "--phonemes") {
            o.phonemes = true;
        } else if (arg == "--stream") {
            o.stream = true;
        } else if (arg == "--session") {
            o.session = true;
        } else if (arg == "--post-filter") {
            o.postFilter = true;
        } else if (arg == "--offline") {
            ModelHub::setOfflineMode(true);
        } else if (arg == "--language" || arg == "--steps" || arg == "--silence" || arg == "--estimator") {
            if (!(v = value()))
                return usage(arg + " needs a value");
            if (arg == "--language") o.language = *v;
            else if (arg == "--estimator") o.estimator = *v;
            else {
                try {
                    std::size_t used = 0;
                    if (arg == "--steps") o.steps = std::stoi(*v, &used);
                    else o.silence = std::stof(*v, &used);
                    if (used != v->size())
                        throw std::invalid_argument(*v);
                } catch (const std::exception&) {
                    return usage(arg + " needs a number");
                }
            }
        } else if (arg == "--seed" || arg == "--temperature" || arg == "--voice-file" || arg == "--save-voice") {
            if (!(v = value()))
                return usage(arg + " needs a value");
            if (arg == "--voice-file") o.voiceFile = fs::path(*v);
            else if (arg == "--save-voice") o.saveVoice = fs::path(*v);
            else {
                try {
                    std::size_t used = 0;
                    if (arg == "--seed") {
                        if (v->empty() || (*v)[0] == '-')
                            throw std::invalid_argument(*v);  // stoull would wrap a minus sign
                        o.seed = std::stoull(*v, &used);
                    } else {
                        o.temperature = std::stof(*v, &used);
                    }
                    if (used != v->size())
                        throw std::invalid_argument(*v);
                } catch (const std::exception&) {
                    return usage(arg + " needs a number");
                }
            }
        } else if (arg == "--engine" || arg == "--variant" || arg == "--voice" || arg == "--speed" ||
                   arg == "--compute-units" || arg == "--models" || arg == "-o" || arg == "--clone" ||
                   arg == "--placement" || arg == "--precision") {
            if (!(v = value()))
                return usage(arg + " needs a value");
            if (arg == "--engine") o.engine = *v;
            else if (arg == "--variant") o.variant = *v;
            else if (arg == "--voice") o.voice = *v;
            else if (arg == "--compute-units") o.computeUnits = *v;
            else if (arg == "--models") o.models = fs::path(*v);
            else if (arg == "-o") o.out = fs::path(*v);
            else if (arg == "--clone") o.clone = fs::path(*v);
            else if (arg == "--placement") o.placement = *v;
            else if (arg == "--precision") o.precision = *v;
            else {
                try {
                    std::size_t used = 0;
                    o.speed = std::stof(*v, &used);
                    if (used != v->size())
                        throw std::invalid_argument(*v);
                } catch (const std::exception&) {
                    return usage("--speed needs a number");
                }
            }
        } else if (!arg.empty() && arg[0] == '-' && arg.size() > 1) {
            return usage("unknown option " + arg);
        } else if (!o.text) {
            o.text = arg;
        } else {
            return usage("one TEXT only");
        }
    }
    if (o.session && !o.text)
        o.text = "";  // the session reads its text from standard input
    if (!o.text || !o.out)
        return usage("TEXT and -o OUT.wav are needed");
    try {
        if (o.engine == "kokoro")
            return sayKokoro(o);
        if (o.engine == "supertonic")
            return saySupertonic(o);
        if (o.engine == "pocket" || o.engine == "pocket-tts")
            return sayPocketEngine(o);
        return usage("unknown engine '" + o.engine + "'");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "murmeltide-cli say: %s\n", e.what());
        return 2;
    }
}
