/*
 * Streams audio through the diarizer: samples are buffered, framed into mel features, cut into
 * chunks with context, run through the model and the state updater, and placed on a timeline as
 * speaker predictions. The streaming calls do this piece by piece, while processComplete takes its
 * chunks from a feature loader but uses the same model step and state update. Models must be
 * attached before any processing. The buffers, counters and state_ have to advance together, so
 * the processing methods hold lock_ throughout and take the timeline's lock inside it.
 */
#include "murmeltide/diarization/sortformer/SortformerDiarizer.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/common/NumberFormat.hpp"
#include "murmeltide/hub/DownloadTypes.hpp"

namespace murmeltide {

namespace {

using E = SortformerError;

// Overrides the caller's speaker count, so the timeline is set up for as many speakers as each
// prediction row has values.
DiarizerTimelineConfig withSpeakers(DiarizerTimelineConfig config, std::int64_t speakers) {
    config.numSpeakers = speakers;
    return config;
}

// A state update changes the speaker cache only by moving rows out of the FIFO into it (then
// compressing it), so a FIFO that grew by exactly the confirmed frames (appended, nothing popped)
// says its first rows are those the model array holds, and beside a cache of the same length,
// that the cache the model array holds is still the state's.
bool fifoOnlyGrew(const SortformerStreamingState& state, std::int64_t fifoRows,
                  const StreamingUpdateResult& result) {
    // confirmed holds floats, so dividing by numSpeakers gives frames. With 12 rows before and 6
    // confirmed frames, 18 rows afterwards mean nothing was popped; fewer mean the front of the
    // FIFO has changed.
    return state.fifoLength ==
           fifoRows + std::int64_t(result.confirmed.size()) / result.numSpeakers;
}

bool cacheUntouched(const SortformerStreamingState& state, std::int64_t cacheRows,
                    std::int64_t fifoRows, const StreamingUpdateResult& result) {
    return state.spkcacheLength == cacheRows && fifoOnlyGrew(state, fifoRows, result);
}

// The embedding rows of the chunk's valid frames.
std::span<const float> validEmbeddings(const SortformerModels::MainModelStep& output) {
    // A negative chunkLength would turn into a huge size_t, hence the floor of 0, and first() must
    // not be asked for more than the span holds.
    return output.chunkEmbeddings.first(std::min(
        output.chunkEmbeddings.size(), std::size_t(std::max<std::int64_t>(output.chunkLength, 0)) *
                                           std::size_t(SortformerConfig::preEncoderDims)));
}

std::string namePart(const std::optional<std::string>& name) {
    return name ? "named '" + *name + "'" : "(no name)";
}

}  // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config,
                                       DiarizerTimelineConfig timelineConfig)
    : timeline_(withSpeakers(std::move(timelineConfig), SortformerConfig::numSpeakers)),
      state_(config),
      config_(config),
      logger_("SortformerDiarizerPipeline"),
      stateUpdater_(config),
      melSpectrogram_(int(config.sampleRate), int(config.melFeatures), 512, int(config.melStride),
                      int(config.melWindow), 0.97f, 1, 5.9604645e-8f,
                      AudioMelSpectrogram::LogFloorMode::additive, false) {}

void SortformerDiarizer::loadModels(SortformerModels models) {
    checkModelConfig(models);
    attach(std::move(models));
    logger_.info("Sortformer initialized with pre-loaded models");
}

void SortformerDiarizer::initialize(const std::filesystem::path& folder,
                                    std::optional<MLComputeUnits> computeUnits) {
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    // Loading runs before attach takes the lock, so a slow load does not block readers.
    SortformerModels models = SortformerModels::load(folder, config_, computeUnits);
    checkModelConfig(models);
    // Read before models is moved from.
    const double seconds = models.compilationDuration;
    attach(std::move(models));
    logger_.info("Sortformer initialized in " + formatFixed(seconds, 2) + "s");
}

// Models, state and buffers change under one hold of the lock, so no chunk can run on the new
// model with the old model's cache. Speakers on the timeline are not kept.
void SortformerDiarizer::attach(SortformerModels models) {
    Guard guard(lock_);
    models_ = std::move(models);
    state_ = SortformerStreamingState(config_);
    resetBuffers(false);
}

