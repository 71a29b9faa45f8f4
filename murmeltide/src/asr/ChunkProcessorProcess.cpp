#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/ChunkProcessor.hpp"

namespace murmeltide {

// Chunk planning, the worker pool and the overlap merge are built with the decoder; until then
// long audio is reported as not recognisable rather than silently cut.
ASRResult ChunkProcessor::process(AsrManager&, std::chrono::steady_clock::time_point,
                                  const std::function<void(double)>&,
                                  std::optional<Language>) const {
    throw ASRError::processingFailed("chunked recognition is not available in this build");
}

}  // namespace murmeltide
