#pragma once

// The verdict of a voice analysis as the backend stores it in the meeting row under
// "voice_analysis": an overall score, texts, scored dimensions and one entry per coached moment.
// Keys are exactly the field names (camelCase). Absent or null members take their defaults; a
// member of the wrong type (a text where a number belongs, 72.5 where a whole number belongs, a
// dimension without its name) fails the whole document.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "analysis/MeetingInsights.h"

namespace tessarine {

struct Meeting;

// One scored aspect of delivery; identified by its name.
struct VoiceDimension {
    QString name;
    DynamicInsightAssessment assessment = DynamicInsightAssessment::Mixed;
    std::optional<qint64> score;
    QString summary;
    bool operator==(const VoiceDimension&) const = default;
};

// The analysis of one moment; identified by its id.
struct VoiceMomentFeedback {
    QString id;
    QString title;
    double startTime = 0;  // seconds from the start of the recording
    QString transcriptExcerpt;
    QString rationale;
    QString observation;
    QString suggestion;
    std::optional<qint64> score;  // out of 100
    bool operator==(const VoiceMomentFeedback&) const = default;
};

struct VoiceAnalysisResponse {
    qint64 overallScore = 0;  // out of 100
    QString overallAssessment;
    QString momentsSummary;
    QStringList strengths;
    QStringList areasForImprovement;
    QList<VoiceDimension> dimensions;
    QList<VoiceMomentFeedback> moments;

    // None when a member breaks the rules above.
    static std::optional<VoiceAnalysisResponse> fromJson(const QJsonObject& object);
    QJsonObject toJson() const;

    // The meeting's stored document, typed; none when it has none or it does not decode.
    static std::optional<VoiceAnalysisResponse> of(const Meeting& meeting);

    bool operator==(const VoiceAnalysisResponse&) const = default;
};

}  // namespace tessarine
