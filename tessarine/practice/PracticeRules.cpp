/*
 * Turns stored scenarios, sessions and scores into the values the practice screens show: colours,
 * labels, figures, rows and curve points. The functions keep no state between calls. scoreLook
 * colours the figures of progressFigures, historyScores gives the list that sparklinePoints can
 * draw, and sourceBlock asks the file system, through isRegularFile, whether a recording is there.
 */
#include "practice/PracticeRules.h"

#include <QFile>

#include <sys/stat.h>
#include <algorithm>

#include "design/Palette.h"
#include "foundation/DateText.h"
#include "shared/Meeting.h"
#include "shared/MeetingValues.h"

namespace tessarine::PracticeRules {

using design::Palette;

// Tests run from the highest band down, so each lower bound is inclusive: 80 is success, 79 link,
// 40 caution, 39 critical. Scores outside the range need no clamping: 130 lands in the top band,
// -5 in the bottom one.
ScoreLook scoreLook(qint64 score) {
    if (score >= 80)
        return {Palette::success(), Palette::positiveTint()};
    if (score >= 60)
        return {Palette::link(), Palette::forestTint()};
    if (score >= 40)
        return {Palette::caution(), Palette::amberTint()};
    return {Palette::critical(), Palette::dangerTint()};
}

double scoreFraction(qint64 score) {
    // 130 gives 1.0, 45 gives 0.45 and -5 gives 0.0, so an arc never overfills or turns backwards.
    return std::clamp(double(score), 0.0, 100.0) / 100.0;
}

Pill scenarioStatusPill(ScenarioStatus status) {
    switch (status) {
        case ScenarioStatus::Suggested:
            return {QObject::tr("Suggested"), Palette::inkMuted(), Palette::sand()};
        case ScenarioStatus::Active:
            return {QObject::tr("Active"), Palette::forest(), Palette::forestTint()};
        case ScenarioStatus::Completed:
            return {QObject::tr("Completed"), Palette::positive(), Palette::positiveTint()};
        case ScenarioStatus::Dismissed:
            return {QObject::tr("Dismissed"), Palette::inkSubtle(), Palette::sand()};
    }
    // Reached by a status that has no case above; with no default case, compilers can warn when a
    // new status lacks a pill.
    return {};
}

ScenarioActions scenarioActions(ScenarioStatus status) {
    return {isOpen(status), status == ScenarioStatus::Suggested};
}

QString startTitle(const RoleplayScenario& scenario) {
    return scenario.sessionCount() < 1 ? QObject::tr("Start practice")
                                       : QObject::tr("Practice again");
}

// Gives one to four figures: the session count is there in every case, best and latest when
// present, and the trend once two scores exist to compare. Best and latest each take the colour of
// their own score's band.
QList<Figure> progressFigures(const RoleplayScenario& scenario) {
    QList<Figure> figures{{QObject::tr("Sessions"), QStringLiteral("number"), Palette::accent(),
                           QString::number(scenario.sessionCount())}};
    if (const auto best = scenario.bestScore())
        figures.append({QObject::tr("Best Score"), QStringLiteral("star.fill"),
                        scoreLook(*best).color, QString::number(*best)});
    if (const auto latest = scenario.latestScore())
        figures.append({QObject::tr("Latest"), QStringLiteral("clock"), scoreLook(*latest).color,
                        QString::number(*latest)});
    if (scenario.scoreHistory().size() >= 2) {
        const bool improving = scenario.isImproving();
        figures.append(
            {QObject::tr("Trend"),
             improving ? QStringLiteral("arrow.up.right") : QStringLiteral("arrow.down.right"),
             improving ? Palette::success() : Palette::link(),
             improving ? QObject::tr("Improving") : QObject::tr("Needs work")});
    }
    return figures;
}

QList<qint64> historyScores(const RoleplayScenario& scenario) {
    QList<qint64> scores;
    for (const auto& entry : scenario.scoreHistory())
        scores.append(entry.second);
    return scores;
}

QList<QPointF> sparklinePoints(const QList<qint64>& scores, double width, double height) {
    QList<QPointF> points;
    // Two points are the least that make a line; the check also keeps max_element off an empty
    // list and the step below from dividing by zero.
    if (scores.size() < 2)
        return points;
    const double top = std::max<double>(100, *std::max_element(scores.begin(), scores.end()));
    const double step = width / double(scores.size() - 1);
    for (qsizetype i = 0; i < scores.size(); ++i) {
        const double score = std::max(0.0, double(scores[i]));
        // y grows downwards, so a high score gets a small y. Scores 50 and 100 in a 60 × 20 area
        // have top 100 and step 60, giving (0, 10) and (60, 0); 75 and 150 raise top to 150 and
        // give the same two points.
        points.append(QPointF(double(i) * step, height - score / top * height));
    }
    return points;
}

QList<RoleplaySession> newestFirst(const QList<RoleplaySession>& sessions) {
    QList<RoleplaySession> sorted = sessions;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const RoleplaySession& a, const RoleplaySession& b) {
                         return a.createdAt > b.createdAt;
                     });
    return sorted;
}

