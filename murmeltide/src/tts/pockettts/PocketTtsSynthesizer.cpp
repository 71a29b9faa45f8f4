/*
 * Turns text into audio, either as a stream of frames or as one finished WAV. The streaming path
 * hands the text to a session when the store uses the aneState placement; otherwise it splits the
 * text into chunks and a StreamingGenerator runs them in order on its own thread, sending frames
 * through a channel. Each chunk starts from the voice's caches, while the carry object passes from
 * chunk to chunk. The blocking path drains that same stream, optionally filters the samples and
 * encodes them, and the overloads taking a voice name load the voice and delegate.
 */
#include "murmeltide/tts/pockettts/PocketTtsSynthesizer.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "murmeltide/audio/AudioWAV.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/tts/frontend/AudioPostProcessor.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelStore.hpp"
#include "murmeltide/tts/pockettts/PocketTtsSession.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTextChunking.hpp"
#include "tts/pockettts/GenerationThreads.hpp"
#include "tts/pockettts/PocketTtsFrameCalls.hpp"
#include "tts/pockettts/PocketTtsGeneration.hpp"

namespace murmeltide::tts::pockettts::PocketTtsSynthesizer {

namespace {

using generation::requireStore;
using generation::synthesizerLogger;

// Copies count floats to the front of a new tensor. Nothing compares count with the shape, so the
// caller must keep it within the tensor's size.
MLMultiArrayPtr floatTensor(std::vector<std::int64_t> shape, const float* values,
                            std::size_t count) {
    auto tensor = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    // With no values the source pointer may be null, which memcpy must not receive.
    if (count)
        std::memcpy(tensor->data<float>(), values, count * sizeof(float));
    return tensor;
}

// Owns one synthesis' models, voice, chunks and carried state, and the thread that runs them.
class StreamingGenerator {
public:
    StreamingGenerator(std::shared_ptr<const PocketTtsConstantsBundle> constants,
                       std::shared_ptr<const PocketTtsVoiceData> voice,
                       std::vector<TextChunk> chunks, generation::KeyValueModels models,
                       generation::Carry carry, MLMultiArrayPtr bosEmb, float temperature,
                       PocketTtsLanguage language, std::shared_ptr<const KVCacheState> voiceCaches)
        : constants_(std::move(constants)),
          voice_(std::move(voice)),
          chunks_(std::move(chunks)),
          models_(std::move(models)),
          carry_(std::move(carry)),
          bosEmb_(std::move(bosEmb)),
          temperature_(temperature),
          language_(language),
          voiceCaches_(std::move(voiceCaches)) {}

    ~StreamingGenerator() {
        // Without a successful start() there is no thread to end.
        if (!job_)
            return;
        // The thread uses this object through a raw pointer, so the destructor has to wait for it.
        // Asking it to stop first keeps that wait from lasting through the remaining chunks.
        job_->requestStop();
        // The generation thread may hold the last reference to its own generator only through
        // the stream, never through itself; from there the wait returns at once.
        job_->wait();
    }

    // The thread shares ownership of the channel but holds only a raw pointer to the generator. If
    // it owned the generator, dropping the stream could not destroy it, and the destructor's stop
    // request would not come while chunks are still running.
    void start(const std::shared_ptr<Channel<AudioFrame>>& frames) {
        job_ = generation::runOnGenerationThread(
            [this, frames](std::stop_token stop) { run(*frames, stop); });
        // The callback holds a copy of the stop source, not the generator. Copies share one stop
        // state, so a request still reaches the thread and is harmless once the generator is gone.
        std::stop_source source = job_->stopSource();
        frames->onEnd([source]() mutable { source.request_stop(); });
    }

private:
    // Every way out closes the channel, so a reader is not left waiting. An exception travels
    // through the channel because letting it escape a thread function would end the process; a
    // stop closes it like a normal end.
    void run(Channel<AudioFrame>& frames, std::stop_token stop) {
        try {
            const int n = int(chunks_.size());
            // This test takes effect between chunks. Within a chunk the same token is passed on to
            // the step loop.
            for (int i = 0; i < n && !stop.stop_requested(); ++i)
                generateChunk(frames, i, n, stop);
            frames.close();
        } catch (...) {
            frames.close(std::current_exception());
        }
    }

