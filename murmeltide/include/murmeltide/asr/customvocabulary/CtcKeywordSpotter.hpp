#pragma once

// Finds custom vocabulary terms in audio: runs the CTC model set over 16 kHz mono audio (in
// overlapping chunks beyond one model input) and aligns every term's tokens with the frames.

#include <cstdint>
#include <optional>
#include <vector>

#include "murmeltide/asr/customvocabulary/CtcDPAlgorithm.hpp"
#include "murmeltide/asr/customvocabulary/CtcModels.hpp"
#include "murmeltide/asr/customvocabulary/CustomVocabulary.hpp"
#include "murmeltide/common/AppLogger.hpp"

namespace murmeltide {

class CtcKeywordSpotter {
public:
    struct CtcLogProbResult {
        LogProbMatrix logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
        int audioSamplesUsed = 0;
    };
    struct KeywordDetection {
        CustomVocabularyTerm term;
        float score = 0;
        int totalFrames = 0;
        int startFrame = 0;
        int endFrame = 0;  // exclusive
        double startTime = 0;
        double endTime = 0;
    };
    struct SpotKeywordsResult {
        std::vector<KeywordDetection> detections;
        LogProbMatrix logProbs;
        double frameDuration = 0;
        int totalFrames = 0;
    };
    struct WindowScore {
        int startFrame = 0;
        int endFrame = 0;
        float score = 0;
    };

    // Without models: every model run fails with ASRError::notInitialized until loadModels;
    // scoring log-probabilities already at hand needs none (set `blankId` for those). The
    // settings below are its fields, each with its default, set by name.
    CtcKeywordSpotter() = default;

    // The set's two models and vocabulary (CtcModels::load or downloadAndLoad); the blank id is
    // the vocabulary's size, since the blank comes right after the last piece.
    void loadModels(CtcModels set);

    AppLogger logger{"CtcKeywordSpotter"};
    CtcModels models;
    std::int64_t blankId = 0;
    int sampleRate = 16000;
    // One model input: 15 s; longer audio runs in chunks that overlap by 2 s.
    int maxModelSamples = 240000;
    int chunkOverlapSamples = 32000;
    bool debugMode = false;
    float temperature = 1.0f;
    float blankBias = 0.0f;

    // Blocks the calling worker while the models run. Errors: ASRError::processingFailed with
    // the messages of the model window, and the model runtime's own.
    SpotKeywordsResult spotKeywords(const std::vector<float>& samples,
                                    const CustomVocabularyContext& vocabulary,
                                    std::optional<float> minScore = std::nullopt) const;
    SpotKeywordsResult spotKeywordsFromLogProbs(const LogProbMatrix& logProbs, double frameDuration,
                                                const CustomVocabularyContext& vocabulary,
                                                std::optional<float> minScore) const;
    // The best full alignment of the ids inside frames [startFrame, endFrame), in frames of the
    // whole matrix; score -infinity when the ids or the window are empty.
    WindowScore scoreTokensInWindow(const LogProbMatrix& logProbs,
                                    const std::vector<std::int64_t>& tokenIds, int startFrame,
                                    int endFrame) const;
    CtcLogProbResult computeLogProbs(const std::vector<float>& samples) const;
    CtcLogProbResult computeLogProbsChunked(const std::vector<float>& samples) const;

    // A chunked run's frames joined in chunk order: each chunk's first overlapping frames are
    // averaged (as probabilities) into the frames already there, the rest appended.
    static LogProbMatrix joinChunks(std::vector<CtcLogProbResult> chunks,
                                    std::int64_t overlapFrames);

    static LogProbMatrix applyLogSoftmax(const LogProbMatrix& raw, std::int64_t blankId,
                                         float temperature, float blankBias);

private:
    void requireModels() const;
    std::vector<KeywordDetection> spotTerms(const LogProbMatrix& logProbs, double frameDuration,
                                            int totalFrames,
                                            const CustomVocabularyContext& vocabulary,
                                            std::optional<float> minScore) const;
};

}  // namespace murmeltide
