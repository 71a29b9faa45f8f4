#pragma once

// The geometry of a Nemotron set read from its metadata.json, checked before anything is made
// of it: a shape that is empty, not positive or too large would otherwise fail deep in a chunk,
// or exhaust memory. Both the English and the multilingual configuration carry these fields.

#include <cstdint>
#include <limits>
#include <string>

#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/EncoderCacheManager.hpp"

namespace murmeltide::streaming {

template <class Config>
void validateNemotronGeometry(const Config& c) {
    const auto require = [](bool ok, const std::string& what) {
        if (!ok) {
            throw ASRError::processingFailed("metadata.json: " + what);
        }
    };
    require(c.sampleRate > 0, "sample_rate must be positive");
    require(c.melFeatures > 0 && c.melFeatures <= 257, "mel_features must be 1 to 257");
    require(c.chunkMelFrames > 0 && c.chunkMelFrames <= (std::int64_t{1} << 24),
            "chunk_mel_frames must be positive and below 2^24");
    require(c.preEncodeCache >= 0 && c.preEncodeCache < c.totalMelFrames,
            "pre_encode_cache must be at least 0 and below total_mel_frames");
    require(c.blankIdx >= 0 && c.blankIdx <= std::numeric_limits<std::int32_t>::max(),
            "blank_idx must be a 32-bit token id");
    EncoderCacheManager::validateShape("metadata.json cache_channel_shape", c.cacheChannelShape);
    EncoderCacheManager::validateShape("metadata.json cache_time_shape", c.cacheTimeShape);
    EncoderCacheManager::validateShape(
        "metadata.json decoder state (decoder_layers, 1, "
        "decoder_hidden)",
        {c.decoderLayers, 1, c.decoderHidden});
    EncoderCacheManager::validateShape(
        "metadata.json encoder input (1, mel_features, "
        "total_mel_frames)",
        {1, c.melFeatures, c.totalMelFrames});
}

}  // namespace murmeltide::streaming
