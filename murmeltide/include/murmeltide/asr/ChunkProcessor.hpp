#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "murmeltide/asr/ASRResult.hpp"
#include "murmeltide/asr/AsrModels.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/Language.hpp"

namespace murmeltide {

class AsrManager;

// One decoded token: its id, global encoder frame, confidence and duration in frames.
struct DecodedToken {
    int token = 0;
    int timestamp = 0;
    float confidence = 0;
    int duration = 0;
    bool operator==(const DecodedToken&) const = default;
};

// Token ids that begin a word or are punctuation or symbols: cutting before one never splits
// a word. Ids whose pieces differ only in letter case map to one canonical id.
using BoundaryTokenSet = std::unordered_set<int>;
using LowercaseIndex = std::unordered_map<int, int>;

// Recognises audio longer than one model window in overlapping chunks on a pool of
// recognisers and merges their tokens. Positions and lengths count 16 kHz samples.
struct ChunkProcessor {
    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    double overlapSeconds = 2.0;
    int melContextSamples = 1280;
    int noMelWarmupPrefixFrames = 0;

    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false;
        bool operator==(const ChunkStartDecision&) const = default;
    };
    struct WindowSizes {
        int chunkSamples = 0;
        int strideSamples = 0;
        int contextSamples = 0;
        int prefixSamples = 0;
        bool operator==(const WindowSizes&) const = default;
    };
    enum class ChunkPlan { A, B, C };
    using ProgressHandler = std::function<void(double)>;

