#include "jobs/JobDetailModel.h"

#include <QPointer>

#include <QCoroTask>
#include <algorithm>

#include "foundation/DateText.h"
#include "foundation/Json.h"
#include "jobs/JobsStore.h"
#include "jobs/RoleBrief.h"
#include "platform/Analytics.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

JobDetailModel::JobDetailModel(QObject* parent) : QObject(parent) {
    // The sections are drawn from the job and from the page state alike.
    connect(this, &JobDetailModel::changed, this, &JobDetailModel::sectionsChanged);
    connect(this, &JobDetailModel::stateChanged, this, &JobDetailModel::sectionsChanged);
    connect(this, &JobDetailModel::changed, this, &JobDetailModel::blocksChanged);
    connect(this, &JobDetailModel::changed, this, &JobDetailModel::metaLineChanged);
    connect(this, &JobDetailModel::sectionsChanged, this, &JobDetailModel::fitChanged);
    // Made first, so the rows are current when the page's bindings read them.
    connect(this, &JobDetailModel::fitChanged, this, &JobDetailModel::refreshFitRows);
    connect(this, &JobDetailModel::blocksChanged, this, &JobDetailModel::refreshBlockRows);
    connect(this, &JobDetailModel::sectionsChanged, this, &JobDetailModel::refreshListRows);
}

