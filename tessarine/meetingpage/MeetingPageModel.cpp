/*
 * Gathers the stores behind the meeting page and derives from them which meeting is shown, in
 * which layout, with which audio and timeline. Most store signals and the setters end in one
 * refresh, which reads the meeting again, updates the parts and tells the view. One flag says the
 * page is on screen, a second that a found meeting has been loaded on it; the second makes the
 * loading work run once per appearance. Switching or leaving saves the typed title and notes
 * before the meeting changes.
 */
#include "meetingpage/MeetingPageModel.h"

#include <QCoreApplication>
#include <QFileInfo>

#include "foundation/Json.h"
#include "platform/Analytics.h"
#include "shared/MeetingValues.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

namespace {

// 30 seconds: how often the page is told to update while its meeting is being analyzed.
constexpr int staleTickMs = 30'000;

}  // namespace

MeetingPageModel::MeetingPageModel(QObject* parent) : QObject(parent) {
    // A moment played from the timeline stops at its end.
    connect(&audioPlayer_, &AudioPlayerViewModel::currentTimeChanged, this,
            [this] { playback_.stopIfPastEnd(audioPlayer_.currentTime()); });
    staleTick_.setInterval(staleTickMs);
    connect(&staleTick_, &QTimer::timeout, this, &MeetingPageModel::changed);
    // Typed texts are not lost when the application quits with the page open.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, &edits_, &MeetingPageEdits::commitTypedTexts);
}

MeetingPageModel::~MeetingPageModel() = default;

