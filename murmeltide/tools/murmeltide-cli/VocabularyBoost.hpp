#pragma once

// transcribe --terms: a recognised file's words boosted with the user's vocabulary the way the
// library's live recogniser boosts each confirmed window (the keyword spotter's CTC frames of the
// window's audio, the term-centric pass with the thresholds of the vocabulary's size and a margin
// of 0.5 s).

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/customvocabulary/CtcModels.hpp"
#include "murmeltide/asr/customvocabulary/CustomVocabulary.hpp"
#include "murmeltide/asr/customvocabulary/VocabularyRescorer.hpp"

namespace murmeltide::cli {

// A vocabulary file as CustomVocabularyContext::load reads it, for boosting: one without a term
// that can be boosted (empty, punctuation only, terms shorter than its minTermLength) is refused
// in one sentence, as a file that boosts nothing would be a run that changes nothing.
CustomVocabularyContext readTermsToBoost(const std::filesystem::path& file);

// A vocabulary's terms (read from its file before any model loads, so a file it refuses costs
// none) with the token ids of a CTC set, and the set, from the models folder (the variant's cache
// folder without one); the set is fetched when missing. The folder is the one the set was loaded
// from, which holds its tokenizer.
struct TermsWithCtcSet {
    CustomVocabularyContext vocabulary;
    CtcModels models;
    std::filesystem::path folder;
};
TermsWithCtcSet loadTermsWithCtcSet(CustomVocabularyContext vocabulary, CtcModelVariant variant,
                                    const std::optional<std::filesystem::path>& models);

class VocabularyBoost {
public:
    // The vocabulary's terms with the CTC set's token ids, the spotter over the set and the
    // rescorer with the set's tokenizer. Loads (fetches) the set; its errors pass unchanged.
    VocabularyBoost(CustomVocabularyContext vocabulary, CtcModelVariant variant,
                    const std::optional<std::filesystem::path>& models);

    struct Result {
        std::string text;
        std::vector<VocabularyRescorer::RescoringResult> replacements;
    };

    // The recogniser's text with the terms put in where the audio supports them better than the
    // words heard; the text unchanged when nothing was replaced.
    Result apply(const std::vector<float>& samples, const std::vector<TokenTiming>& timings,
                 const std::string& text) const;

private:
    CustomVocabularyContext vocabulary_;
    std::shared_ptr<CtcKeywordSpotter> spotter_;
    std::optional<VocabularyRescorer> rescorer_;
};

}  // namespace murmeltide::cli
