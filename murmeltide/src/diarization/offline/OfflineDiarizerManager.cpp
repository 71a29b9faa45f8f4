/*
 * Runs offline speaker diarization from audio samples to labelled segments. Segmentation and
 * embedding extraction run on two threads joined by a channel of chunks; clustering, assignment
 * and reconstruction follow on the calling thread once both have ended. Models are loaded on
 * demand, and each run works on its own copies of the configuration and the model set. Embeddings,
 * assignments and exported records share one index order throughout, and the later steps depend on
 * it.
 */
#include "murmeltide/diarization/offline/OfflineDiarizerManager.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "OfflineArrays.hpp"
#include "OfflinePreparation.hpp"
#include "murmeltide/common/Channel.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/diarization/offline/OfflineClustering.hpp"
#include "murmeltide/diarization/offline/OfflineEmbeddingExtractor.hpp"
#include "murmeltide/diarization/offline/OfflineReconstruction.hpp"
#include "murmeltide/diarization/offline/OfflineSegmentationProcessor.hpp"
#include "murmeltide/ml/ZeroCopyFeatureProvider.hpp"

namespace murmeltide {
namespace {

using E = OfflineDiarizationError;
using WallClock = std::chrono::system_clock;

double since(WallClock::time_point t0) {
    return std::chrono::duration<double>(WallClock::now() - t0).count();
}

std::int64_t windowSamples(const OfflineDiarizerConfig& config) {
    return static_cast<std::int64_t>(config.segmentation.windowDurationSeconds *
                                     static_cast<double>(config.segmentation.sampleRate));
}

}  // namespace

OfflineDiarizerManager::OfflineDiarizerManager(OfflineDiarizerConfig config)
    : config_(std::move(config)) {}

void OfflineDiarizerManager::loadModels(OfflineDiarizerModels models) {
    models_ = std::move(models);
    logger_.info("Offline diarizer models initialized");
}

void OfflineDiarizerManager::prepareModels(const std::optional<std::filesystem::path>& directory,
                                           const std::optional<MLModelConfiguration>& configuration,
                                           bool forceRedownload, std::stop_token stop,
                                           const ModelHub::ProgressHandler& progressHandler) {
    if (!forceRedownload && models_) {
        logger_.debug("Offline diarizer models already prepared; skipping load");
        return;
    }
    // Installed and prewarmed before the line that says where the set came from.
    offline::prepareSet(
        directory, configuration, forceRedownload, std::move(stop), progressHandler,
        [this](const OfflineDiarizerModels& models) {
            // Installing must come first, because the prewarm call reads the set through models_.
            loadModels(models);
            prewarmModels(*models_);
        },
        offline::Fallback::always);
}

// The prewarm, the embedding thread and the clustering step each build their own transform from
// the model set instead of sharing one.
PLDATransform OfflineDiarizerManager::makePLDATransform(const OfflineDiarizerModels& models) {
    return PLDATransform(models.pldaRhoModel, models.pldaPsi);
}

// Runs each model stack once on silence, so that first-use costs fall here and not in the first
// real run. The two parts have separate try blocks: a failure in one is only logged, does not stop
// the other, and leaves the models installed.
void OfflineDiarizerManager::prewarmModels(const OfflineDiarizerModels& models) const {
    auto t0 = WallClock::now();
    try {
        auto memory = std::make_shared<ANEMemoryOptimizer>();
        const auto silence = memory->createAlignedArray({1, 1, windowSamples(config_)},
                                                        MLMultiArrayDataType::float32);
        models.segmentationModel->prediction(
            ZeroCopyDiarizerFeatureProvider({{"audio", MLFeatureValue::multiArray(silence)}}));
        logger_.debug("Segmentation model prewarmed in " + offline::formatFixed(since(t0), 3) +
                      "s");
    } catch (const std::exception& e) {
        logger_.debug(std::string("Segmentation prewarm skipped: ") + e.what());
    }
    t0 = WallClock::now();
    try {
        const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                  makePLDATransform(models), config_);
        // The smallest segmentation the extractor can work on: one chunk with one frame and one
        // speaker at full weight. That frame lasts the whole window, with a minimum of one
        // millisecond so that its duration is never zero.
        SegmentationOutput one;
        one.logProbs = {FrameMatrix(1, 1, 0.0f)};
        one.speakerWeights = {FrameMatrix(1, 1, 1.0f)};
        one.numChunks = one.numFrames = one.numSpeakers = 1;
        one.chunkOffsets = {0.0};
        one.frameDuration = std::max(config_.segmentation.windowDurationSeconds, 0.001);
        extractor.extractEmbeddings(std::vector<float>(std::size_t(windowSamples(config_)), 0.0f),
                                    one);
        logger_.debug("Embedding stack prewarmed in " + offline::formatFixed(since(t0), 3) + "s");
    } catch (const std::exception& e) {
        logger_.debug(std::string("Embedding prewarm skipped: ") + e.what());
    }
}

