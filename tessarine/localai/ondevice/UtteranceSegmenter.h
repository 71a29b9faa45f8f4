#pragma once

// Cuts a session's 16 kHz audio into utterances with the voice-activity detector and
// recognises each one as a whole: a final caption when the detector hears its end (or it has
// run for 120 s, where it is cut and goes on), a tentative one of the utterance so far after
// every 4 s of detector progress, and the open utterance when the input ends. Positions are
// sample indices counted from the session's first converted sample.
//
// Blocking, on the session's worker: detection and recognition run one after the other, while
// further audio queues in the session. The worker hands over everything queued before it
// detects, so that a tentative caption is never recognised for audio already behind: one that
// falls due while a second of audio or more is waiting is skipped (a newer one replaces it),
// and the recogniser's time goes to the final captions and the newest audio.
//
// The detector hears an utterance's end only after 0.7 s of silence, and the final caption
// covers the utterance only up to a little after the silence began: it is recognised as soon as
// the silence begins (when no second of audio waits), and shown as it is if the end comes with
// that silence; speech that goes on first discards it.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

#include "murmeltide/asr/AsrManager.hpp"
#include "murmeltide/vad/VadManager.hpp"

namespace tessarine::OnDevice {

class UtteranceSegmenter {
public:
    // A recognised word, its span in seconds of the session's timeline.
    struct Word {
        QString text;
        double start = 0;
        double end = 0;
    };
    // A recognised stretch [start, end): its trimmed text (empty when nothing was recognised),
    // its words with their times, and whether the recognition failed (the stretch then has no
    // text of its own, which a later pass over the recording may still give).
    struct Caption {
        QString text;
        std::int64_t start = 0;
        std::int64_t end = 0;
        bool isFinal = false;
        std::vector<Word> words;
        bool failed = false;
    };
    using Sink = std::function<void(const Caption&)>;

    static constexpr std::int64_t detectorChunk = 4096;
    static constexpr std::int64_t preRoll = 9600;
    static constexpr std::int64_t postRoll = 2400;
    static constexpr std::int64_t idleHistory = 24000;
    static constexpr std::int64_t tentativeInterval = 64000;
    static constexpr std::int64_t staleBacklog = 16000;  // 1 s waiting: a tentative is skipped
    static constexpr std::int64_t forcedCut = 1'920'000;
    static constexpr std::int64_t minimumRecognitionLength = 17600;
    static constexpr int decoderLayers = 2;
    static constexpr double sampleRate = 16000;

    // The detector's settings: 0.7 s of silence ends an utterance (the library's default is
    // 0.75 s).
    static murmeltide::VadSegmentationConfig segmentation();

    UtteranceSegmenter(murmeltide::VadManager& detector, murmeltide::AsrManager& recogniser,
                       std::stop_token stop, Sink sink);

    // Adds samples without detecting them.
    void append(const std::vector<float>& samples);
    // Detects every whole chunk of the samples received, recognising as it goes.
    void detect();
    void feed(const std::vector<float>& samples) {
        append(samples);
        detect();
    }
    // The end of input: an open utterance is recognised up to the last sample received.
    void finish();
    // The first sample the detector has not seen; at the end of input, every sample received.
    std::int64_t received() const { return base_ + static_cast<std::int64_t>(pending_.size()); }

private:
    void step(const std::vector<float>& chunk);
    void caption(std::int64_t start, std::int64_t end, bool isFinal);
    void anticipateEnd(const std::optional<std::int64_t>& silenceBefore);
    Caption recognise(std::int64_t start, std::int64_t end, bool isFinal);
    void trim();

    murmeltide::VadManager& detector_;
    murmeltide::AsrManager& recogniser_;
    const std::stop_token stop_;
    const Sink sink_;
    const murmeltide::VadSegmentationConfig segmentation_;

    std::vector<float> pending_;
    std::int64_t base_ = 0;    // index of pending_[0]
    std::int64_t cursor_ = 0;  // the next sample the detector has not seen
    murmeltide::VadStreamState state_;
    bool idle_ = true;
    std::int64_t utteranceStart_ = 0;
    std::int64_t tentativeMark_ = 0;  // the cursor at detection or at the last tentative attempt
    std::optional<Caption> anticipated_;  // the open utterance's final, should its silence hold
};

}  // namespace tessarine::OnDevice
