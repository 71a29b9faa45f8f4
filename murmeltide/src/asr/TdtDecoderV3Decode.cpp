// The greedy token-and-duration loop over one window, the final flush of a stream's last window
// and the hand-over of the decoder state to the next window.
#include <algorithm>
#include <cmath>

#include "TdtModelSet.hpp"

#include "murmeltide/asr/ASRConstants.hpp"
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"

namespace murmeltide {

namespace {

namespace Decoder = TdtModelSet::Decoder;

// Called before each joint decision, so a stop request waits for one step at most. When it throws,
// the recurrent arrays may have advanced while state.lastToken and state.timeJump still hold their
// entry values.
void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested()) {
        throw CancellationError();
    }
}

// The decoder's inputs over the per-call label arrays and the state's recurrent arrays, read
// afresh at every run (a decoder without output backings may replace the state's arrays).
class DecoderInputProvider final : public MLFeatureProvider {
public:
    DecoderInputProvider(MLMultiArrayPtr targets, MLMultiArrayPtr targetLength,
                         const TdtDecoderState& state)
        : targets_(std::move(targets)), targetLength_(std::move(targetLength)), state_(state) {}
    std::set<std::string> featureNames() const override {
        return {Decoder::targets, Decoder::targetLength, Decoder::hiddenIn, Decoder::cellIn};
    }
    std::optional<MLFeatureValue> featureValue(const std::string& name) const override {
        if (name == Decoder::targets)
            return MLFeatureValue::multiArray(targets_);
        if (name == Decoder::targetLength)
            return MLFeatureValue::multiArray(targetLength_);
        if (name == Decoder::hiddenIn)
            return MLFeatureValue::multiArray(state_.hiddenState);
        if (name == Decoder::cellIn)
            return MLFeatureValue::multiArray(state_.cellState);
        return std::nullopt;
    }

private:
    MLMultiArrayPtr targets_, targetLength_;
    const TdtDecoderState& state_;
};

bool clearsCachedProjection(int token) {
    const auto& ids = ASRConstants::punctuationTokens;
    return std::find(ids.begin(), ids.end(), token) != ids.end();
}

}  // namespace

