#pragma once

// The Parakeet Unified model set as its two recognisers run it: the feature names of the
// encoders, the prediction network and the single-step joint live here and nowhere else.
// Files: ModelNames::ParakeetUnified.

namespace murmeltide::UnifiedModelSet {

namespace Encoder {
inline constexpr char mel[] = "mel";                       // Float32 [1, mel bins, frames]
inline constexpr char melLength[] = "mel_length";          // Int32 [1]
inline constexpr char encoder[] = "encoder";               // Float32 [1, D, T]
inline constexpr char encoderLength[] = "encoder_length";  // element 0: the valid frames
}  // namespace Encoder

namespace Decoder {
inline constexpr char targets[] = "targets";             // Int32 [1, 1]
inline constexpr char targetLength[] = "target_length";  // Int32 [1]
inline constexpr char hiddenIn[] = "h_in";               // Float32 [layers, 1, hidden]
inline constexpr char cellIn[] = "c_in";
inline constexpr char decoder[] = "decoder";  // handed to the joint unchanged
inline constexpr char hiddenOut[] = "h_out";
inline constexpr char cellOut[] = "c_out";
}  // namespace Decoder

namespace Joint {
inline constexpr char encoderStep[] = "encoder_step";  // Float32 [1, D, 1]
inline constexpr char decoderStep[] = "decoder_step";
inline constexpr char tokenId[] = "token_id";      // element 0, a 32-bit token id
inline constexpr char tokenProb[] = "token_prob";  // element 0, a float
}  // namespace Joint

}  // namespace murmeltide::UnifiedModelSet

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "murmeltide/asr/streaming/Tokenizer.hpp"
#include "murmeltide/asr/streaming/UnifiedConfig.hpp"
#include "murmeltide/hub/ModelNames.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide::UnifiedModelSet {

// The encoder runs on the configured units, except that the int8 encoder asked to run on all of
// them is kept off the GPU; the prediction and joint networks run on the CPU.
MLModelConfiguration encoderConfiguration(const MLModelConfiguration& configured,
                                          UnifiedEncoderPrecision precision);
MLModelConfiguration networkConfiguration();

// One loaded set. `load` hands each part to `keep` as soon as it has loaded, so a failure leaves
// the earlier ones with the recogniser: encoder, prediction network, joint, then the vocabulary.
struct Loaded {
    MLModelPtr encoder, decoder, jointDecision;
    std::shared_ptr<const Tokenizer> tokenizer;
};
void load(const std::filesystem::path& folder, const std::string& encoderFile,
          const MLModelConfiguration& encoderConfiguration,
          const std::function<void(const Loaded& soFar)>& keep);

// One window through the front end and the encoder (fresh prediction options): its frames
// [1, D, T] and how many are valid (min of "encoder_length" and T). Missing outputs fail with
// "Unified encoder failed to produce output".
struct Encoded {
    MLMultiArrayPtr frames;
    std::int64_t validFrames = 0;
};
Encoded encode(const MLModel& encoder, const UnifiedMelExtractor& extractor,
               std::span<const float> window, std::int64_t validSampleCount);

}  // namespace murmeltide::UnifiedModelSet
