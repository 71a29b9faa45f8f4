#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/audio/AudioBuffer.hpp"
#include "murmeltide/audio/AudioConverter.hpp"

namespace murmeltide {

// A run of `length` equal elements starting at `leftStartIndex` in one sequence and at
// `rightStartIndex` in the other; the overlap merge of the batch recogniser reports its
// alignment as runs of length 1 in ascending order.
struct SequenceMatch {
    std::int64_t leftStartIndex = 0;
    std::int64_t rightStartIndex = 0;
    std::int64_t length = 0;
    bool operator==(const SequenceMatch&) const = default;
};

// Stateless helpers for recognisers that keep a sample buffer, a token list and a chunk counter.
namespace StreamingAsrUtils {

// Converts the buffer to 16 kHz mono Float32 and appends it; a conversion failure throws the
// converter's error and leaves `samples` as it was.
void appendAudio(const AudioPCMBuffer& buffer, const AudioConverter& converter,
                 std::vector<float>& samples);
void resetState(std::vector<float>& samples, std::vector<std::int64_t>& tokenIds,
                std::int64_t& processedChunks);
// Empty samples: false, nothing called. Otherwise zero-pads them to `chunkSamples` when shorter,
// calls `process` with the first `chunkSamples`, empties the list and returns true. A failure
// of `process` passes on and leaves the (padded) samples in place.
bool flushRemaining(std::vector<float>& samples, std::size_t chunkSamples,
                    const std::function<void(std::span<const float>)>& process);
std::string decodeTokens(const std::vector<std::int64_t>& ids, const Tokenizer& tokenizer);

}  // namespace StreamingAsrUtils

}  // namespace murmeltide
