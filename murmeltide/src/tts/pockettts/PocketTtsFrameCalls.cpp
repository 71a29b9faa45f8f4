/*
 * Runs the models of a frame through input slots that are set up once and refilled on each call.
 * FlowLMStep turns the previous latent and the caches into a transformer output and an end logit,
 * FlowDecoder turns that output plus fresh noise into a latent, and MimiDecoder turns the latent
 * plus its streaming state into samples. Slot numbers tie the constructors to the call operators,
 * so the order of the add calls must match the order in which slots are set. Caches and streaming
 * state belong to the caller and are replaced only after the outputs read beforehand have been
 * found present.
 */
#include "tts/pockettts/PocketTtsFrameCalls.hpp"

#include <cmath>
#include <cstring>

#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts::frames {

namespace {

// Null when the output has no such name, which lets callers try another name or throw their own
// message.
MLMultiArrayPtr arrayOutput(const MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

// The returned slot is the position in both vectors, which therefore grow together. Without a
// value the slot holds an invalid feature, which the two lookups below treat as absent until set
// fills it.
std::size_t InputSlots::add(std::string name, MLMultiArrayPtr value) {
    names_.push_back(std::move(name));
    values_.push_back(value ? MLFeatureValue::multiArray(std::move(value)) : MLFeatureValue());
    return names_.size() - 1;
}

std::set<std::string> InputSlots::featureNames() const {
    std::set<std::string> names;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (values_[i].type() != MLFeatureType::invalid)
            names.insert(names_[i]);
    return names;
}

std::optional<MLFeatureValue> InputSlots::featureValue(const std::string& name) const {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name && values_[i].type() != MLFeatureType::invalid)
            return values_[i];
    return std::nullopt;
}

void copyLeadingFloats(const MLMultiArray& tensor, std::int64_t n, float* to) {
    // This comes before the test for n <= 0 and before any write, so a failed call leaves `to`
    // untouched. With n at 0 the target may be null, as it is for floatArray's empty vector.
    if (tensor.count() < n)
        throw PocketTTSError::processingFailed("output holds " + std::to_string(tensor.count()) +
                                               " values, expected " + std::to_string(n));
    if (n <= 0)
        return;
    // A raw copy is right only for float32 elements lying next to each other; other types or
    // strided layouts go element by element through numberAt, which costs more but follows the
    // logical order.
    if (tensor.dataType() != MLMultiArrayDataType::float32 || !tensor.isContiguous()) {
        for (std::int64_t i = 0; i < n; ++i)
            to[i] = float(tensor.numberAt(i));
        return;
    }
    std::memcpy(to, tensor.data<float>(), std::size_t(n) * sizeof(float));
}

void drawFlowNoise(SeededRNG& rng, float temperature, float* to) {
    constexpr float scale = 0x1p-24f;
    constexpr float tiny = 0x1p-149f;
    const float deviation = std::sqrt(temperature);
    for (int i = 0; i < PocketTtsConstants::latentDim; ++i) {
        const std::uint32_t r1 = rng.next(16777217u);
        const std::uint32_t r2 = rng.next(16777217u);
        // The smallest positive float keeps log away from 0. For r1 = 0, u1 is 2^-149 and the root
        // comes to about 14.4 instead of infinity; for r1 of 1 or more the addend is lost in
        // rounding and changes nothing.
        const float u1 = float(r1) * scale + tiny;
        const float u2 = float(r2) * scale;
        to[i] = std::cos(6.2831855f * u2) * std::sqrt(-2.0f * std::log(u1)) * deviation;
    }
}

// Lays out the slots as the call operator walks them. Split keys give sequence 0, k_cache0 1,
// v_cache0 2, position0 3, k_cache1 4; joint keys give sequence 0, bos_emb 1, cache0 2, position0
// 3, cache1 4. The model and the keys are held by reference and must outlive this object.
FlowLMStep::FlowLMStep(const MLModel& model, const PocketTtsLayerKeys& keys,
                       MLMultiArrayPtr sequence, MLMultiArrayPtr bosEmb)
    : model_(model), keys_(keys), sequence_(std::move(sequence)) {
    inputs_.add("sequence", sequence_);
    if (!keys_.vCacheKeys)
        inputs_.add("bos_emb", std::move(bosEmb));
    firstCacheSlot_ = inputs_.add(keys_.vCacheKeys ? "k_cache0" : "cache0");
    for (std::size_t i = 0; i < keys_.cacheKeys.size(); ++i) {
        const std::string n = std::to_string(i);
        if (i > 0)
            inputs_.add(keys_.vCacheKeys ? "k_cache" + n : "cache" + n);
        if (keys_.vCacheKeys)
            inputs_.add("v_cache" + n);
        inputs_.add("position" + n);
    }
}

std::pair<MLMultiArrayPtr, float> FlowLMStep::readStep(
    const MLFeatureProvider& outputs, PocketTtsSynthesizer::KVCacheState& caches) const {
    const MLMultiArrayPtr transformer = outputs.multiArray(*keys_.transformerOut);
    if (!transformer)
        throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    const MLMultiArrayPtr eos = outputs.multiArray(*keys_.eosLogit);
    if (!eos)
        throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    if (eos->count() < 1)
        throw PocketTTSError::processingFailed("flowlm_step EOS logit is empty");
    // The logit is checked and read before updateKVCache, so a missing transformer output or end
    // logit throws while the caches are still those of the previous step.
    const float logit = float(eos->numberAt(0));
    PocketTtsSynthesizer::updateKVCache(outputs, caches, keys_, "flowlm_step");
    return {transformer, logit};
}

std::pair<MLMultiArrayPtr, float> FlowLMStep::operator()(
    PocketTtsSynthesizer::KVCacheState& caches) {
    // readStep dereferences both optional names, so their absence is reported here, before a model
    // run is spent.
    if (!keys_.transformerOut || !keys_.eosLogit)
        throw PocketTTSError::processingFailed(
            "flowlm_step layer keys missing transformer/eos outputs");
    const std::size_t layers = keys_.cacheKeys.size();
    // The cache inputs follow the state's layout, as addKVInputs names them.
    const bool split = caches.vCaches.has_value();
    // The loops below index by the model's layer count, so too few entries must fail first. Extra
    // entries are accepted and left out of the slots.
    if (caches.caches.size() < layers || caches.positions.size() < layers ||
        (split && caches.vCaches->size() < layers))
        throw PocketTTSError::processingFailed("KV cache holds " +
                                               std::to_string(caches.caches.size()) +
                                               " layers, model needs " + std::to_string(layers));
    if (split != keys_.vCacheKeys.has_value()) {
        // A state of the other layout than the model's keys: named as addKVInputs names them.
        std::map<std::string, MLFeatureValue> named = {
            {"sequence", MLFeatureValue::multiArray(sequence_)}};
        if (const auto bos = inputs_.featureValue("bos_emb"))
            named["bos_emb"] = *bos;
        PocketTtsSynthesizer::addKVInputs(named, caches, int(layers));
        const auto outputs = model_.prediction(MLDictionaryFeatureProvider(std::move(named)));
        return readStep(*outputs, caches);
    }
    // Must follow the constructor's order: cache, then v_cache if split, then position. With two
    // split layers, slots 1 to 6 are filled and `slot` ends at 7, the bound for the clearing loop.
    std::size_t slot = firstCacheSlot_;
    for (std::size_t i = 0; i < layers; ++i) {
        inputs_.set(slot++, caches.caches[i]);
        if (split)
            inputs_.set(slot++, (*caches.vCaches)[i]);
        inputs_.set(slot++, caches.positions[i]);
    }
    const auto outputs = model_.prediction(inputs_);
    // The step's caches stay referenced here only until the state takes the new ones.
    for (std::size_t s = firstCacheSlot_; s < slot; ++s)
        inputs_.set(s, nullptr);
    return readStep(*outputs, caches);
}

FlowDecoder::FlowDecoder(const MLModel& model)
    : model_(model),
      transformer_(
          MLMultiArray::make({1, PocketTtsConstants::modelDim}, MLMultiArrayDataType::float32)),
      noise_(
          MLMultiArray::make({1, PocketTtsConstants::latentDim}, MLMultiArrayDataType::float32)) {
    inputs_.add("transformer_out", transformer_);
    inputs_.add("latent_init", noise_);
}

void FlowDecoder::operator()(const MLMultiArray& transformerOutput, SeededRNG& rng,
                             float temperature, float* latent) {
    // The noise is drawn before the transformer output's size is checked, so `rng` has moved on
    // even when this call throws. A caller that needs the old state has to pass a copy.
    drawFlowNoise(rng, temperature, noise_->data<float>());
    copyLeadingFloats(transformerOutput, PocketTtsConstants::modelDim, transformer_->data<float>());
    const auto outputs = model_.prediction(inputs_);
    MLMultiArrayPtr result = arrayOutput(*outputs, "latent_final");
    if (!result) {
        // A decoder that names its one output otherwise: the first of its names.
        const auto names = outputs->featureNames();
        // Names come from a sorted set, so "first" means alphabetical: "var_10" is taken before
        // "var_9".
        if (!names.empty())
            result = arrayOutput(*outputs, *names.begin());
    }
    if (!result)
        throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    copyLeadingFloats(*result, PocketTtsConstants::latentDim, latent);
}

// The audio name and the mapping are kept by reference, so both must outlive the decoder. The
// latent takes slot 0, which puts the state input of pair k in slot k + 1.
MimiDecoder::MimiDecoder(const MLModel& model, const std::string& audioOutput,
                         const std::vector<PocketTtsMimiKeys::StatePair>& stateMapping)
    : model_(model),
      audioOutput_(audioOutput),
      stateMapping_(stateMapping),
      latent_(
          MLMultiArray::make({1, PocketTtsConstants::latentDim}, MLMultiArrayDataType::float32)),
      next_(stateMapping.size()) {
    inputs_.add("latent", latent_);
    for (const auto& pair : stateMapping_)
        inputs_.add(pair.input);
}

std::vector<float> MimiDecoder::operator()(PocketTtsSynthesizer::MimiState& state) {
    for (std::size_t k = 0; k < stateMapping_.size(); ++k) {
        const auto& pair = stateMapping_[k];
        const auto tensor = state.tensors.find(pair.input);
        if (tensor == state.tensors.end() || !tensor->second)
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input +
                                                   "'");
        inputs_.set(k + 1, tensor->second);
    }
    const auto outputs = model_.prediction(inputs_);
    // Drops the slots' references to the old state tensors; `state` still owns them, so a throw
    // further down loses nothing.
    for (std::size_t k = 0; k < stateMapping_.size(); ++k)
        inputs_.set(k + 1, nullptr);
    const auto audio = arrayOutput(*outputs, audioOutput_);
    if (!audio)
        throw PocketTTSError::processingFailed("Missing Mimi audio output");
    std::vector<float> samples(static_cast<std::size_t>(PocketTtsConstants::samplesPerFrame));
    copyLeadingFloats(*audio, PocketTtsConstants::samplesPerFrame, samples.data());
    // Every state output is looked at before any is stored, so a failed call leaves the state
    // whole.
    for (std::size_t k = 0; k < stateMapping_.size(); ++k) {
        const auto& pair = stateMapping_[k];
        next_[k] = arrayOutput(*outputs, pair.output);
        if (!next_[k])
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output +
                                                   " (for " + pair.input + ")");
    }
    // Nothing in the checks can fail any more, so the new tensors move in under their input names,
    // ready for the next frame. Entries of `state` outside the mapping stay as they are.
    for (std::size_t k = 0; k < stateMapping_.size(); ++k)
        state.tensors[stateMapping_[k].input] = std::move(next_[k]);
    return samples;
}

}  // namespace murmeltide::tts::pockettts::frames
