#pragma once

// The bodies the meeting store writes to the table "meetings" and the small reply rows it reads
// from it. The store never sends a whole meeting: each write names exactly its columns.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "shared/Meeting.h"

namespace tessarine::MeetingPayloads {

// The row of a new meeting (upsert on "id"); times as whole-second UTC date-times.
QJsonObject insertPayload(const Meeting& meeting);
// The row of a meeting imported from the notes application, owned by `userId`; its source is
// always "granola".
QJsonObject importPayload(const Meeting& meeting, const QUuid& userId);
// The editable columns; "job_id" is written as null when the meeting has no job.
QJsonObject updatePayload(const Meeting& meeting);
// {"meeting_type": type or null, "meeting_type_set_by_user": flag (left out when absent)}.
QJsonObject typePayload(const std::optional<QString>& type, std::optional<bool> setByUser);
// {"insights_status": raw} or {"voice_analysis_status": raw}.
QJsonObject insightsStatusPayload(InsightsStatus status);
QJsonObject voiceAnalysisStatusPayload(InsightsStatus status);

}  // namespace tessarine::MeetingPayloads

namespace tessarine {

// The reply of the analysis-document fetch; no field can fail the row.
struct DocumentRow {
    std::optional<MeetingAnalysis> meetingAnalysis;
    std::optional<QString> analysisStatus;
    std::optional<QString> analysisVersion;
    std::optional<AnalysisSummary> analysisSummary;
    std::optional<QDateTime> updatedAt;
    bool hasClassification = false;  // the reply holds "meeting_type" at all, null included
    std::optional<QString> meetingType;
    std::optional<QString> meetingRole;

    // An unreadable document is reported without a meeting id: only the meeting record's own
    // decoder names its meeting, the store's reads of a row do not.
    static DocumentRow fromJson(const QJsonObject& object);
};

// The reply of a chapter-status poll; a missing or unreadable "updated_at" fails the row.
struct ChapterStatusRow {
    std::optional<QString> analysisStatus;
    std::optional<QString> analysisVersion;
    std::optional<AnalysisSummary> analysisSummary;
    QDateTime updatedAt;

    // Throws DecodingError.
    static ChapterStatusRow fromJson(const QJsonObject& object);
};

// The row a voice-moments poll reads:
// "voice:meeting_analysis->voice,ran_at:meeting_analysis->>ran_at, updated_at". Never fails: a
// voice part that is not an object is reported (detail "voice_poll") and read as absent, and so is
// an unreadable "ran_at" or "updated_at", silently.
struct VoiceStatusRow {
    std::optional<MeetingAnalysis::VoiceAnalysis> voice;
    std::optional<QString> ranAt;
    std::optional<QDateTime> updatedAt;

    inline static const QString columns =
        QStringLiteral("voice:meeting_analysis->voice,ran_at:meeting_analysis->>ran_at,updated_at");
    static VoiceStatusRow fromJson(const QJsonObject& object);
};

}  // namespace tessarine
