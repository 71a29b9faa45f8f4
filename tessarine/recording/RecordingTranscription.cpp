/*
 * Turns a stopped recording into one time-ordered transcript, first from the live sessions, then
 * from the recorded files for what those leave open. On the Parakeet route the sessions hand over
 * settled words and the file pass follows; on the other route live text without an error ends the
 * work early, and a single failed side is redone from its file. Live and file segments go into one
 * shared list, with system times shifted to the microphone's timeline. Errors are kept per side,
 * so that one side's failure can be returned beside the other's transcript.
 */
#include "recording/RecordingTranscription.h"

#include <QFile>
#include <QVariantMap>

#include <cmath>

#include "platform/Analytics.h"
#include "platform/CrashReporter.h"
#include "recording/CaptureBuffers.h"
#include "recording/TranscriptAssembly.h"
#include "shared/ProcessingStages.h"

namespace tessarine::RecordingTranscriptionStep {

namespace {

using Speaker = TranscriptSegment::Speaker;

// Where a side's count of muted words goes, and how it is read off the transcriber.
struct MutedWordCount {
    // May be empty; the count then stays 0.
    std::function<QCoro::Task<int>()> read;
    // Shared because the struct is copied into a lambda and a coroutine, and the number written
    // there must reach the copy that transcribeRecording reads.
    std::shared_ptr<int> count = std::make_shared<int>(0);
};

// A service that offers segments is asked for them; one that offers only text gives one segment
// of the whole file.
QCoro::Task<QList<TranscriptSegment>> transcribeSide(std::shared_ptr<TranscriptionService> service,
                                                     QString path, Speaker speaker,
                                                     QList<TimeRange> muted, double duration,
                                                     CancellationToken token,
                                                     MutedWordCount mutedWords,
                                                     std::optional<LiveSettledWords> settled) {
    if (auto segmented = std::dynamic_pointer_cast<SegmentedTranscriptionService>(service)) {
        // With settled words from a live session the service is asked only for the remainder;
        // without them it does the whole file.
        auto segments =
            settled ? co_await segmented->transcribeSegmentsAfterLive(path, speaker, muted,
                                                                      *settled, token)
                    : co_await segmented->transcribeSegmentsWithTerms(path, speaker, muted, token);
        // Read the moment the call returns: the next call with muted ranges (a re-transcription
        // beside this stop) starts its own count over.
        if (!muted.isEmpty() && mutedWords.read)
            *mutedWords.count = co_await mutedWords.read();
        co_return segments;
    }
    // An empty text gives no segment rather than an error, so a silent side still counts as a
    // successful run.
    const QString text = (co_await service->transcribe(path, token)).trimmed();
    if (text.isEmpty())
        co_return {};
    // Plain text has no times, so the segment spans the whole recording, from 0 to its duration.
    // Muted ranges and settled words have no effect on this path.
    co_return QList<TranscriptSegment>{TranscriptSegment::make(speaker, text, 0, duration)};
}

// Has three states: succeeded, failed with an error, and, by default, not run at all, with ok
// false and no error. The code after the file pass relies on telling the last two apart.
struct FileRun {
    bool ok = false;
    std::exception_ptr error;
};

// Runs one side under its limit and turns a throw into a FileRun. The segments go to `out`, a
// reference held across suspension, so the caller must keep that list alive and await this run
// before starting another on it.
QCoro::Task<FileRun> runSide(std::shared_ptr<TranscriptionService> service, QString stage,
                             double limit, QString path, Speaker speaker, QList<TimeRange> muted,
                             double duration, QList<TranscriptSegment>& out, double shiftBy,
                             MutedWordCount mutedWords = {},
                             std::optional<LiveSettledWords> settled = std::nullopt) {
    FileRun run;
    try {
        auto segments = co_await ProcessingStages::run(limit, stage, [=](CancellationToken token) {
            return transcribeSide(service, path, speaker, muted, duration, std::move(token),
                                  mutedWords, settled);
        });
        // Appended only once the whole side has succeeded, so a failed side leaves no fragments in
        // the list.
        out.append(shiftBy != 0 ? TranscriptAssembly::shifted(segments, shiftBy) : segments);
        run.ok = true;
    } catch (...) {
        run.error = std::current_exception();
        CrashReporter::captureError(run.error);
    }
    co_return run;
}

}  // namespace

QCoro::Task<LiveSessionOutcome> finishLiveSession(std::shared_ptr<LiveTranscriptionSession> session,
                                                  QString stage, double limit) {
    if (!session)
        co_return {};
    std::exception_ptr error;
    try {
        // The lambda holds the session, which keeps it alive while the finish is pending.
        LiveTranscriptionOutput output = co_await ProcessingStages::run(
            limit, stage, [session](CancellationToken) { return session->finish(); });
        // A transcript with holes is no transcript of the side: it is done again from the file.
        if (session->failedRuns() > 0)
            throw Error(partialUploadText);
        co_return LiveSessionOutcome{std::move(output), nullptr};
    } catch (...) {
        error = std::current_exception();
    }
    // Reached by a failed or late finish and by the throw for failed runs alike. The outcome then
    // carries the error and no output, never both.
    CrashReporter::captureError(error);
    session->cancel();
    co_return LiveSessionOutcome{std::nullopt, error};
}

QCoro::Task<RecordingTranscription> transcribeRecording(RecordingSides sides,
                                                        TranscriptionEnvironment env) {
    const auto status = [&env](const QString& text) {
        if (env.onStatus)
            env.onStatus(text);
    };
    QList<TranscriptSegment> list;
    // By default both sides are transcribed from their files; only the live route below narrows
    // that. liveSideKept and livePath become true together, when one live side is kept and the
    // other has to be redone.
    bool needMic = true, needSystem = true, liveSideKept = false, livePath = false;
    std::exception_ptr firstLiveError;
    bool micLiveOk = false, systemLiveOk = false;

    // On the on-device route, what a side's live session settled is kept: its finish flushes
    // the utterance still open, and the file pass recognises only what the session leaves.
    std::optional<LiveSettledWords> micSettled, systemSettled;
    if (sides.usesParakeet) {
        const auto settles = [](const std::shared_ptr<LiveTranscriptionSession>& session) {
            return session && session->settlesWords();
        };
        // A session that settles no words has nothing to offer on this route, so it is cancelled
        // and its side is done from the whole file.
        if (sides.micLiveSession && !settles(sides.micLiveSession))
            sides.micLiveSession->cancel();
        if (sides.systemLiveSession && !settles(sides.systemLiveSession))
            sides.systemLiveSession->cancel();
        status(QStringLiteral("Transcribing with Parakeet…"));
        // A session whose finish fails or times out leaves its side to the whole-file pass.
        auto micTask =
            finishLiveSession(settles(sides.micLiveSession) ? sides.micLiveSession : nullptr,
                              ProcessingStages::micLiveTranscription, env.liveFinishLimit);
        // QCoro tasks start when they are created, so this finish runs beside the microphone's. A
        // null session gives an empty outcome.
        auto systemTask =
            finishLiveSession(settles(sides.systemLiveSession) ? sides.systemLiveSession : nullptr,
                              ProcessingStages::systemLiveTranscription, env.liveFinishLimit);
        const LiveSessionOutcome mic = co_await micTask;
        const LiveSessionOutcome system = co_await systemTask;
        if (mic.output)
            micSettled = mic.output->settled;
        if (system.output)
            systemSettled = system.output->settled;
    } else {
        // Both finishes run at once; the microphone's is awaited first.
        auto micTask = finishLiveSession(
            sides.micLiveSession, ProcessingStages::micLiveTranscription, env.liveFinishLimit);
        auto systemTask =
            finishLiveSession(sides.systemLiveSession, ProcessingStages::systemLiveTranscription,
                              env.liveFinishLimit);
        const LiveSessionOutcome mic = co_await micTask;
        const LiveSessionOutcome system = co_await systemTask;
        micLiveOk = mic.output.has_value();
        systemLiveOk = system.output.has_value();
        // Only the system words get an offset, because the microphone's start is the transcript's
        // zero.
        if (mic.output)
            list.append(
                TranscriptAssembly::segmentsFromWords(mic.output->wordSegments, Speaker::Me, 0));
        if (system.output)
            list.append(TranscriptAssembly::segmentsFromWords(
                system.output->wordSegments, Speaker::Them, sides.systemOffsetSeconds));
        // Cleaning may leave nothing, which is why the list is tested again afterwards.
        if (!list.isEmpty()) {
            TranscriptAssembly::sortByStart(list);
            list = TranscriptAssembly::cleaned(list);
        }
        // A side that had no session has no error either, so it does not force a file pass: with
        // microphone text alone this returns at once, with system_ok false.
        if (!list.isEmpty() && !mic.error && !system.error) {
            Analytics::capture(
                QStringLiteral("transcription_completed"),
                QVariantMap{
                    {QStringLiteral("path"), QStringLiteral("live")},
                    {QStringLiteral("engine"),
                     env.usesParakeet() ? QStringLiteral("parakeet") : QStringLiteral("system")},
                    {QStringLiteral("mic_ok"), micLiveOk},
                    {QStringLiteral("system_ok"), systemLiveOk},
                    {QStringLiteral("partial_failure"), false},
                    {QStringLiteral("segments"), int(list.size())},
                    {QStringLiteral("muted_words"), 0},
                    {QStringLiteral("duration_seconds"), qint64(std::trunc(sides.duration))}});
            co_return RecordingTranscription{TranscriptText::render(list), list, nullptr};
        }
        // An outcome with an error has no output, so text in the list at this point means that
        // exactly one side failed. Only that side is needed from its file.
        if (!list.isEmpty()) {
            status(QStringLiteral("Transcribing the missing side from the recording…"));
            needMic = bool(mic.error);
            needSystem = bool(system.error);
            liveSideKept = livePath = true;
            firstLiveError = mic.error ? mic.error : system.error;
        } else {
            // Also reached when both sessions ended without an error but gave no text; both sides
            // are then done from their files.
            status(QStringLiteral("Falling back to file-based transcription…"));
        }
    }

    // The recorded files of the sides still needed, one after the other.
    const bool systemExists = sides.systemPath && QFile::exists(*sides.systemPath);
    const std::shared_ptr<TranscriptionService> service =
        env.makeFileTranscriber(sides.processingMode);
    const double limit = ProcessingStages::fileTranscriptionLimit(sides.duration);
    QList<TimeRange> muted;
    MutedWordCount micMutedWords;
    // Only the Parakeet route has a count to read; otherwise it is reported as 0.
    if (sides.usesParakeet)
        micMutedWords.read = env.lastMutedWordCount;
    FileRun micRun, systemRun;
    int sidesRun = 0;
    // A side without its recording gives nothing and no error of its own: there is nothing to
    // transcribe again, and its loss was told when the stop found the track missing.
    if (needMic) {
        // The microphone may have picked up the other side, so the times when the system track is
        // active are muted on it. They are shifted first: 30 to 33 s with an offset of 0.25
        // becomes 30.25 to 33.25 s.
        if (systemExists && sides.micBleedGated) {
            const QString system = *sides.systemPath;
            const double offset = sides.systemOffsetSeconds;
            muted =
                co_await ProcessingStages::onWorker({}, [system, offset](const CancellationToken&) {
                    return SystemAudioGate::shiftedRanges(SystemAudioGate::activeRanges(system),
                                                          offset);
                });
        }
        if (sides.micPath) {
            micRun = co_await runSide(service, ProcessingStages::micFileTranscription, limit,
                                      *sides.micPath, Speaker::Me, muted, sides.duration, list, 0,
                                      micMutedWords, micSettled);
            ++sidesRun;
        }
    }
    // The system side needs no muting, and runSide shifts its segments by the offset before they
    // join the list.
    if (needSystem && systemExists) {
        systemRun = co_await runSide(service, ProcessingStages::systemFileTranscription, limit,
                                     *sides.systemPath, Speaker::Them, {}, sides.duration, list,
                                     sides.systemOffsetSeconds, {}, systemSettled);
        ++sidesRun;
    }

    // The microphone's error wins when both sides failed.
    const std::exception_ptr firstFileError = micRun.error ? micRun.error : systemRun.error;
    const int fileErrors = int(bool(micRun.error)) + int(bool(systemRun.error));
    // One run and one error throws; two runs and one error is a partial failure. The sidesRun test
    // matters when no file was there to run: 0 errors would equal 0 runs, and a null exception
    // would be rethrown.
    if (!liveSideKept && sidesRun > 0 && fileErrors == sidesRun)
        std::rethrow_exception(firstFileError);

    // Done again even if live segments were already sorted and cleaned, because the redone side
    // was appended behind them.
    TranscriptAssembly::sortByStart(list);
    list = TranscriptAssembly::cleaned(list);
    std::exception_ptr partial;
    if (liveSideKept) {
        // A needed side without a recording never ran, so its ok is false and, with no file error
        // to report, the live error that made it necessary is returned.
        const bool neededRunOk = (needMic ? micRun.ok : true) && (needSystem ? systemRun.ok : true);
        if (!neededRunOk)
            partial = firstFileError ? firstFileError : firstLiveError;
    } else {
        partial = firstFileError;
    }

    const int mutedWords = livePath ? 0 : *micMutedWords.count;
    // A side kept from its live session reports the live result, and a side done from its file
    // reports the file run.
    const bool micOk = livePath && !needMic ? micLiveOk : micRun.ok;
    const bool systemOk = livePath && !needSystem ? systemLiveOk : systemRun.ok;
    // After a kept live side the engine is the one chosen now; on the file path it is the one the
    // caller set for this recording.
    const bool engineParakeet = livePath ? env.usesParakeet() : sides.usesParakeet;
    Analytics::capture(
        QStringLiteral("transcription_completed"),
        QVariantMap{
            {QStringLiteral("path"), livePath ? QStringLiteral("live") : QStringLiteral("file")},
            {QStringLiteral("engine"),
             engineParakeet ? QStringLiteral("parakeet") : QStringLiteral("system")},
            {QStringLiteral("mic_ok"), micOk},
            {QStringLiteral("system_ok"), systemOk},
            {QStringLiteral("partial_failure"), livePath ? bool(partial) : fileErrors > 0},
            {QStringLiteral("segments"), int(list.size())},
            {QStringLiteral("muted_words"), mutedWords},
            {QStringLiteral("duration_seconds"), qint64(std::trunc(sides.duration))}});
    co_return RecordingTranscription{TranscriptText::render(list), list, partial};
}

}  // namespace tessarine::RecordingTranscriptionStep
