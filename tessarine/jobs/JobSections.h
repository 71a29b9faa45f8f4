#pragma once

// The job page's derived values, as pure functions of a job: which blocks it shows and in what
// order, the fit items, the questions a selected fit item filters down to, their interviewer
// groups and order, and which source links may be opened.

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <optional>

#include "jobs/Job.h"

namespace tessarine::jobsections {

struct BlockDescriptor {
    QString id;
    QString type;  // always the id
    QString label;
    int order = 0;
    bool operator==(const BlockDescriptor&) const = default;
};

// `scenarioCount` and `meetingCount`: the job's practice scenarios and linked meetings.
QList<BlockDescriptor> blockDescriptors(const Job& job, int scenarioCount, int meetingCount);

// How a block's header and body are drawn: its symbol, the pill beside its title (none when
// `pill` is empty; `pillTone` "default", "positive" or "muted") and whether its body is padded
// (the lists run from edge to edge). A block id outside the table gives an empty symbol.
struct BlockLook {
    QString symbol;
    QString pill;
    QString pillTone;
    bool padded = false;
    bool operator==(const BlockLook&) const = default;
};
BlockLook blockLook(const QString& blockId, const Job& job, int scenarioCount, int meetingCount);

// A strength or a watch-out; its id is the payload's, so one of each sharing an id are one item.
struct FitItem {
    enum class Kind { strength, watchout };
    Kind kind;
    QString id;
    QString label;
    QString reasoning;
    QStringList questionIds;
};
QList<FitItem> fitItems(const JobAnalysis& analysis);

// The questions whose tests name `selectedFitId` (all of them, in stored order, without one).
QList<JobQuestion> filteredQuestions(const JobAnalysis& analysis,
                                     const std::optional<QString>& selectedFitId);

// The banner's text for a selected id: the first strength's label, else the first watch-out's,
// else the id itself.
QString fitItemLabel(const JobAnalysis& analysis, const QString& fitId);

struct QuestionRoleGroup {
    QString id;  // the title
    QString title;
    QList<JobQuestion> questions;
};
QList<QuestionRoleGroup> questionGroups(const QList<JobQuestion>& questions);

// "Interview Panel" for nothing, "Hiring Manager" for hm, "Executive" for exec, otherwise the
// text with "_" as word breaks and each word capitalised.
QString roleTitle(const std::optional<QString>& interviewer);
QString humanizedRole(const QString& role);
int roleRank(const QString& title);
// Likelihood rank, theme and text, compared as one plain string.
QString questionSortKey(const JobQuestion& question);

// The sentence of a sources body without sources, by the analysis's web-research status
// (compared exactly: "Unavailable" is not "unavailable").
QString sourcesEmptyText(const std::optional<QString>& webResearchStatus);
// A source's title line: its title when it has one, else its address.
QString sourceTitle(const JobSource& source);
// A linked meeting's two lines: its title or "Untitled Meeting"; its summary without its
// heading lines and without any "#", or, for an empty summary, the date it was made.
QString meetingRowTitle(const QString& title);
QString meetingRowDetail(const QString& summary, const QDateTime& createdAt);
// "1 question", "4 questions".
QString questionCountText(qsizetype count);
// The colour of a likelihood's dot: "high", "low", or "medium" for anything else.
QString likelihoodTone(const QString& likelihood);

// An http(s) address to open, or none: other schemes ("javascript:", "file:") and texts that
// are no address are never opened.
std::optional<QUrl> sourceURL(const QString& text);

}  // namespace tessarine::jobsections
