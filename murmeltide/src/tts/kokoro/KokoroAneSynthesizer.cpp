/*
 * Turns token ids and two style vectors into audio samples by chaining seven model stages: albert,
 * postAlbert, alignment, prosody, noise, vocoder and tail. Each stage's outputs are copied into
 * fresh arrays of the precision the next stage is fed, mostly float16, with float32 for the noise
 * and tail inputs. Between stages the previous provider is dropped where it is no longer needed
 * and the stop token is polled. The stage order is fixed by the data, since each stage consumes
 * arrays made by earlier ones, and a failure at any point leaves by exception, so no partial
 * result is returned.
 */
#include "murmeltide/tts/kokoro/KokoroAneSynthesizer.hpp"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/MLFeatureProvider.hpp"

namespace murmeltide::tts {

namespace {

using Shape = std::vector<std::int64_t>;
using Inputs = std::map<std::string, MLMultiArrayPtr>;

// Cancellation is cooperative: it is noticed only where this is called, so a prediction already
// running is not interrupted by it.
void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw CancellationError();
}

// Whether the strides are the row-major ones, ignoring dimensions of size 0 or 1.
bool isContiguous(const MLMultiArray& a) {
    const Shape& shape = a.shape();
    const Shape& strides = a.strides();
    if (shape.size() != strides.size())
        return false;
    std::int64_t expected = 1;
    for (std::size_t i = shape.size(); i-- > 0;) {
        // A dimension of size 0 or 1 never advances the pointer, so its stride is irrelevant.
        // Shape {2, 1, 3} with strides {3, 99, 1} passes: the last dimension needs 1, the middle
        // one is skipped, and the first needs 3.
        if (shape[i] <= 1)
            continue;
        if (strides[i] != expected)
            return false;
        expected *= shape[i];
    }
    return true;
}

void halvesFromFloats(const float* in, std::uint16_t* out, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = floatToHalf(in[i]);
}
void floatsFromHalves(const std::uint16_t* in, float* out, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i)
        out[i] = halfToFloat(in[i]);
}

// Flattens an array to float32 whatever its element type. Contiguous float32 and float16 buffers
// are read in bulk; padded layouts and other types go through numberAt one element at a time,
// which is slower but does not assume how the memory is laid out.
std::vector<float> readFloats(const MLMultiArray& a) {
    std::vector<float> out(static_cast<std::size_t>(a.count()));
    if (out.empty())
        return out;
    if (isContiguous(a) && a.dataType() == MLMultiArrayDataType::float32)
        std::memcpy(out.data(), a.dataPointer(), out.size() * sizeof(float));
    else if (isContiguous(a) && a.dataType() == MLMultiArrayDataType::float16)
        floatsFromHalves(a.data<std::uint16_t>(), out.data(), a.count());
    else
        for (std::int64_t i = 0; i < a.count(); ++i)
            out[static_cast<std::size_t>(i)] = static_cast<float>(a.numberAt(i));
    return out;
}

MLMultiArrayPtr copyTo(const MLMultiArray& source, MLMultiArrayDataType type) {
    MLMultiArrayPtr target = MLMultiArray::make(source.shape(), type);
    const std::int64_t n = source.count();
    // Layout is tested before type because the bulk branches below read the source as one unbroken
    // run. On a padded source they would pick up the gaps between rows as if they were values.
    if (!isContiguous(source)) {
        for (std::int64_t i = 0; i < n; ++i)
            target->setNumber(i, static_cast<float>(source.numberAt(i)));
    } else if (source.dataType() == type) {
        std::memcpy(target->dataPointer(), source.dataPointer(), n * elementSize(type));
    } else if (type == MLMultiArrayDataType::float16 &&
               source.dataType() == MLMultiArrayDataType::float32) {
        halvesFromFloats(source.data<float>(), target->data<std::uint16_t>(), n);
    } else if (type == MLMultiArrayDataType::float32 &&
               source.dataType() == MLMultiArrayDataType::float16) {
        floatsFromHalves(source.data<std::uint16_t>(), target->data<float>(), n);
    } else {
        for (std::int64_t i = 0; i < n; ++i)
            target->setNumber(i, static_cast<float>(source.numberAt(i)));
    }
    return target;
}

// The loop length comes from the shape, not from the vector, so values must hold at least as many
// elements as the shape describes. The float and int builders below copy values.size() elements
// instead, so there the vector must not be longer than the shape.
MLMultiArrayPtr halfArray(const Shape& shape, const std::vector<float>& values) {
    MLMultiArrayPtr a = MLMultiArray::make(shape, MLMultiArrayDataType::float16);
    halvesFromFloats(values.data(), a->data<std::uint16_t>(), a->count());
    return a;
}
MLMultiArrayPtr floatArray(const Shape& shape, const std::vector<float>& values) {
    MLMultiArrayPtr a = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
    std::memcpy(a->dataPointer(), values.data(), values.size() * sizeof(float));
    return a;
}
MLMultiArrayPtr intArray(const Shape& shape, const std::vector<std::int32_t>& values) {
    MLMultiArrayPtr a = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    std::memcpy(a->dataPointer(), values.data(), values.size() * sizeof(std::int32_t));
    return a;
}

