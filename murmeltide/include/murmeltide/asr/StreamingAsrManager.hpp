#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "murmeltide/audio/AudioBuffer.hpp"

namespace murmeltide {

// Receives the whole transcript since the last finish or reset, not only the new words.
using StreamingTextCallback = std::function<void(const std::string& text)>;

// The interface every streaming recogniser fulfils: live audio buffers in, text out with low
// latency. Each recogniser is one actor: its streaming calls (load, process, finish, reset,
// clean-up) take turns, appending and reading answer meanwhile (also while a model runs), and
// callbacks are called from inside the processing call, in order, without the recogniser's
// state lock held (so a callback may read the recogniser, but must not call its streaming
// operations). A caller that needs what only some recognisers know asks for a companion
// interface with dynamic_cast. Each recogniser is given its model set with a loadModels of its
// own set type; streamingModelVariant::createLoadedManager makes one for a catalogue entry.
class StreamingAsrManager {
public:
    virtual ~StreamingAsrManager() = default;

    // The recogniser and its latency, e.g. "Parakeet EOU 120M (160ms)".
    virtual std::string displayName() const = 0;
    // Converts a PCM buffer of any format to 16 kHz mono Float32 and keeps it pending;
    // recognises nothing. Fails with the converter's error, appending nothing.
    virtual void appendAudio(const AudioPCMBuffer& buffer) = 0;
    // Recognises as much of the pending audio as the recogniser's chunking allows.
    virtual void processBufferedAudio() = 0;
    // Recognises what is still pending (padded where needed) and returns the final transcript.
    virtual std::string finish() = 0;
    // Forgets the stream (pending audio, tokens, caches, decoder state); models stay.
    virtual void reset() = 0;
    // Resets and releases the models; never fails.
    virtual void cleanup() noexcept = 0;
    // Replaces the callback that receives the transcript so far.
    virtual void setPartialCallback(StreamingTextCallback callback) = 0;
    // The transcript so far, recognising nothing.
    virtual std::string currentTranscript() const = 0;
};

// What only some recognisers know, each a copy of what was accumulated since the last finish
// or reset.
class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // The start time in ms of every recognised token, in emission order.
    virtual std::vector<std::int64_t> tokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    // The vocabulary piece of every recognised token, in emission order.
    virtual std::vector<std::string> rawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    // The stream time in ms of every confirmed end of utterance.
    virtual std::vector<std::int64_t> eouTimestampsMs() const = 0;
};

}  // namespace murmeltide
