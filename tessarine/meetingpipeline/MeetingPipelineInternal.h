#pragma once

// What the pipeline's source files share: the texts several of them write, the store's error as
// a note quotes it, and the mark of a meeting whose retry runs.

#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include "meetingpipeline/MeetingPipeline.h"
#include "meetingpipeline/PipelineArchive.h"
#include "meetings/NewMeeting.h"

namespace tessarine::pipeline {

inline const QString kReady = QStringLiteral("Ready");
// The note of a meeting whose tracks are its only audio: the next launch with room mixes them.
inline const QString kAudioNotSaved = QStringLiteral("Audio couldn't be saved");
inline const QString kDiskFullTracksKept =
    kAudioNotSaved +
    QStringLiteral(
        ": the disk of this computer is full. Its recorded tracks are kept and put "
        "together once there is room, the next time Tessarine starts.");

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
