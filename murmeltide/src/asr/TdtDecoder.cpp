/*
 * Holds the checks that turn one raw joint decision into a token, confidence and duration, and a
 * second decoder with a blank id of its own. The decode loop of TdtDecoderV3 clamps the
 * confidence, lets the script filter and then the token suppression replace the token from the
 * joint's top-K lists, and last looks up the duration. Blanks pass both filters unchanged.
 * TdtDecoderV2 has no loop: it fixes its blank id and hands each call to a temporary TdtDecoderV3.
 */
#include "murmeltide/asr/TdtDecoder.hpp"

#include <cmath>
#include <limits>

#include "murmeltide/asr/ASRError.hpp"

namespace murmeltide {

TdtDecoderV3::TdtDecoderV3(ASRConfig config) : logger("TDT"), config(config.normalized()) {}

MLMultiArrayPtr TdtDecoderV3::requiredMultiArray(const MLFeatureProvider& result,
                                                 const std::string& name,
                                                 const std::string& message) {
    MLMultiArrayPtr array = result.multiArray(name);
    if (!array) {
        throw ASRError::processingFailed(message);
    }
    return array;
}

const std::unordered_set<int>& TdtDecoderV3::suppressedTokenIds() {
    // A function-local static is initialised exactly once, also under concurrent decodes.
    static const std::unordered_set<int> ids = {
        506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974, 5831, 1647, 3109, 924,
        4020, 4250, 1714, 4908, 4223, 6167, 2783, 4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491,
        3592, 2681, 1960, 547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

// NaN and both infinities become 0 rather than 1, so a broken model output cannot pass as full
// confidence or spoil the summed score. Finite values are clipped: 1.7 gives 1 and -0.2 gives 0.
float TdtDecoderV3::clampedConfidence(float p) noexcept {
    if (!std::isfinite(p)) {
        return 0;
    }
    p = std::min(p, 1.0f);
    return p < 0 ? 0 : p;
}

void TdtDecoderV3::applyScriptFilter(int& token, float& probability,
                                     const std::optional<std::vector<int>>& topKIds,
                                     const std::optional<std::vector<float>>& topKLogits,
                                     std::optional<Language> language, const Vocabulary* vocabulary,
                                     int blankId) {
    if (token == blankId || !language || !vocabulary || !topKIds || !topKLogits ||
        topKIds->empty() || vocabulary->empty()) {
        return;
    }
    auto it = vocabulary->find(token);
    if (it == vocabulary->end()) {
        return;
    }
    // A piece of word-start marks only counts as written in every script, so it stays.
    const Script script = scriptOf(*language);
    if (isWrittenIn(it->second, script)) {
        return;
    }
    // Token and probability change together or not at all; when no entry of the list qualifies,
    // the joint's own choice stays.
    if (auto best = selectBestToken(*topKIds, *topKLogits, *vocabulary, script)) {
        token = best->first;
        probability = clampedConfidence(best->second);
    }
}

void TdtDecoderV3::applyTokenSuppression(int& token, float& probability,
                                         const std::vector<int>& topKIds,
                                         const std::vector<float>& topKLogits,
                                         const Vocabulary& vocabulary, int blankId) {
    const auto& listed = suppressedTokenIds();
    if (token == blankId || !listed.contains(token)) {
        return;
    }
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> kept;
    for (std::size_t j = 0; j < n; ++j) {
        const int candidate = topKIds[j];
        if (candidate == blankId || listed.contains(candidate)) {
            continue;
        }
        auto it = vocabulary.find(candidate);
        if (it == vocabulary.end() || !isWrittenIn(it->second, Script::latin)) {
            continue;
        }
        // The strict comparison keeps the earlier entry when two logits are equal.
        if (!kept || topKLogits[j] > topKLogits[*kept]) {
            kept = j;
        }
    }
    if (!kept) {
        return;
    }
    // The share is taken over the whole list, skipped candidates and entries beyond n included.
    float maxLogit = -std::numeric_limits<float>::infinity();
    // Subtracting the largest logit keeps the exponents at or below 0, so exp cannot overflow.
    // With logits 2, 1, 0 and the second entry kept, the share is 0.368 / (1 + 0.368 + 0.135),
    // about 0.245.
    for (float logit : topKLogits) {
        maxLogit = std::max(maxLogit, logit);
    }
    float sum = 0;
    for (float logit : topKLogits) {
        sum += std::exp(logit - maxLogit);
    }
    token = topKIds[*kept];
    probability = sum > 0 ? std::exp(topKLogits[*kept] - maxLogit) / sum : 0.0f;
}

int TdtDecoderV3::durationForBin(int binIndex, const std::vector<int>& bins) {
    // The index comes from the model, so it is checked before use; with bins {0, 1, 2}, index 2
    // gives 2 and index 3 throws.
    if (binIndex < 0 || static_cast<std::size_t>(binIndex) >= bins.size()) {
        throw ASRError::processingFailed("Duration bin index out of range: " +
                                         std::to_string(binIndex));
    }
    return bins[static_cast<std::size_t>(binIndex)];
}

TdtDecoderV2::TdtDecoderV2(const ASRConfig& c) : config(c.normalized()) {
    // Set after normalising, so this blank id holds whatever the caller's config carried.
    config.tdtConfig.blankId = 1024;
}

TdtHypothesis TdtDecoderV2::decodeWithTimings(const MLMultiArrayPtr& encoderOutput,
                                              int encoderSequenceLength, int actualAudioFrames,
                                              const MLModel& decoderModel,
                                              const MLModel& jointModel, TdtDecoderState& state,
                                              int contextFrameAdjustment, bool isLastChunk,
                                              int globalFrameOffset, std::stop_token stop) const {
    // The V3 decode changes members of its decoder, so this const method makes one per call; what
    // must survive between windows lives in state. Passing no language and no vocabulary turns
    // both token filters off.
    TdtDecoderV3 decoder(config);
    return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames,
                                     decoderModel, jointModel, state, contextFrameAdjustment,
                                     isLastChunk, globalFrameOffset, std::nullopt, nullptr,
                                     std::nullopt, std::nullopt, std::move(stop));
}

}  // namespace murmeltide
