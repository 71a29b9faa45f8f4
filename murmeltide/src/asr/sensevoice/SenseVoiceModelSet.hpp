#pragma once

// The SenseVoice model set as its recogniser runs it: the feature names of its two models live
// here and nowhere else. Files: ModelNames::SenseVoice.

namespace murmeltide::SenseVoiceModelSet {

namespace Preprocessor {
inline constexpr char waveform[] = "waveform";  // Float32 [1, N], samples x 32768
inline constexpr char features[] = "features";  // [1, T, 560]
}  // namespace Preprocessor

namespace Encoder {
inline constexpr char speech[] = "speech";                 // Float32 [1, bucket, 560]
inline constexpr char speechLengths[] = "speech_lengths";  // Int32 [1]
inline constexpr char language[] = "language";             // Int32 [1]
inline constexpr char textNorm[] = "textnorm";             // Int32 [1]
inline constexpr char logits[] = "ctc_logits";             // [1, rows, V]
}  // namespace Encoder

}  // namespace murmeltide::SenseVoiceModelSet
