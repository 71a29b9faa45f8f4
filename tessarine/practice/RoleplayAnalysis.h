#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

namespace tessarine {

// The analysis document of one practice call ("analysis" column of "roleplay_sessions"), with
// camelCase keys. Scores read as integers, or as numbers rounded half away from zero; a missing
// required member or a value of another type fails the whole document.

struct RoleplayRecommendation {
    QString title;
    QString body;
    qint64 priority = 0;
    bool operator==(const RoleplayRecommendation&) const = default;
};

struct PromptAlignment {
    qint64 score = 0;
    QString summary;
    QStringList missedPoints;
    QStringList strongPoints;
    bool operator==(const PromptAlignment&) const = default;
};

struct ConfidenceMoment {
    double timestamp = 0;
    QString text;
    QString type;
    // The shortest decimal text of the timestamp with a fraction or exponent, "-", the type:
    // "12.0-strong".
    QString identity() const;
    bool operator==(const ConfidenceMoment&) const = default;
};

struct ConfidenceAnalysis {
    qint64 score = 0;
    QString summary;
    QList<ConfidenceMoment> moments;
    bool operator==(const ConfidenceAnalysis&) const = default;
};

struct RoleplayAnalysis {
    qint64 overallScore = 0;
    QString overallAssessment;
    QStringList strengths;
    QStringList areasForImprovement;
    QList<RoleplayRecommendation> recommendations;
    PromptAlignment promptAlignment;
    ConfidenceAnalysis confidenceAnalysis;

    // Throws DecodingError.
    static RoleplayAnalysis fromJson(const QJsonValue& value);
    // Every key, lists included.
    QJsonObject toJson() const;
    bool operator==(const RoleplayAnalysis&) const = default;
};

}  // namespace tessarine
