// The job page's sections: blocks, fit map, questions, sources, meetings, practice and notes.
#include <QDesktopServices>
#include <QPointer>
#include <QVariantMap>

#include <QSet>
#include <algorithm>

#include "foundation/Json.h"
#include "jobs/JobDetailModel.h"
#include "jobs/JobSections.h"
#include "jobs/JobsStore.h"
#include "jobs/RoleBrief.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

using namespace jobsections;

// Each block's expanded flag comes from expandedBlockIds_, which the model holds itself;
// everything else is derived afresh from the job on every call. With no job found the list is
// empty.
QVariantList JobDetailModel::blocks() const {
    QVariantList out;
    const auto j = job();
    if (!j)
        return out;
    // Counted once and handed to both calls below, so the choice of blocks and their pills work
    // from the same numbers. practiceScenarios has already dropped scenarios that are not open.
    const int scenarios = int(practiceScenarios().size());
    const int meetings = int(linkedMeetings().size());
    for (const BlockDescriptor& b : blockDescriptors(*j, scenarios, meetings)) {
        const BlockLook look = blockLook(b.type, *j, scenarios, meetings);
        out.append(QVariantMap{{QStringLiteral("id"), b.id},
                               {QStringLiteral("label"), b.label},
                               {QStringLiteral("symbol"), look.symbol},
                               {QStringLiteral("pill"), look.pill},
                               {QStringLiteral("pillTone"), look.pillTone},
                               {QStringLiteral("padded"), look.padded},
                               {QStringLiteral("expanded"), expandedBlockIds_.contains(b.id)}});
    }
    return out;
}

// Runs on blocksChanged, through the connection made in the constructor. Code that alters what
// blocks() reads must lead to that signal, or the rows stay as they were.
void JobDetailModel::refreshBlockRows() {
    blocksModel_.setRows(blocks());
}

bool JobDetailModel::hasBrief() const {
    const auto j = job();
    return j && j->hasBrief();
}

// The section is cut out first and cleaned after. edit() takes the same section without the
// cleaning, so the editor's draft holds the stored text and not this rendered form.
QString JobDetailModel::briefMarkdown() const {
    const auto j = job();
    return j ? JobDetailView::cleanBriefMarkdown(JobDetailView::roleBriefSection(j->briefMarkdown))
             : QString();
}

QString JobDetailModel::jdText() const {
    const auto j = job();
    return j ? j->jdText : QString();
}

QString JobDetailModel::storedNotes() const {
    const auto j = job();
    return j ? j->notes : QString();
}

// Looks at every question of the job, whatever fit item is selected: a filter that leaves no
// question still gives true here, while shownQuestionCount gives 0.
bool JobDetailModel::hasQuestions() const {
    const auto j = job();
    return j && !j->analysis.questions.isEmpty();
}

int JobDetailModel::shownQuestionCount() const {
    const auto j = job();
    return j ? int(filteredQuestions(j->analysis, selectedFitId_).size()) : 0;
}

namespace {

QVariantMap fitRow(const QString& id, const QString& label, const QString& reasoning,
                   const std::optional<QString>& framing, const std::optional<QString>& selected) {
    // hasFraming tells an absent framing from an empty one, since both give an empty framing text.
    // An empty optional equals no string, so with nothing selected no row is marked, not even one
    // whose id is empty.
    return {{QStringLiteral("id"), id},
            {QStringLiteral("label"), label},
            {QStringLiteral("reasoning"), reasoning},
            {QStringLiteral("hasFraming"), framing.has_value()},
            {QStringLiteral("framing"), framing.value_or(QString())},
            {QStringLiteral("selected"), selected == id}};
}

// The labels of the fit items a question tests, in the question's order.
QString fitTitles(const JobAnalysis& analysis, const QStringList& ids) {
    // An empty id list gives an empty string; two ids labelled A and B give "A · B".
    QStringList labels;
    for (const QString& id : ids)
        labels.append(fitItemLabel(analysis, id));
    return labels.join(QStringLiteral(" \u00B7 "));
}

}  // namespace