// The token is polled between chunks, not during a model step, and it survives reset and cleanup.
void SortformerDiarizer::setStopToken(std::stop_token stop) {
    Guard guard(lock_);
    stop_ = std::move(stop);
}

// Compares five lengths and only logs a difference, so loading goes on with the mismatched model.
// A model without an embedded configuration is accepted without a comparison.
void SortformerDiarizer::checkModelConfig(const SortformerModels& models) const {
    const auto embedded = models.embeddedConfig();
    if (!embedded)
        return;
    const SortformerModels::EmbeddedConfig own{config_.chunkLen, config_.chunkLeftContext,
                                               config_.chunkRightContext, config_.fifoLen,
                                               config_.spkcacheLen};
    if (*embedded == own)
        return;
    const auto text = [](const SortformerModels::EmbeddedConfig& c) {
        return "chunkLen=" + std::to_string(c.chunkLen) +
               ", leftCtx=" + std::to_string(c.chunkLeftContext) +
               ", rightCtx=" + std::to_string(c.chunkRightContext) +
               ", fifoLen=" + std::to_string(c.fifoLen) +
               ", spkcacheLen=" + std::to_string(c.spkcacheLen);
    };
    logger_.error(
        "Sortformer config mismatch — diarizer config does not match the loaded model. This "
        "produces incorrect and much slower diarization (issue #726). diarizer(" +
        text(own) + ") vs model(" + text(*embedded) +
        "). Construct SortformerDiarizer with the SortformerConfig matching the model variant.");
}

bool SortformerDiarizer::isAvailable() const {
    Guard guard(lock_);
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    Guard guard(lock_);
    return numFramesProcessed_;
}

SortformerStreamingState SortformerDiarizer::state() const {
    Guard guard(lock_);
    return state_;
}

// The count includes the leading zeros, so a freshly reset stream reports kLeadingContext and not
// 0.
std::size_t SortformerDiarizer::bufferedSamples() const {
    Guard guard(lock_);
    return audioBuffer_.size();
}

// Takes no lock, so the caller must hold lock_. The audio buffer contains kLeadingContext zeros
// even before any audio arrives, hence the comparison with that size. A whole-recording run that
// processed a chunk also counts as pending, because it leaves diarizerChunkIndex_ above 0.
bool SortformerDiarizer::streamPending() const {
    return !featureBuffer_.empty() || std::int64_t(audioBuffer_.size()) > kLeadingContext ||
           diarizerChunkIndex_ != 0;
}

std::int64_t SortformerDiarizer::bufferedFeatureFrames() const {
    Guard guard(lock_);
    return std::int64_t(featureBuffer_.size()) / config_.melFeatures;
}

std::int64_t SortformerDiarizer::startFeat() const {
    Guard guard(lock_);
    return startFeat_;
}

// Leaves state_, numFramesProcessed_ and the timeline alone, which enrolment relies on. startFeat_
// is an index into featureBuffer_ and must return to 0 together with it.
void SortformerDiarizer::clearStreamBuffers() {
    audioBuffer_.assign(std::size_t(kLeadingContext), 0.0f);
    featureBuffer_.clear();
    lastAudioSample_ = 0;
    startFeat_ = 0;
    diarizerChunkIndex_ = 0;
    realSamplesReceived_ = 0;
}

// Does not touch state_; callers that want a blank start replace it themselves. Clearing
// finalized_ lets finalizeStream work again. The caller holds lock_ and the timeline's lock is
// taken inside it; code that took them in the opposite order could deadlock.
void SortformerDiarizer::resetBuffers(bool keepingSpeakers) {
    clearStreamBuffers();
    numFramesProcessed_ = 0;
    finalized_ = false;
    {
        const auto proof = timeline_.lock();
        timeline_.resetLocked(proof, keepingSpeakers);
    }
    featureBuffer_.reserve(std::size_t((config_.chunkMelFrames() + config_.coreChunkMelFrames()) *
                                       config_.melFeatures));
}

