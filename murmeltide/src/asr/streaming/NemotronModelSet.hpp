#pragma once

// The English Nemotron model set as its recogniser runs it: the feature names of its encoder,
// prediction network, joint and fused decoder-joint live here and nowhere else. Files:
// ModelNames::NemotronStreaming.

namespace murmeltide::NemotronModelSet {

namespace Encoder {
inline constexpr char mel[] = "mel";               // Float32 [1, mel bins, total mel frames]
inline constexpr char melLength[] = "mel_length";  // Int32 [1]
inline constexpr char cacheChannel[] = "cache_channel";
inline constexpr char cacheTime[] = "cache_time";
inline constexpr char cacheLen[] = "cache_len";  // Int32 [1]
inline constexpr char encoded[] = "encoded";     // Float32 [1, D, T]
inline constexpr char cacheChannelOut[] = "cache_channel_out";
inline constexpr char cacheTimeOut[] = "cache_time_out";
inline constexpr char cacheLenOut[] = "cache_len_out";
}  // namespace Encoder

namespace Decoder {
inline constexpr char token[] = "token";               // Int32 [1, 1]
inline constexpr char tokenLength[] = "token_length";  // Int32 [1]
inline constexpr char hiddenIn[] = "h_in";             // Float32 [layers, 1, hidden]
inline constexpr char cellIn[] = "c_in";
inline constexpr char output[] = "decoder_out";  // [1, E, U]
inline constexpr char hiddenOut[] = "h_out";
inline constexpr char cellOut[] = "c_out";
}  // namespace Decoder

namespace Joint {
inline constexpr char encoder[] = "encoder";  // Float32 [1, D, 1]
inline constexpr char decoder[] = "decoder";  // Float32 [1, E, 1]
inline constexpr char logits[] = "logits";
}  // namespace Joint

}  // namespace murmeltide::NemotronModelSet
