/*
 * Chooses a pronunciation for characters with several readings by running a classifier once per
 * position and taking the best logit among that character's catalog candidates. disambiguate
 * encodes the text once, keeps the arrays in inputs_ and changes only the target position between
 * runs, while predict builds fresh arrays for a single run. Both hold turn_ throughout, so model
 * runs on one object never overlap.
 */
#include "murmeltide/tts/mandarin/MandarinG2pwModel.hpp"

#include <cstring>
#include <limits>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::tts {

MandarinG2pwModel::MandarinG2pwModel(std::shared_ptr<MLModel> model,
                                     MandarinBertTokenizer tokenizer,
                                     MandarinPolyphoneCatalog catalog, std::int64_t maxLength)
    : model_(std::move(model)),
      tokenizer_(std::move(tokenizer)),
      catalog_(std::move(catalog)),
      maxLength_(maxLength) {}

// The element count is checked before the copy, because memcpy would otherwise run past one of the
// two buffers. Shape {1, 32} needs exactly 32 values.
MLMultiArrayPtr MandarinG2pwModel::makeInt32Array(const std::vector<std::int32_t>& values,
                                                  const std::vector<std::int64_t>& shape) {
    MLMultiArrayPtr array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    std::int64_t product = 1;
    for (std::int64_t d : shape)
        product *= d;
    if (product != static_cast<std::int64_t>(values.size()))
        throw InferenceError(InferenceError::Kind::shapeMismatch,
                             "g2pW shape mismatch: expected " + std::to_string(product) +
                                 " elements for shape " + shapeDescription(shape) + ", got " +
                                 std::to_string(values.size()));
    std::memcpy(array->data<std::int32_t>(), values.data(), values.size() * sizeof(std::int32_t));
    return array;
}

std::vector<float> MandarinG2pwModel::predict(const std::vector<std::int32_t>& inputIds,
                                              const std::vector<std::int32_t>& attentionMask,
                                              const std::vector<std::int32_t>& tokenTypeIds,
                                              std::int32_t targetPosition) {
    std::lock_guard lock(turn_);
    return predictLocked(inputIds, attentionMask, tokenTypeIds, targetPosition);
}

// Expects turn_ to be held by the caller. The mask and type vectors must be as long as inputIds,
// since all three are given the shape {1, length}; a different length throws shapeMismatch.
std::vector<float> MandarinG2pwModel::predictLocked(const std::vector<std::int32_t>& inputIds,
                                                    const std::vector<std::int32_t>& attentionMask,
                                                    const std::vector<std::int32_t>& tokenTypeIds,
                                                    std::int32_t targetPosition) {
    const std::int64_t length = static_cast<std::int64_t>(inputIds.size());
    MLDictionaryFeatureProvider input({
        {"input_ids", MLFeatureValue::multiArray(makeInt32Array(inputIds, {1, length}))},
        {"attention_mask", MLFeatureValue::multiArray(makeInt32Array(attentionMask, {1, length}))},
        {"token_type_ids", MLFeatureValue::multiArray(makeInt32Array(tokenTypeIds, {1, length}))},
        {"target_position", MLFeatureValue::multiArray(makeInt32Array({targetPosition}, {1}))},
    });
    MLFeatureProviderPtr output = model_->prediction(input);
    MLMultiArrayPtr logits = output ? output->multiArray("logits") : nullptr;
    if (!logits)
        throw InferenceError(InferenceError::Kind::missingOutput,
                             "g2pW model output 'logits' is missing");
    return logits->toFloatVector();
}

// Expects turn_ to be held and hold to have filled inputs_ in the same call. The feature provider
// was built from this same array pointer, so writing one element is enough to aim the next run.
std::vector<float> MandarinG2pwModel::predictHeld(std::int32_t target) {
    inputs_.targetPosition->data<std::int32_t>()[0] = target;
    MLFeatureProviderPtr output = model_->prediction(*inputs_.features);
    MLMultiArrayPtr logits = output ? output->multiArray("logits") : nullptr;
    if (!logits)
        throw InferenceError(InferenceError::Kind::missingOutput,
                             "g2pW model output 'logits' is missing");
    return logits->toFloatVector();
}

