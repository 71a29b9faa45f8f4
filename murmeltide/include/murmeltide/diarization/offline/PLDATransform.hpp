#pragma once

#include <cstddef>
#include <memory>
#include <stop_token>
#include <vector>

#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/ml/ANEMemoryOptimizer.hpp"
#include "murmeltide/ml/MLModel.hpp"

namespace murmeltide {

// Projects 256-value speaker embeddings onto the 128 PLDA "rho" dimensions the offline
// clustering works in, through the PLDA-rho model, 32 rows per prediction. Carries the PLDA psi
// vector for the clustering; copies share one buffer pool.
class PLDATransform {
public:
    static constexpr std::size_t embeddingDimension = 256;
    static constexpr std::size_t rhoDimension = 128;
    static constexpr std::size_t maxBatchSize = 32;

    PLDATransform(MLModelPtr pldaRhoModel, std::vector<double> psi);

    // One rho row per embedding, in order. `stop` is looked at before every batch
    // (CancellationError); a failure discards the rows of earlier batches.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                               std::stop_token stop = {}) const;
    std::vector<double> transform(const std::vector<float>& embedding,
                                  std::stop_token stop = {}) const;

    // Cosine of two rho vectors; 0 when either is not 128 long, they differ in length, or a
    // norm is zero.
    double cosineSimilarity(const std::vector<double>& a, const std::vector<double>& b) const;

    const MLModelPtr& pldaRhoModel() const noexcept { return pldaRhoModel_; }
    const std::vector<double>& psi() const noexcept { return psi_; }
    const std::shared_ptr<ANEMemoryOptimizer>& memoryOptimizer() const noexcept {
        return memoryOptimizer_;
    }

    void warmUp() const;
    // Rows of embeddings[first, first + count).
    std::vector<std::vector<double>> transformBatch(
        const std::vector<std::vector<float>>& embeddings, std::size_t first,
        std::size_t count) const;

private:
    // Rows of embeddings[first, first + count) into rows[0, count).
    void transformBatchInto(const std::vector<std::vector<float>>& embeddings, std::size_t first,
                            std::size_t count, std::vector<double>* rows) const;

    MLModelPtr pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
};

}  // namespace murmeltide
