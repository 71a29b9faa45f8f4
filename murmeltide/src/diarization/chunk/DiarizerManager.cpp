/*
 * Splits a recording into chunks and turns each into speaker segments with identities that hold
 * across chunks. For each chunk, segmentation finds up to three local speakers, the extractor
 * computes an embedding for each from frames where that speaker talks alone, and the speaker
 * manager maps it to a global id. Runs of active frames then become timed segments. Models must be
 * loaded first. The speaker manager keeps its state between chunks and between calls, so earlier
 * audio influences later ids.
 */
#include "murmeltide/diarization/chunk/DiarizerManager.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "murmeltide/common/Uuid.hpp"
#include "murmeltide/diarization/DiarizerError.hpp"

namespace murmeltide {
namespace {

using Clock = std::chrono::system_clock;

double since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// round() of a seconds setting times the rate, refused when it is not finite or does not fit.
std::int64_t samplesOf(float seconds, int rate, const char* what) {
    const float rounded = std::round(seconds);  // halves away from zero
    // The setting is rounded to whole seconds before it is multiplied: 2.5 s at 16000 Hz becomes 3
    // s, or 48000 samples, not 40000.
    const double samples = static_cast<double>(rounded) * rate;
    // The limit lies just under the int64 maximum of about 9.22e18, so the cast below is defined.
    // NaN and infinity are caught by the isfinite test.
    if (!std::isfinite(rounded) || !(std::abs(samples) < 9.0e18))
        throw DiarizerError::processingFailed(std::string(what) + " of " + std::to_string(seconds) +
                                              " s cannot be cut into samples");
    return static_cast<std::int64_t>(samples);
}

}  // namespace

// Both speaker thresholds scale with clusteringThreshold: 0.5 gives 0.6 for speakerThreshold and
// 0.4 for embeddingThreshold.
DiarizerManager::DiarizerManager(DiarizerConfig config)
    : config_(config),
      speakerManager_({.speakerThreshold = config.clusteringThreshold * 1.2f,
                       .embeddingThreshold = config.clusteringThreshold * 0.8f,
                       .minSpeechDuration = config.minSpeechDuration,
                       .minEmbeddingUpdateDuration = config.minEmbeddingUpdateDuration}) {}

// The embedding model must be handed to the extractor before models is moved from. Calling this
// again replaces the extractor and both models, but leaves the known speakers as they are.
void DiarizerManager::loadModels(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor_.emplace(models.embeddingModel);
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_ = std::move(models);
}

// With models_ empty, diarize and extractEmbedding throw notInitialized until loadModels runs
// again. The speaker database is not touched.
void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
    speakerManager_.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

// Computes one embedding for the whole input by using a single mask with every frame on. It does
// not run the segmentation model or touch the speaker database.
std::vector<float> DiarizerManager::extractEmbedding(std::span<const float> samples) const {
    if (!embeddingExtractor_ || !models_)
        throw DiarizerError::notInitialized();
    // The mask needs as many frames as segmentation puts out, so the count is read from the
    // model's declared output shape, whose second dimension is the frames.
    const auto& outputs = models_->segmentationModel->modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    if (segments == outputs.end() || segments->second.shape.size() < 2 ||
        segments->second.shape[1] < 1)
        throw DiarizerError::processingFailed(
            "Cannot determine segmentation frame count from model output shape");
    const std::vector<std::vector<float>> mask = {
        std::vector<float>(std::size_t(segments->second.shape[1]), 1.0f)};
    // The mask sums to its frame count, so a model declaring fewer than 10 frames falls below this
    // minimum and yields an all-zero row.
    const auto embeddings = embeddingExtractor_->getEmbeddings(samples, mask, 10.0f);
    if (embeddings.empty())
        throw DiarizerError::embeddingExtractionFailed();
    return embeddings.front();
}

// Walks the samples in steps of chunk length minus overlap. With 10 s chunks, no overlap and 16000
// Hz, 400000 samples give chunks at 0, 160000 and 320000, the last one half full, and progress
// reports 0.4, 0.8 and 1.0. Empty input runs no chunk and returns no segments.
DiarizationResult DiarizerManager::diarize(std::span<const float> samples, int sampleRate,
                                           double startOffset,
                                           const std::function<void(double)>& progress) {
    if (!models_)
        throw DiarizerError::notInitialized();
    // Settings that give no forward step would loop for ever: refused before any chunk.
    if (sampleRate < 1)
        throw DiarizerError::processingFailed("sample rate must be at least 1, got " +
                                              std::to_string(sampleRate));
    const std::int64_t chunkLength = samplesOf(config_.chunkDuration, sampleRate, "chunk duration");
    const std::int64_t overlap = samplesOf(config_.chunkOverlap, sampleRate, "chunk overlap");
    const std::int64_t step = chunkLength - overlap;
    if (chunkLength < 1 || step < 1)
        throw DiarizerError::processingFailed("chunks of " + std::to_string(chunkLength) +
                                              " samples overlapping by " + std::to_string(overlap) +
                                              " give no step forward");
    // A local copy, so the loop does not depend on models_ staying set while the progress callback
    // runs.
    const DiarizerModels models = *models_;
    std::vector<float> buffer(std::size_t(std::max<std::int64_t>(chunkLength, 1)), 0.0f);
    const auto total = static_cast<std::int64_t>(samples.size());
    DiarizationResult result;
    double S = 0, E = 0, C = 0;
    for (std::int64_t k = 0; k < total; k += step) {
        const std::int64_t end = std::min(total, k + chunkLength);
        // Segment times are built from this offset, so they refer to the whole recording, moved by
        // the caller's startOffset.
        const double offset = static_cast<double>(k) / sampleRate + startOffset;
        ChunkResult chunk = processChunk(samples.subspan(std::size_t(k), std::size_t(end - k)),
                                         *models.segmentationModel, chunkLength, buffer, offset);
        // Segments are appended chunk by chunk. Where chunks overlap, both chunks' segments for
        // the shared time are kept, and the order is sorted only within a chunk.
        for (auto& s : chunk.segments)
            result.segments.push_back(std::move(s));
        S += chunk.segmentationSeconds;
        E += chunk.embeddingSeconds;
        C += chunk.assignmentSeconds;
        if (progress)
            progress(static_cast<double>(std::min(total, k + step)) / static_cast<double>(total));
        if (total - k <= step)
            break;  // the next start would reach past the samples (and k + step may not fit)
    }
    // Reports completion even when there were no samples; after a normal run it repeats the last
    // value.
    if (progress)
        progress(1.0);
    const auto postStart = Clock::now();
    const double post = since(postStart);
    // The database copy and the timings are filled in debug mode only; otherwise these result
    // fields keep their defaults.
    if (config_.debugMode) {
        std::map<std::string, std::vector<float>> database;
        for (const auto& [id, speaker] : speakerManager_.speakerDatabase())
            database[id] = speaker.currentEmbedding;
        result.speakerDatabase = std::move(database);
        result.timings = PipelineTimings::fromStages(models.compilationDuration, 0, S, E, C, post);
    }
    return result;
}

// Takes one chunk from samples to segments. The buffer is reused between calls and window points
// into it, so it must not be resized until the embeddings are done.
DiarizerManager::ChunkResult DiarizerManager::processChunk(std::span<const float> chunk,
                                                           const MLModel& segmentationModel,
                                                           std::int64_t chunkLength,
                                                           std::vector<float>& buffer,
                                                           double chunkOffset) {
    ChunkResult out;
    const auto chunkStart = Clock::now();
    copyChunk(buffer, chunkLength, chunk);
    const std::span<const float> window(buffer.data(), std::size_t(chunkLength));
    const auto activity = segmentationProcessor_.getSegments(window, segmentationModel, 160000);
    out.segmentationSeconds = since(chunkStart);
    const auto embeddingStart = Clock::now();
    if (!embeddingExtractor_)
        throw DiarizerError::notInitialized();
    // No frames is a chunk without speakers.
    if (activity.empty() || activity.front().empty())
        return out;
    const auto& frames = activity.front();
    const std::size_t S = frames.front().size();
    std::vector<std::vector<float>> masks(S, std::vector<float>(frames.size(), 0.0f));
    for (std::size_t f = 0; f < frames.size(); ++f) {
        float sum = 0;
        for (const float a : frames[f])
            sum += a;
        // Frames with two active speakers sum to 2 and get weight 0, so each mask keeps only solo
        // speech and one voice does not leak into another's embedding. Flags 1, 1, 0 leave 0 in
        // all three masks; 0, 1, 0 passes unchanged.
        const float weight = sum < 2.0f ? 1.0f : 0.0f;
        for (std::size_t s = 0; s < S && s < frames[f].size(); ++s)
            masks[s][f] = weight * frames[f][s];
    }
    auto embeddings =
        embeddingExtractor_->getEmbeddings(window, masks, config_.minActiveFramesCount);
    out.embeddingSeconds = since(embeddingStart);
    const auto assignmentStart = Clock::now();
    // Fewer embeddings than masks: the speakers without one are not assigned.
    embeddings.resize(S);
    // These totals count overlapped frames too, unlike the masks. A speaker heard mostly in
    // overlap can pass the frame minimum and still get an all-zero embedding, which
    // validateEmbedding then refuses.
    const std::vector<float> activities = speakerActivities(activity);
    std::vector<std::string> ids(S);
    for (std::size_t s = 0; s < S; ++s) {
        // Needs strictly more frames than the minimum. A refused speaker keeps an empty id, and
        // buildSegments drops its segments.
        if (!(activities[s] > config_.minActiveFramesCount) ||
            !AudioValidation::validateEmbedding(embeddings[s]))
            continue;
        // Active frames times seconds per frame: the length of speech the speaker manager is told
        // this embedding stands for.
        const float duration = activities[s] * static_cast<float>(frameStep);
        if (const auto speaker = speakerManager_.assignSpeaker(embeddings[s], duration))
            ids[s] = speaker->id;
    }
    out.assignmentSeconds = since(assignmentStart);
    out.segments = buildSegments(activity, embeddings, ids, activities, chunkOffset, frameStep);
    return out;
}

void DiarizerManager::copyChunk(std::vector<float>& buffer, std::int64_t chunkLength,
                                std::span<const float> chunk) {
    if (static_cast<std::int64_t>(buffer.size()) != chunkLength)
        buffer.assign(std::size_t(chunkLength), 0.0f);
    // Clearing first leaves silence behind a short last chunk; without it the tail of the previous
    // chunk would be heard again.
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min<std::size_t>(chunk.size(), buffer.size()), buffer.begin());
}

