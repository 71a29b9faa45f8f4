// The streaming recognisers' small shared pieces: the encoder caches and the buffer helpers.
#include "murmeltide/asr/streaming/StreamingAsrUtils.hpp"

#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/EncoderCacheManager.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

namespace EncoderCacheManager {

// The explicit fill is what lets callers use the array as the state before any audio.
MLMultiArrayPtr makeZeroArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type) {
    MLMultiArrayPtr array = MLMultiArray::make(shape, type);
    array->fill(0);
    return array;
}

Caches makeInitialCaches(const CacheConfig& config) {
    return {makeZeroArray(config.channelShape, MLMultiArrayDataType::float32),
            makeZeroArray(config.timeShape, MLMultiArrayDataType::float32),
            makeZeroArray(config.lenShape, MLMultiArrayDataType::int32)};
}

// Nothing is checked here, so a caller has to test each entry before relying on it.
Caches readCaches(const MLFeatureProvider& outputs, const std::string& channelName,
                  const std::string& timeName, const std::string& lengthName) {
    return {outputs.multiArray(channelName), outputs.multiArray(timeName),
            outputs.multiArray(lengthName)};
}

// Returns quietly for a usable shape and throws otherwise; maxElements itself is still allowed.
void validateShape(std::string_view what, const std::vector<std::int64_t>& shape,
                   std::int64_t maxElements) {
    bool usable = !shape.empty() && shape.size() <= 8;
    std::int64_t elements = 1;
    for (std::int64_t d : shape) {
        // With maxElements 100, {10, 10} passes at exactly 100 and {10, 20} stops at 200. The
        // overflow test comes before the comparison because a wrapped product could look small
        // enough.
        if (d <= 0 || __builtin_mul_overflow(elements, d, &elements) || elements > maxElements) {
            usable = false;
            break;
        }
    }
    if (!usable) {
        throw ASRError::processingFailed(std::string(what) + " " + shapeDescription(shape) +
                                         " is not a usable tensor shape (1 to 8 positive "
                                         "dimensions, at most " +
                                         std::to_string(maxElements) + " elements)");
    }
}

}  // namespace EncoderCacheManager

namespace StreamingAsrUtils {

void appendAudio(const AudioPCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& samples) {
    const std::vector<float> converted = converter.resampleBuffer(buffer);
    samples.insert(samples.end(), converted.begin(), converted.end());
}

void resetState(std::vector<float>& samples, std::vector<std::int64_t>& tokenIds,
                std::int64_t& processedChunks) {
    samples.clear();
    tokenIds.clear();
    processedChunks = 0;
}

// Works on samples in place and tells whether a window was processed. With chunkSamples 4, three
// samples gain one zero; of six, the first four are processed and the other two are dropped.
bool flushRemaining(std::vector<float>& samples, std::size_t chunkSamples,
                    const std::function<void(std::span<const float>)>& process) {
    if (samples.empty()) {
        return false;
    }
    if (samples.size() < chunkSamples) {
        samples.resize(chunkSamples, 0.0f);
    }
    process(std::span<const float>(samples.data(), chunkSamples));
    // Reached only when process returns. If it throws, samples keeps its contents, including any
    // padding added above.
    samples.clear();
    return true;
}

std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer) {
    return tokenizer.decode(ids);
}

}  // namespace StreamingAsrUtils

}  // namespace murmeltide
