/*
 * Synthesizes one chunk of text, from token ids to waveform samples. The text and style tensors go
 * through the duration predictor and the text encoder; the predicted duration sets the size of a
 * random latent, which the vector estimator refines step by step and the vocoder turns into audio.
 * Helpers convert between vectors and model arrays, check shapes, time each prediction and give
 * failures a common error type. Models are fetched from the store when their stage begins, so an
 * unload in between makes the next fetch fail. A stop request takes effect between predictions,
 * not within one.
 */
#include "murmeltide/tts/supertonic/Supertonic3Synthesizer.hpp"

#include <sys/random.h>

#include <Eigen/Core>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>

#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/tts/supertonic/Supertonic3ModelStore.hpp"

namespace murmeltide::tts {

using Shape = std::vector<std::int64_t>;

// Adds up the stage times so that the manager can report one total for all chunks.
Supertonic3StageTimings& Supertonic3StageTimings::operator+=(
    const Supertonic3StageTimings& o) noexcept {
    durationPredictor += o.durationPredictor;
    textEncoder += o.textEncoder;
    vectorEstimator += o.vectorEstimator;
    vocoder += o.vocoder;
    return *this;
}

// ---- arrays ----------------------------------------------------------------------------------

namespace {

// The shape's product, or -1 when a dimension is negative or the product overflows.
std::int64_t elementCount(const Shape& shape) {
    // Starting from 1 makes an empty shape count as one element, and a zero dimension gives 0. The
    // overflow test divides before the multiplication happens, since signed overflow would be
    // undefined; d > 0 guards that division.
    std::int64_t n = 1;
    for (std::int64_t d : shape) {
        if (d < 0 || (d > 0 && n > std::numeric_limits<std::int64_t>::max() / d))
            return -1;
        n *= d;
    }
    return n;
}

template <class T>
MLMultiArrayPtr makeArray(const std::vector<T>& values, const Shape& shape,
                          MLMultiArrayDataType type, const char* name) {
    // An invalid shape yields -1, which no vector size equals, so it is refused by the same
    // comparison as a wrong length.
    const std::int64_t expected = elementCount(shape);
    if (expected != static_cast<std::int64_t>(values.size()))
        throw Supertonic3Error::invalidTensorShape(
            name, std::to_string(expected) + " (shape " + shapeDescription(shape) + ")",
            std::to_string(values.size()));
    MLMultiArrayPtr array = MLMultiArray::make(shape, type);
    // The values are copied, so the vector may go away afterwards. The size check above is what
    // keeps this copy within the array.
    if (!values.empty())
        std::memcpy(array->dataPointer(), values.data(), values.size() * sizeof(T));
    return array;
}

}  // namespace

MLMultiArrayPtr Supertonic3MultiArray::makeFloat32(const std::vector<float>& values,
                                                   const Shape& shape) {
    return makeArray(values, shape, MLMultiArrayDataType::float32, "makeFloat32");
}

MLMultiArrayPtr Supertonic3MultiArray::makeInt32(const std::vector<std::int32_t>& values,
                                                 const Shape& shape) {
    return makeArray(values, shape, MLMultiArrayDataType::int32, "makeInt32");
}

// Contiguous half floats are converted directly from their 16-bit patterns; other types and
// layouts go through the array's own conversion.
std::vector<float> Supertonic3MultiArray::toFloatArray(const MLMultiArray& array) {
    if (array.dataType() == MLMultiArrayDataType::float16 && array.isContiguous()) {
        std::vector<float> out(static_cast<std::size_t>(array.count()));
        const auto* halves = array.data<std::uint16_t>();
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = halfToFloat(halves[i]);
        return out;
    }
    return array.toFloatVector();
}

// ---- noise -----------------------------------------------------------------------------------

namespace {

// Fills the whole buffer or throws. getrandom may deliver fewer bytes than asked for, so the loop
// carries on from where it stopped, and a call interrupted by a signal is simply repeated.
void readRandom(unsigned char* out, std::size_t count) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::getrandom(out + got, count - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw Supertonic3Error::inferenceFailed(
                "noise", std::string("system random source failed: ") + std::strerror(errno));
        }
        got += static_cast<std::size_t>(n);
    }
}

}  // namespace

