#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "foundation/LocalAISettings.h"
#include "shared/TranscriptSegment.h"

namespace tessarine {

// The calendar event a new meeting was recorded in, as far as the meeting keeps it.
struct MeetingCalendarFields {
    std::optional<QDateTime> scheduledStart;
    std::optional<QDateTime> scheduledEnd;
    std::optional<QString> calendarEventId;
    std::optional<QStringList> attendees;
};

// The inputs of a new meeting; its id, owner, times and statuses are the store's.
struct NewMeeting {
    QString title;
    QString transcript;
    std::optional<QList<TranscriptSegment>> timestampedTranscript;
    double duration = 0;
    std::optional<QString> audioFileName;
    std::optional<QString> micAudioFileName;
    QString notes;
    QString summary;
    std::optional<QStringList> attendees;
    std::optional<QStringList> manualPersonEmails;
    QString source = QStringLiteral("mac");
    std::optional<MeetingCalendarFields> calendar;
    std::optional<QString> processingNote;
    std::optional<QStringList> sourceAudioFileNames;
    std::optional<double> systemAudioOffset;
    std::optional<bool> micBleedGated;
    std::optional<AIProcessingMode> processingMode;  // none: the current setting
    std::optional<QDateTime> createdAt;              // none: now
};

}  // namespace tessarine