// Activity is 0 or 1 per frame, so each sum is the number of frames in which that local speaker is
// active. The result is as wide as the first frame.
std::vector<float> DiarizerManager::speakerActivities(
    const SegmentationProcessor::Activity& activity) {
    if (activity.empty() || activity.front().empty())
        return {};
    const auto& frames = activity.front();
    std::vector<float> sums(frames.front().size(), 0.0f);
    for (const auto& frame : frames)
        for (std::size_t s = 0; s < sums.size() && s < frame.size(); ++s)
            sums[s] += frame[s];
    return sums;
}

// Turns each local speaker's runs of active frames into segments. A run is closed by the first
// inactive frame or by the end of the chunk, and is dropped if the speaker has no id or the run is
// shorter than minSpeechDuration.
std::vector<TimedSpeakerSegment> DiarizerManager::buildSegments(
    const SegmentationProcessor::Activity& activity,
    const std::vector<std::vector<float>>& embeddings, const std::vector<std::string>& ids,
    const std::vector<float>& activities, double chunkOffset, double step) const {
    std::vector<TimedSpeakerSegment> segments;
    if (activity.empty() || activity.front().empty())
        return segments;
    const auto& frames = activity.front();
    const auto F = static_cast<std::int64_t>(frames.size());
    const std::size_t S = frames.front().size();
    const double chunkEnd = chunkOffset + static_cast<double>(F) * step;
    for (std::size_t s = 0; s < S && s < activities.size(); ++s) {
        if (!(activities[s] >= config_.minActiveFramesCount))
            continue;
        // Frames a to b with b excluded; e is the end in seconds. A run holds at least one frame,
        // so dividing by b - a below is defined.
        const auto emit = [&](std::int64_t a, std::int64_t b, double e) {
            const double t = chunkOffset + static_cast<double>(a) * step;
            if (s >= ids.size() || ids[s].empty() || s >= embeddings.size())
                return;
            if (!(static_cast<float>(e - t) >= config_.minSpeechDuration))
                return;
            const auto& embedding = embeddings[s];
            float squares = 0;
            for (const float x : embedding)
                squares += x * x;
            // The embedding norm counts fully from 10 upward; the other factor is the speaker's
            // active frames in the chunk over those of this run. Norm 5 with 60 active frames and
            // a run of 30 gives 0.5 * 2 = 1.0. Only the first factor is capped, so the product can
            // exceed 1.
            const float quality = std::min(std::sqrt(squares) / 10.0f, 1.0f) *
                                  (activities[s] / static_cast<float>(b - a));
            segments.push_back({makeUuid(), ids[s], embedding, static_cast<float>(t),
                                static_cast<float>(e), quality});
        };
        bool inSegment = false;
        std::int64_t start = 0;
        for (std::int64_t f = 0; f < F; ++f) {
            const auto& frame = frames[std::size_t(f)];
            const float p = s < frame.size() ? frame[s] : 0.0f;
            bool others = false;
            for (std::size_t o = 0; o < frame.size(); ++o)
                others = others || (o != s && frame[o] > 0.3f);
            // The bar is lower while someone else is active. For the 0 or 1 flags decodePowerset
            // produces, both bars give the same answer.
            const bool active = p > (others ? 0.15f : 0.3f);
            if (active && !inSegment) {
                inSegment = true;
                start = f;
            } else if (!active && inSegment) {
                emit(start, f, chunkOffset + static_cast<double>(f) * step);
                inSegment = false;
            }
        }
        // A run still open at the last frame ends with the chunk; speech that goes on in the next
        // chunk starts a new segment there.
        if (inSegment)
            emit(start, F, chunkEnd);
    }
    // Segments were gathered speaker by speaker, so they are put in time order here. Being stable,
    // the sort keeps lower local speaker numbers first among equal starts.
    std::stable_sort(segments.begin(), segments.end(), [](const auto& a, const auto& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    return segments;
}

}  // namespace murmeltide