// The samples are already in memory, so the loading time is reported as 0.
DiarizationResult OfflineDiarizerManager::process(const std::vector<float>& audio,
                                                  const Progress& progress, std::stop_token stop) {
    const ArrayAudioSampleSource source(audio);
    return process(source, progress, 0.0, std::move(stop));
}

DiarizationResult OfflineDiarizerManager::process(const std::filesystem::path& audioFile,
                                                  const Progress& progress, std::stop_token stop) {
    const AudioSourceFactory factory;
    auto converted =
        factory.makeDiskBackedSource(audioFile, static_cast<int>(config_.segmentation.sampleRate));
    // The converted audio is removed on success and on failure. This can only happen after process
    // has returned or thrown, because its threads read from the source until they are joined.
    try {
        DiarizationResult result =
            process(converted.source, progress, converted.loadDuration, std::move(stop));
        converted.source.cleanup();
        return result;
    } catch (...) {
        converted.source.cleanup();
        throw;
    }
}

// The full pipeline; the other overloads end up here. It blocks until the result is ready, and
// errors from either worker thread are rethrown on the calling thread.
DiarizationResult OfflineDiarizerManager::process(const AudioSampleSource& source,
                                                  const Progress& progress,
                                                  double audioLoadingSeconds,
                                                  std::stop_token stop) {
    const OfflineDiarizerConfig config = config_;  // a copy: the run never sees later changes
    // Checked before any model is fetched, so a bad setting fails without a download. It also
    // ensures that the window and step used below are meaningful.
    config.validate();
    if (!models_)  // the default set, fetched when missing
        prepareModels({}, {}, false, stop);
    // Tested again because the set is dereferenced below, and preparation reports its result only
    // through models_.
    if (!models_)
        throw E::modelNotLoaded("offline-diarizer");
    const auto runStart = WallClock::now();
    const OfflineDiarizerModels models = *models_;

    const std::int64_t totalSamples = source.sampleCount();
    const std::int64_t step = config.stepSamples();
    // Rounds up: 100000 samples with a step of 40000 give 3. Empty audio still counts as 1. The
    // number is used only as the total passed to the progress handler.
    const std::int64_t estimated = std::max<std::int64_t>(1, (totalSamples + step - 1) / step);

    // The two stages run side by side; the window stream never makes segmentation wait. Both
    // threads are joined before this function leaves, whatever happens, so neither outlives
    // the run (nor the source and models it borrows).
    auto channel = std::make_shared<Channel<SegmentationChunk>>();
    // Each worker fills its optional only on success and its exception pointer only on failure.
    // After the joins, no stored error therefore means that both optionals hold a value.
    std::optional<std::pair<SegmentationOutput, double>> segmentation;
    std::optional<std::pair<std::vector<TimedEmbedding>, double>> extraction;
    std::exception_ptr segmentationError, extractionError;
    {
        // A stop source of its own lets the run cancel both workers, while the callback passes on
        // a stop requested by the caller. It is declared before the threads, so it is destroyed
        // only after they have been joined.
        std::stop_source cancel;
        std::stop_callback forward(stop, [&] { cancel.request_stop(); });
        std::jthread segmenter([&] {
            try {
                OfflineSegmentationProcessor processor;
                const auto t0 = WallClock::now();
                auto output = processor.process(
                    source, *models.segmentationModel, config,
                    [&](const SegmentationChunk& chunk) {
                        // The handler is called on the segmentation thread, not on the caller's
                        // thread, and before the chunk is handed to the embedder.
                        if (progress)
                            progress(chunk.chunkIndex + 1, estimated);
                        // The result is true when the channel did not take the chunk, which is how
                        // a failure of the embedder gets back to segmentation.
                        return !channel->send(chunk);
                    },
                    cancel.get_token());
                // Closing without an error marks the normal end of the chunks. Without it the
                // embedder would go on waiting for another one.
                channel->close();
                segmentation.emplace(std::move(output), since(t0));
            } catch (...) {
                segmentationError = std::current_exception();
                // Closing with the error ends the embedder's wait and tells it that the chunks
                // stopped early.
                channel->close(segmentationError);
            }
        });
        std::jthread embedder([&] {
            try {
                const OfflineEmbeddingExtractor extractor(models.fbankModel, models.embeddingModel,
                                                          makePLDATransform(models), config);
                SegmentationChunkStream chunks(channel);
                const auto t0 = WallClock::now();
                auto list = extractor.extractEmbeddings(source, chunks, cancel.get_token());
                extraction.emplace(std::move(list), since(t0));
            } catch (...) {
                extractionError = std::current_exception();
                channel->close(extractionError);  // segmentation stops handing windows over
            }
        });
        // The results and errors are shared without a lock. They may be read only after both
        // joins, which also make the workers' writes visible here.
        segmenter.join();
        embedder.join();
        if (segmentationError || extractionError) {
            cancel.request_stop();
            channel->close(segmentationError ? segmentationError : extractionError);
            // If both failed, the segmentation error is reported, since the embedder's error may
            // only be the same one received through the closed channel.
            std::rethrow_exception(segmentationError ? segmentationError : extractionError);
        }
    }
    auto& [output, segmentationSeconds] = *segmentation;
    auto& [timed, embeddingSeconds] = *extraction;
    logger_.debug("Segmentation completed in " + formatDouble(segmentationSeconds) + "s (async)");
    logger_.debug("Embedding extraction produced " + std::to_string(timed.size()) + " vectors in " +
                  formatDouble(embeddingSeconds) + "s (async)");
    const PLDATransform plda = makePLDATransform(models);
    // Both stages succeeded but yielded no embedding, so there is nothing to cluster.
    if (timed.empty())
        throw E::noSpeechDetected();

    // Clustering.
    std::vector<std::vector<double>> embeddings64;
    std::vector<std::vector<double>> rho;
    embeddings64.reserve(timed.size());
    for (const TimedEmbedding& t : timed) {
        embeddings64.emplace_back(t.embedding256.begin(), t.embedding256.end());
        rho.push_back(t.rho128);
    }
    const auto clusterStart = WallClock::now();
    // These indices select the rows used for clustering only. The complete list is kept for the
    // assignment further down, so that its results line up with timed.
    const auto valid = OfflineAssignments::finiteEmbeddingIndices(timed);
    std::vector<std::vector<double>> filteredEmbeddings, filteredRho;
    for (const std::size_t i : valid) {
        filteredEmbeddings.push_back(embeddings64[i]);
        filteredRho.push_back(rho[i]);
    }
    logger_.debug("Clustering will use " + std::to_string(valid.size()) + "/" +
                  std::to_string(timed.size()) + " embeddings (NaN filtered)");
    std::vector<std::int64_t> warm;
    // Clustering needs at least two embeddings to compare; a single one forms cluster 0 by itself.
    if (filteredEmbeddings.size() >= 2)
        warm = AHCClustering().cluster(filteredEmbeddings, config.clustering.threshold);
    else if (filteredEmbeddings.size() == 1)
        warm = {0};
    VBxOutput vbx;
    if (!filteredRho.empty() && !warm.empty()) {
        std::optional<SpeakerCountConstraints> constraints;
        const auto& c = config.clustering;
        // The limits are resolved against the number of usable embeddings. A request for 5
        // speakers with 3 usable embeddings therefore becomes 3.
        if (c.minSpeakers || c.maxSpeakers || c.numSpeakers)
            constraints =
                SpeakerCountConstraints::resolve(static_cast<std::int64_t>(valid.size()),
                                                 c.numSpeakers, c.minSpeakers, c.maxSpeakers);
        vbx = VBxClustering(config, plda.psi())
                  .clusterWithinBounds(filteredRho, filteredEmbeddings, warm, constraints);
    } else {
        vbx.hardClusters = {warm};
        // Labels count from 0, so the number of clusters is the highest label plus one. The empty
        // case is separate because there would be no maximum to dereference.
        vbx.numClusters = warm.empty() ? 0 : *std::max_element(warm.begin(), warm.end()) + 1;
    }
    auto centroids = OfflineAssignments::computeCentroids(filteredEmbeddings, vbx, warm);
    // As a last resort the mean of all embeddings serves as the only centroid, which puts every
    // embedding in cluster 0.
    if (centroids.empty())
        centroids = OfflineAssignments::meanCentroid(embeddings64);
    // Every embedding is matched again, including those left out of clustering, so the labels from
    // the clustering itself are not used for the segments. The result has one entry for each
    // element of timed.
    const auto assignments = OfflineAssignments::assignToCentroids(embeddings64, centroids);
    const auto chunkAssignments = OfflineAssignments::buildChunkAssignments(
        output, timed, assignments, static_cast<std::int64_t>(centroids.size()));
    const double clusteringSeconds = since(clusterStart);
    if (assignments.empty()) {
        logger_.debug("Clustering completed in " + formatDouble(clusteringSeconds) +
                      "s with no assignments");
    } else {
        // An ordered map keeps the log text sorted by cluster, for example "0: 12, 1: 7".
        std::map<std::int64_t, std::int64_t> histogram;
        for (const std::int64_t a : assignments)
            ++histogram[a];
        std::string text;
        for (const auto& [k, n] : histogram)
            text += (text.empty() ? "" : ", ") + std::to_string(k) + ": " + std::to_string(n);
        logger_.debug("Clustering completed in " + formatDouble(clusteringSeconds) + "s with " +
                      std::to_string(centroids.size()) + " centroids (assignment histogram: [" +
                      text + "])");
    }

    // Reconstruction.
    OfflineReconstruction::Reembed reembed;
    // Declared outside the block because the callback captures it by reference and is called
    // later, from buildSegments. With the option off, the callback stays empty.
    std::optional<OfflineEmbeddingExtractor> reembedder;
    if (config.zeroVoteReembed.enabled && !centroids.empty()) {
        reembedder.emplace(models.fbankModel, models.embeddingModel, plda, config);
        reembed = [&](double start, double end) -> std::optional<std::vector<float>> {
            try {
                return reembedder->embedSpan(source, start, end);
            } catch (const std::exception&) {
                // A span that cannot be embedded yields no value instead of ending the whole run.
                return std::nullopt;
            }
        };
    }
    const OfflineReconstruction reconstruction(config);
    auto segments = reconstruction.buildSegments(output, chunkAssignments, centroids, reembed);
    // Reads the finished segments, so it must run before they are moved into the result.
    auto database = reconstruction.buildSpeakerDatabase(segments);

    // An export that fails throws out of process, and the caller then gets no result for the run.
    if (config.export_.embeddingsPath)
        exportEmbeddings(timed, assignments, *config.export_.embeddingsPath);
    std::optional<std::vector<ChunkEmbedding>> chunkEmbeddings;
    if (config.exposeChunkEmbeddings)
        chunkEmbeddings = buildPublicChunkEmbeddings(timed, assignments);

    const double total = since(runStart);
    // What remains after the named stages. Segmentation and extraction overlap in time, so their
    // sum can exceed the total: 10 s overall with stages of 7 s and 8 s already gives -5, which is
    // reported as 0.
    double post = ((total - segmentationSeconds) - embeddingSeconds) - clusteringSeconds;
    if (!(post > 0))
        post = 0;
    DiarizationResult result;
    result.segments = std::move(segments);
    result.speakerDatabase = std::move(database);
    result.chunkEmbeddings = std::move(chunkEmbeddings);
    result.timings =
        PipelineTimings::fromStages(models.compilationDuration, audioLoadingSeconds,
                                    segmentationSeconds, embeddingSeconds, clusteringSeconds, post);
    return result;
}

