#pragma once

// The two seams between the recording pipeline and the engines that turn speech into text: a
// live session per side of the call, fed while the meeting records, and a whole-file service
// for finished recordings. The server engines (RemoteLiveTranscriptionSession,
// RemoteFileTranscriber) and the on-device ones implement them; everything after the choice of
// engine talks to these interfaces only.

#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include "foundation/Cancellation.h"
#include "foundation/Error.h"
#include "shared/AudioBuffer.h"
#include "shared/TranscriptSegment.h"

namespace tessarine {

// One recognised unit (a word, or a short phrase when the engine returns phrases) on the
// session's timeline: 0 is the first audio appended, appended silence included.
struct LiveTranscriptionWordSegment {
    QString text;
    double startTime = 0;
    double duration = 0;
    // True while the engine may still revise the unit; never set by the server.
    bool isTentative = false;

    bool operator==(const LiveTranscriptionWordSegment&) const = default;
};

// A closed span of seconds (both bounds included) on a file's own timeline.
struct TimeRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const TimeRange&) const = default;
};

// A recognised word and its span in seconds.
struct TimedWord {
    QString text;
    double start = 0;
    double end = 0;
    bool operator==(const TimedWord&) const = default;
};

// What a session that settles its words leaves for the transcript of the stopped recording,
// on its timeline (that of its side's track): the words of its final captions with their
// times, and the stretches it holds no words for that the recording should still be asked
// for (a recognition that failed). Everything else up to `settledSeconds` is final: its words
// are these, its silence is silence. The recording past that point is not settled.
struct LiveSettledWords {
    QList<TimedWord> words;
    QList<TimeRange> unsettled;
    double settledSeconds = 0;
    bool operator==(const LiveSettledWords&) const = default;
};

// The complete state of a session's transcript, never a delta: a receiver replaces what it held.
struct LiveTranscriptionOutput {
    QString text;
    QList<LiveTranscriptionWordSegment> wordSegments;
    // Of a finish of a session that settles its words; none otherwise (and never in updates).
    std::optional<LiveSettledWords> settled;

    bool operator==(const LiveTranscriptionOutput&) const = default;
};

// One side of a call, transcribed while it records. `append` and `appendSilence` come from the
// capture's audio threads (one per side) and return at once; `finish`, `cancel` and the update
// handler are the recorder's, on the main thread. Implementations guard their own state.
class LiveTranscriptionSession {
public:
    using UpdateHandler = std::function<void(const LiveTranscriptionOutput&)>;

    virtual ~LiveTranscriptionSession() = default;

    // Adds the buffer's audio at the end of the timeline; the buffer stays the caller's.
    virtual void append(const AudioPCMBuffer& buffer) = 0;
    // `frames` of silence in `format` follow here (the microphone is gated). The shared form
    // appends a zeroed buffer of that many frames; a count of 0 adds nothing.
    virtual void appendSilence(std::uint32_t frames, const AudioFormat& format);
    // Ends the input, recognises what is still buffered and gives the complete transcript.
    // Called once, at the stop; the caller bounds the wait and cancels on a time-out.
    virtual QCoro::Task<LiveTranscriptionOutput> finish() = 0;
    // Stops at once: no more audio, no timer, no outstanding recognition.
    virtual void cancel() = 0;
    // Stretches of audio that could not be recognised (a request that failed): a transcript with
    // such holes is not complete, and the side is transcribed again from its recording.
    virtual int failedRuns() const { return 0; }
    // Whether its finish hands over the words it settled (LiveTranscriptionOutput::settled), so
    // that the stopped recording needs transcribing only where they leave off.
    virtual bool settlesWords() const { return false; }

    // Called with the complete output whenever it changes, on the session's own worker context
    // (any thread). Set by the owner right after construction, before any audio arrives.
    UpdateHandler onUpdate;
};

// Whole-file transcription: the plain text of a recording.
class TranscriptionService {
public:
    virtual ~TranscriptionService() = default;
    // Cancelling `token` ends the work at its next request or block, with CancelledError.
    virtual QCoro::Task<QString> transcribe(QString path, CancellationToken token = {}) = 0;
};

// Whole-file transcription into segments of one speaker, ordered by start, in seconds from the
// start of the file; speech inside the muted ranges is left out of the result.
class SegmentedTranscriptionService : public TranscriptionService {
public:
    // The same as the muted-range call with no ranges.
    virtual QCoro::Task<QList<TranscriptSegment>> transcribeSegments(
        QString path, TranscriptSegment::Speaker speaker, CancellationToken token = {});
    virtual QCoro::Task<QList<TranscriptSegment>> transcribeSegmentsWithTerms(
        QString path, TranscriptSegment::Speaker speaker, QList<TimeRange> muted,
        CancellationToken token = {}) = 0;
    // The same, where the side's live session already settled `settled` (on the file's
    // timeline): a service that can, recognises only what it leaves. The shared form
    // transcribes the whole file.
    virtual QCoro::Task<QList<TranscriptSegment>> transcribeSegmentsAfterLive(
        QString path, TranscriptSegment::Speaker speaker, QList<TimeRange> muted,
        LiveSettledWords settled, CancellationToken token = {});
};

enum class FileTranscriptionErrorKind { ParakeetRequired };

// No whole-file transcriber exists for the requested processing mode.
class FileTranscriptionError : public KindError<FileTranscriptionErrorKind> {
public:
    static FileTranscriptionError parakeetRequired() {
        return FileTranscriptionError(FileTranscriptionErrorKind::ParakeetRequired,
                                      QStringLiteral("Private Mode transcribes with Parakeet. "
                                                     "Download it in Settings, then try again."));
    }

private:
    using KindError::KindError;
};

}  // namespace tessarine