QVariantList JobDetailModel::strengths() const {
    QVariantList out;
    // Strengths carry no framing, so std::nullopt keeps the rows in the same shape as the
    // watchouts' rows, with hasFraming false.
    if (const auto j = job())
        for (const JobStrength& s : j->analysis.strengths)
            out.append(fitRow(s.id, s.label, s.reasoning, std::nullopt, selectedFitId_));
    return out;
}

QVariantList JobDetailModel::watchouts() const {
    QVariantList out;
    if (const auto j = job())
        for (const JobWatchout& w : j->analysis.watchouts)
            out.append(fitRow(w.id, w.label, w.reasoning, w.suggestedFraming, selectedFitId_));
    return out;
}

QString JobDetailModel::fitLabel() const {
    const auto j = job();
    if (!j || !selectedFitId_)
        return QString();
    return jobsections::fitItemLabel(j->analysis, *selectedFitId_);
}

// Holds just the questions that pass the current fit filter, with the theme as stored.
// questionRows differs on both counts: it lists all questions with a shown flag and gives the
// theme in readable form.
QVariantList JobDetailModel::questionGroups() const {
    QVariantList out;
    const auto j = job();
    if (!j)
        return out;
    // The namespace has to be spelled out: inside the class the plain name finds this method and
    // hides the free function.
    for (const QuestionRoleGroup& g :
         jobsections::questionGroups(filteredQuestions(j->analysis, selectedFitId_))) {
        QVariantList questions;
        for (const JobQuestion& q : g.questions)
            questions.append(
                QVariantMap{{QStringLiteral("id"), q.id},
                            {QStringLiteral("text"), q.text},
                            {QStringLiteral("theme"), q.theme},
                            {QStringLiteral("likelihood"), q.likelihood},
                            {QStringLiteral("expanded"), expandedQuestionIds_.contains(q.id)}});
        out.append(QVariantMap{{QStringLiteral("title"), g.title},
                               {QStringLiteral("questions"), questions}});
    }
    return out;
}

QVariantList JobDetailModel::questionRows() const {
    QVariantList out;
    const auto j = job();
    if (!j)
        return out;
    // The filter's result is kept as a set of ids, so the loops below can walk all the questions
    // and merely flag those that pass. A row thus stays in the list when the filter changes.
    QSet<QString> shown;
    for (const JobQuestion& q : filteredQuestions(j->analysis, selectedFitId_))
        shown.insert(q.id);
    // True once a group with shown questions has been passed. With shown counts of 0, 2 and 1,
    // dividerAbove is false, false and true: the first visible group gets no divider, even with a
    // hidden group before it.
    bool shownGroupAbove = false;
    for (const QuestionRoleGroup& g : jobsections::questionGroups(j->analysis.questions)) {
        const auto count =
            std::count_if(g.questions.begin(), g.questions.end(),
                          [&](const JobQuestion& q) { return shown.contains(q.id); });
        // Groups and questions share one flat list, so the prefixes keep a group and a question
        // with the same id apart. questionId carries the bare id, the form toggleQuestionExpansion
        // stores.
        out.append(QVariantMap{{QStringLiteral("id"), QStringLiteral("group:") + g.id},
                               {QStringLiteral("kind"), QStringLiteral("group")},
                               {QStringLiteral("title"), g.title},
                               {QStringLiteral("countText"), questionCountText(count)},
                               {QStringLiteral("dividerAbove"), shownGroupAbove},
                               {QStringLiteral("shown"), count > 0}});
        // Updated after the group's own row is appended; any earlier and a shown group would count
        // itself as the one above.
        shownGroupAbove = shownGroupAbove || count > 0;
        for (const JobQuestion& q : g.questions)
            out.append(QVariantMap{
                {QStringLiteral("id"), QStringLiteral("question:") + q.id},
                {QStringLiteral("kind"), QStringLiteral("question")},
                {QStringLiteral("questionId"), q.id},
                {QStringLiteral("text"), q.text},
                {QStringLiteral("theme"), humanizedRole(q.theme)},
                {QStringLiteral("likelihood"), q.likelihood},
                {QStringLiteral("likelihoodTone"), likelihoodTone(q.likelihood)},
                {QStringLiteral("jdAnchor"), q.jdAnchor.value_or(QString())},
                {QStringLiteral("testsStrengths"), fitTitles(j->analysis, q.tests.strengths)},
                {QStringLiteral("testsWatchouts"), fitTitles(j->analysis, q.tests.watchouts)},
                {QStringLiteral("expanded"), expandedQuestionIds_.contains(q.id)},
                {QStringLiteral("shown"), shown.contains(q.id)}});
    }
    return out;
}

