/*
 * Drives the main window: which page is selected, what the record button says and does, and where
 * the user lands after a recording, a practice call or a deep link. Events come in from the
 * notification hub, from the state object and from the pages; the handlers turn them into a new
 * selection, and the change signals make the view read the derived properties again. State and
 * pages may be absent or replaced at run time, so methods check them before use, and coroutines
 * check again after waiting. A practice call is told from an ordinary recording by the state's
 * roleplay flag, which has to stay set until the call has been stored or given up.
 */
#include "mainwindow/MainViewModel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>

#include "design/Palette.h"
#include "foundation/DateText.h"
#include "foundation/Error.h"
#include "foundation/Log.h"
#include "foundation/NotificationHub.h"
#include "foundation/Paths.h"
#include "foundation/StateFile.h"
#include "platform/Analytics.h"

namespace tessarine {

namespace {

// A user-info value of exactly the type asked for; a mistyped one counts as missing.
template <typename T>
std::optional<T> typed(const QVariantMap& info, const QString& key) {
    const auto it = info.constFind(key);
    // Compares the stored type itself and does no conversion, so a duration sent as the int 60 is
    // missing to a caller asking for double. Senders must put in exactly the type read here.
    if (it == info.constEnd() || it->metaType() != QMetaType::fromType<T>())
        return std::nullopt;
    return it->value<T>();
}

// The id must be sent as a QUuid; its text form, or a null id, gives nothing, and the handlers
// then ignore the notification.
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
    // UTC down to the millisecond, used for both the record and the audio file, so the two can be
    // matched and calls kept at different times don't overwrite each other.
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
    // Optional members are written only when set, so a reader of the record must expect them to be
    // missing.
    if (input.templateId)
        record.insert(QStringLiteral("template_id"), *input.templateId);
    if (input.scenarioId)
        record.insert(QStringLiteral("scenario_id"),
                      input.scenarioId->toString(QUuid::WithoutBraces));
    // The audio is moved before the record is written, because the record holds its new path. If
    // the move fails, the record is still written, without "audio_file".
    if (audioPath && QFileInfo(*audioPath).isFile()) {
        const QString kept = folder + u'/' + stamp + u'-' + QFileInfo(*audioPath).fileName();
        if (QFile::rename(*audioPath, kept))
            record.insert(QStringLiteral("audio_file"), kept);
    }
    // This is already the fallback for a failed save, so a failure here is only logged and the
    // caller carries on.
    if (const auto failed = StateFile::write(folder + u'/' + stamp + QStringLiteral(".json"),
                                             QJsonDocument(record).toJson()))
        logLine(u"MainViewModel",
                QStringLiteral("could not keep the unsaved practice call: ") + failed->message);
}

}  // namespace

MainViewModel::MainViewModel(QObject* parent) : MainViewModel(Dependencies{}, parent) {}

// Everything that can be injected is optional: without the two recording functions
// toggleRecording() uses the state's own, and pages and state can be set later through their
// setters.
MainViewModel::MainViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      startRecording_(std::move(dependencies.startRecording)),
      stopRecording_(std::move(dependencies.stopRecording)) {
    // Set before the signal is connected, so the initial home page doesn't count as a change and
    // selectionChanged() has a value to compare with.
    selection_.assign(SidebarSelection::home());
    lastSelection_ = selection_.value();
    connect(&selection_, &SelectionBinding::changed, this, &MainViewModel::selectionChanged);

    // The stores themselves are emptied on sign-out by the application that owns them.
    NotificationHub& hub = NotificationHub::instance();
    hub.observe(Notifications::meetingReady, this,
                [this](const QVariantMap& info) { handleMeetingReady(info); });
    hub.observe(Notifications::meetingCreated, this,
                [this](const QVariantMap& info) { handleMeetingCreated(info); });
    hub.observe(Notifications::meetingAnalysisFinished, this,
                [this](const QVariantMap& info) { handleMeetingAnalysisFinished(info); });
    hub.observe(Notifications::meetingInsightsUpdated, this, [this](const QVariantMap&) {
        if (pages_)
            pages_->refreshInsights();
    });
    hub.observe(Notifications::meetingProcessingFailed, this,
                [this](const QVariantMap& info) { handleMeetingProcessingFailed(info); });
    hub.observe(Notifications::userDidSignOut, this,
                [this](const QVariantMap&) { handleSignOut(); });
    // The cast fails under a plain QCoreApplication, which has no application state to follow; the
    // rest of the model works without it.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState s) {
                    if (s == Qt::ApplicationActive)
                        onBecameActive();
                });
    }
    // Goes through the setters so that the signal connections are made in one place for initial
    // and later objects alike.
    setPages(dependencies.pages);
    setState(dependencies.state);
}

