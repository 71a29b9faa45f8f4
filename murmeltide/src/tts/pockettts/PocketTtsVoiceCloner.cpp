/*
 * Produces voice data, a flat row-by-row array of conditioning floats with its row count, from a
 * recording or from a saved file. For a recording, loadAudio resamples, encodeVoice runs the
 * encoder on a window of fixed length and extractConditioning copies out the rows. Saved voices
 * are bare floats without a header, so saveVoice stores no row count and voiceFromBytes works it
 * out from the size.
 */
#include "murmeltide/tts/pockettts/PocketTtsVoiceCloner.hpp"

#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/common/FileAccess.hpp"
#include "murmeltide/ml/MLFeatureProvider.hpp"
#include "murmeltide/tts/pockettts/PocketTtsTypes.hpp"

namespace murmeltide::tts::pockettts::PocketTtsVoiceCloner {

namespace fs = std::filesystem;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("PocketTtsVoiceCloner");
    return instance;
}

constexpr std::int64_t kWidth = PocketTtsConstants::embeddingDim;
constexpr std::int64_t kMaxFloats = std::int64_t(maxFrames) * kWidth;

std::string oneDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

// Refusals that depend on the size alone, so that an oversized file is never read.
void checkSize(std::uint64_t bytes) {
    // With the width of 1024 named in the message, 8192 bytes are 2048 floats or 2 frames, while
    // 6000 bytes are 1500 floats and are refused. The separate test for fewer than 4 bytes is
    // needed because 0 floats would pass the remainder test.
    const std::uint64_t floats = bytes / 4;
    if (bytes < 4 || floats % kWidth != 0)
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(bytes) +
                                               " bytes (not divisible by embedding dim 1024)");
    if (floats > std::uint64_t(kMaxFloats))
        throw PocketTTSError::processingFailed(
            "Voice file too large: " + std::to_string(floats / kWidth) + " frames (max 125)");
}

}  // namespace

// Returns mono samples at sampleRate. Whatever std::exception the conversion throws leaves here as
// a processingFailed that carries its message.
std::vector<float> loadAudio(const fs::path& file) {
    try {
        const AudioConverter converter(AudioFormat::standard(double(sampleRate), 1), false);
        std::vector<float> samples = converter.resampleAudioFile(file);
        if (samples.empty())
            throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (const std::exception& e) {
        throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") +
                                               e.what());
    }
}

// Copies the first batch entry into tightly packed rows. Strides can leave gaps between rows: with
// 1024 columns and a row stride of 1088, row 2 column 5 is read from 2 * 1088 + 5 = 2181 and
// written to 2 * 1024 + 5 = 2053. With fewer than three strides the array is taken as packed.
std::vector<float> extractConditioning(const MLMultiArray& array, std::int64_t rows,
                                       std::int64_t columns) {
    const auto& strides = array.strides();
    const std::int64_t rowStride = strides.size() >= 3 ? strides[1] : columns;
    const std::int64_t columnStride = strides.size() >= 3 ? strides[2] : 1;
    std::vector<float> values(std::size_t(rows * columns));
    // Half floats have no block-copy path, since each value must be widened.
    if (array.dataType() == MLMultiArrayDataType::float16) {
        const auto* half = array.data<std::uint16_t>();
        for (std::int64_t r = 0; r < rows; ++r)
            for (std::int64_t c = 0; c < columns; ++c)
                values[std::size_t(r * columns + c)] =
                    halfToFloat(half[r * rowStride + c * columnStride]);
        return values;
    }
    const float* data = array.data<float>();
    // One block copy is correct only when the source has no gaps; otherwise padding would land
    // among the values.
    if (columnStride == 1 && rowStride == columns) {
        std::memcpy(values.data(), data, values.size() * sizeof(float));
        return values;
    }
    for (std::int64_t r = 0; r < rows; ++r)
        for (std::int64_t c = 0; c < columns; ++c)
            values[std::size_t(r * columns + c)] = data[r * rowStride + c * columnStride];
    return values;
}

