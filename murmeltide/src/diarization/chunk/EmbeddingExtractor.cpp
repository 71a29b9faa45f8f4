/*
 * Computes one speaker embedding per activity mask over a shared stretch of audio. The audio is
 * laid once into a three-row waveform array, short input being repeated to fill the first row.
 * Each mask is then written into a reused mask array and run through the model with that waveform.
 * Results keep the order of the masks, and a mask with too little activity or a missing output
 * gives an all-zero row.
 */
#include <algorithm>

#include "murmeltide/diarization/DiarizerError.hpp"
#include "murmeltide/diarization/chunk/ChunkDiarizerModels.hpp"
#include "murmeltide/ml/ZeroCopyFeatureProvider.hpp"

namespace murmeltide {
namespace {

constexpr std::int64_t window = 160000;
constexpr std::size_t embeddingSize = 256;

// Repeats the first `valid` values until `length` are filled.
void repeatToFill(float* data, std::int64_t valid, std::int64_t length) {
    // Copies from the front and up to doubles the filled part each round: 3 values into 10 go 3,
    // 6, 10. Source and target never overlap, and valid = 0 does nothing.
    for (std::int64_t filled = valid; valid > 0 && filled < length;) {
        const std::int64_t n = std::min(length - filled, filled);
        std::copy_n(data, n, data + filled);
        filled += n;
    }
}

}  // namespace

EmbeddingExtractor::EmbeddingExtractor(std::shared_ptr<MLModel> wespeakerModel)
    : wespeakerModel_(std::move(wespeakerModel)) {
    logger_.info("EmbeddingExtractor ready with the memory optimizer");
}

// Reads row index of a flat output of 256-value rows. An unusable output or a start past the end
// gives zeros, and a partial row is zero-padded.
std::vector<float> EmbeddingExtractor::extractEmbeddingRow(const MLMultiArrayPtr& output,
                                                           std::int64_t index) const {
    std::vector<float> row(embeddingSize, 0.0f);
    const std::int64_t start = index * std::int64_t(embeddingSize);
    if (!output || output->dataType() != MLMultiArrayDataType::float32 || start < 0 ||
        start >= output->count())
        return row;
    const std::int64_t n = std::min<std::int64_t>(embeddingSize, output->count() - start);
    std::copy_n(output->data<float>() + start, n, row.begin());
    return row;
}

std::vector<std::vector<float>> EmbeddingExtractor::getEmbeddings(
    std::span<const float> audio, const std::vector<std::vector<float>>& masks,
    float minActivityThreshold) const {
    if (masks.empty())
        return {};
    const auto F = static_cast<std::int64_t>(masks.front().size());
    // The masks share one array of F columns, so a longer or shorter one would not fit the copies
    // below.
    for (const auto& m : masks)
        if (static_cast<std::int64_t>(m.size()) != F)
            throw DiarizerError::processingFailed("speaker masks must all hold " +
                                                  std::to_string(F) + " frames, got " +
                                                  std::to_string(m.size()));
    const auto waveform =
        memoryOptimizer_->createAlignedArray({3, window}, MLMultiArrayDataType::float32);
    const auto maskArray =
        memoryOptimizer_->createAlignedArray({3, F}, MLMultiArrayDataType::float32);
    const auto n = static_cast<std::int64_t>(audio.size());
    // Beyond one window the samples run on into rows 1 and 2; a short chunk repeats to fill row 0.
    memoryOptimizer_->copyFloats(audio.data(), std::size_t(std::min<std::int64_t>(n, 3 * window)),
                                 *waveform, 0, false);
    if (n >= 1 && n < window)
        repeatToFill(waveform->data<float>(), n, window);
    // The share of mask frames backed by real samples, rounded to nearest and capped at F: 80000
    // samples and F = 5 give 2.5, so 3. The mask is then repeated just as the audio was.
    const std::int64_t valid = std::min(F, (n * F + window / 2) / window);

    std::vector<std::vector<float>> out;
    out.reserve(masks.size());
    float* maskData = maskArray->data<float>();
    for (const auto& m : masks) {
        float sum = 0;
        for (const float x : m)
            sum += x;
        // Skips the model run but still adds a row, so that out[i] keeps belonging to masks[i].
        if (minActivityThreshold > sum) {
            out.emplace_back(embeddingSize, 0.0f);
            continue;
        }
        // The array still holds the previous speaker's mask. Only row 0 is filled again; rows 1
        // and 2 stay zero.
        std::fill(maskData, maskData + 3 * F, 0.0f);
        std::copy_n(m.begin(), valid, maskData);
        repeatToFill(maskData, valid, F);
        const auto result = wespeakerModel_->prediction(
            ZeroCopyDiarizerFeatureProvider({{"waveform", MLFeatureValue::multiArray(waveform)},
                                             {"mask", MLFeatureValue::multiArray(maskArray)}}));
        const auto embedding = result ? result->featureValue("embedding") : std::nullopt;
        if (embedding && embedding->multiArrayValue())
            out.push_back(extractEmbeddingRow(embedding->multiArrayValue(), 0));
        else
            out.emplace_back(embeddingSize, 0.0f);
    }
    return out;
}

}  // namespace murmeltide
