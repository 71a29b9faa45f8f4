#pragma once

// What the streaming generator and the key-value session share: the models they take from the
// store, the state carried from frame to frame, and the step loop of one conditioned chunk.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/tts/pockettts/PocketTtsDecoding.hpp"
#include "murmeltide/tts/pockettts/PocketTtsKVCache.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelStore.hpp"
#include "murmeltide/tts/pockettts/SeededRNG.hpp"

namespace murmeltide::tts::pockettts::generation {

struct KeyValueModels {
    MLModelPtr cond;
    MLModelPtr condPrefill;  // cond again when the store has no whole-sequence keys
    bool useCondPrefill = false;
    MLModelPtr step;
    MLModelPtr flow;
    MLModelPtr mimi;
    PocketTtsLayerKeys condKeys;
    std::optional<PocketTtsLayerKeys> condPrefillKeys;
    PocketTtsLayerKeys flowlmKeys;
    PocketTtsMimiKeys mimiKeys;
    std::filesystem::path root;
};

// Read in the order in which what is missing is reported. Throws PocketTTSError (modelNotFound).
KeyValueModels keyValueModels(const PocketTtsModelStore& store);

// The store a synthesis runs against; throws PocketTTSError (processingFailed) without one.
PocketTtsModelStore& requireStore(PocketTtsModelStore* store);

// The one log of synthesis, whichever of the generator and the session writes it.
const AppLogger& synthesizerLogger();

// Runs on from frame to frame, chunk to chunk; each is stored back only after a call succeeded.
struct Carry {
    PocketTtsSynthesizer::MimiState mimi;
    SeededRNG rng;
};

std::string seconds(double value);
std::uint64_t seedOrRandom(std::optional<std::uint64_t> seed);

struct ChunkSteps {
    int budget = 0;          // S
    int framesAfterEos = 3;  // F
    float temperature = 0.7f;
    std::string eosLine;  // "... EOS at step " is followed by the step
    std::string label;    // names the chunk in the warning of a full cache
};

// Steps the flow model over a conditioned chunk until the end rule or the budget ends it, or
// `stop` is asked for at a step's start; `yield` gets each frame's samples and step. Throws what
// a model call or a tensor throws.
void runKeyValueSteps(const KeyValueModels& models, PocketTtsSynthesizer::KVCacheState& caches,
                      const MLMultiArrayPtr& bosEmb, const std::vector<float>& bosEmbedding,
                      const ChunkSteps& chunk, Carry& carry, std::stop_token stop,
                      const AppLogger& logger,
                      const std::function<void(std::vector<float>&&, int)>& yield);

// The chunk's token rows: none for an empty prepared text.
std::vector<std::vector<float>> textRows(const std::string& prepared,
                                         const PocketTtsConstantsBundle& constants);

}  // namespace murmeltide::tts::pockettts::generation
