#include "murmeltide/diarization/LSEENDFeatureProvider.hpp"

#include <algorithm>

namespace murmeltide {

namespace {

using Guard = std::lock_guard<std::mutex>;

constexpr float kLog10Scale = 0.43429446f;  // ln x to log10 x

StreamingChunkQueue melQueueOf(const LSEENDMetadata& m) {
    return {m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels};
}

StreamingChunkQueue audioQueueOf(const LSEENDMetadata& m) {
    return {m.chunkSize * m.subsampling * m.hopLength, m.fftSize() / 2, m.fftSize() / 2 - m.hopLength, 1};
}

}  // namespace

StreamingChunkQueue::StreamingChunkQueue(std::int64_t chunkSize, std::int64_t leftContext,
                                         std::int64_t rightContext, std::int64_t stride)
    : stride(stride),
      contextFloats((leftContext + rightContext) * stride),
      chunkFloats(chunkSize * stride),
      paddedChunkFloats(chunkSize * stride + (leftContext + rightContext) * stride),
      leftContextFloats(leftContext * stride) {
    buffer.reserve(std::size_t(std::max<std::int64_t>(2 * paddedChunkFloats, 0)));
    buffer.assign(std::size_t(std::max<std::int64_t>(leftContextFloats, 0)), 0.0f);
}

std::int64_t StreamingChunkQueue::availableChunks() const {
    if (chunkFloats <= 0)
        return 0;
    return std::max<std::int64_t>(0, (pendingCount() - contextFloats) / chunkFloats);
}

void StreamingChunkQueue::append(std::span<const float> values) {
    if (buffer.capacity() < buffer.size() + values.size()) {
        buffer.erase(buffer.begin(), buffer.begin() + head);
        head = 0;
    }
    buffer.insert(buffer.end(), values.begin(), values.end());
}

void StreamingChunkQueue::appendZeros(std::int64_t count) {
    if (count <= 0)
        return;
    if (buffer.capacity() < buffer.size() + std::size_t(count)) {
        buffer.erase(buffer.begin(), buffer.begin() + head);
        head = 0;
    }
    buffer.resize(buffer.size() + std::size_t(count), 0.0f);
}

std::optional<std::vector<float>> StreamingChunkQueue::popChunk() {
    if (pendingCount() < paddedChunkFloats || paddedChunkFloats <= 0)
        return std::nullopt;
    std::vector<float> window(buffer.begin() + head, buffer.begin() + head + paddedChunkFloats);
    head += chunkFloats;
    return window;
}

std::optional<std::vector<float>> StreamingChunkQueue::popAllChunks() {
    if (pendingCount() < paddedChunkFloats || chunkFloats <= 0)
        return std::nullopt;
    const std::int64_t k = (pendingCount() - contextFloats) / chunkFloats;
    std::vector<float> span(buffer.begin() + head, buffer.begin() + head + contextFloats + k * chunkFloats);
    head += k * chunkFloats;
    return span;
}

void StreamingChunkQueue::reset() {
    head = 0;
    buffer.clear();
    buffer.assign(std::size_t(std::max<std::int64_t>(leftContextFloats, 0)), 0.0f);
}

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m, std::optional<Snapshot> snapshot)
    : metadata_(m),
      mel_(std::make_unique<AudioMelSpectrogram>(int(m.sampleRate), int(m.nMels), int(m.fftSize()),
                                                 int(m.hopLength), int(m.winLength), 0.0f, 1, 1e-10f,
                                                 AudioMelSpectrogram::LogFloorMode::clamped, true)),
      converter_(AudioFormat::standard(double(m.sampleRate))),
      input_(m, snapshot ? std::optional<LSEENDState>(snapshot->state) : std::nullopt) {
    decoderMask_.assign(std::size_t(m.convDelay), 0.0f);
    decoderMask_.resize(std::size_t(m.convDelay + m.chunkSize), 1.0f);
    flushSampleCount_ = m.hopLength * (m.convDelay * m.subsampling + m.contextSize) + m.fftSize() / 2;
    if (snapshot) {
        melQueue_ = snapshot->melQueue;
        audioQueue_ = snapshot->audioQueue;
        cmnMean_ = snapshot->cmnMean;
        cmnCount_ = snapshot->cmnCount;
        decoderMaskEnd_ = snapshot->decoderMaskEnd;
    } else {
        melQueue_ = melQueueOf(m);
        audioQueue_ = audioQueueOf(m);
        cmnMean_.assign(std::size_t(m.nMels), 0.0f);
    }
}

