// The keyword spotter: model windows, chunked runs with averaged overlaps, and term spotting.
#include "murmeltide/asr/customvocabulary/CtcKeywordSpotter.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "TermText.hpp"
#include "common/CpuFeatures.hpp"
#include "common/FastExp.hpp"
#if MURMELTIDE_CPU_PATHS
#include <immintrin.h>
#endif
#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/common/NumberFormat.hpp"

namespace murmeltide {

namespace {

constexpr float kLn2 = 0.6931472f;
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

std::string shape(const std::vector<std::int64_t>& dims) {
    std::string out = "[";
    for (std::size_t i = 0; i < dims.size(); ++i) {
        out += (i ? ", " : "") + std::to_string(dims[i]);
    }
    return out + "]";
}

constexpr std::size_t kSoftmaxLanes = 16;

// A frame's largest value (`largest`, which comes in as its first value) and the sum in double
// of e^(value - largest), each lane of a block of 16 on its own and the lanes then combined: one
// pass in vector lanes where a single running value would be a chain of dependent steps a class
// at a time. The largest keeps a NaN first value and otherwise passes NaN over, as a plain
// running maximum does. Frames of at least one block.
MURMELTIDE_KERNEL_BODY double exponentialSumBody(const float* frame, std::size_t size,
                                                 float* largest) {
    const std::size_t whole = size - size % kSoftmaxLanes;
    float lanes[kSoftmaxLanes];
    std::fill(std::begin(lanes), std::end(lanes), *largest);
    for (std::size_t first = 0; first < whole; first += kSoftmaxLanes) {
        for (std::size_t i = 0; i < kSoftmaxLanes; ++i) {
            const float v = frame[first + i];
            lanes[i] = v > lanes[i] ? v : lanes[i];
        }
    }
    for (std::size_t i = whole; i < size; ++i) {
        const float v = frame[i];
        lanes[i - whole] = v > lanes[i - whole] ? v : lanes[i - whole];
    }
    // Lanes folded in halves: a few steps instead of a chain of 16. A lane is NaN only when the
    // first value is, and then all are, so the order does not change the largest.
    for (std::size_t half = kSoftmaxLanes / 2; half > 0; half /= 2) {
        for (std::size_t i = 0; i < half; ++i) {
            lanes[i] = lanes[i + half] > lanes[i] ? lanes[i + half] : lanes[i];
        }
    }
    const float m = lanes[0];
    double sums[kSoftmaxLanes] = {};
    for (std::size_t first = 0; first < whole; first += kSoftmaxLanes) {
        for (std::size_t i = 0; i < kSoftmaxLanes; ++i) {
            sums[i] += fastExp(frame[first + i] - m);
        }
    }
    for (std::size_t i = whole; i < size; ++i) {
        sums[i - whole] += fastExp(frame[i] - m);
    }
    for (std::size_t half = kSoftmaxLanes / 2; half > 0; half /= 2) {
        for (std::size_t i = 0; i < half; ++i) {
            sums[i] += sums[i + half];
        }
    }
    *largest = m;
    return sums[0];
}

#if MURMELTIDE_CPU_PATHS
// fastExp's steps on 16 lanes at once, with its limits: 0 below the normal range, infinity
// above it, NaN kept.
MURMELTIDE_TARGET_AVX512 inline __m512 fastExpLanes(__m512 x) {
    const __m512 c = _mm512_max_ps(_mm512_min_ps(x, _mm512_set1_ps(88.0f)), _mm512_set1_ps(-87.0f));
    const __m512 fx = _mm512_mul_ps(c, _mm512_set1_ps(1.44269504088896341f));
    const __mmask16 positive = _mm512_cmp_ps_mask(fx, _mm512_setzero_ps(), _CMP_GE_OQ);
    const __m512 half = _mm512_mask_blend_ps(positive, _mm512_set1_ps(-0.5f), _mm512_set1_ps(0.5f));
    const __m512i n = _mm512_cvttps_epi32(_mm512_add_ps(fx, half));
    const __m512 nf = _mm512_cvtepi32_ps(n);
    __m512 r = _mm512_fnmadd_ps(nf, _mm512_set1_ps(0.693359375f), c);
    r = _mm512_fnmadd_ps(nf, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 y = _mm512_set1_ps(1.9875691500e-4f);
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(1.3981999507e-3f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(8.3334519073e-3f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(4.1665795894e-2f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(1.6666665459e-1f));
    y = _mm512_fmadd_ps(y, r, _mm512_set1_ps(5.0000001201e-1f));
    y = _mm512_add_ps(_mm512_fmadd_ps(_mm512_mul_ps(y, r), r, r), _mm512_set1_ps(1.0f));
    const __m512 scale =
        _mm512_castsi512_ps(_mm512_slli_epi32(_mm512_add_epi32(n, _mm512_set1_epi32(127)), 23));
    __m512 e = _mm512_mul_ps(y, scale);
    e = _mm512_mask_mov_ps(e, _mm512_cmp_ps_mask(x, _mm512_set1_ps(-87.0f), _CMP_LT_OQ),
                           _mm512_setzero_ps());
    e = _mm512_mask_mov_ps(e, _mm512_cmp_ps_mask(x, _mm512_set1_ps(88.0f), _CMP_GE_OQ),
                           _mm512_set1_ps(std::numeric_limits<float>::infinity()));
    return _mm512_mask_mov_ps(e, _mm512_cmp_ps_mask(x, x, _CMP_UNORD_Q), x);
}

MURMELTIDE_TARGET_AVX512 inline void addInDouble(__m512 e, __m512d& low, __m512d& high) {
    low = _mm512_add_pd(low, _mm512_cvtps_pd(_mm512_castps512_ps256(e)));
    high = _mm512_add_pd(
        high, _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(e), 1))));
}

// exponentialSum in registers for a frame of any size, the last block's missing lanes left
// out by mask: the lane arrays above, folded through memory, cost more than a short frame's
// whole arithmetic. The same largest (max keeps its second operand unless the first is
// greater, so a NaN first value stays and other NaNs pass), the sum in double.
MURMELTIDE_TARGET_AVX512 double exponentialSumAvx512(const float* frame, std::size_t size,
                                                     float& largest) {
    const std::size_t whole = size - size % kSoftmaxLanes;
    const auto rest = static_cast<__mmask16>((1u << (size - whole)) - 1u);
    __m512 lanes = _mm512_set1_ps(largest);
    for (std::size_t first = 0; first < whole; first += kSoftmaxLanes) {
        lanes = _mm512_max_ps(_mm512_loadu_ps(frame + first), lanes);
    }
    if (rest != 0) {
        lanes = _mm512_mask_max_ps(lanes, rest, _mm512_maskz_loadu_ps(rest, frame + whole), lanes);
    }
    const float m = _mm512_reduce_max_ps(lanes);
    const __m512 shift = _mm512_set1_ps(m);
    __m512d low = _mm512_setzero_pd(), high = _mm512_setzero_pd();
    for (std::size_t first = 0; first < whole; first += kSoftmaxLanes) {
        addInDouble(fastExpLanes(_mm512_sub_ps(_mm512_loadu_ps(frame + first), shift)), low, high);
    }
    if (rest != 0) {
        addInDouble(
            _mm512_maskz_mov_ps(rest, fastExpLanes(_mm512_sub_ps(
                                          _mm512_maskz_loadu_ps(rest, frame + whole), shift))),
            low, high);
    }
    largest = m;
    return _mm512_reduce_add_pd(_mm512_add_pd(low, high));
}
#endif

// A frame's largest value (`largest` comes in as its first value) and its sum of exponentials on
// the active path: on AVX-512 in registers for a frame of any size, else in the lane arrays
// (a frame shorter than a block made one, -inf after the values: it never becomes the largest
// and its exponentials are 0). AVX-512's sums round differently (fused multiply-adds in the
// exponential, another order of the lanes' sums), within a few units in the last place.
double frameExponentialSum(const float* values, std::size_t size, float& largest) {
#if MURMELTIDE_CPU_PATHS
    if (cpu::active() == cpu::Path::avx512)
        return exponentialSumAvx512(values, size, largest);
#endif
    float block[kSoftmaxLanes];
    if (size < kSoftmaxLanes) {
        std::fill(std::begin(block), std::end(block), kNegInf);
        std::copy(values, values + size, block);
        values = block;
        size = kSoftmaxLanes;
    }
    // The AVX2 copy makes the same roundings as the portable body (no fused multiply-adds).
    return cpu::onActivePath<exponentialSumBody>(values, size, &largest);
}

// Writes the log-softmax of the `size` values at `source` (divided by the temperature first)
// to `out`, which may be `source`. Reading the values where they lie rather than from a copy
// just made matters for short frames: a vector load over values still on their way to memory
// waits for them, which costs a short frame more than its arithmetic.
void logSoftmaxInto(const float* source, std::size_t size, float* out, std::int64_t blankId,
                    float temperature, float blankBias) {
    if (size == 0) {
        return;
    }
    const float* values = source;
    if (temperature != 1.0f) {
        for (std::size_t i = 0; i < size; ++i) {
            out[i] = source[i] / temperature;
        }
        values = out;
    }
    float m = values[0];
    const double sum = frameExponentialSum(values, size, m);
    const auto shift = static_cast<float>(m + std::log(sum));
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = values[i] - shift;
    }
    if (blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(size)) {
        out[static_cast<std::size_t>(blankId)] -= blankBias;
    }
}

// The log-softmax of `count` frames of `size` values, frame t at source + t * stride, each into
// a vector of its own at the end of `frames`: the largest values and sums of every frame first,
// then their logarithms, then the values. A frame alone is a chain of dependent steps (reduce,
// exponentials, reduce, logarithm); done side by side, the frames' chains overlap.
void logSoftmaxFrames(const float* source, std::int64_t stride, std::size_t count, std::size_t size,
                      LogProbMatrix& frames, std::int64_t blankId, float temperature,
                      float blankBias) {
    if (temperature != 1.0f || size == 0) {
        for (std::size_t t = 0; t < count; ++t) {
            frames.emplace_back(size);
            logSoftmaxInto(source + static_cast<std::int64_t>(t) * stride, size,
                           frames.back().data(), blankId, temperature, blankBias);
        }
        return;
    }
    std::vector<float> largest(count);
    std::vector<double> sums(count);
    for (std::size_t t = 0; t < count; ++t) {
        const float* values = source + static_cast<std::int64_t>(t) * stride;
        float m = values[0];
        sums[t] = frameExponentialSum(values, size, m);
        largest[t] = m;
    }
    for (std::size_t t = 0; t < count; ++t) {
        largest[t] = static_cast<float>(largest[t] + std::log(sums[t]));
    }
    const bool biased =
        blankBias != 0.0f && blankId >= 0 && blankId < static_cast<std::int64_t>(size);
    for (std::size_t t = 0; t < count; ++t) {
        const float* values = source + static_cast<std::int64_t>(t) * stride;
        const float shift = largest[t];
        auto& out = frames.emplace_back(size);
        for (std::size_t i = 0; i < size; ++i) {
            out[i] = values[i] - shift;
        }
        if (biased) {
            out[static_cast<std::size_t>(blankId)] -= blankBias;
        }
    }
}

// The logarithm of the mean of the two probabilities, element by element, written over `a`
// (which keeps the shorter length). The larger value's own exponential is e^0 = 1 exactly, so it
// is not computed: the same bits as taking both.
void averageInto(std::vector<float>& a, const std::vector<float>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const float ai = a[i];
        const float bi = b[i];
        const float x = std::max(ai, bi);
        if (x == kNegInf) {
            a[i] = kNegInf;
            continue;
        }
        const bool finite = std::isfinite(x);
        const float ea = finite && ai == x ? 1.0f : std::exp(ai - x);
        const float eb = finite && bi == x ? 1.0f : std::exp(bi - x);
        a[i] = std::log(ea + eb) + x - kLn2;
    }
    a.resize(n);
}

