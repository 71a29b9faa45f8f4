/*
 * Feeds the sections of the meeting page from the page model and its stores. Signals from the
 * page, its state and its stores lead to rebuild(), which compares a key of inputs for each
 * section and recomputes and announces just the sections whose key changed. The user's actions go
 * the other way: they write to the page state or the stores, and the resulting signals bring the
 * new values back. Actions that wait for a store run as coroutines on a copy of the meeting,
 * because the page may show another one before they finish.
 */
#include "meetingpage/sections/MeetingSectionsModel.h"

#include <QTimer>

#include <algorithm>

#include "backend/SupabaseConfig.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "foundation/Text.h"
#include "meetingpage/MeetingPageModel.h"
#include "meetingpage/sections/ChatSuggestions.h"
#include "meetingpage/sections/CoachingTexts.h"
#include "meetingpage/sections/InsightBlocks.h"
#include "meetingpage/sections/InsightCards.h"
#include "meetingpage/sections/MeetingPeople.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingEdit.h"
#include "platform/Analytics.h"
#include "shared/MeetingInsights.h"
#include "shared/MeetingValues.h"
#include "shared/SidebarSelection.h"
#include "shared/VoiceAnalysis.h"

namespace tessarine {
namespace {

using Running = MeetingPageState::Running;

QVariantMap pillValue(const InsightBlocks::Pill& p) {
    return {
        {u"text"_qs, p.text}, {u"foreground"_qs, p.foreground}, {u"background"_qs, p.background}};
}

// Builds the content for the card's kind. The optional parts of the document are read without a
// check, because InsightBlocks::cards() gives no card for missing content; call this only with a
// card made from the same document.
QVariant cardContent(const InsightBlocks::Card& card, const MeetingInsightsResponse& d) {
    using K = InsightBlocks::CardKind;
    switch (card.kind) {
        case K::Recommendations: {
            QVariantList recs;
            for (const Recommendation& r : InsightBlocks::sortedRecommendations(d))
                recs << InsightCards::recommendation(r);
            return recs;
        }
        case K::Dynamic: {
            // The index is set for dynamic cards alone and is -1 for the others, so it may be used
            // in this branch only.
            const MeetingDynamicInsightBlock& b = d.dynamicBlocks[card.dynamicIndex];
            QVariantList evidence;
            for (const auto& e : b.evidence)
                evidence << QVariantMap{{u"timestamp"_qs, e.timestamp},
                                        {u"timeLabel"_qs, minutesSeconds(e.timestamp)},
                                        {u"quote"_qs, e.quote},
                                        {u"takeaway"_qs, e.takeaway}};
            const auto colors = InsightBlocks::nextStepColors(b.assessment);
            return QVariantMap{{u"summary"_qs, b.summary},
                               {u"evidence"_qs, evidence},
                               {u"nextStep"_qs, b.nextStep},
                               {u"nextStepBackground"_qs, colors.background},
                               {u"nextStepArrow"_qs, colors.arrow}};
        }
        case K::FillerWords:
            return InsightCards::fillerWords(*d.fillerWords);
        case K::Agenda:
            return InsightCards::agendaSetting(*d.agendaSetting);
        // Leaves the switch for the return below, so that each path through the function returns a
        // value.
        case K::MeetingClose:
            break;
    }
    return InsightCards::meetingClose(*d.meetingClose);
}

QString kindName(InsightBlocks::CardKind kind) {
    switch (kind) {
        case InsightBlocks::CardKind::Recommendations:
            return u"recommendations"_qs;
        case InsightBlocks::CardKind::Dynamic:
            return u"dynamic"_qs;
        case InsightBlocks::CardKind::FillerWords:
            return u"fillerWords"_qs;
        case InsightBlocks::CardKind::Agenda:
            return u"agenda"_qs;
        case InsightBlocks::CardKind::MeetingClose:
            break;
    }
    return u"meetingClose"_qs;
}

// None without a session, and also when the session's user has no address.
std::optional<QString> sessionEmail() {
    const auto session = SupabaseConfig::client().auth().currentSession();
    return session ? session->user.email : std::nullopt;
}

}  // namespace

MeetingSectionsModel::MeetingSectionsModel(QObject* parent) : QObject(parent) {}
MeetingSectionsModel::~MeetingSectionsModel() = default;

void MeetingSectionsModel::setPage(MeetingPageModel* page) {
    if (page == page_)
        return;
    // The old page may live on after the switch, so its connections are cut by hand; otherwise its
    // changes would go on triggering rebuilds here.
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    page_ = page;
    if (page_) {
        const auto refresh = [this] { rebuild(); };
        connections_ << connect(page_, &MeetingPageModel::changed, this, refresh)
                     << connect(page_->state(), &MeetingPageState::stateChanged, this, refresh)
                     << connect(page_, &MeetingPageModel::streamingChanged, this, refresh)
                     << connect(page_, &MeetingPageModel::storesChanged, this,
                                [this] {
                                    // The new stores are connected before the rebuild, so that a
                                    // change they report from then on is not missed.
                                    connectStores();
                                    rebuild();
                                })
                     << connect(page_, &MeetingPageModel::meetingIdChanged, this,
                                &MeetingSectionsModel::checkForUpdate);
        checkForUpdate();
    }
    // Also runs when the page was set to null: the connections to the former page's stores are
    // dropped and the rebuild then empties the sections.
    connectStores();
    emit pageChanged();
    rebuild();
}

// Kept apart from the page's own connections because a page can swap its stores while it stays the
// same. Dropping the old handles first means that repeated calls do not connect a store twice.
void MeetingSectionsModel::connectStores() {
    for (const auto& c : storeConnections_)
        disconnect(c);
    storeConnections_.clear();
    if (!page_)
        return;
    const auto refresh = [this] { rebuild(); };
    if (MeetingPageArchive* store = page_->archive())
        storeConnections_ << connect(store, &MeetingPageArchive::errorMessageChanged, this,
                                     refresh);
    if (MeetingPagePeople* people = page_->people())
        storeConnections_ << connect(people, &MeetingPagePeople::peopleChanged, this, refresh)
                          << connect(people, &MeetingPagePeople::isShowingDemoDataChanged, this,
                                     refresh);
}

// Each section follows the same steps: gather its inputs in a key, stop if the key equals the last
// one, else build a fresh value, store it, count the rebuild and emit. An input used for a section
// but left out of its key would leave the view stale when it changes. The value is stored before
// the signal, so a slot that reads it gets the new one.
void MeetingSectionsModel::rebuild() {
    const std::optional<Meeting> meeting = page_ ? page_->meeting() : std::nullopt;
    MeetingPageArchive* store = page_ ? page_->archive() : nullptr;
    MeetingPagePeople* peopleStore = page_ ? page_->people() : nullptr;
    JobLinks* jobsStore = page_ ? page_->jobLinks() : nullptr;
    MeetingScenarios* roleplay = page_ ? page_->scenarios() : nullptr;
    const QList<DetectedPerson> people =
        peopleStore ? peopleStore->people() : QList<DetectedPerson>();
    const bool demoPeople = peopleStore && peopleStore->isShowingDemoData();
    const QList<Job> jobs = jobsStore ? jobsStore->jobs() : QList<Job>();
    // Leads the keys of the sections that depend on the meeting. Two meetings without any
    // scenarios, for instance, would otherwise have equal keys, and switching between them would
    // not be announced.
    const QVariant id = meeting ? QVariant(meeting->id) : QVariant();

    // People.
    QVariantList key{id};
    // The number of people is part of the key because two runs of varying length follow, the
    // analysis attendees and then three values per person. The count fixes where the first run
    // ends, so different inputs cannot line up as the same key.
    if (meeting)
        key << QVariant(meeting->attendees.value_or(QStringList()))
            << QVariant(meeting->manualPersonEmails.value_or(QStringList())) << demoPeople
            << QVariant::fromValue(people.size());
    if (meeting && meeting->meetingAnalysis && meeting->meetingAnalysis->attendees)
        for (const auto& a : *meeting->meetingAnalysis->attendees)
            key << a.toString();
    for (const auto& p : people)
        key << p.id << p.displayName << p.aliases;
    // Matching and sorting happen only past this point, which keeps the frequent signals during
    // streaming cheap for this section.
    if (key != peopleKey_) {
        peopleKey_ = key;
        People next;
        if (meeting) {
            const auto matched = MeetingPeople::matchedPeople(*meeting, people);
            const auto removable = MeetingPeople::removableIds(*meeting);
            for (const auto& p : matched) {
                // The id goes out as it is, while the test for removal lower-cases it, because
                // removableIds() holds lower-cased addresses. A person matched in another way than
                // by hand gets no remove button.
                next.chips << QVariantMap{{u"id"_qs, p.id},
                                          {u"name"_qs, p.displayName},
                                          {u"initials"_qs, p.initials()},
                                          {u"removable"_qs, removable.contains(p.id.toLower())}};
                next.matchedIds << p.id;
            }
            next.showsPicker = !demoPeople;
            // Takes the people matched above, so that nobody appears both as a chip and as a plain
            // attendee. An ownEmail function, where set, replaces the address of the current
            // session.
            next.others = MeetingPeople::otherAttendees(
                *meeting, matched, meeting->meetingAnalysis.value_or(MeetingAnalysis{}),
                ownEmail ? ownEmail() : sessionEmail());
        }
        people_ = next;
        ++rebuilds_.people;
        emit peopleChanged();
    }

    // Processing banner.
    key = {id};
    // The transcript flag and the audio file names stand beside the note so that the retry kind is
    // worked out again when either changes, even if the note keeps its text.
    if (meeting)
        key << meeting->processingNote.value_or(QString()) << meeting->hasTranscript()
            << QVariant(meeting->sourceAudioFileNames.value_or(QStringList()));
    if (key != bannerKey_) {
        bannerKey_ = key;
        banner_ = {};
        if (meeting) {
            banner_.note = meeting->processingNote.value_or(QString());
            banner_.transcribes = MeetingPageDeleteRetry::retryKindFor(*meeting) ==
                                  MeetingPageDeleteRetry::RetryKind::Transcription;
        }
        ++rebuilds_.banner;
        emit bannerChanged();
    }

    // Coaching insights: the document, its status, whether the summary is still being written
    // (not its text), the store's error and which cards are open.
    const bool streaming = meeting && store && store->streamingSummaries().contains(meeting->id);
    // The key is started anew for each section. The open card ids belong to it because every card
    // carries its own open flag, so opening one card rebuilds this section.
    key = {id};
    if (meeting)
        key << toString(meeting->insightsStatus) << meeting->hasTranscript() << streaming
            << (store ? store->errorMessageText() : QString()) << page_->state()->expandedBlockIds()
            << QVariant(meeting->insights.value_or(QJsonObject()));
    if (key != insightsKey_) {
        insightsKey_ = key;
        Insights next;
        if (meeting) {
            // The body and the header action are both chosen from the same three facts, the
            // meeting, whether a document exists and whether the summary is streaming, so they
            // cannot contradict each other through differing inputs.
            const auto document = MeetingInsights::of(*meeting);
            switch (InsightBlocks::body(*meeting, document.has_value(), streaming)) {
                case InsightBlocks::Body::WaitingForSummary:
                    next.body = u"waiting"_qs;
                    break;
                case InsightBlocks::Body::Empty:
                    next.body = u"empty"_qs;
                    break;
                case InsightBlocks::Body::Analyzing:
                    next.body = u"analyzing"_qs;
                    break;
                case InsightBlocks::Body::Ready:
                    next.body = u"ready"_qs;
                    break;
                case InsightBlocks::Body::Failed:
                    next.body = u"failed"_qs;
                    break;
            }
            switch (InsightBlocks::headerAction(*meeting, document.has_value(), streaming)) {
                case InsightBlocks::HeaderAction::None:
                    break;
                case InsightBlocks::HeaderAction::Generate:
                    next.action = u"generate"_qs;
                    break;
                case InsightBlocks::HeaderAction::Retry:
                    next.action = u"retry"_qs;
                    break;
            }
            next.error = store ? store->errorMessageText() : QString();
            // A document can exist while the body is another one, for example during a new
            // analysis. Cards and strip are then left empty, so old results do not show beside the
            // other state.
            if (document && next.body == u"ready") {
                const QStringList open = page_->state()->expandedBlockIds();
                for (const auto& card : InsightBlocks::cards(*document))
                    next.cards << QVariantMap{
                        {u"id"_qs, card.id},
                        {u"label"_qs, card.label},
                        {u"kind"_qs, kindName(card.kind)},
                        {u"pill"_qs, card.pill ? QVariant(pillValue(*card.pill)) : QVariant()},
                        {u"scoreText"_qs, card.scoreText},
                        {u"open"_qs, open.contains(card.id)},
                        {u"content"_qs, cardContent(card, *document)}};
                // The strip can be absent altogether, or hold fewer cells than were chosen when
                // some content is missing; in both cases the list simply has fewer entries.
                if (const auto cells = InsightBlocks::strip(*document))
                    for (const auto& c : *cells)
                        next.strip << QVariantMap{{u"id"_qs, c.id},
                                                  {u"title"_qs, c.title},
                                                  {u"symbol"_qs, c.symbol},
                                                  {u"pill"_qs, pillValue(c.pill)}};
            }
        }
        insights_ = next;
        ++rebuilds_.insights;
        emit insightsChanged();
    }

    // Voice delivery.
    const bool canAnalyze = meeting && canAnalyzeVoice(*meeting);
    // Either source is enough: the flag of a task started on this page, which is set before the
    // store has answered, or the meeting's stored status, which also covers an analysis this page
    // did not start.
    const bool analyzing =
        meeting && (page_->state()->isRunning(Running::AnalyzingVoice, meeting->id) ||
                    meeting->voiceAnalysisStatus == InsightsStatus::Analyzing);
    key = {id};
    if (meeting)
        key << canAnalyze << analyzing << toString(meeting->voiceAnalysisStatus)
            << QVariant(meeting->voiceAnalysis.value_or(QJsonObject()));
    if (key != voiceKey_) {
        voiceKey_ = key;
        Voice next;
        if (meeting) {
            const auto document = VoiceAnalysisResponse::of(*meeting);
            // Both tables are indexed by the enumerator's number, so their order must match the
            // enums of VoiceDelivery. An enumerator added or moved there needs the same change
            // here, or the view gets the wrong name or the read runs past the end.
            static const char* bodies[] = {"unavailable", "running", "results", "failed",
                                           "invitation"};
            static const char* actions[] = {"", "running", "analyze", "reanalyze"};
            next.body = QString::fromLatin1(bodies[int(
                VoiceDelivery::body(canAnalyze, analyzing, *meeting, document.has_value()))]);
            // The action looks at whether any analysis is stored, while the body above asks
            // whether it could be read as a document. The two differ for a stored analysis that
            // gives no document.
            next.action = QString::fromLatin1(actions[int(
                VoiceDelivery::action(canAnalyze, analyzing, meeting->voiceAnalysis.has_value()))]);
            // Filled whenever a document exists, whatever the body is; the body tells the view
            // whether to show it.
            if (document) {
                QVariantList moments;
                for (const auto& m : document->moments) {
                    // A score may have no verdict; the entry then holds an invalid QVariant and
                    // the moment is listed without a pill.
                    const auto verdict = VoiceDelivery::verdict(m.score);
                    moments << QVariantMap{
                        {u"id"_qs, m.id},
                        {u"title"_qs, m.title},
                        {u"startTime"_qs, m.startTime},
                        {u"timeLabel"_qs, minutesSeconds(m.startTime)},
                        {u"excerpt"_qs, m.transcriptExcerpt},
                        {u"observation"_qs, m.observation},
                        {u"suggestion"_qs, m.suggestion},
                        {u"verdict"_qs,
                         verdict ? QVariant(QVariantMap{{u"word"_qs, verdict->word},
                                                        {u"foreground"_qs, verdict->foreground},
                                                        {u"background"_qs, verdict->background}})
                                 : QVariant()}};
                }
                next.results = {
                    {u"score"_qs, document->overallScore},
                    {u"assessment"_qs, document->overallAssessment},
                    {u"momentsSummary"_qs, document->momentsSummary},
                    {u"scopeLine"_qs, VoiceDelivery::scopeLine(document->moments.size())},
                    {u"moments"_qs, moments}};
            }
        }
        voice_ = next;
        ++rebuilds_.voice;
        emit voiceChanged();
    }

    // Practice scenarios made from this meeting, in the store's order.
    key = {id};
    // Filters by the meeting but keeps the store's order, so a reordering there changes the key
    // too. The session count is included because it is part of the text shown for each scenario.
    if (meeting && roleplay)
        for (const auto& s : roleplay->scenarios())
            if (PracticeScenarios::isFrom(s, meeting->id))
                key << QVariant(s.id) << s.title << s.description << s.icon()
                    << QVariant::fromValue(s.sessionCount());
    if (key != practiceKey_) {
        practiceKey_ = key;
        Practice next;
        if (meeting && roleplay)
            for (const auto& s : roleplay->scenarios())
                if (PracticeScenarios::isFrom(s, meeting->id))
                    next.scenarios << QVariantMap{
                        {u"id"_qs, json::uuidString(s.id)},
                        {u"title"_qs, s.title},
                        {u"description"_qs, s.description},
                        {u"icon"_qs, s.icon()},
                        {u"sessionText"_qs, PracticeScenarios::sessionCountText(s.sessionCount())}};
        practice_ = next;
        ++rebuilds_.practice;
        emit practiceChanged();
    }

    // The ask bar's questions: type, role, insights and the linked job as the jobs store has it.
    std::optional<Job> linked;
    // The job is looked up afresh on each rebuild; an id the store does not know leaves it empty,
    // and the questions are then chosen without a job.
    if (meeting && meeting->jobId && jobsStore)
        linked = jobsStore->findJob(*meeting->jobId);
    key = {id};
    // The control character marks a missing type or role, so that it differs from an empty one.
    // Between title and company it acts as a separator: "ab" with "c" and "a" with "bc" would
    // otherwise join to the same text.
    if (meeting)
        key << meeting->source << meeting->meetingType.value_or(u"\x01"_qs)
            << meeting->meetingRole.value_or(u"\x01"_qs)
            << QVariant(meeting->insights.value_or(QJsonObject()))
            << (linked ? linked->displayTitle() + u'\x01' + linked->displayCompany() : QString());
    if (key != chatKey_) {
        chatKey_ = key;
        Chat next;
        if (meeting) {
            // Without a result the default value stays, and shows remains false.
            if (const auto suggestions =
                    ChatSuggestions::forMeeting(*meeting, MeetingInsights::of(*meeting), linked)) {
                next.shows = true;
                for (const auto& s : *suggestions)
                    next.suggestions << QVariantMap{{u"prompt"_qs, s.prompt}, {u"icon"_qs, s.icon}};
            }
        }
        chat_ = next;
        ++rebuilds_.chat;
        emit chatChanged();
    }

    // The job picker.
    key = {};
    // This key has no meeting id, because the choice of jobs is the same for each meeting;
    // switching meetings therefore leaves the picker alone. Archived jobs are filtered out before
    // the key is made, so a change to one of them goes unannounced as well.
    for (const Job& j : MeetingPeople::linkableJobs(jobs))
        key << QVariant(j.id) << j.displayCompany() << j.displayTitle();
    if (key != jobsKey_) {
        jobsKey_ = key;
        Jobs next;
        for (const Job& j : MeetingPeople::linkableJobs(jobs))
            next.jobs << QVariantMap{{u"id"_qs, json::uuidString(j.id)},
                                     {u"company"_qs, j.displayCompany()},
                                     {u"title"_qs, j.displayTitle()},
                                     {u"label"_qs, MeetingPeople::jobLabel(j)}};
        jobs_ = next;
        ++rebuilds_.jobs;
        emit jobsChanged();
    }
}

void MeetingSectionsModel::setUpdateStatus(UpdateAvailability* status) {
    if (status == updateStatus_)
        return;
    updateStatus_ = status;
    emit updateStatusChanged();
    checkForUpdate();
}

void MeetingSectionsModel::checkForUpdate() {
    // Reached from setPage(), setUpdateStatus() and a change of the meeting id. Page and status
    // may arrive in either order, and the check waits until both are there.
    if (page_ && updateStatus_)
        updateStatus_->checkIfNeeded();
}

QString MeetingSectionsModel::privateModeMessage() const {
    if (!page_ || !page_->state()->privateModeBlockedFeature())
        return {};
    return privateModeNoticeMessage(*page_->state()->privateModeBlockedFeature());
}

// ---- People

void MeetingSectionsModel::saveManualEmails(const Meeting& meeting, const QStringList& emails) {
    // Noted before the save starts, so that another add or removal made during the save finds this
    // list.
    pendingManual_.insert(meeting.id, emails);
    MeetingEdit edit;
    edit.manualPersonEmails = std::optional<QStringList>(emails);
    // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
    // the coroutine's frame, whereas captures would live in the temporary closure, which is gone
    // once this statement ends while the save is still waiting.
    [](QPointer<MeetingSectionsModel> self, QPointer<MeetingPageModel> page, QUuid id,
       MeetingEdit edit, QStringList sent) -> QCoro::Task<> {
        if (!page)
            co_return;
        co_await page->edits()->saveMeetingEdits(id, edit);
        // Once the last list sent for the meeting is through, the store's copy is the truth again.
        if (self && self->pendingManual_.value(id) == sent)
            self->pendingManual_.remove(id);
    }(this, page_, meeting.id, edit, emails);
}

void MeetingSectionsModel::assignPerson(const QString& personId) {
    const auto meeting = page_ ? page_->meeting() : std::nullopt;
    if (!meeting)
        return;
    // A second add before the first save came back builds on the first, not on the stale list.
    const std::optional<QStringList> current =
        pendingManual_.contains(meeting->id) ? std::optional(pendingManual_.value(meeting->id))
                                             : meeting->manualPersonEmails;
    bool refused = false;
    const auto next = MeetingPeople::addingPerson(current, personId, &refused);
    if (refused)
        logLine(u"MeetingDetailView",
                u"refusing to assign person with non-email id: "_qs + personId);
    // No list comes back for a refused id or for an address already present, and then nothing is
    // saved.
    if (next)
        saveManualEmails(*meeting, *next);
}

void MeetingSectionsModel::removePerson(const QString& personId) {
    const auto meeting = page_ ? page_->meeting() : std::nullopt;
    if (!meeting)
        return;
    // Uses the pending list as assignPerson() does. Starting from the meeting's copy would drop a
    // person whose add is still being saved.
    const std::optional<QStringList> current =
        pendingManual_.contains(meeting->id) ? std::optional(pendingManual_.value(meeting->id))
                                             : meeting->manualPersonEmails;
    saveManualEmails(*meeting, MeetingPeople::removingPerson(current, personId));
}

QString MeetingSectionsModel::attendeeInitials(const QString& attendee) const {
    return MeetingPeople::attendeeInitials(attendee);
}

void MeetingSectionsModel::openPerson(const QString& personId) {
    if (page_ && page_->selection())
        page_->selection()->set(SidebarSelection::person(personId));
}

// ---- Processing banner

void MeetingSectionsModel::retryProcessing() {
    if (!page_)
        return;
    // The kind is the one the banner was last built with, so the retry does what the banner
    // announced.
    page_->deleteRetry()->retryProcessing(banner_.transcribes
                                              ? MeetingPageDeleteRetry::RetryKind::Transcription
                                              : MeetingPageDeleteRetry::RetryKind::Summary);
}

void MeetingSectionsModel::dismissProcessingNote() {
    const auto meeting = page_ ? page_->meeting() : std::nullopt;
    // While a retry runs for this meeting the note stays, and the call does nothing.
    if (!meeting || !page_->archive() ||
        page_->state()->isRunning(Running::RetryingProcessing, meeting->id))
        return;
    page_->archive()->setProcessingNote(std::nullopt, meeting->id);
}

// ---- Insights

void MeetingSectionsModel::generateInsights() {
    // The task is started and not awaited. It takes the meeting by value, as the local copy here
    // is gone as soon as this function returns.
    if (const auto meeting = page_ ? page_->meeting() : std::nullopt)
        generateInsightsTask(*meeting);
}

QCoro::Task<> MeetingSectionsModel::generateInsightsTask(Meeting meeting) {
    QPointer<MeetingPageModel> page(page_);
    if (!page || !page->archive())
        co_return;
    QPointer<MeetingPageArchive> store(page->archive());
    // People and job context are gathered before the wait, so the request describes the moment of
    // the click. Without a people store the list is empty, and without job links there is no
    // context.
    const QList<DetectedPerson> people =
        page->people() ? page->people()->people() : QList<DetectedPerson>();
    const auto context =
        page->jobLinks() ? page->jobLinks()->insightsContext(meeting.jobId) : std::nullopt;
    co_await store->startInsights(meeting, people, context);
}

void MeetingSectionsModel::toggleBlock(const QString& id, bool wasOpen) {
    if (!page_)
        return;
    // The direction comes from what the view showed, not from the stored list, so a repeated call
    // has no further effect: opening twice adds the id once, and closing a closed block changes
    // nothing.
    QStringList ids = page_->state()->expandedBlockIds();
    if (wasOpen)
        ids.removeAll(id);
    else if (!ids.contains(id))
        ids << id;
    page_->state()->setExpandedBlockIds(ids);
}

// ---- Cloud features

bool MeetingSectionsModel::blockFeature(const Meeting& meeting, const QString& feature,
                                        const QString& analyticsValue) {
    // Returns true when the feature must not go on. A local meeting is the one case: the attempt
    // is counted, the feature's name is kept in the page state for privateModeMessage(), and the
    // notice is announced. The name is the translated text shown to the user, while analyticsValue
    // is the fixed one that is recorded. The caller must have made sure that a page is set.
    if (!LocalMeetingRepository::isLocalMeeting(meeting))
        return false;
    Analytics::capture(u"private_mode_feature_blocked"_qs,
                       QVariantMap{{u"feature"_qs, analyticsValue}});
    page_->state()->setPrivateModeBlockedFeature(feature);
    emit noticeChanged();
    return true;
}

void MeetingSectionsModel::analyzeVoiceDelivery() {
    if (const auto meeting = page_ ? page_->meeting() : std::nullopt)
        analyzeVoiceDeliveryTask(*meeting);
}

QCoro::Task<> MeetingSectionsModel::analyzeVoiceDeliveryTask(Meeting meeting) {
    // The order matters: blockFeature() reads the page, so the page is tested first, and a blocked
    // feature leaves before the running flag is set or the request is recorded.
    if (!page_ || !page_->archive() ||
        blockFeature(meeting, tr("Voice delivery analysis"), u"voice_analysis"_qs))
        co_return;
    // The result is held as a local of the coroutine, so it lasts across the wait and is released
    // when the task ends. A false one ends the task before anything is recorded or sent.
    const auto running = page_->state()->startRunning(Running::AnalyzingVoice, meeting.id);
    if (!running)
        co_return;
    Analytics::capture(Analytics::Event::voiceAnalysisRequested,
                       QVariantMap{{u"is_reanalysis"_qs, meeting.voiceAnalysis.has_value()}});
    QPointer<MeetingPageArchive> store(page_->archive());
    co_await store->startVoiceAnalysis(meeting);
}

void MeetingSectionsModel::generatePracticeScenarios() {
    if (const auto meeting = page_ ? page_->meeting() : std::nullopt)
        generatePracticeScenariosTask(*meeting);
}

QCoro::Task<> MeetingSectionsModel::generatePracticeScenariosTask(Meeting meeting) {
    if (!page_ || !page_->scenarios() ||
        blockFeature(meeting, tr("Practice scenarios"), u"scenarios"_qs))
        co_return;
    const auto running = page_->state()->startRunning(Running::GeneratingScenarios, meeting.id);
    if (!running)
        co_return;
    // Guarded pointers, because the page can go away during the wait; the store does its work for
    // the meeting's id and does not need the page.
    QPointer<MeetingPageModel> page(page_);
    QPointer<MeetingScenarios> roleplay(page_->scenarios());
    // Clears the message of an earlier attempt, so that it does not stand beside the new run.
    // After the wait the result is stored either way, and none means success.
    page->state()->setScenarioGenerationError(meeting.id, std::nullopt);
    const std::optional<QString> error = co_await roleplay->generateScenarios(meeting.id);
    // The error and the flag belong to the meeting asked for, whichever the page shows now.
    if (page)
        page->state()->setScenarioGenerationError(meeting.id, error);
}

void MeetingSectionsModel::openScenario(const QString& scenarioId) {
    // A text that is no UUID gives no id, and the selection stays where it is.
    const auto id = json::parseUuid(scenarioId);
    if (id && page_ && page_->selection())
        page_->selection()->set(SidebarSelection::roleplayScenario(*id));
}

void MeetingSectionsModel::dismissPrivateModeNotice() {
    if (!page_)
        return;
    // Emptying the feature makes privateModeMessage() return an empty text, and the signal lets
    // the view read it again.
    page_->state()->setPrivateModeBlockedFeature(std::nullopt);
    emit noticeChanged();
}

// ---- Asking about the meeting

void MeetingSectionsModel::askAboutMeeting(const QString& question) {
    const auto meeting = page_ ? page_->meeting() : std::nullopt;
    if (!meeting)
        return;
    const QString date = AskAboutMeeting::dateText(*meeting);
    // A question about a local meeting never reaches the chat: it is stored with title and date
    // for the local sheet, and the function returns. The serial grows with each question, so
    // asking the same one twice still gives the view a new value to react to.
    if (LocalMeetingRepository::isLocalMeeting(*meeting)) {
        Analytics::capture(u"meeting_chat_local_redirect"_qs);
        page_->state()->setLocalChatPrompt(
            MeetingPageState::LocalChatPrompt{question, meeting->title, date});
        ++localChatSerial_;
        emit noticeChanged();
        return;
    }
    Analytics::capture(Analytics::Event::meetingChatStarted);
    MeetingChatHandOff* chat = page_->chat();
    if (!chat)
        return;
    // The conversation must be started before the message is queued, or the question would join
    // the previous one. The chat is the timer's context object, so the message is dropped if the
    // chat is destroyed first.
    chat->startConversation();
    const QString message = AskAboutMeeting::chatMessage(meeting->title, date, question);
    // Sent after this turn, so the chat screen shows it as the new conversation's first message.
    QTimer::singleShot(0, chat, [chat, message] { chat->sendMessage(message); });
    // Runs before the timer above can fire, as that needs the event loop; the chat is therefore
    // selected by the time the question is sent.
    if (page_->selection())
        page_->selection()->set(SidebarSelection::chat());
}

void MeetingSectionsModel::closeLocalChat() {
    if (page_)
        page_->state()->setLocalChatPrompt(std::nullopt);
}

}  // namespace tessarine

#include "moc_MeetingSectionsModel.cpp"
