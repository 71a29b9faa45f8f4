/*
 * Turns audio into the input windows the model steps through. Samples, resampled first when their
 * rate differs, enter an audio queue; every full chunk there becomes log-mel frames, has a running
 * mean taken off and moves to a mel queue, from which nextInput takes one chunk at a time.
 * StreamingChunkQueue does the windowing for both queues, handing out overlapping windows while
 * moving on by the chunk alone. audioLock_ covers the resampler, audio queue and running mean,
 * lock_ the mel queue, mask position and model input; where both are held, audioLock_ is taken
 * first. A recording needs flush after its last audio, or its tail stays queued.
 */
#include "murmeltide/diarization/lseend/LSEENDFeatureProvider.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <thread>

#include "audio/FfmpegAudio.hpp"
#include "common/InParts.hpp"

namespace murmeltide {

namespace {

using Guard = std::lock_guard<std::mutex>;

constexpr float kLog10Scale = 0.43429446f;  // ln x to log10 x

// Audio goes through the front end this many samples at a time (about a minute at 8 kHz, a few
// megabytes with its frames): a whole recording at once would sit in the queue, its copy and its
// mel frames together, hundreds of megabytes for an hour.
constexpr std::size_t kPieceSamples = 1 << 19;

// From this many frames on, a pass is framed in a few segments side by side.
constexpr std::int64_t kFramesPerSegment = 1024;

// The frames of a pre-padded pass, those of a long one framed in up to four consecutive segments
// at once, each from the samples its first frame starts at (and the sample before, for the
// pre-emphasis): the same samples and operations per frame as one pass, so the same values.
std::vector<float> framesOf(AudioMelSpectrogram& mel, const LSEENDMetadata& m,
                            std::span<const float> samples) {
    const std::int64_t frames =
        mel.frameCount(std::int64_t(samples.size()), AudioMelSpectrogram::PaddingMode::prePadded);
    // At most four segments, and at least kFramesPerSegment frames in each: with four cores, 5000
    // frames give 4 segments, 2500 give 2, and 2000 give 1, which takes the single pass below.
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    const std::int64_t segments =
        std::min<std::int64_t>(std::max(1u, std::min(4u, std::thread::hardware_concurrency())),
                               frames / kFramesPerSegment);
    if (segments < 2)
        return mel.computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded)
            .mel;
    const std::int64_t bins = m.nMels, hop = m.hopLength;
    std::vector<float> values(std::size_t(frames * bins));
    inParts(segments, [&](std::int64_t segment) {
        // Both bounds come from the same rounded-down formula, so neighbouring segments meet with
        // no gap or overlap. 4098 frames in 4 segments start at 0, 1024, 2049 and 3073.
        const std::int64_t first = frames * segment / segments,
                           count = frames * (segment + 1) / segments - first;
        // Segments past the first build their own spectrogram, so no two run on one object at
        // once. Its arguments must stay equal to those given to mel_ in the provider's
        // constructor, or the values would change at segment borders.
        std::unique_ptr<AudioMelSpectrogram> own;
        if (segment > 0)
            own = std::make_unique<AudioMelSpectrogram>(
                int(m.sampleRate), int(m.nMels), int(m.fftSize()), int(m.hopLength),
                int(m.winLength), 0.0f, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped,
                true);
        AudioMelSpectrogram& framer = own ? *own : mel;
        const auto at = std::size_t(first * hop);
        const auto result =
            framer.computeFlatTransposed(samples.subspan(at), at ? samples[at - 1] : 0.0f,
                                         AudioMelSpectrogram::PaddingMode::prePadded, int(count));
        // Each segment writes its own range of rows, so the copies need no lock.
        std::copy_n(result.mel.begin(), count * bins, values.begin() + first * bins);
    });
    return values;
}

// Counted in mel frames. A padded chunk comes to 2 * contextSize + 1 + (chunkSize - 1) *
// subsampling frames: one full context window for each of chunkSize steps. The right context may
// be negative: contextSize 7 and subsampling 10 give -2, and with chunkSize 1 a window of 7 + 10 -
// 2 = 15 frames.
StreamingChunkQueue melQueueOf(const LSEENDMetadata& m) {
    return {m.chunkSize * m.subsampling, m.contextSize, m.contextSize - m.subsampling + 1, m.nMels};
}

// Counted in samples. The two contexts add up to fftSize - hopLength, so k chunks with their
// context fit exactly k * chunkSize * subsampling FFT windows, one per hop. With fftSize 256 and
// hop 80 the context is 128 + 48 = 176 samples.
StreamingChunkQueue audioQueueOf(const LSEENDMetadata& m) {
    return {m.chunkSize * m.subsampling * m.hopLength, m.fftSize() / 2,
            m.fftSize() / 2 - m.hopLength, 1};
}

}  // namespace