// Runs one stage and records its duration in milliseconds. The model is fetched before the clock
// starts and outside the try block, so fetching it does not count as prediction time and its
// errors reach the caller unchanged.
MLFeatureProviderPtr runStage(KokoroAneStage stage, const KokoroAneModelStore& store,
                              const Inputs& inputs, KokoroAneStageTimings& timings) {
    const MLModelPtr model = store.model(stage);
    std::map<std::string, MLFeatureValue> features;
    for (const auto& [name, array] : inputs)
        features.emplace(name, MLFeatureValue::multiArray(array));
    const MLDictionaryFeatureProvider provider(std::move(features));
    const auto started = std::chrono::steady_clock::now();
    MLFeatureProviderPtr out;
    try {
        out = model->prediction(provider);
    } catch (const CancellationError&) {
        // Must stay ahead of the general handler, so that a cancelled prediction reaches the
        // caller as a cancellation and is not reported as a failed one.
        throw;
    } catch (const std::exception& e) {
        throw KokoroAneError::predictionFailed(std::string(kokoroAneStage::rawValue(stage)),
                                               e.what());
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    // Indexed by the numeric value of the stage, so the order here has to match the enumerators of
    // KokoroAneStage. Reordering either one alone would file times under the wrong stage. A stage
    // that throws leaves its field untouched.
    double* field[] = {&timings.albert, &timings.postAlbert, &timings.alignment, &timings.prosody,
                       &timings.noise,  &timings.vocoder,    &timings.tail};
    *field[static_cast<int>(stage)] = ms;
    return out;
}

MLMultiArrayPtr requireOutput(const MLFeatureProvider& outputs, const std::string& name,
                              KokoroAneStage stage) {
    // A missing output is turned into an error naming the stage and the array, so callers can
    // dereference the result without a null check.
    MLMultiArrayPtr array = outputs.multiArray(name);
    if (!array)
        throw KokoroAneError::unexpectedOutputShape(std::string(kokoroAneStage::rawValue(stage)),
                                                    "MLMultiArray for '" + name + "'", "nil");
    return array;
}

// Copies even when the output is float16 already, so the result has storage of its own and the
// stage's provider can be released straight afterwards.
MLMultiArrayPtr halfOutput(const MLFeatureProvider& outputs, const std::string& name,
                           KokoroAneStage stage) {
    return copyTo(*requireOutput(outputs, name, stage), MLMultiArrayDataType::float16);
}

// Rounded half away from zero, at least one frame each. A value that is not finite or that
// leaves the 32-bit range is a broken model, not a duration.
std::vector<std::int32_t> durationsOf(const std::vector<float>& raw, long long& sum) {
    std::vector<std::int32_t> out;
    out.reserve(raw.size());
    sum = 0;
    for (float v : raw) {
        // Rounding is done in double because the largest 32-bit integer has no exact float form;
        // in double both range limits compare exactly. NaN and infinity survive the rounding and
        // are caught by the isfinite test before the cast, which would be undefined for them.
        const double r = std::round(static_cast<double>(v));
        if (!std::isfinite(r) || r > std::numeric_limits<std::int32_t>::max() ||
            r < std::numeric_limits<std::int32_t>::min())
            throw KokoroAneError::predictionFailed(
                "postAlbert", "duration " + std::to_string(v) + " is not a frame count");
        // Raw values 0.2, 2.5 and 3.4 round to 0, 3 and 3, and the minimum lifts the first to 1,
        // giving a sum of 7. The sum is kept in a wider type than the single durations.
        const auto d = std::max<std::int32_t>(1, static_cast<std::int32_t>(r));
        out.push_back(d);
        sum += d;
    }
    return out;
}

}  // namespace

