/*
 * Supplies the default behaviour an engine inherits: silence becomes an ordinary append, and both
 * convenience calls for segments end in transcribeSegmentsWithTerms.
 */
#include "shared/TranscriptionService.h"

namespace tessarine {

void LiveTranscriptionSession::appendSilence(std::uint32_t frames, const AudioFormat& format) {
    if (frames == 0)
        return;
    AudioPCMBuffer silence(format, frames);  // zero-filled on allocation
    if (silence.isNull())
        return;
    // Set before append, so the buffer handed over states how many frames of silence it holds.
    silence.setFrameLength(frames);
    append(silence);
}

QCoro::Task<QList<TranscriptSegment>> SegmentedTranscriptionService::transcribeSegments(
    QString path, TranscriptSegment::Speaker speaker, CancellationToken token) {
    co_return co_await transcribeSegmentsWithTerms(std::move(path), speaker, {}, std::move(token));
}

// The settled words are left unnamed and unused; muted ranges and the token still pass through.
QCoro::Task<QList<TranscriptSegment>> SegmentedTranscriptionService::transcribeSegmentsAfterLive(
    QString path, TranscriptSegment::Speaker speaker, QList<TimeRange> muted, LiveSettledWords,
    CancellationToken token) {
    co_return co_await transcribeSegmentsWithTerms(std::move(path), speaker, std::move(muted),
                                                   std::move(token));
}

}  // namespace tessarine
