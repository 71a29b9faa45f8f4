#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/pockettts/PocketTtsConstantsLoader.hpp"

namespace murmeltide::tts::pockettts {

// The two functions of the stateful model, each loaded as its own model; they share one state.
struct PocketTtsStateModels {
    MLModelPtr prefill;
    MLModelPtr generate;
};

// Drives the stateful placement: the attention caches live in the model's state, and a voice is
// kept as a half-precision copy of that state to restore before every chunk. Used by one thread
// at a time: its session's generation thread.
class PocketTtsStateEngine {
public:
    // "k_cache<i>" and "v_cache<i>": 512 positions × 1024 values each.
    static constexpr std::int64_t stateCapacity = 524288;

    struct Fp16Snapshot {
        std::vector<std::vector<std::uint16_t>> kBuffers;
        std::vector<std::vector<std::uint16_t>> vBuffers;
        float position = 0;
    };

    class StateError : public MurmeltideError {
    public:
        enum class Kind { stateBufferMismatch, unsupportedStateLayout, missingOutput };
        static StateError stateBufferMismatch(const std::string& name, std::int64_t expected,
                                              std::int64_t actual);
        static StateError unsupportedStateLayout(const std::string& name);
        static StateError missingOutput(const std::string& name);
        Kind kind() const noexcept { return kind_; }
        const std::string& name() const noexcept { return name_; }

    private:
        StateError(Kind kind, std::string name, const std::string& description)
            : MurmeltideError(description), kind_(kind), name_(std::move(name)) {}
        Kind kind_;
        std::string name_;
    };

    PocketTtsStateEngine(PocketTtsStateModels models, int layers);

    float position() const;
    int layers() const noexcept { return layers_; }

    // Throws StateError; a snapshot with fewer layers than the model is refused before any write.
    void restore(const Fp16Snapshot& snapshot);
    void reset();
    Fp16Snapshot snapshot() const;
    // `count` rows of 1024 floats in blocks of 256. Rows that would fall outside the 512-position
    // cache are refused (PocketTTSError) before any call.
    void prefill(const std::vector<float>& conditioning, std::int64_t count);
    // One step: the next latent (32 values) and the end-of-speech logit.
    std::pair<std::vector<float>, float> generate(const std::vector<float>& latent,
                                                  const std::vector<float>& noise);

    // A voice's cache snapshot as state buffers. Throws PocketTTSError (processingFailed).
    static Fp16Snapshot makeFp16Snapshot(
        const std::vector<PocketTtsVoiceCacheSnapshot::LayerCache>& layers,
        std::int64_t cacheSeqLen, int layerCount);

private:
    MLMultiArray& stateTensor(const std::string& name) const;
    void copyIn(const std::string& name, const std::vector<std::uint16_t>& buffer);
    std::vector<std::uint16_t> copyOut(const std::string& name) const;

    PocketTtsStateModels models_;
    std::unique_ptr<MLState> state_;
    int layers_;
    float position_ = 0;
    // generate's inputs, made once and written in place before every step.
    MLMultiArrayPtr sequence_, noise_, stepPosition_;
    std::unique_ptr<MLDictionaryFeatureProvider> generateInputs_;
    // prefill's 1 MB block, kept for the next chunk and session instead of a zeroed allocation
    // each time; the floats its last block wrote, which the next one zeroes past its own.
    MLMultiArrayPtr conditioning_;
    std::int64_t conditioningWritten_ = 0;
};

}  // namespace murmeltide::tts::pockettts
