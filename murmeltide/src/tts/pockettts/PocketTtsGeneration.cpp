/*
 * Gathers the models and keys for a synthesis and steps one conditioned chunk into audio frames.
 * In the loop the flow language model yields a transformer output, the flow decoder makes a latent
 * from it, and that latent goes both to the Mimi decoder for samples and back into the next step's
 * input. The KV caches advance with the chunk, while Carry takes the random generator and the Mimi
 * state on to later chunks. Small helpers supply the store check, the logger, seeds and token
 * rows.
 */
#include "tts/pockettts/PocketTtsGeneration.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "murmeltide/tts/pockettts/PocketTtsSynthesizer.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTextChunking.hpp"
#include "tts/pockettts/PocketTtsFrameCalls.hpp"

namespace murmeltide::tts::pockettts::generation {

PocketTtsModelStore& requireStore(PocketTtsModelStore* store) {
    if (!store)
        throw PocketTTSError::processingFailed(
            "PocketTtsSynthesizer requires a model store context.");
    return *store;
}

const AppLogger& synthesizerLogger() {
    static const AppLogger instance("PocketTtsSynthesizer");
    return instance;
}

KeyValueModels keyValueModels(const PocketTtsModelStore& store) {
    KeyValueModels m;
    m.cond = store.condStep();
    m.step = store.flowlmStep();
    m.flow = store.flowDecoder();
    m.mimi = store.mimiDecoder();
    m.condKeys = store.condLayerKeys();
    m.condPrefillKeys = store.condPrefillLayerKeys();
    // Whole-sequence prefill needs both the model and its keys. Otherwise condPrefill repeats
    // cond, so the pointer is set either way and useCondPrefill tells which case holds.
    if (store.hasCondPrefill() && m.condPrefillKeys) {
        m.condPrefill = store.condPrefill();
        m.useCondPrefill = true;
    } else {
        m.condPrefill = m.cond;
    }
    m.flowlmKeys = store.flowlmLayerKeys();
    m.mimiKeys = store.mimiDecoderKeys();
    m.root = store.repositoryDirectory();
    return m;
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// Tests for presence and not for value, so an explicit seed of 0 is kept.
std::uint64_t seedOrRandom(std::optional<std::uint64_t> seed) {
    return seed ? *seed : PocketTtsSynthesizer::randomSeed();
}

// The first step has no previous latent: with split keys its input is the BOS embedding, with
// joint keys a NaN latent beside the separate bos_emb. The step objects keep references into
// `models`, which must stay alive throughout the call.
void runKeyValueSteps(const KeyValueModels& models, PocketTtsSynthesizer::KVCacheState& caches,
                      const MLMultiArrayPtr& bosEmb, const std::vector<float>& bosEmbedding,
                      const ChunkSteps& chunk, Carry& carry, std::stop_token stop,
                      const AppLogger& logger,
                      const std::function<void(std::vector<float>&&, int)>& yield) {
    // Each step writes its latent into these arrays; the models' outputs are the only arrays a
    // step makes, and the returned caches go into the next step as they are.
    frames::FlowLMStep step(*models.step, models.flowlmKeys,
                            models.flowlmKeys.vCacheKeys
                                ? PocketTtsSynthesizer::makeLatentTensor(bosEmbedding)
                                : PocketTtsSynthesizer::makeNaNLatentTensor(),
                            bosEmb);
    frames::FlowDecoder flow(*models.flow);
    frames::MimiDecoder mimi(*models.mimi, models.mimiKeys.audioOutput,
                             models.mimiKeys.stateMapping);
    std::optional<int> eosStep;
    for (int s = 0;; ++s) {
        if (stop.stop_requested())
            return;
        // The model writes this step at the cache's position: past the cache there is no slot.
        const double at = caches.positions.empty() ? 0.0 : caches.positions[0]->numberAt(0);
        // Written as a negation so that NaN, for which every comparison is false, is rejected
        // along with negative positions.
        if (!(at >= 0))
            throw PocketTTSError::processingFailed(
                "flowlm_step at position " +
                (std::isfinite(at) ? std::to_string(std::int64_t(at)) : "NaN") +
                " is outside the 512-position cache");
        if (at >= PocketTtsConstants::kvCacheLength) {
            logger.warning(chunk.label + " filled the 512-position cache at step " +
                           std::to_string(s) + "; the chunk ends here");
            return;
        }
        auto [transformer, logit] = step(caches);
        // Only the first step that signals the end counts; later signals do not push the stop
        // further out.
        if (!eosStep && PocketTtsConstants::endsSpeech(logit)) {
            eosStep = s;
            logger.info(chunk.eosLine + std::to_string(s));
        }
        // With the end at step 10 and framesAfterEos 3, steps 10, 11 and 12 still give audio and
        // step 13 returns here before any decoding. A value of 0 drops the end step's own frame.
        if (eosStep && s >= *eosStep + chunk.framesAfterEos)
            return;
        // The decoder draws from a copy, because it advances the generator before it can fail.
        // Writing the copy back afterwards keeps carry.rng unchanged if the call throws.
        SeededRNG rng = carry.rng;
        flow(*transformer, rng, chunk.temperature, mimi.latent());
        carry.rng = rng;
        transformer.reset();
        // Feeds the new latent back as the next step's input. The flow decoder wrote it straight
        // into the Mimi input, so this is the only copy.
        std::memcpy(step.sequence()->data<float>(), mimi.latent(),
                    PocketTtsConstants::latentDim * sizeof(float));
        std::vector<float> samples = mimi(carry.mimi);
        yield(std::move(samples), s);
        // Tested after the yield, so a budget of 5 gives steps 0 to 4, and a budget of 0 still
        // lets one frame through.
        if (s + 1 >= chunk.budget)
            return;
    }
}

std::vector<std::vector<float>> textRows(const std::string& prepared,
                                         const PocketTtsConstantsBundle& constants) {
    if (prepared.empty())
        return {};
    const auto ids32 = constants.tokenizer.encode(prepared);
    const std::vector<std::int64_t> ids(ids32.begin(), ids32.end());
    return PocketTtsSynthesizer::embedTokens(ids, constants.textEmbedTable);
}

}  // namespace murmeltide::tts::pockettts::generation

namespace murmeltide::tts::pockettts::PocketTtsSynthesizer {

std::uint64_t randomSeed() {
    std::uint64_t seed = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&seed);
    std::size_t got = 0;
    // getrandom may fill only part of the seed, so the loop asks for the rest: after 5 bytes it
    // requests 3 more at offset 5. A call interrupted by a signal is repeated; other errors throw,
    // so a partly filled seed is not returned.
    while (got < sizeof seed) {
        const ssize_t n = ::getrandom(bytes + got, sizeof seed - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw PocketTTSError::processingFailed(
                std::string("the system's random source failed: ") + std::strerror(errno));
        }
        got += std::size_t(n);
    }
    return seed;
}

}  // namespace murmeltide::tts::pockettts::PocketTtsSynthesizer
