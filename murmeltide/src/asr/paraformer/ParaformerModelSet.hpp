#pragma once

// The Paraformer model set as its recogniser runs it: the feature names of its four models
// live here and nowhere else. Files: ModelNames::ParaformerZh.

namespace murmeltide::ParaformerModelSet {

namespace Preprocessor {
inline constexpr char waveform[] = "waveform";  // Float32 [1, N], samples x 32768
inline constexpr char features[] = "features";  // [1, T, 560]
}  // namespace Preprocessor

namespace Encoder {
inline constexpr char speech[] = "speech";                 // Float32 [1, bucket, 560]
inline constexpr char speechLengths[] = "speech_lengths";  // Int32 [1]
inline constexpr char output[] = "enc_out";                // rows of 512
}  // namespace Encoder

namespace CifAlphas {
inline constexpr char input[] = "enc_out";
inline constexpr char alphas[] = "alphas";
}  // namespace CifAlphas

namespace Decoder {
inline constexpr char encoder[] = "enc";         // Float32 [1, 512, 512]
inline constexpr char encoderLength[] = "elen";  // Int32 [1]
inline constexpr char embeddings[] = "ac";       // Float32 [1, 128, 512]
inline constexpr char tokenCount[] = "tn";       // Int32 [1]
inline constexpr char logits[] = "logits";       // [1, rows, V]
}  // namespace Decoder

}  // namespace murmeltide::ParaformerModelSet
