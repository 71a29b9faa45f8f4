#include "murmeltide/tts/pockettts/PocketTtsDecoding.hpp"

#include <cmath>
#include <cstring>
#include <fstream>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts::PocketTtsSynthesizer {

namespace fs = std::filesystem;

namespace {

MLMultiArrayPtr floats(std::vector<std::int64_t> shape, const float* values, std::size_t count) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    std::memcpy(array->data<float>(), values, count * sizeof(float));
    return array;
}

MLMultiArrayPtr arrayOutput(const MLFeatureProvider& outputs, const std::string& name) {
    const auto value = outputs.featureValue(name);
    return value ? value->multiArrayValue() : nullptr;
}

}  // namespace

std::vector<float> flowNoise(SeededRNG& rng, float temperature) {
    constexpr float scale = 0x1p-24f;
    constexpr float tiny = 0x1p-149f;
    const float deviation = std::sqrt(temperature);
    std::vector<float> noise(PocketTtsConstants::latentDim);
    for (float& value : noise) {
        const std::uint32_t r1 = rng.next(16777217u);
        const std::uint32_t r2 = rng.next(16777217u);
        const float u1 = float(r1) * scale + tiny;
        const float u2 = float(r2) * scale;
        value = std::cos(6.2831855f * u2) * std::sqrt(-2.0f * std::log(u1)) * deviation;
    }
    return noise;
}

std::vector<float> floatArray(const MLMultiArray& tensor, std::int64_t n) {
    if (tensor.count() < n)
        throw PocketTTSError::processingFailed("output holds " + std::to_string(tensor.count()) + " values, expected " +
                                               std::to_string(n));
    std::vector<float> values(std::size_t(std::max<std::int64_t>(n, 0)));
    if (tensor.dataType() == MLMultiArrayDataType::float16 || !tensor.isContiguous() ||
        tensor.dataType() != MLMultiArrayDataType::float32) {
        for (std::int64_t i = 0; i < n; ++i) values[std::size_t(i)] = float(tensor.numberAt(i));
        return values;
    }
    if (n > 0) std::memcpy(values.data(), tensor.data<float>(), std::size_t(n) * sizeof(float));
    return values;
}

std::vector<float> runFlowDecoder(const MLMultiArray& transformerOutput, const MLModel& model, SeededRNG& rng,
                                  float temperature) {
    const std::vector<float> noise = flowNoise(rng, temperature);
    const std::vector<float> transformer = floatArray(transformerOutput, PocketTtsConstants::modelDim);
    const MLDictionaryFeatureProvider input(
        {{"transformer_out", MLFeatureValue::multiArray(floats({1, 1024}, transformer.data(), transformer.size()))},
         {"latent_init", MLFeatureValue::multiArray(floats({1, 32}, noise.data(), noise.size()))}});
    const auto outputs = model.prediction(input);
    const auto names = outputs->featureNames();
    const std::string name = names.contains("latent_final") || names.empty() ? "latent_final" : *names.begin();
    const auto latent = arrayOutput(*outputs, name);
    if (!latent) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    return floatArray(*latent, PocketTtsConstants::latentDim);
}

std::vector<float> decodeMimiFrame(const std::vector<float>& latent, MimiState& state, const MLModel& model,
                                   const std::string& audioOutput,
                                   const std::vector<PocketTtsMimiKeys::StatePair>& stateMapping) {
    if (latent.size() < std::size_t(PocketTtsConstants::latentDim))
        throw PocketTTSError::processingFailed("latent holds " + std::to_string(latent.size()) + " values, expected 32");
    std::map<std::string, MLFeatureValue> inputs = {
        {"latent", MLFeatureValue::multiArray(floats({1, 32}, latent.data(), 32))}};
    for (const auto& pair : stateMapping) {
        const auto tensor = state.tensors.find(pair.input);
        if (tensor == state.tensors.end() || !tensor->second)
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        inputs[pair.input] = MLFeatureValue::multiArray(tensor->second);
    }
    const auto outputs = model.prediction(MLDictionaryFeatureProvider(std::move(inputs)));
    const auto audio = arrayOutput(*outputs, audioOutput);
    if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    std::vector<float> samples = floatArray(*audio, PocketTtsConstants::samplesPerFrame);
    // Every state output is looked at before any is stored, so a failed call leaves the state whole.
    std::map<std::string, MLMultiArrayPtr> next = state.tensors;
    for (const auto& pair : stateMapping) {
        auto tensor = arrayOutput(*outputs, pair.output);
        if (!tensor)
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input +
                                                   ")");
        next[pair.input] = std::move(tensor);
    }
    state.tensors = std::move(next);
    return samples;
}

std::map<std::string, MLMultiArrayPtr> loadMimiInitialState(
    const fs::path& languageRoot, const std::map<std::string, std::vector<std::int64_t>>& stateShapes) {
    std::map<std::string, MLMultiArrayPtr> tensors;
    for (const auto& [name, shape] : stateShapes) {
        auto tensor = MLMultiArray::make(shape, MLMultiArrayDataType::float32);
        const std::int64_t count = tensor->count();
        bool empty = false;
        for (auto d : shape) empty = empty || d == 0;
        const fs::path file = languageRoot / "constants_bin" / "mimi_init_state" / (name + ".bin");
        std::error_code error;
        if (!empty && fs::exists(file, error) && fs::file_size(file) == std::uintmax_t(count) * 4) {
            std::ifstream in(file, std::ios::binary);
            in.read(static_cast<char*>(tensor->dataPointer()), std::streamsize(count * 4));
            if (!in) throw fs::filesystem_error("cannot read Mimi state", file, std::make_error_code(std::errc::io_error));
        }
        tensors.emplace(name, std::move(tensor));
    }
    return tensors;
}

}  // namespace murmeltide::tts::pockettts::PocketTtsSynthesizer
