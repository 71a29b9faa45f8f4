#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "murmeltide/audio/AudioSampleSource.hpp"
#include "murmeltide/common/AppLogger.hpp"
#include "murmeltide/diarization/DiarizationResult.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerConfig.hpp"
#include "murmeltide/diarization/offline/OfflineDiarizerModels.hpp"
#include "murmeltide/diarization/offline/PLDATransform.hpp"

namespace murmeltide {

// Whole-recording diarization: segmentation and embedding extraction run side by side, joined
// by an unbounded stream of windows, then clustering, reconstruction and the optional exports.
// One caller at a time.
class OfflineDiarizerManager {
public:
    // (windows done, estimated windows), called from the segmentation task.
    using Progress = std::function<void(std::int64_t, std::int64_t)>;

    explicit OfflineDiarizerManager(OfflineDiarizerConfig config = {});

    // Takes a set the caller already holds (OfflineDiarizerModels::downloadAndLoad), in place
    // of any before, as it is: nothing is run on it.
    void loadModels(OfflineDiarizerModels models);
    void initialize(OfflineDiarizerModels models) { loadModels(std::move(models)); }
    // The set below `directory` (the default models root when absent), fetched where missing
    // and loaded as OfflineDiarizerModels::downloadAndLoad loads it, except that every failed
    // first load gets its one fallback, offline and after a stop too; then each model run
    // once on silence so the first recording does not pay for the models' first run. A manager
    // that holds a set keeps it unless `forceRedownload`; a failure leaves the set it held.
    void prepareModels(const std::optional<std::filesystem::path>& directory = {},
                       const std::optional<MLModelConfiguration>& configuration = {},
                       bool forceRedownload = false, std::stop_token stop = {},
                       const ModelHub::ProgressHandler& progressHandler = {});
    static PLDATransform makePLDATransform(const OfflineDiarizerModels& models);

    DiarizationResult process(const std::vector<float>& audio, const Progress& progress = {},
                              std::stop_token stop = {});
    // The file is converted into a temporary sample file, removed again whatever the outcome.
    DiarizationResult process(const std::filesystem::path& audioFile, const Progress& progress = {},
                              std::stop_token stop = {});
    DiarizationResult process(const AudioSampleSource& source, const Progress& progress,
                              double audioLoadingSeconds, std::stop_token stop = {});

    // A JSON array of every embedding with its cluster (-1 past the assignments). Refuses a
    // value that is not finite with exportFailed before writing anything.
    void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                          const std::vector<std::int64_t>& assignments,
                          const std::string& path) const;
    std::vector<ChunkEmbedding> buildPublicChunkEmbeddings(
        const std::vector<TimedEmbedding>& embeddings,
        const std::vector<std::int64_t>& assignments) const;

    const OfflineDiarizerConfig& config() const noexcept { return config_; }
    const std::optional<OfflineDiarizerModels>& models() const noexcept { return models_; }

private:
    void prewarmModels(const OfflineDiarizerModels& models) const;

    AppLogger logger_{"OfflineDiarizer"};
    OfflineDiarizerConfig config_;
    std::optional<OfflineDiarizerModels> models_;
};

}  // namespace murmeltide
