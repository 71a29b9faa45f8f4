#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/MurmeltideError.hpp"

namespace murmeltide {
class MLModel;
}

namespace murmeltide::tts {

class G2PModelError : public MurmeltideError {
public:
    enum class Kind {
        vocabLoadFailed,
        modelLoadFailed,
        encoderPredictionFailed,
        decoderPredictionFailed
    };
    static G2PModelError vocabLoadFailed(const std::string& message);
    static G2PModelError modelLoadFailed(const std::string& message);
    static G2PModelError encoderPredictionFailed();
    static G2PModelError decoderPredictionFailed();
    Kind kind() const noexcept { return kind_; }

private:
    G2PModelError(Kind kind, const std::string& description)
        : MurmeltideError(description), kind_(kind) {}
    Kind kind_;
};

struct G2PVocabulary {
    std::unordered_map<std::string, std::int32_t> graphemeToId;
    std::unordered_map<std::int64_t, std::string> idToPhoneme;
    std::int64_t bosTokenId = 1, eosTokenId = 2, unkTokenId = 3;
};

// One English word to phoneme tokens with a character-level encoder-decoder, greedily. The
// files ("g2p_vocab.json", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc") live in
// <synthesis cache>/Models/kokoro; nothing is downloaded here. Calls take turns.
class G2PModel {
public:
    static constexpr int maxDecodeSteps = 64;

    static G2PModel& shared();
    // `folder` in place of the cache's "Models/kokoro" (tests).
    explicit G2PModel(std::optional<std::filesystem::path> folder = std::nullopt);
    ~G2PModel();

    // Throws G2PModelError, or the file system's, JSON parser's and model loader's errors.
    void ensureModelsLoaded();
    // Nothing when the model gives no phoneme; with the environment variable "CI" set a load
    // failure is logged and gives nothing too.
    std::optional<std::vector<std::string>> phonemize(const std::string& word);

    using Vocabulary = G2PVocabulary;
    // Parses "g2p_vocab.json" (exposed for the fuzz target); absent special ids keep those of
    // `defaults`. A text that is not JSON throws the parser's own error (FileError naming
    // `source`), a document of the wrong shape vocabLoadFailed.
    static Vocabulary parseVocabulary(const std::string& json, const Vocabulary& defaults = {},
                                      const std::string& source = "g2p_vocab.json");

private:
    void ensureModelsLoadedLocked();
    std::filesystem::path folder() const;

    std::mutex turn_;
    AppLogger logger_;
    std::optional<std::filesystem::path> folder_;
    std::optional<Vocabulary> vocabulary_;
    Vocabulary tokens_;  // the special ids, kept when a later load fails
    std::shared_ptr<MLModel> encoder_, decoder_;
};

}  // namespace murmeltide::tts