// Sizes arrive in items of stride floats and are kept in floats. The queue starts with the left
// context as zeros, so the first real item is already preceded by silence and the first chunk
// needs no special case.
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

// Overlap is counted once however many chunks wait: context 176, chunk 800 and 2600 pending floats
// give (2600 - 176) / 800 = 3. Less than the context gives 0.
std::int64_t StreamingChunkQueue::availableChunks() const {
    if (chunkFloats <= 0)
        return 0;
    return std::max<std::int64_t>(0, (pendingCount() - contextFloats) / chunkFloats);
}

// Consumed floats before head are dropped just when the buffer would otherwise have to grow, which
// spares a move on most appends. This shifts the data, so a view popped earlier must not be read
// after an append.
void StreamingChunkQueue::append(std::span<const float> values) {
    if (buffer.capacity() < buffer.size() + values.size()) {
        buffer.erase(buffer.begin(), buffer.begin() + head);
        head = 0;
    }
    buffer.insert(buffer.end(), values.begin(), values.end());
}

// Makes room for a known amount in one step, counted in floats rather than frames. Like append, it
// may move the data and so ends the life of earlier views.
void StreamingChunkQueue::reserveMore(std::size_t floats) {
    if (buffer.capacity() >= buffer.size() + floats)
        return;
    buffer.erase(buffer.begin(), buffer.begin() + head);
    head = 0;
    buffer.reserve(buffer.size() + floats);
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
    const auto window = popChunkView();
    if (window.empty())
        return std::nullopt;
    return std::vector<float>(window.begin(), window.end());
}

// Moves head by the chunk and not by the whole window, so the context at its end is seen again by
// the next one. The span points into the buffer: use it before the queue is next changed, or take
// popChunk, which copies.
std::span<const float> StreamingChunkQueue::popChunkView() {
    if (pendingCount() < paddedChunkFloats || paddedChunkFloats <= 0)
        return {};
    const std::span<const float> window(buffer.data() + head, std::size_t(paddedChunkFloats));
    head += chunkFloats;
    return window;
}

std::optional<std::vector<float>> StreamingChunkQueue::popAllChunks() {
    const auto span = popAllChunksView();
    if (span.empty())
        return std::nullopt;
    return std::vector<float>(span.begin(), span.end());
}

std::span<const float> StreamingChunkQueue::popAllChunksView() {
    if (pendingCount() < paddedChunkFloats || chunkFloats <= 0)
        return {};
    // One window over k chunks shares a single context. With context 176, chunk 800 and 2600
    // pending, k is 3, the window is 2576 floats and head moves 2400, leaving 200: the next
    // context and 24 new floats.
    const std::int64_t k = (pendingCount() - contextFloats) / chunkFloats;
    const std::span<const float> span(buffer.data() + head,
                                      std::size_t(contextFloats + k * chunkFloats));
    head += k * chunkFloats;
    return span;
}

void StreamingChunkQueue::reset() {
    head = 0;
    buffer.clear();
    buffer.assign(std::size_t(std::max<std::int64_t>(leftContextFloats, 0)), 0.0f);
}

