#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/pockettts/PocketTtsConstantsLoader.hpp"
#include "murmeltide/tts/pockettts/PocketTtsKVCache.hpp"
#include "murmeltide/tts/pockettts/PocketTtsModelKeys.hpp"
#include "murmeltide/tts/pockettts/PocketTtsStateEngine.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts {

// Everything one language, precision and placement loads: the pack's models and their feature
// names, its constants, the voices asked for so far and, on demand, the encoder that clones
// voices. Safe to share between threads; the lock is not held while it downloads or loads, so a
// slow download does not hold up readers.
class PocketTtsModelStore {
public:
    PocketTtsModelStore(PocketTtsLanguage language, std::optional<std::filesystem::path> directory,
                        PocketTtsPrecision precision, PocketTtsModelPlacement placement);

    PocketTtsLanguage language() const noexcept { return language_; }
    PocketTtsPrecision precision() const noexcept { return precision_; }
    PocketTtsModelPlacement placement() const noexcept { return placement_; }

    // Fetches the pack when missing and loads it; at once when already loaded. Throws the
    // download's, the runtime's, the key discovery's or the constants loader's error, or
    // PocketTTSError.
    void loadIfNeeded();
    // The first reading below that the placement needs and that fails, thrown; nothing when the
    // store holds everything it needs.
    void requireComplete() const;

    // Each throws PocketTTSError (modelNotFound) while what it reads is absent.
    MLModelPtr condStep() const;
    MLModelPtr condPrefill() const;
    bool hasCondPrefill() const;
    MLModelPtr flowlmStep() const;
    MLModelPtr flowDecoder() const;
    MLModelPtr mimiDecoder() const;
    PocketTtsStateModels stateModels() const;
    std::shared_ptr<const PocketTtsConstantsBundle> constants() const;
    PocketTtsLayerKeys condLayerKeys() const;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys() const;
    PocketTtsLayerKeys flowlmLayerKeys() const;
    PocketTtsMimiKeys mimiDecoderKeys() const;
    std::filesystem::path repositoryDirectory() const;
    MLModelPtr mimiEncoder() const;

    // Read (or fetched) once per name, then served from memory.
    std::shared_ptr<const PocketTtsVoiceData> voiceData(const std::string& name);
    // A voice's cache snapshot as caches of the conditioning model's layout, built once per voice
    // while the voice lives and then shared: every chunk starts from them, and as the models return
    // new caches they are only read. Nothing for a voice without a snapshot. Throws what
    // kvCacheFromSnapshot throws, or PocketTTSError (modelNotFound) before a load.
    std::shared_ptr<const PocketTtsSynthesizer::KVCacheState> snapshotCaches(
        const std::shared_ptr<const PocketTtsVoiceData>& voice);
    // The same for the stateful placement: the snapshot as half-precision state buffers for a model
    // of `layers` layers. Throws what makeFp16Snapshot throws.
    std::shared_ptr<const PocketTtsStateEngine::Fp16Snapshot> stateSnapshot(
        const std::shared_ptr<const PocketTtsVoiceData>& voice, int layers);

    void loadMimiEncoderIfNeeded();
    // Whether the encoder's folder is on disk beside the loaded pack; false before a load.
    bool isMimiEncoderAvailable() const;
    // Never loads the encoder: loadMimiEncoderIfNeeded() comes first.
    PocketTtsVoiceData cloneVoice(const std::filesystem::path& file) const;
    PocketTtsVoiceData cloneVoice(const std::vector<float>& samples) const;

private:
    void loadKeyValuePipeline(const std::filesystem::path& root);
    void loadStatePipeline(const std::filesystem::path& root);

    const AppLogger logger_{"com.murmeltide.tts", "PocketTtsModelStore"};
    mutable std::mutex mutex_;
    MLModelPtr condStepModel_;
    MLModelPtr condPrefillModel_;
    MLModelPtr flowlmStepModel_;
    MLModelPtr flowDecoderModel_;
    MLModelPtr mimiDecoderModel_;
    MLModelPtr mimiEncoderModel_;
    std::optional<PocketTtsStateModels> stateModels_;
    std::shared_ptr<const PocketTtsConstantsBundle> constants_;
    std::map<std::string, std::shared_ptr<const PocketTtsVoiceData>> voiceCache_;
    std::map<std::weak_ptr<const PocketTtsVoiceData>,
             std::shared_ptr<const PocketTtsSynthesizer::KVCacheState>, std::owner_less<>>
        snapshotCaches_;
    struct StateSnapshot {
        int layers = 0;
        std::shared_ptr<const PocketTtsStateEngine::Fp16Snapshot> buffers;
    };
    std::map<std::weak_ptr<const PocketTtsVoiceData>, StateSnapshot, std::owner_less<>>
        stateSnapshots_;
    std::optional<std::filesystem::path> languageRoot_;
    std::optional<PocketTtsLayerKeys> condLayerKeys_;
    std::optional<PocketTtsLayerKeys> condPrefillLayerKeys_;
    std::optional<PocketTtsLayerKeys> flowlmLayerKeys_;
    std::optional<PocketTtsMimiKeys> mimiKeys_;
    const std::optional<std::filesystem::path> directory_;
    const PocketTtsLanguage language_;
    const PocketTtsPrecision precision_;
    const PocketTtsModelPlacement placement_;
};

}  // namespace murmeltide::tts::pockettts
