// murmeltide-cli say --engine pocket: PocketTTS speech into a WAV file. Whole texts go through the
// one verb; frame by frame (--stream), a session fed standard input line by line (--session) and
// saved voices (--voice-file, --save-voice) are the engine's own forms.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "SayEngines.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/tts/pockettts/PocketTtsManager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide::tts;
using namespace murmeltide::tts::pockettts;

namespace murmeltide::cli {
namespace {

constexpr char kSayPocketUsage[] =
    "       murmeltide-cli say --engine pocket [--voice V | --voice-file F | --clone REF "
    "[--save-voice F]]\n"
    "                          [--seed N] [--temperature T] [--stream | --session] "
    "[--post-filter]\n"
    "                          [--placement gpu|ane|ane-state] [--precision fp16|int8] TEXT -o "
    "OUT.wav\n"
    "  --clone REF      speaks in a voice cloned from the audio file REF (at least 1 s)\n"
    "  --stream         prints a line per 80 ms frame as it is made\n"
    "  --session        speaks standard input line by line (TEXT is left out), a line per frame\n"
    "  --post-filter    the 80 Hz high-pass and 6 kHz shelf before the WAV is written\n"
    "  --placement      which model files load (default gpu; ane-state: the stateful ones), and\n"
    "                   --precision their weights; on Linux every model runs on the CPU\n";

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

// The manager the options ask for, loaded; usage errors before anything loads.
std::unique_ptr<PocketTtsManager> loadPocket(const SayOptions& o) {
    // Both makePocket and sayOwnForm load through here, so the whole-text form and the special
    // forms refuse the same combinations.
    const SynthesisRequest& r = o.request;
    const auto placement = Placement::fromRawValue(o.placement);
    if (!placement) {
        throw UsageError("unknown placement '" + o.placement + "' (gpu, ane or ane-state)");
    }
    // With only these two names let through, the choice of precision below can treat everything
    // other than int8 as fp16.
    if (o.precision != "fp16" && o.precision != "int8") {
        throw UsageError("unknown precision '" + o.precision + "' (fp16 or int8)");
    }
    // Each given voice source counts as one: --voice with --clone makes 2 and is refused, while
    // none at all makes 0 and leaves the default voice.
    if (int(r.voice.has_value()) + int(r.reference.has_value()) + int(o.voiceFile.has_value()) >
        1) {
        throw UsageError("--voice, --voice-file and --clone exclude each other");
    }
    if (o.saveVoice && !r.reference) {
        throw UsageError("--save-voice keeps a voice cloned with --clone");
    }
    // The flow decoder draws noise of deviation sqrt(temperature): a negative one is no voice.
    const float temperature = r.temperature.value_or(PocketTtsConstants::temperature);
    if (!std::isfinite(temperature) || temperature < 0) {
        throw UsageError("--temperature needs a number of 0 or more");
    }
    std::optional<fs::path> base;
    if (o.models) {
        // The engine keeps its repository in <base>/Models/pocket-tts.
        if (o.models->filename() != "Models") {
            throw UsageError("--models for the pocket engine must name a folder called Models");
        }
        // The engine adds the Models part itself, so it is handed the parent: --models
        // /data/Models gives /data.
        base = o.models->parent_path();
    }
    auto manager = std::make_unique<PocketTtsManager>(PocketTtsEngineConfig{
        .defaultVoice = r.voice.value_or(std::string(PocketTtsConstants::defaultVoice)),
        .directory = base,
        .precision = o.precision == "int8" ? PocketTtsPrecision::int8 : PocketTtsPrecision::fp16,
        .placement = *placement});
    manager->loadModels();
    return manager;
}

std::unique_ptr<SpeechSynthesizer> makePocket(const SayOptions& o) {
    return loadPocket(o);
}

// Prints a line per frame as it is made and gathers the samples.
template <class Frames, class Describe>
std::vector<float> gather(Frames&& frames, Clock::time_point loaded, Describe describe,
                          int& count) {
    std::vector<float> samples;
    while (auto frame = frames.next()) {
        std::printf("frame %d: %s at %.1f ms\n", count, describe(*frame).c_str(),
                    millisecondsSince(loaded));
        // Standard output is buffered in blocks when it goes to a pipe or a file; without the
        // flush the lines would arrive in bursts and not as frames are made.
        std::fflush(stdout);
        samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
        ++count;
    }
    return samples;
}

std::optional<int> sayOwnForm(const SayOptions& o) {
    // A plain --clone is not among these: it needs no form of its own and goes through speak with
    // the reference in the request.
    if (!o.stream && !o.session && !o.voiceFile && !o.saveVoice)
        return std::nullopt;
    const SynthesisRequest& r = o.request;
    const float temperature = r.temperature.value_or(PocketTtsConstants::temperature);
    const auto started = Clock::now();
    // Loading also checks the options, so the voice sources are known to exclude each other from
    // here on and at most one of the two branches below fills cloned.
    const std::unique_ptr<PocketTtsManager> manager = loadPocket(o);
    PocketTtsManager& m = *manager;
    std::optional<PocketTtsVoiceData> cloned;
    if (r.reference)
        cloned =
            o.saveVoice ? m.cloneVoice(*r.reference, *o.saveVoice) : m.cloneVoice(*r.reference);
    if (o.voiceFile)
        cloned = m.loadVoice(*o.voiceFile);
    // Used only where cloned is empty; a cloned or loaded voice takes its place in every branch.
    const std::string voiceName = r.voice.value_or(std::string(PocketTtsConstants::defaultVoice));
    const int maxTokens = PocketTtsConstants::maxTokensPerChunk;
    // Taken after the voice is ready, so cloning or reading a voice file counts as loading and not
    // as synthesis.
    const auto loaded = Clock::now();

    SynthesizedSpeech speech{.sampleRate = PocketTtsConstants::sampleRate};
    int frames = 0;
    if (o.session) {
        auto session = cloned ? m.makeSession(*cloned, r.seed, temperature)
                              : m.makeSession(voiceName, r.seed, temperature);
        // Lines are queued as they are read, so speech starts before the input has ended.
        std::thread input([session] {
            // The thread copies the session handle and not a reference to the local variable,
            // since after a failure it can outlive this function.
            for (std::string line; std::getline(std::cin, line);)
                session->enqueue(line);
            session->finish();
        });
        try {
            speech.samples = gather(
                session->frames(), loaded,
                [](const auto& f) {
                    // The chunk index counts from 0 and is printed from 1, so the first of three
                    // reads "chunk 1/3". The utterance and step numbers are printed as they come.
                    return "utterance " + std::to_string(f.utteranceIndex.value_or(0)) + " chunk " +
                           std::to_string(f.chunkIndex + 1) + "/" + std::to_string(f.chunkCount) +
                           " step " + std::to_string(f.frameIndex);
                },
                frames);
        } catch (...) {
            // A std::thread that is still joinable when destroyed ends the program, so it has to
            // be let go before the error travels on. Joining could block until someone types
            // another line.
            session->cancel();
            input.detach();  // may still wait on standard input; it holds its own reference
            throw;
        }
        input.join();
    } else if (o.stream) {
        // The manager always draws a fresh seed; a chosen one goes to the synthesizer itself.
        auto stream = !r.seed  ? (cloned ? m.synthesizeStreaming(*o.text, *cloned, temperature)
                                         : m.synthesizeStreaming(*o.text, voiceName, temperature))
                      : cloned ? PocketTtsSynthesizer::synthesizeStreaming(
                                     &m.modelStore(), *o.text,
                                     std::make_shared<const PocketTtsVoiceData>(*cloned),
                                     temperature, r.seed, maxTokens, m.language())
                               : PocketTtsSynthesizer::synthesizeStreaming(
                                     &m.modelStore(), *o.text, voiceName, temperature, r.seed,
                                     maxTokens, m.language());
        // Only samples are gathered here, as in a session; speech.wav stays empty and is filled
        // after the branches.
        speech.samples = gather(
            stream, loaded,
            [](const auto& f) {
                return "chunk " + std::to_string(f.chunkIndex + 1) + "/" +
                       std::to_string(f.chunkCount) + " step " + std::to_string(f.frameIndex) +
                       ", " + std::to_string(f.samples.size()) + " samples";
            },
            frames);
    } else {
        // Reached for a voice file or a saved voice without --stream or --session. The seed and
        // the post-filter choice go straight to the synthesizer, which returns the samples and a
        // finished WAV together.
        const auto result = cloned ? PocketTtsSynthesizer::synthesize(
                                         &m.modelStore(), *o.text,
                                         std::make_shared<const PocketTtsVoiceData>(*cloned),
                                         r.seed, temperature, r.postFilter, maxTokens, m.language())
                                   : PocketTtsSynthesizer::synthesize(
                                         &m.modelStore(), *o.text, voiceName, r.seed, temperature,
                                         r.postFilter, maxTokens, m.language());
        speech.samples = result.samples;
        speech.wav = result.audio;
        frames = result.frameCount;
    }
    // A WAV from the whole-text branch is kept as it is, so the filter it was asked for is not
    // applied a second time. For gathered frames the filter runs once over the joined samples,
    // before they are encoded.
    if (speech.wav.empty()) {
        if (r.postFilter)
            PocketTtsSynthesizer::applyPostFilter(speech.samples);
        speech.wav = AudioWAV::data(speech.samples, double(speech.sampleRate), true);
    }
    speech.figures = std::to_string(frames) + " frames";
    // The synthesis time is read here, so for gathered frames it includes printing the lines and
    // encoding the WAV, and in a session also any waiting for input.
    return reportSpeech(o, speech,
                        std::chrono::duration<double, std::milli>(loaded - started).count(),
                        millisecondsSince(loaded) / 1000);
}

}  // namespace

// The initialisers are all constants, so this row is complete before any start-up code runs. The
// usage text of say is put together at start-up in another source file and reads this row, which
// would otherwise depend on the order in which files are initialised.
const SayEngine kPocketEngine{"pocket", makePocket, kSayPocketUsage, sayOwnForm, "pocket-tts"};

}  // namespace murmeltide::cli