// Returns a copy even when nothing is converted. Without a source rate, the samples are taken to
// be at the model's rate already.
std::vector<float> SortformerDiarizer::resampleIfNeeded(
    std::span<const float> samples, std::optional<double> sourceSampleRate) const {
    std::vector<float> copy(samples.begin(), samples.end());
    if (!sourceSampleRate || *sourceSampleRate == double(config_.sampleRate) || copy.empty())
        return copy;
    const AudioConverter converter(double(config_.sampleRate), false);
    return converter.resample(copy, *sourceSampleRate, double(config_.sampleRate));
}

// The number of buffered frames the next chunk needs, counted from the start of featureBuffer_.
// With the default preset this is 48 + 56 = 104 at first, and 8 + 104 = 112 once 8 frames of left
// context stay in the buffer.
std::int64_t SortformerDiarizer::preprocessTarget() const {
    return startFeat_ + config_.coreChunkMelFrames() +
           config_.chunkRightContext * config_.subsamplingFactor;
}

void SortformerDiarizer::appendAudio(std::span<const float> samples) {
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    realSamplesReceived_ += std::int64_t(samples.size());
    preprocessAudio(preprocessTarget());
}

void SortformerDiarizer::addAudio(std::span<const float> samples,
                                  std::optional<double> sourceSampleRate) {
    // Resampling happens before the lock so that a slow conversion does not block readers.
    const std::vector<float> converted = resampleIfNeeded(samples, sourceSampleRate);
    Guard guard(lock_);
    appendAudio(converted);
}

// The buffer always starts half an FFT before the centre of the next frame (zeros before the
// first sample, as centre padding has them), and a pass frames only what the buffered samples
// fully cover and drops exactly the hops it framed. Framing every pass afresh with centre
// padding instead would invent frames from padding at each pass's end and start the next pass
// before them: the stream's frames would run ahead of its audio by 1.7 frames per pass.
void SortformerDiarizer::preprocessAudio(std::int64_t upTo) {
    const std::int64_t have = std::int64_t(audioBuffer_.size());
    // Without this test a buffer slightly shorter than the window would count as one frame below,
    // because integer division rounds the small negative quotient to 0 before 1 is added.
    if (have < config_.melWindow)
        return;
    const std::int64_t frames = std::int64_t(featureBuffer_.size()) / config_.melFeatures;
    const std::int64_t needed = upTo - frames;
    if (needed <= 0)
        return;
    // Nothing is framed until the next chunk can be completed, and then every covered frame is.
    // With a window of, say, 400 samples and a stride of 160, 16880 samples give (16880 - 400) /
    // 160 + 1 = 104 frames.
    const std::int64_t available = (have - config_.melWindow) / config_.melStride + 1;
    if (available < needed)
        return;
    auto mel = melSpectrogram_.computeFlatTransposed(audioBuffer_, lastAudioSample_,
                                                     AudioMelSpectrogram::PaddingMode::prePadded,
                                                     int(available));
    const std::int64_t made = std::min<std::int64_t>(mel.melLength, available);
    if (made <= 0)
        return;
    featureBuffer_.insert(featureBuffer_.end(), mel.mel.begin(),
                          mel.mel.begin() + made * config_.melFeatures);
    const std::int64_t consumed = made * config_.melStride;
    // The last sample dropped is the one just before the next pass's first, which that pass
    // receives as its preceding sample. It has to be read before the erase.
    lastAudioSample_ = audioBuffer_[std::size_t(consumed - 1)];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + consumed);
}

// Cuts one chunk and slides the buffer. With a core of 48 frames, 8 of left context and 56 of
// right, the first call returns frames 0 to 104 and sets startFeat_ to 48, then drops 40 frames,
// which brings it to 8. Each later chunk has 112 frames and leaves startFeat_ at 8 again.
std::optional<SortformerDiarizer::FeatureChunk> SortformerDiarizer::nextFeatureChunk() {
    const std::int64_t sub = config_.subsamplingFactor, bins = config_.melFeatures;
    const std::int64_t available = std::int64_t(featureBuffer_.size()) / bins;
    const std::int64_t coreEnd = std::min(available, startFeat_ + config_.chunkLen * sub);
    if (startFeat_ >= coreEnd)
        return std::nullopt;
    const std::int64_t chunkEnd = coreEnd + config_.chunkRightContext * sub;
    if (available < chunkEnd)
        return std::nullopt;
    const std::int64_t left = std::min(startFeat_, config_.chunkLeftContext * sub);
    const std::int64_t chunkStart = startFeat_ - left;
    FeatureChunk chunk;
    chunk.features.assign(featureBuffer_.begin() + chunkStart * bins,
                          featureBuffer_.begin() + chunkEnd * bins);
    chunk.length = chunkEnd - chunkStart;
    startFeat_ = coreEnd;
    // The end of this core stays behind as the next chunk's left context. startFeat_ moves back by
    // as much as is erased, so it still marks the same frame.
    const std::int64_t drop = coreEnd - config_.chunkLeftContext * sub;
    if (drop > 0) {
        featureBuffer_.erase(featureBuffer_.begin(), featureBuffer_.begin() + drop * bins);
        startFeat_ -= drop;
    }
    return chunk;
}

