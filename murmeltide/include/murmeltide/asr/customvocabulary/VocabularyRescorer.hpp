#pragma once

// Repairs words of a recognised window that the audio explains better as a custom vocabulary
// term: proposes word spans close in writing to a term (term by term, or word by word with an
// optional BK-tree), lets the CTC model compare the term with the recognised words, and applies
// the winners that do not overlap.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/customvocabulary/BKTree.hpp"
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"
#include "murmeltide/asr/customvocabulary/CtcTokenizer.hpp"
#include "murmeltide/asr/customvocabulary/CustomVocabulary.hpp"
#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide {

class VocabularyRescorer {
public:
    struct Config {
        bool useAdaptiveThresholds = true;
        int referenceTokenCount = ContextBiasingConstants::defaultReferenceTokenCount;
        std::int64_t shortTermCbwTaperPivot = ContextBiasingConstants::defaultCbwTaperPivot;
        float shortTermCbwTaperExponent = 2.0f;
        float spotterRescueMinSimilarity = 0.0f;
        float spotterRescueMultiWordMinSimilarity = 0.0f;
        bool spotterRescueEnabled = true;

        // Made once per process, on first use, from the environment's overrides.
        static const Config& defaultConfig();
        bool operator==(const Config&) const = default;
    };
    // One transcript word, in seconds (a type of its own, not the recogniser's word timing).
    struct WordTiming {
        std::string word;
        double startTime = 0;
        double endTime = 0;
        bool operator==(const WordTiming&) const = default;
    };
    struct NormalizedForm {
        std::string normalized;
        int wordCount = 0;
        bool operator==(const NormalizedForm&) const = default;
    };
    struct CandidateMatch {
        CustomVocabularyTerm term;
        float similarity = 0;
        int spanLength = 1;
    };
    struct CTCMatchCandidate {
        std::string originalPhrase;
        std::string vocabTerm;
        std::vector<std::int64_t> vocabTokens;
        float similarity = 0;
        int spanLength = 1;
        std::vector<int> spanIndices;
        double spanStartTime = 0;
        double spanEndTime = 0;
    };
    struct CTCMatchResult {
        bool shouldReplace = false;
        float originalScore = 0;
        float boostedVocabScore = 0;
        std::string replacement;
        std::string reason;
    };
    struct PendingReplacement {
        CTCMatchCandidate candidate;
        CTCMatchResult result;
        float similarity = 0;
    };
    struct RescoringResult {
        std::string originalWord;
        float originalScore = 0;
        std::optional<std::string> replacementWord;
        std::optional<float> replacementScore;
        bool shouldReplace = false;
        std::string reason;
    };
    struct RescoreOutput {
        std::string text;
        std::vector<RescoringResult> replacements;
        bool wasModified = false;
    };

    AppLogger logger{"VocabularyRescorer"};
    std::shared_ptr<const CtcKeywordSpotter> spotter;
    CustomVocabularyContext vocabulary;
    std::shared_ptr<const CtcTokenizer> ctcTokenizer;  // none: no CTC comparison can be made
    bool debugMode = false;
    bool useBKTree = false;
    std::optional<BKTree> bkTree;
    int bkTreeMaxDistance = ContextBiasingConstants::defaultBKTreeMaxDistance;
    Config config;

    // Loads the tokenizer from the folder (CtcTokenizer::defaultModelDirectory when none); its
    // errors pass unchanged.
    static VocabularyRescorer create(
        std::shared_ptr<const CtcKeywordSpotter> spotter, CustomVocabularyContext vocabulary,
        Config config, const std::optional<std::filesystem::path>& ctcModelFolder = std::nullopt);

    // Never fails. No words, no frames, or a frame duration that is not a positive finite number
    // give the transcript back unchanged.
    RescoreOutput rescore(const std::string& transcript, const std::vector<TokenTiming>& tokens,
                          const LogProbMatrix& logProbs, double frameDuration, float cbw,
                          double margin, float minSimilarity) const;
    RescoreOutput rescoreWordCentric(const std::string& transcript,
                                     const std::vector<WordTiming>& words,
                                     const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                     double margin, float minSimilarity) const;
    RescoreOutput rescoreTermCentric(const std::string& transcript,
                                     const std::vector<WordTiming>& words,
                                     const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                     double margin, float minSimilarity) const;

    static std::vector<WordTiming> groupTokensIntoWords(const std::vector<TokenTiming>& tokens);

    std::vector<CandidateMatch> findCandidateMatches(const std::string& word,
                                                     const std::vector<std::string>& following,
                                                     std::optional<float> searchFloor,
                                                     float minSimilarity) const;
    void rescueWithSpotter(const std::vector<WordTiming>& words, const LogProbMatrix& logProbs,
                           const std::unordered_set<std::string>& vocabularyTexts,
                           std::vector<PendingReplacement>& pending, double frameDuration,
                           float cbw, double margin) const;
    static std::vector<int> wordIndicesOverlapping(const std::vector<WordTiming>& words,
                                                   double start, double end);
    CTCMatchResult compareCtcScores(const CTCMatchCandidate& candidate,
                                    const LogProbMatrix& logProbs, double frameDuration, float cbw,
                                    double margin) const;
    float adjustedCbw(int tokenCount, float cbw) const;
    RescoreOutput applyReplacements(std::vector<PendingReplacement> pending,
                                    std::vector<WordTiming>& words, std::set<int>& usedIndices,
                                    std::vector<RescoringResult>& replacements) const;

    // The text operations the passes share.
    static std::string normalizeText(const std::string& text);
    std::vector<NormalizedForm> normalizedForms(const CustomVocabularyTerm& term) const;
    // Every term's text and alias, normalised (normalizeText), empty ones left out.
    std::unordered_set<std::string> allVocabularyTexts() const;
    static float stringSimilarity(const std::string& a, const std::string& b);
    static std::string matchCapitalization(const std::string& recognised,
                                           const std::string& replacement);
    float applyLengthGuard(const std::string& word, const std::string& termText, float similarity,
                           float threshold) const;
    static std::string stopwordSpanMessage(const std::vector<std::string>& words, float threshold);

    static const std::unordered_set<std::string>& stopwords();      // 122 words
    static const std::unordered_set<std::string>& spanStopwords();  // 83 words

private:
    float termThreshold(const CustomVocabularyTerm& term, float minSimilarity) const;
    void debug(const std::string& line) const;
};

}  // namespace murmeltide
