#include "murmeltide/diarization/LSEENDDiarizer.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace murmeltide {

namespace {

using E = LSEENDError;

DiarizerTimelineConfig placeholderConfig() {
    return DiarizerTimelineConfig::make(1, 0.1f);
}

}  // namespace

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> timelineConfig)
    : timelineConfig_(timelineConfig.value_or(placeholderConfig())), logger_("LSEENDDiarizer") {
    timeline_ = std::make_shared<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<const LSEENDModel> model,
                               std::optional<DiarizerTimelineConfig> timelineConfig)
    : LSEENDDiarizer(std::move(timelineConfig)) {
    initialize(std::move(model));
}

void LSEENDDiarizer::initialize(std::shared_ptr<const LSEENDModel> model) {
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

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                MLComputeUnits computeUnits) {
    initialize(LSEENDModel::load(variant, stepSize, cacheDirectory, computeUnits));
}

std::optional<std::int64_t> LSEENDDiarizer::targetSampleRate() const {
    return model_ ? std::optional<std::int64_t>(model_->metadata().sampleRate) : std::nullopt;
}

std::optional<double> LSEENDDiarizer::modelFrameHz() const {
    // The single-precision duration widened first: 0.1f gives 9.99999985..., not 10.
    return model_ ? std::optional<double>(1.0 / double(model_->metadata().frameDurationSeconds)) : std::nullopt;
}

std::optional<std::int64_t> LSEENDDiarizer::numSpeakers() const {
    return model_ ? std::optional<std::int64_t>(model_->metadata().maxSpeakers) : std::nullopt;
}

void LSEENDDiarizer::requireModel() const {
    if (!model_ || !session_)
        throw E::notInitialized();
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    if (samples.empty())
        return;
    if (!session_)
        throw E::notInitialized();
    session_->addAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() {
    return processBufferedChunks(true, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::processBufferedChunks(bool trackingModelDelay,
                                                                            const Progress& progress) {
    requireModel();
    const LSEENDMetadata& m = model_->metadata();
    const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
    const std::int64_t ready = session_->availableChunkCount();
    const std::int64_t total = ready * samplesPerChunk;
    std::vector<float> probabilities;
    probabilities.reserve(std::size_t(std::max<std::int64_t>(ready, 0) * m.maxSpeakers * m.chunkSize));
    std::int64_t chunks = 0;
    // The frames already predicted reach the timeline even when a later step fails: the model
    // state has advanced for them, and leaving them out would shift every later frame.
    std::exception_ptr failure;
    try {
        while (LSEENDInput* input = session_->nextInput()) {
            if (trackingModelDelay) {
                input->warmupFrames = std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_));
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

DiarizerTimeline& LSEENDDiarizer::finishWholeRecording(bool finalizeOnCompletion, const Progress& progress) {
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
                                                  bool finalizeOnCompletion, const Progress& progress) {
    startWholeRecording(keepingSpeakers);
    addAudio(samples, sourceSampleRate);
    return finishWholeRecording(finalizeOnCompletion, progress);
}

DiarizerTimeline& LSEENDDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                  std::optional<bool> keepingSpeakers,
                                                  bool finalizeOnCompletion, const Progress& progress) {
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
            scores[segment.speakerIndex] += segment.activity * float(segment.endFrame - segment.startFrame);
    // Free columns win over occupied ones; within each group the highest score, the first on ties.
    auto choice = scores.begin();
    for (auto it = std::next(scores.begin()); it != scores.end(); ++it) {
        const bool candidateFree = !occupied.contains(it->first);
        const bool choiceFree = !occupied.contains(choice->first);
        const bool higher = it->second > choice->second;
        if (occupied.empty() ? higher : !choiceFree ? (candidateFree || higher) : (candidateFree && higher))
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