// Writes independent standard normal values using the Box-Muller transform, of which only the
// cosine half is used. Each value therefore takes two uniform draws, or six random bytes.
void fillStandardNormal(float* out, std::size_t count) {
    // Values a block at a time: one read of the random source, then the transform over whole
    // arrays, which Eigen runs on vector registers (a 512-frame latent is 73728 values).
    constexpr std::size_t block = 32768;
    // The buffers are sized for the largest block actually needed and reused. For 73728 values the
    // loop makes two full blocks of 32768 and a last one of 8192; for a count of 0 it does not
    // run.
    std::vector<unsigned char> bytes(6 * std::min(block, count));
    Eigen::ArrayXf u1(static_cast<Eigen::Index>(bytes.size() / 6));
    Eigen::ArrayXf u2(u1.size());
    for (std::size_t base = 0; base < count; base += block) {
        const std::size_t m = std::min(block, count - base);
        readRandom(bytes.data(), 6 * m);
        // Two 24-bit draws a value, u1 first; a draw is below 1.0 by construction.
        for (std::size_t i = 0; i < m; ++i) {
            const unsigned char* b = bytes.data() + 6 * i;
            // Three bytes form an integer below 2^24, which a float holds exactly. Bytes 0, 0, 128
            // give 8388608, and scaled by 2^-24 that is 0.5.
            u1[static_cast<Eigen::Index>(i)] =
                static_cast<float>(b[0] | (b[1] << 8) | (b[2] << 16)) * 0x1p-24f;
            u2[static_cast<Eigen::Index>(i)] =
                static_cast<float>(b[3] | (b[4] << 8) | (b[5] << 16)) * 0x1p-24f;
        }
        const auto n = static_cast<Eigen::Index>(m);
        // The floor of 0.0001 keeps the logarithm finite when u1 is 0. It also limits the result
        // to about 4.29 in magnitude, the square root of -2 ln 0.0001. head(n) is needed because
        // the last block may be shorter than the buffers.
        Eigen::Map<Eigen::ArrayXf>(out + base, n) =
            (-2.0f * u1.head(n).max(0.0001f).log()).sqrt() * (6.283185f * u2.head(n)).cos();
    }
}

// ---- one chunk -------------------------------------------------------------------------------