MainViewModel::~MainViewModel() = default;

void MainViewModel::setPages(MainWindowPages* pages) {
    if (pages == pages_)
        return;
    // With null for signal and slot this cuts all connections from the old pages to this object;
    // otherwise a replaced object could still trigger meetingsChanged().
    if (pages_)
        disconnect(pages_, nullptr, this, nullptr);
    pages_ = pages;
    if (pages_)
        connect(pages_, &MainWindowPages::meetingsChanged, this, &MainViewModel::meetingsChanged);
    Q_EMIT pagesChanged();
}

void MainViewModel::setState(MainWindowState* state) {
    if (state == state_)
        return;
    // Needed for the same reason as in setPages(), and also because the lambdas made in
    // connectState() hold a plain pointer to the old state.
    if (state_)
        disconnect(state_, nullptr, this, nullptr);
    state_ = state;
    if (state_)
        connectState();
    Q_EMIT stateChanged();
}

void MainViewModel::connectState() {
    // The plain pointer is sound in the lambdas below because they run only on signals of this
    // very object, and the connections end when it is replaced or destroyed.
    MainWindowState* s = state_;
    const auto button = [this] { Q_EMIT recordButtonChanged(); };
    // Recording and processing also decide whether the slot shows a meeting being prepared, so
    // both signals go out together.
    const auto layers = [this] {
        Q_EMIT layersChanged();
        Q_EMIT slotChanged();
    };
    // The roleplay flag is read at the moment recording starts, so it has to be set before that;
    // set later, a practice call would be taken to the recording page.
    connect(s, &MainWindowState::isRecordingChanged, this, [this, s, button, layers] {
        button();
        layers();
        // A practice call records too, but it keeps its own page.
        if (!s->isRoleplayActive() && s->isRecording())
            select(SidebarSelection::recording());
    });
    connect(s, &MainWindowState::isStartingRecordingChanged, this, button);
    connect(s, &MainWindowState::isProcessingMeetingChanged, this, [button, layers] {
        button();
        layers();
    });
    connect(s, &MainWindowState::isRoleplayActiveChanged, this, layers);
    connect(s, &MainWindowState::analyzingAfterSaveChanged, this, [this] { Q_EMIT slotChanged(); });
    connect(s, &MainWindowState::preparingStagesChanged, this, [this] { Q_EMIT slotChanged(); });
    connect(s, &MainWindowState::pendingDeepLinkChanged, this,
            &MainViewModel::applyPendingDeepLink);
    // A new state may already be recording or processing, and no signal of its own will report
    // that, so the view is told to read everything again.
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
    // The meeting to open once its analysis is finished. handleMeetingCreated() sets it; it is
    // cleared when that analysis finishes or when the user opens a meeting at once.
    openingAfterAnalysis_ = id;
    Q_EMIT meetingOpeningAfterAnalysisChanged();
}

QString MainViewModel::meetingOpeningAfterAnalysisText() const {
    return openingAfterAnalysis_ ? openingAfterAnalysis_->toString(QUuid::WithoutBraces)
                                 : QString();
}

// The order of the checks matters: while a recording runs the button must offer to stop it, even
// if an earlier meeting is still being processed.
QString MainViewModel::recordButtonTitle() const {
    if (!state_)
        return tr("Start Recording");
    if (state_->isRecording())
        return tr("Stop Recording");
    if (state_->isStartingRecording())
        return tr("Starting…");
    if (state_->isProcessingMeeting())
        return tr("Finishing…");
    return tr("Start Recording");
}