QDateTime JobDetailModel::now() const {
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

void JobDetailModel::setJobsStore(JobsStore* store) {
    if (jobs_)
        disconnect(jobs_, nullptr, this, nullptr);
    jobs_ = store;
    shownJob_ = job();
    if (jobs_) {
        // A publish that leaves this job as it was (another job saved or re-analysed) changes
        // nothing on the page: its blocks are not rebuilt.
        connect(jobs_, &JobsStore::jobsChanged, this, [this] {
            std::optional<Job> current = job();
            if (current && shownJob_ && *current == *shownJob_)
                return;
            shownJob_ = std::move(current);
            emit changed();
        });
        connect(jobs_, &JobsStore::errorMessageChanged, this, &JobDetailModel::changed);
    }
    emit changed();
}

void JobDetailModel::setMeetings(MeetingList* meetings) {
    if (meetings_)
        disconnect(meetings_, nullptr, this, nullptr);
    meetings_ = meetings;
    if (meetings_)
        connect(meetings_, &MeetingList::meetingsChanged, this, &JobDetailModel::changed);
    emit changed();
}

void JobDetailModel::setJobPractice(JobPractice* practice) {
    if (practice_)
        disconnect(practice_, nullptr, this, nullptr);
    practice_ = practice;
    if (practice_)
        connect(practice_, &JobPractice::scenariosChanged, this, &JobDetailModel::changed);
    emit changed();
}

JobsStore* JobDetailModel::jobsStore() const {
    return jobs_;
}

QString JobDetailModel::jobIdText() const {
    return jobId_ ? json::uuidString(*jobId_) : QString();
}

void JobDetailModel::setJobId(const QString& text) {
    const std::optional<QUuid> id = json::parseUuid(text);
    if (id == jobId_)
        return;
    const bool first = !jobId_.has_value();
    jobId_ = id;
    shownJob_ = job();
    if (!first) {
        // A switch to another job while the page stays: its editing and selections start over;
        // an open archive confirmation and the last brief draft stay.
        const std::optional<Job> current = job();
        draftNotes_ = current ? current->notes : QString();
        isEditingBrief_ = false;
        selectedFitId_.reset();
        generatingPracticeFor_.reset();
        expandedQuestionIds_.clear();
        expandedBlockIds_ = defaultExpandedBlockIds(current);
        emit stateChanged();
        emit draftNotesChanged();
    }
    emit jobIdChanged();
    emit changed();
}

std::optional<Job> JobDetailModel::job() const {
    if (!jobs_ || !jobId_)
        return std::nullopt;
    return jobs_->findJob(*jobId_);
}

QString JobDetailModel::title() const {
    const auto j = job();
    return j ? j->displayTitle() : QString();
}

QString JobDetailModel::company() const {
    const auto j = job();
    return j ? j->displayCompany() : QString();
}

QString JobDetailModel::status() const {
    const auto j = job();
    return j ? toString(j->status) : QString();
}

QString JobDetailModel::statusText() const {
    const auto j = job();
    return j ? displayName(j->status) : QString();
}

QList<Meeting> JobDetailModel::linkedMeetings() const {
    QList<Meeting> out;
    if (!meetings_ || !jobId_)
        return out;
    for (const Meeting& m : meetings_->meetings())
        if (m.jobId == jobId_)
            out.append(m);
    std::stable_sort(out.begin(), out.end(),
                     [](const Meeting& a, const Meeting& b) { return a.createdAt > b.createdAt; });
    return out;
}

QList<JobPracticeScenario> JobDetailModel::practiceScenarios() const {
    QList<JobPracticeScenario> out;
    if (!practice_ || !jobId_)
        return out;
    for (const JobPracticeScenario& s : practice_->scenarios())
        if (s.jobId && s.jobId == jobId_ && s.open)
            out.append(s);
    std::stable_sort(out.begin(), out.end(),
                     [](const JobPracticeScenario& a, const JobPracticeScenario& b) {
                         return a.createdAt > b.createdAt;
                     });
    return out;
}

QString JobDetailModel::metaLine() const {
    const auto j = job();
    if (!j)
        return QString();
    const QString analyzed =
        j->lastAnalyzedAt
            ? QStringLiteral("Analyzed ") + DateText::shortRelative(*j->lastAnalyzedAt, now())
            : QStringLiteral("Not analyzed yet");
    const qsizetype meetings = linkedMeetings().size();
    const qsizetype scenarios = practiceScenarios().size();
    return QStringList{
        analyzed, QStringLiteral("v%1").arg(j->version),
        QStringLiteral("%1 meeting%2").arg(meetings).arg(meetings == 1 ? "" : "s"),
        QStringLiteral("%1 practice scenario%2").arg(scenarios).arg(scenarios == 1 ? "" : "s")}
        .join(QStringLiteral(" · "));
}

int JobDetailModel::metaLineRefreshMs() const {
    const auto j = job();
    if (!j || !j->lastAnalyzedAt)
        return 0;
    const qint64 age = std::max<qint64>(0, j->lastAnalyzedAt->msecsTo(now()));
    // The short relative text counts whole seconds, then minutes, then hours, then days: wake
    // when the next whole unit has passed, and no sooner.
    qint64 unit = 1000;
    if (age >= 86400 * 1000LL)
        unit = 86400 * 1000LL;
    else if (age >= 3600 * 1000LL)
        unit = 3600 * 1000LL;
    else if (age >= 60 * 1000LL)
        unit = 60 * 1000LL;
    return int(unit - age % unit);
}

QSet<QString> JobDetailModel::defaultExpandedBlockIds(const std::optional<Job>& job) {
    QSet<QString> ids{QStringLiteral("notes")};
    if (job && (!job->analysis.strengths.isEmpty() || !job->analysis.watchouts.isEmpty()))
        ids.insert(QStringLiteral("fitMap"));
    if (job && !job->analysis.questions.isEmpty())
        ids.insert(QStringLiteral("interviewQuestions"));
    return ids;
}

QStringList JobDetailModel::expandedBlockIds() const {
    QStringList ids = expandedBlockIds_.values();
    ids.sort();
    return ids;
}

void JobDetailModel::setDraftBrief(const QString& text) {
    if (text == draftBrief_)
        return;
    draftBrief_ = text;
    emit stateChanged();
}

void JobDetailModel::setDraftNotes(const QString& text) {
    if (text == draftNotes_)
        return;
    draftNotes_ = text;
    emit draftNotesChanged();
}

void JobDetailModel::setShowArchiveConfirmation(bool value) {
    if (value == showArchiveConfirmation_)
        return;
    showArchiveConfirmation_ = value;
    emit stateChanged();
}

void JobDetailModel::appeared() {
    const auto j = job();
    if (!j)
        return;
    Analytics::screen(QStringLiteral("Job Detail"));
    draftNotes_ = j->notes;
    emit stateChanged();
    emit draftNotesChanged();
    if (j->status == JobStatus::Analyzing && jobs_)
        jobs_->fetchJobsFromView();
}

void JobDetailModel::edit() {
    const auto j = job();
    if (!j)
        return;
    draftBrief_ = JobDetailView::roleBriefSection(j->briefMarkdown);
    isEditingBrief_ = true;
    emit stateChanged();
}

void JobDetailModel::cancelEdit() {
    isEditingBrief_ = false;
    emit stateChanged();
}

void JobDetailModel::save() {
    const auto j = job();
    if (!j || !jobs_)
        return;
    // The draft holds only the "Role Brief" section when the brief has one: it goes back into its
    // place, and the rest of the brief stays.
    const QString brief = JobDetailView::spliceRoleBriefSection(j->briefMarkdown, draftBrief_);
    ++savesRunning_;
    emit stateChanged();
    [](QPointer<JobDetailModel> self, QPointer<JobsStore> store, QUuid id,
       QString brief) -> QCoro::Task<> {
        const bool done = store && co_await store->saveBrief(id, brief);
        if (!self)
            co_return;
        --self->savesRunning_;
        // A save that could not be sent keeps the editor open with its draft, beside the store's
        // message (the store put the stored brief back); a save that met a newer brief elsewhere
        // leaves editing all the same, over that brief and the store's conflict message.
        if (done)
            self->isEditingBrief_ = false;
        emit self->stateChanged();
    }(this, jobs_, j->id, brief);
}

void JobDetailModel::rethink() {
    const auto j = job();
    if (!j || !jobs_ || j->status == JobStatus::Analyzing)
        return;
    jobs_->requestAnalysis(j->id);
}

void JobDetailModel::confirmArchive() {
    const auto j = job();
    setShowArchiveConfirmation(false);
    if (!j || !jobs_)
        return;
    // The window leaves for the jobs list before the archive request is made.
    if (selection_)
        selection_->assign(SidebarSelection::jobs());
    jobs_->archiveJob(j->id);
}

void JobDetailModel::back() {
    if (selection_)
        selection_->assign(SidebarSelection::jobs());
}

}  // namespace tessarine

#include "moc_JobDetailModel.cpp"
