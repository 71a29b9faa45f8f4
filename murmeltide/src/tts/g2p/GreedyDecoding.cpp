/*
 * Builds model inputs, picks the next token from decoder logits, and resolves and guards the
 * loading of the models for both G2P classes. The functions keep no state of their own.
 */
#include "tts/g2p/GreedyDecoding.hpp"

#include <cstdlib>
#include <cstring>

#include "murmeltide/tts/frontend/TtsSettings.hpp"

namespace murmeltide::tts::g2p {

MLMultiArrayPtr int32Array(const std::vector<std::int32_t>& values,
                           const std::vector<std::int64_t>& shape) {
    MLMultiArrayPtr array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    // The smaller of the two counts bounds the copy, so a shape with fewer elements than `values`
    // is not written past its end.
    std::memcpy(array->data<std::int32_t>(), values.data(),
                std::min<std::size_t>(values.size(), static_cast<std::size_t>(array->count())) *
                    sizeof(std::int32_t));
    return array;
}

std::optional<std::int64_t> greedyNextToken(const MLMultiArray& logits, std::int64_t m) {
    const auto& shape = logits.shape();
    const std::int64_t vocabulary = shape.empty() ? 0 : shape.back();
    if (vocabulary <= 0)
        return 0;
    const std::vector<float> values = logits.toFloatVector();
    // Logits shorter than the row the step needs are never read past their end.
    const std::int64_t rowStart = (m - 1) * vocabulary;
    // With a vocabulary of 4 and m = 3 the row starts at 8 and 12 values are needed.
    if (m < 1 || rowStart < 0 || static_cast<std::uint64_t>(rowStart + vocabulary) > values.size())
        return std::nullopt;
    std::int64_t best = 0;
    // The strict comparison keeps the earlier index: {0.1, 0.7, 0.7} gives 1.
    for (std::int64_t t = 1; t < vocabulary; ++t)
        if (values[static_cast<std::size_t>(rowStart + t)] >
            values[static_cast<std::size_t>(rowStart + best)])
            best = t;
    return best;
}

bool runningInCI() {
    return std::getenv("CI") != nullptr;
}

std::filesystem::path modelsFolder(const std::optional<std::filesystem::path>& folder) {
    return folder ? *folder : TtsCacheDirectory::baseDirectory() / "Models" / "kokoro";
}

bool loadUnlessInCI(const std::function<void()>& load, const AppLogger& logger,
                    const std::string& warning) {
    try {
        load();
        return true;
    } catch (...) {
        // The bare throw passes on the original exception with its type, so callers can still
        // catch G2PModelError or MultilingualG2PError.
        if (!runningInCI())
            throw;
        logger.warning(warning);
        return false;
    }
}

}  // namespace murmeltide::tts::g2p