    // The result of the whole recording, its processing time measured from `startTime`. After
    // each chunk handed to a worker (except the one that reaches the end) `progressHandler`
    // receives the share of the audio handed out so far, min(1, chunk end / total). A stop
    // request, a chunk's failure or a source error ends the run with that error; chunks still
    // running are stopped and no partial result is returned.
    ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                      const ProgressHandler& progressHandler, std::optional<Language> language,
                      std::stop_token stop = {}) const;

    // ---- planning ----
    WindowSizes computeWindowSizes(bool melChunkContext,
                                   std::optional<AsrModelVersion> modelVersion) const;
    int alignedOverlapSamples(int chunkSamples) const;
    std::vector<ChunkStartDecision> planUniformStarts(int strideSamples) const;
    // Moves each grid boundary to a nearby quiet frame; reads the source (its errors pass on).
    std::vector<ChunkStartDecision> planQuietStarts(int chunkSamples, int strideSamples,
                                                    bool allowWarmupPrefix) const;
    bool hasSoundAhead(std::int64_t position) const;
    float meanSquareEnergy(std::int64_t center, std::int64_t halfWidth) const;

    // ---- merging ----
    static std::optional<BoundaryTokenSet> buildBoundaryTokenSet(const Vocabulary& vocabulary);
    static std::optional<LowercaseIndex> buildLowercaseIndex(const Vocabulary& vocabulary);
    // The audio a chunk's window held, in samples of the recording: its first sample read
    // (context included) and the sample after its last.
    struct WindowSpan {
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool operator==(const WindowSpan&) const = default;
    };
    // Where two windows' audio overlapped, in seconds: the right window's first sample and the
    // left window's end. A window cut inside a word guesses the word from its first sounds, and
    // one opened inside speech hears its first words without their run-up; each window is
    // trusted on its own side of the overlap's middle.
    struct WindowSeam {
        double rightWindowStart = 0;
        double leftWindowEnd = 0;
        double middle() const { return (rightWindowStart + leftWindowEnd) / 2; }
    };
    // Joins two chunks' tokens (time order, global frames) without repeating their overlap.
    // With the seam, a matched token past the overlap's middle is the right chunk's, and where
    // both chunks heard something between two matches, the chunk on whose side of the middle it
    // lies is kept (without it, the longer of the two).
    std::vector<DecodedToken> mergeChunks(const std::vector<DecodedToken>& left,
                                          const std::vector<DecodedToken>& right,
                                          const std::optional<BoundaryTokenSet>& boundarySet,
                                          const std::optional<LowercaseIndex>& lowercaseIndex,
                                          std::optional<WindowSeam> seam = std::nullopt) const;
    // Drops a word that repeats the word before it up to letter case near a seam ("the The").
    std::vector<DecodedToken> removeCaseVariantRepeats(const std::vector<DecodedToken>& tokens,
                                                       const Vocabulary& vocabulary) const;
    // Merges chunk results in order, sorts by time and removes case-variant repeats; with one
    // span per chunk, each seam is merged knowing where the windows' audio met.
    std::vector<DecodedToken> mergeChunkResults(std::vector<std::vector<DecodedToken>> chunks,
                                                const Vocabulary& vocabulary,
                                                const std::vector<WindowSpan>& windows = {}) const;

    // ---- speech the windows left unheard ----
    // How far before the point where speech resumes a window opens: one that opens on a few
    // tens of milliseconds of pause hears the utterance as the recogniser was trained to, while
    // one that opens inside speech, or on a longer stretch of pause, can stay silent throughout.
    static constexpr std::int64_t onsetLeadSamples = 480;
    // Which 10 ms hops of the recording hold speech, judged by their level against the
    // recording's own quietest and loudest stretches (none when nothing is loud enough).
    struct SpeechLevels {
        static constexpr int hopSamples = 160;
        std::vector<bool> voiced;
        // Where speech resumes after a pause (or the recording starts with it) and holds, in
        // samples, in order.
        std::vector<std::int64_t> onsets;
    };
    SpeechLevels measureSpeechLevels() const;
    // A stretch no token covers, from a sample where its speech resumes after a pause to the
    // first sample of the next token (or the recording's end): one for each such onset, in order.
    struct UnheardSpeech {
        std::int64_t onset = 0;
        std::int64_t end = 0;
        bool operator==(const UnheardSpeech&) const = default;
    };
    std::vector<UnheardSpeech> findUnheardSpeech(const std::vector<DecodedToken>& tokens,
                                                 const SpeechLevels& levels) const;
    // Whether any hop of the levels holds speech: a recording of silence or of steady noise has
    // none, and is given no words.
    static bool holdsSpeech(const SpeechLevels& levels);
    // Windows of at most `longest` samples over the recording, in order. Each ends in the middle
    // of a pause in its second half (the latest of a breath or more, else the longest one) and
    // the next starts there; where that half holds no pause at all, the window ends at its
    // length and the next overlaps it by `overlapSeconds`. Windows without speech are left out.
    std::vector<WindowSpan> planPauseWindows(std::int64_t longest,
                                             const SpeechLevels& levels) const;
    // Starts each chunk just before a point where speech resumes after a pause, the one
    // nearest the grid boundary among those that keep the chunks' carry-over; the grid
    // boundary itself where the stretch holds none.
    std::vector<ChunkStartDecision> planOnsetStarts(int chunkSamples, int strideSamples,
                                                    const SpeechLevels& levels) const;

    // The tokens (time order, global frames) with the speech they left unheard recognised again,
    // each stretch from just before its speech resumes; a stretch that stays silent is left as it
    // is.
    std::vector<DecodedToken> recoverUnheardSpeech(AsrManager& worker, int decoderLayers,
                                                   const SpeechLevels& levels,
                                                   std::vector<DecodedToken> tokens,
                                                   std::optional<Language> language,
                                                   const std::stop_token& stop) const;

    // ---- the dual-decode path ----
    // Chooses among the probe tokens of the three plans; logs the figures at debug level.
    ChunkPlan arbitrateChunkPlans(const std::vector<std::vector<DecodedToken>>& planA,
                                  const std::vector<std::vector<DecodedToken>>& planB,
                                  const std::vector<std::vector<DecodedToken>>& planC,
                                  const AppLogger& log) const;

    static std::vector<DecodedToken> zipTokenArrays(const std::vector<int>& tokenIds,
                                                    const std::vector<int>& timestamps,
                                                    const std::vector<float>& confidences,
                                                    const std::vector<int>& durations);

    // The pool of recognisers a transcription runs on: the caller's first, then copies over
    // the same loaded models, released with the pool.
    struct WorkerPool {
        std::vector<AsrManager*> workers;
        std::vector<std::unique_ptr<AsrManager>> owned;
    };
    static std::optional<WorkerPool> makeWorkerPool(AsrManager& manager, int size);

private:
    ASRResult transcribeWithArbitration(AsrManager& manager,
                                        const std::vector<AsrManager*>& workers, int decoderLayers,
                                        int windowSamples,
                                        std::chrono::steady_clock::time_point startTime,
                                        const ProgressHandler& progressHandler,
                                        std::optional<Language> language,
                                        std::stop_token stop) const;
    ASRResult transcribeAtPauses(AsrManager& manager, const std::vector<AsrManager*>& workers,
                                 int decoderLayers, std::chrono::steady_clock::time_point startTime,
                                 const ProgressHandler& progressHandler,
                                 std::optional<Language> language, std::stop_token stop) const;
    ASRResult buildResult(AsrManager& manager, const std::vector<DecodedToken>& tokens,
                          std::chrono::steady_clock::time_point startTime) const;
};

}  // namespace murmeltide