QColor MainViewModel::recordButtonFill() const {
    return state_ && state_->isRecording() ? design::Palette::critical()
                                           : design::Palette::forest();
}

// Stopping is possible whenever a recording runs; starting only when nothing is being started or
// processed. toggleRecording() refuses presses by the same condition, so the two must be changed
// together.
bool MainViewModel::recordButtonActive() const {
    if (!state_)
        return false;
    return state_->isRecording() ||
           (!state_->isStartingRecording() && !state_->isProcessingMeeting());
}

// The layer exists for the whole of an ordinary recording, even behind another page. With a
// recording running and Home selected, this is true, recordingLayerShown() is false and
// hasPageLayer() is true.
bool MainViewModel::hasRecordingLayer() const {
    if (!state_ || state_->isRoleplayActive())
        return false;
    return state_->isRecording() || selection_.isKind(SidebarKind::Kind::Recording);
}

bool MainViewModel::recordingLayerShown() const {
    return hasRecordingLayer() && selection_.isKind(SidebarKind::Kind::Recording);
}

bool MainViewModel::hasPageLayer() const {
    return !selection_.isKind(SidebarKind::Kind::Recording);
}

// A meeting still being analyzed gives way to a running recording or to one being processed. The
// three getters below rely on this check before they dereference analyzingAfterSave().
bool MainViewModel::slotShowsPreparing() const {
    return state_ && state_->analyzingAfterSave() && !state_->isRecording() &&
           !state_->isProcessingMeeting();
}

QString MainViewModel::preparingMeetingId() const {
    if (!slotShowsPreparing())
        return {};
    return state_->analyzingAfterSave()->toString(QUuid::WithoutBraces);
}

QString MainViewModel::preparingTitle() const {
    if (!slotShowsPreparing())
        return {};
    return state_->meetingTitle(*state_->analyzingAfterSave()).value_or(QString());
}

QString MainViewModel::preparingStage() const {
    if (!slotShowsPreparing())
        return {};
    return state_->preparingStage(*state_->analyzingAfterSave())
        .value_or(tr("Building your coaching"));
}

void MainViewModel::windowOpened() {
    Analytics::screen(QStringLiteral("Main"));
    if (state_) {
        // The pointers are passed as parameters, not captured: parameters are copied into the
        // coroutine's frame, while captures would die with the lambda at the end of this
        // statement, before the first wait is over. Either object may be gone after that wait,
        // hence the check.
        [](QPointer<MainViewModel> self, QPointer<MainWindowState> state) -> QCoro::Task<> {
            co_await state->loadMeetings();
            // The queued uploads, then the recovery of interrupted recordings.
            if (self && state)
                co_await state->runStartWork();
        }(this, state_);
    }
    // Doesn't wait for the meetings; the coroutine above hands back control as soon as it has to
    // wait.
    if (pages_)
        pages_->loadAll();
    // Picks up a link that was set before this object was listening to the state.
    applyPendingDeepLink();
}

// Runs on each return to the foreground, which gives uploads left in the queue another chance.
void MainViewModel::onBecameActive() {
    if (state_)
        state_->processPendingUploads();
}

void MainViewModel::selectionChanged() {
    const std::optional<SidebarSelection> now = selection_.value();
    if (now == lastSelection_)
        return;
    // Must be updated before select() below. Going from home to an empty selection and back would
    // otherwise compare home with home, and the change would be dropped.
    lastSelection_ = now;
    // The window can't be without a page, so an emptied selection falls back to home.
    if (!now) {
        select(SidebarSelection::home());
        return;
    }
    // Reached only on a real change, so choosing Chat again while it is open doesn't fetch again.
    if (now->kind() == SidebarKind::Kind::Chat && pages_)
        pages_->fetchConversations();
    Q_EMIT layersChanged();
}

void MainViewModel::meetingsChanged() {
    if (state_ && pages_)
        pages_->catchUpWithMeetings();
}

void MainViewModel::recordButtonPressed() {
    toggleRecording();
}

