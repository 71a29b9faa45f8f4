#pragma once

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUuid>

#include "jobs/Job.h"
#include "jobs/JobPractice.h"
#include "shared/MeetingList.h"

namespace tessarine {

class JobsStore;
Q_MOC_INCLUDE("jobs/JobsStore.h")

// One listed job as its row shows it.
struct JobsListRow {
    QUuid id;
    QString title;
    QString metaLine;
    QString statusLine;
    JobStatus status = JobStatus::Ready;
};

// The jobs list's derived values, recomputed on every change of the stores.
namespace JobsList {

// Not archived, and (for a search text) the display title or company holding it, letter case
// ignored; the store's order.
QList<Job> filteredJobs(const QList<Job>& jobs, const QString& searchText);
// The role brief's section cleaned and flattened into one line; the analysing or empty notice
// when there is no brief.
QString statusLine(const Job& job);
// The rows of the listed jobs: meta line with the age, the meeting count and the practice count
// of the job's open scenarios.
QList<JobsListRow> rows(const QList<Job>& jobs, const QList<Meeting>& meetings,
                        const QList<JobPracticeScenario>& scenarios, const QString& searchText,
                        const QDateTime& now);

}  // namespace JobsList

// The rows of the jobs list page over the jobs store, the meeting list and the practice
// scenarios, with the page's content state:
// "loading", "failed", "list", "noResults" or "empty".
class JobsListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        tessarine::JobsStore* jobsStore READ jobsStore WRITE setJobsStore NOTIFY storesChanged)
    Q_PROPERTY(
        tessarine::MeetingList* meetings READ meetings WRITE setMeetings NOTIFY storesChanged)
    Q_PROPERTY(tessarine::JobPractice* jobPractice READ jobPractice WRITE setJobPractice NOTIFY
                   storesChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY contentChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY contentChanged)
    Q_PROPERTY(int count READ count NOTIFY contentChanged)

public:
    enum Role {
        JobIdRole = Qt::UserRole + 1,
        TitleRole,
        MetaLineRole,
        StatusLineRole,
        StatusTextRole,
        StatusRole,
        AnalyzingRole
    };

    explicit JobsListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setJobsStore(JobsStore* store);
    void setMeetings(MeetingList* meetings);
    void setJobPractice(JobPractice* practice);
    JobsStore* jobsStore() const;
    MeetingList* meetings() const { return meetings_; }
    JobPractice* jobPractice() const { return practice_; }
    const QString& searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    QString content() const;
    QString errorText() const;
    bool isLoading() const;
    int count() const { return int(rows_.size()); }

    // The page came into view: the screen is recorded, and the jobs are read when none are held.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void retry();

    // For tests: the clock of the relative ages.
    std::function<QDateTime()> clock;

signals:
    void storesChanged();
    void searchTextChanged();
    void contentChanged();

private:
    void rebuild();

    QPointer<JobsStore> jobs_;
    QPointer<MeetingList> meetings_;
    QPointer<JobPractice> practice_;
    QString searchText_;
    QList<JobsListRow> rows_;
};

}  // namespace tessarine