// One selected id serves strengths and watchouts together, so choosing an item in one list can
// unmark a row in the other. That is why all three models are refreshed at once.
void JobDetailModel::refreshFitRows() {
    strengthsModel_.setRows(strengths());
    watchoutsModel_.setRows(watchouts());
    questionRowsModel_.setRows(questionRows());
}

// openable uses the same sourceURL check as openSource, so a source marked as not openable is also
// refused there.
QVariantList JobDetailModel::sources() const {
    QVariantList out;
    if (const auto j = job())
        for (const JobSource& s : j->analysis.sources)
            out.append(
                QVariantMap{{QStringLiteral("id"), s.id},
                            {QStringLiteral("title"), sourceTitle(s)},
                            {QStringLiteral("purposes"), s.usedFor.join(QStringLiteral(", "))},
                            {QStringLiteral("url"), s.url},
                            {QStringLiteral("openable"), sourceURL(s.url).has_value()}});
    return out;
}

QString JobDetailModel::sourcesEmptyText() const {
    const auto j = job();
    // With no job the status is passed as empty, and the free function still picks the text. The
    // qualified name is needed because this method hides it.
    return jobsections::sourcesEmptyText(j ? j->analysis.webResearchStatus : std::nullopt);
}

// Uses the same linkedMeetings as the meta line and the block counts, so the numbers agree with
// the rows. The id goes out as text and openMeeting parses it back.
QVariantList JobDetailModel::meetingRows() const {
    QVariantList out;
    for (const Meeting& m : linkedMeetings())
        out.append(
            QVariantMap{{QStringLiteral("id"), json::uuidString(m.id)},
                        {QStringLiteral("title"), meetingRowTitle(m.title)},
                        {QStringLiteral("detail"), meetingRowDetail(m.summary, m.createdAt)}});
    return out;
}

QVariantList JobDetailModel::scenarioRows() const {
    QVariantList out;
    for (const JobPracticeScenario& s : practiceScenarios())
        out.append(QVariantMap{{QStringLiteral("id"), json::uuidString(s.id)},
                               {QStringLiteral("title"), s.title},
                               {QStringLiteral("description"), s.description},
                               {QStringLiteral("icon"), s.icon},
                               {QStringLiteral("sessionCount"), s.sessionCount}});
    return out;
}

// Runs on sectionsChanged, which both changed and stateChanged set off. A bare fitChanged does not
// reach it, as none of these lists depends on the fit selection.
void JobDetailModel::refreshListRows() {
    sourcesModel_.setRows(sources());
    meetingsModel_.setRows(meetingRows());
    scenariosModel_.setRows(scenarioRows());
}

// The text belongs to the store; setJobsStore forwards the store's errorMessageChanged as changed,
// which makes the page read it again.
QString JobDetailModel::errorMessage() const {
    return jobs_ ? jobs_->errorMessageText() : QString();
}

// The caller passes the state it was showing, so the same call made twice has the effect of one
// and does not flip the block back.
void JobDetailModel::toggleBlockExpansion(const QString& id, bool wasExpanded) {
    if (wasExpanded) {
        expandedBlockIds_.remove(id);
    } else {
        expandedBlockIds_.insert(id);
    }
    emit stateChanged();
    // Needed beside stateChanged, which refreshes the fit and list rows but does not lead to
    // blocksChanged. Without it the block rows would keep their old expanded flag.
    emit blocksChanged();
}