PocketTtsVoiceData encodeVoice(const std::vector<float>& samples, const MLModel& encoder) {
    const double duration = double(samples.size()) / double(sampleRate);
    // The minimum is tested on the full recording, before it is cut to maxSamples.
    if (duration < minDuration)
        throw PocketTTSError::processingFailed("Audio too short for voice cloning: " +
                                               oneDecimal(duration) + "s (minimum 1.0s required)");
    const std::int64_t used = std::min<std::int64_t>(std::int64_t(samples.size()), maxSamples);
    logger().info("Encoding " + std::to_string(used) + " samples (" + oneDecimal(duration) +
                  "s) padded/truncated to 240000");

    auto audio = MLMultiArray::make({1, 1, maxSamples}, MLMultiArrayDataType::float32);
    // Copies only the used samples: a longer recording loses its end, and a shorter one fills just
    // the front of the fixed-length input.
    std::memcpy(audio->data<float>(), samples.data(), std::size_t(used) * sizeof(float));
    const MLDictionaryFeatureProvider input({{"audio", MLFeatureValue::multiArray(audio)}});
    const auto output = encoder.prediction(input);

    // A null output, a missing feature and a feature without an array all end in the same null
    // pointer, so one check below covers the three.
    const auto feature = output ? output->featureValue("conditioning") : std::nullopt;
    const MLMultiArrayPtr conditioning = feature ? feature->multiArrayValue() : nullptr;
    if (!conditioning)
        throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    const auto& shape = conditioning->shape();
    const auto type = conditioning->dataType();
    // Only a [1, T, D] array of 16- or 32-bit floats can be read as rows.
    if (shape.size() != 3 ||
        (type != MLMultiArrayDataType::float16 && type != MLMultiArrayDataType::float32))
        throw PocketTTSError::processingFailed("Unexpected conditioning output " +
                                               shapeDescription(shape) + " " +
                                               std::string(toString(type)));
    const std::int64_t frames = shape[1], width = shape[2];
    // Rounds up to the frames that real audio touches, which drops the rows that come from padding
    // alone. If samplesPerFrame were 1920, 24000 samples would give (24000 + 1919) / 1920 = 13
    // rows. The minimum keeps the copy inside what the encoder returned.
    const std::int64_t rows = std::min((used + samplesPerFrame - 1) / samplesPerFrame, frames);
    logger().info("Encoded " + std::to_string(frames) + " frames, using " + std::to_string(rows));

    std::vector<float> values = extractConditioning(*conditioning, rows, width);
    if (std::int64_t(values.size()) != rows * width)
        throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " +
                                               std::to_string(values.size()) + ", expected " +
                                               std::to_string(rows * width));
    return {std::move(values), rows, std::nullopt};
}

PocketTtsVoiceData cloneVoice(const fs::path& file, const MLModel& encoder) {
    return encodeVoice(loadAudio(file), encoder);
}

// Nothing is resampled on this path, so the samples must already be mono at sampleRate.
PocketTtsVoiceData cloneVoice(const std::vector<float>& samples, const MLModel& encoder) {
    return encodeVoice(samples, encoder);
}

// Writes the floats in the machine's own byte order, the layout voiceFromBytes copies back.
void saveVoice(const std::vector<float>& audioPrompt, const fs::path& file) {
    const std::size_t byteCount = audioPrompt.size() * sizeof(float);
    writeWholeFile(file,
                   std::string_view(reinterpret_cast<const char*>(audioPrompt.data()), byteCount));
    logger().info("Saved voice to " + file.filename().string() + " (" +
                  std::to_string(byteCount / 1024) + " KB)");
}

PocketTtsVoiceData voiceFromBytes(std::string_view bytes, const std::string& fileName) {
    checkSize(bytes.size());
    // A remainder of one to three bytes is ignored.
    const std::size_t floats = bytes.size() / 4;
    std::vector<float> prompt(floats);
    // Copied rather than read through a float pointer, because the bytes need not be aligned for
    // float.
    std::memcpy(prompt.data(), bytes.data(), floats * sizeof(float));
    const auto rows = std::int64_t(floats) / kWidth;
    logger().info("Loaded voice from " + fileName + ": " + std::to_string(rows) + " frames (" +
                  std::to_string(bytes.size() / 1024) + " KB)");
    return {std::move(prompt), rows, std::nullopt};
}

PocketTtsVoiceData loadVoice(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error)
        throw FileError::readFailed(file, error);
    // The size is tested before the read and again in voiceFromBytes, which can also be called
    // directly with bytes from elsewhere.
    checkSize(size);
    return voiceFromBytes(readWholeFile(file), file.filename().string());
}

}  // namespace murmeltide::tts::pockettts::PocketTtsVoiceCloner
