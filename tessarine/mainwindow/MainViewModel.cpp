#include "mainwindow/MainViewModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include "account/AboutMeStore.h"
#include "account/ProfileStore.h"
#include "analysis/InsightStore.h"
#include "app/AppState.h"
#include "app/JobPracticeOnRoleplayStore.h"
#include "app/MeetingListingOnStore.h"
#include "app/MeetingRecordingsForChat.h"
#include "app/PracticeCallOnAppState.h"
#include "backend/SupabaseConfig.h"
#include "calendar/CalendarService.h"
#include "chat/ChatService.h"
#include "chat/ChatStore.h"
#include "chat/ChatWorkspace.h"
#include "design/Palette.h"
#include "foundation/DateText.h"
#include "foundation/Error.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "meetings/MeetingStore.h"
#include "people/PeopleStore.h"
#include "platform/Analytics.h"
#include "playbooks/PlaybookStore.h"
#include "practice/RoleplayCallController.h"
#include "practice/RoleplayTemplate.h"
#include "recording/RecordingManager.h"

namespace tessarine {

namespace {

// A user-info value of exactly the type asked for; a mistyped one counts as missing.
template <typename T>
std::optional<T> typed(const QVariantMap& info, const QString& key) {
    const auto it = info.constFind(key);
    if (it == info.constEnd() || it->metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return it->value<T>();
}

std::optional<QUuid> meetingIdOf(const QVariantMap& info) {
    const auto id = typed<QUuid>(info, QStringLiteral("meetingId"));
    if (!id || id->isNull())
        return std::nullopt;
    return id;
}

// A practice call whose session could not be stored keeps its transcript and audio in a folder of
// its own, out of the reach of the clean-up of old recordings.
void keepUnsavedPracticeCall(const NewPracticeSession& input,
                             const std::optional<QString>& audioPath, const QString& reason) {
    const QString folder =
        Paths::ensureDirectory(Paths::dataRoot() + QStringLiteral("/unsaved-practice-calls"));
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QJsonObject record{{QStringLiteral("prompt"), input.prompt},
                       {QStringLiteral("title"), input.title},
                       {QStringLiteral("transcript"), input.transcript},
                       {QStringLiteral("duration"), input.duration},
                       {QStringLiteral("reason"), reason}};
    if (input.segments) {
        QJsonArray segments;
        for (const TranscriptSegment& s : *input.segments)
            segments.append(s.toJson());
        record.insert(QStringLiteral("segments"), segments);
    }
    if (input.templateId)
        record.insert(QStringLiteral("template_id"), *input.templateId);
    if (input.scenarioId)
        record.insert(QStringLiteral("scenario_id"),
                      input.scenarioId->toString(QUuid::WithoutBraces));
    if (audioPath && QFileInfo(*audioPath).isFile()) {
        const QString kept = folder + u'/' + stamp + u'-' + QFileInfo(*audioPath).fileName();
        if (QFile::rename(*audioPath, kept))
            record.insert(QStringLiteral("audio_file"), kept);
    }
    QSaveFile file(folder + u'/' + stamp + QStringLiteral(".json"));
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(record).toJson());
        file.commit();
    }
}

BackendClient*& defaultClient() {
    static BackendClient* client = nullptr;
    return client;
}

}  // namespace

void MainViewModel::setDefaultClient(BackendClient* client) {
    defaultClient() = client;
}

MainViewModel::MainViewModel(QObject* parent)
    : MainViewModel(Dependencies{nullptr, nullptr, defaultClient(), {}, {}}, parent) {}