QString JobDetailModel::selectFitItem(const QString& id) {
    const auto j = job();
    if (!j)
        return QString();
    // Selecting the same item again keeps it selected; clearFitFilter or a switch of job resets
    // it. The signal goes out before the return, so the shown flags are current when the page gets
    // the question to scroll to.
    selectedFitId_ = id;
    emit fitChanged();
    // The result is a bare question id, without the row prefix: an item with questions q3 and q7
    // gives q3.
    for (const FitItem& item : fitItems(j->analysis))
        if (item.id == id)
            return item.questionIds.isEmpty() ? QString() : item.questionIds.first();
    return QString();
}

void JobDetailModel::clearFitFilter() {
    selectedFitId_.reset();
    emit fitChanged();
}

void JobDetailModel::toggleQuestionExpansion(const QString& id) {
    // QSet::remove returns true when the id was there, so one call closes an open question and the
    // insert runs just for a closed one.
    if (!expandedQuestionIds_.remove(id))
        expandedQuestionIds_.insert(id);
    emit fitChanged();
}

bool JobDetailModel::openSource(const QString& url) {
    const auto target = sourceURL(url);
    // The desktop is not asked at all when sourceURL gives nothing. False can also mean that the
    // desktop did not take the address.
    return target && QDesktopServices::openUrl(*target);
}

void JobDetailModel::openMeeting(const QString& id) {
    // Text that does not parse as an id, or a page without a selection binding, leaves the window
    // where it is.
    if (const auto uuid = json::parseUuid(id); uuid && selection_)
        selection_->assign(SidebarSelection::meeting(*uuid));
}

void JobDetailModel::openScenario(const QString& id) {
    if (const auto uuid = json::parseUuid(id); uuid && selection_)
        selection_->assign(SidebarSelection::roleplayScenario(*uuid));
}

void JobDetailModel::saveNotes() {
    const auto j = job();
    if (!j || !jobs_)
        return;
    // Sends the draft as it stands. Nothing local changes here: storedNotes moves on when the
    // store publishes the job with its new notes.
    jobs_->saveNotesFromView(json::uuidString(j->id), draftNotes_);
}

void JobDetailModel::startPractice(const QString& questionId) {
    const auto j = job();
    // A set generatingPracticeFor_ doubles as the lock: a second press, even on another question,
    // does nothing while one is being made.
    if (!j || !practice_ || generatingPracticeFor_)
        return;
    // Stays empty when no question has this id, and the request is then made without one.
    std::optional<JobQuestion> question;
    for (const JobQuestion& q : j->analysis.questions)
        if (q.id == questionId)
            question = q;
    // Set before the coroutine starts, so the lock holds and the page can show the progress from
    // the outset.
    generatingPracticeFor_ = questionId;
    emit stateChanged();
    // The lambda captures nothing and takes its values as parameters, because those are copied
    // into the coroutine and outlive the lambda object, while captures would be gone after the
    // first suspension. The QPointers turn null if the model or the practice object is destroyed
    // meanwhile.
    [](QPointer<JobDetailModel> self, QPointer<JobPractice> practice, QUuid jobId,
       std::optional<JobQuestion> question) -> QCoro::Task<> {
        std::optional<QUuid> scenario;
        if (practice)
            scenario = co_await practice->generateJobScenario(jobId, question);
        // The page may have closed during the wait, so no member can be touched before this check.
        if (!self)
            co_return;
        // Reset whether or not a scenario came back, so a failed attempt leaves the page ready for
        // another.
        self->generatingPracticeFor_.reset();
        emit self->stateChanged();
        // With no scenario made, the window stays on the job page.
        if (scenario && self->selection_)
            self->selection_->assign(SidebarSelection::roleplayScenario(*scenario));
    }(this, practice_, j->id, question);
}

}  // namespace tessarine