LSEENDFeatureProvider::LSEENDFeatureProvider(const LSEENDMetadata& m,
                                             std::optional<Snapshot> snapshot)
    : metadata_(m),
      mel_(std::make_unique<AudioMelSpectrogram>(
          int(m.sampleRate), int(m.nMels), int(m.fftSize()), int(m.hopLength), int(m.winLength),
          0.0f, 1, 1e-10f, AudioMelSpectrogram::LogFloorMode::clamped, true)),
      converter_(AudioFormat::standard(double(m.sampleRate))),
      input_(m, snapshot ? std::optional<LSEENDState>(snapshot->state) : std::nullopt) {
    // convDelay zeros, then chunkSize ones: nextInput slides a window over this and stays on the
    // ones at the end.
    decoderMask_.assign(std::size_t(m.convDelay), 0.0f);
    decoderMask_.resize(std::size_t(m.convDelay + m.chunkSize), 1.0f);
    // Silence needed to push the last real audio through the model's delay and the contexts. Hop
    // 80, convDelay 9, subsampling 10, contextSize 7 and fftSize 256 give 80 * 97 + 128 = 7888
    // samples.
    flushSampleCount_ =
        m.hopLength * (m.convDelay * m.subsampling + m.contextSize) + m.fftSize() / 2;
    // The mask and flush length come from the metadata in both branches, so a snapshot must belong
    // to a model with the same metadata.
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

// Counts framed chunks alone; audio added with processNow false is not included until it has been
// framed.
std::int64_t LSEENDFeatureProvider::availableChunkCount() const {
    Guard g(lock_);
    return melQueue_.availableChunks();
}

LSEENDFeatureProvider::~LSEENDFeatureProvider() = default;

void LSEENDFeatureProvider::addAudio(std::span<const float> samples,
                                     std::optional<double> sourceSampleRate, bool processNow) {
    Guard g(audioLock_);
    const double target = converter_.targetFormat().sampleRate;
    const bool resampling = sourceSampleRate && !samples.empty() && *sourceSampleRate != target;
    if (resampling && (!resampler_ || resamplerSourceRate_ != *sourceSampleRate)) {
        // Checked before draining, so an invalid rate leaves the current resampler and its held
        // samples as they were.
        if (!AudioFormat::standard(*sourceSampleRate).isValid())
            throw AudioConverterError(AudioConverterError::Kind::failedToCreateSourceFormat);
        // The old filter's tail must enter the queue ahead of audio at the new rate, or samples
        // would be out of order.
        drainResampler();
        try {
            resampler_ = std::make_unique<detail::MonoResampler>(
                *sourceSampleRate, target, detail::MonoResampler::Quality::mastering);
        } catch (const detail::ResampleError&) {
            throw AudioConverterError(AudioConverterError::Kind::failedToCreateConverter);
        }
        resamplerSourceRate_ = *sourceSampleRate;
    } else if (!resampling && !samples.empty()) {
        // Model-rate audio after resampled audio follows what the resampler still holds.
        drainResampler();
    }
    if (processNow && metadata_.hopLength > 0) {
        // A long recording's mel frames grow the queue once, not by doubling: every doubling
        // copies what is queued into fresh memory.
        const double rate = resampling ? target / resamplerSourceRate_ : 1.0;
        // 480000 samples at 48 kHz for an 8 kHz model with hop 80 give 480000 / 6 / 80 + 2 = 1002
        // frames.
        const double frames = double(samples.size()) * rate / double(metadata_.hopLength) + 2;
        // lock_ is needed although nothing is added yet: reserving can move the floats that
        // nextInput reads.
        Guard queue(lock_);
        melQueue_.reserveMore(std::size_t(frames) *
                              std::size_t(std::max<std::int64_t>(metadata_.nMels, 0)));
    }
    for (std::size_t at = 0; at < samples.size(); at += kPieceSamples) {
        const auto piece = samples.subspan(at, std::min(kPieceSamples, samples.size() - at));
        if (resampling) {
            // Room for the piece at the new rate and what the filter held back before.
            const auto capacity =
                std::size_t(std::ceil(double(piece.size()) * target / resamplerSourceRate_)) + 1024;
            resampled_.resize(capacity);
            std::size_t got = 0;
            try {
                got = resampler_->convert(piece.data(), piece.size(), resampled_.data(), capacity);
            } catch (const detail::ResampleError& e) {
                throw AudioConverterError::conversionFailed(e.what());
            }
            // The scratch buffer is larger than the output, so just the got samples count.
            audioQueue_.append(std::span<const float>(resampled_.data(), got));
        } else {
            audioQueue_.append(piece);
        }
        if (processNow)
            processPendingAudio();
        else
            audioPending_ = true;
    }
}

// Feeds no input until the filter returns nothing more, queueing what it held back. The resampler
// is moved out first, so it is gone even after a failure and the next resampled audio builds a
// fresh one. The caller holds audioLock_.
void LSEENDFeatureProvider::drainResampler() {
    if (!resampler_)
        return;
    auto resampler = std::move(resampler_);
    resamplerSourceRate_ = 0;
    constexpr std::size_t kDrain = 4096;
    resampled_.resize(kDrain);
    try {
        for (;;) {
            const std::size_t got = resampler->convert(nullptr, 0, resampled_.data(), kDrain);
            if (got == 0)
                break;
            audioQueue_.append(std::span<const float>(resampled_.data(), got));
        }
    } catch (const detail::ResampleError& e) {
        throw AudioConverterError::conversionFailed(e.what());
    }
}

// The file is read and resampled before audioLock_ is taken, so that work does not hold up other
// callers. Returns the number of samples at the model's rate.
std::int64_t LSEENDFeatureProvider::addAudio(const std::filesystem::path& file) {
    const auto samples = converter_.resampleAudioFile(file);
    Guard g(audioLock_);
    drainResampler();
    for (std::size_t at = 0; at < samples.size(); at += kPieceSamples) {
        audioQueue_.append(std::span<const float>(samples.data() + at,
                                                  std::min(kPieceSamples, samples.size() - at)));
        processPendingAudio();
    }
    return std::int64_t(samples.size());
}

void LSEENDFeatureProvider::flush(bool processNow) {
    Guard g(audioLock_);
    drainResampler();
    audioQueue_.appendZeros(flushSampleCount_);
    // Rounds the audio up to whole chunks so that no real sample is left behind: with chunk 800,
    // 1900 floats beyond the context leave r = 300, and 500 more zeros make 3 chunks.
    const std::int64_t beyond =
        std::max<std::int64_t>(0, audioQueue_.pendingCount() - audioQueue_.contextFloats);
    const std::int64_t r = audioQueue_.chunkFloats > 0 ? beyond % audioQueue_.chunkFloats : 0;
    if (r > 0)
        audioQueue_.appendZeros(audioQueue_.chunkFloats - r);
    if (processNow)
        processPendingAudio();
    else
        audioPending_ = true;
}

// Returns the provider's one input object, refilled by each successful call, so the caller must
// finish its step before asking again. Null means that no full chunk is framed yet, not that the
// stream is over.
LSEENDInput* LSEENDFeatureProvider::nextInput() {
    if (audioPending_) {
        Guard audio(audioLock_);
        processPendingAudio();
    }
    // Held until the input is updated, since the window points into melQueue_ and an append from
    // another thread could move it.
    Guard g(lock_);
    // Read where it lies: the window and the mask go straight into the model's input arrays.
    const auto window = melQueue_.popChunkView();
    if (window.empty())
        return nullptr;
    const auto frames = metadata_.chunkSize;
    // With convDelay 9 and chunkSize 5 the mask has 14 entries and the windows end at 5, 10, 14,
    // 14 and so on. They hold 5, 4 and then 0 zeros, which is also the count passed to update as
    // its last argument.
    const std::int64_t end =
        std::min<std::int64_t>(std::int64_t(decoderMask_.size()), decoderMaskEnd_ + frames);
    const std::int64_t start = end - frames;
    decoderMaskEnd_ = end;
    const std::span<const float> mask(decoderMask_.data() + start, std::size_t(frames));
    input_.update(window, mask,
                  std::min<std::int64_t>(frames, std::int64_t(decoderMask_.size()) - end));
    return &input_;
}

// The caller holds audioLock_. Samples short of a chunk stay queued with the flag cleared, as more
// audio is needed before they can be framed.
void LSEENDFeatureProvider::processPendingAudio() {
    audioPending_ = false;
    // Read in place: the mel frames go to the other queue, so the view stays valid.
    const auto samples = audioQueue_.popAllChunksView();
    if (samples.empty())
        return;
    std::vector<float> values = framesOf(*mel_, metadata_, samples);
    const auto n = std::size_t(metadata_.nMels);
    const std::size_t frames = n ? values.size() / n : 0;
    // Frames must be taken in order, since each is centred on the mean of all frames up to and
    // including itself. A bin with values 2 then 4 has means 2 and 3 and gives 0 and 1; the first
    // frame after a reset therefore comes out as zeros.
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
    // Taken for the append alone, so nextInput can hand out chunks while the slow framing above
    // runs on another thread.
    Guard queue(lock_);
    melQueue_.append(std::span<const float>(values.data(), frames * n));
}

// Both locks together give one consistent moment across the queues, mean and model state. Samples
// still inside the resampler are not part of it; flush first if they matter.
LSEENDFeatureProvider::Snapshot LSEENDFeatureProvider::snapshot() const {
    Guard audio(audioLock_);
    Guard g(lock_);
    return {
        input_.state().deepCopy(), melQueue_, audioQueue_, cmnMean_, cmnCount_, decoderMaskEnd_};
}

void LSEENDFeatureProvider::restore(const Snapshot& snapshot, bool keepModelState) {
    Guard audio(audioLock_);
    Guard g(lock_);
    // The restored audio queue may hold samples not yet framed, so the next nextInput must look at
    // it.
    audioPending_ = true;
    // The queues go back to the snapshot; the filter history belongs to audio after it.
    resampler_.reset();
    resamplerSourceRate_ = 0;
    // With keepModelState the queues, mean and mask position go back while the model state stays
    // as it has advanced.
    if (!keepModelState)
        input_.setState(snapshot.state);
    melQueue_ = snapshot.melQueue;
    audioQueue_ = snapshot.audioQueue;
    cmnMean_ = snapshot.cmnMean;
    cmnCount_ = snapshot.cmnCount;
    decoderMaskEnd_ = snapshot.decoderMaskEnd;
}

// Returns to the start of a stream: zero mean, mask at its first zeros, and queues holding just
// their silent left context. Audio still queued or held by the resampler is dropped.
void LSEENDFeatureProvider::reset() {
    Guard audio(audioLock_);
    Guard g(lock_);
    audioPending_ = false;
    resampler_.reset();
    resamplerSourceRate_ = 0;
    std::fill(cmnMean_.begin(), cmnMean_.end(), 0.0f);
    cmnCount_ = 0;
    decoderMaskEnd_ = 0;
    melQueue_.reset();
    audioQueue_.reset();
    input_.resetState();
}

}  // namespace murmeltide
