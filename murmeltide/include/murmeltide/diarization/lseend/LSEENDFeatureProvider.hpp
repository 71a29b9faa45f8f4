#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "murmeltide/audio/AudioConverter.hpp"
#include "murmeltide/audio/AudioMelSpectrogram.hpp"
#include "murmeltide/diarization/lseend/LSEENDModel.hpp"

namespace murmeltide {

namespace detail {
class MonoResampler;
}

// A growable float buffer read in overlapping windows of a chunk plus its context; consumed data
// is dropped only when an append would otherwise grow the buffer.
struct StreamingChunkQueue {
    std::int64_t stride = 1;  // floats per frame
    std::int64_t contextFloats = 0;
    std::int64_t chunkFloats = 0;
    std::int64_t paddedChunkFloats = 0;
    std::int64_t leftContextFloats = 0;
    std::int64_t head = 0;
    std::vector<float> buffer;

    StreamingChunkQueue() = default;
    // Sizes in frames except `stride`; a fresh queue holds the left context as zeros.
    StreamingChunkQueue(std::int64_t chunkSize, std::int64_t leftContext, std::int64_t rightContext,
                        std::int64_t stride);

    std::int64_t availableChunks() const;
    std::int64_t pendingCount() const { return std::int64_t(buffer.size()) - head; }
    bool isEmpty() const { return buffer.empty(); }
    bool hasChunk() const { return pendingCount() >= paddedChunkFloats; }
    void append(std::span<const float> values);
    // Room for `floats` more without growing step by step (consumed data dropped first).
    void reserveMore(std::size_t floats);
    void appendZeros(std::int64_t count);
    // One window, advancing by a chunk; nothing when no whole window is queued.
    std::optional<std::vector<float>> popChunk();
    // The same window in place (valid until the next change of the queue); empty when no whole
    // window is queued.
    std::span<const float> popChunkView();
    // Every whole chunk with its context at once.
    std::optional<std::vector<float>> popAllChunks();
    // The same span in place (valid until the next change of the queue); empty when none.
    std::span<const float> popAllChunksView();
    void reset();
};

// Turns a stream of audio into LS-EEND's model inputs: log10-mel frames with a running mean
// removed, cut into chunks with context, the decoder mask and the warm-up of the convolution
// delay. Owns the stream's model input and so its recurrent state; all of it under one lock.
class LSEENDFeatureProvider {
public:
    struct Snapshot {
        LSEENDState state;  // a deep copy
        StreamingChunkQueue melQueue;
        StreamingChunkQueue audioQueue;
        std::vector<float> cmnMean;
        std::int64_t cmnCount = 0;
        std::int64_t decoderMaskEnd = 0;
    };

    explicit LSEENDFeatureProvider(const LSEENDMetadata& metadata,
                                   std::optional<Snapshot> snapshot = std::nullopt);
    ~LSEENDFeatureProvider();

    std::int64_t availableChunkCount() const;
    // Samples at the model rate, or resampled from `sourceSampleRate` (errors propagate; a rate
    // that cannot be converted fails before anything is appended). The resampler keeps its
    // filter history from piece to piece, so a stream in pieces gives the samples of the whole;
    // what it holds back comes out with the next piece, at `flush` or when the source rate
    // changes, and is dropped by `reset` and `restore`.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate,
                  bool processNow);
    // A whole file converted to the model's format; the number of samples appended.
    std::int64_t addAudio(const std::filesystem::path& file);
    // End of stream: zeros that push the last audio through the context and the model's delay,
    // and complete a whole chunk.
    void flush(bool processNow);
    // The filled model input of the next step (the provider's one input, refilled by the next
    // call), or null.
    LSEENDInput* nextInput();
    Snapshot snapshot() const;
    void restore(const Snapshot& snapshot, bool keepModelState);
    void reset();

    const AudioConverter& converter() const noexcept { return converter_; }
    const std::vector<float>& cmnMean() const noexcept { return cmnMean_; }

private:
    // With audioLock_ held: frames the audio queue's whole chunks, holding lock_ only to append
    // them, so that steps can take inputs while a long piece is framed.
    void processPendingAudio();
    // Appends what the resampler still holds and forgets it.
    void drainResampler();

    // audioLock_ guards the audio side (resampler, audio queue, running mean) and is taken first;
    // lock_ guards the mel queue and the model input.
    mutable std::mutex audioLock_;
    mutable std::mutex lock_;
    std::atomic<bool> audioPending_{false};  // audio appended and not yet framed
    LSEENDMetadata metadata_;
    std::unique_ptr<AudioMelSpectrogram> mel_;
    AudioConverter converter_;
    LSEENDInput input_;
    StreamingChunkQueue melQueue_;
    StreamingChunkQueue audioQueue_;
    std::vector<float> cmnMean_;
    std::int64_t cmnCount_ = 0;
    std::int64_t decoderMaskEnd_ = 0;
    std::vector<float> decoderMask_;
    std::int64_t flushSampleCount_ = 0;
    std::unique_ptr<detail::MonoResampler> resampler_;
    double resamplerSourceRate_ = 0;
    std::vector<float> resampled_;  // the resampler's output, reused from piece to piece
};

}  // namespace murmeltide