std::map<std::int64_t, std::string> MandarinG2pwModel::disambiguate(
    const std::vector<std::string>& characters, const std::vector<std::int64_t>& positions) {
    std::map<std::int64_t, std::string> chosen;
    if (positions.empty())
        return chosen;
    // Held until the end because inputs_ outlives the call. A second caller could otherwise put
    // its text into the arrays between two predictions of this one.
    std::lock_guard lock(turn_);
    const MandarinBertTokenizer::Encoded encoded = tokenizer_.encode(characters, maxLength_);
    bool held = false;  // the encoded text is in the inputs
    const auto hold = [&] {
        const std::int64_t length = static_cast<std::int64_t>(encoded.inputIds.size());
        // Arrays are kept from earlier calls and rebuilt only when the token count changes. Two
        // texts of 18 tokens share one set, and a following text of 25 tokens gets a new one.
        if (!inputs_.features || inputs_.inputIds->shape().back() != length) {
            inputs_.inputIds = makeInt32Array(encoded.inputIds, {1, length});
            inputs_.attentionMask = makeInt32Array(encoded.attentionMask, {1, length});
            inputs_.tokenTypeIds = makeInt32Array(encoded.tokenTypeIds, {1, length});
            inputs_.targetPosition = makeInt32Array({0}, {1});
            inputs_.features =
                std::make_shared<MLDictionaryFeatureProvider>(std::map<std::string, MLFeatureValue>{
                    {"input_ids", MLFeatureValue::multiArray(inputs_.inputIds)},
                    {"attention_mask", MLFeatureValue::multiArray(inputs_.attentionMask)},
                    {"token_type_ids", MLFeatureValue::multiArray(inputs_.tokenTypeIds)},
                    {"target_position", MLFeatureValue::multiArray(inputs_.targetPosition)}});
            return;
        }
        // Copies without a size check, so the three encoded vectors must have the same length. The
        // target position is not copied here, as predictHeld writes it before each run.
        const auto fill = [](const MLMultiArrayPtr& array, const std::vector<std::int32_t>& v) {
            std::memcpy(array->data<std::int32_t>(), v.data(), v.size() * sizeof(std::int32_t));
        };
        fill(inputs_.inputIds, encoded.inputIds);
        fill(inputs_.attentionMask, encoded.attentionMask);
        fill(inputs_.tokenTypeIds, encoded.tokenTypeIds);
    };
    for (std::int64_t p : positions) {
        // A position outside the text or the encoding is skipped, not treated as an error. It is
        // then missing from the result, and the caller keeps its own reading.
        if (p < 0 || static_cast<std::uint64_t>(p) >= characters.size() ||
            static_cast<std::uint64_t>(p) >= encoded.tokenPositionForChar.size())
            continue;
        const std::vector<std::int64_t>* candidates =
            catalog_.candidates(characters[static_cast<std::size_t>(p)]);
        if (!candidates || candidates->empty())
            continue;
        // The arrays are filled only once a position has candidates, so a text without any leaves
        // inputs_ untouched.
        if (!held) {
            hold();
            held = true;
        }
        const std::vector<float> logits = predictHeld(
            static_cast<std::int32_t>(encoded.tokenPositionForChar[static_cast<std::size_t>(p)]));
        // Only classes inside the logits take part; ties keep the earlier candidate.
        std::int64_t pick = candidates->front();
        float best = -std::numeric_limits<float>::infinity();
        for (std::int64_t c : *candidates) {
            if (c < 0 || static_cast<std::uint64_t>(c) >= logits.size())
                continue;
            const float score = logits[static_cast<std::size_t>(c)];
            // Candidates 4, 9 and 12 with logits 0.2, 1.5 and 1.5 give 9: it beats 4, and 12 is
            // not strictly greater. A NaN score never wins, because the comparison is false.
            if (score > best) {
                best = score;
                pick = c;
            }
        }
        // A class without a label leaves no entry for this position, so callers have to handle
        // gaps in the map.
        if (auto label = catalog_.label(pick))
            chosen[p] = *label;
        else
            chosen.erase(p);
    }
    return chosen;
}

}  // namespace murmeltide::tts