MainViewModel::MainViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      startRecording_(std::move(dependencies.startRecording)),
      stopRecording_(std::move(dependencies.stopRecording)),
      insightStore_(std::make_unique<InsightStore>(dependencies.client)),
      goalStore_(std::make_unique<AboutMeStore>(dependencies.client ? *dependencies.client
                                                                    : SupabaseConfig::client())),
      feedback360Store_(dependencies.client ? *dependencies.client : SupabaseConfig::client()),
      jobsStore_(dependencies.client ? *dependencies.client : SupabaseConfig::client()),
      roleplayStore_(dependencies.client ? *dependencies.client : SupabaseConfig::client()) {
    // The workspace empties its chat and playbook itself when the user signs out.
    if (dependencies.client) {
        chatService_ = std::make_unique<ChatService>(*dependencies.client);
        chatWorkspace_ = std::make_unique<ChatWorkspace>(*dependencies.client, *chatService_);
    } else {
        chatWorkspace_ = std::make_unique<ChatWorkspace>();
    }
    jobPractice_ = std::make_unique<JobPracticeOnRoleplayStore>(roleplayStore_);
    selection_.assign(SidebarSelection::home());
    lastSelection_ = selection_.value();
    connect(&selection_, &SelectionBinding::changed, this, &MainViewModel::selectionChanged);

    NotificationHub& hub = NotificationHub::instance();
    hub.observe(Notifications::meetingReady, this,
                [this](const QVariantMap& info) { handleMeetingReady(info); });
    hub.observe(Notifications::meetingCreated, this,
                [this](const QVariantMap& info) { handleMeetingCreated(info); });
    hub.observe(Notifications::meetingAnalysisFinished, this,
                [this](const QVariantMap& info) { handleMeetingAnalysisFinished(info); });
    hub.observe(Notifications::meetingInsightsUpdated, this,
                [this](const QVariantMap&) { insightStore_->fetchInsights(true); });
    hub.observe(Notifications::meetingProcessingFailed, this,
                [this](const QVariantMap& info) { handleMeetingProcessingFailed(info); });
    hub.observe(Notifications::userDidSignOut, this,
                [this](const QVariantMap&) { handleSignOut(); });
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) {
                    if (s == Qt::ApplicationActive)
                        onBecameActive();
                });
    }
    setUp(dependencies.appState, dependencies.profileStore);
}

MainViewModel::~MainViewModel() = default;

ChatStore& MainViewModel::chatStore() {
    return *chatWorkspace_->chatStore();
}
PlaybookStore& MainViewModel::playbookStore() {
    return *chatWorkspace_->playbookStore();
}

void MainViewModel::setUp(QObject* appState, QObject* profileStore) {
    if (auto* state = qobject_cast<AppState*>(appState); state && state != appState_) {
        for (const auto& c : std::as_const(appStateConnections_))
            disconnect(c);
        appStateConnections_.clear();
        appState_ = state;
        connectAppState();
    }
    if (auto* profile = qobject_cast<ProfileStore*>(profileStore))
        profileStore_ = profile;
    Q_EMIT environmentChanged();
}

void MainViewModel::connectAppState() {
    AppState* s = appState_;
    const auto button = [this] { Q_EMIT recordButtonChanged(); };
    const auto layers = [this] {
        Q_EMIT layersChanged();
        Q_EMIT slotChanged();
    };
    appStateConnections_ << connect(s, &AppState::isRecordingChanged, this,
                                    [this, s, button, layers] {
                                        button();
                                        layers();
                                        // A practice call records too, but it keeps its own page.
                                        if (!s->isRoleplayActive() && s->isRecording())
                                            select(SidebarSelection::recording());
                                    });
    appStateConnections_ << connect(s, &AppState::isStartingRecordingChanged, this, button);
    appStateConnections_ << connect(s, &AppState::isProcessingMeetingChanged, this,
                                    [button, layers] {
                                        button();
                                        layers();
                                    });
    appStateConnections_ << connect(s, &AppState::isRoleplayActiveChanged, this, layers);
    appStateConnections_ << connect(s, &AppState::analyzingAfterSaveChanged, this,
                                    [this] { Q_EMIT slotChanged(); });
    appStateConnections_ << connect(s, &AppState::preparingStagesChanged, this,
                                    [this] { Q_EMIT slotChanged(); });
    appStateConnections_ << connect(s, &AppState::pendingDeepLinkChanged, this,
                                    &MainViewModel::applyPendingDeepLink);
    appStateConnections_ << connect(&s->meetingStore(), &MeetingStore::meetingsChanged, this,
                                    &MainViewModel::meetingsChanged);
    // The chat's excerpt cards play the cited meetings' recordings kept in this archive.
    chatRecordings_ = std::make_unique<MeetingRecordingsForChat>(s->meetingStore());
    chatStore().setMeetingRecordings(chatRecordings_.get());
    meetingListing_ = std::make_unique<MeetingListingOnStore>(s->meetingStore());
    // One mark for the window's lifetime: a call screen keeps it across a change of state.
    if (!practiceCall_)
        practiceCall_ = std::make_unique<PracticeCallOnAppState>(*s);
    practiceCall_->follow(*s);
    Q_EMIT recordButtonChanged();
    layers();
}

void MainViewModel::setShowSettings(bool value) {
    if (showSettings_ == value)
        return;
    showSettings_ = value;
    Q_EMIT showSettingsChanged();
}

