#include "localai/ondevice/UtteranceSegmenter.h"

#include <algorithm>

#include "localai/ondevice/ParakeetRecogniser.h"

namespace tessarine::OnDevice {

using Kind = murmeltide::VadStreamEvent::Kind;

murmeltide::VadSegmentationConfig UtteranceSegmenter::segmentation() {
    return {0.15, 0.7, 14.0, 0.1, 0.3f, std::nullopt, 0.15f, 0.098, true};
}

UtteranceSegmenter::UtteranceSegmenter(murmeltide::VadManager& detector,
                                       murmeltide::AsrManager& recogniser, std::stop_token stop,
                                       Sink sink)
    : detector_(detector),
      recogniser_(recogniser),
      stop_(std::move(stop)),
      sink_(std::move(sink)),
      segmentation_(segmentation()),
      state_(murmeltide::VadStreamState::initial()) {}

void UtteranceSegmenter::append(const std::vector<float>& samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
}

void UtteranceSegmenter::detect() {
    while (received() - cursor_ >= detectorChunk && !stop_.stop_requested()) {
        const auto from = pending_.begin() + (cursor_ - base_);
        const std::vector<float> chunk(from, from + detectorChunk);
        cursor_ += detectorChunk;
        step(chunk);
    }
    trim();
}

void UtteranceSegmenter::step(const std::vector<float>& chunk) {
    murmeltide::VadStreamResult result;
    try {
        result = detector_.processStreamingChunk(chunk, state_, segmentation_, false, 1);
    } catch (const std::exception&) {
        return;  // the chunk is skipped; the stream state stays as it was
    }
    const std::optional<std::int64_t> silenceBefore = state_.tempEndSample;
    state_ = result.state;
    if (result.event && result.event->kind == Kind::speechStart) {
        utteranceStart_ = std::max(base_, result.event->sampleIndex - preRoll);
        tentativeMark_ = cursor_;
        idle_ = false;
        anticipated_.reset();
    } else if (idle_) {
        // An end without an open utterance, or silence.
    } else if (result.event) {
        const std::int64_t end = std::min(cursor_, result.event->sampleIndex + postRoll);
        if (anticipated_ && anticipated_->start == utteranceStart_ && anticipated_->end == end) {
            if (!stop_.stop_requested())
                sink_(*anticipated_);
        } else {
            caption(utteranceStart_, end, true);
        }
        anticipated_.reset();
        idle_ = true;
    } else if (cursor_ - utteranceStart_ >= forcedCut) {
        // Tested before the tentative interval: a cut replaces the tentative caption due now.
        caption(utteranceStart_, cursor_, true);
        utteranceStart_ = tentativeMark_ = cursor_;
        anticipated_.reset();
    } else {
        if (cursor_ - tentativeMark_ >= tentativeInterval) {
            // With a second of audio or more already waiting, this caption would be shown late
            // and its recognition would put off the final captions behind it: it is skipped (a
            // newer one follows an interval later), and its mark kept, so the rhythm stays.
            if (received() - cursor_ < staleBacklog)
                caption(utteranceStart_, cursor_, false);
            tentativeMark_ = cursor_;
        }
        anticipateEnd(silenceBefore);
    }
}

void UtteranceSegmenter::anticipateEnd(const std::optional<std::int64_t>& silenceBefore) {
    const auto speechEnd =
        murmeltide::VadManager::pendingSpeechEnd(state_, segmentation_, detectorChunk);
    if (!speechEnd) {
        anticipated_.reset();  // speech again: the utterance goes on
        return;
    }
    if (silenceBefore == state_.tempEndSample || received() - cursor_ >= staleBacklog)
        return;  // anticipated already, or behind: the end is recognised when it comes
    const std::int64_t end = std::min(cursor_, *speechEnd + postRoll);
    Caption recognised = recognise(utteranceStart_, end, true);
    if (!stop_.stop_requested() && !recognised.failed)
        anticipated_ = std::move(recognised);
}

void UtteranceSegmenter::finish() {
    if (idle_ || stop_.stop_requested())
        return;
    caption(utteranceStart_, received(), true);
    idle_ = true;
}

void UtteranceSegmenter::caption(std::int64_t start, std::int64_t end, bool isFinal) {
    Caption recognised = recognise(start, end, isFinal);
    // A recognition cut short by a cancellation gives no caption.
    if (stop_.stop_requested())
        return;
    sink_(recognised);
}

UtteranceSegmenter::Caption UtteranceSegmenter::recognise(std::int64_t start, std::int64_t end,
                                                          bool isFinal) {
    Caption out{{}, start, end, isFinal, {}, false};
    const auto size = static_cast<std::int64_t>(pending_.size());
    const std::int64_t from = std::clamp<std::int64_t>(start - base_, 0, size);
    const std::int64_t to = std::clamp<std::int64_t>(end - base_, from, size);
    if (from == to)
        return out;
    std::vector<float> samples(pending_.begin() + from, pending_.begin() + to);
    // Shorter audio is padded with silence to the recogniser's shortest input.
    if (static_cast<std::int64_t>(samples.size()) < minimumRecognitionLength) {
        samples.resize(static_cast<std::size_t>(minimumRecognitionLength), 0.0f);
    }
    try {
        murmeltide::TdtDecoderState state =
            freshDecoderState(decoderLayers);  // every utterance from scratch
        const murmeltide::ASRResult result =
            recogniser_.transcribe(samples, state, std::nullopt, stop_);
        out.text = QString::fromStdString(result.text).trimmed();
        if (isFinal && result.tokenTimings) {
            // On the session's timeline: the stretch's first sample is its time 0.
            const double offset = static_cast<double>(from + base_) / sampleRate;
            for (const auto& word : murmeltide::buildWordTimings(*result.tokenTimings))
                out.words.push_back({QString::fromStdString(word.word), offset + word.startTime,
                                     offset + word.endTime});
        }
    } catch (const std::exception&) {
        // A failed recognition is an utterance without text.
        out.text.clear();
        out.words.clear();
        out.failed = true;
    }
    return out;
}

void UtteranceSegmenter::trim() {
    const std::int64_t keepFrom = idle_ ? std::max(base_, cursor_ - idleHistory) : utteranceStart_;
    if (keepFrom <= base_)
        return;
    pending_.erase(pending_.begin(),
                   pending_.begin() + std::min<std::int64_t>(keepFrom - base_, pending_.size()));
    base_ = keepFrom;
}

}  // namespace tessarine::OnDevice
