// While the joint answers blank, the prediction network's input and state stay as they are, so
// one decoder step and one batched joint call decide a whole window of frames; the first frame
// that yields a token is then finished symbol by symbol (its drain) before the next window.
#include <cstring>
#include <limits>

#include "../streaming/StreamingTensors.hpp"
#include "MultilingualRecogniser.hpp"
#include "murmeltide/asr/ASRError.hpp"

namespace murmeltide {

namespace names = MultilingualModelSet;
using Manager = StreamingNemotronMultilingualAsrManager;
using multilingual::ChunkWork;
using multilingual::StepResult;

namespace {

// A frame gives at most ten symbols: the window's and nine of its drain.
constexpr int kMaxDrainSymbols = 9;
constexpr char kDecoderFailed[] = "Speculative decoder failed";
constexpr char kJointFailed[] = "Speculative joint_noencproj_batched failed";

// The drain's passes never take new token arrays for the switch, and run the bare pass with
// default options.
constexpr multilingual::StepRules kDrainRules{"Drain B3+B1 failed",
                                              "Drain B2 failed",
                                              "Drain B1 failed",
                                              "Drain decoder failed",
                                              "Drain joint failed",
                                              "Drain joint failed",
                                              false,
                                              false};

// The greedy token of row j of [1, K, 1, V] logits: the first strictly largest value above the
// lowest float, the blank when none is (NaN never wins), half precision widened.
std::int64_t rowToken(const MLMultiArray& logits, std::int64_t row, std::int64_t blank) {
    const std::int64_t vocabulary = logits.shape()[3];
    const std::int64_t base = row * logits.strides()[1];
    const std::int64_t stride = logits.strides()[3];
    std::int64_t best = blank;
    float bestValue = std::numeric_limits<float>::lowest();
    if (logits.dataType() == MLMultiArrayDataType::float32 && stride == 1) {
        const float* values = logits.data<float>() + base;
        for (std::int64_t v = 0; v < vocabulary; ++v) {
            if (values[v] > bestValue) {
                bestValue = values[v];
                best = v;
            }
        }
        return best;
    }
    for (std::int64_t v = 0; v < vocabulary; ++v) {
        const float value = streaming::floatAt(logits, base + v * stride);
        if (value > bestValue) {
            bestValue = value;
            best = v;
        }
    }
    return best;
}

}  // namespace

bool Manager::Impl::speculativeFits(const MLMultiArray& projection) const {
    if (projection.shape().size() != 3 || projection.shape()[2] != names::projectionWidth) {
        return false;
    }
    const auto& outputs = s.jointNoEncProjBatched->modelDescription().outputDescriptionsByName;
    const auto logits = outputs.find(names::logits);
    return logits == outputs.end() || logits->second.shape.empty() ||
           logits->second.shape.size() >= 4;
}

void Manager::Impl::decodeSpeculatively(const MLMultiArray& encoded, const MLMultiArray& projection,
                                        std::int64_t frames, const MLModelPtr& decoder,
                                        const MLModelPtr& batchedJoint, ChunkWork& work) {
    const std::int64_t window = s.jointNoEncProjBatchedK;
    const std::int64_t blank = s.config.blankIdx;
    constexpr std::int64_t width = names::projectionWidth;
    if (!s.encProjBatchReusable || s.encProjBatchReusable->shape()[1] != window) {
        auto batch = MLMultiArray::make({1, window, width}, MLMultiArrayDataType::float32);
        std::lock_guard lock(mutex);
        s.encProjBatchReusable = std::move(batch);
    }
    if (frames <= 0) {
        return;
    }
    const MLMultiArrayPtr batch = s.encProjBatchReusable;
    // After a window found all blank, the next one would predict again from the same token and
    // state: the prediction network's answer is kept instead (no other prediction comes between
    // them, so what it returned still holds).
    MLMultiArrayPtr first, hOut, cOut;
    for (std::int64_t t0 = 0; t0 < frames;) {
        const std::int64_t valid = std::min(frames - t0, window);
        if (!first) {
            const auto decoded = decoder->prediction(
                MLDictionaryFeatureProvider(
                    {{names::token, MLFeatureValue::multiArray(tokenInput(work.token, false))},
                     {names::tokenLength, MLFeatureValue::multiArray(tokenLength(false))},
                     {names::hIn, MLFeatureValue::multiArray(work.h)},
                     {names::cIn, MLFeatureValue::multiArray(work.c)}}),
                multilingual::optionsOr(s.decoderOptions));
            const MLMultiArrayPtr decoderOut = decoded->multiArray(names::decoderOut);
            hOut = decoded->multiArray(names::hOut);
            cOut = decoded->multiArray(names::cOut);
            if (!decoderOut || !hOut || !cOut) {
                throw ASRError::processingFailed(kDecoderFailed);
            }
            const auto step = streaming::frameLayout(*decoderOut, kDecoderFailed);
            if (step.frames < 1) {
                throw ASRError::processingFailed(kDecoderFailed);  // no step 0 to read
            }
            first = MLMultiArray::make({1, step.channels, 1}, MLMultiArrayDataType::float32);
            streaming::copyStep(*decoderOut, 0, first->data<float>());
        }

        // Rows past the chunk's end are zeros, so every call sees the same [1, K, 640] input.
        float* rows = batch->data<float>();
        for (std::int64_t i = 0; i < window; ++i) {
            if (i < valid) {
                streaming::copyTimeMajorFrame(projection, t0 + i, rows + i * width);
            } else {
                std::memset(rows + i * width, 0, width * sizeof(float));
            }
        }
        const auto joint = batchedJoint->prediction(
            MLDictionaryFeatureProvider({{names::encoderProj, MLFeatureValue::multiArray(batch)},
                                         {names::decoder, MLFeatureValue::multiArray(first)}}),
            multilingual::optionsOr(s.jointNoEncProjBatchedOptions));
        const MLMultiArrayPtr logits = joint->multiArray(names::logits);
        // Rows are read as [0, j, 0, v]: any other form would be read past its end.
        if (!logits || logits->shape().size() < 4 || logits->shape()[0] < 1 ||
            logits->shape()[1] < valid || logits->shape()[2] < 1 || logits->shape()[3] < 1) {
            throw ASRError::processingFailed(kJointFailed);
        }
        std::int64_t row = 0;
        std::int64_t token = blank;
        for (; row < valid; ++row) {
            token = rowToken(*logits, row, blank);
            if (token != blank) {
                break;
            }
        }
        {
            std::lock_guard lock(mutex);
            ++s.specWindowsTotal;
            ++(token == blank ? s.specWindowsAllBlank : s.specWindowsHitNonBlank);
        }
        if (token == blank) {
            t0 += valid;
            continue;
        }
        const std::int64_t frame = t0 + row;
        first.reset();  // the token and the state move on
        emit(token, frame, work, std::move(hOut), std::move(cOut));
        drainFrame(frame, encoded, projection, decoder, work);
        t0 = frame + 1;
    }
}

void Manager::Impl::drainFrame(std::int64_t frame, const MLMultiArray& encoded,
                               const MLMultiArray& projection, const MLModelPtr& decoder,
                               ChunkWork& work) {
    const MLMultiArrayPtr encoderFrameV = encoderFrame(encoded, frame);
    const MLMultiArrayPtr projectionFrameV =
        s.decoderJointNoEncProj ? projectionFrame(projection, frame) : nullptr;
    for (int symbols = 0; symbols < kMaxDrainSymbols; ++symbols) {
        StepResult step = runDecodeStep(work.token, work.h, work.c, encoderFrameV, projectionFrameV,
                                        kDrainRules, decoder);
        if (step.token == s.config.blankIdx) {
            return;
        }
        emit(step.token, frame, work, std::move(step.h), std::move(step.c));
    }
}

}  // namespace murmeltide
