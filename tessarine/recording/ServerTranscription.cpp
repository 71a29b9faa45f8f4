/*
 * Turns audio into timed words by posting WAV chunks to a transcription endpoint, live or from a
 * file. The live session queues buffers and silences under a lock; a timer loop takes the queue,
 * uploads the stretches between silences and adds the returned words to a running transcript. The
 * file path plans pieces around muted ranges, uploads a few at once and sorts the words before
 * grouping them into segments. Both rely on coroutines started without being awaited, which report
 * back through Completion or Pulse. Whatever such a coroutine refers to must therefore outlive its
 * last signal.
 */
#include "recording/ServerTranscription.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <cstring>
#include <limits>

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "foundation/Json.h"
#include "platform/CrashReporter.h"
#include "recording/TranscriptAssembly.h"
#include "shared/AudioFile.h"

namespace tessarine {

namespace {

// Wakes the coroutines of one thread that wait for it; each wake-up goes through the thread's
// event loop, so nobody resumes inside the coroutine that fired it. A Completion fires once and
// stays fired; a Pulse wakes whoever waits at that moment.
class Pulse {
public:
    // The list is emptied before the wake-ups are posted, so a coroutine that waits again after
    // resuming joins the next round. The timers capture the handle alone, so the Pulse itself may
    // be gone by the time they run.
    void fire() {
        for (auto handle : std::exchange(waiters_, {}))
            QTimer::singleShot(0, [handle] { handle.resume(); });
    }
    auto operator co_await() {
        struct Awaiter {
            Pulse& p;
            // A waiter suspends even if fire() was called a moment ago: a pulse with nobody
            // waiting is lost. Callers therefore check their own state first and await with no
            // suspension in between.
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> h) { p.waiters_.push_back(h); }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    // Handles are not owned: a coroutine listed here has to stay alive until it is resumed.
    std::vector<std::coroutine_handle<>> waiters_;
};

class Completion {
public:
    bool finished() const { return finished_; }
    void finish() {
        // Set before the pulse, so that woken waiters find the loop condition in wait() already
        // false and later callers do not suspend at all.
        finished_ = true;
        pulse_.fire();
    }
    QCoro::Task<> wait() {
        while (!finished_)
            co_await pulse_;
    }

private:
    bool finished_ = false;
    Pulse pulse_;
};

// Interleaved little-endian samples of planar float buffers, as 32-bit float.
QByteArray interleavedFloats(const std::vector<AudioPCMBuffer>& buffers, std::uint32_t channels) {
    qsizetype frames = 0;
    for (const AudioPCMBuffer& b : buffers)
        frames += b.frameLength();
    // Four bytes per sample: 480 frames of 2 channels take 3840 bytes. Left uninitialized because
    // the loops below write each sample, with zeros where a channel has no data.
    QByteArray out(frames * channels * 4, Qt::Uninitialized);
    auto* dst = reinterpret_cast<float*>(out.data());
    for (const AudioPCMBuffer& b : buffers) {
        for (std::uint32_t i = 0; i < b.frameLength(); ++i)
            for (std::uint32_t c = 0; c < channels; ++c) {
                // A buffer with fewer channels than asked for repeats its last one, so a mono
                // buffer in a stereo run fills both sides.
                const float* src = b.floatChannelData(std::min(c, b.format().channelCount - 1));
                *dst++ = src ? src[i] : 0.0f;
            }
    }
    return out;
}

double runSeconds(const std::vector<AudioPCMBuffer>& run, const AudioFormat& format) {
    std::uint64_t frames = 0;
    for (const AudioPCMBuffer& b : run)
        frames += b.frameLength();
    // A rate of zero yields no duration rather than a division by zero.
    return format.sampleRate > 0 ? double(frames) / format.sampleRate : 0;
}

}  // namespace

// --- the chunk request --------------------------------------------------------------------------

namespace {

// One JSON value's text, as Qt writes it inside an array.
QByteArray jsonText(const QJsonValue& value) {
    // QJsonDocument takes an array or an object at the top, not a bare value, so the value is
    // wrapped in an array and the two brackets are cut off again: [16000] becomes 16000. Strings
    // come out quoted and escaped.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The request's members in their documented order (a QJsonObject would sort them). The audio's
// base64 needs no escaping and is most of the body: it goes in as it stands.
QByteArray chunkRequestBody(const QByteArray& wav, const QString& speaker, const QString& sessionId,
                            double offsetSeconds, double sampleRate, int channels) {
    const QByteArray audio = wav.toBase64();
    QByteArray body;
    // Room for the audio and the short members after it, so that appending does not normally copy
    // the large base64 text again.
    body.reserve(audio.size() + 256);
    body += "{\"audio_base64\":\"";
    body += audio;
    body += "\",\"speaker\":" + jsonText(speaker);
    body += ",\"session_id\":" + jsonText(sessionId);
    body += ",\"locale\":" + jsonText(QLocale().name());
    body += ",\"offset_seconds\":" + jsonText(offsetSeconds);
    body += ",\"sample_rate\":" + jsonText(sampleRate);
    body += ",\"channels\":" + jsonText(channels);
    body += '}';
    return body;
}

// A time the server gives below 0 or as no number is taken as 0: its words are kept, at the
// start of the audio sent (or as lasting no time), never before it or nowhere.
double clampedTime(double seconds) {
    return std::isfinite(seconds) && seconds > 0 ? seconds : 0;
}

}  // namespace

// Uploads one chunk and returns its words on the recording's time line. An answer without a
// segment array, or with one malformed segment, fails the whole chunk; no partial list is
// returned. The arguments taken by value live in the coroutine's frame across the await, while the
// client is a reference and has to outlive the call.
QCoro::Task<QList<LiveTranscriptionWordSegment>> requestChunk(BackendClient& client, QByteArray wav,
                                                              QString speaker, QString sessionId,
                                                              double offsetSeconds,
                                                              double sampleRate, int channels,
                                                              CancellationToken token) {
    const QJsonValue reply = co_await client.invokeEncoded(
        QStringLiteral("transcription-realtime-file"),
        chunkRequestBody(wav, speaker, sessionId, offsetSeconds, sampleRate, channels), {},
        std::move(token));
    const QJsonValue segments = reply.toObject().value(u"segments");
    if (!segments.isArray())
        throw BackendError::decoding(
            QStringLiteral("transcription-realtime-file answered without segments"));
    QList<LiveTranscriptionWordSegment> words;
    for (const QJsonValue& s : segments.toArray()) {
        // A segment that is no object becomes an empty one here, and the type checks below then
        // reject it.
        const QJsonObject o = s.toObject();
        const QJsonValue text = o.value(u"text"), start = o.value(u"start_time"),
                         duration = o.value(u"duration");
        if (!text.isString() || !start.isDouble() || !duration.isDouble())
            throw BackendError::decoding(
                QStringLiteral("transcription-realtime-file answered a malformed segment"));
        // The server counts from the start of the chunk: with an offset of 12.5, a start_time of
        // 0.4 becomes 12.9. Clamping comes before the addition, so a word cannot land ahead of its
        // own chunk.
        words.append({text.toString(), offsetSeconds + clampedTime(start.toDouble()),
                      clampedTime(duration.toDouble()), false});
    }
    co_return words;
}

// --- the live session ----------------------------------------------------------------------------

struct RemoteLiveTranscriptionSession::Request {
    CancellationSource cancel;
    Completion done;
};

// The session has to be owned by a shared_ptr: start() and flush() hand out weak_from_this(), and
// finish() calls shared_from_this().
std::shared_ptr<RemoteLiveTranscriptionSession> RemoteLiveTranscriptionSession::make(
    BackendClient& client, QString speaker, Sleep sleep) {
    return std::shared_ptr<RemoteLiveTranscriptionSession>(
        new RemoteLiveTranscriptionSession(client, std::move(speaker), std::move(sleep)));
}

RemoteLiveTranscriptionSession::RemoteLiveTranscriptionSession(BackendClient& client,
                                                               QString speaker, Sleep sleep)
    : client_(client),
      speaker_(std::move(speaker)),
      sessionID_(json::newUuidString()),
      sleep_(sleep ? std::move(sleep) : Sleep(&cancellableSleep)) {}

RemoteLiveTranscriptionSession::~RemoteLiveTranscriptionSession() {
    // A session let go of ends its loop; requests already sent end on their own.
    if (flushTask_)
        flushTask_->cancel();
}

// A second start cancels the loop of the first, so two timers do not flush side by side.
void RemoteLiveTranscriptionSession::start() {
    CancellationSource source;
    {
        QMutexLocker locker(&lock_);
        if (flushTask_)
            flushTask_->cancel();
        flushTask_ = source;
    }
    // Called after the lock is released, since a QCoro task runs at once up to its first
    // suspension and flush() takes lock_. The loop gets a weak pointer and its own copy of the
    // sleep function, so it does not keep the session alive while it sleeps.
    loop(weak_from_this(), sleep_, source.token());
}

QCoro::Task<> RemoteLiveTranscriptionSession::loop(
    std::weak_ptr<RemoteLiveTranscriptionSession> self, Sleep sleep, CancellationToken token) {
    using namespace std::chrono;
    const auto interval = duration_cast<nanoseconds>(duration<double>(flushInterval));
    while (!token.isCancelled()) {
        (void)co_await sleep(interval, token);
        // The sleep also ends on cancellation and its result is ignored, so the token is asked
        // again before anything is flushed.
        if (token.isCancelled())
            co_return;
        // Owned for one flush only. If this turns out to be the last owner, the destructor runs at
        // the end of the iteration and cancels the token, which ends the loop.
        auto session = self.lock();
        if (!session)
            co_return;
        // Awaited, so the next interval begins once this upload has finished, and the loop has at
        // most one flush of its own under way.
        co_await session->flush();
    }
}

// Queues audio for the next flush. After finish() or cancel() has set cancelled_, buffers are
// dropped, so nothing slips in behind the final flush.
void RemoteLiveTranscriptionSession::append(const AudioPCMBuffer& buffer) {
    QMutexLocker locker(&lock_);
    if (cancelled_)
        return;
    // The first buffer or silence sets the format by which all later offsets and chunks are
    // computed.
    if (!format_)
        format_ = buffer.format();
    // The samples are read at a later flush, when the caller may have refilled its buffer. A copy
    // that comes back null is skipped.
    AudioPCMBuffer copy = buffer.copy();
    if (!copy.isNull())
        pending_.emplace_back(std::move(copy));
}

void RemoteLiveTranscriptionSession::appendSilence(std::uint32_t frames,
                                                   const AudioFormat& format) {
    if (frames == 0)
        return;
    QMutexLocker locker(&lock_);
    if (cancelled_)
        return;
    if (!format_)
        format_ = format;
    // Silences in a row merge into one entry: 480 frames followed by 480 more leave a single item
    // of 960. A long silence so costs one item, however many calls report it.
    if (!pending_.empty()) {
        if (auto* silence = std::get_if<Silence>(&pending_.back())) {
            silence->frames += frames;
            return;
        }
    }
    pending_.emplace_back(Silence{frames});
}

// Takes what is queued, starts its upload and returns when the upload is over. It may overlap with
// another flush, as when finish() is called while the loop waits for an answer; the lock gives
// each its own items and start time.
QCoro::Task<> RemoteLiveTranscriptionSession::flush() {
    std::vector<PendingItem> items;
    std::optional<AudioFormat> format;
    double start = 0;
    auto request = std::make_shared<Request>();
    {
        QMutexLocker locker(&lock_);
        // Taking the items, reading the start and advancing the offset happen under one lock. Were
        // they split, audio appended or flushed in between could get the wrong time.
        items = std::exchange(pending_, {});
        format = format_;
        start = offsetSeconds_;
        std::uint64_t frames = 0;
        for (const PendingItem& item : items)
            frames += std::holds_alternative<Silence>(item)
                          ? std::get<Silence>(item).frames
                          : std::get<AudioPCMBuffer>(item).frameLength();
        // Advanced before the upload and whatever its outcome, so a failed chunk leaves a gap and
        // later words keep their times. At 48000 Hz, 96000 frames flushed at offset 10 are sent
        // with start 10 and leave the offset at 12.
        if (format && format->sampleRate > 0)
            offsetSeconds_ += double(frames) / format->sampleRate;
        if (items.empty() || !format)
            co_return;
        // Registered before sending and under the same lock, so that finish() and cancel() can
        // find it from the moment its audio has left the queue.
        pendingRequests_.push_back(request);
    }
    // The task is not awaited: it goes on by itself and signals through the request, which lets
    // several callers wait for the same upload.
    send(weak_from_this(), std::move(items), *format, start, request);
    co_await wait(request);
}

// The by-value pointer keeps the Completion alive while its wait() is suspended inside it.
QCoro::Task<> RemoteLiveTranscriptionSession::wait(std::shared_ptr<Request> request) {
    co_await request->done.wait();
}

QCoro::Task<> RemoteLiveTranscriptionSession::send(
    std::weak_ptr<RemoteLiveTranscriptionSession> weak, std::vector<PendingItem> items,
    AudioFormat format, double startOffset, std::shared_ptr<Request> request) {
    // Held until the last run is sent, which is what makes the reference passed to sendRun valid
    // across its awaits. If the session is already gone, the request is just marked done.
    auto self = weak.lock();
    if (self) {
        double cursor = startOffset;
        std::vector<AudioPCMBuffer> run;
        // Silence is not uploaded; it splits the audio into runs and moves the cursor. Starting at
        // 10 with 2 s of audio, 3 s of silence and 1 s of audio, the runs go out one after the
        // other with offsets 10 and 15.
        for (PendingItem& item : items) {
            if (auto* buffer = std::get_if<AudioPCMBuffer>(&item)) {
                run.push_back(std::move(*buffer));
                continue;
            }
            // An empty run, as with a silence at the very start, returns at once without a
            // request.
            co_await sendRun(*self, run, format, cursor, request->cancel.token());
            cursor += runSeconds(run, format);
            run.clear();
            if (format.sampleRate > 0)
                cursor += std::get<Silence>(item).frames / format.sampleRate;
        }
        co_await sendRun(*self, run, format, cursor, request->cancel.token());
    }
    // Has to be reached whether the runs succeeded or not: flush() and finish() wait for it
    // without a time limit.
    request->done.finish();
}

// Uploads one stretch of audio and publishes the transcript so far. The reference parameters are
// valid because send() awaits the call in place, with the run and the format in its own frame and
// the token alive until that expression ends.
QCoro::Task<> RemoteLiveTranscriptionSession::sendRun(RemoteLiveTranscriptionSession& self,
                                                      const std::vector<AudioPCMBuffer>& run,
                                                      const AudioFormat& format, double offset,
                                                      const CancellationToken& token) {
    if (run.empty())
        co_return;
    const AudioFormat file{format.sampleRate, format.channelCount, SampleType::Float32, true};
    const QByteArray chunk = wavFileBytes(file, interleavedFloats(run, format.channelCount));
    QList<LiveTranscriptionWordSegment> words;
    try {
        if (token.isCancelled())
            throw CancelledError();
        words = co_await requestChunk(self.client_, chunk, self.speaker_, self.sessionID_, offset,
                                      format.sampleRate, int(format.channelCount), token);
    } catch (const std::exception& error) {
        // A failed run is reported and counted but not passed on, so the runs after it are still
        // sent and the session continues without these words.
        CrashReporter::captureError(error);
        ++self.failedRuns_;
        co_return;
    }
    LiveTranscriptionOutput output;
    {
        QMutexLocker locker(&self.lock_);
        self.accumulated_.append(words);
        // The output carries the whole transcript so far, not just the new words, so a listener
        // can replace what it shows. It is copied under the lock.
        output.wordSegments = self.accumulated_;
    }
    QStringList texts;
    for (const auto& w : output.wordSegments)
        texts << w.text;
    output.text = texts.join(u' ');
    // Called with the lock released, so a listener may call back into the session without blocking
    // on lock_.
    if (self.onUpdate)
        self.onUpdate(output);
}

// Ends the session and returns its full transcript: no more audio is accepted, the rest of the
// queue is sent, and uploads still under way are waited for.
QCoro::Task<LiveTranscriptionOutput> RemoteLiveTranscriptionSession::finish() {
    // Keeps the session alive across the awaits even if the caller lets go of it.
    auto keep = shared_from_this();
    {
        QMutexLocker locker(&lock_);
        cancelled_ = true;
        // This stops the timer, not an upload the loop has already begun; that one is in
        // pendingRequests_ and is waited for below.
        if (flushTask_)
            flushTask_->cancel();
        flushTask_.reset();
    }
    co_await flush();
    std::vector<std::shared_ptr<Request>> requests;
    {
        QMutexLocker locker(&lock_);
        // Copied, because the mutex must not be held across an await: sendRun needs it to store
        // the words being waited for. Requests already done return from the wait at once.
        requests = pendingRequests_;
    }
    for (const auto& r : requests)
        co_await wait(r);
    LiveTranscriptionOutput output;
    {
        QMutexLocker locker(&lock_);
        output.wordSegments = accumulated_;
    }
    QStringList texts;
    for (const auto& w : output.wordSegments)
        texts << w.text;
    output.text = texts.join(u' ');
    co_return output;
}

// Unlike finish(), it neither sends what is still queued nor waits for the uploads to end; it
// signals the loop and the requests and returns.
void RemoteLiveTranscriptionSession::cancel() {
    std::optional<CancellationSource> loop;
    std::vector<std::shared_ptr<Request>> requests;
    {
        QMutexLocker locker(&lock_);
        cancelled_ = true;
        loop = std::exchange(flushTask_, std::nullopt);
        requests = pendingRequests_;
    }
    if (loop)
        loop->cancel();
    for (const auto& r : requests)
        r->cancel.cancel();
}

// --- the file transcriber
// -------------------------------------------------------------------------

namespace {

// Seconds of audio one request may hold; longer spans are cut.
constexpr double longestPiece = 120;
// Audible stretches with at most this many muted seconds between them may share a piece.
constexpr double joiningGap = 5;
// A cut is looked for in this many seconds before the length limit. Together with leadIn it has to
// stay well below longestPiece, or planPieces would not move forward.
constexpr double cutWindow = 10;
constexpr double quietBlock = 0.25;
// Seconds a follow-up piece starts ahead of the cut, so that speech at the cut is heard with what
// led up to it.
constexpr double leadIn = 1;
constexpr double shortestPiece = 0.1;
constexpr std::size_t piecesInFlight = 4;
// Hertz; pieces are sent as mono at this rate, whatever the file has.
constexpr double pieceRate = 16000;

std::int64_t framesOf(double seconds, double rate) {
    // Fractions of a frame are cut off: 0.25 s at 11025 Hz is 2756.25, so 2756.
    return std::int64_t(seconds * rate);
}

// Reads up to `frames` at `from` into `buffer`, as many calls as the reader needs.
std::uint32_t readInto(AudioFileReader& file, std::int64_t from, std::uint32_t frames,
                       AudioPCMBuffer& buffer) {
    file.setFramePosition(from);
    std::uint32_t got = 0;
    // Each read goes into this block and is then copied behind what is already there, so one call
    // moves at most 65536 frames.
    AudioPCMBuffer block(file.processingFormat(), std::min<std::uint32_t>(frames, 1 << 16));
    if (block.isNull())
        return 0;
    while (got < frames) {
        const std::uint32_t n = file.read(block, std::min(frames - got, block.frameCapacity()));
        if (n == 0)
            break;
        for (std::uint32_t c = 0; c < file.channelCount(); ++c)
            std::memcpy(buffer.floatChannelData(c) + got, block.floatChannelData(c),
                        n * sizeof(float));
        got += n;
    }
    buffer.setFrameLength(got);
    return got;
}

// The middle of the quietest quarter second in [windowStart, target); the earliest of equals.
std::int64_t chooseCut(AudioFileReader& file, std::int64_t windowStart, std::int64_t target) {
    const auto want = std::uint32_t(target - windowStart);
    AudioPCMBuffer window(file.processingFormat(), want);
    if (window.isNull())
        return target;
    const std::uint32_t got = readInto(file, windowStart, want, window);
    const auto block = std::max<std::int64_t>(1, framesOf(quietBlock, file.sampleRate()));
    // A remainder shorter than a block is left out; its smaller sum would make it look quieter
    // than it is.
    const std::int64_t blocks = got / block;
    if (blocks == 0)
        return target;
    float best = std::numeric_limits<float>::infinity();
    std::int64_t bestStart = 0;
    for (std::int64_t b = 0; b < blocks; ++b) {
        float energy = 0;
        for (std::uint32_t c = 0; c < file.channelCount(); ++c) {
            const float* x = window.floatChannelData(c) + b * block;
            for (std::int64_t i = 0; i < block; ++i)
                energy += x[i] * x[i];
        }
        if (energy < best) {
            best = energy;
            bestStart = b * block;
        }
    }
    // At 16000 Hz a block is 4000 frames. With the window from 1760000 and block 12 the quietest,
    // the cut is 1760000 + 48000 + 2000 = 1810000, or 113.125 s.
    return windowStart + bestStart + block / 2;
}

// State shared by one upload and the coroutine that collects it. Words and error are to be read
// once `finished` is set. Each piece has a source of its own, made from the caller's token, so the
// collector can stop the others when one fails.
struct PieceRun {
    explicit PieceRun(const CancellationToken& caller) : cancel(caller) {}
    CancellationSource cancel;
    bool finished = false;
    QList<LiveTranscriptionWordSegment> words;
    std::exception_ptr error;
};

// Uploads one piece, trying twice, and leaves the outcome in `run` rather than throwing, since
// nobody awaits the task. `done` belongs to the caller, which has to stay until this piece has
// finished.
QCoro::Task<> runPiece(BackendClient& client, QByteArray audio, QString speaker, QString sessionId,
                       double offset, double ownedFrom, std::shared_ptr<PieceRun> run,
                       Pulse& done) {
    const CancellationToken token = run->cancel.token();
    QList<LiveTranscriptionWordSegment> words;
    std::exception_ptr failure;
    try {
        words =
            co_await requestChunk(client, audio, speaker, sessionId, offset, pieceRate, 1, token);
    } catch (...) {
        // Kept for after the handler, because co_await is not allowed inside a catch block.
        failure = std::current_exception();
    }
    if (failure) {
        // One more try after a second, unless the call was given up meanwhile.
        if (token.isCancelled() || !co_await cancellableSleep(std::chrono::seconds(1), token)) {
            run->error = std::make_exception_ptr(CancelledError());
        } else {
            try {
                words = co_await requestChunk(client, audio, speaker, sessionId, offset, pieceRate,
                                              1, token);
                failure = nullptr;
            } catch (...) {
                // The second attempt's error is the one reported; the first is dropped.
                run->error = std::current_exception();
            }
        }
    }
    if (!run->error) {
        // A piece hears its lead-in too, but the piece before it owns those words, so the middle
        // of a word decides. With a cut at 113, a word from 112.4 to 112.8 is dropped here, while
        // one from 112.9 to 113.3 has its middle at 113.1 and is kept.
        for (const auto& w : words)
            if (w.startTime + w.duration / 2 >= ownedFrom)
                run->words.append(w);
    }
    // Set before the pulse, as the woken collector looks at this flag and would otherwise wait on.
    run->finished = true;
    done.fire();
}

}  // namespace

// Converts muted times to half-open frame ranges that are sorted, within the file and free of
// overlap; planPieces relies on that order.
std::vector<RemoteFileTranscriber::FrameRange> RemoteFileTranscriber::mutedFrameRanges(
    const QList<TimeRange>& muted, std::int64_t length, double rate) {
    std::vector<FrameRange> ranges;
    for (const TimeRange& r : muted) {
        if (!std::isfinite(r.lower) || !std::isfinite(r.upper))
            continue;
        // Rounded outward, so a frame that is partly muted counts as muted: at 16000 Hz, 1.00001
        // to 2.00001 s becomes 16000 to 32001. A range that is reversed or beyond the end comes
        // out empty and is skipped.
        const std::int64_t lower =
            std::max<std::int64_t>(0, std::int64_t(std::floor(r.lower * rate)));
        const std::int64_t upper = std::max(
            lower, std::min<std::int64_t>(length, std::int64_t(std::ceil(r.upper * rate))));
        if (upper > lower)
            ranges.push_back({lower, upper});
    }
    std::stable_sort(ranges.begin(), ranges.end(),
                     [](const FrameRange& a, const FrameRange& b) { return a.from < b.from; });
    std::vector<FrameRange> merged;
    for (const FrameRange& r : ranges) {
        // Touching ranges merge as well: 100 to 200 and 200 to 300 become 100 to 300.
        if (!merged.empty() && r.from <= merged.back().to)
            merged.back().to = std::max(merged.back().to, r.to);
        else
            merged.push_back(r);
    }
    return merged;
}

// Works in three steps: the audible stretches between muted ranges, the joining of near neighbours
// into spans, and the cutting of spans that are too long. The reader's position moves while cuts
// are sought.
std::vector<RemoteFileTranscriber::Piece> RemoteFileTranscriber::planPieces(
    AudioFileReader& file, const std::vector<FrameRange>& muted) {
    const double rate = file.sampleRate();
    const std::int64_t length = file.length();
    std::vector<FrameRange> audible;
    std::int64_t cursor = 0;
    for (const FrameRange& m : muted) {
        if (cursor < m.from)
            audible.push_back({cursor, m.from});
        cursor = std::max(cursor, m.to);
    }
    if (cursor < length)
        audible.push_back({cursor, length});

    const std::int64_t longest = framesOf(longestPiece, rate);
    std::vector<FrameRange> spans;
    // Joining saves requests but must not exceed the limit. 0 to 50 s and 53 to 100 s become one
    // span; had the second ended at 130 s, they would stay apart. The muted gap within a span is
    // silenced later by pieceAudio.
    for (const FrameRange& s : audible) {
        if (!spans.empty() && s.from - spans.back().to <= framesOf(joiningGap, rate) &&
            s.to - spans.back().from <= longest)
            spans.back().to = s.to;
        else
            spans.push_back(s);
    }

    std::vector<Piece> pieces;
    for (const FrameRange& span : spans) {
        // `start` is where the audio begins, `owned` where the piece's words begin to count. For a
        // span of 0 to 200 s cut at 113, the pieces are 0 to 113 owned from 0, and 112 to 200
        // owned from 113. A cut lies at least 110 s past the start, so each round advances by
        // about 109 s or more.
        std::int64_t start = span.from, owned = span.from;
        while (span.to - start > longest) {
            const std::int64_t target = start + longest;
            const std::int64_t cut = chooseCut(file, target - framesOf(cutWindow, rate), target);
            pieces.push_back({start, cut, owned});
            owned = cut;
            start = cut - framesOf(leadIn, rate);
        }
        pieces.push_back({start, span.to, owned});
    }
    const std::int64_t shortest = framesOf(shortestPiece, rate);
    std::erase_if(pieces, [&](const Piece& p) { return p.to - p.from < shortest; });
    return pieces;
}

// Reads a piece, silences its muted parts, mixes it to mono, resamples where needed and returns it
// as a 16-bit WAV.
QByteArray RemoteFileTranscriber::pieceAudio(AudioFileReader& file, const Piece& piece,
                                             const std::vector<FrameRange>& muted) {
    const std::int64_t count = piece.to - piece.from;
    if (count <= 0 || count > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
        throw RemoteFileTranscriptionError::unreadableAudio();
    // Block by block: the converter is fed as it would be from a stream (one call for a whole
    // piece makes it grow its buffers over and over), and nothing the size of the piece is
    // held but the result.
    constexpr std::uint32_t step = 1 << 15;
    const std::uint32_t channels = file.channelCount();
    const bool resample = file.sampleRate() != pieceRate;
    AudioPCMBuffer block(file.processingFormat(), step);
    AudioPCMBuffer mono(AudioFormat::floatPlanar(file.sampleRate(), 1), step);
    std::optional<Resampler> resampler;
    std::optional<AudioPCMBuffer> converted;
    if (resample) {
        resampler.emplace(file.sampleRate(), pieceRate, 1);
        if (!resampler->isValid())
            throw RemoteFileTranscriptionError::unreadableAudio();
        // The expected output of one step plus a margin, or the resampler's own bound if that is
        // larger. From 48000 Hz, 32768 frames give 10923 + 1024 = 11947.
        const auto capacity =
            std::uint32_t(std::ceil(double(step) * pieceRate / file.sampleRate())) + 1024;
        converted.emplace(AudioFormat::floatPlanar(pieceRate, 1),
                          std::max(capacity, resampler->maxOutputFrames(step)));
    }
    if (block.isNull() || mono.isNull() || (resample && converted->isNull()))
        throw RemoteFileTranscriptionError::unreadableAudio();

    QByteArray samples;
    samples.reserve(qsizetype(double(count) * pieceRate / file.sampleRate() + 1024) * 2);
    const auto append = [&samples](const float* x, std::uint32_t n) {
        const qsizetype at = samples.size();
        samples.resize(at + qsizetype(n) * 2);
        auto* out = reinterpret_cast<std::int16_t*>(samples.data() + at);
        // Full scale does not fit on the positive side: 1.0 gives 32768 and is clamped to 32767,
        // while -1.0 gives -32768 exactly. Without the clamp, loud samples would wrap to the
        // opposite sign.
        for (std::uint32_t i = 0; i < n; ++i)
            out[i] = std::int16_t(std::clamp(std::lround(x[i] * 32768.0f), -32768L, 32767L));
    };

    // Planning has moved the reader, so the position is set anew; from here on the reads follow
    // one another.
    file.setFramePosition(piece.from);
    std::int64_t at = piece.from;
    while (at < piece.to) {
        const std::uint32_t got =
            file.read(block, std::uint32_t(std::min<std::int64_t>(step, piece.to - at)));
        if (got == 0)
            break;  // a file shorter than its plan ends the piece early
        const std::int64_t end = at + got;
        for (const FrameRange& m : muted) {
            // The range in this block's own frames. For a block of 32768 frames at 32768, the
            // range 40000 to 70000 becomes 7232 to 32768; a range outside the block gives a >= b
            // and is passed over. Muted audio is zeroed, not removed, so the times of later words
            // stay right.
            const std::int64_t a = std::max(m.from, at) - at, b = std::min(m.to, end) - at;
            for (std::uint32_t c = 0; a < b && c < channels; ++c)
                std::fill(block.floatChannelData(c) + a, block.floatChannelData(c) + b, 0.0f);
        }
        // One channel: the average of all.
        float* m = mono.floatChannelData(0);
        std::copy_n(block.floatChannelData(0), got, m);
        for (std::uint32_t c = 1; c < channels; ++c) {
            const float* x = block.floatChannelData(c);
            for (std::uint32_t i = 0; i < got; ++i)
                m[i] += x[i];
        }
        if (channels > 1)
            for (std::uint32_t i = 0; i < got; ++i)
                m[i] /= float(channels);
        if (resample) {
            const float* planes[1] = {m};
            if (!resampler->convert(planes, got, *converted))
                throw RemoteFileTranscriptionError::unreadableAudio();
            append(converted->floatChannelData(0), converted->frameLength());
        } else {
            append(m, got);
        }
        at = end;
    }
    // The resampler may still hold the tail of its input; without the flush the end of the piece
    // would be missing.
    if (resample) {
        if (!resampler->flush(*converted))
            throw RemoteFileTranscriptionError::unreadableAudio();
        append(converted->floatChannelData(0), converted->frameLength());
    }
    return wavFileBytes({pieceRate, 1, SampleType::Int16, true}, samples);
}

// Plain text of the whole file: nothing is muted, and the speaker passed on does not show in the
// result.
QCoro::Task<QString> RemoteFileTranscriber::transcribe(QString path, CancellationToken token) {
    const auto segments = co_await transcribeSegmentsWithTerms(
        std::move(path), TranscriptSegment::Speaker::Them, {}, token);
    QStringList texts;
    for (const auto& s : segments)
        texts << s.text;
    co_return texts.join(u' ');
}

QCoro::Task<QList<TranscriptSegment>> RemoteFileTranscriber::transcribeSegmentsWithTerms(
    QString path, TranscriptSegment::Speaker speaker, QList<TimeRange> muted,
    CancellationToken token) {
    const std::unique_ptr<AudioFileReader> file = AudioFileReader::open(path);
    const double rate = file->sampleRate();
    // Written as a negation so that a NaN rate is caught too; the divisions by the rate below
    // depend on this.
    if (!(rate > 0) || file->length() < 1)
        co_return {};
    const auto mutedFrames = mutedFrameRanges(muted, file->length(), rate);
    const auto pieces = planPieces(*file, mutedFrames);
    const QString label =
        speaker == TranscriptSegment::Speaker::Me ? QStringLiteral("me") : QStringLiteral("them");
    const QString sessionId = json::newUuidString();

    // The uploads hold a reference to this local, so no path may leave the function while one of
    // them is running. That is why failures below are stored and thrown at the end.
    Pulse finished;
    std::vector<std::shared_ptr<PieceRun>> running;
    QList<LiveTranscriptionWordSegment> words;
    std::exception_ptr failure;
    // Takes in the words of the pieces that are done; the first failure stops taking new ones.
    const auto collect = [&] {
        std::erase_if(running, [&](const std::shared_ptr<PieceRun>& r) {
            if (!r->finished)
                return false;
            // The first error is kept; the cancellations it causes in other pieces do not replace
            // it.
            if (r->error && !failure)
                failure = r->error;
            words.append(r->words);
            return true;
        });
    };
    for (const Piece& piece : pieces) {
        // Waits for a free slot before the next piece is even read, so at most four pieces of
        // audio are held for upload at a time.
        while (running.size() >= piecesInFlight && !failure) {
            co_await finished;
            collect();
        }
        if (!failure && token.isCancelled())
            failure = std::make_exception_ptr(CancelledError());
        if (failure)
            break;
        QByteArray audio;
        try {
            audio = pieceAudio(*file, piece, mutedFrames);
        } catch (...) {
            // Not thrown on from here, as earlier pieces may still be uploading.
            failure = std::current_exception();
            break;
        }
        auto run = std::make_shared<PieceRun>(token);
        running.push_back(run);
        runPiece(client_, std::move(audio), label, sessionId, double(piece.from) / rate,
                 double(piece.ownedFrom) / rate, run, finished);
        // A piece may have finished before its first suspension, when its pulse found nobody
        // waiting; it is picked up here.
        collect();
    }
    if (failure)
        for (const auto& r : running)
            r->cancel.cancel();
    collect();  // a cancelled piece may have ended at once
    // Runs after success and failure alike until no upload refers to `finished` any more.
    while (!running.empty()) {
        co_await finished;
        collect();
    }
    if (failure)
        std::rethrow_exception(failure);
    // Pieces finish in any order, so their words are put back in order of time; words with the
    // same start keep the order in which they were collected.
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.startTime < b.startTime; });
    co_return TranscriptAssembly::segmentsFromWords(words, speaker, 0);
}

}  // namespace tessarine
