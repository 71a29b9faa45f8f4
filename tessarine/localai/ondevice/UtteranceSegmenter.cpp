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

void UtteranceSegmenter::feed(const std::vector<float>& samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    const auto end = [&] { return base_ + static_cast<std::int64_t>(pending_.size()); };
    while (end() - cursor_ >= detectorChunk && !stop_.stop_requested()) {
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
    state_ = result.state;
    if (result.event && result.event->kind == Kind::speechStart) {
        utteranceStart_ = std::max(base_, result.event->sampleIndex - preRoll);
        tentativeMark_ = cursor_;
        idle_ = false;
    } else if (idle_) {
        // An end without an open utterance, or silence.
    } else if (result.event) {
        caption(utteranceStart_, std::min(cursor_, result.event->sampleIndex + postRoll), true);
        idle_ = true;
    } else if (cursor_ - utteranceStart_ >= forcedCut) {
        // Tested before the tentative interval: a cut replaces the tentative caption due now.
        caption(utteranceStart_, cursor_, true);
        utteranceStart_ = tentativeMark_ = cursor_;
    } else if (cursor_ - tentativeMark_ >= tentativeInterval) {
        caption(utteranceStart_, cursor_, false);
        tentativeMark_ = cursor_;
    }
}

void UtteranceSegmenter::finish() {
    if (idle_ || stop_.stop_requested())
        return;
    caption(utteranceStart_, base_ + static_cast<std::int64_t>(pending_.size()), true);
    idle_ = true;
}

void UtteranceSegmenter::caption(std::int64_t start, std::int64_t end, bool isFinal) {
    QString text = recognise(start, end);
    // A recognition cut short by a cancellation gives no caption.
    if (stop_.stop_requested())
        return;
    sink_({std::move(text), start, end, isFinal});
}

QString UtteranceSegmenter::recognise(std::int64_t start, std::int64_t end) {
    const auto size = static_cast<std::int64_t>(pending_.size());
    const std::int64_t from = std::clamp<std::int64_t>(start - base_, 0, size);
    const std::int64_t to = std::clamp<std::int64_t>(end - base_, from, size);
    if (from == to)
        return {};
    std::vector<float> samples(pending_.begin() + from, pending_.begin() + to);
    // Shorter audio is padded with silence to the recogniser's shortest input.
    if (static_cast<std::int64_t>(samples.size()) < minimumRecognitionLength) {
        samples.resize(static_cast<std::size_t>(minimumRecognitionLength), 0.0f);
    }
    try {
        murmeltide::TdtDecoderState state =
            freshDecoderState(decoderLayers);  // every utterance from scratch
        return QString::fromStdString(
                   recogniser_.transcribe(samples, state, std::nullopt, stop_).text)
            .trimmed();
    } catch (const std::exception&) {
        return {};  // a failed recognition is an utterance without text
    }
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