namespace {

using Inputs = std::map<std::string, MLMultiArrayPtr>;
using Clock = std::chrono::steady_clock;

void checkStop(const std::stop_token& stop) {
    if (stop.stop_requested())
        throw CancellationError();
}

// Reports any failure to build an input as invalidTensorShape, with the shape and the number of
// values in the message.
template <class T, class Maker>
MLMultiArrayPtr makeTensor(const std::vector<T>& values, const Shape& shape, Maker maker) {
    try {
        return maker(values, shape);
    } catch (const std::exception& e) {
        throw Supertonic3Error::invalidTensorShape(
            "tensor", shapeDescription(shape),
            "len=" + std::to_string(values.size()) + " (" + e.what() + ")");
    }
}

// Runs one model and adds its running time to milliseconds. Adding instead of assigning lets the
// denoising loop collect all its steps in one figure. Building the inputs is not timed, and a
// prediction that throws adds nothing.
MLFeatureProviderPtr predict(const std::string& modelName, const MLModel& model,
                             const Inputs& inputs, double& milliseconds) {
    std::map<std::string, MLFeatureValue> features;
    for (const auto& [name, array] : inputs)
        features.emplace(name, MLFeatureValue::multiArray(array));
    const MLDictionaryFeatureProvider provider(std::move(features));
    const auto started = Clock::now();
    MLFeatureProviderPtr out;
    try {
        out = model.prediction(provider);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& e) {
        throw Supertonic3Error::inferenceFailed(modelName, e.what());
    }
    milliseconds += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    return out;
}

// Turns an absent output into an error that names model and feature, so callers can dereference
// the result without a check.
MLMultiArrayPtr output(const MLFeatureProvider& out, const std::string& modelName,
                       const char* feature) {
    MLMultiArrayPtr array = out.multiArray(feature);
    if (!array)
        throw Supertonic3Error::inferenceFailed(modelName,
                                                std::string("missing '") + feature + "' output");
    return array;
}

// Gives the estimator's output the shape and type that its next input needs. The element count
// must match; only the arrangement may differ.
MLMultiArrayPtr reshapeToFloat32(const MLMultiArrayPtr& array, const Shape& shape) {
    if (array->count() != elementCount(shape))
        throw Supertonic3Error::invalidTensorShape("vector_estimator", shapeDescription(shape),
                                                   "count=" + std::to_string(array->count()));
    // An array that already fits is returned as it is, which saves a copy per denoising step.
    if (array->shape() == shape && array->dataType() == MLMultiArrayDataType::float32 &&
        array->isContiguous())
        return array;
    return Supertonic3MultiArray::makeFloat32(Supertonic3MultiArray::toFloatArray(*array), shape);
}

// A 32-bit sample count: what one chunk's audio and its WAV file can hold.
constexpr double kMaxChunkSamples = static_cast<double>(std::numeric_limits<std::int32_t>::max());

// Both ways a vector can fail on a huge size, no memory and more than its maximum length, end in
// the same inferenceFailed error below.
template <class T>
std::vector<T> allocate(std::size_t count, const char* what) {
    try {
        return std::vector<T>(count);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    throw Supertonic3Error::inferenceFailed(
        "vector_estimator",
        std::string("cannot allocate the ") + what + " (" + std::to_string(count) + " values)");
}

}  // namespace

// Returns the samples, duration and stage times of one chunk. Zero steps are allowed: the loop is
// then skipped and the vocoder gets the masked noise directly.
Supertonic3ChunkResult Supertonic3Synthesizer::synthesizeChunk(const std::string& text,
                                                               const std::string& language,
                                                               const Supertonic3VoiceStyle& style,
                                                               int totalSteps, float speed,
                                                               std::stop_token stop) const {
    if (totalSteps < 0)
        throw std::invalid_argument("the number of denoising steps must be 0 or more, not " +
                                    std::to_string(totalSteps));
    namespace MA = Supertonic3MultiArray;
    Supertonic3ChunkResult result;
    Supertonic3StageTimings& timings = result.timings;

    // 1-4: text and style tensors.
    const Supertonic3UnicodeProcessor::Batch batch = processor->process({text}, {language});
    // Checked before the first elements are taken below, because text without usable content may
    // leave the batch empty.
    if (batch.textIds.empty() || batch.textMask.empty() || batch.textMask[0].empty())
        throw Supertonic3Error::emptyText();
    const std::vector<std::int64_t>& ids64 = batch.textIds[0];
    std::vector<std::int32_t> ids(ids64.size());
    // The model input is 32-bit, so ids beyond that range are clamped to its ends and do not wrap
    // round to some other id.
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = static_cast<std::int32_t>(
            std::clamp<std::int64_t>(ids64[i], std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()));
    const auto length = static_cast<std::int64_t>(ids.size());
    const MLMultiArrayPtr textIds = makeTensor(ids, {1, length}, MA::makeInt32);
    const MLMultiArrayPtr textMask =
        makeTensor(batch.textMask[0][0], {1, 1, length}, MA::makeFloat32);
    // Replaces the first dimension by a batch of 1 and keeps the rest, so {4, 8, 16} becomes {1,
    // 8, 16}. If the values do not fill that shape, makeTensor throws.
    auto styleShape = [](const std::vector<std::int64_t>& dims) {
        Shape shape{1};
        if (!dims.empty())
            shape.insert(shape.end(), dims.begin() + 1, dims.end());
        return shape;
    };
    const MLMultiArrayPtr styleTtl =
        makeTensor(style.ttlValues, styleShape(style.ttlDims), MA::makeFloat32);
    const MLMultiArrayPtr styleDp =
        makeTensor(style.dpValues, styleShape(style.dpDims), MA::makeFloat32);
    checkStop(stop);

    // 5: durations.
    const MLModelPtr durationModel = store->durationPredictor();
    const MLFeatureProviderPtr durationOut =
        predict("duration_predictor", *durationModel,
                {{"text_ids", textIds}, {"text_mask", textMask}, {"style_dp", styleDp}},
                timings.durationPredictor);
    std::vector<float> durations =
        MA::toFloatArray(*output(*durationOut, "duration_predictor", "duration"));
    // The lower bound keeps a speed of zero or less from dividing by zero or turning durations
    // negative. Above it, speed shortens the speech: 3.0 s at speed 2 becomes 1.5 s.
    const float divisor = std::max(speed, Supertonic3Constants::minDuration);
    for (float& d : durations) {
        // The order of the arguments matters: std::max returns its first argument when that is
        // NaN, so a NaN survives to the test below and is not hidden by the minimum.
        d = std::max(d / divisor, Supertonic3Constants::minDuration);
        if (!std::isfinite(d))
            throw Supertonic3Error::inferenceFailed(
                "duration_predictor", "duration " + std::to_string(d) + " s is not finite");
    }
    checkStop(stop);

    // 6: text embedding.
    const MLModelPtr encoderModel = store->textEncoder();
    const MLFeatureProviderPtr encoderOut =
        predict("text_encoder", *encoderModel,
                {{"text_ids", textIds}, {"text_mask", textMask}, {"style_ttl", styleTtl}},
                timings.textEncoder);
    const MLMultiArrayPtr textEmb = output(*encoderOut, "text_encoder", "text_emb");
    checkStop(stop);

    // 7-8: noise and lengths.
    const Supertonic3Config config = store->config();
    const auto rate = static_cast<float>(config.ae.sampleRate);
    const std::int64_t chunk = config.samplesPerFrame();
    const std::int64_t channels = config.latentChannels();
    const float largest =
        durations.empty() ? 0.0f : *std::max_element(durations.begin(), durations.end());
    // Refuses a product that is too large or NaN before the cast, which would be undefined for a
    // value outside the integer's range. The negated comparison is what catches NaN.
    auto samplesOf = [&](float seconds) {
        const float product = seconds * rate;
        if (!(product <= kMaxChunkSamples))
            throw Supertonic3Error::inferenceFailed(
                "duration_predictor", "duration " + std::to_string(seconds) +
                                          " s gives more samples than one chunk can hold");
        return static_cast<std::int64_t>(product);
    };
    // Rounds up so that the last partial frame is kept: with 1000 samples per frame, 2500 samples
    // need 3 frames and 2000 need 2.
    auto framesOf = [&](std::int64_t samples) {
        return samples == 0 ? 0 : (samples + chunk - 1) / chunk;
    };
    const std::int64_t frames = framesOf(samplesOf(largest));
    const float d0 = durations.empty() ? 0.0f : durations.front();
    // The first entry decides what is audible, while the longest one sets the latent's size. With
    // a single duration the two are equal.
    const std::int64_t firstFrames = std::min(framesOf(samplesOf(d0)), frames);

    // 9-10: the estimator and the length it works at.
    const auto [estimator, workingFrames] = store->vectorEstimator(frames);
    // frames is the real length and tb the padded one. They differ only if the estimator works at
    // a fixed bucket size above the real length.
    const std::int64_t tb = std::max(workingFrames, frames);
    // Drawn in one go, channel by channel, then spread to rows of the working length.
    std::vector<float> noise = allocate<float>(static_cast<std::size_t>(channels * tb), "latent");
    fillStandardNormal(noise.data(), static_cast<std::size_t>(channels * frames));
    // Runs from the last channel to the first because the rows move towards the end of the same
    // buffer. With 2 channels, 3 frames and tb 4, values 3 to 5 move to 4 to 6 before position 3
    // is zeroed as padding; going forwards would destroy values not yet moved.
    for (std::int64_t c = channels; c-- > 0;) {
        float* row = noise.data() + c * tb;
        if (tb != frames) {
            std::copy_backward(noise.data() + c * frames, noise.data() + (c + 1) * frames,
                               row + frames);
            std::fill(row + frames, row + tb, 0.0f);
        }
        // Frames past the first duration are silenced here, and the mask below marks the same
        // frames with 0, so noise and mask agree.
        std::fill(row + firstFrames, row + frames, 0.0f);
    }
    std::vector<float> mask(static_cast<std::size_t>(tb), 0.0f);
    std::fill(mask.begin(), mask.begin() + firstFrames, 1.0f);
    const Shape noiseShape{1, channels, tb};
    MLMultiArrayPtr latent = makeTensor(noise, noiseShape, MA::makeFloat32);
    const MLMultiArrayPtr latentMask = makeTensor(mask, {1, 1, tb}, MA::makeFloat32);
    noise = {};

    // 12-13: denoising; the model carries the whole update.
    const MLMultiArrayPtr totalStep =
        makeTensor(std::vector<float>{static_cast<float>(totalSteps)}, {1}, MA::makeFloat32);
    // Each pass feeds the previous result back in. current_step runs from 0 to totalSteps - 1, so
    // with 8 steps the last pass sees 7 and 8. The estimator pointer taken above stays valid here
    // even if the store is unloaded.
    for (int s = 0; s < totalSteps; ++s) {
        checkStop(stop);
        const MLMultiArrayPtr currentStep =
            makeTensor(std::vector<float>{static_cast<float>(s)}, {1}, MA::makeFloat32);
        const MLFeatureProviderPtr stepOut = predict("vector_estimator", *estimator,
                                                     {{"noisy_latent", latent},
                                                      {"text_emb", textEmb},
                                                      {"style_ttl", styleTtl},
                                                      {"latent_mask", latentMask},
                                                      {"text_mask", textMask},
                                                      {"current_step", currentStep},
                                                      {"total_step", totalStep}},
                                                     timings.vectorEstimator);
        latent =
            reshapeToFloat32(output(*stepOut, "vector_estimator", "denoised_latent"), noiseShape);
    }
    checkStop(stop);

    // 14: back to the real frames.
    if (tb != frames) {
        const std::vector<float> padded = MA::toFloatArray(*latent);
        std::vector<float> cut =
            allocate<float>(static_cast<std::size_t>(channels * frames), "latent");
        for (std::int64_t c = 0; c < channels; ++c)
            std::copy_n(padded.begin() + c * tb, frames, cut.begin() + c * frames);
        latent = makeTensor(cut, {1, channels, frames}, MA::makeFloat32);
    }

    // 15-16: waveform, cut to the predicted length.
    const MLModelPtr vocoderModel = store->vocoder();
    const MLFeatureProviderPtr wavOut =
        predict("vocoder", *vocoderModel, {{"latent", latent}}, timings.vocoder);
    result.samples = MA::toFloatArray(*output(*wavOut, "vocoder", "wav"));
    // The cast is in range because samplesOf has already accepted d0 with the same rate.
    const auto wanted = static_cast<std::int64_t>(rate * d0);
    // Whole frames usually give more audio than predicted, and the excess is cut off. Taking the
    // smaller number means resize can only shorten, so no zeros are appended when the vocoder
    // returns less.
    const std::int64_t n = std::min(static_cast<std::int64_t>(result.samples.size()), wanted);
    if (n >= 1)
        result.samples.resize(static_cast<std::size_t>(n));
    // This is the predicted duration after the speed adjustment, not a figure worked out from the
    // number of samples.
    result.duration = d0;
    return result;
}

}  // namespace murmeltide::tts
