#include "murmeltide/asr/ASRError.hpp"
#include "murmeltide/asr/TdtDecoder.hpp"

namespace murmeltide {

// The greedy decoding loop is built separately, together with the chunk processor; until it
// lands this entry point reports plainly that decoding is unavailable.
TdtHypothesis TdtDecoderV3::decodeWithTimings(const MLMultiArrayPtr&, int, int, const MLModel&,
                                              const MLModel&, TdtDecoderState&, int, bool, int,
                                              std::optional<Language>, const Vocabulary*,
                                              std::optional<int>, std::optional<int>) {
    throw ASRError::processingFailed("token-and-duration decoding is not available in this build");
}

}  // namespace murmeltide
