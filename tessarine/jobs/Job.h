#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace tessarine {

// --- The analysis document of a job ("analysis" column) ------------------------------------
// Read leniently: a missing key or null takes its default, a value of another JSON type fails the
// whole document (and the row holding it). Items stored without an id get a fresh random one at
// every read, so two reads of such a document compare unequal.

struct JobStrength {
    QString id;
    QString label = QStringLiteral("Strength");
    QString reasoning;
    std::optional<QString> jdAnchor;
    QStringList questionIds;
    bool operator==(const JobStrength& other) const;
};

struct JobWatchout {
    QString id;
    QString label = QStringLiteral("Watch-out");
    QString reasoning;
    std::optional<QString> jdAnchor;
    QStringList questionIds;
    std::optional<QString> suggestedFraming;
    bool operator==(const JobWatchout& other) const;
};

struct JobQuestionTests {
    QStringList strengths;
    QStringList watchouts;
    bool operator==(const JobQuestionTests& other) const;
};

struct JobQuestion {
    QString id;
    QString theme = QStringLiteral("general");
    std::optional<QString> likelyInterviewer;
    QString likelihood = QStringLiteral("medium");
    QString text;
    std::optional<QString> jdAnchor;
    JobQuestionTests tests;
    bool operator==(const JobQuestion& other) const;
};

struct JobSource {
    QString id;
    QString url;
    std::optional<QString> title;
    QStringList usedFor;
    bool operator==(const JobSource& other) const;
};

struct JobAnalysis {
    QList<JobStrength> strengths;
    QList<JobWatchout> watchouts;
    QList<JobQuestion> questions;
    QList<JobSource> sources;
    std::optional<QString> webResearchStatus;

    // Throws DecodingError naming the first key that fails.
    static JobAnalysis fromJson(const QJsonValue& value);
    // Every list always; absent optional texts left out.
    QJsonObject toJson() const;
    bool operator==(const JobAnalysis& other) const;
};

// --- The job row ---------------------------------------------------------------------------

enum class JobStatus { Analyzing, Ready, Failed, Archived };

QString toString(JobStatus status);
// Exactly one of the four raw values, else none.
std::optional<JobStatus> jobStatusFromString(QStringView raw);
QString displayName(JobStatus status);
const QList<JobStatus>& allJobStatuses();

// One row of the backend table "jobs".
struct Job {
    QUuid id;
    QUuid userId;
    QString title;
    QString company;
    QString jdText;
    JobStatus status = JobStatus::Ready;
    QString briefMarkdown;
    JobAnalysis analysis;
    QString notes;
    QList<QUuid> analyzedMeetingIds;
    qint64 version = 0;
    std::optional<QDateTime> lastAnalyzedAt;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Throws DecodingError: the identity and time columns are required, the others take their
    // defaults when missing or null, and a value of another JSON type fails the row.
    static Job fromJson(const QJsonValue& row);
    // Every field under its column; "last_analyzed_at" left out when absent.
    QJsonObject toJson() const;

    // The title unchanged when it holds a visible character, else "Untitled role".
    QString displayTitle() const;
    // The company unchanged when it holds a visible character, else "Unknown company".
    QString displayCompany() const;
    bool hasBrief() const;

    bool operator==(const Job& other) const;
};

// True when `text` holds a character that is not Unicode white space or a line break.
bool hasVisibleCharacter(const QString& text);

// The context of a ready job that travels as "jobContext" with a meeting's insights request:
// id, display title and company, the first 7000 characters of the brief and the first ten
// questions.
QJsonObject jobInsightsContext(const Job& job);

}  // namespace tessarine
