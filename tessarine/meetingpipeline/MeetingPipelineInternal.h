#pragma once

// What the pipeline's source files share: the texts several of them write, the store's error as
// a note quotes it, the meetings whose transcription waits for the backend, and the mark of a
// meeting whose retry runs.

#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include "backend/BackendError.h"
#include "meetingpipeline/MeetingPipeline.h"
#include "meetingpipeline/PipelineArchive.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/NewMeeting.h"
#include "shared/MeetingValues.h"

namespace tessarine::pipeline {

inline const QString kReady = QStringLiteral("Ready");
// The note of a meeting whose tracks are its only audio: the next launch with room mixes them.
inline const QString& kAudioNotSaved = MeetingProcessingRecovery::audioNotSaved;
inline const QString& kDiskFullTracksKept = MeetingProcessingRecovery::diskFullTracksKept;

// The first words of the note of a transcription that failed.
inline const QString kTranscriptionFailed = QStringLiteral("Transcription failed: ");

// A meeting kept in the cloud whose transcription failed only because the backend could not be
// reached, with audio left to transcribe: it is transcribed again once the backend answers.
inline bool waitsForTheBackendToTranscribe(const Meeting& meeting) {
    if (!meeting.processingNote || meeting.hasTranscript() ||
        LocalMeetingRepository::isLocalMeeting(meeting) ||
        !meeting.processingNote->startsWith(kTranscriptionFailed +
                                            BackendError::couldNotReachText()))
        return false;
    const std::optional<QString> recording = audioPath(meeting);
    return !sourceAudioPaths(meeting).isEmpty() || (recording && QFileInfo(*recording).isFile());
}

// The date a meeting was listed at, which it carries for a title until a transcript names it.
// A stop dates it at its hand-off, a moment before the save that lists it.
inline bool carriesItsDate(const Meeting& meeting) {
    for (const int minutesBefore : {0, 1, 2})
        if (meeting.title == defaultMeetingTitle(meeting.createdAt.addSecs(-60 * minutesBefore)))
            return true;
    return false;
}

inline QString storeError(const PipelineArchive& store) {
    return store.errorMessage().value_or(QStringLiteral("unknown error"));
}

inline QString summaryNotSavedText(const PipelineArchive& store) {
    return MeetingPipeline::summarySaveFailedPrefix + u' ' + storeError(store) +
           QStringLiteral(". Tap Summarize again to save it.");
}

inline bool hasNote(const Meeting& meeting) {
    return meeting.processingNote.has_value();
}

inline MeetingCalendarFields calendarFields(const CalendarContext& context) {
    return {
        context.scheduledStart, context.scheduledEnd,
        context.calendarEventId.isEmpty() ? std::nullopt : std::optional(context.calendarEventId),
        context.attendees};
}

// Removes its meeting from the set of meetings being retried when the retry ends.
class RetryGuard {
public:
    RetryGuard(QPointer<MeetingPipeline> pipeline, QSet<QUuid>& set, QUuid id)
        : pipeline_(std::move(pipeline)), set_(set), id_(id) {
        set_.insert(id_);
    }
    ~RetryGuard() {
        if (pipeline_)
            set_.remove(id_);
    }
    RetryGuard(const RetryGuard&) = delete;
    RetryGuard& operator=(const RetryGuard&) = delete;

private:
    QPointer<MeetingPipeline> pipeline_;
    QSet<QUuid>& set_;
    QUuid id_;
};

}  // namespace tessarine::pipeline
