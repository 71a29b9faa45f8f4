#pragma once

#include <cstdint>
#include <string_view>

#include "murmeltide/hub/Repo.hpp"

namespace murmeltide {

// The window sizes of the end-of-utterance model set; each selects one repository variant.
// 160 ms windows every 80 ms; the 320 ms variant's windows are 630 ms long every 320 ms; 1280
// ms windows do not overlap.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

namespace streamingChunkSize {

// "160ms", "320ms", "1280ms".
std::string_view variantName(StreamingChunkSize size) noexcept;
std::int64_t chunkSamples(StreamingChunkSize size) noexcept;    // 2560, 10080, 20480
std::int64_t chunkMs(StreamingChunkSize size) noexcept;         // 160, 630, 1280
std::int64_t shiftSamples(StreamingChunkSize size) noexcept;    // 1280, 5120, 20480
std::int64_t melFrames(StreamingChunkSize size) noexcept;       // 17, 64, 129
std::int64_t encoderFrames(StreamingChunkSize size) noexcept;   // 2, 4, 16
std::int64_t preCacheFrames(StreamingChunkSize size) noexcept;  // 16, 9, 16
// shiftSamples x 1000 / (encoderFrames x 16000), rounded: 40 ms for ms160, 80 ms otherwise.
std::int64_t frameDurationMs(StreamingChunkSize size) noexcept;
Repo repo(StreamingChunkSize size) noexcept;

}  // namespace streamingChunkSize

}  // namespace murmeltide
