#pragma once

// What the recorder does with recordings after their stop: finishing the tracks of a recording
// cut off by a quit or a crash, transcribing a saved meeting again from its kept tracks, and
// clearing out old recordings at launch.

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

#include "foundation/Error.h"
#include "recording/HeldRecordingNames.h"
#include "recording/RecordingTranscription.h"
#include "shared/Meeting.h"

namespace tessarine {

// The recorder's own failures outside the audio work: the domain "RecordingManager".
class RecordingManagerError : public Error {
public:
    enum Code { AudioMissing = 3 };
    RecordingManagerError(int code, QString message) : Error(std::move(message)), code_(code) {}
    static QString domain() { return QStringLiteral("RecordingManager"); }
    int code() const { return code_; }

    static RecordingManagerError audioMissing() {
        return {AudioMissing,
                QStringLiteral("The audio for this meeting is no longer on this computer.")};
    }

private:
    int code_;
};

namespace RecordingPipeline {

// The meeting's audio file and microphone-only file made from a found interrupted recording
// ("recording-recovered-<UUID>.m4a" and "mic-only-recovered-<UUID>.m4a" beside its tracks),
// each under its time limit; a failure is reported, its partial file removed and that result left
// empty. The tracks themselves are never touched.
struct RecoveredFiles {
    std::optional<QString> audio;
    std::optional<QString> micOnly;
};
// Files in `finished` (what a cut-off stop had already written) are taken as they are and
// not made again.
QCoro::Task<RecoveredFiles> finalizeRecoveredRecording(std::optional<QString> micPath,
                                                       std::optional<QString> systemPath,
                                                       double systemOffsetSeconds, double duration,
                                                       RecoveredFiles finished = {});

// A saved meeting transcribed again: its kept raw tracks (the microphone's with the other side's
// sound muted, unless it came from a practice call), else its compressed file as the other side.
// Any failure fails the whole call; nothing is changed.
QCoro::Task<std::pair<QString, QList<TranscriptSegment>>> retranscribe(
    Meeting meeting, FileTranscriberFactory makeFileTranscriber);

// Deletes every file the recorder wrote into the recordings folder (tracks, meeting audio,
// in-progress files; recognised by the names it gives them) created (born; on file systems that
// keep no birth time, last modified) more than 30 calendar days before `now`, except what a
// recording still needs: the tracks named by in-progress markers (and the markers), by
// processing-recovery entries (`held`) and by meetings waiting for upload. Other files, folders
// and links there are never touched. Every failure is silent.
void deleteOldRecordings(const HeldRecordingNames& held,
                         const QDateTime& now = QDateTime::currentDateTime());

}  // namespace RecordingPipeline

}  // namespace tessarine