void MainViewModel::setOpeningAfterAnalysis(const std::optional<QUuid>& id) {
    if (openingAfterAnalysis_ == id)
        return;
    openingAfterAnalysis_ = id;
    Q_EMIT meetingOpeningAfterAnalysisChanged();
}

QString MainViewModel::meetingOpeningAfterAnalysisText() const {
    return openingAfterAnalysis_ ? openingAfterAnalysis_->toString(QUuid::WithoutBraces)
                                 : QString();
}

QString MainViewModel::recordButtonTitle() const {
    if (!appState_)
        return tr("Start Recording");
    if (appState_->isRecording())
        return tr("Stop Recording");
    if (appState_->isStartingRecording())
        return tr("Starting…");
    if (appState_->isProcessingMeeting())
        return tr("Finishing…");
    return tr("Start Recording");
}

QColor MainViewModel::recordButtonFill() const {
    return appState_ && appState_->isRecording() ? design::Palette::critical()
                                                 : design::Palette::forest();
}

bool MainViewModel::recordButtonActive() const {
    if (!appState_)
        return false;
    return appState_->isRecording() ||
           (!appState_->isStartingRecording() && !appState_->isProcessingMeeting());
}

bool MainViewModel::hasRecordingLayer() const {
    if (!appState_ || appState_->isRoleplayActive())
        return false;
    return appState_->isRecording() || selection_.isKind(SidebarKind::Kind::Recording);
}

bool MainViewModel::recordingLayerShown() const {
    return hasRecordingLayer() && selection_.isKind(SidebarKind::Kind::Recording);
}

bool MainViewModel::hasPageLayer() const {
    return !selection_.isKind(SidebarKind::Kind::Recording);
}

bool MainViewModel::slotShowsPreparing() const {
    return appState_ && appState_->analyzingAfterSave() && !appState_->isRecording() &&
           !appState_->isProcessingMeeting();
}

QString MainViewModel::preparingMeetingId() const {
    if (!slotShowsPreparing())
        return {};
    return appState_->analyzingAfterSave()->toString(QUuid::WithoutBraces);
}

QString MainViewModel::preparingTitle() const {
    if (!slotShowsPreparing())
        return {};
    const auto m = appState_->meetingStore().meeting(*appState_->analyzingAfterSave());
    return m ? m->title : QString();
}

QString MainViewModel::preparingStage() const {
    if (!slotShowsPreparing())
        return {};
    const auto& stages = appState_->preparingStages();
    const auto it = stages.constFind(*appState_->analyzingAfterSave());
    return it != stages.constEnd() ? *it : tr("Building your coaching");
}

QVariantMap MainViewModel::environment() const {
    const auto object = [](const QObject* o) {
        return QVariant::fromValue(const_cast<QObject*>(o));
    };
    QVariantMap env{
        {QStringLiteral("appState"), object(appState_)},
        {QStringLiteral("meetingStore"), object(appState_ ? &appState_->meetingStore() : nullptr)},
        {QStringLiteral("profileStore"), object(profileStore_)},
        {QStringLiteral("feedback360Store"), object(&feedback360Store_)},
        {QStringLiteral("insightStore"), object(insightStore_.get())},
        {QStringLiteral("peopleStore"),
         object(appState_ ? appState_->peopleStorePointer() : nullptr)},
        {QStringLiteral("jobsStore"), object(&jobsStore_)},
        {QStringLiteral("roleplayStore"), object(&roleplayStore_)},
        {QStringLiteral("meetingListing"), object(meetingListing_.get())},
        {QStringLiteral("jobPractice"), object(jobPractice_.get())},
        {QStringLiteral("chatStore"), object(chatWorkspace_->chatStore())},
        {QStringLiteral("playbookStore"), object(chatWorkspace_->playbookStore())},
        {QStringLiteral("goalStore"), object(goalStore_.get())},
        {QStringLiteral("chatWorkspace"), object(chatWorkspace_.get())},
        {QStringLiteral("calendarService"), object(&CalendarService::shared())}};
    return env;
}

void MainViewModel::windowOpened() {
    Analytics::screen(QStringLiteral("Main"));
    if (appState_) {
        [](QPointer<MainViewModel> self, QPointer<AppState> state) -> QCoro::Task<> {
            co_await state->meetingStore().loadMeetings();
            // The queued uploads, then the recovery of interrupted recordings.
            if (self && state)
                co_await state->runMainViewStartWork();
        }(this, appState_);
    }
    if (profileStore_)
        profileStore_->loadProfile();
    feedback360Store_.fetchCycles();
    roleplayStore_.load();  // sessions, then scenarios, then the pending analyses
    insightStore_->fetchInsights(false);
    jobsStore_.fetchJobs();
    chatStore().fetchConversations();
    applyPendingDeepLink();
}

