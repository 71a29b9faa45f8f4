#pragma once

// The records of moment analysis: the moments the backend picks to coach (`VoiceMoment`), the two
// limits of the flow, and the verdict the backend stores in the meeting row under
// "voice_analysis": an overall score, texts, scored dimensions and one entry per coached moment.
// Keys are exactly the field names (camelCase). In the verdict, absent or null members take their
// defaults, and a member of the wrong type (a text where a number belongs, 72.5 where a whole
// number belongs, a dimension without its name) fails the whole document. A moment has no
// defaults: each of its six fields must be there with its type.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

#include "foundation/Error.h"
#include "shared/MeetingInsights.h"

namespace tessarine {

struct Meeting;

namespace VoiceAnalysisLimits {
// At most this many of the backend's selected moments are analysed.
inline constexpr int maxMoments = 5;
// The longest clip of one moment, in seconds.
inline constexpr double maxClipSeconds = 30.0;
}  // namespace VoiceAnalysisLimits

// One notable moment of the user's speech as the backend chose it; read from the selection reply
// and written back, in the same form, in the analysis request. Identified by its id.
struct VoiceMoment {
    QString id;
    double startTime = 0;  // seconds from the start of the recording
    double endTime = 0;
    QString title;
    QString rationale;  // why the backend chose it
    QString transcriptExcerpt;

    // The part of the recording to cut, start never after end: the start raised to 0 (also from
    // a start that is not a number), the end at most maxClipSeconds after it; an end before the
    // start or not a number gives the empty range (start, start), so the clipper never reads an
    // unbounded range.
    std::pair<double, double> clipRange() const;
    // Throws DecodingError naming the first field that is missing, null or of another type.
    static VoiceMoment fromJson(const QJsonValue& value);
    QJsonObject toJson() const;
    bool operator==(const VoiceMoment&) const = default;
};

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
