#pragma once

// The records of 360 feedback: a cycle (one request of the user's for feedback on themselves)
// with its participants, their statuses, roles and visibility buckets, read from and written to
// the rows of "feedback_360_cycles" and "feedback_360_participants".

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tessarine {

enum class Feedback360CycleStatus { draft, collecting, reviewing, completed, archived };
enum class Feedback360ParticipantStatus {
    notSent,
    invited,
    inProgress,
    submitted,
    skipped,
    reminderSent
};
enum class Feedback360Role { coworker, friend_, peer, directReport, managerExec };
enum class Feedback360Visibility { anonymous, managerVisible, ownerVisible };

namespace feedback360 {

// Raw strings as rows carry them; a text that names no case gives none (exact, case-sensitive).
QString raw(Feedback360CycleStatus status);
QString raw(Feedback360ParticipantStatus status);
QString raw(Feedback360Role role);
QString raw(Feedback360Visibility visibility);
std::optional<Feedback360CycleStatus> cycleStatusFrom(const QString& text);
std::optional<Feedback360ParticipantStatus> participantStatusFrom(const QString& text);
std::optional<Feedback360Role> roleFrom(const QString& text);
std::optional<Feedback360Visibility> visibilityFrom(const QString& text);

QString label(Feedback360CycleStatus status);
QString label(Feedback360ParticipantStatus status);
QString label(Feedback360Role role);
QString label(Feedback360Visibility visibility);

const QList<Feedback360CycleStatus>& allCycleStatuses();
const QList<Feedback360Role>& allRoles();

// The bucket a newly added participant of that role gets: only managers and executives are named.
Feedback360Visibility defaultVisibility(Feedback360Role role);
inline bool isAnonymous(Feedback360Visibility v) {
    return v == Feedback360Visibility::anonymous;
}

}  // namespace feedback360

struct Feedback360Participant {
    QUuid id;
    QUuid feedback360Id;
    QString fullName;
    QString email;
    Feedback360Role role = Feedback360Role::coworker;
    Feedback360Visibility visibilityBucket = Feedback360Visibility::anonymous;
    Feedback360ParticipantStatus status = Feedback360ParticipantStatus::notSent;
    qint64 reminderCount = 0;
    std::optional<QDateTime> responseStartedAt;
    std::optional<QDateTime> responseSubmittedAt;

    // Throws DecodingError naming the key: ids required, absent or null texts empty, unknown
    // enumeration texts their fallback, any value of the wrong kind a failure.
    static Feedback360Participant fromJson(const QJsonObject& row);
    QJsonObject toJson() const;
    bool operator==(const Feedback360Participant&) const = default;
};

struct Feedback360Cycle {
    QUuid id;
    QUuid userId;
    QString title;
    QString description;
    Feedback360CycleStatus status = Feedback360CycleStatus::draft;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<QDateTime> dateStarted;
    std::optional<QDateTime> dateCompleted;
    std::optional<QDateTime> feedbackDueAt;
    QList<Feedback360Participant> participants;

    // One bad participant fails the whole cycle.
    static Feedback360Cycle fromJson(const QJsonObject& row);
    QJsonObject toJson() const;
    bool operator==(const Feedback360Cycle&) const = default;

    // The share of participants that have submitted, 0 without participants.
    double progress() const;
    int submittedCount() const;
    // "No participants", "Awaiting invites" (nobody sent to yet) or "2/5 submitted".
    QString progressText() const;
    // Whether the due date lies strictly before `now`; the status plays no part.
    bool isOverdue(const QDateTime& now) const;
    bool isOverdue() const { return isOverdue(QDateTime::currentDateTimeUtc()); }
};

namespace feedback360 {

// A list answer: every row must read, or the whole answer fails.
QList<Feedback360Cycle> cyclesFromJson(const QJsonValue& answer);
// The same read straight from the answer's text, with the same records and failures; nothing
// when the text is no JSON list simdjson reads, which is then the general parser's to judge.
std::optional<QList<Feedback360Cycle>> cyclesFromJsonText(const QByteArray& text);

// The due text of a list row, counting calendar days of the local time zone from `today`:
// "3d overdue", "Due today", "Due tomorrow", "Due in 5d".
QString dueText(const QDateTime& due, const QDate& today);

// Avatar initials: the first letters of the first and last words (middle words skipped),
// upper-cased; words split at spaces only.
QString initials(const QString& fullName);

// The four counts of the cycle page: Submitted, Invited (with reminded), In Progress, Not Sent.
struct StatusCounts {
    int submitted = 0;
    int invited = 0;
    int inProgress = 0;
    int notSent = 0;
};
StatusCounts statusCounts(const QList<Feedback360Participant>& participants);

}  // namespace feedback360

}  // namespace tessarine
