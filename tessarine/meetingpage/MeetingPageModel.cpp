#include "meetingpage/MeetingPageModel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>

#include "app/AppState.h"
#include "chat/ChatStore.h"
#include "foundation/CanonicalText.h"
#include "foundation/DateText.h"
#include "foundation/Json.h"
#include "foundation/Log.h"
#include "jobs/JobsStore.h"
#include "meetingpage/ChapterCard.h"
#include "meetingpage/MeetingDeletionAlert.h"
#include "meetingpage/MeetingPageCards.h"
#include "meetingpage/MeetingPageStyle.h"
#include "meetingpage/PracticeScenePrompt.h"
#include "meetingpage/sections/InsightCards.h"
#include "meetingpage/sections/MeetingPeople.h"
#include "meetings/LocalMeetingRepository.h"
#include "meetings/MeetingStore.h"
#include "people/PeopleStore.h"
#include "platform/Analytics.h"
#include "practice/RoleplayStore.h"
#include "shared/MeetingValues.h"
#include "shared/SidebarSelection.h"

namespace tessarine {

namespace {

constexpr Logger log{u"MeetingPage"};
constexpr int staleTickMs = 30'000;

bool sameText(const QString& a, const QString& b) {
    return CanonicalText::equivalent(a, b);
}

// The locale's long date without the weekday, as the header shows it.
QString longDate(const QDateTime& date, const QLocale& locale) {
    static const QRegularExpression weekday(QStringLiteral("d{4}[,\\s]*"));
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    pattern.remove(weekday);
    return DateText::withPattern(date, pattern.trimmed(), locale);
}

// Whether the suggestion and the stored scenario are the same practice of this meeting.
bool scenarioMatchesPractice(const RoleplayScenario& scenario, const QUuid& meetingId,
                             const MeetingAnalysis::PracticeScenario& practice) {
    return scenario.sourceContext && scenario.sourceContext->meetingId == meetingId &&
           scenario.title == practice.title.toString() &&
           scenario.status != ScenarioStatus::Dismissed;
}

}  // namespace

MeetingPageModel::MeetingPageModel(QObject* parent) : QObject(parent) {
    // A moment played from the timeline stops at its end.
    connect(&audioPlayer_, &AudioPlayerViewModel::currentTimeChanged, this,
            [this] { playback_.stopIfPastEnd(audioPlayer_.currentTime()); });
    staleTick_.setInterval(staleTickMs);
    connect(&staleTick_, &QTimer::timeout, this, &MeetingPageModel::changed);
    // Typed texts are not lost when the application quits with the page open.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &MeetingPageModel::commitTypedTexts);
    refreshChapteredCards();
}

MeetingPageModel::~MeetingPageModel() = default;

QDateTime MeetingPageModel::now() const {
    return clock ? clock() : QDateTime::currentDateTimeUtc();
}

QSet<QString>& MeetingPageModel::practiceCreatesInFlight() {
    static QSet<QString> shared;
    return practiceKeys_ ? *practiceKeys_ : shared;
}

// ---- Inputs

void MeetingPageModel::setMeetingStore(QObject* object) {
    auto* store = qobject_cast<MeetingStore*>(object);
    if (store == meetings_)
        return;
    if (meetings_)
        disconnect(meetings_, nullptr, this, nullptr);
    meetings_ = store;
    if (store) {
        // Another meeting's change leaves the page as it is.
        connect(store, &MeetingStore::meetingsChanged, this, [this] { refresh(false); });
        connect(store, &MeetingStore::inFlightChanged, this, &MeetingPageModel::changed);
        connect(store, &MeetingStore::analysisErrorsChanged, this, [this] { refresh(); });
        connect(store, &MeetingStore::analysisDocumentsChanged, this, [this] { refresh(); });
        connect(store, &MeetingStore::streamingSummariesChanged, this,
                &MeetingPageModel::refreshStreaming);
    }
    emit storesChanged();
    refresh();
    refreshStreaming();
}

void MeetingPageModel::setPeopleStore(QObject* object) {
    auto* store = qobject_cast<PeopleStore*>(object);
    if (store == people_)
        return;
    if (people_)
        disconnect(people_, nullptr, this, nullptr);
    people_ = store;
    if (store)
        connect(store, &PeopleStore::peopleChanged, this, &MeetingPageModel::changed);
    emit storesChanged();
    emit changed();
}

void MeetingPageModel::setJobsStore(QObject* object) {
    auto* store = qobject_cast<JobsStore*>(object);
    if (store == jobs_)
        return;
    if (jobs_)
        disconnect(jobs_, nullptr, this, nullptr);
    jobs_ = store;
    if (store)
        connect(store, &JobsStore::jobsChanged, this, &MeetingPageModel::changed);
    emit storesChanged();
    emit changed();
}

void MeetingPageModel::setRoleplayStore(QObject* object) {
    auto* store = qobject_cast<RoleplayStore*>(object);
    if (store == roleplay_)
        return;
    if (roleplay_)
        disconnect(roleplay_, nullptr, this, nullptr);
    roleplay_ = store;
    if (store)
        connect(store, &RoleplayStore::scenariosChanged, this, &MeetingPageModel::changed);
    emit storesChanged();
    emit changed();
}

void MeetingPageModel::setChatStore(QObject* object) {
    auto* store = qobject_cast<ChatStore*>(object);
    if (store == chat_)
        return;
    chat_ = store;
    emit storesChanged();
}

void MeetingPageModel::setAppState(QObject* object) {
    auto* state = qobject_cast<AppState*>(object);
    if (state == appState_)
        return;
    if (appState_)
        disconnect(appState_, nullptr, this, nullptr);
    appState_ = state;
    if (state) {
        connect(state, &AppState::analyzingAfterSaveChanged, this,
                &MeetingPageModel::mirrorAppState);
        connect(state, &AppState::preparingStagesChanged, this, &MeetingPageModel::mirrorAppState);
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

MeetingStore* MeetingPageModel::meetingStore() const {
    return meetings_;
}
PeopleStore* MeetingPageModel::peopleStore() const {
    return people_;
}
JobsStore* MeetingPageModel::jobsStore() const {
    return jobs_;
}
RoleplayStore* MeetingPageModel::roleplayStore() const {
    return roleplay_;
}
ChatStore* MeetingPageModel::chatStore() const {
    return chat_;
}
AppState* MeetingPageModel::appState() const {
    return appState_;
}
SelectionBinding* MeetingPageModel::selection() const {
    return selection_;
}
QObject* MeetingPageModel::meetingStoreObject() const {
    return meetings_;
}
QObject* MeetingPageModel::peopleStoreObject() const {
    return people_;
}
QObject* MeetingPageModel::jobsStoreObject() const {
    return jobs_;
}
QObject* MeetingPageModel::roleplayStoreObject() const {
    return roleplay_;
}
QObject* MeetingPageModel::chatStoreObject() const {
    return chat_;
}
QObject* MeetingPageModel::appStateObject() const {
    return appState_;
}

QString MeetingPageModel::meetingIdText() const {
    return meetingId_ ? json::uuidString(*meetingId_) : QString();
}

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
        commitTypedTexts();
    meetingId_ = id;
    emit meetingIdChanged();
    refresh();
    refreshStreaming();
    emit stateChanged();
    if (switching && loadedOnScreen_) {
        loadEditableFields(meeting_);
        if (meetingId_)
            meetingWork(*meetingId_);
    }
}

void MeetingPageModel::mirrorAppState() {
    const std::optional<QUuid> after = appState_ ? appState_->analyzingAfterSave() : std::nullopt;
    const QHash<QUuid, QString> stages =
        appState_ ? appState_->preparingStages() : QHash<QUuid, QString>();
    if (after == analyzingAfterSave_ && stages == preparingStages_)
        return;
    analyzingAfterSave_ = after;
    preparingStages_ = stages;
    emit stateChanged();
    refresh();
}

// ---- The meeting and its layout

std::optional<Meeting> MeetingPageModel::meeting() const {
    return meeting_;
}

void MeetingPageModel::refresh(bool always) {
    std::optional<Meeting> current;
    if (meetings_ && meetingId_)
        current = meetings_->meeting(*meetingId_);
    if (current)
        withBulk(*current);
    const Layout layout = current ? layoutFor(*current) : Layout::Empty;
    if (!always && layout == layout_ && current == meeting_)
        return;
    meeting_ = std::move(current);
    layout_ = layout;
    const MeetingAnalysis& document = chapteredAnalysis();
    timeline_.setAnalysis(&document == &MeetingAnalysis::empty()
                              ? TimelineAnalysis{}
                              : TimelineAnalysis::from(document));
    refreshAudio();
    const bool staleWatch =
        onScreen_ && meeting_ && meeting_->analysisStatus == InsightsStatus::Analyzing;
    if (staleWatch && !staleTick_.isActive())
        staleTick_.start();
    if (!staleWatch)
        staleTick_.stop();
    refreshChapteredCards();
    emit changed();
    updateSaveButtons();  // they compare with the stored texts

    // The loaded page comes on screen when its meeting is found while the page is shown (also
    // when the list arrives after the page, or the page left an empty state).
    if (onScreen_ && !meeting_)
        loadedOnScreen_ = false;
    if (onScreen_ && meeting_ && !loadedOnScreen_) {
        loadedOnScreen_ = true;
        loadedPageAppeared();
        return;
    }

    // The chaptered page's document, fetched whenever the store's answer turns to "load".
    if (onScreen_ && meetings_ && meeting_) {
        const bool load = meetings_->shouldLoadAnalysisDocument(*meeting_);
        const QString key = json::uuidString(meeting_->id) +
                            (load ? QStringLiteral("-true") : QStringLiteral("-false"));
        if (key != documentKey_) {
            documentKey_ = key;
            if (load)
                meetings_->fetchAnalysisDocument(meeting_->id);
        }
    }
}

void MeetingPageModel::refreshStreaming() {
    std::optional<QString> now;
    if (meetingId_ && meetings_) {
        const auto it = meetings_->streamingSummaries().constFind(*meetingId_);
        if (it != meetings_->streamingSummaries().constEnd())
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

void MeetingPageModel::withBulk(Meeting& listed) {
    if (!meetings_->isListedWithoutBulk(listed.id))
        return;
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
    bulkKey_ = key;
    bulk_.reset();
    [](QPointer<MeetingPageModel> self, QPointer<MeetingStore> store, QUuid id,
       QString key) -> QCoro::Task<> {
        std::optional<Meeting> whole = co_await store->wholeMeeting(id);
        if (!self || self->bulkKey_ != key || !whole)
            co_return;
        self->bulk_ = std::move(whole);
        self->refresh();
    }(this, meetings_, listed.id, key);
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
    if (url == audioUrl_)
        return;
    audioUrl_ = url;
    if (!onScreen_)
        return;
    if (url.isEmpty())
        audioPlayer_.unload();
    else
        audioPlayer_.load(url);
}

MeetingPageModel::Layout MeetingPageModel::layoutFor(const Meeting& m) const {
    const bool chaptered = MeetingStore::isChapteredPageEnabled();
    if (chaptered && meetings_ && !meetings_->keptUnanalyzable().contains(m.id) &&
        MeetingStore::unanalyzableReason(m))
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

bool MeetingPageModel::isLoadingAnalysisDocument(const Meeting& m) const {
    const bool chapteredCase = MeetingStore::isChapteredPageEnabled() && m.meetingAnalysis &&
                               m.meetingAnalysis->isLegacySchema() &&
                               !m.meetingAnalysis->unanalyzable;
    return !chapteredCase && meetings_ && meetings_->shouldLoadAnalysisDocument(m);
}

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

std::optional<MeetingAnalysis::Unanalyzable> MeetingPageModel::unanalyzableReason() const {
    if (!meeting_ || layout_ != Layout::Unanalyzable)
        return std::nullopt;
    return MeetingStore::unanalyzableReason(*meeting_);
}

QVariantMap MeetingPageModel::unanalyzableValue() const {
    const auto reason = unanalyzableReason();
    if (!reason)
        return {};
    QVariantMap value{{QStringLiteral("reason"), reason->reason.toString()}};
    if (reason->words)
        value.insert(QStringLiteral("words"), *reason->words);
    if (reason->turns)
        value.insert(QStringLiteral("turns"), *reason->turns);
    if (reason->minutes)
        value.insert(QStringLiteral("minutes"), *reason->minutes);
    return value;
}

QVariantMap MeetingPageModel::unanalyzableCard() const {
    const auto reason = unanalyzableReason();
    return reason ? MeetingPageCards::unanalyzableCard(*reason) : QVariantMap();
}

QVariant MeetingPageModel::practiceScenarios() const {
    return practiceScenarios_;
}
QVariantMap MeetingPageModel::summaryCard() const {
    return summaryCard_;
}
QVariantMap MeetingPageModel::transcriptCard() const {
    return transcriptCard_;
}

void MeetingPageModel::refreshChapteredCards() {
    const MeetingAnalysis& analysis = chapteredAnalysis();
    QVariant practice = analysis.practice
                            ? MeetingPageCards::practiceRows(analysis, *analysis.practice)
                            : QVariant();
    QVariantMap summary;
    if (analysis.summary && !analysis.summary->toString().isEmpty()) {
        summary = {{QStringLiteral("summary"), analysis.summary->toString()},
                   {QStringLiteral("subtitle"),
                    MeetingPageCards::summarySubtitle(analysis.summary->toString())}};
    }
    QVariantMap transcript = MeetingPageCards::transcriptCard(
        analysis, meeting_ ? meeting_->speakerNames : MeetingPageCards::SpeakerNames());
    QVariantMap chapters = ChapterSection::toVariant(ChapterSection::build(analysis));
    if (practice == practiceScenarios_ && summary == summaryCard_ &&
        transcript == transcriptCard_ && chapters == chapterSection_)
        return;
    practiceScenarios_ = std::move(practice);
    summaryCard_ = std::move(summary);
    transcriptCard_ = std::move(transcript);
    chapterSection_ = std::move(chapters);
    emit chapteredCardsChanged();
}

QString MeetingPageModel::practiceSessionText(int index) const {
    return MeetingPageCards::sessionText(practiceSessionCount(index));
}

bool MeetingPageModel::isBlocked() const {
    return meeting_ && meeting_->analysisStatus == InsightsStatus::Analyzing;
}

QVariantMap MeetingPageModel::chapterSectionValue() const {
    return chapterSection_;
}

QVariant MeetingPageModel::firstOpenChapter() const {
    const auto n = ChapterSection::firstOpenChapter(chapteredAnalysis());
    return n ? QVariant(*n) : QVariant();
}

QVariant MeetingPageModel::firstVoiceSelection() const {
    const auto i = ChapterSection::firstVoiceSelection(chapteredAnalysis());
    return i ? QVariant(qint64(*i)) : QVariant();
}

QVariantMap MeetingPageModel::chapterCard(const QVariant& n) const {
    if (!n.isValid() || n.isNull())
        return {};
    bool ok = false;
    const qint64 number = n.toLongLong(&ok);
    if (!ok)
        return {};
    const MeetingAnalysis& analysis = chapteredAnalysis();
    const MeetingAnalysis::Chapter* chapter = ChapterSection::chapterNumbered(analysis, number);
    return chapter ? ChapterCard::toVariant(ChapterCard::build(analysis, *chapter)) : QVariantMap();
}

void MeetingPageModel::hearVoiceMoment(int index) {
    const MeetingAnalysis& analysis = chapteredAnalysis();
    if (!analysis.voice || !analysis.voice->markers || index < 0 ||
        index >= analysis.voice->markers->size())
        return;
    const auto& marker = analysis.voice->markers->at(index);
    playback_.playMoment(index, marker.at, marker.end);
}

// ---- Texts of the meeting

QString MeetingPageModel::title() const {
    return meeting_ ? meeting_->title : QString();
}

QString MeetingPageModel::dateLine(const Meeting& m, const QLocale& locale) {
    QString line = longDate(m.createdAt, locale) + QStringLiteral(" at ") +
                   DateText::shortTime(m.createdAt, locale);
    if (m.duration > 0)
        line += QStringLiteral(" · ") + formattedDuration(m);
    return line;
}

QString MeetingPageModel::detailsHeader(const Meeting& m, double duration, const QLocale& locale,
                                        const QTimeZone& zone) {
    const QDateTime date = (m.scheduledStart ? *m.scheduledStart : m.createdAt).toTimeZone(zone);
    // The month and day of that zone's calendar day (noon local time names the same day).
    const QString monthDay =
        DateText::abbreviatedMonthDay(QDateTime(date.date(), QTime(12, 0)), locale);
    QStringList parts{DateText::withPattern(date, QStringLiteral("ddd"), locale, zone) +
                          QStringLiteral(", ") + monthDay,
                      DateText::shortTime(date, locale, zone)};
    // Halves away from zero; a length that is no number, or beyond reason, shows no minutes.
    const double minutes = std::isfinite(duration) ? std::round(duration / 60) : 0;
    if (minutes > 0 && minutes < 1e12)
        parts << QString::number(qint64(minutes)) + QStringLiteral(" min");
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString MeetingPageModel::detailsHeader() const {
    if (!meeting_)
        return {};
    return detailsHeader(
        *meeting_, meeting_->duration > 0 ? meeting_->duration : chapteredAnalysis().duration);
}

QVariantMap MeetingPageModel::detailsRow() const {
    if (!meeting_)
        return {};
    const Meeting& m = *meeting_;
    const std::optional<Job> job = m.jobId && jobs_ ? jobs_->findJob(*m.jobId) : std::nullopt;
    const MeetingAnalysis& analysis = chapteredAnalysis();
    return {{QStringLiteral("date"),
             DateText::abbreviatedMonthDay(m.scheduledStart ? *m.scheduledStart : m.createdAt)},
            {QStringLiteral("job"), job ? MeetingPeople::jobLabel(*job) : tr("No job")},
            {QStringLiteral("singleSpeaker"), analysis.hasSingleSpeakerLabel()},
            {QStringLiteral("estimatedTimes"), analysis.isEstimatedTiming()}};
}

QString MeetingPageModel::dateLine() const {
    return meeting_ ? dateLine(*meeting_) : QString();
}
QString MeetingPageModel::summary() const {
    return meeting_ ? meeting_->summary : QString();
}
QString MeetingPageModel::notes() const {
    return meeting_ ? meeting_->notes : QString();
}
QString MeetingPageModel::transcript() const {
    return meeting_ ? meeting_->transcript : QString();
}
QVariantList MeetingPageModel::transcriptSegments() const {
    if (!meeting_ || !meeting_->timestampedTranscript)
        return {};
    const Meeting& meeting = *meeting_;
    return InsightCards::transcriptRows(
        *meeting.timestampedTranscript,
        [&meeting](const TranscriptSegment& s) { return meeting.speakerDisplayName(s); });
}

QString MeetingPageModel::source() const {
    return meeting_ ? meeting_->source : QString();
}

bool MeetingPageModel::isLocalMeeting() const {
    return meeting_ && LocalMeetingRepository::isLocalMeeting(*meeting_);
}

bool MeetingPageModel::hasProcessingNote() const {
    return meeting_ && meeting_->processingNote;
}

QString MeetingPageModel::processingNote() const {
    return hasProcessingNote() ? *meeting_->processingNote : QString();
}

bool MeetingPageModel::showsProcessingBanner() const {
    return hasProcessingNote() && layout_ != Layout::Loading && layout_ != Layout::Preparing &&
           layout_ != Layout::Empty;
}

QString MeetingPageModel::insightsStatus() const {
    return meeting_ ? toString(meeting_->insightsStatus) : QString();
}

bool MeetingPageModel::showsSummaryCard() const {
    return meeting_ && (!meeting_->summary.isEmpty() || isStreamingSummary());
}

bool MeetingPageModel::showsInsightsReadyCards() const {
    return meeting_ && meeting_->insightsStatus == InsightsStatus::Ready;
}

bool MeetingPageModel::showsSummarizeButton() const {
    return meeting_ && meeting_->hasTranscript() && !meeting_->processingNote;
}

bool MeetingPageModel::showsChatBar() const {
    return meeting_ && meeting_->source != demoMeetingSource;
}

bool MeetingPageModel::showsAudioBarInset() const {
    return layout_ != Layout::Chaptered && layout_ != Layout::Loading &&
           layout_ != Layout::Unanalyzable && layout_ != Layout::Empty && !audioUrl_.isEmpty();
}

bool MeetingPageModel::showsAudioBarOverlay() const {
    return layout_ == Layout::Chaptered && !timelineTransportVisible_ && !audioUrl_.isEmpty();
}

QString MeetingPageModel::preparingStage() const {
    return meeting_ ? preparingStages_.value(meeting_->id) : QString();
}

// ---- The chapter-analysis entry

MeetingPageModel::ChapterEntry MeetingPageModel::chapterEntry() const {
    if (!meeting_ || !meetings_)
        return ChapterEntry::None;
    const Meeting& m = *meeting_;
    if (!MeetingStore::isChapteredPageEnabled() || m.source == demoMeetingSource ||
        LocalMeetingRepository::isLocalMeeting(m) || MeetingStore::unanalyzableReason(m))
        return ChapterEntry::None;
    if (m.analysisStatus == InsightsStatus::Analyzing)
        return meetings_->isChapterAnalysisStale(m, now()) ? ChapterEntry::Stale
                                                           : ChapterEntry::Analyzing;
    if (m.analysisStatus == InsightsStatus::Failed)
        return ChapterEntry::Failed;
    if (!m.meetingAnalysis && m.analysisStatus != InsightsStatus::Ready && !m.analysisVersion) {
        if (meetings_->streamingSummaries().contains(m.id) || analyzingAfterSave_ == m.id)
            return ChapterEntry::Analyzing;
        return ChapterEntry::AnalyzeButton;
    }
    return ChapterEntry::None;
}

bool MeetingPageModel::chapterEntryAllowed() const {
    return meeting_ && MeetingStore::usesChapteredPage(*meeting_);
}

QString MeetingPageModel::chapterEntryTooltip() const {
    return chapterEntryAllowed()
               ? tr("Run the chaptered analysis")
               : tr("Needs a full transcript. Fix the processing problem on this page first.");
}

QString MeetingPageModel::chapterErrorText() const {
    return meeting_ && meetings_ ? meetings_->chapterError().value(meeting_->id) : QString();
}

// ---- Job, practice and voice flags of the store

bool MeetingPageModel::hasLinkedJob() const {
    return meeting_ && meeting_->jobId && jobs_ && jobs_->findJob(*meeting_->jobId);
}

QString MeetingPageModel::linkedJobId() const {
    return hasLinkedJob() ? json::uuidString(*meeting_->jobId) : QString();
}

QString MeetingPageModel::linkedJobTitle() const {
    return hasLinkedJob() ? jobs_->findJob(*meeting_->jobId)->displayTitle() : QString();
}

QString MeetingPageModel::linkedJobCompany() const {
    return hasLinkedJob() ? jobs_->findJob(*meeting_->jobId)->displayCompany() : QString();
}

bool MeetingPageModel::isGeneratingPractice() const {
    return meeting_ && meetings_ && meetings_->practiceInFlight().contains(meeting_->id);
}

QString MeetingPageModel::practiceError() const {
    return meeting_ && meetings_ ? meetings_->practiceError().value(meeting_->id) : QString();
}

bool MeetingPageModel::isVoiceRunning() const {
    return meeting_ && meetings_ && meetings_->voiceInFlight().contains(meeting_->id);
}

bool MeetingPageModel::isStreamingSummary() const {
    return streaming_.has_value();
}

QString MeetingPageModel::streamingSummary() const {
    return streaming_.value_or(QString());
}

// ---- Page state

QStringList MeetingPageModel::expandedBlockIds() const {
    QStringList ids(expandedBlockIds_.begin(), expandedBlockIds_.end());
    ids.sort();
    return ids;
}

void MeetingPageModel::setExpandedBlockIds(const QStringList& ids) {
    const QSet<QString> set(ids.begin(), ids.end());
    if (set == expandedBlockIds_)
        return;
    expandedBlockIds_ = set;
    emit stateChanged();
}

void MeetingPageModel::setTimelineTransportVisible(bool visible) {
    if (visible == timelineTransportVisible_)
        return;
    timelineTransportVisible_ = visible;
    emit stateChanged();
    emit changed();
}

bool MeetingPageModel::isRunning(Running flag) const {
    return meetingId_ && isRunning(flag, *meetingId_);
}

bool MeetingPageModel::isRunning(Running flag, const QUuid& meetingId) const {
    return running_.value(int(flag)).contains(meetingId);
}

void MeetingPageModel::setRunning(Running flag, const QUuid& meetingId, bool running) {
    QSet<QUuid>& set = running_[int(flag)];
    if (set.contains(meetingId) == running)
        return;
    if (running)
        set.insert(meetingId);
    else
        set.remove(meetingId);
    emit stateChanged();
}

QString MeetingPageModel::scenarioGenerationError() const {
    return meetingId_ ? scenarioErrors_.value(*meetingId_) : QString();
}

void MeetingPageModel::setScenarioGenerationError(const QUuid& meetingId,
                                                  const std::optional<QString>& text) {
    if (text)
        scenarioErrors_.insert(meetingId, *text);
    else
        scenarioErrors_.remove(meetingId);
    emit stateChanged();
}

void MeetingPageModel::setPrivateModeBlockedFeature(const std::optional<QString>& feature) {
    if (feature == privateModeBlockedFeature_)
        return;
    privateModeBlockedFeature_ = feature;
    emit stateChanged();
}

void MeetingPageModel::setPrivateModeBlockedFeatureText(const QString& feature) {
    setPrivateModeBlockedFeature(feature.isEmpty() ? std::nullopt
                                                   : std::optional<QString>(feature));
}

void MeetingPageModel::setLocalChatPrompt(const std::optional<LocalChatPrompt>& prompt) {
    localChatPrompt_ = prompt;
    emit stateChanged();
}

QVariantMap MeetingPageModel::localChatPromptValue() const {
    if (!localChatPrompt_)
        return {};
    return {{QStringLiteral("question"), localChatPrompt_->question},
            {QStringLiteral("meetingTitle"), localChatPrompt_->meetingTitle},
            {QStringLiteral("meetingDate"), localChatPrompt_->meetingDate}};
}

QString MeetingPageModel::analyzingAfterSaveText() const {
    return analyzingAfterSave_ ? json::uuidString(*analyzingAfterSave_) : QString();
}

// ---- Coming on screen, switching and leaving

void MeetingPageModel::loadEditableFields(const std::optional<Meeting>& m) {
    if (!m)
        return;
    timelineTransportVisible_ = true;
    editableTitle_ = m->title;
    editableNotes_ = m->notes;
    editableSummary_ = m->summary;
    isEditingSummary_ = false;
    emit editableTitleChanged();
    emit editableNotesChanged();
    emit editableSummaryChanged();
    emit editableTextsReloaded();
    emit editsChanged();
    updateSaveButtons();
    emit stateChanged();
}

void MeetingPageModel::meetingWork(const QUuid& id) {
    if (!meetings_)
        return;
    meetings_->clearTransientAnalysisFailure(id);
    meetings_->startVoiceMoments(id);
    meetings_->resumeChapterAnalysisPoll(id);
    documentKey_.clear();
    refresh();
}

void MeetingPageModel::appeared() {
    if (onScreen_)
        return;
    onScreen_ = true;
    mirrorAppState();
    refresh();  // the empty state starts nothing; a found meeting runs loadedPageAppeared
}

void MeetingPageModel::loadedPageAppeared() {
    const QUuid id = meeting_->id;
    loadEditableFields(meeting_);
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
    commitTypedTexts();
    onScreen_ = false;
    loadedOnScreen_ = false;
    staleTick_.stop();
    documentKey_.clear();
    audioPlayer_.unload();
}

void MeetingPageModel::revealWhilePreparing() {
    if (!meeting_)
        return;
    showWhilePreparing_.insert(meeting_->id);
    refresh();
}

// ---- Saving edits

QString MeetingPageModel::fieldError(Field field) const {
    return meetingId_ ? fieldErrors_.value(*meetingId_).value(int(field)) : QString();
}

QCoro::Task<bool> MeetingPageModel::saveMeetingEdits(QUuid meetingId, MeetingEdit edit) {
    QPointer<MeetingPageModel> self(this);
    QPointer<MeetingStore> store = meetings_;
    if (!store)
        co_return false;
    const bool saved = co_await store->updateMeetingFields(meetingId, edit);
    if (!self)
        co_return saved;
    QString error;
    if (!saved) {
        error = store ? store->errorMessageText() : QString();
        if (error.isEmpty())
            error = tr("The change could not be saved.");
    }
    QHash<int, QString>& errors = fieldErrors_[meetingId];
    const auto mark = [&](bool touched, Field field) {
        if (!touched)
            return;
        if (saved)
            errors.remove(int(field));
        else
            errors.insert(int(field), error);
    };
    mark(edit.title.has_value(), Field::Title);
    mark(edit.notes.has_value(), Field::Notes);
    mark(edit.summary.has_value(), Field::Summary);
    if (errors.isEmpty())
        fieldErrors_.remove(meetingId);
    emit editsChanged();
    co_return saved;
}

void MeetingPageModel::commitField(Field field, const QString& text) {
    if (!meeting_)
        return;
    MeetingEdit edit;
    if (field == Field::Title) {
        if (sameText(text, meeting_->title))
            return;
        edit.title = text;
    } else {
        if (sameText(text, meeting_->notes))
            return;
        edit.notes = text;
    }
    saveMeetingEdits(meeting_->id, std::move(edit));
}

void MeetingPageModel::commitTitle() {
    commitField(Field::Title, editableTitle_);
}
void MeetingPageModel::commitNotes() {
    commitField(Field::Notes, editableNotes_);
}

void MeetingPageModel::commitTypedTexts() {
    commitTitle();
    commitNotes();
}

void MeetingPageModel::setEditableTitle(const QString& text) {
    if (text == editableTitle_)
        return;
    editableTitle_ = text;
    emit editableTitleChanged();
}

void MeetingPageModel::setEditableNotes(const QString& text) {
    if (text == editableNotes_)
        return;
    editableNotes_ = text;
    emit editableNotesChanged();
    updateSaveButtons(true, false);
}

void MeetingPageModel::setEditableSummary(const QString& text) {
    if (text == editableSummary_)
        return;
    editableSummary_ = text;
    emit editableSummaryChanged();
    updateSaveButtons(false, true);
}

void MeetingPageModel::updateSaveButtons(bool notes, bool summary) {
    bool changed = false;
    if (notes) {
        const bool enabled = meeting_ && !sameText(editableNotes_, meeting_->notes);
        changed |= enabled != notesSaveEnabled_;
        notesSaveEnabled_ = enabled;
    }
    if (summary) {
        const bool enabled = meeting_ && !sameText(editableSummary_, meeting_->summary);
        changed |= enabled != summarySaveEnabled_;
        summarySaveEnabled_ = enabled;
    }
    if (changed)
        emit saveButtonsChanged();
}

void MeetingPageModel::beginSummaryEdit() {
    if (!meeting_)
        return;
    editableSummary_ = meeting_->summary;
    isEditingSummary_ = true;
    isSummaryExpanded_ = true;
    emit editableSummaryChanged();
    emit editableTextsReloaded();
    emit editsChanged();
    updateSaveButtons(false, true);
    emit stateChanged();
}

void MeetingPageModel::commitSummary() {
    if (!meeting_ || sameText(editableSummary_, meeting_->summary))
        return;
    MeetingEdit edit;
    edit.summary = editableSummary_;
    [](QPointer<MeetingPageModel> self, QUuid id, MeetingEdit edit) -> QCoro::Task<> {
        const bool saved = co_await self->saveMeetingEdits(id, std::move(edit));
        // A failed save keeps the editor and its text open with the store's error beside it.
        if (self && saved && self->meetingId_ == id) {
            self->isEditingSummary_ = false;
            emit self->editsChanged();
        }
    }(this, meeting_->id, std::move(edit));
}

void MeetingPageModel::copySummary() {
    MeetingPageStyle::copyToPasteboard(summary());
}
void MeetingPageModel::copyTranscript() {
    MeetingPageStyle::copyToPasteboard(transcript());
}

// ---- Header

void MeetingPageModel::requestDelete() {
    showDeleteConfirmation_ = true;
    emit stateChanged();
}

void MeetingPageModel::cancelDelete() {
    showDeleteConfirmation_ = false;
    emit stateChanged();
}

void MeetingPageModel::confirmDelete() {
    showDeleteConfirmation_ = false;
    emit stateChanged();
    if (!meeting_ || !meetings_)
        return;
    const Meeting doomed = *meeting_;
    // Home first: the page is gone before the backend answers.
    if (selection_)
        selection_->set(SidebarSelection::home());
    [](QPointer<MeetingStore> store, Meeting doomed) -> QCoro::Task<> {
        if (!store)
            co_return;
        co_await store->deleteMeeting(doomed);
        // The page is gone by now: the main window tells the user.
        if (store && store->meeting(doomed.id)) {
            log(QStringLiteral("Deleting the meeting failed: ") + store->errorMessageText());
            MeetingDeletionAlert::shared().report(store->errorMessageText().isEmpty()
                                                      ? tr("The meeting could not be deleted.")
                                                      : store->errorMessageText());
        }
    }(meetings_, doomed);
}

void MeetingPageModel::startChapterAnalysis() {
    if (!meeting_ || !meetings_ || !chapterEntryAllowed())
        return;
    meetings_->startChapterAnalysis(*meeting_);
}

void MeetingPageModel::keepMeeting() {
    if (meeting_ && meetings_)
        meetings_->keepUnanalyzable(meeting_->id);
}

// ---- Processing retries

void MeetingPageModel::summarize() {
    retryProcessing(RetryKind::Summary);
}

MeetingPageModel::RetryKind MeetingPageModel::retryKindFor(const Meeting& meeting) {
    if (!meeting.hasTranscript())
        return RetryKind::Transcription;
    if (meeting.sourceAudioFileNames && !meeting.sourceAudioFileNames->isEmpty())
        return RetryKind::Transcription;
    return RetryKind::Summary;
}

void MeetingPageModel::retryProcessing(RetryKind kind) {
    if (!meeting_ || !appState_ || isRunning(Running::RetryingProcessing, meeting_->id))
        return;
    const Meeting m = *meeting_;
    setRunning(Running::RetryingProcessing, m.id, true);
    [](QPointer<MeetingPageModel> self, QPointer<AppState> state, Meeting m,
       RetryKind kind) -> QCoro::Task<> {
        if (state && kind == RetryKind::Summary)
            co_await state->retrySummary(m);
        else if (state)
            co_await state->retryTranscription(m);
        if (self)
            self->setRunning(Running::RetryingProcessing, m.id, false);
    }(this, appState_, m, kind);
}

// ---- Job link

void MeetingPageModel::openLinkedJob() {
    if (hasLinkedJob() && selection_)
        selection_->set(SidebarSelection::job(*meeting_->jobId));
}

void MeetingPageModel::openJobPicker() {
    showJobPicker_ = true;
    emit stateChanged();
}

void MeetingPageModel::closeJobPicker() {
    showJobPicker_ = false;
    emit stateChanged();
}

void MeetingPageModel::linkJob(const QString& jobId) {
    closeJobPicker();
    const std::optional<QUuid> id = json::parseUuid(jobId);
    if (!id || !meeting_)
        return;
    linkJobTask(*meeting_, *id);
}

void MeetingPageModel::unlinkJob() {
    if (!meeting_)
        return;
    MeetingEdit edit;
    edit.jobId = std::optional<QUuid>();
    saveMeetingEdits(meeting_->id, std::move(edit));
}

QCoro::Task<> MeetingPageModel::linkJobTask(Meeting meeting, QUuid jobId) {
    QPointer<MeetingPageModel> self(this);
    QPointer<JobsStore> jobs = jobs_;
    QPointer<MeetingStore> store = meetings_;
    QPointer<PeopleStore> people = people_;
    const std::optional<Job> job = jobs ? jobs->findJob(jobId) : std::nullopt;
    if (!job || !store)
        co_return;
    const bool skip = meeting.meetingAnalysis ||
                      meeting.analysisStatus != InsightsStatus::Pending ||
                      meeting.analysisVersion || analyzingAfterSave_ == meeting.id;
    MeetingEdit edit;
    edit.jobId = jobId;
    // A link that was not saved asks for nothing more: the insights would run for a job the
    // meeting is not linked to.
    if (!co_await saveMeetingEdits(meeting.id, std::move(edit)))
        co_return;
    if (!store || !jobs)
        co_return;
    Meeting copy = store->meeting(meeting.id).value_or(meeting);
    copy.jobId = jobId;
    const bool qualifies = copy.hasTranscript() && !skip;
    const auto known = [&people] { return people ? people->people() : KnownPeople(); };
    bool started = false;
    if (qualifies) {
        if (const auto context = jobs->insightsContext(jobId)) {
            co_await store->startInsights(copy, known(), *context);
            started = true;
        }
    }
    if (!jobs)
        co_return;
    if (job->status != JobStatus::Analyzing)
        co_await jobs->requestAnalysis(jobId);
    if (!qualifies || started || !jobs || jobs->insightsContext(jobId))
        co_return;
    const std::optional<Job> ready = co_await jobs->waitForAnalysis(jobId, 480);
    if (!ready || !jobs || !store)
        co_return;
    if (const auto context = jobs->insightsContext(ready->id))
        co_await store->startInsights(copy, known(), *context);
}

// ---- The chaptered page's callbacks

void MeetingPageModel::generateChapterPractice() {
    if (meeting_ && meetings_)
        meetings_->generatePracticeScenarios(*meeting_);
}

void MeetingPageModel::retryVoiceMoments() {
    // The pass itself, not the guarded start: a retry runs whatever the voice part says.
    if (meeting_ && meetings_)
        meetings_->analyzeVoiceMoments(*meeting_);
}

QCoro::QmlTask MeetingPageModel::openPracticeScenario(int index) {
    const MeetingAnalysis& analysis = chapteredAnalysis();
    std::optional<MeetingAnalysis::PracticeScenario> practice;
    if (analysis.practice && index >= 0 && index < analysis.practice->size())
        practice = analysis.practice->at(index);
    return [](QPointer<MeetingPageModel> self,
              std::optional<MeetingAnalysis::PracticeScenario> practice) -> QCoro::Task<bool> {
        if (!self || !practice)
            co_return false;
        co_return co_await self->openPracticeScenarioTask(*practice);
    }(this, practice);
}

QCoro::Task<bool> MeetingPageModel::openPracticeScenarioTask(
    MeetingAnalysis::PracticeScenario practice) {
    Analytics::capture(QStringLiteral("meeting_practice_scenario_opened"),
                       QVariantMap{{QStringLiteral("title"), practice.title.toString()}});
    if (!meeting_ || !roleplay_)
        co_return false;
    const Meeting m = *meeting_;
    const MeetingAnalysis analysis = chapteredAnalysis();
    for (const RoleplayScenario& s : roleplay_->scenarios()) {
        if (scenarioMatchesPractice(s, m.id, practice)) {
            if (selection_)
                selection_->set(SidebarSelection::roleplayScenario(s.id));
            co_return true;
        }
    }
    const QString key = json::uuidString(m.id) + QLatin1Char('|') + practice.title.toString();
    QSet<QString>& keys = practiceCreatesInFlight();
    if (keys.contains(key))
        co_return true;
    keys.insert(key);

    const bool interview = analysis.classification && analysis.classification->meetingType &&
                           analysis.classification->meetingType->is(u"interview");
    NewScenario scenario;
    scenario.title = practice.title.toString();
    scenario.description = practice.description ? practice.description->toString() : QString();
    scenario.category = interview ? QStringLiteral("Interview") : QStringLiteral("Communication");
    scenario.characterRole =
        practice.characterRole ? practice.characterRole->toString() : QStringLiteral("Interviewer");
    scenario.promptTemplate = practiceScenePrompt(practice);
    if (practice.criteria)
        for (const CanonicalText& c : *practice.criteria)
            scenario.evaluationCriteria << c.toString();
    ScenarioSourceContext context;
    context.meetingId = m.id;
    context.meetingTitle = m.title;
    if (practice.description)
        context.situationSummary = practice.description->toString();
    scenario.sourceContext = context;
    scenario.status = ScenarioStatus::Active;
    scenario.priority = 5;

    QPointer<MeetingPageModel> self(this);
    QPointer<SelectionBinding> selection = selection_;
    QPointer<RoleplayStore> roleplay = roleplay_;
    const std::optional<RoleplayScenario> created = co_await roleplay->createScenario(scenario);
    // The key set outlives the page (it is the main window's or the shared one).
    QSet<QString>& after = self ? self->practiceCreatesInFlight() : keys;
    after.remove(key);
    if (!created)
        co_return false;
    if (selection && selection->is(SidebarSelection::meeting(m.id)))
        selection->set(SidebarSelection::roleplayScenario(created->id));
    co_return true;
}

int MeetingPageModel::practiceSessionCount(int index) const {
    const MeetingAnalysis& analysis = chapteredAnalysis();
    if (!analysis.practice || index < 0 || index >= analysis.practice->size())
        return 0;
    return practiceSessionCount(analysis.practice->at(index));
}

int MeetingPageModel::practiceSessionCount(
    const MeetingAnalysis::PracticeScenario& practice) const {
    if (!meeting_ || !roleplay_)
        return 0;
    for (const RoleplayScenario& s : roleplay_->scenarios())
        if (scenarioMatchesPractice(s, meeting_->id, practice))
            return int(s.sessionCount());
    return 0;
}

}  // namespace tessarine