void MainViewModel::onBecameActive() {
    if (appState_)
        appState_->processPendingUploads();
}

void MainViewModel::selectionChanged() {
    const std::optional<SidebarSelection> now = selection_.value();
    if (now == lastSelection_)
        return;
    lastSelection_ = now;
    if (!now) {
        select(SidebarSelection::home());
        return;
    }
    if (now->kind() == SidebarKind::Kind::Chat)
        chatStore().fetchConversations();
    Q_EMIT layersChanged();
}

void MainViewModel::meetingsChanged() {
    if (!appState_)
        return;
    appState_->peopleStore().refresh(false);
    if (jobsStore_.jobs().isEmpty())
        jobsStore_.fetchJobs();
}

void MainViewModel::recordButtonPressed() {
    toggleRecording();
}

QCoro::Task<> MainViewModel::toggleRecording() {
    QPointer<AppState> state = appState_;
    if (!state)
        co_return;
    if (!state->isRecording() && (state->isStartingRecording() || state->isProcessingMeeting()))
        co_return;
    if (state->isRecording()) {
        if (stopRecording_)
            co_await stopRecording_(state->meetingNotes());
        else
            co_await state->recordingManager().stopRecording(state->meetingNotes());
        co_return;
    }
    try {
        if (startRecording_)
            co_await startRecording_();
        else
            co_await state->recordingManager().startRecording(
                RecordingManager::RecordingSource::Manual);
    } catch (...) {
        if (state)
            state->setStatusMessage(describe(std::current_exception()));
    }
}

void MainViewModel::attachPracticeCall(QObject* object) {
    auto* controller = qobject_cast<RoleplayCallController*>(object);
    if (!controller || !appState_)
        return;
    QPointer<AppState> state = appState_;
    PracticeRecorder recorder;
    recorder.start = [state](std::shared_ptr<LocalAudioTrack> track) -> QCoro::Task<> {
        if (!state)
            co_return;
        co_await state->recordingManager().startPracticeCallRecording(
            std::move(track), RecordingManager::RecordingSource::Manual);
    };
    // The stop hands the call to "meetingReady", where the hand-off stores it.
    recorder.stop = [state]() -> QCoro::Task<> {
        if (!state)
            co_return;
        co_await state->recordingManager().stopRecording(QString());
    };
    recorder.isRecording = [state] { return state && state->isRecording(); };
    RoleplayCallController::Dependencies deps;
    deps.callState = practiceCall_.get();
    deps.service = &roleplayStore_.service();
    deps.recorder = std::move(recorder);
    controller->setDependencies(std::move(deps));
}

void MainViewModel::openMeetingNow(const QString& meetingId) {
    const QUuid id = QUuid::fromString(meetingId);
    if (!id.isNull())
        openMeetingNow(id);
}

void MainViewModel::openMeetingNow(const QUuid& meetingId) {
    setOpeningAfterAnalysis(std::nullopt);
    select(SidebarSelection::meeting(meetingId));
}

void MainViewModel::handleMeetingReady(const QVariantMap& info) {
    if (!appState_ || !appState_->isRoleplayActive())
        return;
    const std::optional<RoleplayContext> context = appState_->roleplayContext();
    const auto transcript = typed<QString>(info, QStringLiteral("transcript"));
    const auto duration = typed<double>(info, QStringLiteral("duration"));
    if (!context || !transcript || !duration) {
        appState_->setRoleplayContext(std::nullopt);
        appState_->setRoleplayActive(false);
        appState_->setMeetingProcessingErrorMessage(tr("The practice call could not be saved."));
        return;
    }
    // A call whose transcript came without its timed segments is still stored, without them.
    const QList<TranscriptSegment> segments =
        typed<QList<TranscriptSegment>>(info, QStringLiteral("segments"))
            .value_or(QList<TranscriptSegment>{});
    std::optional<QString> audioFileName;
    if (const auto url = typed<QUrl>(info, QStringLiteral("audioURL")); url && url->isLocalFile())
        audioFileName = QFileInfo(url->toLocalFile()).fileName();
    savePracticeSession(*context, typed<QString>(info, QStringLiteral("title")).value_or(QString()),
                        *transcript, segments, *duration, audioFileName);
}