// Writes one JSON object per embedding, in input order. All records are checked and turned into
// text before the file is opened, so a value that is not finite leaves an existing file untouched.
void OfflineDiarizerManager::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                              const std::vector<std::int64_t>& assignments,
                                              const std::string& path) const {
    nlohmann::ordered_json payloads = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const TimedEmbedding& t = embeddings[i];
        const auto finite = [](const auto& values) {
            return std::all_of(values.begin(), values.end(),
                               [](auto x) { return std::isfinite(x); });
        };
        // JSON has no NaN or infinity; the writer would put null where a number belongs.
        if (!std::isfinite(t.startTime) || !std::isfinite(t.endTime) || !finite(t.embedding256) ||
            !finite(t.rho128))
            throw E::exportFailed("embedding " + std::to_string(i) +
                                  " holds a value that is not finite");
        nlohmann::ordered_json p;
        p["chunkIndex"] = t.chunkIndex;
        p["speakerIndex"] = t.speakerIndex;
        p["startFrame"] = t.startFrame;
        p["endFrame"] = t.endFrame;
        p["startTime"] = t.startTime;
        p["endTime"] = t.endTime;
        p["embedding256"] = t.embedding256;
        p["rho128"] = t.rho128;
        // -1 stands for an embedding that has no assignment.
        p["cluster"] = i < assignments.size() ? assignments[i] : -1;
        payloads.push_back(std::move(p));
    }
    const std::string text = payloads.dump();
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    if (!out)
        throw E::exportFailed("cannot write " + path + ": " + std::strerror(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered bytes, so an error such as a full disk may show only now. The
    // stream must be tested after this call, not just after the write.
    out.close();
    if (!out)
        throw E::exportFailed("cannot write " + path + ": " + std::strerror(errno));
    logger_.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path);
}

// Pairs embeddings and assignments by index. If the counts differ the pairing would be
// meaningless, so a warning is logged and the list stays empty while the run continues.
std::vector<ChunkEmbedding> OfflineDiarizerManager::buildPublicChunkEmbeddings(
    const std::vector<TimedEmbedding>& embeddings,
    const std::vector<std::int64_t>& assignments) const {
    if (embeddings.size() != assignments.size()) {
        logger_.warning("buildPublicChunkEmbeddings: timedEmbeddings.count (" +
                        std::to_string(embeddings.size()) + ") != assignments.count (" +
                        std::to_string(assignments.size()) + "); chunkEmbeddings will be empty");
        return {};
    }
    std::vector<ChunkEmbedding> out;
    out.reserve(embeddings.size());
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const TimedEmbedding& t = embeddings[i];
        // Public labels count from 1, so cluster 0 becomes "S1".
        out.push_back({"S" + std::to_string(assignments[i] + 1), t.chunkIndex, t.speakerIndex,
                       t.startTime, t.endTime, t.embedding256, t.rho128});
    }
    return out;
}

}  // namespace murmeltide
