#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/common/MurmeltideError.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"
#include "murmeltide/tts/mandarin/MandarinBertTokenizer.hpp"
#include "murmeltide/tts/mandarin/MandarinPolyphoneCatalog.hpp"

namespace murmeltide {
class MLFeatureProvider;
class MLModel;
}  // namespace murmeltide

namespace murmeltide::tts {

// The g2pW polyphone classifier: for each asked-for character, one model run over the whole
// text and the best-scoring reading the catalogue allows. Calls take turns.
class MandarinG2pwModel {
public:
    struct InferenceError : MurmeltideError {
        enum class Kind { missingOutput, shapeMismatch };
        InferenceError(Kind kind, const std::string& description)
            : MurmeltideError(description), kind(kind) {}
        Kind kind;
    };

    MandarinG2pwModel(std::shared_ptr<MLModel> model, MandarinBertTokenizer tokenizer,
                      MandarinPolyphoneCatalog catalog, std::int64_t maxLength);

    // Position -> the chosen reading as written in the catalogue; positions cut off by
    // maxLength or without candidates are absent. A model failure ends the call.
    std::map<std::int64_t, std::string> disambiguate(const std::vector<std::string>& characters,
                                                     const std::vector<std::int64_t>& positions);
    // One run: the "logits" as floats (16, 32 or 64 bit).
    std::vector<float> predict(const std::vector<std::int32_t>& inputIds,
                               const std::vector<std::int32_t>& attentionMask,
                               const std::vector<std::int32_t>& tokenTypeIds,
                               std::int32_t targetPosition);
    static MLMultiArrayPtr makeInt32Array(const std::vector<std::int32_t>& values,
                                          const std::vector<std::int64_t>& shape);

    const MandarinPolyphoneCatalog& catalog() const noexcept { return catalog_; }
    std::int64_t maxLength() const noexcept { return maxLength_; }

private:
    std::vector<float> predictLocked(const std::vector<std::int32_t>& inputIds,
                                     const std::vector<std::int32_t>& attentionMask,
                                     const std::vector<std::int32_t>& tokenTypeIds,
                                     std::int32_t targetPosition);

    // One run per position on the encoded text held in `inputs_`, whose target is `target`.
    std::vector<float> predictHeld(std::int32_t target);

    std::mutex turn_;
    std::shared_ptr<MLModel> model_;
    // The four inputs of a disambiguation, made once and refilled by every call: each call's
    // token slots are the same maxLength, and arrays (and the engine's tensors over them) made
    // anew for every position cost more than the g2pW network's own run on a short text.
    struct Inputs {
        MLMultiArrayPtr inputIds, attentionMask, tokenTypeIds, targetPosition;
        std::shared_ptr<MLFeatureProvider> features;
    };
    Inputs inputs_;
    MandarinBertTokenizer tokenizer_;
    MandarinPolyphoneCatalog catalog_;
    std::int64_t maxLength_;
};

}  // namespace murmeltide::tts