QCoro::Task<> MainViewModel::savePracticeSession(RoleplayContext context, QString title,
                                                 QString transcript,
                                                 QList<TranscriptSegment> segments, double duration,
                                                 std::optional<QString> audioFileName) {
    QPointer<MainViewModel> self(this);
    NewPracticeSession input;
    input.prompt = context.prompt;
    input.title = !title.isEmpty()
                      ? title
                      : QStringLiteral("Practice ") + DateText::abbreviatedDate(clock()) + u' ' +
                            DateText::shortTime(clock());
    input.transcript = transcript;
    if (!segments.isEmpty())
        input.segments = segments;
    input.duration = duration;
    input.templateId = context.templateId;
    input.scenarioId = context.scenarioId;
    input.audioFileName = audioFileName;
    const std::optional<RoleplaySession> stored = co_await roleplayStore_.saveSession(input);
    if (!self || !appState_)
        co_return;
    if (stored) {
        appState_->setMeetingNotes(QString());
        if (stored->hasTranscript())
            roleplayStore_.analyzeSession(*stored);
        appState_->setRoleplayContext(std::nullopt);
        appState_->setRoleplayActive(false);
        select(SidebarSelection::roleplaySession(stored->id));
        co_return;
    }
    // Nothing stored: the call is kept on disk and the user is told why.
    const QString reason = roleplayStore_.errorMessageText();
    std::optional<QString> audioPath;
    if (audioFileName)
        audioPath = Paths::recordings() + u'/' + *audioFileName;
    keepUnsavedPracticeCall(input, audioPath, reason);
    appState_->setRoleplayContext(std::nullopt);
    appState_->setRoleplayActive(false);
    appState_->setMeetingProcessingErrorMessage(
        reason.isEmpty() ? tr("The practice call could not be saved.") : reason);
    select(SidebarSelection::roleplay());
}

void MainViewModel::handleMeetingCreated(const QVariantMap& info) {
    const std::optional<QUuid> id = meetingIdOf(info);
    if (!id)
        return;
    if (typed<bool>(info, QStringLiteral("waitForAnalysis")).value_or(false) &&
        selection_.isKind(SidebarKind::Kind::Recording)) {
        setOpeningAfterAnalysis(id);
        return;
    }
    select(SidebarSelection::meeting(*id));
}

void MainViewModel::handleMeetingAnalysisFinished(const QVariantMap& info) {
    const std::optional<QUuid> id = meetingIdOf(info);
    if (!id || !openingAfterAnalysis_ || *id != *openingAfterAnalysis_)
        return;
    setOpeningAfterAnalysis(std::nullopt);
    if (selection_.isKind(SidebarKind::Kind::Recording) && appState_ && !appState_->isRecording() &&
        !appState_->isProcessingMeeting())
        select(SidebarSelection::meeting(*id));
}

void MainViewModel::handleMeetingProcessingFailed(const QVariantMap& info) {
    if (!appState_)
        return;
    if (appState_->isRoleplayActive()) {
        if (const auto message = typed<QString>(info, QStringLiteral("message"));
            message && !message->isEmpty())
            appState_->setStatusMessage(*message);
        appState_->setRoleplayContext(std::nullopt);
        appState_->setRoleplayActive(false);
        select(SidebarSelection::roleplay());
        return;
    }
    if (selection_.isKind(SidebarKind::Kind::Recording))
        select(SidebarSelection::meetings());
}

void MainViewModel::handleSignOut() {
    if (appState_)
        appState_->meetingStore().reset();
    if (profileStore_)
        profileStore_->reset();
    feedback360Store_.reset();
    insightStore_->reset();
    goalStore_->reset();
    if (appState_)
        appState_->peopleStore().reset();
    jobsStore_.reset();
    roleplayStore_.reset();
    // The chat workspace empties the open chat and the playbook on the same notification.
    CalendarService::shared().invalidateCache();
    select(SidebarSelection::home());
}

void MainViewModel::applyPendingDeepLink() {
    if (!appState_)
        return;
    const std::optional<DeepLinkDestination> link = appState_->pendingDeepLink();
    if (!link)
        return;
    appState_->setPendingDeepLink(std::nullopt);
    if (link->kind() == DeepLinkDestination::Kind::Settings) {
        setShowSettings(true);
        return;
    }
    if (link->kind() == DeepLinkDestination::Kind::Conversation) {
        select(SidebarSelection::chat());
        Conversation conversation;
        conversation.id = link->id();
        chatStore().openConversation(conversation);
        return;
    }
    if (const std::optional<SidebarSelection> selection = link->sidebarSelection())
        select(*selection);
}

}  // namespace tessarine