SessionRow sessionRow(const RoleplaySession& session) {
    SessionRow row;
    row.id = session.id;
    row.title = session.sessionNumber
                    ? QObject::tr("Practice #") + QString::number(*session.sessionNumber)
                    : session.displayTitle();
    row.metaLine = DateText::abbreviatedDate(session.createdAt);
    if (session.duration > 0)
        row.metaLine += QStringLiteral(" · ") + session.formattedDuration();
    if (session.analysis)
        row.score = session.analysis->overallScore;
    row.statusKind = toString(session.analysisStatus);
    return row;
}

QList<SessionRow> sessionRows(const RoleplayScenario& scenario) {
    // Ordered as newestFirst orders, by reference: a call carries its transcript and analysis,
    // too much to copy for every row of a redraw.
    QList<const RoleplaySession*> order;
    // The pointers refer into scenario.sessions, which must not change until the rows are built.
    // The comparison has to stay the same as in newestFirst, or the two orders drift apart.
    order.reserve(scenario.sessions.size());
    for (const RoleplaySession& s : scenario.sessions)
        order.append(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const RoleplaySession* a, const RoleplaySession* b) {
                         return a->createdAt > b->createdAt;
                     });
    QList<SessionRow> rows;
    rows.reserve(order.size());
    for (const RoleplaySession* s : order)
        rows.append(sessionRow(*s));
    return rows;
}

QString jobLabel(const ScenarioSourceContext& context) {
    QStringList parts;
    if (context.company)
        parts.append(*context.company);
    if (context.jobTitle)
        parts.append(*context.jobTitle);
    return parts.join(QStringLiteral(" - "));
}

bool isRegularFile(const QString& path) {
    struct stat info {};
    // The order matters: info holds a real mode only after stat succeeds. stat follows symbolic
    // links, so a link to a regular file counts, and a missing file gives false.
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

SourceBlock sourceBlock(const ScenarioSourceContext& context, const QList<Meeting>& meetings) {
    SourceBlock block;
    // A job id decides the heading even when a meeting id is present too; the meeting part below
    // is filled in independently, so a block can carry both.
    block.isJob = context.jobId.has_value();
    if (block.isJob) {
        block.headingSymbol = QStringLiteral("briefcase");
        block.headingLabel = QObject::tr("Based on job");
        block.jobLabel = jobLabel(context);
        if (context.questionId)
            block.questionLine = QObject::tr("Question: %1").arg(*context.questionId);
    } else {
        block.headingSymbol = QStringLiteral("waveform");
        block.headingLabel = QObject::tr("Based on meeting");
    }
    if (context.meetingId) {
        const auto meeting = std::find_if(meetings.begin(), meetings.end(), [&](const Meeting& m) {
            return m.id == *context.meetingId;
        });
        // A meeting absent from the list, or one with no regular file, loses just its recording;
        // the link is still set, with a fixed label when the title is missing.
        if (meeting != meetings.end()) {
            if (const auto path = audioPath(*meeting); path && isRegularFile(*path))
                block.recordingPath = *path;
        }
        block.meetingLink = context.meetingTitle.value_or(QStringLiteral("View Meeting"));
    } else if (context.meetingTitle) {
        block.meetingTitle = *context.meetingTitle;
    }
    for (const QString& excerpt : context.triggerExcerpts.value_or(QStringList()))
        block.excerpts.append(QObject::tr("\u201C%1\u201D").arg(excerpt));
    return block;
}

}  // namespace tessarine::PracticeRules
