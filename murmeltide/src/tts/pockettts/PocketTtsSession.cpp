/*
 * Turns queued texts into a stream of audio frames on a generation thread of its own. A factory at
 * the end gathers models, constants and voice into a Setup, builds the session and calls start().
 * run() then takes texts from one channel, splits them into chunks and sends frames to the other,
 * through either the key-value models or the state engine. Each chunk starts from the same voice
 * state, while the random generator and the Mimi decoder state carry on across chunks. Errors on
 * the generation thread reach the consumer as the end of the frame channel.
 */
#include "murmeltide/tts/pockettts/PocketTtsSession.hpp"

#include <cmath>
#include <cstring>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelStore.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTextChunking.hpp"
#include "tts/pockettts/GenerationThreads.hpp"
#include "tts/pockettts/PocketTtsFrameCalls.hpp"
#include "tts/pockettts/PocketTtsGeneration.hpp"

namespace murmeltide::tts::pockettts {

using PocketTtsSynthesizer::AudioFrame;

namespace {

const AppLogger& sessionLogger() {
    static const AppLogger instance("PocketTtsSession");
    return instance;
}

using generation::requireStore;
using generation::synthesizerLogger;

// For log lines and messages: 12.7 gives "12". The finite test comes first because converting NaN
// or infinity to an integer is undefined; both are printed as "NaN".
std::string truncated(double value) {
    return std::isfinite(value) ? std::to_string(std::int64_t(value)) : std::string("NaN");
}

// The state engine of the last stateful session that ran on this generation thread: its 12 MB
// of state, already paged in, serves the next session of the same models, which restores a voice
// snapshot over all of it before every chunk. Freed with the thread once it has stood idle.
struct SpareStateEngine {
    // Serves as an identity to compare with, and is not dereferenced here.
    const MLModel* generate = nullptr;
    int layers = 0;
    std::unique_ptr<PocketTtsStateEngine> engine;
};
// One per thread, so it needs no lock, but it can be used just from the generation thread that
// filled it.
thread_local SpareStateEngine spareStateEngine;

constexpr const char* kStatefulRefusal =
    "PocketTTS `.aneState` placement needs stateful models with several functions, which this "
    "build's model runtime does not offer.";

}  // namespace

// Carries one of two groups: keyValue with voiceKVSnapshot, or stateModels with stateVoice.
// generateChunk() picks the path by whether stateModels is set. The remaining fields serve both,
// apart from bosEmb, which the key-value steps alone read.
struct PocketTtsSession::Setup {
    std::optional<generation::KeyValueModels> keyValue;
    std::optional<PocketTtsSynthesizer::KVCacheState> voiceKVSnapshot;
    std::optional<PocketTtsStateModels> stateModels;
    std::shared_ptr<const PocketTtsVoiceData> stateVoice;
    std::shared_ptr<const PocketTtsStateEngine::Fp16Snapshot>
        stateSnapshot;  // a snapshot voice's, shared
    MLModelPtr mimi;
    PocketTtsMimiKeys mimiKeys;
    std::shared_ptr<const PocketTtsConstantsBundle> constants;
    MLMultiArrayPtr bosEmb;
    float temperature = PocketTtsConstants::temperature;
    PocketTtsLanguage language = PocketTtsLanguage::english;
    int maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    // Changes while the session runs: the random generator and the Mimi decoder state move on from
    // frame to frame and are not reset between chunks. The zero seed is a placeholder that both
    // factories replace.
    generation::Carry carry{{}, SeededRNG(0)};
};

// Does not start the thread; start() does that once a shared_ptr owns the session. The member
// stream gets a null owner here, whereas takeFrames() passes the session itself.
PocketTtsSession::PocketTtsSession(Setup setup)
    : text_(std::make_shared<Channel<std::string>>()),
      frameChannel_(std::make_shared<Channel<AudioFrame>>()),
      frames_(frameChannel_, nullptr),
      setup_(std::make_unique<Setup>(std::move(setup))) {}

PocketTtsSession::~PocketTtsSession() {
    // run() may be waiting for text. Without the stop and the close, the wait below could last for
    // ever.
    stopWithoutWaiting();
    // Ending the frames from the generation thread can drop the last owner there: that thread
    // cannot wait for itself (the wait returns at once), and it returns as soon as this
    // destructor is done.
    if (job_)
        job_->wait();
}

// Must be called after the session has been placed in a shared_ptr, because weak_from_this() is
// empty before that. The thread gets a plain this; the wait in the destructor is what keeps it
// valid.
void PocketTtsSession::start() {
    job_ = generation::runOnGenerationThread([this](std::stop_token stop) { run(stop); });
    stop_ = job_->stopSource();
    // A strong pointer in the callback would make the channel hold the session that holds the
    // channel, and neither would be freed. The callback does not wait, since it can run on the
    // generation thread itself.
    std::weak_ptr<PocketTtsSession> weak = weak_from_this();
    frameChannel_->onEnd([weak] {
        if (auto self = weak.lock())
            self->stopWithoutWaiting();
    });
}

// Each call is one utterance, numbered in order of arrival; blank texts get no number.
void PocketTtsSession::enqueue(std::string text) {
    text_->send(std::move(text));
}

// Signals that no more text will come. Unlike cancel(), it does not request a stop, so a chunk in
// progress runs to its end.
void PocketTtsSession::finish() {
    text_->close();
}

// The flag ends the loops at their next check, and the close ends a wait for text. cancel(), the
// destructor and the end of the frames can all come here for one session, so both calls must bear
// repetition.
void PocketTtsSession::stopWithoutWaiting() {
    stop_.request_stop();
    text_->close();
}

// Returns after the generation thread has ended, so no frame is sent once it is back.
void PocketTtsSession::cancel() {
    stopWithoutWaiting();
    if (job_)
        job_->wait();
}

// The argument should be this session's own pointer: the stream is given it as owner next to this
// session's channel.
PocketTtsSynthesizer::FrameStream PocketTtsSession::takeFrames(
    const std::shared_ptr<PocketTtsSession>& self) {
    return PocketTtsSynthesizer::FrameStream(frameChannel_, self);
}

void PocketTtsSession::run(std::stop_token stop) {
    // Hands the state engine to the thread's spare slot on whichever path run() is left. It has to
    // happen on this thread, because the slot is thread_local. An engine exists just when
    // stateModels was set, so the dereference holds.
    struct KeepEngine {
        PocketTtsSession& session;
        ~KeepEngine() {
            if (!session.stateEngine_)
                return;
            spareStateEngine = {session.setup_->stateModels->generate.get(),
                                Language::layerCount(session.setup_->language),
                                std::move(session.stateEngine_)};
        }
    } keep{*this};
    try {
        int utterance = 0;
        for (;;) {
            // An empty result means the channel has ended. The stop flag is tested as well, so a
            // text that arrives together with a stop is not started.
            const std::optional<std::string> text = text_->receive(stop);
            if (!text || stop.stop_requested())
                break;
            // Blank text is dropped before it takes a number: "Hi", "  ", "Bye" become utterances
            // 0 and 1.
            const std::string trimmed = PocketTtsSynthesizer::trimWhitespaceAndNewlines(*text);
            if (trimmed.empty())
                continue;
            const auto chunks = PocketTtsSynthesizer::chunkText(
                trimmed, setup_->constants->tokenizer, setup_->maxTokensPerChunk, setup_->language);
            sessionLogger().info("Session enqueued '" + trimmed + "', " +
                                 std::to_string(chunks.size()) + " chunk(s)");
            // Chunk numbers start at 0 again for each utterance, so a frame is identified by
            // utterance, chunk and step together.
            for (std::size_t i = 0; i < chunks.size() && !stop.stop_requested(); ++i)
                generateChunk(chunks[i].text, chunks[i].isMidSentence, int(i), int(chunks.size()),
                              utterance, stop);
            ++utterance;
        }
        // A stop also ends here, so the consumer sees a cancelled session as a normal end of the
        // stream.
        frameChannel_->close();
    } catch (...) {
        // The exception goes to whoever reads the frames and must not leave the thread function.
        frameChannel_->close(std::current_exception());
    }
}

void PocketTtsSession::generateChunk(const std::string& text, bool isMidSentence, int chunkIndex,
                                     int chunkCount, int utteranceIndex, std::stop_token stop) {
    Setup& p = *setup_;
    if (p.stateModels) {
        if (!MLModel::supportsStatefulModels())
            throw PocketTTSError::processingFailed(
                "PocketTTS `.aneState` placement needs stateful models, which this build's "
                "model runtime does not offer");
        generateStateChunk(text, isMidSentence, chunkIndex, chunkCount, utteranceIndex, stop);
        return;
    }
    // The key-value path needs both the models and the voice caches; makeSession() sets the two
    // together.
    if (!p.keyValue || !p.voiceKVSnapshot)
        throw PocketTTSError::processingFailed(
            "PocketTTS session misconfigured: IO models missing");
    const generation::KeyValueModels& m = *p.keyValue;
    const auto prepared = PocketTtsSynthesizer::prepareChunkText(text, isMidSentence, p.language);
    const std::string number = std::to_string(chunkIndex);
    sessionLogger().info("Session chunk " + number + ": '" + prepared.text + "'");
    const auto rows = generation::textRows(prepared.text, *p.constants);
    // Prefill and the steps write into the caches. Working on a copy keeps the snapshot at the end
    // of the voice, so the next chunk does not inherit this one's text or audio.
    PocketTtsSynthesizer::KVCacheState caches =
        PocketTtsSynthesizer::copyKVCache(*p.voiceKVSnapshot);
    if (!rows.empty()) {
        // Joins the rows into one block for the batched call: 5 rows become 5 * modelDim floats,
        // passed with the row count 5.
        std::vector<float> flat;
        flat.reserve(rows.size() * PocketTtsConstants::modelDim);
        for (const auto& row : rows)
            flat.insert(flat.end(), row.begin(), row.end());
        if (m.useCondPrefill && m.condPrefillKeys) {
            PocketTtsSynthesizer::runCondPrefill(flat, std::int64_t(rows.size()), caches,
                                                 *m.condPrefill, *m.condPrefillKeys);
        } else {
            // Without a prefill model the same rows go through one at a time, in order, since each
            // step extends the caches left by the one before.
            for (const auto& row : rows)
                PocketTtsSynthesizer::runCondStep(row, caches, *m.cond, m.condKeys);
        }
    }
    generation::ChunkSteps steps;
    // The budget is taken from the chunk as given, not from the prepared text; the state path does
    // the same.
    steps.budget = PocketTtsSynthesizer::frameBudget(text);
    steps.framesAfterEos = prepared.framesAfterEos + PocketTtsConstants::framesAfterEosBase;
    steps.temperature = p.temperature;
    steps.eosLine = "Session chunk " + number + " EOS at step ";
    steps.label = "Session chunk " + number;
    generation::runKeyValueSteps(
        m, caches, p.bosEmb, p.constants->bosEmbedding, steps, p.carry, stop, sessionLogger(),
        [&](std::vector<float>&& samples, int s) {
            // Runs for each frame as it is made, so the consumer can start playing before the
            // chunk is complete.
            frameChannel_->send(
                AudioFrame{std::move(samples), s, chunkIndex, chunkCount, utteranceIndex});
        });
}

// Built at the first chunk and not in the factory, because the spare engine lives in thread_local
// storage of the generation thread. Later chunks reuse the session's own engine.
PocketTtsStateEngine& PocketTtsSession::stateEngine() {
    if (stateEngine_)
        return *stateEngine_;
    if (!setup_->stateModels)
        throw PocketTTSError::processingFailed(
            "PocketTTS state session missing multifunction models");
    const int layers = Language::layerCount(setup_->language);
    // A spare fits when it was made for the same generate model and the same number of layers. Its
    // old contents do not matter, as they are reset or overwritten before use.
    if (spareStateEngine.engine &&
        spareStateEngine.generate == setup_->stateModels->generate.get() &&
        spareStateEngine.layers == layers) {
        stateEngine_ = std::move(spareStateEngine.engine);
        spareStateEngine = {};
        return *stateEngine_;
    }
    // Frees an engine that does not fit before the new one is built, so the thread does not hold
    // two large states at once.
    spareStateEngine = {};
    stateEngine_ = std::make_unique<PocketTtsStateEngine>(*setup_->stateModels, layers);
    return *stateEngine_;
}

// Produces the state that each chunk is restored to, once per session. Sources are tried in order:
// the buffers shared through the store, the voice's own snapshot, a blank state for a voice
// without a prompt, and last a prefill of the prompt. The last two use the engine as a workspace
// and leave it changed, so the caller has to restore the snapshot before generating.
const PocketTtsStateEngine::Fp16Snapshot& PocketTtsSession::stateVoiceSnapshot(
    PocketTtsStateEngine& engine) {
    if (stateVoiceSnapshot_)
        return *stateVoiceSnapshot_;
    const Setup& p = *setup_;
    if (!p.stateVoice)
        throw PocketTTSError::processingFailed("PocketTTS state session missing voice data");
    const PocketTtsVoiceData& voice = *p.stateVoice;
    PocketTtsStateEngine::Fp16Snapshot snapshot;
    if (p.stateSnapshot) {
        stateVoiceSnapshot_ = p.stateSnapshot;
        sessionLogger().info("Session state voice snapshot ready at position " +
                             truncated(stateVoiceSnapshot_->position));
        return *stateVoiceSnapshot_;
    }
    if (voice.cacheSnapshot) {
        // Reached when the voice has a snapshot but the factory got no shared buffers from it; an
        // error thrown here ends up in the frame stream.
        snapshot = PocketTtsStateEngine::makeFp16Snapshot(voice.cacheSnapshot->layers,
                                                          voice.cacheSnapshot->cacheSeqLen,
                                                          Language::layerCount(p.language));
    } else if (voice.promptLength < 1) {
        // The engine may come from an earlier session and still hold another voice, so it is
        // cleared before its blank state is captured.
        engine.reset();
        snapshot = engine.snapshot();
    } else {
        if (!p.constants->bosBeforeVoice)
            throw PocketTTSError::processingFailed(
                "PocketTTS cloned-voice prefill requires bos_before_voice constant. Re-download "
                "the language pack (Murmeltide #592 fix).");
        const std::size_t promptFloats =
            std::size_t(voice.promptLength) * PocketTtsConstants::modelDim;
        // The prompt is read row by row: a voice holding fewer rows than it claims would be read
        // past.
        if (voice.audioPrompt.size() < promptFloats)
            throw PocketTTSError::processingFailed(
                "voice prompt holds " + std::to_string(voice.audioPrompt.size()) +
                " floats, expected " + std::to_string(promptFloats));
        // The begin row goes in front of the voice prompt, hence the extra one in the count below:
        // a prompt of 125 rows is prefilled as 126.
        std::vector<float> sequence(*p.constants->bosBeforeVoice);
        sequence.insert(sequence.end(), voice.audioPrompt.begin(),
                        voice.audioPrompt.begin() + std::ptrdiff_t(promptFloats));
        engine.reset();
        engine.prefill(sequence, voice.promptLength + 1);
        snapshot = engine.snapshot();
    }
    stateVoiceSnapshot_ =
        std::make_shared<const PocketTtsStateEngine::Fp16Snapshot>(std::move(snapshot));
    sessionLogger().info("Session state voice snapshot ready at position " +
                         truncated(stateVoiceSnapshot_->position));
    return *stateVoiceSnapshot_;
}

// Runs one chunk on the state engine: restore the voice, prefill the text, then generate one
// latent per step and decode it to audio. The engine is obtained before the snapshot, because
// building the snapshot may need it.
void PocketTtsSession::generateStateChunk(const std::string& text, bool isMidSentence,
                                          int chunkIndex, int chunkCount, int utteranceIndex,
                                          std::stop_token stop) {
    Setup& p = *setup_;
    PocketTtsStateEngine& engine = stateEngine();
    const PocketTtsStateEngine::Fp16Snapshot& snapshot = stateVoiceSnapshot(engine);
    const auto prepared = PocketTtsSynthesizer::prepareChunkText(text, isMidSentence, p.language);
    const std::string number = std::to_string(chunkIndex);
    sessionLogger().info("Session chunk " + number + " (state): '" + prepared.text + "'");
    const auto rows = generation::textRows(prepared.text, *p.constants);
    std::vector<float> flat;
    flat.reserve(rows.size() * PocketTtsConstants::modelDim);
    for (const auto& row : rows)
        flat.insert(flat.end(), row.begin(), row.end());
    // Puts the state back to the end of the voice and so discards what the previous chunk added.
    // Without it the text would follow the old chunk and the position would keep growing towards
    // the limit.
    engine.restore(snapshot);
    engine.prefill(flat, std::int64_t(rows.size()));
    sessionLogger().info("State KV prefilled to position " + truncated(engine.position()));
    const int budget = PocketTtsSynthesizer::frameBudget(text);
    const int framesAfterEos = prepared.framesAfterEos + PocketTtsConstants::framesAfterEosBase;
    // The first step has no previous output, so it starts from the begin embedding; after that
    // each step is fed the latent of the one before.
    std::vector<float> latent = p.constants->bosEmbedding;
    frames::MimiDecoder mimi(*p.mimi, p.mimiKeys.audioOutput, p.mimiKeys.stateMapping);
    std::optional<int> eosStep;
    // The loop has no condition of its own. It ends on a stop, a full cache, the tail after the
    // end of speech, or the frame budget.
    for (int s = 0;; ++s) {
        if (stop.stop_requested())
            return;
        const float at = engine.position();
        // Written as a negation so that NaN is caught too: every comparison with NaN is false, and
        // "at < 0" would let it through.
        if (!(at >= 0))
            throw PocketTTSError::processingFailed("generate at position " + truncated(at) +
                                                   " is outside the 512-position cache");
        // A full cache ends the chunk with a warning and keeps the frames already sent; it is not
        // an error.
        if (at >= PocketTtsConstants::kvCacheLength) {
            sessionLogger().warning("Session chunk " + number +
                                    " filled the 512-position cache at step " + std::to_string(s) +
                                    "; the chunk ends here");
            return;
        }
        // Drawn before the end rule, so the step that ends the chunk has drawn its noise too.
        SeededRNG rng = p.carry.rng;
        const std::vector<float> noise = PocketTtsSynthesizer::flowNoise(rng, p.temperature);
        // Writing the generator back makes the next step, and the next chunk, continue the random
        // sequence.
        p.carry.rng = rng;
        auto [next, logit] = engine.generate(latent, noise);
        // The first end signal counts; later ones must not move the end further out.
        if (!eosStep && PocketTtsConstants::endsSpeech(logit)) {
            eosStep = s;
            sessionLogger().info("Session chunk " + number + " (state) EOS at step " +
                                 std::to_string(s));
        }
        // With the end at step 10 and framesAfterEos 3, steps 10, 11 and 12 still send audio and
        // step 13 returns before decoding.
        if (eosStep && s >= *eosStep + framesAfterEos)
            return;
        // The copy below reads latentDim floats, so a shorter result has to be refused first.
        if (next.size() < std::size_t(PocketTtsConstants::latentDim))
            throw PocketTTSError::processingFailed("latent holds " + std::to_string(next.size()) +
                                                   " values, expected 32");
        std::memcpy(mimi.latent(), next.data(), PocketTtsConstants::latentDim * sizeof(float));
        // The decoder works on the carried state, which lets sound run on across frames and chunk
        // borders.
        std::vector<float> samples = mimi(p.carry.mimi);
        frameChannel_->send(
            AudioFrame{std::move(samples), s, chunkIndex, chunkCount, utteranceIndex});
        latent = std::move(next);
        // Tested after sending: a budget of 50 ends at step 49, with fifty frames sent.
        if (s + 1 >= budget)
            return;
    }
}

namespace PocketTtsSynthesizer {

// Prepares everything on the calling thread, including the voice prefill, so errors in these steps
// are thrown to the caller and not into the stream. The store must be loaded already, and on the
// key-value path the voice must not be null, as it is dereferenced here.
std::shared_ptr<PocketTtsSession> makeSession(PocketTtsModelStore* store,
                                              std::shared_ptr<const PocketTtsVoiceData> voice,
                                              std::optional<std::uint64_t> seed, float temperature,
                                              PocketTtsLanguage language) {
    PocketTtsModelStore& s = requireStore(store);
    if (s.placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(store, std::move(voice), seed, temperature, language,
                                PocketTtsConstants::maxTokensPerChunk);
    PocketTtsSession::Setup setup;
    setup.constants = s.constants();
    setup.keyValue = generation::keyValueModels(s);
    const generation::KeyValueModels& m = *setup.keyValue;
    setup.mimi = m.mimi;
    setup.mimiKeys = m.mimiKeys;
    // The shapes come from the discovered keys, so the keys have to be in place first.
    setup.carry.mimi.tensors = loadMimiInitialState(m.root, m.mimiKeys.stateShapes);
    setup.bosEmb = makeBosEmbeddingTensor(setup.constants->bosEmbedding);
    setup.carry.rng = SeededRNG(generation::seedOrRandom(seed));
    // Only the voice: prefillConditioning with no text rows is the voice step alone.
    setup.voiceKVSnapshot =
        prefillConditioning(*voice, {}, setup.constants->bosBeforeVoice, m.cond.get(), m.condKeys,
                            m.condPrefill.get(), m.condPrefillKeys, m.useCondPrefill);
    // Read for the log line alone; a snapshot without positions is shown as 0.
    const double at = setup.voiceKVSnapshot->positions.empty()
                          ? 0.0
                          : setup.voiceKVSnapshot->positions[0]->numberAt(0);
    synthesizerLogger().info("Session voice prefill at position " + truncated(at));
    setup.temperature = temperature;
    setup.language = language;
    setup.maxTokensPerChunk = PocketTtsConstants::maxTokensPerChunk;
    auto session = std::make_shared<PocketTtsSession>(std::move(setup));
    session->start();
    return session;
}

// Does not look at the store's placement; a store without state models makes its getter throw. A
// null voice is not refused here: it surfaces at the first chunk as missing voice data.
std::shared_ptr<PocketTtsSession> makeStateSession(PocketTtsModelStore* store,
                                                   std::shared_ptr<const PocketTtsVoiceData> voice,
                                                   std::optional<std::uint64_t> seed,
                                                   float temperature, PocketTtsLanguage language,
                                                   int maxTokensPerChunk) {
    PocketTtsModelStore& s = requireStore(store);
    if (!MLModel::supportsStatefulModels())
        throw PocketTTSError::processingFailed(kStatefulRefusal);
    PocketTtsSession::Setup setup;
    setup.constants = s.constants();
    setup.stateModels = s.stateModels();
    setup.mimi = s.mimiDecoder();
    setup.mimiKeys = s.mimiDecoderKeys();
    const auto root = s.repositoryDirectory();
    setup.carry.mimi.tensors = loadMimiInitialState(root, setup.mimiKeys.stateShapes);
    setup.bosEmb = makeBosEmbeddingTensor(setup.constants->bosEmbedding);
    setup.carry.rng = SeededRNG(generation::seedOrRandom(seed));
    try {
        // Asking the store lets sessions with the same voice share one converted snapshot. The
        // result is null for a voice without one, and the session then builds its own at the first
        // chunk.
        setup.stateSnapshot = s.stateSnapshot(voice, Language::layerCount(language));
    } catch (const std::exception&) {
        // The session's first chunk builds it again and fails through the stream, as it reports it.
    }
    // Moved after the snapshot call, which still needs the pointer.
    setup.stateVoice = std::move(voice);
    setup.temperature = temperature;
    setup.language = language;
    setup.maxTokensPerChunk = maxTokensPerChunk;
    auto session = std::make_shared<PocketTtsSession>(std::move(setup));
    session->start();
    return session;
}

}  // namespace PocketTtsSynthesizer

}  // namespace murmeltide::tts::pockettts