namespace KokoroAneSynthesizer {

KokoroAneSynthesisResult synthesize(const std::vector<std::int32_t>& inputIds,
                                    const std::vector<float>& styleS,
                                    const std::vector<float>& styleTimbre,
                                    const KokoroAneModelStore& store, float speed,
                                    std::stop_token stop) {
    // Both vectors are copied into arrays of shape {1, 128} below, and the builders do not compare
    // lengths themselves, so a wrong size has to be rejected here.
    if (styleS.size() != 128)
        throw KokoroAneError::invalidVoicePack("style_s must be length 128, got " +
                                               std::to_string(styleS.size()));
    if (styleTimbre.size() != 128)
        throw KokoroAneError::invalidVoicePack("style_timbre must be length 128, got " +
                                               std::to_string(styleTimbre.size()));
    checkStop(stop);
    KokoroAneSynthesisResult result;
    const auto T = static_cast<std::int64_t>(inputIds.size());
    const MLMultiArrayPtr ids = intArray({1, T}, inputIds);
    const MLMultiArrayPtr mask = intArray({1, T}, std::vector<std::int32_t>(inputIds.size(), 1));
    const MLMultiArrayPtr styleSHalf = halfArray({1, 128}, styleS);
    // The timbre is needed in two precisions: float32 for the noise stage and float16 for the
    // vocoder.
    const MLMultiArrayPtr timbreFloat = floatArray({1, 128}, styleTimbre);
    const MLMultiArrayPtr timbreHalf = halfArray({1, 128}, styleTimbre);
    const MLMultiArrayPtr speedHalf = halfArray({1}, {speed});
    KokoroAneStageTimings& t = result.timings;
    using S = KokoroAneStage;

    auto albert = runStage(S::albert, store, {{"input_ids", ids}, {"attention_mask", mask}}, t);
    const MLMultiArrayPtr bertDur = halfOutput(*albert, "bert_dur", S::albert);
    albert.reset();
    checkStop(stop);

    auto post = runStage(S::postAlbert, store,
                         {{"bert_dur", bertDur},
                          {"input_ids", ids},
                          {"style_s", styleSHalf},
                          {"speed", speedHalf},
                          {"attention_mask", mask}},
                         t);
    const std::vector<float> rawDurations =
        readFloats(*requireOutput(*post, "duration", S::postAlbert));
    const MLMultiArrayPtr d = halfOutput(*post, "d", S::postAlbert);
    const MLMultiArrayPtr tEn = halfOutput(*post, "t_en", S::postAlbert);
    post.reset();
    long long frames = 0;
    const std::vector<std::int32_t> durations = durationsOf(rawDurations, frames);
    // The cap applies to the clamped sum, so the one-frame minimum counts towards it. Checking
    // here rejects an overlong utterance before the five remaining stages are run.
    if (frames > KokoroAneConstants::maxAcousticFrames)
        throw KokoroAneError::acousticFramesExceedCap(frames,
                                                      KokoroAneConstants::maxAcousticFrames);
    const MLMultiArrayPtr predDur =
        intArray({1, static_cast<std::int64_t>(durations.size())}, durations);
    checkStop(stop);

    auto align = runStage(S::alignment, store, {{"pred_dur", predDur}, {"d", d}, {"t_en", tEn}}, t);
    const MLMultiArrayPtr en = halfOutput(*align, "en", S::alignment);
    const MLMultiArrayPtr asr = halfOutput(*align, "asr", S::alignment);
    align.reset();
    checkStop(stop);

    auto prosody = runStage(S::prosody, store, {{"en", en}, {"style_s", styleSHalf}}, t);
    // These two are kept as the model returned them, because F0 is converted twice: to float32 for
    // the noise stage and to float16 for the vocoder. N goes to the vocoder alone.
    const MLMultiArrayPtr f0 = requireOutput(*prosody, "F0", S::prosody);
    const MLMultiArrayPtr n = requireOutput(*prosody, "N", S::prosody);
    const MLMultiArrayPtr f0Float = copyTo(*f0, MLMultiArrayDataType::float32);
    checkStop(stop);

    auto noise =
        runStage(S::noise, store, {{"F0_curve", f0Float}, {"style_timbre", timbreFloat}}, t);
    const MLMultiArrayPtr x0 = halfOutput(*noise, "x_source_0", S::noise);
    const MLMultiArrayPtr x1 = halfOutput(*noise, "x_source_1", S::noise);
    noise.reset();
    const MLMultiArrayPtr f0Half = copyTo(*f0, MLMultiArrayDataType::float16);
    const MLMultiArrayPtr nHalf = copyTo(*n, MLMultiArrayDataType::float16);
    prosody.reset();
    checkStop(stop);

    auto vocoder = runStage(S::vocoder, store,
                            {{"asr", asr},
                             {"F0_curve", f0Half},
                             {"N_pred", nHalf},
                             {"x_source_0", x0},
                             {"x_source_1", x1},
                             {"style_timbre", timbreHalf}},
                            t);
    const MLMultiArrayPtr xPre =
        copyTo(*requireOutput(*vocoder, "x_pre", S::vocoder), MLMultiArrayDataType::float32);
    vocoder.reset();
    checkStop(stop);

    auto tail = runStage(S::tail, store, {{"x_pre", xPre}}, t);
    result.samples = readFloats(*requireOutput(*tail, "audio", S::tail));
    result.sampleRate = KokoroAneConstants::outputSampleRate;
    result.encoderTokens = T;
    // The total of the clamped durations handed to the alignment stage, not a figure derived from
    // the number of samples.
    result.acousticFrames = frames;
    return result;
}

}  // namespace KokoroAneSynthesizer

}  // namespace murmeltide::tts