    void generateChunk(Channel<AudioFrame>& frames, int i, int n, std::stop_token stop) {
        const TextChunk& chunk = chunks_[std::size_t(i)];
        const PreparedChunk prepared = prepareChunkText(chunk.text, chunk.isMidSentence, language_);
        const std::string number = std::to_string(i + 1);
        synthesizerLogger().info("Stream chunk " + number + "/" + std::to_string(n) + ": '" +
                                 prepared.text + "'");
        const auto rows = generation::textRows(prepared.text, *constants_);
        // The caches are local, so each chunk begins again from the voice and no text from an
        // earlier chunk stays in them. With shared voice caches only the text rows need
        // prefilling; without them the voice is prefilled along with the text.
        KVCacheState caches =
            voiceCaches_
                ? prefillText(*voiceCaches_, rows, models_.cond.get(), models_.condKeys,
                              models_.condPrefill.get(), models_.condPrefillKeys,
                              models_.useCondPrefill)
                : prefillConditioning(*voice_, rows, constants_->bosBeforeVoice, models_.cond.get(),
                                      models_.condKeys, models_.condPrefill.get(),
                                      models_.condPrefillKeys, models_.useCondPrefill);
        generation::ChunkSteps steps;
        // The budget is computed from the chunk's original text, whereas the rows above come from
        // the prepared text.
        steps.budget = frameBudget(chunk.text);
        steps.framesAfterEos = prepared.framesAfterEos + PocketTtsConstants::framesAfterEosBase;
        steps.temperature = temperature_;
        steps.eosLine = "Stream chunk " + number + " EOS at step ";
        steps.label = "Stream chunk " + number;
        generation::runKeyValueSteps(
            models_, caches, bosEmb_, constants_->bosEmbedding, steps, carry_, stop,
            synthesizerLogger(), [&](std::vector<float>&& samples, int s) {
                // s is the step within this chunk, and i and n give the chunk's zero-based index
                // and the total, although the log lines count chunks from 1.
                frames.send(AudioFrame{std::move(samples), s, i, n, std::nullopt});
            });
    }

    std::shared_ptr<const PocketTtsConstantsBundle> constants_;
    std::shared_ptr<const PocketTtsVoiceData> voice_;
    std::vector<TextChunk> chunks_;
    generation::KeyValueModels models_;
    // Holds the Mimi state and the random generator. The same object goes to each chunk's steps,
    // which is why chunks run one after another and cannot be reordered or run in parallel without
    // changing the result.
    generation::Carry carry_;
    MLMultiArrayPtr bosEmb_;
    float temperature_;
    PocketTtsLanguage language_;
    std::shared_ptr<const KVCacheState> voiceCaches_;  // the voice's shared snapshot caches, if any
    // Null until start() has launched the thread; the destructor tests for that.
    std::shared_ptr<generation::GenerationJob> job_;
};

}  // namespace

// Values beyond 32 are dropped, and a shorter vector fills only the leading elements.
MLMultiArrayPtr makeLatentTensor(const std::vector<float>& values) {
    return floatTensor({1, 1, 32}, values.data(), std::min<std::size_t>(values.size(), 32));
}

// NaN marks all 32 values as not being a real latent, which zeros could not do. It never compares
// equal to itself, so it has to be detected with an isnan test.
MLMultiArrayPtr makeNaNLatentTensor() {
    auto tensor = MLMultiArray::make({1, 1, 32}, MLMultiArrayDataType::float32);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < 32; ++i)
        tensor->data<float>()[i] = nan;
    return tensor;
}

MLMultiArrayPtr makeBosEmbeddingTensor(const std::vector<float>& values) {
    return floatTensor({32}, values.data(), std::min<std::size_t>(values.size(), 32));
}

// The values pass through a vector into a new {1, n} tensor, so later writes to the source do not
// reach the result.
MLMultiArrayPtr copyLeadingFloats(const MLMultiArray& tensor, std::int64_t n) {
    const std::vector<float> values = floatArray(tensor, n);
    return floatTensor({1, n}, values.data(), values.size());
}

// The step object exists for this call only, so whatever must last until the next step has to be
// in caches.
std::pair<MLMultiArrayPtr, float> runFlowLMStep(const MLMultiArrayPtr& latent,
                                                const MLMultiArrayPtr& bosEmb, KVCacheState& caches,
                                                const MLModel& model,
                                                const PocketTtsLayerKeys& keys) {
    return frames::FlowLMStep(model, keys, latent, bosEmb)(caches);
}

// Filters in place, high-pass first. The biquad coefficients are plain numbers, so unlike the 80
// Hz cutoff they do not adapt to a different sample rate.
void applyPostFilter(std::vector<float>& samples) {
    AudioPostProcessor::applyHighPassFilter(samples, float(PocketTtsConstants::sampleRate), 80.0f);
    // One or two samples skip the biquad but have already been through the high-pass filter.
    if (samples.size() < 3)
        return;
    AudioPostProcessor::applyBiquad(samples, 0.84139514f, 0.085031606f, 0.14581876f, -0.10106043f,
                                    0.17330593f);
}

