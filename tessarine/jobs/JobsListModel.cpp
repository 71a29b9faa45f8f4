/*
 * Builds the rows of the jobs list and serves them to QML as a flat list model. Changes of the
 * jobs, meetings, practice scenarios or search text lead to rebuild, which computes all rows anew
 * through JobsList::rows and resets the model. Changes of the loading state or the error leave the
 * rows alone and just announce contentChanged, on which the page reads content() again. The three
 * sources are held as guarded pointers and may be unset.
 */
#include "jobs/JobsListModel.h"

#include <QRegularExpression>

#include "foundation/DateText.h"
#include "foundation/Json.h"
#include "jobs/JobsStore.h"
#include "jobs/RoleBrief.h"
#include "platform/Analytics.h"

namespace tessarine {

namespace JobsList {

// Archived jobs are dropped before the search, so no search text can bring them up. The text is
// compared as typed, spaces included.
QList<Job> filteredJobs(const QList<Job>& jobs, const QString& searchText) {
    QList<Job> out;
    const QString query = searchText.toLower();
    for (const Job& job : jobs) {
        if (job.status == JobStatus::Archived)
            continue;
        if (!query.isEmpty() && !job.displayTitle().toLower().contains(query) &&
            !job.displayCompany().toLower().contains(query))
            continue;
        out.append(job);
    }
    return out;
}

QString statusLine(const Job& job) {
    // An existing brief goes before the status: a job that is being analysed again keeps showing
    // its brief.
    if (!job.briefMarkdown.isEmpty()) {
        // Static, so that the pattern is compiled once and not for every row.
        static const QRegularExpression lineBreaks(
            QStringLiteral("\\r\\n|[\\n\\x0B\\x0C\\r\\x{85}\\x{2028}\\x{2029}]"));
        const QString cleaned =
            JobDetailView::cleanRoleBrief(JobDetailView::roleBriefSection(job.briefMarkdown));
        QStringList pieces;
        for (const QString& piece : cleaned.split(lineBreaks, Qt::SkipEmptyParts)) {
            qsizetype begin = 0;
            qsizetype end = piece.size();
            // Tabs and Unicode space characters; the line breaks are already gone through the
            // split.
            auto blank = [](QChar c) {
                return c == u'\t' || c.category() == QChar::Separator_Space;
            };
            while (begin < end && blank(piece[begin]))
                ++begin;
            while (end > begin && blank(piece[end - 1]))
                --end;
            // A line of blanks adds nothing, so "Lead the team ", an empty line and "  Own hiring"
            // become "Lead the team Own hiring".
            if (end > begin)
                pieces.append(piece.mid(begin, end - begin));
        }
        return pieces.join(u' ');
    }
    if (job.status == JobStatus::Analyzing)
        return QStringLiteral("Researching the role, company, fit map, and likely interview.");
    return QStringLiteral("No brief yet.");
}

// The time is handed in, so all rows of one rebuild measure their age from the same moment.
QList<JobsListRow> rows(const QList<Job>& jobs, const QList<Meeting>& meetings,
                        const QList<JobPracticeScenario>& scenarios, const QString& searchText,
                        const QDateTime& now) {
    const QList<Job> listed = filteredJobs(jobs, searchText);
    // One pass over each list rather than one per job.
    QHash<QUuid, qint64> meetingCounts;
    for (const Meeting& m : meetings)
        if (m.jobId)
            ++meetingCounts[*m.jobId];
    QHash<QUuid, qint64> practiceCounts;
    // This adds up sessions, not scenarios: two open scenarios with 3 and 1 sessions give "4
    // practice", and a closed one adds nothing.
    for (const JobPracticeScenario& s : scenarios)
        if (s.jobId && s.open)
            practiceCounts[*s.jobId] += s.sessionCount;
    QList<JobsListRow> out;
    out.reserve(listed.size());
    for (const Job& job : listed) {
        // A job without an entry reads as 0, which gives "0 meetings"; just 1 goes without the
        // "s".
        const qint64 meetingCount = meetingCounts.value(job.id);
        QStringList parts{
            job.displayCompany(),
            QStringLiteral("Added ") + DateText::shortRelative(job.createdAt, now),
            QStringLiteral("%1 meeting%2").arg(meetingCount).arg(meetingCount == 1 ? "" : "s"),
            QStringLiteral("%1 practice").arg(practiceCounts.value(job.id))};
        // An empty company would otherwise leave the line starting with a separator.
        parts.removeIf([](const QString& p) { return p.isEmpty(); });
        out.append({job.id, job.displayTitle(), parts.join(QStringLiteral(" · ")), statusLine(job),
                    job.status});
    }
    return out;
}

}  // namespace JobsList

JobsListModel::JobsListModel(QObject* parent) : QAbstractListModel(parent) {}

int JobsListModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so Qt's model rules ask for 0 under any valid parent.
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant JobsListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const JobsListRow& row = rows_[index.row()];
    switch (role) {
        case JobIdRole:
            // The id leaves as text, the form in which the store's view methods take it back.
            return json::uuidString(row.id);
        case TitleRole:
            return row.title;
        case MetaLineRole:
            return row.metaLine;
        case StatusLineRole:
            return row.statusLine;
        case StatusTextRole:
            return displayName(row.status);
        case StatusRole:
            // The same text the store sends to the backend as the job's status, where the role
            // above gives the one for display.
            return toString(row.status);
        case AnalyzingRole:
            return row.status == JobStatus::Analyzing;
    }
    return {};
}

