#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide {

// The zero-filled caches that cache-aware streaming encoders carry from chunk to chunk, and
// reading their updated values back from an encoder's outputs.
namespace EncoderCacheManager {

// The shapes of the channel cache, the time cache and the channel-length cache.
struct CacheConfig {
    std::vector<std::int64_t> channelShape;
    std::vector<std::int64_t> timeShape;
    std::vector<std::int64_t> lenShape;
};

struct Caches {
    MLMultiArrayPtr channel;
    MLMultiArrayPtr time;
    MLMultiArrayPtr length;
};

// A new array of the shape and type (Float32 or Int32) with every element 0. Fails with
// MLRuntimeError when it cannot be made.
MLMultiArrayPtr makeZeroArray(const std::vector<std::int64_t>& shape, MLMultiArrayDataType type);
// Float32 zeros of the channel and time shapes, Int32 zeros of the length shape.
Caches makeInitialCaches(const CacheConfig& config);
// The three named outputs; one that is absent or not an array stays empty.
Caches readCaches(const MLFeatureProvider& outputs, const std::string& channelName,
                  const std::string& timeName, const std::string& lengthName);

// The most elements one cache may hold (1 GiB of Float32): a shape read from a model set's
// files that asks for more is refused before anything is allocated.
inline constexpr std::int64_t kMaxCacheElements = std::int64_t{1} << 28;
// Throws ASRError::processingFailed naming `what` unless `shape` has 1 to 8 dimensions, each
// positive, holding at most `maxElements` elements.
void validateShape(std::string_view what, const std::vector<std::int64_t>& shape,
                   std::int64_t maxElements = kMaxCacheElements);

}  // namespace EncoderCacheManager

}  // namespace murmeltide
