#include "murmeltide/diarization/lseend/LSEENDDiarizer.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

namespace murmeltide {

namespace {

using E = LSEENDError;

DiarizerTimelineConfig placeholderConfig() {
    return DiarizerTimelineConfig::make(1, 0.1f);
}

// Audio goes to an overlapped front end this many samples at a time (8 s at 8 kHz): the model's
// first step waits for one piece only, and the front end holds the provider for little longer
// than a step at a time.
constexpr std::size_t kOverlapPieceSamples = 1 << 16;

}  // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(placeholderConfig())), logger_("LSEENDDiarizer") {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

void LSEENDDiarizer::loadModels(LSEENDModels models) {
    std::shared_ptr<const LSEENDModel> model = std::move(models.model);
    if (!model)
        throw E::notInitialized();
    const LSEENDMetadata& m = model->metadata();
    auto session = std::make_unique<LSEENDFeatureProvider>(m);
    DiarizerTimelineConfig config = timelineConfig_;
    config.numSpeakers = m.maxSpeakers;
    config.frameDurationSeconds = m.frameDurationSeconds;
    auto timeline = std::make_shared<DiarizerTimeline>(config);
    timelineConfig_ = config;
    timeline_ = std::move(timeline);
    session_ = std::move(session);
    model_ = std::move(model);
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant,
                                ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                MLComputeUnits computeUnits) {
    loadModels(LSEENDModels::downloadAndLoad(variant, stepSize, cacheDirectory, computeUnits));
}

std::optional<std::int64_t> LSEENDDiarizer::targetSampleRate() const {
    return model_ ? std::optional<std::int64_t>(model_->metadata().sampleRate) : std::nullopt;
}

std::optional<double> LSEENDDiarizer::modelFrameHz() const {
    // The single-precision duration widened first: 0.1f gives 9.99999985..., not 10.
    return model_ ? std::optional<double>(1.0 / double(model_->metadata().frameDurationSeconds))
                  : std::nullopt;
}

std::optional<std::int64_t> LSEENDDiarizer::numSpeakers() const {
    return model_ ? std::optional<std::int64_t>(model_->metadata().maxSpeakers) : std::nullopt;
}

void LSEENDDiarizer::requireModel() const {
    if (!model_ || !session_)
        throw E::notInitialized();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples,
                              std::optional<double> sourceSampleRate) {
    if (samples.empty())
        return;
    if (!session_)
        throw E::notInitialized();
    session_->addAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() {
    return processBufferedChunks(true, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::processBufferedChunks(
    bool trackingModelDelay, const Progress& progress) {
    requireModel();
    const LSEENDMetadata& m = model_->metadata();
    const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
    const std::int64_t ready = session_->availableChunkCount();
    const std::int64_t total = ready * samplesPerChunk;
    std::vector<float> probabilities;
    probabilities.reserve(
        std::size_t(std::max<std::int64_t>(ready, 0) * m.maxSpeakers * m.chunkSize));
    std::int64_t chunks = 0;
    // The frames already predicted reach the timeline even when a later step fails: the model
    // state has advanced for them, and leaving them out would shift every later frame.
    std::exception_ptr failure;
    try {
        while (LSEENDInput* input = session_->nextInput()) {
            if (trackingModelDelay) {
                input->warmupFrames = std::max<std::int64_t>(
                    0, std::min(m.chunkSize, m.convDelay - framesFedToModel_));
                framesFedToModel_ += m.chunkSize;
            }
            const auto rows = model_->predict(*input);
            probabilities.insert(probabilities.end(), rows.begin(), rows.end());
            chunks += 1;
            if (progress)
                progress(chunks * samplesPerChunk, total, chunks);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    std::optional<DiarizerTimelineUpdate> update;
    if (!probabilities.empty())
        update = timeline_->addChunk(std::move(probabilities), {});
    if (failure)
        std::rethrow_exception(failure);
    return update;
}

void LSEENDDiarizer::startWholeRecording(std::optional<bool> keepingSpeakers) {
    requireModel();
    // Absent: speakers survive only while the timeline holds no segment (right after enrolment).
    const bool keep = keepingSpeakers.value_or(!timeline_->hasSegments());
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    const auto proof = timeline_->lock();
    timeline_->resetLocked(proof, keep);
}

DiarizerTimeline& LSEENDDiarizer::finishWholeRecording(bool finalizeOnCompletion,
                                                       const Progress& progress) {
    if (finalizeOnCompletion)
        session_->flush(true);
    processBufferedChunks(true, progress);
    if (finalizeOnCompletion) {
        const auto proof = timeline_->lock();
        timeline_->finalizeLocked(proof);
        finalized_ = true;
    }
    return *timeline_;
}

DiarizerTimeline& LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate,
                                                  std::optional<bool> keepingSpeakers,
                                                  bool finalizeOnCompletion,
                                                  const Progress& progress) {
    startWholeRecording(keepingSpeakers);
    // Audio at the model's rate gives the same frames whatever pieces it comes in; resampled
    // audio keeps the pieces the provider cuts itself.
    const bool modelRate =
        !sourceSampleRate || *sourceSampleRate == double(model_->metadata().sampleRate);
    if (modelRate && samples.size() > kOverlapPieceSamples)
        return runOverlapped(samples, finalizeOnCompletion, progress);
    addAudio(samples, sourceSampleRate);
    return finishWholeRecording(finalizeOnCompletion, progress);
}

// The front end runs on a thread of its own, piece by piece, while the model steps through the
// frames already made: over a whole recording the front end no longer comes before the first
// step. The steps, their inputs and the one timeline update are those of the front end first and
// the steps after. Progress needs the number of steps, known once the front end is done: the
// calls for steps run before then are made at that point, with the same values.
DiarizerTimeline& LSEENDDiarizer::runOverlapped(std::span<const float> samples,
                                                bool finalizeOnCompletion,
                                                const Progress& progress) {
    const LSEENDMetadata& m = model_->metadata();
    const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
    std::mutex lock;
    std::condition_variable changed;
    std::size_t piecesDone = 0;
    bool frontEndDone = false;
    std::exception_ptr frontEndFailure, failure;
    std::vector<float> probabilities;
    probabilities.reserve(
        std::size_t(std::int64_t(samples.size()) / std::max<std::int64_t>(samplesPerChunk, 1) + 2) *
        std::size_t(m.maxSpeakers * m.chunkSize));
    {
        std::jthread frontEnd([&](std::stop_token stop) {
            try {
                for (std::size_t at = 0; at < samples.size() && !stop.stop_requested();
                     at += kOverlapPieceSamples) {
                    session_->addAudio(
                        samples.subspan(at, std::min(kOverlapPieceSamples, samples.size() - at)),
                        std::nullopt, true);
                    {
                        const std::lock_guard guard(lock);
                        ++piecesDone;
                    }
                    changed.notify_all();
                }
                if (finalizeOnCompletion && !stop.stop_requested())
                    session_->flush(true);
            } catch (...) {
                const std::lock_guard guard(lock);
                frontEndFailure = std::current_exception();
            }
            {
                const std::lock_guard guard(lock);
                frontEndDone = true;
            }
            changed.notify_all();
        });
        std::int64_t chunks = 0, total = -1;
        try {
            while (true) {
                bool done;
                std::size_t seen;
                {
                    const std::lock_guard guard(lock);
                    done = frontEndDone;
                    seen = piecesDone;
                }
                if (done && frontEndFailure)
                    break;
                if (done && total < 0) {
                    total = (chunks + session_->availableChunkCount()) * samplesPerChunk;
                    if (progress)
                        for (std::int64_t k = 1; k <= chunks; ++k)
                            progress(k * samplesPerChunk, total, k);
                }
                LSEENDInput* input = session_->nextInput();
                if (!input) {
                    // Nothing framed yet beyond what ran: done means done, otherwise the next
                    // piece.
                    if (done)
                        break;
                    std::unique_lock guard(lock);
                    changed.wait(guard, [&] { return frontEndDone || piecesDone != seen; });
                    continue;
                }
                input->warmupFrames = std::max<std::int64_t>(
                    0, std::min(m.chunkSize, m.convDelay - framesFedToModel_));
                framesFedToModel_ += m.chunkSize;
                const auto rows = model_->predict(*input);
                probabilities.insert(probabilities.end(), rows.begin(), rows.end());
                chunks += 1;
                if (progress && total >= 0)
                    progress(chunks * samplesPerChunk, total, chunks);
            }
        } catch (...) {
            failure = std::current_exception();
            frontEnd.request_stop();
        }
    }
    // A front end that failed leaves the timeline as a failure before any step would have.
    if (frontEndFailure)
        std::rethrow_exception(frontEndFailure);
    // The frames already predicted reach the timeline even when a later step fails.
    if (!probabilities.empty())
        timeline_->addChunk(std::move(probabilities), {});
    if (failure)
        std::rethrow_exception(failure);
    if (finalizeOnCompletion) {
        const auto proof = timeline_->lock();
        timeline_->finalizeLocked(proof);
        finalized_ = true;
    }
    return *timeline_;
}

DiarizerTimeline& LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                  std::optional<bool> keepingSpeakers,
                                                  bool finalizeOnCompletion,
                                                  const Progress& progress) {
    startWholeRecording(keepingSpeakers);
    session_->addAudio(audioFile);
    return finishWholeRecording(finalizeOnCompletion, progress);
}

void LSEENDDiarizer::reset() {
    if (session_)
        session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    const auto proof = timeline_->lock();
    timeline_->resetLocked(proof, false);
}

void LSEENDDiarizer::cleanup() {
    if (session_)
        session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
}

DiarizerSpeakerPtr LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                 std::optional<double> sourceSampleRate,
                                                 std::optional<std::string> name,
                                                 bool overwritingAssignedSpeakerName) {
    if (!session_)
        throw E::notInitialized();
    // Errors below propagate without rewinding; a refusal rewinds all three.
    const LSEENDFeatureProvider::Snapshot sessionBefore = session_->snapshot();
    const DiarizerTimeline::Snapshot timelineBefore = timeline_->snapshot();
    const std::int64_t fedBefore = framesFedToModel_;
    const auto refuse = [&]() -> DiarizerSpeakerPtr {
        session_->restore(sessionBefore, false);
        timeline_->restore(timelineBefore, false);
        framesFedToModel_ = fedBefore;
        return nullptr;
    };
    if (timeline_->hasSegments())
        logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

    // The stream so far goes to the timeline first, so its voices hold their columns.
    session_->flush(true);
    processBufferedChunks(true, {});
    std::set<std::int64_t> occupied;
    for (const auto& [column, speaker] : timeline_->speakers())
        if (!name || speaker->name())
            occupied.insert(column);

    session_->addAudio(samples, sourceSampleRate, false);
    session_->flush(true);
    const auto update = processBufferedChunks(false, {});
    if (!update || update->finalizedSegments.empty())
        return refuse();

    std::map<std::int64_t, float> scores;
    for (const auto* list : {&update->finalizedSegments, &update->tentativeSegments})
        for (const DiarizerSegment& segment : *list)
            scores[segment.speakerIndex] +=
                segment.activity * float(segment.endFrame - segment.startFrame);
    // Free columns win over occupied ones; within each group the highest score, the first on ties.
    auto choice = scores.begin();
    for (auto it = std::next(scores.begin()); it != scores.end(); ++it) {
        const bool candidateFree = !occupied.contains(it->first);
        const bool choiceFree = !occupied.contains(choice->first);
        const bool higher = it->second > choice->second;
        if (occupied.empty() ? higher
            : !choiceFree    ? (candidateFree || higher)
                             : (candidateFree && higher))
            choice = it;
    }
    if (name && !overwritingAssignedSpeakerName && occupied.contains(choice->first))
        return refuse();
    DiarizerSpeakerPtr speaker = timeline_->registerSpeaker(std::move(name), choice->first, false);
    if (!speaker)
        return refuse();

    {
        const auto proof = timeline_->lock();
        timeline_->resetLocked(proof, true);
    }
    // The model keeps the enrolled voice; its next delayed frames still describe it.
    framesFedToModel_ = 0;
    return speaker;
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeStream() {
    if (finalized_)
        return std::nullopt;
    if (!session_)
        throw E::notInitialized();
    session_->flush(true);
    auto update = processBufferedChunks(true, {});
    const auto proof = timeline_->lock();
    timeline_->finalizeLocked(proof);
    finalized_ = true;
    return update;
}

}  // namespace murmeltide
