#pragma once

// The end-of-utterance model set as its recogniser runs it: the input and output names of the
// streaming encoder, the prediction and joint networks and their fused form live here and
// nowhere else. Files: ModelNames::ParakeetEOU.

namespace murmeltide::EouModelSet {

namespace Encoder {
inline constexpr char audioSignal[] = "audio_signal";  // Float32 [1, 128, mel frames]
inline constexpr char audioLength[] = "audio_length";  // Int32 [1]
inline constexpr char preCache[] = "pre_cache";        // Float32 [1, 128, pre-cache frames]
inline constexpr char cacheLastChannel[] = "cache_last_channel";         // Float32 [17, 1, 70, 512]
inline constexpr char cacheLastTime[] = "cache_last_time";               // Float32 [17, 1, 512, 8]
inline constexpr char cacheLastChannelLen[] = "cache_last_channel_len";  // Int32 [1]
inline constexpr char encoded[] = "encoded_output";  // Float32 [1, hidden, frames]
inline constexpr char newPreCache[] = "new_pre_cache";
inline constexpr char newCacheLastChannel[] = "new_cache_last_channel";
inline constexpr char newCacheLastTime[] = "new_cache_last_time";
inline constexpr char newCacheLastChannelLen[] = "new_cache_last_channel_len";
}  // namespace Encoder

// The prediction network; the fused model takes the same inputs but "target_length".
namespace Decoder {
inline constexpr char targets[] = "targets";             // Int32 [1, 1]
inline constexpr char targetLength[] = "target_length";  // Int32 [1]
inline constexpr char hiddenIn[] = "h_in";               // Float32 [1, 1, 640]
inline constexpr char cellIn[] = "c_in";
inline constexpr char projection[] = "decoder";  // [1, D, U]
inline constexpr char hiddenOut[] = "h_out";
inline constexpr char cellOut[] = "c_out";
}  // namespace Decoder

namespace Joint {
inline constexpr char encoderStep[] = "encoder_step";  // Float32 [1, D, 1]
inline constexpr char decoderStep[] = "decoder_step";  // Float32 [1, D, 1]
inline constexpr char tokenId[] = "token_id";          // element 0 is the token
}  // namespace Joint

}  // namespace murmeltide::EouModelSet
