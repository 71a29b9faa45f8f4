/*
 * Runs the StyleTTS2 models one after another to turn token ids and a reference mel into audio
 * samples. Text features, BERT features and a reference style come first; the sampler then
 * predicts a style from noise, and the blend of both styles steers durations, pitch and decoding.
 * The predicted durations stretch the per-token features to F frames, the time axis of the stages
 * that follow. Channel counts such as Ct, Cb, E and D are worked out from the model outputs, and a
 * failing stage or badly sized tensor is reported by name as a StyleTTS2Error.
 */
#include "murmeltide/tts/styletts2/StyleTTS2Synthesizer.hpp"

#include <map>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Constants.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2ModelStore.hpp"
#include "murmeltide/tts/styletts2/StyleTTS2Ops.hpp"

namespace murmeltide::tts {

namespace {

using Shape = std::vector<std::int64_t>;
using Inputs = std::map<std::string, MLFeatureValue>;
namespace ops = StyleTTS2GlueOps;
namespace arrays = StyleTTS2MultiArray;

// No stage buffer may exceed this many values (1 GiB of floats): durations that a broken model
// blows up fail here instead of exhausting memory.
constexpr std::int64_t kMaxBufferValues = std::int64_t{1} << 28;

MLFeatureValue floats(const std::vector<float>& values, const Shape& shape) {
    return MLFeatureValue::multiArray(arrays::makeFloat32(values, shape));
}
// Chosen when the caller moves its vector in, so that large buffers such as en and asr can be
// given up to the array.
MLFeatureValue floats(std::vector<float>&& values, const Shape& shape) {
    return MLFeatureValue::multiArray(arrays::makeFloat32(std::move(values), shape));
}
MLFeatureValue ints(const std::vector<std::int32_t>& values, const Shape& shape) {
    return MLFeatureValue::multiArray(arrays::makeInt32(values, shape));
}

// Standard exceptions thrown by the model become inferenceFailed with the stage name, so callers
// of the synthesizer need not know the errors of the ML layer.
MLFeatureProviderPtr predict(const MLModel& model, Inputs inputs, const std::string& stage) {
    const MLDictionaryFeatureProvider provider(std::move(inputs));
    try {
        return model.prediction(provider);
    } catch (const std::exception& e) {
        throw StyleTTS2Error::inferenceFailed(stage, e.what());
    }
}

// The one output of a single-output stage: the first the description lists.
MLMultiArrayPtr onlyOutput(const MLModel& model, const MLFeatureProvider& result,
                           const std::string& stage) {
    const auto& outputs = model.modelDescription().outputDescriptionsByName;
    MLMultiArrayPtr array = outputs.empty() ? nullptr : result.multiArray(outputs.begin()->first);
    if (!array)
        throw StyleTTS2Error::inferenceFailed(stage, "no output value");
    return array;
}

// The outputs of a multi-output stage in ascending order of their names.
std::vector<MLMultiArrayPtr> sortedOutputs(const MLModel& model, const MLFeatureProvider& result,
                                           const std::string& stage, std::size_t expected) {
    const auto& outputs = model.modelDescription().outputDescriptionsByName;  // sorted by name
    // The count has to match exactly because callers pick outputs by position: one extra name
    // could sort ahead of the others and shift them.
    if (outputs.size() != expected)
        throw StyleTTS2Error::inferenceFailed(stage, "expected " + std::to_string(expected) +
                                                         " outputs, got " +
                                                         std::to_string(outputs.size()));
    std::vector<MLMultiArrayPtr> arrays;
    for (const auto& [name, description] : outputs) {
        MLMultiArrayPtr array = result.multiArray(name);
        if (!array)
            throw StyleTTS2Error::inferenceFailed(stage, "missing output value(s)");
        arrays.push_back(std::move(array));
    }
    return arrays;
}

// Sizes the pipeline derives from an output: a whole multiple of `divisor`, not empty.
std::int64_t multipleOf(const std::vector<float>& values, std::int64_t divisor,
                        const std::string& tensor, const std::string& expected) {
    const auto count = static_cast<std::int64_t>(values.size());
    // The divisor is tested first, since a remainder by zero is undefined. With 3584 values and a
    // divisor of 7 the result is 512; 3585 values are refused.
    if (divisor <= 0 || count == 0 || count % divisor != 0)
        throw StyleTTS2Error::invalidTensorShape(tensor, expected,
                                                 std::to_string(count) + " values");
    return count / divisor;
}

// Both styles are later sent on with the shape [1, style], which a different number of values
// would contradict.
void requireStyle(const std::vector<float>& style, const std::string& tensor) {
    if (style.size() != static_cast<std::size_t>(StyleTTS2Constants::styleDim))
        throw StyleTTS2Error::invalidTensorShape(tensor, "[1, 256]",
                                                 std::to_string(style.size()) + " values");
}

// Testing frames alone first keeps the product well inside 64 bits for ordinary row counts. With
// 1024 rows the largest accepted alignment is 2^28 / 2^10 = 262144 frames.
void requireBuffer(std::int64_t rows, std::int64_t frames, const std::string& stage) {
    if (frames > kMaxBufferValues || rows * frames > kMaxBufferValues)
        throw StyleTTS2Error::inferenceFailed(
            stage, "an alignment of " + std::to_string(frames) + " frames is too large");
}

}  // namespace

StyleTTS2Synthesizer::StyleTTS2Synthesizer(std::shared_ptr<StyleTTS2ModelStore> store)
    : store_(std::move(store)) {}

// Gives the length to which the BERT input is padded: short texts share the base length, longer
// ones use the store's bucket. It has to agree with the input length of the model that bertModel()
// returns for the same token count.
std::int64_t StyleTTS2Synthesizer::tokenLength(std::int64_t tokens) {
    return tokens <= StyleTTS2Constants::baseTokenLength ? StyleTTS2Constants::baseTokenLength
                                                         : StyleTTS2ModelStore::bucketFor(tokens);
}

// The order of the blocks is fixed by their data, as later stages take what earlier ones produced.
// Each block lets go of its model handle and result when it ends, and what is needed later is kept
// outside it. The mel must hold nMels * frameCount values, and the returned samples can be empty
// if the decoder output is very short.
std::vector<float> StyleTTS2Synthesizer::synthesize(const std::vector<std::int32_t>& tokenIds,
                                                    const std::vector<float>& referenceMel,
                                                    std::int64_t frameCount, std::uint64_t seed,
                                                    float alpha, float beta) const {
    const auto T = static_cast<std::int64_t>(tokenIds.size());
    const std::int64_t L = tokenLength(T);
    if (T == 0)
        throw StyleTTS2Error::invalidTensorShape("tokens", "[1, T] with T >= 1", "[1, 0]");
    constexpr std::int64_t bands = StyleTTS2Constants::nMels;
    // The test on frameCount is needed besides the size test: an empty mel with zero frames would
    // satisfy the product.
    if (frameCount < 1 || static_cast<std::int64_t>(referenceMel.size()) != bands * frameCount)
        throw StyleTTS2Error::invalidTensorShape(
            "mel", "[1, 1, 80, M]",
            std::to_string(referenceMel.size()) + " values for M = " + std::to_string(frameCount));
    constexpr std::int64_t style = StyleTTS2Constants::styleDim;
    constexpr std::int64_t half = StyleTTS2Constants::halfStyleDim;
    // The text encoder and the duration predictor run at the exact length T, with no padding to
    // hide, so their text_mask is zero throughout.
    const std::vector<float> zerosT(static_cast<std::size_t>(T), 0.0f);

    // Text encoder: t_en [1, C_t, T].
    std::vector<float> tEn;
    {
        const MLModelPtr model = store_->textEncoder();
        const auto result = predict(*model,
                                    {{"tokens", ints(tokenIds, {1, T})},
                                     {"input_lengths", ints({static_cast<std::int32_t>(T)}, {1})},
                                     {"text_mask", floats(zerosT, {1, T})}},
                                    "text_encoder");
        tEn = arrays::toFloatArray(*onlyOutput(*model, *result, "text_encoder"));
    }
    const std::int64_t Ct =
        multipleOf(tEn, T, "text_encoder.t_en", "[1, C, " + std::to_string(T) + "]");

    // BERT at length L: the embedding [1, L, E] and d_en cut to the T real tokens.
    std::vector<float> embedding, dEn;
    std::int64_t E = 0, Cb = 0;
    {
        std::vector<std::int32_t> padded(static_cast<std::size_t>(L), 0);
        // Unlike text_mask, this mask marks real tokens with 1 and padding with 0. For T = 3 and L
        // = 5 it reads 1, 1, 1, 0, 0, and padded holds three ids followed by two zeros.
        std::vector<std::int32_t> mask(static_cast<std::size_t>(L), 0);
        std::copy(tokenIds.begin(), tokenIds.end(), padded.begin());
        std::fill(mask.begin(), mask.begin() + T, 1);
        const MLModelPtr model = store_->bertModel(T);
        const auto result = predict(
            *model, {{"tokens", ints(padded, {1, L})}, {"attention_mask", ints(mask, {1, L})}},
            "bert");
        // In name order the embedding comes first and d_en second. Renaming a model output so that
        // this order changes would swap them.
        const auto outputs = sortedOutputs(*model, *result, "bert", 2);
        const Shape dShape = arrays::shape(*outputs[1]);
        if (dShape.size() != 3 || dShape[2] != L || dShape[0] != 1)
            throw StyleTTS2Error::invalidTensorShape(
                "bert.d_en", "[1, C, " + std::to_string(L) + "]", shapeDescription(dShape));
        embedding = arrays::toFloatArray(*outputs[0]);
        E = multipleOf(embedding, L, "bert.embedding", "[1, " + std::to_string(L) + ", E]");
        Cb = dShape[1];
        const std::vector<float> out = arrays::toFloatArray(*outputs[1]);
        dEn.resize(static_cast<std::size_t>(Cb * T));
        // Each channel takes up L values in the flat output, and only its first T belong to real
        // tokens. With L = 5 and T = 3, channel 1 is read from offset 5 and written at offset 3.
        // Cutting the vector at Cb * T instead would keep padding and lose the last channels.
        for (std::int64_t c = 0; c < Cb; ++c)
            std::copy_n(out.begin() + c * L, T, dEn.begin() + c * T);
    }

    // Reference style from the mel.
    std::vector<float> refS;
    {
        const MLModelPtr model = store_->refEncoder();
        const auto result = predict(
            *model, {{"mel", floats(referenceMel, {1, 1, bands, frameCount})}}, "ref_encoder");
        refS = arrays::toFloatArray(*onlyOutput(*model, *result, "ref_encoder"));
    }
    requireStyle(refS, "ref_encoder.ref_s");

    // Predicted style: the sampler runs the whole diffusion loop on the noise it is given.
    std::vector<float> sPred;
    {
        // Both noise tensors are drawn from one source seeded for this call, so the order of the
        // two draws decides which values each receives. Changing it would change the audio for a
        // given seed.
        StyleTTS2NoiseSource noise(seed);
        std::vector<float> initial = noise.gaussians(style);
        std::vector<float> auxiliary = noise.gaussians(4 * style);
        // The sampler takes the embedding at the padded length L, unlike the duration predictor,
        // which gets d_en cut to T.
        const MLModelPtr model = store_->samplerModel(T);
        const auto result = predict(*model,
                                    {{"noise_init", floats(initial, {1, 1, style})},
                                     {"noises_aux", floats(auxiliary, {4, 1, 1, style})},
                                     {"embedding", floats(embedding, {1, L, E})},
                                     {"features", floats(refS, {1, style})}},
                                    "fused_diffusion_sampler");
        sPred = arrays::toFloatArray(*onlyOutput(*model, *result, "fused_diffusion_sampler"));
    }
    requireStyle(sPred, "fused_diffusion_sampler.s_pred");
    // The acoustic half goes to both decoder stages, the prosodic half to the duration and f0
    // stages. Both are sent with the shape [1, half], so no shape check would notice if they were
    // swapped.
    const auto [acoustic, prosodic] = ops::blendStyles(sPred, refS, alpha, beta);

    // Durations: d [1, T, D] and the logits [1, T, C].
    std::vector<float> d;
    std::vector<int> durations;
    {
        const MLModelPtr model = store_->durationPredictor();
        const auto result = predict(*model,
                                    {{"d_en", floats(dEn, {1, Cb, T})},
                                     {"s", floats(prosodic, {1, half})},
                                     {"text_mask", floats(zerosT, {1, T})}},
                                    "duration_predictor");
        const auto outputs = sortedOutputs(*model, *result, "duration_predictor", 2);
        d = arrays::toFloatArray(*outputs[0]);
        // The alignment below pairs durations with tokens by index, which is why there must be
        // exactly one for each of the T tokens.
        durations = ops::durations(*outputs[1]);
        if (static_cast<std::int64_t>(durations.size()) != T)
            throw StyleTTS2Error::invalidTensorShape("duration_logits",
                                                     "[1, " + std::to_string(T) + ", C]",
                                                     shapeDescription(arrays::shape(*outputs[1])));
    }
    const std::int64_t D =
        multipleOf(d, T, "duration_predictor.d", "[1, " + std::to_string(T) + ", D]");
    // Three tokens lasting 2, 1 and 4 frames give F = 7. The sum is kept in 64 bits, so adding up
    // many large int durations does not overflow.
    std::int64_t F = 0;
    for (int frames : durations)
        F += frames;
    // Has to come before the alignments, which need room for D * F and Ct * F values. The 1024
    // covers x_pre further down, with 512 channels and two steps per frame.
    requireBuffer(std::max({Ct, D, std::int64_t{1024}}), F, "duration_predictor");
    logger_.info("StyleTTS2 alignment: " + std::to_string(T) + " tokens \u2192 " +
                 std::to_string(F) + " frames");

    // en = d^T A and asr = t_en A, each moved one frame right.
    std::vector<float> en = ops::alignAndShift(d, D, T, durations, true);
    std::vector<float> asr = ops::alignAndShift(tEn, Ct, T, durations);

    std::vector<float> f0, n, har;
    {
        const MLModelPtr model = store_->fusedF0nHarSource();
        const auto result = predict(
            *model, {{"en", floats(std::move(en), {1, D, F})}, {"s", floats(prosodic, {1, half})}},
            "fused_f0n_har_source");
        // Name order again decides which output is which. The lengths of the three are not fixed
        // here; the decoder inputs take their shapes from the sizes that arrive.
        const auto outputs = sortedOutputs(*model, *result, "fused_f0n_har_source", 3);
        f0 = arrays::toFloatArray(*outputs[0]);
        n = arrays::toFloatArray(*outputs[1]);
        har = arrays::toFloatArray(*outputs[2]);
    }

    MLMultiArrayPtr xPre;
    {
        const MLModelPtr model = store_->decoderPre();
        const auto result =
            predict(*model,
                    {{"asr", floats(std::move(asr), {1, Ct, F})},
                     {"f0_pred", floats(f0, {1, static_cast<std::int64_t>(f0.size())})},
                     {"n_pred", floats(n, {1, static_cast<std::int64_t>(n.size())})},
                     {"ref", floats(acoustic, {1, half})}},
                    "decoder_pre");
        xPre = onlyOutput(*model, *result, "decoder_pre");
    }
    // The decoder works at two steps per frame, so F = 7 calls for 512 * 14 = 7168 values. This is
    // settled before the array is passed on or rebuilt.
    if (xPre->count() != 512 * 2 * F)
        throw StyleTTS2Error::invalidTensorShape("decoder_pre.x_pre",
                                                 "[1, 512, " + std::to_string(2 * F) + "]",
                                                 std::to_string(xPre->count()) + " values");
    // The decoder's own array goes on as it is when it has the layout the next half takes.
    const Shape xShape{1, 512, 2 * F};
    // A different shape, element type or memory layout leads to a fresh contiguous float copy. The
    // count test above ensures that the flat values fill xShape exactly.
    if (xPre->shape() != xShape || xPre->dataType() != MLMultiArrayDataType::float32 ||
        !xPre->isContiguous())
        xPre = arrays::makeFloat32(arrays::toFloatArray(*xPre), xShape);

    std::vector<float> samples;
    {
        const MLModelPtr model = store_->decoderUpsample();
        const auto result =
            predict(*model,
                    {{"x_pre", MLFeatureValue::multiArray(xPre)},
                     {"ref", floats(acoustic, {1, half})},
                     {"har_source", floats(har, {1, 1, static_cast<std::int64_t>(har.size())})}},
                    "decoder_upsample");
        samples = arrays::toFloatArray(*onlyOutput(*model, *result, "decoder_upsample"));
    }
    // The trim is capped at the present size because the subtraction is unsigned and would wrap
    // around. Output no longer than the trim ends up empty.
    samples.resize(samples.size() -
                   std::min<std::size_t>(StyleTTS2Constants::trailingTrimSamples, samples.size()));
    return samples;
}

}  // namespace murmeltide::tts