std::int64_t LSEENDFeatureProvider::availableChunkCount() const {
    Guard g(lock_);
    return melQueue_.availableChunks();
}

void LSEENDFeatureProvider::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate,
                                     bool processNow) {
    Guard g(lock_);
    if (sourceSampleRate && !samples.empty() && *sourceSampleRate != converter_.targetFormat().sampleRate) {
        const auto resampled = converter_.resample(std::vector<float>(samples.begin(), samples.end()), *sourceSampleRate);
        audioQueue_.append(resampled);
    } else {
        audioQueue_.append(samples);
    }
    if (processNow)
        processPendingAudio();
}

std::int64_t LSEENDFeatureProvider::addAudio(const std::filesystem::path& file) {
    const auto samples = converter_.resampleAudioFile(file);
    Guard g(lock_);
    audioQueue_.append(samples);
    processPendingAudio();
    return std::int64_t(samples.size());
}

void LSEENDFeatureProvider::flush(bool processNow) {
    Guard g(lock_);
    audioQueue_.appendZeros(flushSampleCount_);
    const std::int64_t beyond = std::max<std::int64_t>(0, audioQueue_.pendingCount() - audioQueue_.contextFloats);
    const std::int64_t r = audioQueue_.chunkFloats > 0 ? beyond % audioQueue_.chunkFloats : 0;
    if (r > 0)
        audioQueue_.appendZeros(audioQueue_.chunkFloats - r);
    if (processNow)
        processPendingAudio();
}

LSEENDInput* LSEENDFeatureProvider::nextInput() {
    Guard g(lock_);
    processPendingAudio();
    auto window = melQueue_.popChunk();
    if (!window)
        return nullptr;
    const auto frames = metadata_.chunkSize;
    const std::int64_t end = std::min<std::int64_t>(std::int64_t(decoderMask_.size()), decoderMaskEnd_ + frames);
    const std::int64_t start = end - frames;
    decoderMaskEnd_ = end;
    const std::vector<float> mask(decoderMask_.begin() + start, decoderMask_.begin() + start + frames);
    input_.update(*window, mask, std::min<std::int64_t>(frames, std::int64_t(decoderMask_.size()) - end));
    return &input_;
}

void LSEENDFeatureProvider::processPendingAudio() {
    auto samples = audioQueue_.popAllChunks();
    if (!samples)
        return;
    auto mel = mel_->computeFlatTransposed(*samples, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded);
    const auto n = std::size_t(metadata_.nMels);
    std::vector<float>& values = mel.mel;
    const std::size_t frames = n ? values.size() / n : 0;
    for (std::size_t f = 0; f < frames; ++f) {
        float* frame = values.data() + f * n;
        cmnCount_ += 1;
        const float count = float(cmnCount_);
        for (std::size_t b = 0; b < n; ++b) {
            const float v = frame[b] * kLog10Scale;
            cmnMean_[b] += (v - cmnMean_[b]) / count;
            frame[b] = v - cmnMean_[b];
        }
    }
    melQueue_.append(std::span<const float>(values.data(), frames * n));
}

LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::snapshot() const {
    Guard g(lock_);
    return {input_.state().deepCopy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::restore(const Snapshot& snapshot, bool keepModelState) {
    Guard g(lock_);
    if (!keepModelState)
        input_.setState(snapshot.state);
    melQueue_ = snapshot.melQueue;
    audioQueue_ = snapshot.audioQueue;
    cmnMean_ = snapshot.cmnMean;
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

void LSEENDFeatureProvider::reset() {
    Guard g(lock_);
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_.resetState();
}

}  // namespace murmeltide