// Runs the complete chunks in the buffer and joins their output into one result. An error during a
// chunk comes back through failure, beside the output of the chunks that did finish, so callers
// must check failure even when the result is empty. Missing models throw directly. Advancing
// numFramesProcessed_ is left to the caller.
std::optional<DiarizerChunkResult> SortformerDiarizer::processAvailableChunks(
    std::exception_ptr& failure) {
    if (!models_)
        throw E::notInitialized();
    const std::int64_t S = config_.numSpeakers;
    std::vector<float> finals;
    std::int64_t finalFrames = 0;
    std::vector<float> tentative;
    // These two say how much of the model's input array still matches state_ after the previous
    // step. They start afresh in each call, so its first step claims nothing, whatever ran on the
    // models in between.
    bool cacheInPlace = false;
    std::int64_t fifoInPlace = 0;
    try {
        while (auto chunk = nextFeatureChunk()) {
            if (stop_.stop_requested())
                throw CancellationError();
            const std::int64_t cacheRows = state_.spkcacheLength, fifoRows = state_.fifoLength;
            const auto output = models_->step(chunk->features, chunk->length, state_.spkcache,
                                              state_.spkcacheLength, state_.fifo, state_.fifoLength,
                                              cacheInPlace, fifoInPlace);
            // nextFeatureChunk gives the first chunk of a stream no left context, so the updater
            // is told 0 for it and the configured length for later ones.
            auto result = stateUpdater_.streamingUpdate(
                state_, validEmbeddings(output), output.predictions,
                diarizerChunkIndex_ <= 0 ? 0 : config_.chunkLeftContext, config_.chunkRightContext);
            cacheInPlace = cacheUntouched(state_, cacheRows, fifoRows, result);
            fifoInPlace = fifoOnlyGrew(state_, fifoRows, result) ? fifoRows : 0;
            finals.insert(finals.end(), result.confirmed.begin(), result.confirmed.end());
            finalFrames += std::int64_t(result.confirmed.size()) / S;
            // Each chunk replaces the tentative rows of the one before, because it covers those
            // frames again; only the last chunk's rows remain.
            tentative = std::move(result.tentative);
            diarizerChunkIndex_ += 1;
        }
    } catch (...) {
        // The model state has advanced for the chunks already run: they must reach the timeline
        // or every later frame would be placed too early.
        failure = std::current_exception();
        tentative.clear();
    }
    if (finals.empty())
        return std::nullopt;
    DiarizerChunkResult result;
    result.startFrame = numFramesProcessed_;
    result.finalizedFrameCount = finalFrames;
    result.finalizedPredictions = std::move(finals);
    result.tentativeFrameCount = std::int64_t(tentative.size()) / S;
    result.tentativePredictions = std::move(tentative);
    return result;
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::applyLocked(
    std::optional<DiarizerChunkResult> result) {
    if (!result)
        return std::nullopt;
    // Counts finalised frames only, since tentative ones come again with the next chunk. The
    // result's startFrame was taken before this addition, so it marks where the new frames begin.
    numFramesProcessed_ += result->finalizedFrameCount;
    const auto proof = timeline_.lock();
    return timeline_.applyChunkLocked(proof, std::move(*result));
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    Guard guard(lock_);
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(
    std::span<const float> samples, std::optional<double> sourceSampleRate) {
    const std::vector<float> converted = resampleIfNeeded(samples, sourceSampleRate);
    // One hold of the lock: no other caller's process() can take these samples' chunks.
    Guard guard(lock_);
    // Checked before the audio is stored, so a call without models leaves the buffers as they
    // were.
    if (!models_)
        throw E::notInitialized();
    appendAudio(converted);
    return processLocked();
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::processLocked() {
    std::exception_ptr failure;
    // The finished chunks reach the timeline first and the error goes out second, so frame numbers
    // stay in step with state_.
    auto update = applyLocked(processAvailableChunks(failure));
    if (failure)
        std::rethrow_exception(failure);
    return update;
}

// Runs the complete chunks that remain and turns the last tentative rows into final ones.
// Confirmed rows collect in all, while pending holds just the latest tentative rows, which follow
// them. After a success, further calls return nullopt until resetBuffers clears finalized_.
std::optional<DiarizerTimelineUpdate> SortformerDiarizer::finalizeStream() {
    Guard guard(lock_);
    if (!models_)
        throw E::notInitialized();
    if (finalized_)
        return std::nullopt;
    const std::int64_t S = config_.numSpeakers;
    std::vector<float> all;
    std::optional<std::vector<float>> pending;
    std::exception_ptr failure;
    while (true) {
        preprocessAudio(preprocessTarget());
        auto result = processAvailableChunks(failure);
        if (!result)
            break;
        all.insert(all.end(), result->finalizedPredictions.begin(),
                   result->finalizedPredictions.end());
        numFramesProcessed_ += result->finalizedFrameCount;
        pending = std::move(result->tentativePredictions);
        if (failure)
            break;
    }
    // If no chunk ran in this call, the tentative rows of the latest process call are still on the
    // timeline, and those become final instead.
    if (!pending && !failure)
        pending = timeline_.tentativePredictions();
    if (pending) {
        all.insert(all.end(), pending->begin(), pending->end());
        numFramesProcessed_ += std::int64_t(pending->size()) / S;
    }
    std::optional<DiarizerTimelineUpdate> update;
    if (!all.empty())
        update = timeline_.addChunk(std::move(all), {});
    // Thrown before the timeline is finalised and finalized_ is set, so a failed call leaves the
    // stream open and can be repeated.
    if (failure)
        std::rethrow_exception(failure);
    {
        const auto proof = timeline_.lock();
        timeline_.finalizeLocked(proof);
    }
    finalized_ = true;
    return update;
}

void SortformerDiarizer::reset() {
    Guard guard(lock_);
    state_ = SortformerStreamingState(config_);
    resetBuffers(false);
    logger_.debug("Sortformer state reset");
}

// Unlike reset, this releases the models, so processing throws notInitialized until loadModels or
// initialize attaches new ones.
void SortformerDiarizer::cleanup() {
    Guard guard(lock_);
    models_.reset();
    state_.clear();
    resetBuffers(false);
    logger_.info("Sortformer resources cleaned up");
}

// Plays the samples through the model so that state_ holds the voice, then registers the name for
// the speaker index that was active longest. The timeline segments made on the way are discarded;
// they serve only to find that index. Returns null when the samples are empty or too short, when
// no speech is found, or when the match already has a name that may not be overwritten.
DiarizerSpeakerPtr SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                     std::optional<double> sourceSampleRate,
                                                     std::optional<std::string> name,
                                                     bool overwritingAssignedSpeakerName) {
    if (samples.empty()) {
        logger_.warning("Failed to enroll speaker " + namePart(name) +
                        " because no speech detected");
        return nullptr;
    }
    const std::vector<float> audio = resampleIfNeeded(samples, sourceSampleRate);
    Guard guard(lock_);
    if (!models_)
        throw E::notInitialized();
    if (timeline_.hasSegments())
        logger_.warning(
            "Trying to enroll a speaker while timeline has segments; timeline will be reset");
    // The speakers known before the samples run. cleanUp removes the rest, so an index that only
    // turned up while the samples played does not linger.
    std::set<std::int64_t> kept;
    {
        const auto proof = timeline_.lock();
        timeline_.resetLocked(proof, true);
    }
    for (const auto& [index, speaker] : timeline_.speakers())
        kept.insert(index);
    clearStreamBuffers();

    // Ends the enrolment stream but leaves state_ alone, since that is what carries the voice into
    // later audio. The frame count goes back to 0 because the next audio starts on an emptied
    // timeline.
    const auto cleanUp = [&] {
        timeline_.resetKeepingSpeakersWhere(
            [&](const DiarizerSpeaker& s) { return kept.contains(s.index()); });
        numFramesProcessed_ = 0;
        clearStreamBuffers();
    };
    const auto summary = [&] {
        logger_.info("Enrolled speaker " + namePart(name) + " with " +
                     std::to_string(audio.size()) + " samples (" +
                     formatFixed(double(audio.size()) / double(config_.sampleRate), 1) +
                     "s), spkcache=" + std::to_string(state_.spkcacheLength) +
                     ", fifo=" + std::to_string(state_.fifoLength));
    };

    audioBuffer_.insert(audioBuffer_.end(), audio.begin(), audio.end());
    // Once there is enough for a first chunk, this frames everything the samples cover, so the
    // loop needs no framing of its own: its first pass runs all complete chunks and the second
    // finds none.
    preprocessAudio(preprocessTarget());
    std::map<std::int64_t, std::int64_t> counts;
    std::optional<DiarizerTimelineUpdate> last;
    while (true) {
        std::exception_ptr failure;
        auto result = processAvailableChunks(failure);
        if (failure)
            std::rethrow_exception(failure);
        if (!result)
            break;
        last = applyLocked(std::move(result));
        for (const auto& segment : last->finalizedSegments)
            counts[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    }
    // No update means that not even one chunk was filled. The shortest input is a core plus its
    // right context, 6 + 7 = 13 model frames with the default preset.
    if (!last) {
        const float shortest =
            config_.frameDurationSeconds() * float(config_.chunkLen + config_.chunkRightContext);
        logger_.warning("Failed to enroll speaker " + namePart(name) +
                        ": not enough audio was provided. " + "Please provide at least " +
                        formatFixed(shortest, 2) + " seconds of speech.");
        cleanUp();
        return nullptr;
    }
    // Tentative segments are counted from the last update alone; counting them in the loop would
    // add frames that a later update covers again.
    for (const auto& segment : last->tentativeSegments)
        counts[segment.speakerIndex] += segment.endFrame - segment.startFrame;
    DiarizerSpeakerPtr enrolled;
    std::optional<std::pair<std::int64_t, std::int64_t>> best;
    // The map runs in ascending index order and the comparison is strict, so a tie goes to the
    // lowest index: 12 frames each for speakers 0 and 2 select 0.
    for (const auto& [index, count] : counts)
        if (!best || count > best->second)
            best = {index, count};
    if (!best || best->second <= 0) {
        logger_.warning("Failed to enroll speaker " + namePart(name) +
                        " because no speech detected");
    } else {
        const auto speakers = timeline_.speakers();
        const auto existing = speakers.find(best->first);
        if (existing != speakers.end() && existing->second->name()) {
            const std::string old = *existing->second->name();
            // Refusing here, before registerSpeaker, leaves the existing name in place.
            if (!overwritingAssignedSpeakerName) {
                logger_.warning("Failed to enroll speaker " + namePart(name) +
                                ": diarizer matched existing speaker '" + old + "' at index " +
                                std::to_string(best->first) +
                                " and overwritingAssignedSpeakerName=false");
                cleanUp();
                return nullptr;
            }
            logger_.warning("Newly-enrolled speaker " + namePart(name) +
                            " will overwrite the old one named " + old + " at index " +
                            std::to_string(best->first));
        }
        enrolled = timeline_.registerSpeaker(name, best->first, false);
        // The index must be in kept before cleanUp runs, or the speaker just registered could be
        // removed along with the temporary ones.
        if (enrolled)
            kept.insert(best->first);
    }
    cleanUp();
    summary();
    return enrolled;
}

DiarizerTimeline& SortformerDiarizer::processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const Progress& progress) {
    // Audio already at the model's rate is read where it lies: an hour is 230 MB to copy.
    if (sourceSampleRate && *sourceSampleRate != double(config_.sampleRate) && !samples.empty())
        return runWholeRecording(resampleIfNeeded(samples, sourceSampleRate), keepingSpeakers,
                                 finalizeOnCompletion, progress);
    return runWholeRecording(samples, keepingSpeakers, finalizeOnCompletion, progress);
}

DiarizerTimeline& SortformerDiarizer::processComplete(const std::filesystem::path& audioFile,
                                                      std::optional<bool> keepingSpeakers,
                                                      bool finalizeOnCompletion,
                                                      const Progress& progress) {
    const AudioConverter converter(double(config_.sampleRate), false);
    // The temporary vector lives until this whole expression ends. By then runWholeRecording has
    // destroyed its loader and joined the thread that reads the samples. The resampling overload
    // above depends on the same rule.
    return runWholeRecording(converter.resampleAudioFile(audioFile), keepingSpeakers,
                             finalizeOnCompletion, progress);
}

// Holds lock_ for the whole recording, progress calls included. A stop request or a model error
// leaves by exception before rebuild, so the timeline then stays as resetBuffers left it.
DiarizerTimeline& SortformerDiarizer::runWholeRecording(std::span<const float> samples,
                                                        std::optional<bool> keepingSpeakers,
                                                        bool finalizeOnCompletion,
                                                        const Progress& progress) {
    Guard guard(lock_);
    if (!models_)
        throw E::notInitialized();
    const std::int64_t sub = config_.subsamplingFactor, S = config_.numSpeakers;
    // By default an unfinished stream is discarded, while an idle diarizer keeps its state and
    // speakers. Enrolment ends with cleared stream buffers, so a recording processed right after
    // it still knows the voice. This has to be evaluated before resetBuffers clears what
    // streamPending looks at.
    const bool keep = keepingSpeakers.value_or(!streamPending());
    if (!keep)
        state_ = SortformerStreamingState(config_);
    resetBuffers(keep);
    // The features are made on a second thread while the model runs the chunks already framed.
    SortformerFeatureLoader loader(config_, samples, SortformerFeatureLoader::Overlapped{});
    const std::int64_t total = std::int64_t(samples.size());
    std::vector<float> finals, pending;
    std::int64_t chunks = 0;
    bool cacheInPlace = false;
    std::int64_t fifoInPlace = 0;
    while (auto chunk = loader.nextChunkView()) {
        if (stop_.stop_requested())
            throw CancellationError();
        const std::int64_t cacheRows = state_.spkcacheLength, fifoRows = state_.fifoLength;
        const auto output =
            models_->step(chunk->features, chunk->length, state_.spkcache, state_.spkcacheLength,
                          state_.fifo, state_.fifoLength, cacheInPlace, fifoInPlace);
        // Converts mel frames to model frames, rounding the left side to the nearest and the right
        // side up. With a factor of 8, a left offset of 0 gives 0 and 8 gives (8 + 4) / 8 = 1; a
        // right offset of 56 gives (56 + 7) / 8 = 7.
        const std::int64_t left = (chunk->leftOffset + sub / 2) / sub;
        const std::int64_t right = (chunk->rightOffset + sub - 1) / sub;
        auto result = stateUpdater_.streamingUpdate(state_, validEmbeddings(output),
                                                    output.predictions, left, right);
        cacheInPlace = cacheUntouched(state_, cacheRows, fifoRows, result);
        fifoInPlace = fifoOnlyGrew(state_, fifoRows, result) ? fifoRows : 0;
        finals.insert(finals.end(), result.confirmed.begin(), result.confirmed.end());
        pending = std::move(result.tentative);
        diarizerChunkIndex_ += 1;
        chunks += 1;
        // The samples done are estimated from whole cores, so the value is capped at total to keep
        // it from passing the end of the recording.
        if (progress)
            progress(std::min(total, diarizerChunkIndex_ * config_.coreChunkMelFrames() *
                                         config_.melStride),
                     total, chunks);
    }
    // No later chunk will revise the last tentative rows, so they count as processed along with
    // the confirmed ones. This must be computed before rebuild takes both vectors by move.
    numFramesProcessed_ = std::int64_t(finals.size() + pending.size()) / S;
    if (config_.debugMode) {
        std::printf(
            "[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%zu, totalFrames=%lld\n",
            static_cast<long long>(diarizerChunkIndex_), finals.size() + pending.size(),
            static_cast<long long>(numFramesProcessed_));
        std::fflush(stdout);
    }
    timeline_.rebuild(std::move(finals), std::move(pending), keep, finalizeOnCompletion);
    return timeline_;
}

}  // namespace murmeltide
