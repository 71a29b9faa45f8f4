#include "murmeltide/diarization/offline/PLDATransform.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "OfflineArrays.hpp"
#include "murmeltide/diarization/DiarizerError.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"
#include "murmeltide/ml/ANEMemoryUtils.hpp"
#include "murmeltide/ml/ZeroCopyFeatureProvider.hpp"

namespace murmeltide {

PLDATransform::PLDATransform(MLModelPtr pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(
    const std::vector<std::vector<float>>& embeddings, std::stop_token stop) const {
    if (embeddings.empty())
        return {};
    for (const auto& e : embeddings) {
        if (e.size() != embeddingDimension) {
            throw OfflineDiarizationError::invalidConfiguration(
                "Expected " + std::to_string(embeddingDimension) + "-dim embeddings, got " +
                std::to_string(e.size()));
        }
    }
    try {
        warmUp();
    } catch (const std::exception& e) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + e.what());
    }
    // Every row's memory is taken before the first batch: taken batch by batch, the long-lived
    // rows would sit between the batches' short-lived arrays and the heap would grow by both on
    // every call. Only reserved: each row is written once, by its batch.
    std::vector<std::vector<double>> rows(embeddings.size());
    for (auto& row : rows)
        row.reserve(rhoDimension);
    for (std::size_t first = 0; first < embeddings.size(); first += maxBatchSize) {
        if (stop.stop_requested())
            throw CancellationError();
        const std::size_t count = std::min(maxBatchSize, embeddings.size() - first);
        transformBatchInto(embeddings, first, count, rows.data() + first);
    }
    return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding,
                                             std::stop_token stop) const {
    if (embedding.size() != embeddingDimension) {
        throw OfflineDiarizationError::invalidConfiguration(
            "Expected " + std::to_string(embeddingDimension) + "-dim embedding, got " +
            std::to_string(embedding.size()));
    }
    auto rows = transform(std::vector<std::vector<float>>{embedding}, std::move(stop));
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

void PLDATransform::warmUp() const {
    auto input = memoryOptimizer_->getPooledBuffer(
        "offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
        {1, static_cast<std::int64_t>(embeddingDimension)}, MLMultiArrayDataType::float32);
    input->fill(0);
    offline::touch(*input);
    ZeroCopyDiarizerFeatureProvider provider({{"embeddings", MLFeatureValue::multiArray(input)}});
    pldaRhoModel_->prediction(provider);
}

std::vector<std::vector<double>> PLDATransform::transformBatch(
    const std::vector<std::vector<float>>& embeddings, std::size_t first, std::size_t n) const {
    if (n == 0)
        return {};
    std::vector<std::vector<double>> rows(n);
    transformBatchInto(embeddings, first, n, rows.data());
    return rows;
}

void PLDATransform::transformBatchInto(const std::vector<std::vector<float>>& embeddings,
                                       std::size_t first, std::size_t n,
                                       std::vector<double>* rows) const {
    if (n == 0)
        return;
    if (n > maxBatchSize) {
        throw OfflineDiarizationError::invalidBatchSize(
            "PldaRho batch size must be <= " + std::to_string(maxBatchSize) + ", got " +
            std::to_string(n));
    }
    // Fresh for every batch but not cleared first: each of its rows is written whole just
    // below, and 256 values are a whole number of tiles, so there is no padding left unset.
    MLMultiArrayPtr input;
    try {
        input = ANEMemoryUtils::createAlignedArray(
            {static_cast<std::int64_t>(n), static_cast<std::int64_t>(embeddingDimension)},
            MLMultiArrayDataType::float32, false);
    } catch (const std::exception&) {
        throw DiarizerError::memoryAllocationFailed();
    }
    float* to = input->data<float>();
    const auto rowStride = static_cast<std::size_t>(input->strides()[0]);
    for (std::size_t i = 0; i < n; ++i) {
        // transformBatch takes rows unchecked: a short one is padded with zeros, never read
        // past its end.
        const std::vector<float>& e = embeddings[first + i];
        float* row = to + i * rowStride;
        const std::size_t m = std::min(e.size(), embeddingDimension);
        std::memcpy(row, e.data(), m * sizeof(float));
        std::fill(row + m, row + embeddingDimension, 0.0f);
    }
    offline::touch(*input);
    ZeroCopyDiarizerFeatureProvider provider({{"embeddings", MLFeatureValue::multiArray(input)}});
    const auto output = pldaRhoModel_->prediction(provider);
    const auto rho = output->multiArray("rho");
    if (!rho)
        throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // Read in logical order and converted from whatever type the model answers in; a short
    // answer is an error rather than a read past its end.
    const std::size_t needed = n * rhoDimension;
    if (static_cast<std::size_t>(rho->count()) < needed) {
        throw OfflineDiarizationError::processingFailed(
            "PldaRho model returned " + std::to_string(rho->count()) + " rho values for " +
            std::to_string(n) + " embeddings (expected " + std::to_string(needed) + ")");
    }
    // Dense floats (what the model gives) are converted where they lie, straight into the rows.
    std::vector<float> converted;
    const float* values = nullptr;
    if (rho->dataType() == MLMultiArrayDataType::float32 && rho->isContiguous()) {
        values = rho->data<float>();
    } else {
        converted = rho->toFloatVector();
        values = converted.data();
    }
    for (std::size_t i = 0; i < n; ++i) {
        const float* row = values + i * rhoDimension;
        rows[i].assign(row, row + rhoDimension);
    }
}

double PLDATransform::cosineSimilarity(const std::vector<double>& a,
                                       const std::vector<double>& b) const {
    if (a.size() != rhoDimension || a.size() != b.size())
        return 0;
    double dot = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    const double d = std::sqrt(bb) * std::sqrt(aa);
    return d > 0 ? dot / d : 0;
}

}  // namespace murmeltide
