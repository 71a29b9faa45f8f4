#pragma once

// The Parakeet token-and-duration model set as the recogniser runs it: the input and output
// names of its four models live here and nowhere else, and the steps between them take and give
// typed values. A later model family writes its own header of this shape.

#include <set>
#include <string>

#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"

namespace murmeltide::TdtModelSet {

namespace Preprocessor {
inline constexpr char audioSignal[] = "audio_signal";  // Float32 [1, samples]
inline constexpr char audioLength[] = "audio_length";  // Int32 [1]
}  // namespace Preprocessor

// The encoder's outputs; the fused preprocessor gives the same two.
namespace Encoder {
inline constexpr char encoded[] = "encoder";
inline constexpr char encodedLength[] = "encoder_length";
}  // namespace Encoder

namespace Decoder {
inline constexpr char targets[] = "targets";
inline constexpr char targetLength[] = "target_length";
inline constexpr char hiddenIn[] = "h_in";
inline constexpr char cellIn[] = "c_in";
inline constexpr char projection[] = "decoder";
inline constexpr char hiddenOut[] = "h_out";
inline constexpr char cellOut[] = "c_out";
}  // namespace Decoder

namespace Joint {
inline constexpr char encoderStep[] = "encoder_step";
inline constexpr char decoderStep[] = "decoder_step";
inline constexpr char tokenId[] = "token_id";
inline constexpr char tokenProbability[] = "token_prob";
inline constexpr char duration[] = "duration";
inline constexpr char topKIds[] = "top_k_ids";
inline constexpr char topKLogits[] = "top_k_logits";
}  // namespace Joint

// The preprocessor's input over a signal and its valid length.
MLFeatureProviderPtr preprocessorInput(MLMultiArrayPtr signal, MLMultiArrayPtr length);

// One window's encoder output: the frames and how many of them are valid.
struct EncodedWindow {
    MLMultiArrayPtr frames;
    int length = 0;
};
// Reads the two encoder outputs; throws ASRError::processingFailed when either is missing.
EncodedWindow encodedWindow(const MLFeatureProvider& encoded);

}  // namespace murmeltide::TdtModelSet
