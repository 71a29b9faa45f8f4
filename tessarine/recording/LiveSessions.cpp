/*
 * Wraps a live transcription session in plain functions, so that capture code can push audio or
 * silence without knowing the session's type. The audio feed cuts mono float into pieces through a
 * reused buffer and passes other layouts on whole. Each feed shares ownership of its session and
 * so keeps it alive.
 */
#include "recording/LiveSessions.h"

#include <cstring>

#include "recording/AudioBuffer.h"
#include "recording/TranscriptionService.h"

namespace tessarine {

namespace {
// Frames of one append; longer buffers go in pieces.
constexpr uint32_t capacity = 4096;
}  // namespace

// Copies of the returned function start out sharing one scratch buffer, so they must not run at
// the same time.
SessionAudioFeed audioFeed(const std::shared_ptr<LiveTranscriptionSession>& session) {
    if (!session) return {};
    // Mono planar float is what the sessions prefer; anything else is passed on in its own
    // layout, one copy per buffer (the practice-call renderer's rare odd formats).
    auto scratch = std::make_shared<AudioPCMBuffer>(AudioFormat::floatPlanar(48000, 1), capacity);
    return [session, scratch](const AudioBufferView& view) mutable {
        if (!view.hasData() || view.frames == 0) return;
        const bool mono = view.isFloat() && view.format.channelCount == 1;
        if (!mono) {
            AudioPCMBuffer copy(view.format, view.frames);
            if (copy.isNull()) return;
            const size_t bytes = size_t(view.frames) * view.format.bytesPerSample() *
                                 (view.format.interleaved ? view.format.channelCount : 1);
            for (uint32_t p = 0; p < view.planeCount(); ++p) std::memcpy(copy.blockData(p), view.planes[p], bytes);
            copy.setFrameLength(view.frames);
            session->append(copy);
            return;
        }
        // A new rate replaces the scratch buffer, and the replacement is kept for later calls;
        // that is why the lambda is mutable.
        if (scratch->format().sampleRate != view.format.sampleRate) {
            scratch = std::make_shared<AudioPCMBuffer>(AudioFormat::floatPlanar(view.format.sampleRate, 1), capacity);
        }
        const float* samples = static_cast<const float*>(view.planes[0]);
        // 10000 frames go out as 4096, 4096 and 1808. The next pass overwrites the scratch buffer,
        // so append must be done with the samples when it returns.
        for (uint32_t done = 0; done < view.frames; done += capacity) {
            const uint32_t n = std::min(capacity, view.frames - done);
            std::memcpy(scratch->floatChannelData(0), samples + done, n * sizeof(float));
            scratch->setFrameLength(n);
            session->append(*scratch);
        }
    };
}

SessionSilenceFeed silenceFeed(const std::shared_ptr<LiveTranscriptionSession>& session) {
    if (!session) return {};
    return [session](uint32_t frames, const AudioFormat& format) { session->appendSilence(frames, format); };
}

void cancelLiveSession(LiveTranscriptionSession& session) { session.cancel(); }

namespace LiveSessionFactories {
// Starts as an empty function and is returned by reference, so the owner sets the factory by
// assigning to it. The assignment itself is not locked.
OnDevice& onDevice() {
    static OnDevice factory;
    return factory;
}
}  // namespace LiveSessionFactories

}  // namespace tessarine
