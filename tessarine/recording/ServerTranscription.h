#pragma once

// The hosted transcription service: one edge function, "transcription-realtime-file", takes a
// short WAV (base64 inside a JSON body) with the speaker, a session id, the locale and the
// audio's place on the caller's timeline, and answers timed text segments. The live session
// sends each side's buffered audio every 5 s; the file transcriber sends a finished track piece
// by piece.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "foundation/Cancellation.h"
#include "shared/TranscriptionService.h"

namespace tessarine {

class BackendClient;
class AudioFileReader;

// One chunk: the reply's segments as units on the caller's timeline (the offset added). A
// segment with a negative or non-finite time is dropped; a reply that does not decode fails the
// call with the client's decoding error, as does any failure of the call itself.
QCoro::Task<QList<LiveTranscriptionWordSegment>> requestChunk(BackendClient& client, QByteArray wav,
                                                              QString speaker, QString sessionId,
                                                              double offsetSeconds,
                                                              double sampleRate, int channels,
                                                              CancellationToken token = {});

// The server's live session of one side. Audio waits in memory and is sent every 5 s as one
// WAV per run of audio (silence only moves the next run's offset); each reply's units join the
// transcript, reported whole through onUpdate. Held through a shared pointer: its loop and
// requests hold it weakly, and a session that is released ends its loop.
class RemoteLiveTranscriptionSession final
    : public LiveTranscriptionSession,
      public std::enable_shared_from_this<RemoteLiveTranscriptionSession> {
public:
    // Sleeps for a duration unless the token is cancelled first (then false). Tests pass a
    // clock of their own.
    using Sleep = std::function<QCoro::Task<bool>(std::chrono::nanoseconds, CancellationToken)>;

    static std::shared_ptr<RemoteLiveTranscriptionSession> make(BackendClient& client,
                                                                QString speaker, Sleep sleep = {});
    ~RemoteLiveTranscriptionSession() override;

    // Starts the flush loop; the first flush comes one interval later. Call on the thread whose
    // event loop runs the requests (the recorder's).
    void start();

    void append(const AudioPCMBuffer& buffer) override;
    void appendSilence(std::uint32_t frames, const AudioFormat& format) override;
    QCoro::Task<LiveTranscriptionOutput> finish() override;
    void cancel() override;
    int failedRuns() const override { return failedRuns_.load(); }

    const QString& speaker() const { return speaker_; }
    const QString& sessionID() const { return sessionID_; }
    static constexpr double flushInterval = 5.0;

private:
    struct Silence {
        std::uint32_t frames;
    };
    using PendingItem = std::variant<AudioPCMBuffer, Silence>;
    struct Request;

    RemoteLiveTranscriptionSession(BackendClient& client, QString speaker, Sleep sleep);
    static QCoro::Task<> loop(std::weak_ptr<RemoteLiveTranscriptionSession> self, Sleep sleep,
                              CancellationToken token);
    QCoro::Task<> flush();
    static QCoro::Task<> send(std::weak_ptr<RemoteLiveTranscriptionSession> self,
                              std::vector<PendingItem> items, AudioFormat format,
                              double startOffset, std::shared_ptr<Request> request);
    static QCoro::Task<> sendRun(RemoteLiveTranscriptionSession& self,
                                 const std::vector<AudioPCMBuffer>& run, const AudioFormat& format,
                                 double offset, const CancellationToken& token);
    static QCoro::Task<> wait(std::shared_ptr<Request> request);

    BackendClient& client_;
    const QString speaker_;
    const QString sessionID_;
    Sleep sleep_;
    QMutex lock_;
    std::vector<PendingItem> pending_;
    std::optional<AudioFormat> format_;
    double offsetSeconds_ = 0;
    QList<LiveTranscriptionWordSegment> accumulated_;
    std::optional<CancellationSource> flushTask_;
    std::vector<std::shared_ptr<Request>> pendingRequests_;
    bool cancelled_ = false;
    std::atomic<int> failedRuns_ = 0;
};

// The server's whole-file transcriber: the audible parts of a track in pieces of at most 120 s
// (cut at the quietest quarter second before the limit, with 1 s of lead-in after a cut, short
// muted gaps silenced), each converted to 16 kHz mono 16-bit and sent with at most four in
// flight and one retry; the words grouped into segments of the speaker. Holds no state.
class RemoteFileTranscriber final : public SegmentedTranscriptionService {
public:
    explicit RemoteFileTranscriber(BackendClient& client) : client_(client) {}

    QCoro::Task<QString> transcribe(QString path, CancellationToken token = {}) override;
    QCoro::Task<QList<TranscriptSegment>> transcribeSegmentsWithTerms(
        QString path, TranscriptSegment::Speaker speaker, QList<TimeRange> muted,
        CancellationToken token = {}) override;

    // The audio sent for a piece, and where its own words begin (before: the lead-in, whose
    // words belong to the piece before).
    struct Piece {
        std::int64_t from = 0;  // frames, half-open [from, to)
        std::int64_t to = 0;
        std::int64_t ownedFrom = 0;
        bool operator==(const Piece&) const = default;
    };
    struct FrameRange {
        std::int64_t from = 0;  // half-open
        std::int64_t to = 0;
        bool operator==(const FrameRange&) const = default;
    };
    // Seconds to frames: lower bounds floored, upper bounds ceiled and kept in the file;
    // empty ranges dropped, the rest sorted and merged.
    static std::vector<FrameRange> mutedFrameRanges(const QList<TimeRange>& muted,
                                                    std::int64_t length, double sampleRate);
    // Throws when a cut window cannot be read.
    static std::vector<Piece> planPieces(AudioFileReader& file,
                                         const std::vector<FrameRange>& muted);
    // The piece as 16 kHz mono 16-bit WAV bytes, its muted spans silent.
    static QByteArray pieceAudio(AudioFileReader& file, const Piece& piece,
                                 const std::vector<FrameRange>& muted);

private:
    BackendClient& client_;
};

enum class RemoteFileTranscriptionErrorKind { UnreadableAudio };
class RemoteFileTranscriptionError : public KindError<RemoteFileTranscriptionErrorKind> {
public:
    static RemoteFileTranscriptionError unreadableAudio() {
        return {RemoteFileTranscriptionErrorKind::UnreadableAudio,
                QStringLiteral("Part of the recording could not be read for transcription.")};
    }

private:
    using KindError::KindError;
};

}  // namespace tessarine