// A one-value Int32 input kept by the calling thread for its next window (`kept`): an array's
// first use by the model layer costs a system call, more than the rest of a window's
// bookkeeping. One still held elsewhere is not reused.
MLMultiArrayPtr scalarInt32(MLMultiArrayPtr& kept, std::int64_t value) {
    if (!kept || kept.use_count() > 1) {
        kept = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    }
    kept->setNumber(0, static_cast<double>(value));
    return kept;
}

}  // namespace

void CtcKeywordSpotter::loadModels(CtcModels set) {
    blankId = static_cast<std::int64_t>(set.vocabulary.size());
    models = std::move(set);
}

void CtcKeywordSpotter::requireModels() const {
    if (!models.melSpectrogram || !models.encoder) {
        throw ASRError::notInitialized();
    }
}

LogProbMatrix CtcKeywordSpotter::applyLogSoftmax(const LogProbMatrix& raw, std::int64_t blankId,
                                                 float temperature, float blankBias) {
    LogProbMatrix out;
    out.reserve(raw.size());
    for (const auto& frame : raw) {
        out.emplace_back(frame.size());
        logSoftmaxInto(frame.data(), frame.size(), out.back().data(), blankId, temperature,
                       blankBias);
    }
    return out;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbs(
    const std::vector<float>& samples) const {
    requireModels();
    const int count = static_cast<int>(
        std::min<std::size_t>(samples.size(), static_cast<std::size_t>(maxModelSamples)));
    bool half = false;
    bool batched = false;
    const auto& inputs = models.melSpectrogram->modelDescription().inputDescriptionsByName;
    if (const auto it = inputs.find("audio");
        it != inputs.end() && it->second.type == MLFeatureType::multiArray) {
        half = it->second.dataType == MLMultiArrayDataType::float16;
        batched = it->second.shape.size() == 2;
    }
    std::vector<std::int64_t> audioShape{maxModelSamples};
    if (batched) {
        audioShape.insert(audioShape.begin(), 1);
    }
    // The front end's input is a megabyte. A full window of Float32 audio is the caller's own
    // samples, read in place (the model only reads its inputs). Anything else is copied, into
    // an array each thread keeps: made afresh for every window it would be new memory from the
    // system, whose page faults cost more than the model; the tail past the samples is zeroed
    // again, and an array someone still holds is not reused.
    const auto audioType = half ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
    MLMultiArrayPtr audio;
    if (!half && count == maxModelSamples) {
        audio = MLMultiArray::wrap(const_cast<float*>(samples.data()), audioShape, audioType,
                                   MLMultiArray::contiguousStrides(audioShape), [](void*) {});
    } else {
        thread_local MLMultiArrayPtr reusable;
        if (!reusable || reusable.use_count() > 1 || reusable->shape() != audioShape ||
            reusable->dataType() != audioType) {
            reusable = MLMultiArray::make(audioShape, audioType);
        } else if (half) {
            for (std::int64_t i = count; i < maxModelSamples; ++i) {
                reusable->setNumber(i, 0.0);
            }
        } else {
            std::fill(reusable->data<float>() + count, reusable->data<float>() + maxModelSamples,
                      0.0f);
        }
        audio = reusable;
        if (half) {
            for (int i = 0; i < count; ++i) {
                audio->setNumber(i, samples[static_cast<std::size_t>(i)]);
            }
        } else {
            std::copy_n(samples.begin(), count, audio->data<float>());
        }
    }
    if (debugMode) {
        float absMax = 0;
        double sum = 0;
        for (int i = 0; i < count; ++i) {
            absMax = std::max(absMax, std::fabs(samples[static_cast<std::size_t>(i)]));
            sum += samples[static_cast<std::size_t>(i)];
        }
        logger.debug("  Audio input: count=" + std::to_string(count) + "/" +
                     std::to_string(maxModelSamples) + ", abs_max=" + formatFixed(absMax, 4) +
                     ", mean=" + formatFixed(count > 0 ? sum / count : std::nan(""), 6));
        std::string mid;
        for (int i = count / 2; i < std::min(count, count / 2 + 5); ++i) {
            mid += (mid.empty() ? "" : ", ") + formatFixed(samples[static_cast<std::size_t>(i)], 4);
        }
        logger.debug("  mid_5=[" + mid + "]");
    }
    thread_local MLMultiArrayPtr keptAudioLength;
    thread_local MLMultiArrayPtr keptMelLength;
    const MLDictionaryFeatureProvider melInput(
        {{"audio", MLFeatureValue::multiArray(audio)},
         {"audio_length", MLFeatureValue::multiArray(scalarInt32(keptAudioLength, count))}});
    const auto melOutput = models.melSpectrogram->prediction(melInput, MLPredictionOptions{});
    const auto features = melOutput->multiArray("melspectrogram_features");
    if (!features) {
        throw ASRError::processingFailed(
            "Missing melspectrogram_features from CTC MelSpectrogram model");
    }
    const auto& featureShape = features->shape();
    std::optional<std::int64_t> melLength;
    if (const auto length = melOutput->multiArray("mel_length"); length && length->count() > 0) {
        melLength = static_cast<std::int64_t>(length->numberAt(0));
    } else if (!featureShape.empty()) {
        melLength = featureShape.back();
    }
    if (featureShape.size() == 4) {
        melLength = featureShape[2];
    }
    if (debugMode) {
        logger.debug("Mel features shape: " + shape(featureShape) + ", mel_length: " +
                     (melLength ? std::to_string(*melLength) : std::string("nil")));
    }
    const std::int64_t length =
        melLength ? *melLength : (featureShape.empty() ? 0 : featureShape.back());
    if (length < 1 || length > std::numeric_limits<std::int32_t>::max()) {
        throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    }
    std::map<std::string, MLFeatureValue> encoderFeatures{
        {"melspectrogram_features", MLFeatureValue::multiArray(features)},
        {"mel_length", MLFeatureValue::multiArray(scalarInt32(keptMelLength, length))}};
    try {
        thread_local MLMultiArrayPtr keptOne;
        if (!keptOne || keptOne.use_count() > 1) {
            keptOne = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
        }
        keptOne->setNumber(0, 1.0);
        encoderFeatures.emplace("input_1", MLFeatureValue::multiArray(keptOne));
    } catch (const std::exception&) {
        // Only some encoders take it; one that cannot be made is left out.
    }
    const auto encoderOutput = models.encoder->prediction(
        MLDictionaryFeatureProvider(std::move(encoderFeatures)), MLPredictionOptions{});
    const auto raw = encoderOutput->multiArray("ctc_head_raw_output");
    const auto post = encoderOutput->multiArray("ctc_head_output");
    if (debugMode) {
        logger.debug(std::string("CTC outputs available: ctc_head_raw_output=") +
                     (raw ? "true" : "false") + ", ctc_head_output=" + (post ? "true" : "false"));
    }
    const auto chosen = raw ? raw : post;
    if (!chosen) {
        throw ASRError::processingFailed(
            "Missing CTC head output from encoder model (expected ctc_head_raw_output or "
            "ctc_head_output)");
    }
    const auto& outShape = chosen->shape();
    if (debugMode) {
        logger.debug("CTC raw output shape: " + shape(outShape));
        logger.debug(std::string("Using output: ") +
                     (raw ? "ctc_head_raw_output (raw logits)" : "ctc_head_output (post-softmax)"));
    }
    if (outShape.size() != 3 && outShape.size() != 4) {
        throw ASRError::processingFailed("Unexpected CTC output rank: " + shape(outShape));
    }
    const bool timeFirst = outShape.size() == 3;
    const std::int64_t T = timeFirst ? outShape[1] : outShape[3];
    const std::int64_t V = timeFirst ? outShape[2] : outShape[1];
    LogProbMatrix frames;
    if (T > 0 && V > 0 && outShape[0] > 0 && (timeFirst || outShape[2] > 0)) {
        // Element [0, t, v] or [0, v, 0, t] through the array's own strides.
        const auto& st = chosen->strides();
        const std::int64_t tStride = timeFirst ? st[1] : st[3];
        const std::int64_t vStride = timeFirst ? st[2] : st[1];
        const float* f32 =
            chosen->dataType() == MLMultiArrayDataType::float32 ? chosen->data<float>() : nullptr;
        frames.reserve(static_cast<std::size_t>(T));
        if (f32 && vStride == 1) {
            // Straight from the model's output into the frames.
            logSoftmaxFrames(f32, tStride, static_cast<std::size_t>(T), static_cast<std::size_t>(V),
                             frames, blankId, temperature, blankBias);
        }
        for (std::int64_t t = f32 && vStride == 1 ? T : 0; t < T; ++t) {
            std::vector<float> frame(static_cast<std::size_t>(V));
            for (std::int64_t v = 0; v < V; ++v) {
                frame[static_cast<std::size_t>(v)] =
                    f32 ? f32[t * tStride + v * vStride]
                        : static_cast<float>(
                              chosen->numberAt(timeFirst ? std::vector<std::int64_t>{0, t, v}
                                                         : std::vector<std::int64_t>{0, v, 0, t}));
            }
            logSoftmaxInto(frame.data(), frame.size(), frame.data(), blankId, temperature,
                           blankBias);
            frames.push_back(std::move(frame));
        }
    }
    const int total = static_cast<int>(frames.size());
    int kept = total;
    if (total > 0 && count < maxModelSamples) {
        const double samplesPerFrame = static_cast<double>(maxModelSamples) / total;
        const double validFrames = std::ceil(count / samplesPerFrame);
        kept = std::max(1, static_cast<int>(std::min<double>(total, validFrames)));
        if (debugMode) {
            logger.debug("[DEBUG] Trimming CTC frames:");
            logger.debug("[DEBUG]   totalFrames=" + std::to_string(total) +
                         ", sampleCount=" + std::to_string(count) +
                         ", maxModelSamples=" + std::to_string(maxModelSamples));
            logger.debug("[DEBUG]   samplesPerFrame=" + formatFixed(samplesPerFrame, 2) +
                         ", validFrames=" + std::to_string(static_cast<long long>(validFrames)) +
                         ", clampedFrames=" + std::to_string(kept));
        }
        frames.resize(static_cast<std::size_t>(kept));
    }
    if (debugMode) {
        logger.debug(
            "Log-probs: " + std::to_string(kept) + " frames (total: " + std::to_string(total) +
            "), vocab size: " + std::to_string(frames.empty() ? 0 : frames.front().size()));
    }
    const double frameDuration = kept > 0 ? static_cast<double>(count) / kept / sampleRate : 0.0;
    return {std::move(frames), frameDuration, kept, count};
}

LogProbMatrix CtcKeywordSpotter::joinChunks(std::vector<CtcLogProbResult> chunks,
                                            std::int64_t overlapFrames) {
    std::size_t frameCount = 0;
    for (const auto& chunk : chunks)
        frameCount += chunk.logProbs.size();
    LogProbMatrix merged;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        auto& frames = chunks[c].logProbs;
        if (frames.empty()) {
            continue;
        }
        if (c == 0) {
            merged = std::move(frames);
            merged.reserve(frameCount);
            continue;
        }
        const auto n =
            std::min<std::int64_t>(static_cast<std::int64_t>(merged.size()), overlapFrames);
        const auto m = std::min<std::int64_t>(static_cast<std::int64_t>(frames.size()), n);
        const auto base = static_cast<std::int64_t>(merged.size()) - m;
        for (std::int64_t k = 0; k < m; ++k) {
            averageInto(merged[static_cast<std::size_t>(base + k)],
                        frames[static_cast<std::size_t>(k)]);
        }
        merged.insert(merged.end(), std::make_move_iterator(frames.begin() + m),
                      std::make_move_iterator(frames.end()));
    }
    return merged;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(
    const std::vector<float>& samples) const {
    requireModels();
    const auto total = static_cast<std::int64_t>(samples.size());
    const std::int64_t size = maxModelSamples;
    const std::int64_t overlap = chunkOverlapSamples;
    const std::int64_t stride = size - overlap;
    std::vector<std::pair<std::int64_t, std::int64_t>> plan;
    for (std::int64_t start = 0;;) {
        const std::int64_t end = start + size;
        plan.emplace_back(start, std::min(end, total));
        if (end >= total) {
            break;
        }
        start += stride;
        if (start >= total) {
            break;
        }
    }
    const auto seconds = [&](double v) { return formatFixed(v / sampleRate, 2); };
    if (debugMode) {
        logger.debug("=== Chunked CTC Processing ===");
        logger.debug("Total samples: " + std::to_string(total) + " (" + seconds(total) + "s)");
        logger.debug("Chunk size: " + std::to_string(size) + ", overlap: " +
                     std::to_string(overlap) + ", stride: " + std::to_string(stride));
        logger.debug("Number of chunks: " + std::to_string(plan.size()));
    }
    std::vector<CtcLogProbResult> results;
    results.reserve(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        const auto [start, end] = plan[i];
        if (debugMode) {
            logger.debug("  Chunk " + std::to_string(i + 1) + "/" + std::to_string(plan.size()) +
                         ": samples [" + std::to_string(start) + "-" + std::to_string(end) +
                         "] = [" + seconds(start) + "-" + seconds(end) + "s]");
        }
        results.push_back(
            computeLogProbs(std::vector<float>(samples.begin() + start, samples.begin() + end)));
        if (debugMode) {
            logger.debug("    -> " + std::to_string(results.back().totalFrames) +
                         " frames, frameDuration=" + formatFixed(results.back().frameDuration, 4) +
                         "s");
        }
    }
    if (results.empty() || !(results.front().frameDuration > 0)) {
        return {};
    }
    const double duration = results.front().frameDuration;
    const double overlapValue = static_cast<double>(overlap) / sampleRate / duration;
    const std::int64_t overlapFrames =
        std::isfinite(overlapValue) ? static_cast<std::int64_t>(overlapValue) : 0;
    LogProbMatrix merged = joinChunks(std::move(results), overlapFrames);
    if (debugMode) {
        logger.debug("Concatenated: " + std::to_string(merged.size()) + " total frames");
        logger.debug("Overlap frames averaged: " + std::to_string(overlapFrames) + " per boundary");
        logger.debug("==============================");
    }
    const int count = static_cast<int>(merged.size());
    return {std::move(merged), duration, count, static_cast<int>(total)};
}

std::vector<CtcKeywordSpotter::KeywordDetection> CtcKeywordSpotter::spotTerms(
    const LogProbMatrix& logProbs, double frameDuration, int totalFrames,
    const CustomVocabularyContext& vocabulary, std::optional<float> minScore) const {
    // The terms long enough to spot, aligned all at once; their detections in term order.
    std::vector<const CustomVocabularyTerm*> spotted;
    std::vector<const std::vector<std::int64_t>*> keywords;
    std::vector<float> thresholds;
    for (const auto& term : vocabulary.terms) {
        const int characters = termtext::characterCount(term.text);
        if (characters < vocabulary.minTermLength) {
            if (debugMode) {
                logger.debug("  Skipping '" + term.text + "': too short (" +
                             std::to_string(characters) + " < " +
                             std::to_string(vocabulary.minTermLength) + " chars)");
            }
            continue;
        }
        const auto& ids = term.ctcTokenIds ? term.ctcTokenIds : term.tokenIds;
        if (!ids || ids->empty()) {
            continue;
        }
        spotted.push_back(&term);
        keywords.push_back(&*ids);
        thresholds.push_back(
            minScore ? *minScore - static_cast<float>(std::max<std::size_t>(ids->size(), 3) - 3)
                     : ContextBiasingConstants::defaultSpotterMinScore);
    }
    const auto found =
        CtcDPAlgorithm::findOccurrencesForEach(logProbs, keywords, true, blankId, thresholds);
    std::vector<KeywordDetection> detections;
    for (std::size_t i = 0; i < spotted.size(); ++i) {
        for (const auto& o : found[i]) {
            detections.push_back({*spotted[i], o.score, totalFrames, o.startFrame, o.endFrame,
                                  o.startFrame * frameDuration, o.endFrame * frameDuration});
        }
    }
    return detections;
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywords(
    const std::vector<float>& samples, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
    if (samples.empty()) {
        return {};
    }
    CtcLogProbResult run = static_cast<std::int64_t>(samples.size()) > maxModelSamples
                               ? computeLogProbsChunked(samples)
                               : computeLogProbs(samples);
    if (run.logProbs.empty()) {
        return {};
    }
    auto detections =
        spotTerms(run.logProbs, run.frameDuration, run.totalFrames, vocabulary, minScore);
    return {std::move(detections), std::move(run.logProbs), run.frameDuration, run.totalFrames};
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const LogProbMatrix& logProbs, double frameDuration, const CustomVocabularyContext& vocabulary,
    std::optional<float> minScore) const {
    if (logProbs.empty()) {
        return {};
    }
    const int frames = static_cast<int>(logProbs.size());
    return {spotTerms(logProbs, frameDuration, frames, vocabulary, minScore), logProbs,
            frameDuration, frames};
}

CtcKeywordSpotter::WindowScore CtcKeywordSpotter::scoreTokensInWindow(
    const LogProbMatrix& logProbs, const std::vector<std::int64_t>& tokenIds, int startFrame,
    int endFrame) const {
    const int lo = std::max(startFrame, 0);
    const int hi = std::min(static_cast<int>(logProbs.size()), endFrame);
    if (tokenIds.empty() || hi <= lo) {
        return {lo, lo, kNegInf};
    }
    const int N = static_cast<int>(tokenIds.size());
    if (hi - lo < N) {
        return {lo, lo, kNegInf};
    }
    const auto k = CtcDPAlgorithm::fillCompletions(
        logProbs, tokenIds, blankId, static_cast<std::size_t>(lo), static_cast<std::size_t>(hi));
    float best = CtcDPAlgorithm::kUnreachable;
    std::size_t row = 0;
    for (auto r = static_cast<std::size_t>(N); r < k.score.size(); ++r) {
        if (k.score[r] > best) {
            best = k.score[r];
            row = r;
        }
    }
    const int count = CtcDPAlgorithm::nonWildcardCount(tokenIds);
    const float score = count > 0 ? best / static_cast<float>(count) : best;
    return {lo + k.start[row], lo + k.end[row], score};
}

}  // namespace murmeltide
