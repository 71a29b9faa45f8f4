// murmeltide-cli say --engine pocket: PocketTTS speech into a WAV file, whole, frame by frame, or
// from a session fed standard input line by line.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "SayEngines.hpp"
#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/tts/pockettts/PocketTtsManager.hpp"

namespace fs = std::filesystem;
using namespace murmeltide::tts::pockettts;

namespace murmeltide::cli {
namespace {

// Writes beside the target and renames over it, so a failed run leaves no cut-off WAV.
void writeWav(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::path partial = path;
    partial += ".partial";
    {
        std::FILE* f = std::fopen(partial.c_str(), "wb");
        const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        const bool closed = f && std::fclose(f) == 0;
        if (!written || !closed) {
            std::error_code ignored;
            fs::remove(partial, ignored);
            throw std::runtime_error("cannot write " + path.string());
        }
    }
    fs::rename(partial, path);
}

}  // namespace

int sayPocket(const PocketSayRequest& r) {
    const auto placement = Placement::fromRawValue(r.placement);
    if (!placement) {
        throw UsageError("unknown placement '" + r.placement + "' (gpu, ane or ane-state)");
    }
    if (r.precision != "fp16" && r.precision != "int8") {
        throw UsageError("unknown precision '" + r.precision + "' (fp16 or int8)");
    }
    if (int(r.voice.has_value()) + int(r.clone.has_value()) + int(r.voiceFile.has_value()) > 1) {
        throw UsageError("--voice, --voice-file and --clone exclude each other");
    }
    if (r.saveVoice && !r.clone) {
        throw UsageError("--save-voice keeps a voice cloned with --clone");
    }
    // The flow decoder draws noise of deviation sqrt(temperature): a negative one is no voice.
    const float temperature = r.temperature.value_or(PocketTtsConstants::temperature);
    if (!std::isfinite(temperature) || temperature < 0) {
        throw UsageError("--temperature needs a number of 0 or more");
    }
    std::optional<fs::path> base;
    if (r.models) {
        // The engine keeps its repository in <base>/Models/pocket-tts.
        if (r.models->filename() != "Models") {
            throw UsageError("--models for the pocket engine must name a folder called Models");
        }
        base = r.models->parent_path();
    }
    PocketTtsManager manager(
        r.voice.value_or(std::string(PocketTtsConstants::defaultVoice)), PocketTtsLanguage::english,
        base, r.precision == "int8" ? PocketTtsPrecision::int8 : PocketTtsPrecision::fp16,
        *placement);
    const auto started = std::chrono::steady_clock::now();
    manager.loadModels();
    std::optional<PocketTtsVoiceData> cloned;
    if (r.clone)
        cloned =
            r.saveVoice ? manager.cloneVoice(*r.clone, *r.saveVoice) : manager.cloneVoice(*r.clone);
    if (r.voiceFile)
        cloned = manager.loadVoice(*r.voiceFile);
    const std::string voiceName = r.voice.value_or(std::string(PocketTtsConstants::defaultVoice));
    const int maxTokens = PocketTtsConstants::maxTokensPerChunk;
    const auto loaded = std::chrono::steady_clock::now();

    std::vector<float> samples;
    int frames = 0;
    if (r.session) {
        auto session = cloned ? manager.makeSession(*cloned, r.seed, temperature)
                              : manager.makeSession(voiceName, r.seed, temperature);
        // Lines are queued as they are read, so speech starts before the input has ended.
        std::thread input([session] {
            for (std::string line; std::getline(std::cin, line);)
                session->enqueue(line);
            session->finish();
        });
        try {
            while (auto frame = session->frames().next()) {
                const double at = std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - loaded)
                                      .count();
                std::printf("frame %d: utterance %d chunk %d/%d step %d at %.1f ms\n", frames,
                            frame->utteranceIndex.value_or(0), frame->chunkIndex + 1,
                            frame->chunkCount, frame->frameIndex, at);
                std::fflush(stdout);
                samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
                ++frames;
            }
        } catch (...) {
            session->cancel();
            input.detach();  // may still wait on standard input; it holds its own reference
            throw;
        }
        input.join();
        if (r.postFilter)
            PocketTtsSynthesizer::applyPostFilter(samples);
        writeWav(r.out, AudioWAV::data(samples, double(PocketTtsConstants::sampleRate), true));
    } else if (r.stream) {
        // The manager always draws a fresh seed; a chosen one goes to the synthesizer itself.
        auto stream =
            !r.seed  ? (cloned ? manager.synthesizeStreaming(r.text, *cloned, temperature)
                               : manager.synthesizeStreaming(r.text, voiceName, temperature))
            : cloned ? PocketTtsSynthesizer::synthesizeStreaming(
                           &manager.modelStore(), r.text,
                           std::make_shared<const PocketTtsVoiceData>(*cloned), temperature, r.seed,
                           maxTokens, manager.language())
                     : PocketTtsSynthesizer::synthesizeStreaming(&manager.modelStore(), r.text,
                                                                 voiceName, temperature, r.seed,
                                                                 maxTokens, manager.language());
        while (auto frame = stream.next()) {
            const double at =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loaded)
                    .count();
            std::printf("frame %d: chunk %d/%d step %d, %zu samples at %.1f ms\n", frames,
                        frame->chunkIndex + 1, frame->chunkCount, frame->frameIndex,
                        frame->samples.size(), at);
            std::fflush(stdout);
            samples.insert(samples.end(), frame->samples.begin(), frame->samples.end());
            ++frames;
        }
        if (r.postFilter)
            PocketTtsSynthesizer::applyPostFilter(samples);
        writeWav(r.out, AudioWAV::data(samples, double(PocketTtsConstants::sampleRate), true));
    } else {
        const auto result =
            !r.seed
                ? (cloned
                       ? manager.synthesizeDetailed(r.text, *cloned, temperature, r.postFilter)
                       : manager.synthesizeDetailed(r.text, voiceName, temperature, r.postFilter))
            : cloned ? PocketTtsSynthesizer::synthesize(
                           &manager.modelStore(), r.text,
                           std::make_shared<const PocketTtsVoiceData>(*cloned), r.seed, temperature,
                           r.postFilter, maxTokens, manager.language())
                     : PocketTtsSynthesizer::synthesize(&manager.modelStore(), r.text, voiceName,
                                                        r.seed, temperature, r.postFilter,
                                                        maxTokens, manager.language());
        writeWav(r.out, result.audio);
        samples = result.samples;
        frames = result.frameCount;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - loaded).count();
    const double audioSeconds = double(samples.size()) / PocketTtsConstants::sampleRate;
    std::printf("wrote %s: %.3f s of audio at 24000 Hz (%d frames)\n", r.out.c_str(), audioSeconds,
                frames);
    std::printf("load %.1f ms; real-time factor %.3f\n",
                std::chrono::duration<double, std::milli>(loaded - started).count(),
                audioSeconds > 0 ? seconds / audioSeconds : 0.0);
    return 0;
}

}  // namespace murmeltide::cli
