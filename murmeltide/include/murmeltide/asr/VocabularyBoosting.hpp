#pragma once

// What the live recogniser's vocabulary boosting uses of custom vocabulary boosting: the
// vocabulary, the CTC model set, and the keyword spotter, rescorer and tokenizer as interfaces.
// The custom-vocabulary components implement them; until they exist, callers (and tests) supply
// their own through VocabularyBoostingFactory.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

struct CustomVocabularyTerm {
    std::string text;
};

struct CustomVocabularyContext {
    std::vector<CustomVocabularyTerm> terms;
    float alpha = 0;
    float minCtcScore = 0;
    float minSimilarity = 0;  // the vocabulary's own lowest similarity
    float minCombinedConfidence = 0;
    int minTermLength = 0;
};

enum class CtcModelVariant { ctc110m, ctc06b };

struct CtcModels {
    MLModelPtr melSpectrogram;
    MLModelPtr encoder;
    MLModelConfiguration configuration;
    Vocabulary vocabulary;  // token id -> token text
    CtcModelVariant variant = CtcModelVariant::ctc110m;
};

namespace ContextBiasingConstants {
struct VocabSizeConfig {
    float minSimilarity = 0;
    float cbw = 0;
};
// 0.50 for fewer than 11 terms, 0.55 up to 100, 0.60 above; cbw 4.5 always.
VocabSizeConfig rescorerConfig(std::size_t vocabularySize);
}  // namespace ContextBiasingConstants

class CtcKeywordSpotter {
public:
    struct SpotKeywordsResult {
        std::vector<std::string> detections;
        std::vector<std::vector<float>> logProbs;  // one row of CTC log-probabilities per frame
        double frameDuration = 0;                  // seconds per frame
        int totalFrames = 0;
    };
    // The values the recogniser builds its spotter with.
    struct Settings {
        std::string loggerCategory;
        CtcModels models;
        int blankId = 0;
        int sampleRate = 16000;
        int maxModelSamples = 240000;
        int chunkOverlapSamples = 32000;
        bool debugMode = false;
        float temperature = 1.0f;
        float blankBias = 0.0f;
    };

    virtual ~CtcKeywordSpotter() = default;
    virtual SpotKeywordsResult spotKeywordsWithLogProbs(const std::vector<float>& samples,
                                                        const CustomVocabularyContext& vocabulary,
                                                        std::optional<float> minScore) = 0;
};

class CtcTokenizer {
public:
    virtual ~CtcTokenizer() = default;
};

class VocabularyRescorer {
public:
    struct Config {
        bool useAdaptiveThresholds = true;
        int referenceTokenCount = 0;
        float shortTermCbwTaperPivot = 0;
        float shortTermCbwTaperExponent = 0;
        float spotterRescueMinSimilarity = 0;
        float spotterRescueMultiWordMinSimilarity = 0;
        bool spotterRescueEnabled = false;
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
    // The values the recogniser builds its rescorer with.
    struct Settings {
        std::string loggerCategory;
        std::shared_ptr<CtcKeywordSpotter> spotter;
        CustomVocabularyContext vocabulary;
        std::shared_ptr<CtcTokenizer> ctcTokenizer;
        bool debugMode = false;
        bool useBKTree = false;
        int bkTreeMaxDistance = 3;
        Config config;
    };

    virtual ~VocabularyRescorer() = default;
    virtual bool useBKTree() const = 0;
    virtual std::vector<WordTiming> groupTokensIntoWords(
        const std::vector<TokenTiming>& tokens) const = 0;
    virtual RescoreOutput rescoreWordCentric(const std::string& text,
                                             const std::vector<WordTiming>& words,
                                             const std::vector<std::vector<float>>& logProbs,
                                             double frameDuration, float cbw, double margin,
                                             float minSimilarity) = 0;
    virtual RescoreOutput rescoreTermCentric(const std::string& text,
                                             const std::vector<WordTiming>& words,
                                             const std::vector<std::vector<float>>& logProbs,
                                             double frameDuration, float cbw, double margin,
                                             float minSimilarity) = 0;
};

// Builds the spotter, tokenizer and rescorer of vocabulary boosting.
class VocabularyBoostingFactory {
public:
    virtual ~VocabularyBoostingFactory() = default;
    virtual std::shared_ptr<CtcKeywordSpotter> makeSpotter(const CtcKeywordSpotter::Settings&) = 0;
    // The CTC model set's default cache folder, where its tokenizer lives.
    virtual std::filesystem::path defaultCacheDirectory(CtcModelVariant variant) = 0;
    // Fails when the folder holds no readable tokenizer.
    virtual std::shared_ptr<CtcTokenizer> loadTokenizer(const std::filesystem::path& folder) = 0;
    virtual std::shared_ptr<VocabularyRescorer> makeRescorer(
        const VocabularyRescorer::Settings&) = 0;
    // The rescorer's settings when the caller gives none.
    virtual VocabularyRescorer::Config defaultRescorerConfig() = 0;
};

}  // namespace murmeltide
