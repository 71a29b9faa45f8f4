#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "murmeltide/ml/MLModel.hpp"
#include "murmeltide/ml/MLMultiArray.hpp"
#include "murmeltide/tts/pockettts/PocketTtsConstantsLoader.hpp"

namespace murmeltide::tts::pockettts::PocketTtsVoiceCloner {

inline constexpr int sampleRate = 24000;
inline constexpr int samplesPerFrame = 1920;
inline constexpr int maxSamples = 240000;
inline constexpr int maxFrames = 125;
inline constexpr double minDuration = 1.0;
inline constexpr double maxDuration = 10.0;

// The file decoded to 24 kHz mono floats. Throws PocketTTSError (processingFailed).
std::vector<float> loadAudio(const std::filesystem::path& file);
// One encoder prediction over the samples cut or padded to 10 s; the rows that cover the real
// audio become the voice's prompt. Throws PocketTTSError or the runtime's MLRuntimeError.
PocketTtsVoiceData encodeVoice(const std::vector<float>& samples, const MLModel& encoder);
PocketTtsVoiceData cloneVoice(const std::filesystem::path& file, const MLModel& encoder);
PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const MLModel& encoder);
// The first `rows` rows of a [1, T, D] array, any strides, Float16 or Float32.
std::vector<float> extractConditioning(const MLMultiArray& array, std::int64_t rows,
                                       std::int64_t columns);

// Raw little-endian floats. Written beside the target and renamed over it, so a failed write
// leaves any earlier file as it was. Throws FileError.
void saveVoice(const std::vector<float>& audioPrompt, const std::filesystem::path& file);
// Refuses a file by its size before reading it. Throws PocketTTSError or FileError.
PocketTtsVoiceData loadVoice(const std::filesystem::path& file);
// The same checks on bytes already in memory; `fileName` is for the log line.
PocketTtsVoiceData voiceFromBytes(std::string_view bytes, const std::string& fileName);

}  // namespace murmeltide::tts::pockettts::PocketTtsVoiceCloner