TdtHypothesis TdtDecoderV3::decodeWithTimings(
    const MLMultiArrayPtr& encoderOutput, int encodedLength, int audioFrameCount,
    const MLModel& decoderModel, const MLModel& jointModel, TdtDecoderState& state,
    int startAdjustment, bool isFinalChunk, int frameOffset, std::optional<Language> language,
    const Vocabulary* vocabulary, std::optional<int> minimumEmitFrame,
    std::optional<int> startFrameOverride, std::stop_token stop) {
    const TdtConfig& tdt = config.tdtConfig;
    const int blankId = tdt.blankId;
    const auto emptyResult = [&] {
        TdtHypothesis empty;
        empty.decState = state;
        return empty;
    };
    if (encodedLength < 2) {
        return emptyResult();
    }
    const EncoderFrameView view(encoderOutput, encodedLength, config.encoderHiddenSize);

    int t;
    // An explicit start wins over a carried jump, which wins over the plain adjustment. A jump of
    // 3 with adjustment 0 starts at frame 3; with adjustment -25 the sum of -22 is raised to 0.
    if (startFrameOverride) {
        t = *startFrameOverride;
    } else if (state.timeJump) {
        // A previous window that ended exactly at its end hands over at the 2-second mark.
        t = *state.timeJump == 0 && startAdjustment == 0
                ? 25
                : std::max(0, *state.timeJump + startAdjustment);
    } else {
        t = startAdjustment;
    }
    // E is the end of the usable frames and L the last one: 188 encoder frames but 150 frames of
    // audio give E = 150 and L = 149. t may run to E or beyond to mark where decoding stopped,
    // while f, the frame the joint reads, is held at L.
    const int E = std::min(encodedLength, audioFrameCount);
    const int L = E - 1;
    int f = std::min(t, L);
    if (t >= E) {
        return emptyResult();
    }

    // Everything a step touches is made here, once per call.
    constexpr int width = ASRConstants::decoderHiddenSize;
    const auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    const auto targetLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    targetLength->data<std::int32_t>()[0] = 1;
    const auto encoderStep = ANEMemoryUtils::createAlignedArray(
        {1, config.encoderHiddenSize, 1}, MLMultiArrayDataType::float32, true);
    const auto decoderStep =
        ANEMemoryUtils::createAlignedArray({1, width, 1}, MLMultiArrayDataType::float32, true);
    const auto tokenIdBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    const auto probabilityBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32);
    const auto durationBacking = MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32);
    const ReusableJointInputProvider jointInput(encoderStep, decoderStep);
    float* const encoderStepData = encoderStep->data<float>();
    const std::int64_t encoderStepStride = encoderStep->strides()[1];
    const DecoderInputProvider decoderInput(targets, targetLength, state);
    MLPredictionOptions decoderOptions;
    // Bound after the first decoder run, once the projection's shape is known, so that later
    // runs write into it instead of allocating a projection each.
    MLMultiArrayPtr projectionBacking;

    TdtHypothesis hypothesis;
    hypothesis.decState = state;  // shares the arrays; keeps the entry values of the rest
    const MLMultiArrayPtr entryProjection = state.predictorOutput;
    std::optional<int> lastToken = state.lastToken;

    // Each run moves the recurrent state on by the given label. The state's arrays serve as input
    // and as output backing, which updates them in place. The returned projection may be
    // projectionBacking itself, which the next run overwrites, so it has to be copied into
    // decoderStep before that.
    const auto runDecoder = [&](int label) -> MLMultiArrayPtr {
        targets->data<std::int32_t>()[0] = label;
        decoderOptions.outputBackings = {{Decoder::hiddenOut, state.hiddenState},
                                         {Decoder::cellOut, state.cellState}};
        if (projectionBacking) {
            decoderOptions.outputBackings.emplace(Decoder::projection, projectionBacking);
        }
        const MLFeatureProviderPtr result = decoderModel.prediction(decoderInput, decoderOptions);
        state.applyDecoderOutputs(*result);
        MLMultiArrayPtr projection =
            requiredMultiArray(*result, Decoder::projection, "Invalid decoder output");
        if (!projectionBacking && projection->dataType() == MLMultiArrayDataType::float32) {
            projectionBacking = MLMultiArray::make(projection->shape(), projection->dataType());
        }
        return projection;
    };
    // Uses the projection last copied into decoderStep, so prepareDecoderProjection must run
    // first. The top-K lists are requested when a language is set, since the filters do nothing
    // without one.
    const auto joint = [&](int frame) {
        return modelInference.runJointDecision(
            view, frame, *decoderStep, jointModel, *encoderStep, encoderStepData, encoderStepStride,
            jointInput, tokenIdBacking, probabilityBacking, durationBacking, language.has_value());
    };
    const bool suppression = language && scriptOf(*language) == Script::latin &&
                             *language != Language::english && vocabulary != nullptr;
    // Steps 5 to 7 of every decision: confidence, token filters, duration.
    const auto judge = [&](const JointDecision& d, int& token, float& confidence) {
        token = d.token;
        confidence = clampedConfidence(d.probability);
        // The script filter goes first, so suppression tests the token that the filter may have
        // put in.
        applyScriptFilter(token, confidence, d.topKIds, d.topKLogits, language, vocabulary,
                          blankId);
        if (suppression && d.topKIds && d.topKLogits) {
            applyTokenSuppression(token, confidence, *d.topKIds, *d.topKLogits, *vocabulary,
                                  blankId);
        }
        return durationForBin(d.durationBin, tdt.durationBins);
    };
    const auto record = [&](int token, int frame, float confidence, int duration) {
        // The frame compared here includes frameOffset. A token left out this way still goes
        // through the decoder and becomes lastToken, so the tokens after it keep their context.
        if (minimumEmitFrame && frame < *minimumEmitFrame) {
            return;
        }
        hypothesis.ySequence.push_back(token);
        hypothesis.timestamps.push_back(frame);
        hypothesis.tokenConfidences.push_back(confidence);
        hypothesis.tokenDurations.push_back(duration);
        hypothesis.score += confidence;
    };

    // With neither a last token nor a projection there is no context to continue: the recurrent
    // arrays are zeroed and the decoder is primed with the blank label.
    if (!state.lastToken && !state.predictorOutput) {
        state.hiddenState->fill(0);
        state.cellState->fill(0);
        state.predictorOutput = runDecoder(blankId);
    }

    int previousEmissionFrame = -1;
    int emittedAtFrame = 0;
    int emissions = 0;
    while (t < E) {
        checkStop(stop);
        // Without a cached projection (a carried last token) the decoder runs on that token;
        // the projection is not cached, the next emission caches its own.
        const MLMultiArrayPtr projection =
            state.predictorOutput ? state.predictorOutput : runDecoder(lastToken.value_or(blankId));
        modelInference.prepareDecoderProjection(*projection, decoderStep);

        int token;
        float confidence;
        int duration = judge(joint(f), token, confidence);
        int advance;
        // A blank has to move at least one frame, or the loop would judge the same input again
        // without end.
        if (token == blankId) {
            advance = duration == 0 ? 1 : duration;
        } else if (duration != 0) {
            advance = duration;
        } else {
            // A token of duration 0 stays on its frame so that another can follow there; if the
            // previous token came from this frame too, it moves on by 1. At frame 10 the first
            // such token gives next = 10, the second next = 11.
            advance = t == previousEmissionFrame && emittedAtFrame > 0 ? 1 : 0;
        }
        int next = t + advance;
        f = std::min(next, L);
        // Blanks are skipped without a decoder run, because a blank adds no label and decoderStep
        // still holds the right projection. t follows next before each decision, so it ends on the
        // frame where the token was found.
        while (next < E && token == blankId) {
            t = next;
            checkStop(stop);
            duration = judge(joint(f), token, confidence);
            // A token keeps a duration of 0 here: the blanks have just moved t to a new frame, so
            // the same-frame rule above has nothing to catch.
            advance = token == blankId && duration == 0 ? 1 : duration;
            next = t + advance;
            f = std::min(next, L);
        }
        // A decision whose advance reaches E ends the loop unrecorded, and the decoder is not run
        // on it. With E = 150, that holds for a token at frame 148 with duration 2; on the final
        // window the flush looks at the last frames again.
        if (next >= E) {
            t = next;
            break;
        }

        // The count goes up before the test: with a limit of 100, the 101st token is dropped and
        // the loop stops short of E. Tokens held back by minimumEmitFrame count as well.
        if (++emissions > tdt.maxTokensPerChunk) {
            t = next;
            break;
        }
        record(token, frameOffset + t, confidence, advance);
        lastToken = token;
        state.predictorOutput = runDecoder(token);

        bool forceOn = false;
        // Counts tokens in a row on one frame. At the limit, decoding is pushed one frame past
        // next and the count starts anew; with a limit of 1, a token of duration 0 at frame 10
        // moves t to 11.
        if (t == previousEmissionFrame) {
            forceOn = ++emittedAtFrame >= tdt.maxSymbolsPerStep;
        } else if (tdt.maxSymbolsPerStep <= 1) {
            forceOn = true;
        } else {
            emittedAtFrame = 1;
            previousEmissionFrame = t;
        }
        if (forceOn) {
            t = next + 1;
            f = std::min(next + 1, L);
            previousEmissionFrame = -1;
            emittedAtFrame = 0;
        } else {
            t = next;
            f = std::min(next, L);
        }
    }
    const int endFrame = t;

    // The last window's final tokens can lie past where the main loop stopped: a few joint calls
    // at the flush position, the last frame and the one before it pick them up.
    if (isFinalChunk && tdt.maxSymbolsPerStep > 0) {
        int label = lastToken.value_or(blankId);
        int blankRun = 0;
        int p = endFrame;
        const int cap = view.count - 1;
        for (int pass = 0; pass < tdt.maxSymbolsPerStep; ++pass) {
            if (blankRun >= tdt.consecutiveBlankLimit) {
                break;
            }
            checkStop(stop);
            const MLMultiArrayPtr projection =
                state.predictorOutput ? state.predictorOutput : runDecoder(label);
            // The passes take these positions in turn, bounded by the view because encoder frames
            // can reach beyond E. With E = 150, p = 150 and 188 encoder frames they are 150, 149
            // and 148; with 150 encoder frames the first is held at 149.
            const int candidates[3] = {std::min(p, cap), std::min(L, cap),
                                       std::min(std::max(0, E - 2), cap)};
            modelInference.prepareDecoderProjection(*projection, decoderStep);
            const JointDecision d = joint(candidates[pass % 3]);
            const float confidence = clampedConfidence(d.probability);
            const int duration = durationForBin(d.durationBin, tdt.durationBins);
            if (d.token == blankId) {
                ++blankRun;
            } else {
                record(d.token, frameOffset + std::min(L, p), confidence, duration);
                lastToken = d.token;
                state.predictorOutput = runDecoder(d.token);
                blankRun = 0;
                label = d.token;
            }
            // p moves on even for a duration of 0, but no further than E: from 148 it goes to 149.
            p = std::min(E, p + std::max(1, duration));
        }
    }

    // The projection held at entry goes back into the state, so none made during this call is
    // carried over. After a punctuation token the entry projection is dropped too, and the next
    // window runs the decoder on that token.
    state.predictorOutput = entryProjection;
    state.lastToken = lastToken;
    if (lastToken && clearsCachedProjection(*lastToken)) {
        state.predictorOutput.reset();
    }
    // Tells the next window how far past E this one stopped: 153 with E = 150 gives 3. It is
    // negative when the token limit ended the loop early. The flush does not count, as it moves p
    // and not endFrame.
    state.timeJump = isFinalChunk ? std::nullopt : std::optional<int>(endFrame - E);
    hypothesis.lastToken = lastToken;
    return hypothesis;
}

}  // namespace murmeltide