QCoro::Task<> MainViewModel::toggleRecording() {
    QPointer<MainWindowState> state = state_;
    if (!state)
        co_return;
    // Drops a second press made while the first is still starting a recording, or while the last
    // one is being processed.
    if (!state->isRecording() && (state->isStartingRecording() || state->isProcessingMeeting()))
        co_return;
    if (state->isRecording()) {
        // An injected function replaces the state's own stop entirely; both get the notes typed so
        // far.
        if (stopRecording_)
            co_await stopRecording_(state->meetingNotes());
        else
            co_await state->stopRecording(state->meetingNotes());
        co_return;
    }
    try {
        if (startRecording_)
            co_await startRecording_();
        else
            co_await state->startRecording();
    } catch (...) {
        // The state may have been destroyed while the start was awaited, so it is checked before
        // the error is shown as its status message.
        if (state)
            state->setStatusMessage(describe(std::current_exception()));
    }
}

void MainViewModel::attachPracticeCall(RoleplayCallController* controller) {
    if (controller && state_ && pages_)
        pages_->attachPracticeCall(controller);
}

void MainViewModel::openMeetingNow(const QString& meetingId) {
    // Text that is no valid id parses to a null id, and the call then does nothing.
    const QUuid id = QUuid::fromString(meetingId);
    if (!id.isNull())
        openMeetingNow(id);
}

void MainViewModel::openMeetingNow(const QUuid& meetingId) {
    // Cleared first, so that the end of the analysis doesn't move the user a second time.
    setOpeningAfterAnalysis(std::nullopt);
    select(SidebarSelection::meeting(meetingId));
}

// Acts only during a practice call; ordinary meetings are left alone here. Transcript and duration
// are required, while title, segments and audio may be missing.
void MainViewModel::handleMeetingReady(const QVariantMap& info) {
    if (!state_ || !state_->isRoleplayActive())
        return;
    const std::optional<RoleplayContext> context = state_->roleplayContext();
    const auto transcript = typed<QString>(info, QStringLiteral("transcript"));
    const auto duration = typed<double>(info, QStringLiteral("duration"));
    if (!context || !transcript || !duration) {
        // Without its practice data the call is no practice session: with the flag cleared here,
        // the recording is saved as an ordinary meeting, so there is nothing to report.
        state_->endPracticeCall();
        return;
    }
    // A call whose transcript came without its timed segments is still stored, without them.
    const QList<TranscriptSegment> segments =
        typed<QList<TranscriptSegment>>(info, QStringLiteral("segments"))
            .value_or(QList<TranscriptSegment>{});
    // Only the file name is passed on, since savePracticeSession() looks for the file in the
    // recordings folder. A URL that isn't a local file counts as no audio.
    std::optional<QString> audioFileName;
    if (const auto url = typed<QUrl>(info, QStringLiteral("audioURL")); url && url->isLocalFile())
        audioFileName = QFileInfo(url->toLocalFile()).fileName();
    savePracticeSession(*context, typed<QString>(info, QStringLiteral("title")).value_or(QString()),
                        *transcript, segments, *duration, audioFileName);
}

// The arguments are taken by value because the coroutine goes on after the notification that
// started it, and its data, have gone.
QCoro::Task<> MainViewModel::savePracticeSession(RoleplayContext context, QString title,
                                                 QString transcript,
                                                 QList<TranscriptSegment> segments, double duration,
                                                 std::optional<QString> audioFileName) {
    QPointer<MainViewModel> self(this);
    NewPracticeSession input;
    input.prompt = context.prompt;
    input.title = !title.isEmpty()
                      ? title
                      : QStringLiteral("Practice ") + DateText::mediumDateShortTime(clock());
    input.transcript = transcript;
    // Left unset when empty, so a kept record has no "segments" member instead of an empty list.
    if (!segments.isEmpty())
        input.segments = segments;
    input.duration = duration;
    input.templateId = context.templateId;
    input.scenarioId = context.scenarioId;
    input.audioFileName = audioFileName;
    QPointer<MainWindowPages> pages = pages_;
    if (!pages)
        co_return;
    const std::optional<RoleplaySession> stored = co_await pages->savePracticeSession(input);
    // The window, the state or the pages may have gone away during the save, so all three are
    // checked before any is used again.
    if (!self || !state_ || !pages)
        co_return;
    if (stored) {
        state_->setMeetingNotes(QString());
        // The analysis works from the transcript, so a session stored without one is opened but
        // not analyzed.
        if (stored->hasTranscript())
            pages->analyzePracticeSession(*stored);
        state_->endPracticeCall();
        select(SidebarSelection::roleplaySession(stored->id));
        co_return;
    }
    // Nothing stored: the call is kept on disk and the user is told why.
    const QString reason = pages->practiceSaveError();
    std::optional<QString> audioPath;
    if (audioFileName)
        audioPath = Paths::recordings() + u'/' + *audioFileName;
    // Written while the input is still at hand; after this the practice call is ended and the user
    // is sent back to the practice page with the reason, or with a general message if the pages
    // give none.
    keepUnsavedPracticeCall(input, audioPath, reason);
    state_->endPracticeCall();
    state_->setMeetingProcessingErrorMessage(
        reason.isEmpty() ? tr("The practice call could not be saved.") : reason);
    select(SidebarSelection::roleplay());
}

