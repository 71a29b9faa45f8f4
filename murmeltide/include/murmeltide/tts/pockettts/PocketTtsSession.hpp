#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "murmeltide/common/Channel.hpp"
#include "murmeltide/tts/pockettts/PocketTtsDecoding.hpp"
#include "murmeltide/tts/pockettts/PocketTtsKVCache.hpp"
#include "murmeltide/tts/pockettts/PocketTtsStateEngine.hpp"
#include "murmeltide/tts/pockettts/PocketTtsSynthesizer.hpp"

namespace murmeltide::tts::pockettts {

namespace generation {
struct KeyValueModels;
class GenerationJob;
}  // namespace generation

// A long-lived synthesiser for one voice: texts pushed in are spoken in order, each an utterance,
// as one frame stream in which the decoder's state and the random draws run on from utterance to
// utterance. Made by PocketTtsSynthesizer::makeSession; its own thread generates.
class PocketTtsSession : public std::enable_shared_from_this<PocketTtsSession> {
public:
    ~PocketTtsSession();
    PocketTtsSession(const PocketTtsSession&) = delete;
    PocketTtsSession& operator=(const PocketTtsSession&) = delete;

    // The session's one frame stream. It ends after finish() once the queue is spoken, after
    // cancel(), or with the first chunk's error.
    PocketTtsSynthesizer::FrameStream& frames() { return frames_; }
    // Queues a text; dropped once the input is closed. Any thread, never waits.
    void enqueue(std::string text);
    // Closes the input: what is queued is still spoken.
    void finish();
    // Stops at the next check and waits for the generation thread (unless called from it).
    void cancel();

    // The frames as a stream that keeps this session alive until it is dropped.
    PocketTtsSynthesizer::FrameStream takeFrames(const std::shared_ptr<PocketTtsSession>& self);

    struct Setup;  // what the factory hands over
    explicit PocketTtsSession(Setup setup);

private:
    friend std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeSession(
        PocketTtsModelStore*, std::shared_ptr<const PocketTtsVoiceData>,
        std::optional<std::uint64_t>, float, PocketTtsLanguage);
    friend std::shared_ptr<PocketTtsSession> PocketTtsSynthesizer::makeStateSession(
        PocketTtsModelStore*, std::shared_ptr<const PocketTtsVoiceData>,
        std::optional<std::uint64_t>, float, PocketTtsLanguage, int);

    void start();
    void stopWithoutWaiting();
    void run(std::stop_token stop);
    void generateChunk(const std::string& text, bool isMidSentence, int chunkIndex, int chunkCount,
                       int utteranceIndex, std::stop_token stop);
    void generateStateChunk(const std::string& text, bool isMidSentence, int chunkIndex,
                            int chunkCount, int utteranceIndex, std::stop_token stop);
    PocketTtsStateEngine& stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& stateVoiceSnapshot(PocketTtsStateEngine& engine);

    std::shared_ptr<Channel<std::string>> text_;
    std::shared_ptr<Channel<PocketTtsSynthesizer::AudioFrame>> frameChannel_;
    PocketTtsSynthesizer::FrameStream frames_;
    std::unique_ptr<Setup> setup_;
    std::unique_ptr<PocketTtsStateEngine> stateEngine_;
    std::shared_ptr<const PocketTtsStateEngine::Fp16Snapshot> stateVoiceSnapshot_;
    std::stop_source stop_{std::nostopstate};         // the job's, for stopping without touching it
    std::shared_ptr<generation::GenerationJob> job_;  // the run on a generation thread
};

}  // namespace murmeltide::tts::pockettts
