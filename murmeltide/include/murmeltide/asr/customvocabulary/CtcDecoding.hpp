#pragma once

// CTC log-probabilities to text: the greedy decoder and a prefix beam search that can score
// completed words with a word language model.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/asr/customvocabulary/ARPALanguageModel.hpp"
#include "murmeltide/asr/customvocabulary/CtcDPAlgorithm.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

// ln(e^a + e^b) in 32-bit floats.
float logAddExp(float a, float b) noexcept;

// The pieces of the ids (ids without one skipped), "▁" as a space, trimmed of spaces and tabs.
std::string detokenize(const std::vector<int>& ids, const Vocabulary& vocabulary);

std::string ctcGreedyDecode(const LogProbMatrix& logProbs, const Vocabulary& vocabulary,
                            int blankId);

struct CtcBeam {
    std::vector<int> prefix;
    float pBlank = 0;
    float pNonBlank = 0;
    float lmScore = 0;
    // The pieces of the word being spelt, joined: they only ever count joined, and one string
    // is far cheaper to copy into every new beam than a list of them.
    std::string wordPieces;
    std::optional<std::string> prevWord;

    float total() const noexcept { return logAddExp(pBlank, pNonBlank); }
    float score() const noexcept { return total() + lmScore; }
    std::optional<int> lastToken() const {
        return prefix.empty() ? std::nullopt : std::optional(prefix.back());
    }
};

// The text of the best beam. Throws std::invalid_argument for a negative beamWidth or topK and
// for frames after the first that are shorter than it.
std::string ctcBeamSearch(const LogProbMatrix& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* languageModel, int beamWidth, int blankId,
                          int topK, float lmWeight, float wordBonus);

// The tensor forms: [batch, frames, vocabulary] Float32, contiguous; batch 0 is read. Any
// other rank, type or layout throws std::invalid_argument.
std::string ctcGreedyDecode(const MLMultiArray& logProbs, const Vocabulary& vocabulary,
                            int blankId);
std::string ctcBeamSearch(const MLMultiArray& logProbs, const Vocabulary& vocabulary,
                          const ARPALanguageModel* languageModel, int beamWidth, int blankId,
                          int topK, float lmWeight, float wordBonus);

}  // namespace murmeltide