// QML delegates reach the values by these names, so renaming one means changing the delegates that
// use it.
QHash<int, QByteArray> JobsListModel::roleNames() const {
    return {{JobIdRole, "jobId"},           {TitleRole, "title"},
            {MetaLineRole, "metaLine"},     {StatusLineRole, "statusLine"},
            {StatusTextRole, "statusText"}, {StatusRole, "status"},
            {AnalyzingRole, "analyzing"}};
}

void JobsListModel::setJobsStore(JobsStore* store) {
    // Without this, a replaced store would go on rebuilding the list. It also keeps connections
    // from doubling when the same store is set again.
    if (jobs_)
        disconnect(jobs_, nullptr, this, nullptr);
    jobs_ = store;
    if (jobs_) {
        connect(jobs_, &JobsStore::jobsChanged, this, &JobsListModel::rebuild);
        connect(jobs_, &JobsStore::isLoadingChanged, this, &JobsListModel::contentChanged);
        connect(jobs_, &JobsStore::errorMessageChanged, this, &JobsListModel::contentChanged);
    }
    emit storesChanged();
    // Needed at once, because the new store may already hold jobs and need not signal before its
    // next change.
    rebuild();
}

void JobsListModel::setMeetings(MeetingList* meetings) {
    if (meetings_)
        disconnect(meetings_, nullptr, this, nullptr);
    meetings_ = meetings;
    if (meetings_)
        connect(meetings_, &MeetingList::meetingsChanged, this, &JobsListModel::rebuild);
    emit storesChanged();
    rebuild();
}

void JobsListModel::setJobPractice(JobPractice* practice) {
    if (practice_)
        disconnect(practice_, nullptr, this, nullptr);
    practice_ = practice;
    if (practice_)
        connect(practice_, &JobPractice::scenariosChanged, this, &JobsListModel::rebuild);
    emit storesChanged();
    rebuild();
}

JobsStore* JobsListModel::jobsStore() const {
    return jobs_;
}

void JobsListModel::setSearchText(const QString& text) {
    // An unchanged text stops here and does not reset the model.
    if (text == searchText_)
        return;
    searchText_ = text;
    emit searchTextChanged();
    rebuild();
}

void JobsListModel::rebuild() {
    // The rows may change just between the begin and end calls, as views drop what they hold about
    // the model there. contentChanged follows the reset because content() and count read the new
    // rows. Without a jobs store there are no rows; without meetings or practice the counts are 0.
    beginResetModel();
    rows_ =
        jobs_ ? JobsList::rows(jobs_->jobs(), meetings_ ? meetings_->meetings() : QList<Meeting>(),
                               practice_ ? practice_->scenarios() : QList<JobPracticeScenario>(),
                               searchText_, clock ? clock() : QDateTime::currentDateTimeUtc())
              : QList<JobsListRow>();
    endResetModel();
    emit contentChanged();
}

QString JobsListModel::content() const {
    // Loading and failure are judged on the whole list, archived jobs included.
    const bool none = !jobs_ || jobs_->jobs().isEmpty();
    // Jobs already held stay on the page during a reload or after a failed one, because both
    // states need an empty list. With nothing but archived jobs the answer is "empty", or
    // "noResults" while a search text is set.
    if (none && jobs_ && jobs_->isLoading())
        return QStringLiteral("loading");
    if (none && jobs_ && jobs_->errorMessage())
        return QStringLiteral("failed");
    if (!rows_.isEmpty())
        return QStringLiteral("list");
    if (!searchText_.isEmpty())
        return QStringLiteral("noResults");
    return QStringLiteral("empty");
}

QString JobsListModel::errorText() const {
    return jobs_ ? jobs_->errorMessageText() : QString();
}

bool JobsListModel::isLoading() const {
    return jobs_ && jobs_->isLoading();
}

void JobsListModel::appeared() {
    Analytics::screen(QStringLiteral("Jobs List"));
    // Coming back to the page with jobs in hand does not load them again; retry below loads in any
    // case.
    if (jobs_ && jobs_->jobs().isEmpty())
        jobs_->fetchJobsFromView();
}

void JobsListModel::retry() {
    if (jobs_)
        jobs_->fetchJobsFromView();
}

}  // namespace tessarine

#include "moc_JobsListModel.cpp"