void MainViewModel::handleMeetingCreated(const QVariantMap& info) {
    const std::optional<QUuid> id = meetingIdOf(info);
    if (!id)
        return;
    // Waiting makes sense only while the user is still on the recording page. From any other page
    // the meeting is opened straight away, even if its analysis is still running.
    if (typed<bool>(info, QStringLiteral("waitForAnalysis")).value_or(false) &&
        selection_.isKind(SidebarKind::Kind::Recording)) {
        setOpeningAfterAnalysis(id);
        return;
    }
    select(SidebarSelection::meeting(*id));
}

void MainViewModel::handleMeetingAnalysisFinished(const QVariantMap& info) {
    const std::optional<QUuid> id = meetingIdOf(info);
    // Analyses also finish for meetings nobody is waiting for; only the awaited one may change the
    // page.
    if (!id || !openingAfterAnalysis_ || *id != *openingAfterAnalysis_)
        return;
    // Cleared even if the page stays as it is: a user who has moved elsewhere or begun another
    // recording isn't pulled away, now or later.
    setOpeningAfterAnalysis(std::nullopt);
    if (selection_.isKind(SidebarKind::Kind::Recording) && state_ && !state_->isRecording() &&
        !state_->isProcessingMeeting())
        select(SidebarSelection::meeting(*id));
}

void MainViewModel::handleMeetingProcessingFailed(const QVariantMap& info) {
    if (!state_)
        return;
    // A failed practice call must end here, or its flag would stay set and the next recording
    // would be treated as a practice call.
    if (state_->isRoleplayActive()) {
        if (const auto message = typed<QString>(info, QStringLiteral("message"));
            message && !message->isEmpty())
            state_->setStatusMessage(*message);
        state_->endPracticeCall();
        select(SidebarSelection::roleplay());
        return;
    }
    // Only a user still on the recording page is moved; one reading another page stays there.
    if (selection_.isKind(SidebarKind::Kind::Recording))
        select(SidebarSelection::meetings());
}

void MainViewModel::handleSignOut() {
    select(SidebarSelection::home());
}

void MainViewModel::applyPendingDeepLink() {
    // Without a state there is nothing to take the link from; setting one later doesn't look for a
    // link by itself, but windowOpened() and the state's change signal do.
    if (!state_)
        return;
    const std::optional<DeepLinkDestination> link = state_->takePendingDeepLink();
    if (!link)
        return;
    // Settings are shown by their own flag, so the selected page stays as it was.
    if (link->kind() == DeepLinkDestination::Kind::Settings) {
        setShowSettings(true);
        return;
    }
    if (link->kind() == DeepLinkDestination::Kind::Conversation) {
        // The chat page is selected first, so the conversation is opened with its page in place.
        select(SidebarSelection::chat());
        if (pages_)
            pages_->openConversation(link->id());
        return;
    }
    // The remaining links name a page themselves; one that maps to no page is dropped without a
    // message.
    if (const std::optional<SidebarSelection> selection = link->sidebarSelection())
        select(*selection);
}

}  // namespace tessarine

#include "moc_MainViewModel.cpp"
