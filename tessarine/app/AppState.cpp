#include "app/AppState.h"

#include <QFileInfo>
#include <QTimer>

#include "app/AppConfig.h"
#include "app/MeetingServicesOnBackend.h"
#include "backend/SupabaseConfig.h"
#include "calendar/CalendarService.h"
#include "foundation/Error.h"
#include "foundation/Log.h"
#include "foundation/NotificationHub.h"
#include "localai/LocalInsightsGenerator.h"
#include "localai/LocalUserContextProvider.h"
#include "localai/ParakeetTranscriber.h"
#include "meetings/MeetingStore.h"
#include "recording/PermissionsManager.h"
#include "recording/RecordingManager.h"
#include "settings/GranolaImporter.h"
#include "shared/TranscriptionService.h"

namespace tessarine {

namespace {

// Assigns and tells the observers only when the value really changed.
template <typename T, typename Signal>
void assign(AppState* state, T& field, const T& value, Signal signal) {
    if (field == value)
        return;
    field = value;
    emit(state->*signal)();
}

std::unique_ptr<AppConfig> configOver(BackendClient* client) {
    AppConfig::Engines engines;
    engines.client = client;
    return std::make_unique<AppConfig>(std::move(engines));
}

// The engines the recorder's pipeline uses for a finished recording: this configuration's.
void useEngines(RecordingManager& recorder, AppConfig& config) {
    recorder.engines.makeFileTranscriber = config.fileTranscriberFactory();
    recorder.engines.lastMutedWordCount = []() -> QCoro::Task<int> {
        co_return ParakeetTranscriber::shared().lastMutedWordCount();
    };
}

// The store's edge functions, and for private-mode insights the user's context from the provider
// of the store's client: the shared one, or for a state over a client of its own one of its own.
MeetingStoreServices meetingServices(BackendClient* client, bool demoContent, QObject* owner) {
    MeetingStoreServices services =
        meetingServicesOnBackend(client ? *client : SupabaseConfig::client());
    if (!demoContent)
        services.withoutDemoContent();
    LocalUserContextProvider* provider =
        client ? new LocalUserContextProvider(*client, owner) : &LocalUserContextProvider::shared();
    services.userContext = [provider] { return provider->fullContext(); };
    services.generateLocalInsights = LocalInsightsGenerator::generateDocument;
    services.importGranola = GranolaImporter::importMeetings;
    services.hasLegacyImportList = GranolaImporter::hasLegacyImportList;
    services.discardLegacyImports = GranolaImporter::discardLegacyImports;
    return services;
}

}  // namespace

AppState& AppState::shared() {
    static AppState* instance = new AppState();
    return *instance;
}

AppState::AppState(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      dependencies_(dependencies),
      // A state over a client of its own (tests, a second account) gets engines on that client.
      ownConfig_(dependencies.config || !dependencies.client ? nullptr
                                                             : configOver(dependencies.client)),
      permissions_(dependencies.permissions ? dependencies.permissions
                                            : &PermissionsManager::shared()),
      meetingStore_(new MeetingStore(
          dependencies.client, meetingServices(dependencies.client, dependencies.demoContent, this),
          this)),
      peopleStore_(new PeopleStore(
          dependencies.client ? *dependencies.client : SupabaseConfig::client(), {}, this)),
      recordingManager_(new RecordingManager(config().summarizer, this)) {
    recordingManager_->permissionsOverride = dependencies.permissions;
    recordingManager_->fetchCalendarEvents = [] { return CalendarService::shared().fetchEvents(); };
    connect(meetingStore_, &MeetingStore::meetingsChanged, this,
            &AppState::savedMeetingCountChanged);
    useEngines(*recordingManager_, config());
    installRecorderCallbacks();
    uploadRetry_ = new QTimer(this);
    uploadRetry_->setSingleShot(true);
    connect(uploadRetry_, &QTimer::timeout, this, [this] { processPendingUploads(); });
    uploadRetryPause_ = dependencies_.firstUploadRetrySeconds;
    // Progress lines of private-mode generation become the status line.
    NotificationHub::instance().observe(
        Notifications::localAIProgress, this, [this](const QVariantMap& info) {
            const QVariant message = info.value(QStringLiteral("message"));
            if (message.metaType() == QMetaType::fromType<QString>())
                setStatusMessage(message.toString());
        });
}

AppConfig& AppState::config() const {
    if (dependencies_.config)
        return *dependencies_.config;
    return ownConfig_ ? *ownConfig_ : AppConfig::shared();
}

void AppState::installRecorderCallbacks() {
    // The recorder is this object's child and its callbacks run on this thread, so they end
    // with it; the weak pointer covers a call made while the state is being torn down.
    QPointer<AppState> self(this);
    RecordingManager& recorder = *recordingManager_;
    recorder.onMicLevelUpdate = [self](float level) {
        if (self)
            self->setMicLevel(level);
    };
    recorder.onSystemLevelUpdate = [self](float level) {
        if (self)
            self->setSystemLevel(level);
    };
    recorder.onRecordingStateChange = [self](bool recording) {
        if (self)
            self->recordingStateChanged(recording);
    };
    recorder.onStartingStateChange = [self](bool starting) {
        if (!self)
            return;
        self->setStartingRecording(starting);
        if (starting)
            self->setRecordingStartErrorMessage(std::nullopt);
    };
    recorder.onRecordingStartFailed = [self](const QString& message) {
        if (self)
            self->setRecordingStartErrorMessage(message);
    };
    recorder.onRecordingInterrupted = [self](const QString& message) {
        if (self)
            self->setRecordingStoppedMessage(message);
    };
    recorder.onCalendarContextResolved = [self](const CalendarContext& context) {
        if (!self)
            return;
        self->setLiveCalendarContext(context);
        if (self->liveMeetingTitle().trimmed().isEmpty())
            self->setLiveMeetingTitle(context.title);
    };
    recorder.onLiveTranscriptUpdate = [self](TranscriptSegment::Speaker speaker,
                                             const LiveTranscriptionOutput& output, double offset) {
        if (self)
            self->applyLiveTranscriptUpdate(speaker, output, offset);
    };
    recorder.onRecordingSaved = [self](const QString& path) {
        if (self)
            self->setLastSavedURL(QUrl::fromLocalFile(path));
    };
    recorder.onTranscriptionReady = [self](const QString& transcript, const QString& summary) {
        if (!self)
            return;
        self->setTranscript(transcript);
        self->setSummary(summary);
    };
    recorder.handoffProvider = [self] { return self ? self->makeHandoff() : RecordingHandoff(); };
    recorder.onMeetingReady =
        [self](const QString& title, const QString& transcript,
               const QList<TranscriptSegment>& segments, double duration,
               const std::optional<QString>& audio, const std::optional<QString>& micAudio,
               const QString& summary, const std::optional<CalendarContext>& context,
               const std::optional<MeetingProcessingRecovery>& recovery, AIProcessingMode mode,
               const RecordingHandoff& handoff, std::function<void()> completion) {
            if (self)
                self->handleMeetingReady(title, transcript, segments, duration, audio, micAudio,
                                         summary, context, recovery, mode, handoff,
                                         std::move(completion));
        };
    recorder.onMeetingProcessingFailed = [self](const QString& message) {
        if (self)
            self->handleMeetingProcessingFailed(message);
    };
    recorder.onStatus = [self](const QString& text) {
        if (self)
            self->setStatusMessage(text);
    };
}

void AppState::recordingStateChanged(bool recording) {
    if (recording) {
        setRecording(true);
        setMeetingProcessingErrorMessage(std::nullopt);
        setRecordingStartTime(QDateTime::currentDateTime());
        liveSideLines_[0].clear();
        liveSideLines_[1].clear();
        setLiveTranscript({});
        const std::optional<CalendarContext>& context = recordingManager_->calendarContext();
        setLiveMeetingTitle(context ? context->title : QString());
        setLiveCalendarContext(context);
        setLiveManualPersonEmails({});
        setLiveRemovedAttendees({});
        renewPageToken();
        return;
    }
    setRecording(false);
    setProcessingMeeting(true);
    micLevel_ = 0;
    systemLevel_ = 0;
    updateInputLevel();
}

bool AppState::recorderIsStarting() const {
    return recordingManager_->isStartingRecording();
}

void AppState::applyLiveTranscriptUpdate(TranscriptSegment::Speaker speaker,
                                         const LiveTranscriptionOutput& output, double offset) {
    const int side = speaker == TranscriptSegment::Speaker::Me ? 0 : 1;
    liveSideLines_[side] = LiveTranscriptLine::linesForSide(speaker, output, offset);
    setLiveTranscript(LiveTranscriptLine::merged(liveSideLines_[0], liveSideLines_[1]));
}

RecordingHandoff AppState::makeHandoff() const {
    return RecordingHandoff(pageToken_, meetingNotes_, liveMeetingTitle_, liveManualPersonEmails_,
                            liveRemovedAttendees_);
}

QCoro::Task<> AppState::stopRecording() {
    return recordingManager_->stopRecording(meetingNotes_);
}

namespace {
QCoro::Task<> startFromWindow(QPointer<AppState> state) {
    try {
        co_await state->recordingManager().startRecording(
            RecordingManager::RecordingSource::Manual);
    } catch (...) {
        if (state)
            state->setStatusMessage(describe(std::current_exception()));
    }
}
}  // namespace

void AppState::startRecordingFromWindow() {
    startFromWindow(this);
}

int AppState::savedMeetingCount() const {
    return meetingStore_->count();
}

// --- a finished recording ------------------------------------------------------------------

void AppState::handleMeetingReady(const QString& title, const QString& transcript,
                                  const QList<TranscriptSegment>& segments, double duration,
                                  const std::optional<QString>& audioPath,
                                  const std::optional<QString>& micAudioPath,
                                  const QString& summary,
                                  const std::optional<CalendarContext>& calendarContext,
                                  const std::optional<MeetingProcessingRecovery>& recovery,
                                  AIProcessingMode mode, const RecordingHandoff& handoff,
                                  std::function<void()> completion) {
    // The live page still belongs to this recording: what the user changed after the stop counts.
    const bool livePage = handoff.pageToken.has_value() && *handoff.pageToken == pageToken_;
    const RecordingHandoff resolved = livePage ? makeHandoff() : handoff;
    const QString trimmedTitle = resolved.title.trimmed();
    const QString meetingTitle = trimmedTitle.isEmpty() ? title : trimmedTitle;
    if (livePage)
        setLiveMeetingTitle(QString());

    QVariantMap info{{QStringLiteral("title"), meetingTitle},
                     {QStringLiteral("transcript"), transcript},
                     {QStringLiteral("segments"), QVariant::fromValue(segments)},
                     {QStringLiteral("duration"), duration},
                     {QStringLiteral("summary"), summary}};
    if (audioPath)
        info.insert(QStringLiteral("audioURL"), QUrl::fromLocalFile(*audioPath));
    if (micAudioPath)
        info.insert(QStringLiteral("micAudioURL"), QUrl::fromLocalFile(*micAudioPath));
    if (calendarContext)
        info.insert(QStringLiteral("calendarContext"), QVariant::fromValue(*calendarContext));
    NotificationHub::instance().post(Notifications::meetingReady, info);

    if (isRoleplayActive_) {
        // A practice call is the practice screen's to save, not a meeting.
        setProcessingMeeting(false);
        setRecordingStartTime(std::nullopt);
        if (completion)
            completion();
        return;
    }
    const auto fileName = [](const std::optional<QString>& path) -> std::optional<QString> {
        if (!path)
            return std::nullopt;
        return QFileInfo(*path).fileName();
    };
    setStatusMessage(QStringLiteral("Saving meeting…"));
    if (resolved.pageToken)
        insertSavingPageToken(*resolved.pageToken);
    // Runs after this returns: "meetingReady" and "Saving meeting…" always come first.
    QMetaObject::invokeMethod(
        this,
        [this, meetingTitle, transcript, segments, duration, audio = fileName(audioPath),
         micAudio = fileName(micAudioPath), notes = resolved.notes, summary, calendarContext,
         resolved, recovery, mode, completion = std::move(completion)]() mutable {
            saveFinishedRecording(meetingTitle, transcript, segments, duration, audio, micAudio,
                                  notes, summary, calendarContext, resolved, recovery, mode,
                                  std::move(completion));
        },
        Qt::QueuedConnection);
}

void AppState::handleMeetingProcessingFailed(const QString& message) {
    setProcessingMeeting(false);
    setRecordingStartTime(std::nullopt);
    if (!isRoleplayActive_)
        setMeetingProcessingErrorMessage(message);
    NotificationHub::instance().post(Notifications::meetingProcessingFailed,
                                     {{QStringLiteral("message"), message}});
}

Meeting AppState::current(const Meeting& meeting) const {
    return meetingStore_->meeting(meeting.id).value_or(meeting);
}

void AppState::finishAnalysisWait(const Meeting& meeting, bool waitedForAnalysis) {
    if (analyzingAfterSave_ == meeting.id)
        setAnalyzingAfterSave(std::nullopt);
    setPreparingStage(meeting.id, std::nullopt);
    if (waitedForAnalysis)
        NotificationHub::instance().post(
            Notifications::meetingAnalysisFinished,
            {{QStringLiteral("meetingId"), QVariant::fromValue(meeting.id)}});
}

std::optional<CalendarContext> AppState::calendarContext(const Meeting& meeting) {
    const QString title = meeting.title.trimmed();
    QStringList attendees;
    for (const QString& attendee : meeting.attendees.value_or(QStringList()))
        if (!attendee.isEmpty())
            attendees.append(attendee);
    if (title.isEmpty() && attendees.isEmpty())
        return std::nullopt;
    return CalendarContext(meeting.calendarEventId.value_or(QString()), title, attendees,
                           meeting.scheduledStart, meeting.scheduledEnd);
}

bool AppState::hasFinishedAnalysis(const Meeting& meeting) const {
    const Meeting stored = current(meeting);
    if (stored.analysisStatus == InsightsStatus::Ready ||
        stored.analysisStatus == InsightsStatus::Failed)
        return true;
    return stored.analysisVersion.has_value() || stored.meetingAnalysis.has_value();
}

AppState::~AppState() = default;

QStringList AppState::processingPhaseLabels() {
    return {QStringLiteral("Transcribing"), QStringLiteral("Saving the recording"),
            QStringLiteral("Saving the meeting")};
}

QString AppState::liveTranscriptText() const {
    QString text;
    for (const LiveTranscriptLine& line : liveTranscript_.lines()) {
        if (!text.isEmpty())
            text += u'\n';
        text += line.speaker == TranscriptSegment::Speaker::Me ? u"Me: " : u"Them: ";
        text += line.text;
    }
    return text;
}

int AppState::processingPhase() const {
    const QString status = statusMessage_.toLower();
    if (status.contains(u"saving meeting"))
        return 2;
    for (const char16_t* fragment :
         {u"finaliz", u"saved", u"saving recording", u"keeping transcript"})
        if (status.contains(QStringView(fragment)))
            return 1;
    return status == u"ready" ? 1 : 0;
}

void AppState::setRecording(bool value) {
    assign(this, isRecording_, value, &AppState::isRecordingChanged);
}

void AppState::setStartingRecording(bool value) {
    assign(this, isStartingRecording_, value, &AppState::isStartingRecordingChanged);
}

void AppState::setRecordingStartErrorMessage(const std::optional<QString>& value) {
    assign(this, recordingStartErrorMessage_, value, &AppState::recordingStartErrorMessageChanged);
}

void AppState::setRecordingStoppedMessage(const QString& text) {
    assign(this, recordingStoppedMessage_, text, &AppState::recordingStoppedMessageChanged);
}

void AppState::setRecordingStartErrorMessageText(const QString& text) {
    setRecordingStartErrorMessage(text.isEmpty() ? std::nullopt : std::optional(text));
}

void AppState::setProcessingMeeting(bool value) {
    assign(this, isProcessingMeeting_, value, &AppState::isProcessingMeetingChanged);
}

void AppState::setAnalyzingAfterSave(const std::optional<QUuid>& value) {
    assign(this, analyzingAfterSave_, value, &AppState::analyzingAfterSaveChanged);
}

QVariant AppState::analyzingAfterSaveValue() const {
    return analyzingAfterSave_ ? QVariant::fromValue(*analyzingAfterSave_) : QVariant();
}

void AppState::setPreparingStage(const QUuid& meetingId, const std::optional<QString>& stage) {
    if (stage) {
        const auto it = preparingStages_.constFind(meetingId);
        if (it != preparingStages_.constEnd() && *it == *stage)
            return;
        preparingStages_.insert(meetingId, *stage);
    } else if (!preparingStages_.remove(meetingId)) {
        return;
    }
    emit preparingStagesChanged();
}

QVariantMap AppState::preparingStagesValue() const {
    QVariantMap map;
    for (auto it = preparingStages_.cbegin(); it != preparingStages_.cend(); ++it)
        map.insert(it.key().toString(QUuid::WithoutBraces).toUpper(), it.value());
    return map;
}

void AppState::insertSavingPageToken(const QUuid& token) {
    if (savingPageTokens_.contains(token))
        return;
    savingPageTokens_.insert(token);
    emit savingPageTokensChanged();
}

void AppState::removeSavingPageToken(const QUuid& token) {
    if (savingPageTokens_.remove(token))
        emit savingPageTokensChanged();
}

void AppState::updateInputLevel() {
    assign(this, inputLevel_, std::max(micLevel_, systemLevel_), &AppState::inputLevelChanged);
}

void AppState::setMicLevel(float level) {
    micLevel_ = level;
    updateInputLevel();
}

void AppState::setSystemLevel(float level) {
    systemLevel_ = level;
    updateInputLevel();
}

void AppState::setLastSavedURL(const std::optional<QUrl>& url) {
    assign(this, lastSavedURL_, url, &AppState::lastSavedURLChanged);
}

void AppState::setTranscript(const QString& value) {
    assign(this, transcript_, value, &AppState::transcriptChanged);
}

void AppState::setSummary(const QString& value) {
    assign(this, summary_, value, &AppState::summaryChanged);
}

void AppState::setStatusMessage(const QString& value) {
    assign(this, statusMessage_, value, &AppState::statusMessageChanged);
}

void AppState::setDetectedApp(const std::optional<QString>& value) {
    assign(this, detectedApp_, value, &AppState::detectedAppChanged);
}

void AppState::setMeetingNotes(const QString& value) {
    assign(this, meetingNotes_, value, &AppState::meetingNotesChanged);
}

void AppState::setLiveMeetingTitle(const QString& value) {
    assign(this, liveMeetingTitle_, value, &AppState::liveMeetingTitleChanged);
}

void AppState::setLiveCalendarContext(const std::optional<CalendarContext>& value) {
    // Contexts are replaced whole and carry no equality; every assignment is a change.
    liveCalendarContext_ = value;
    emit liveCalendarContextChanged();
}

QString AppState::liveCalendarTitle() const {
    return liveCalendarContext_ ? liveCalendarContext_->title : QString();
}

QStringList AppState::liveCalendarAttendees() const {
    return liveCalendarContext_ ? liveCalendarContext_->attendees : QStringList();
}

void AppState::setLiveManualPersonEmails(const QStringList& value) {
    assign(this, liveManualPersonEmails_, value, &AppState::liveManualPersonEmailsChanged);
}

void AppState::addLiveManualPersonEmail(const QString& email) {
    liveManualPersonEmails_.append(email);
    emit liveManualPersonEmailsChanged();
}

void AppState::removeLiveManualPersonEmail(const QString& email) {
    if (liveManualPersonEmails_.removeAll(email) > 0)
        emit liveManualPersonEmailsChanged();
}

void AppState::insertLiveRemovedAttendee(const QString& attendee) {
    if (liveRemovedAttendees_.contains(attendee))
        return;
    liveRemovedAttendees_.insert(attendee);
    emit liveRemovedAttendeesChanged();
}

void AppState::setLiveRemovedAttendees(const QSet<QString>& value) {
    assign(this, liveRemovedAttendees_, value, &AppState::liveRemovedAttendeesChanged);
}

QStringList AppState::liveRemovedAttendeeList() const {
    QStringList list(liveRemovedAttendees_.cbegin(), liveRemovedAttendees_.cend());
    list.sort();
    return list;
}

void AppState::renewPageToken() {
    pageToken_ = QUuid::createUuid();
    // The current page is new, so it is not among the pages being saved.
    emit savingPageTokensChanged();
}

void AppState::setMeetingProcessingErrorMessage(const std::optional<QString>& value) {
    assign(this, meetingProcessingErrorMessage_, value,
           &AppState::meetingProcessingErrorMessageChanged);
}

void AppState::setMeetingProcessingErrorMessageText(const QString& text) {
    setMeetingProcessingErrorMessage(text.isEmpty() ? std::nullopt : std::optional(text));
}

void AppState::setRecordingStartTime(const std::optional<QDateTime>& value) {
    assign(this, recordingStartTime_, value, &AppState::recordingStartTimeChanged);
}

void AppState::setRoleplayActive(bool value) {
    assign(this, isRoleplayActive_, value, &AppState::isRoleplayActiveChanged);
}

void AppState::setPendingDeepLink(const std::optional<DeepLinkDestination>& value) {
    assign(this, pendingDeepLink_, value, &AppState::pendingDeepLinkChanged);
}

QVariant AppState::pendingDeepLinkValue() const {
    return pendingDeepLink_ ? QVariant::fromValue(*pendingDeepLink_) : QVariant();
}

void AppState::setLiveTranscript(QList<LiveTranscriptLine> lines) {
    liveTranscript_.apply(std::move(lines));
    emit liveTranscriptChanged();
}

}  // namespace tessarine

#include "moc_AppState.cpp"