FrameStream synthesizeStreaming(PocketTtsModelStore* store, const std::string& text,
                                std::shared_ptr<const PocketTtsVoiceData> voice, float temperature,
                                std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                PocketTtsLanguage language) {
    PocketTtsModelStore& s = requireStore(store);
    synthesizerLogger().info("PocketTTS streaming synthesis with custom voice: '" + text + "'");
    if (s.placement() == PocketTtsModelPlacement::aneState) {
        auto session = makeStateSession(store, std::move(voice), seed, temperature, language,
                                        maxTokensPerChunk);
        // The session receives a single text, and finish() follows at once because no more will be
        // queued. takeFrames() is given the session pointer itself along with the call.
        session->enqueue(text);
        session->finish();
        return session->takeFrames(session);
    }
    auto constants = s.constants();
    std::vector<TextChunk> chunks =
        chunkText(text, constants->tokenizer, maxTokensPerChunk, language);
    // These steps depend on their order: the carry reads the root and state shapes from models,
    // and the embedding reads constants, before both are moved into the generator.
    generation::KeyValueModels models = generation::keyValueModels(s);
    // The random generator is created once per synthesis, not per chunk, so later chunks do not
    // restart its sequence.
    generation::Carry carry{
        MimiState{loadMimiInitialState(models.root, models.mimiKeys.stateShapes)},
        SeededRNG(generation::seedOrRandom(seed))};
    MLMultiArrayPtr bosEmb = makeBosEmbeddingTensor(constants->bosEmbedding);
    std::shared_ptr<const KVCacheState> voiceCaches;
    try {
        // voice is passed without a move because the generator still needs it when no shared
        // caches come back.
        voiceCaches = s.snapshotCaches(voice);
    } catch (const std::exception&) {
        // A snapshot that cannot become caches fails its first chunk, through the stream, as
        // the chunk's own prefill reports it.
    }
    auto generator = std::make_shared<StreamingGenerator>(
        std::move(constants), std::move(voice), std::move(chunks), std::move(models),
        std::move(carry), std::move(bosEmb), temperature, language, std::move(voiceCaches));
    auto frames = std::make_shared<Channel<AudioFrame>>();
    generator->start(frames);
    // The stream is given the generator, so the generator lives on after this function returns.
    // Releasing the last reference runs the destructor, which stops the thread and waits for it.
    return FrameStream(frames, generator);
}

FrameStream synthesizeStreaming(PocketTtsModelStore* store, const std::string& text,
                                const std::string& voice, float temperature,
                                std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                PocketTtsLanguage language) {
    // The voice is loaded on the calling thread, so a failure here is thrown to the caller
    // directly and not delivered through the stream.
    auto data = requireStore(store).voiceData(voice);
    return synthesizeStreaming(store, text, std::move(data), temperature, seed, maxTokensPerChunk,
                               language);
}

SynthesisResult synthesize(PocketTtsModelStore* store, const std::string& text,
                           std::shared_ptr<const PocketTtsVoiceData> voice,
                           std::optional<std::uint64_t> seed, float temperature, bool postFilter,
                           int maxTokensPerChunk, PocketTtsLanguage language) {
    requireStore(store);
    synthesizerLogger().info("PocketTTS synthesizing with custom voice: '" + text + "'");
    // A steady clock keeps the measured time right even if the system time is changed during
    // synthesis.
    const auto started = std::chrono::steady_clock::now();
    FrameStream stream = synthesizeStreaming(store, text, std::move(voice), temperature, seed,
                                             maxTokensPerChunk, language);
    SynthesisResult result;
    // Blocks until the stream ends, joining frames in arrival order; frameCount counts frames, not
    // samples.
    while (auto frame = stream.next()) {
        result.samples.insert(result.samples.end(), frame->samples.begin(), frame->samples.end());
        ++result.frameCount;
    }
    synthesizerLogger().info(
        "Generated " + std::to_string(result.frameCount) + " frames in " +
        generation::seconds(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()) +
        "s");
    // Filtering waits until all frames are joined, because filtering them one by one would restart
    // the filter at each frame border. It also has to precede the encoding so that the WAV and
    // result.samples hold the same audio.
    if (postFilter)
        applyPostFilter(result.samples);
    result.audio = AudioWAV::data(result.samples, double(PocketTtsConstants::sampleRate), true);
    // Samples divided by the rate give seconds, so 48000 samples are logged as a duration of 2.
    synthesizerLogger().info(
        "Audio duration: " + generation::seconds(double(result.samples.size()) / 24000.0) + "s");
    return result;
}

SynthesisResult synthesize(PocketTtsModelStore* store, const std::string& text,
                           const std::string& voice, std::optional<std::uint64_t> seed,
                           float temperature, bool postFilter, int maxTokensPerChunk,
                           PocketTtsLanguage language) {
    // Mind the argument order when editing these calls: synthesize() takes the seed before the
    // temperature, while synthesizeStreaming() takes the temperature first.
    auto data = requireStore(store).voiceData(voice);
    return synthesize(store, text, std::move(data), seed, temperature, postFilter,
                      maxTokensPerChunk, language);
}

}  // namespace murmeltide::tts::pockettts::PocketTtsSynthesizer