// The clock, if set, replaces the system time, which is read in UTC.
QDateTime MeetingPageModel::now() const {
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

// ---- Inputs

void MeetingPageModel::setArchive(MeetingPageArchive* archive) {
    if (archive == archive_)
        return;
    // Without this the replaced archive would go on refreshing the page.
    if (archive_)
        disconnect(archive_, nullptr, this, nullptr);
    archive_ = archive;
    if (archive) {
        // Another meeting's change leaves the page as it is.
        connect(archive, &MeetingPageArchive::meetingsChanged, this, [this] { refresh(false); });
        connect(archive, &MeetingPageArchive::inFlightChanged, this, &MeetingPageModel::changed);
        connect(archive, &MeetingPageArchive::analysisErrorsChanged, this, [this] { refresh(); });
        connect(archive, &MeetingPageArchive::analysisDocumentsChanged, this,
                [this] { refresh(); });
        connect(archive, &MeetingPageArchive::streamingSummariesChanged, this,
                &MeetingPageModel::refreshStreaming);
    }
    emit storesChanged();
    refresh();
    refreshStreaming();
}

// Emits changed without a refresh, because neither the meeting nor its layout is derived from the
// people. Jobs and scenarios work the same way.
void MeetingPageModel::setPeople(MeetingPagePeople* people) {
    if (people == people_)
        return;
    if (people_)
        disconnect(people_, nullptr, this, nullptr);
    people_ = people;
    if (people)
        connect(people, &MeetingPagePeople::peopleChanged, this, &MeetingPageModel::changed);
    emit storesChanged();
    emit changed();
}

void MeetingPageModel::setJobLinks(JobLinks* jobs) {
    if (jobs == jobs_)
        return;
    if (jobs_)
        disconnect(jobs_, nullptr, this, nullptr);
    jobs_ = jobs;
    if (jobs)
        connect(jobs, &JobLinks::jobsChanged, this, &MeetingPageModel::changed);
    emit storesChanged();
    emit changed();
}

void MeetingPageModel::setScenarios(MeetingScenarios* scenarios) {
    if (scenarios == scenarios_)
        return;
    if (scenarios_)
        disconnect(scenarios_, nullptr, this, nullptr);
    scenarios_ = scenarios;
    if (scenarios)
        connect(scenarios, &MeetingScenarios::scenariosChanged, this, &MeetingPageModel::changed);
    emit storesChanged();
    emit changed();
}

void MeetingPageModel::setChat(MeetingChatHandOff* chat) {
    if (chat == chat_)
        return;
    // No signal of this object is connected, so there is nothing to disconnect.
    chat_ = chat;
    emit storesChanged();
}

void MeetingPageModel::setProcessing(MeetingProcessing* processing) {
    if (processing == processing_)
        return;
    if (processing_)
        disconnect(processing_, nullptr, this, nullptr);
    processing_ = processing;
    if (processing) {
        connect(processing, &MeetingProcessing::analyzingAfterSaveChanged, this,
                &MeetingPageModel::mirrorAppState);
        connect(processing, &MeetingProcessing::preparingStagesChanged, this,
                &MeetingPageModel::mirrorAppState);
    }
    emit storesChanged();
    mirrorAppState();
}

void MeetingPageModel::setSelection(SelectionBinding* selection) {
    if (selection == selection_)
        return;
    selection_ = selection;
    emit storesChanged();
}

QString MeetingPageModel::meetingIdText() const {
    return meetingId_ ? json::uuidString(*meetingId_) : QString();
}

// Text that is not a valid id becomes no id, which shows the empty page.
void MeetingPageModel::setMeetingId(const QString& text) {
    setMeetingId(json::parseUuid(text));
}

void MeetingPageModel::setMeetingId(const std::optional<QUuid>& id) {
    if (id == meetingId_)
        return;
    // A switch between two found meetings; leaving or reaching the empty state is the loaded
    // page going or coming.
    const bool switching = meetingId_.has_value() && onScreen_ && loadedOnScreen_;
    // What was typed for the meeting being left is saved onto that meeting, never the next one.
    if (switching)
        edits_.commitTypedTexts();
    // Must come after the commit above, which saves onto the page's current meeting; the refresh
    // below replaces that meeting.
    meetingId_ = id;
    emit meetingIdChanged();
    refresh();
    refreshStreaming();
    emit state_.stateChanged();
    // Asked again because refresh clears the flag if the new meeting is not found. From A to B,
    // both found, the fields are loaded here. From A to nothing, no load happens; from nothing to
    // A, refresh runs loadedPageAppeared itself.
    if (switching && loadedOnScreen_) {
        loadEditableFields(meeting_);
        if (meetingId_)
            meetingWork(*meetingId_);
    }
}

// Keeps copies of the processing state so that a signal without a real change ends here. A missing
// processing object reads as nothing running.
void MeetingPageModel::mirrorAppState() {
    const std::optional<QUuid> after =
        processing_ ? processing_->analyzingAfterSave() : std::nullopt;
    const QHash<QUuid, QString> stages =
        processing_ ? processing_->preparingStages() : QHash<QUuid, QString>();
    if (after == analyzingAfterSave_ && stages == preparingStages_)
        return;
    analyzingAfterSave_ = after;
    preparingStages_ = stages;
    emit state_.stateChanged();
    refresh();
}

// ---- The meeting and its layout

void MeetingPageModel::refresh(bool always) {
    std::optional<Meeting> current;
    if (archive_ && meetingId_)
        current = archive_->meeting(*meetingId_);
    // Filled in before the layout is chosen and the meetings are compared, since both look at the
    // analysis.
    if (current)
        withBulk(*current);
    const Layout layout = current ? layoutFor(*current) : Layout::Empty;
    // A change to another meeting stops here unless a full refresh is asked for. State kept
    // outside the meeting, such as the archive's analysis errors, does not show in this comparison
    // and needs the full one.
    if (!always && layout == layout_ && current == meeting_)
        return;
    // Meeting and layout are both set before chapteredAnalysis, which reads them.
    meeting_ = std::move(current);
    layout_ = layout;
    // Held by reference because the next test compares addresses: the shared empty document means
    // there is none, and a copy of it would never match.
    const MeetingAnalysis& document = chapteredAnalysis();
    timeline_.setAnalysis(&document == &MeetingAnalysis::empty()
                              ? TimelineAnalysis{}
                              : TimelineAnalysis::from(document));
    refreshAudio();
    const bool staleWatch =
        onScreen_ && meeting_ && meeting_->analysisStatus == InsightsStatus::Analyzing;
    // Starting a running timer resets its countdown, so frequent refreshes could keep it from ever
    // firing.
    if (staleWatch && !staleTick_.isActive())
        staleTick_.start();
    if (!staleWatch)
        staleTick_.stop();
    chaptered_.refreshCards();
    emit changed();
    // Right after a switch the fields still belong to the meeting left, and follow ignores the new
    // one by its id.
    if (loadedOnScreen_ && meeting_)
        edits_.follow(*meeting_);
    edits_.updateSaveButtons();  // they compare with the stored texts

    // The loaded page comes on screen when its meeting is found while the page is shown (also
    // when the list arrives after the page, or the page left an empty state).
    if (onScreen_ && !meeting_)
        loadedOnScreen_ = false;
    // The flag is set before the call because loadedPageAppeared refreshes again through
    // meetingWork; otherwise it would come back here without end. That inner refresh also handles
    // the document, hence the return.
    if (onScreen_ && meeting_ && !loadedOnScreen_) {
        loadedOnScreen_ = true;
        loadedPageAppeared();
        return;
    }

    // The chaptered page's document, fetched whenever the store's answer turns to "load".
    if (onScreen_ && archive_ && meeting_) {
        const bool load = archive_->shouldLoadAnalysisDocument(*meeting_);
        // Remembers the last answer per meeting. Going from "-false" to "-true" fetches once, and
        // further refreshes with "-true" do nothing until the key changes or is cleared.
        const QString key = json::uuidString(meeting_->id) +
                            (load ? QStringLiteral("-true") : QStringLiteral("-false"));
        if (key != documentKey_) {
            documentKey_ = key;
            if (load)
                archive_->fetchAnalysisDocument(meeting_->id);
        }
    }
}

// No partial and an empty partial are different: from none to "" both signals go out, from "" to
// "The" only streamingChanged does.
void MeetingPageModel::refreshStreaming() {
    std::optional<QString> now;
    if (meetingId_ && archive_) {
        const auto it = archive_->streamingSummaries().constFind(*meetingId_);
        if (it != archive_->streamingSummaries().constEnd())
            now = *it;
    }
    if (now == streaming_)
        return;  // another meeting's partial
    const bool cardChanges = now.has_value() != streaming_.has_value();
    streaming_ = std::move(now);
    emit streamingChanged();
    if (cardChanges)
        emit changed();  // the Summary card comes or goes
}

// Some meetings are listed without their large fields. These are copied in from the last fetched
// whole meeting, or fetched; until the answer comes the page shows the meeting as listed.
void MeetingPageModel::withBulk(Meeting& listed) {
    if (!archive_->isListedWithoutBulk(listed.id))
        return;
    // The update time is part of the key, so a changed meeting is fetched again and older large
    // fields are not mixed into it.
    const QString key = json::uuidString(listed.id) + json::formatIso8601(listed.updatedAt, true);
    if (bulk_ && bulkKey_ == key) {
        listed.transcript = bulk_->transcript;
        listed.timestampedTranscript = bulk_->timestampedTranscript;
        listed.insights = bulk_->insights;
        listed.voiceAnalysis = bulk_->voiceAnalysis;
        listed.meetingAnalysis = bulk_->meetingAnalysis;
        return;
    }
    if (bulkKey_ == key)
        return;  // asked already
    // Set before the request so that refreshes during the wait do not ask again. A request that
    // brings nothing is not repeated for this key either.
    bulkKey_ = key;
    bulk_.reset();
    [](QPointer<MeetingPageModel> self, QPointer<MeetingPageArchive> store, QUuid id,
       QString key) -> QCoro::Task<> {
        std::optional<Meeting> whole = co_await store->wholeMeeting(id);
        // An answer for an earlier meeting or version is dropped, since the key has moved on.
        if (!self || self->bulkKey_ != key || !whole)
            co_return;
        self->bulk_ = std::move(whole);
        // Runs through withBulk again, which now finds the key and the fetched meeting and fills
        // in the fields.
        self->refresh();
    }(this, archive_, listed.id, key);
}

void MeetingPageModel::refreshAudio() {
    QUrl url;
    if (meeting_) {
        if (const std::optional<QString> path = audioPath(*meeting_)) {
            // Only a regular file: a pipe or a device of that name would block the player.
            const QFileInfo info(*path);
            if (info.isFile())
                url = QUrl::fromLocalFile(*path);
        }
    }
    // An unchanged address leaves the player alone, so a refresh does not disturb what is playing.
    if (url == audioUrl_)
        return;
    audioUrl_ = url;
    // Off screen only the address is kept; loadedPageAppeared loads it later.
    if (!onScreen_)
        return;
    if (url.isEmpty())
        audioPlayer_.unload();
    else
        audioPlayer_.load(url);
}

// The order of the tests is the priority: a reason against analysis comes before a document, a
// document before loading, and loading before preparing. A meeting that is both loading and
// preparing therefore shows Loading.
MeetingPageModel::Layout MeetingPageModel::layoutFor(const Meeting& m) const {
    const bool chaptered = archive_ && archive_->isChapteredPageEnabled();
    if (chaptered && archive_ && !archive_->keptUnanalyzable().contains(m.id) &&
        archive_->unanalyzableReason(m))
        return Layout::Unanalyzable;
    if (chaptered && m.meetingAnalysis && m.meetingAnalysis->isLegacySchema() &&
        !m.meetingAnalysis->unanalyzable)
        return Layout::Chaptered;
    if (isLoadingAnalysisDocument(m))
        return Layout::Loading;
    if (preparingStages_.contains(m.id) && !showWhilePreparing_.contains(m.id))
        return Layout::Preparing;
    return Layout::Classic;
}

// Repeats the chaptered test from layoutFor so that the answer also holds when asked alone: a
// meeting with a usable document is not loading, even if the store would fetch one.
bool MeetingPageModel::isLoadingAnalysisDocument(const Meeting& m) const {
    const bool chapteredCase = archive_ && archive_->isChapteredPageEnabled() &&
                               m.meetingAnalysis && m.meetingAnalysis->isLegacySchema() &&
                               !m.meetingAnalysis->unanalyzable;
    return !chapteredCase && archive_ && archive_->shouldLoadAnalysisDocument(m);
}

// The result changes when the page should count as another one: "loading-" plus the id while
// loading, then the id plus the run time, and a new value after another run. Loading wins if both
// flags are set.
QString MeetingPageModel::chapteredIdentity(const Meeting& m, const MeetingAnalysis& analysis,
                                            bool isLoading, bool unanalyzable) {
    const QString id = json::uuidString(m.id);
    if (isLoading)
        return QStringLiteral("loading-") + id;
    if (unanalyzable)
        return QStringLiteral("unanalyzable-") + id;
    if (analysis.ranAt)
        return id + analysis.ranAt->toString();
    if (analysis.meetingId)
        return id + analysis.meetingId->toString();
    return id;
}

// The reference points into the current meeting or to the shared empty document, so it must not be
// kept across a refresh.
const MeetingAnalysis& MeetingPageModel::chapteredAnalysis() const {
    if (layout_ == Layout::Loading || !meeting_ || !meeting_->meetingAnalysis)
        return MeetingAnalysis::empty();
    return *meeting_->meetingAnalysis;
}

QString MeetingPageModel::chapteredIdentity() const {
    if (!meeting_)
        return QString();
    switch (layout_) {
        case Layout::Unanalyzable:
        case Layout::Chaptered:
        case Layout::Loading:
            return chapteredIdentity(*meeting_, chapteredAnalysis(), layout_ == Layout::Loading,
                                     layout_ == Layout::Unanalyzable);
        default:
            return QString();
    }
}

QString MeetingPageModel::preparingStage() const {
    return meeting_ ? preparingStages_.value(meeting_->id) : QString();
}

// ---- Coming on screen, switching and leaving

void MeetingPageModel::loadEditableFields(const std::optional<Meeting>& m) {
    if (!m)
        return;
    state_.showTimelineTransport();
    edits_.load(*m);
    emit state_.stateChanged();
}

// Needs an archive; without one nothing starts.
void MeetingPageModel::meetingWork(const QUuid& id) {
    if (!archive_)
        return;
    archive_->clearTransientAnalysisFailure(id);
    archive_->startVoiceMoments(id);
    archive_->resumeChapterAnalysisPoll(id);
    // Cleared so that the refresh below asks for the document again even if the store's answer is
    // the same as before.
    documentKey_.clear();
    refresh();
}

void MeetingPageModel::appeared() {
    if (onScreen_)
        return;
    // Set first, because the calls below refresh, and refresh loads the page only while it is on
    // screen.
    onScreen_ = true;
    mirrorAppState();
    refresh();  // the empty state starts nothing; a found meeting runs loadedPageAppeared
}

void MeetingPageModel::loadedPageAppeared() {
    // Requires a meeting. The id is copied because meetingWork takes a reference and its refresh
    // replaces the meeting it would point into.
    const QUuid id = meeting_->id;
    loadEditableFields(meeting_);
    // The address may have been found while the page was off screen, when refreshAudio does not
    // load it.
    if (!audioUrl_.isEmpty())
        audioPlayer_.load(audioUrl_);
    meetingWork(id);
    if (jobs_ && jobs_->jobs().isEmpty())
        jobs_->fetchJobs();
    Analytics::screen(Analytics::Screen::meetingDetail);
    Analytics::capture(Analytics::Event::meetingViewed);
}

void MeetingPageModel::disappeared() {
    if (!onScreen_)
        return;
    // Before the flags are cleared, while the fields still belong to the meeting shown. With the
    // loaded flag off, the next appearance loads fields, audio and document anew.
    edits_.commitTypedTexts();
    onScreen_ = false;
    loadedOnScreen_ = false;
    staleTick_.stop();
    documentKey_.clear();
    audioPlayer_.unload();
}

void MeetingPageModel::revealWhilePreparing() {
    if (!meeting_)
        return;
    // Kept per meeting: the Preparing layout is passed over for this id, and as it is the last
    // special case the page falls to Classic.
    showWhilePreparing_.insert(meeting_->id);
    refresh();
}

}  // namespace tessarine

#include "moc_MeetingPageModel.cpp"
