/*
 * Shows, opens, sets and removes the job linked to the page's meeting. What is shown is looked up
 * again on each read from the page model, so the model's change signal is passed on as this
 * object's own. Linking saves the job id through the page's edits and then starts the insights,
 * either at once or after waiting for the job's analysis. The stores can vanish during any of
 * these waits and are checked again after them.
 */
#include "meetingpage/MeetingPageJobLink.h"

#include <QPointer>

#include "foundation/Json.h"
#include "meetingpage/MeetingPageModel.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

MeetingPageJobLink::MeetingPageJobLink(MeetingPageModel& page) : page_(page) {
    connect(&page, &MeetingPageModel::changed, this, &MeetingPageJobLink::changed);
}

// True only if the id also leads to a job in the list. The getters below and openLinkedJob rely on
// this when they dereference the meeting, its job id and the lookup without checks of their own.
bool MeetingPageJobLink::hasLinkedJob() const {
    const std::optional<Meeting>& m = page_.meeting();
    return m && m->jobId && page_.jobLinks() && page_.jobLinks()->findJob(*m->jobId);
}

QString MeetingPageJobLink::linkedJobId() const {
    return hasLinkedJob() ? json::uuidString(*page_.meeting()->jobId) : QString();
}

QString MeetingPageJobLink::linkedJobTitle() const {
    return hasLinkedJob() ? page_.jobLinks()->findJob(*page_.meeting()->jobId)->displayTitle()
                          : QString();
}

QString MeetingPageJobLink::linkedJobCompany() const {
    return hasLinkedJob() ? page_.jobLinks()->findJob(*page_.meeting()->jobId)->displayCompany()
                          : QString();
}

void MeetingPageJobLink::openLinkedJob() {
    if (hasLinkedJob() && page_.selection())
        page_.selection()->set(SidebarSelection::job(*page_.meeting()->jobId));
}

void MeetingPageJobLink::openJobPicker() {
    showJobPicker_ = true;
    emit pickerChanged();
}

void MeetingPageJobLink::closeJobPicker() {
    showJobPicker_ = false;
    emit pickerChanged();
}

// The picker closes first, so it also closes when the text is not a valid id or no meeting is
// shown.
void MeetingPageJobLink::linkJob(const QString& jobId) {
    closeJobPicker();
    const std::optional<QUuid> id = json::parseUuid(jobId);
    if (!id || !page_.meeting())
        return;
    linkJobTask(*page_.meeting(), *id);
}

void MeetingPageJobLink::unlinkJob() {
    if (!page_.meeting())
        return;
    MeetingEdit edit;
    edit.jobId = std::optional<QUuid>();
    page_.edits()->saveMeetingEdits(page_.meeting()->id, std::move(edit));
}

// Takes the meeting by value because the page may switch during the waits. An unknown job or a
// missing store ends it before anything is saved.
QCoro::Task<> MeetingPageJobLink::linkJobTask(Meeting meeting, QUuid jobId) {
    QPointer<JobLinks> jobs = page_.jobLinks();
    QPointer<MeetingPageArchive> store = page_.archive();
    QPointer<MeetingPagePeople> people = page_.people();
    const std::optional<Job> job = jobs ? jobs->findJob(jobId) : std::nullopt;
    if (!job || !store)
        co_return;
    // Judged before the save, from the meeting as it was when linked. Insights that exist, have
    // begun or are about to run are not started again: a Pending meeting with no analysis and no
    // version goes on, one that is Analyzing is skipped. The job's own analysis is asked for
    // either way.
    const bool skip = meeting.meetingAnalysis ||
                      meeting.analysisStatus != InsightsStatus::Pending ||
                      meeting.analysisVersion || page_.analyzingAfterSave() == meeting.id;
    MeetingEdit edit;
    edit.jobId = jobId;
    // A link that was not saved goes on all the same: the insights still rerun with the job's
    // context and the job's analysis is still asked for.
    co_await page_.edits()->saveMeetingEdits(meeting.id, std::move(edit));
    if (!store || !jobs)
        co_return;
    // The store's latest version, or the one passed in if it is no longer found. The job id is set
    // by hand because a failed save leaves it out of the stored one.
    Meeting copy = store->meeting(meeting.id).value_or(meeting);
    copy.jobId = jobId;
    const bool qualifies = copy.hasTranscript() && !skip;
    // Called when the insights start, so it reads the people known at that moment; if their store
    // is gone the list is empty.
    const auto known = [&people] { return people ? people->people() : QList<DetectedPerson>(); };
    bool started = false;
    if (qualifies) {
        if (const auto context = jobs->insightsContext(jobId)) {
            co_await store->startInsights(copy, known(), *context);
            started = true;
        }
    }
    if (!jobs)
        co_return;
    // Uses the job as it was before the save; one already being analyzed then is not requested
    // again.
    if (job->status != JobStatus::Analyzing)
        co_await jobs->requestAnalysis(jobId);
    // The wait below is only for a qualifying meeting whose insights have not started and whose
    // job still has no context.
    if (!qualifies || started || !jobs || jobs->insightsContext(jobId))
        co_return;
    // No job coming back ends the link without insights; the saved job id stays.
    const std::optional<Job> ready = co_await jobs->waitForAnalysis(jobId, 480);
    if (!ready || !jobs || !store)
        co_return;
    if (const auto context = jobs->insightsContext(ready->id))
        co_await store->startInsights(copy, known(), *context);
}

}  // namespace tessarine

#include "moc_MeetingPageJobLink.cpp"
